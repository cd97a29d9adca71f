#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/chat_models.h"
#include "ui/kit/owned_task.h"
#include "ui/plaza/post_services.h"

namespace corvena::repository {
class SocialRepository;
}
namespace corvena::media {
class LocalThumbnails;
}

namespace corvena::ui {

class VideoViewerState;

// What the album uses of the chat page: the share sheet, the video save, the
// forward page and the chat's rule for forwarding. An empty step refuses.
struct AlbumSteps {
    std::function<QCoro::Task<void>(repository::SocialRepository&, SharePayload,
                                    std::function<QCoro::Task<void>()> onAddSticker)>
        shareSheet;
    std::function<QCoro::Task<void>(model::MessageAttachment)> saveVideo;
    std::function<QCoro::Task<void>(QString messageId)> forward;
    std::function<bool(const QString& messageId)> canForward;
};

// The chat's viewable media in the order of its messages: the images and
// videos of messages that are not recalled, not undecryptable and not
// missing on this device; the attachments of a message still being
// decrypted become placeholders ("附件", "application/x-corvena-pending").
std::vector<model::MessageAttachment> conversationMedia(const repository::SocialRepository& repository,
                                                        const QString& chatId);

// The state of the album of a conversation's pictures and videos over the chat page:
// pages through every viewable item of the chat, follows the chat while
// messages arrive, are decrypted or are recalled, and pulls older media in
// before the first item. Holds at most three pictures (the current one and
// its neighbours) and runs one download per attachment.
class ImageAlbumViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    // The page's width in device pixels: pictures decode at 1.5 times it (720 to 4096).
    Q_PROPERTY(int pageWidth READ pageWidth WRITE setPageWidth NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "image", "video", "pending" or "" for an empty album.
    Q_PROPERTY(QString currentKind READ currentKind NOTIFY changed)
    Q_PROPERTY(QString currentId READ currentId NOTIFY changed)
    Q_PROPERTY(QImage picture READ picture NOTIFY changed)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
    Q_PROPERTY(bool pictureFailed READ pictureFailed NOTIFY changed)
    // Bytes that are no picture here and that the thumbnail helper could not
    // draw either: "这张图片暂时无法显示".
    Q_PROPERTY(bool pictureUnavailable READ pictureUnavailable NOTIFY changed)
    // The thumbnail helper that draws what the app cannot decode; empty: the
    // one beside the running program.
    Q_PROPERTY(QString thumbnailProgram READ thumbnailProgram WRITE setThumbnailProgram NOTIFY changed)
    Q_PROPERTY(QUrl videoSource READ videoSource NOTIFY changed)
    Q_PROPERTY(bool videoFailed READ videoFailed NOTIFY changed)
    // While the video's source is resolved: the line under the ring, and its
    // progress (below 0 while there is none to show).
    Q_PROPERTY(QString videoStatus READ videoStatus NOTIFY changed)
    Q_PROPERTY(double videoProgress READ videoProgress NOTIFY changed)
    // What the ring shows of it: the fraction while the video downloads,
    // below 0 (a turning ring) otherwise.
    Q_PROPERTY(double videoRing READ videoRing NOTIFY changed)
    // The current picture is zoomed in: paging waits until it is back at its size.
    Q_PROPERTY(bool zoomed READ zoomed WRITE setZoomed NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)
    Q_PROPERTY(QString olderError READ olderError NOTIFY changed)
    // {key, label} of the current video's sheet: "转发" where the chat allows it, "保存视频".
    Q_PROPERTY(QVariantList videoActions READ videoActions NOTIFY changed)
    Q_PROPERTY(bool savingVideo READ savingVideo NOTIFY changed)

public:
    static constexpr const char* kPendingType = "application/x-corvena-pending";
    static constexpr const char* kOlderFailed = "历史媒体加载失败，点击重试";
    static constexpr const char* kRemoved = "此媒体已移除";
    static constexpr const char* kCopied = "图片已复制";
    static constexpr const char* kActionFailed = "媒体操作未完成，请重试";
    static constexpr const char* kSaving = "正在保存视频…";
    static constexpr const char* kUnavailable = "这张图片暂时无法显示";

    explicit ImageAlbumViewerState(QObject* parent = nullptr);
    ~ImageAlbumViewerState() override;

    QObject* repository() const;
    void setRepository(QObject* repository);
    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    int pageWidth() const { return _pageWidth; }
    void setPageWidth(int width);

    bool isOpen() const { return _open; }
    int count() const { return static_cast<int>(_items.size()); }
    int index() const { return _index; }
    QString title() const;
    QString currentKind() const;
    QString currentId() const;
    QImage picture() const { return _picture; }
    bool hasPicture() const { return !_picture.isNull(); }
    bool pictureFailed() const { return _pictureFailed; }
    bool pictureUnavailable() const { return _pictureUnavailable; }
    QString thumbnailProgram() const { return _thumbnailProgram; }
    void setThumbnailProgram(const QString& program);
    QUrl videoSource() const { return _videoSource; }
    bool videoFailed() const { return _videoFailed; }
    QString videoStatus() const;
    double videoProgress() const;
    double videoRing() const;
    bool zoomed() const { return _zoomed; }
    void setZoomed(bool zoomed);
    bool loadingOlder() const { return _loadingOlder; }
    QString olderError() const { return _olderError; }
    const std::vector<model::MessageAttachment>& items() const { return _items; }
    QVariantList videoActions() const;
    bool savingVideo() const { return _savingVideo; }
    void setSteps(AlbumSteps steps) { _steps = std::move(steps); }
    // The message that shows this item: the first one with a server id that
    // is not recalled and carries it.
    QString sourceMessageId(const QString& attachmentId) const;
    // What the share sheet gets of a picture of the chat.
    SharePayload payloadOf(const model::MessageAttachment& attachment, QByteArray bytes) const;

    // Opens on an attachment of the chat; `preview` (the tile's picture) shows until the bytes arrive.
    Q_INVOKABLE bool openAttachment(const QString& attachmentId, const QImage& preview = {});
    // Opens on the `cell`-th picture or video of a message.
    Q_INVOKABLE bool openMessageMedia(const QString& messageId, int cell);
    Q_INVOKABLE void close();
    // -1 or +1: before the first item pulls older media in; past the last does nothing.
    Q_INVOKABLE void move(int delta);
    // The page a horizontal drag of `distance` pixels (positive: to the
    // right), released at `velocity` pixels a second on a page `width`
    // wide, asks for: -1, +1, or 0 to stay. A zoomed picture keeps its page.
    Q_INVOKABLE int dragStep(qreal distance, qreal velocity, qreal width) const;
    Q_INVOKABLE void older();
    // Loads the current picture or video again after a failure.
    Q_INVOKABLE void reload();
    // Gives the current video's player its one replacement source (the
    // repository's recovery: the server's H.264 version or a fresh copy),
    // the cache progress and the album's save and forward.
    Q_INVOKABLE void attachPlayer(QObject* player);
    // "更多", a long press: the share sheet of a picture (also of a
    // placeholder), the sheet of a video (videoActionsRequested).
    Q_INVOKABLE void actions();
    // "forward" or "save" of the video's sheet.
    Q_INVOKABLE void runVideoAction(const QString& key);
    // Puts the current picture on the clipboard ("图片已复制").
    Q_INVOKABLE void copyPicture();

signals:
    void changed();
    void closed();
    // The app's toast.
    void notice(const QString& text);
    void videoActionsRequested();

private:
    repository::SocialRepository* repo() const;
    void refresh();
    void showCurrent();
    void warmNeighbours();
    void updateViewport();
    int decodeWidth() const;
    bool inWindow(const QString& id) const;
    OwnedTask<void> loadPicture(model::MessageAttachment attachment);
    OwnedTask<void> drawFallback(QByteArray bytes, QString name, QString id, int token);
    OwnedTask<void> resolveVideo(model::MessageAttachment attachment, int token);
    OwnedTask<void> shareImage(model::MessageAttachment attachment);
    OwnedTask<void> saveVideo(model::MessageAttachment attachment);
    OwnedTask<void> forward(QString messageId);
    OwnedTask<void> loadOlder();
    OwnedTask<void> copy(model::MessageAttachment attachment);

    QPointer<QObject> _repository;
    QString _chatId;
    QString _viewKey;
    int _pageWidth = 1100;
    bool _open = false;
    bool _chatHadMedia = false;
    std::vector<model::MessageAttachment> _items;
    int _index = 0;
    QHash<QString, QByteArray> _bytes;  // the current item and its neighbours
    QSet<QString> _inFlight;
    std::optional<QImage> _preview;
    QString _previewId;
    QImage _picture;
    bool _pictureFailed = false;
    bool _pictureUnavailable = false;
    QString _thumbnailProgram;
    std::unique_ptr<media::LocalThumbnails> _thumbnails;
    QUrl _videoSource;
    bool _videoFailed = false;
    int _token = 0;
    AlbumSteps _steps;
    bool _savingVideo = false;
    bool _zoomed = false;
    bool _loadingOlder = false;
    QString _olderError;
    QMetaObject::Connection _watch;
    QMetaObject::Connection _progressWatch;
};

// The line under a video that is being made ready: "正在解密视频…" for the
// last part of an encrypted one (from 0.85), "正在加载视频 37%" while it
// downloads, "正在准备视频…" otherwise.
QString videoLoadingText(double progress, bool encrypted);
// The ring beside that line: the progress while it reads a percentage,
// below 0 (turning) otherwise.
double videoRingProgress(double progress, bool encrypted);

}  // namespace corvena::ui
