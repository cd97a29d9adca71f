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
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/model/attachment_draft.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/media/image_editor_state.h"
#include "ui/media/video_editor_state.h"

namespace corvena::repository {
class SocialRepository;
}
namespace corvena::desktop {
class VideoEditChannel;
}

namespace corvena::ui {

// A video card's badge: minutes, ":" and two-digit seconds; "视频" without a
// length (none, 0 or less).
QString composerVideoBadge(std::optional<std::int64_t> seconds);

// The post composer page: the body (kept as the text draft "__post_composer"
// on every edit), who may see and who may reply, mention suggestions, the
// draft session restored when the page opens, leaving with a save, and
// publishing through the account's publish queue (or at once on the local
// repository). The media list is the page's and goes to the post-media
// draft store. One operation at a time (`busy`); every step after a wait
// checks that the page is still open. The view closes when
// `closeRequested` says so.
class PostComposerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   repositoryChanged)
    Q_PROPERTY(QString body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY bodyChanged)
    Q_PROPERTY(bool counterWarning READ counterWarning NOTIFY bodyChanged)
    Q_PROPERTY(bool canPublish READ canPublish NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool restoring READ restoring NOTIFY stateChanged)
    Q_PROPERTY(bool restoreFailed READ restoreFailed NOTIFY stateChanged)
    Q_PROPERTY(bool progressMode READ progressMode NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progressValue NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString visibility READ effectiveVisibility NOTIFY stateChanged)
    Q_PROPERTY(QString visibilityLabel READ visibilityLabel NOTIFY stateChanged)
    Q_PROPERTY(QString visibilityIcon READ visibilityIcon NOTIFY stateChanged)
    Q_PROPERTY(QString replyPolicy READ replyPolicy NOTIFY stateChanged)
    Q_PROPERTY(QString replyLabel READ replyLabel NOTIFY stateChanged)
    Q_PROPERTY(QString replyIcon READ replyIcon NOTIFY stateChanged)
    Q_PROPERTY(QVariantList visibilityRows READ visibilityRows NOTIFY stateChanged)
    Q_PROPERTY(QVariantList replyRows READ replyRows NOTIFY stateChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(int mediaCount READ mediaCount NOTIFY mediaChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY mediaChanged)
    Q_PROPERTY(QVariantList mediaCards READ mediaCards NOTIFY mediaChanged)
    Q_PROPERTY(QString mediaHint READ mediaHint NOTIFY mediaChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY stateChanged)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY stateChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY mediaChanged)
    Q_PROPERTY(QString selectedSizeText READ selectedSizeText NOTIFY mediaChanged)
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY mediaChanged)
    Q_PROPERTY(QVariantList coverChoices READ coverChoices NOTIFY mediaChanged)
    Q_PROPERTY(corvena::ui::ImageEditorState* imageEditor READ imageEditor NOTIFY editorsChanged)
    Q_PROPERTY(corvena::ui::VideoEditorState* videoEditor READ videoEditor NOTIFY editorsChanged)
    Q_PROPERTY(bool canEditVideo READ canEditVideo NOTIFY stateChanged)

public:
    static constexpr const char* kDraftKey = "__post_composer";
    static constexpr qsizetype kMaxBody = 10000;
    static constexpr qsizetype kWarnBody = 9500;
    static constexpr std::chrono::milliseconds kMentionPause{220};
    static constexpr int kMaxSuggestions = 10;
    static constexpr const char* kRestoreFailed = "草稿媒体恢复失败，原草稿未覆盖。请重试恢复或返回。";
    static constexpr const char* kSaveFailed = "草稿保存失败，尚未离开页面。请检查存储空间后重试。";
    static constexpr const char* kPublishFailed = "发布失败，文字和媒体都已保留，可以重试。";

    explicit PostComposerState(QObject* parent = nullptr);
    ~PostComposerState() override;

    void setTimerSource(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }
    // The host's video tools: a video's length and its frames. Without them a
    // video shows no time and a placeholder.
    void setVideoEdit(std::shared_ptr<desktop::VideoEditChannel> channel) { _videoEdit = std::move(channel); }

    repository::SocialRepository* repository() const { return _repository; }
    // Given once, when the page opens: reads the text draft and restores the session.
    void setRepository(repository::SocialRepository* repository);
    const QString& body() const { return _body; }
    QString counterText() const;
    bool counterWarning() const;
    bool canPublish() const;
    bool busy() const { return _busy; }
    bool restoring() const { return _restoring; }
    bool restoreFailed() const { return _restoreFailed; }
    bool progressMode() const { return _progressMode; }
    // -1 while the bar is indeterminate.
    double progressValue() const { return _progress.value_or(-1); }
    QString statusText() const { return _statusText.value_or(QString()); }
    QString errorText() const { return _errorText.value_or(QString()); }
    QString effectiveVisibility() const;
    const QString& chosenVisibility() const { return _visibility; }
    QString visibilityLabel() const;
    QString visibilityIcon() const;
    const QString& replyPolicy() const { return _replyPolicy; }
    QString replyLabel() const;
    QString replyIcon() const;
    QVariantList visibilityRows() const;
    QVariantList replyRows() const;
    QVariantList suggestions() const;
    const std::vector<model::DirectoryUser>& suggestionList() const { return _suggestions; }
    int mentionStart() const { return _mentionStart; }
    const std::vector<repository::AttachmentDraft>& media() const { return _media; }
    int mediaCount() const { return static_cast<int>(_media.size()); }
    bool hasVideo() const;
    const std::optional<QString>& sessionId() const { return _session; }

    // Every edit the user makes in the body field, with the caret (-1: the end).
    Q_INVOKABLE void changeBody(const QString& text, int caret);
    Q_INVOKABLE void insertMention(const QString& handle, int caret);
    Q_INVOKABLE void pickVisibility(const QString& value);
    Q_INVOKABLE void pickReplyPolicy(const QString& value);
    Q_INVOKABLE void publish();
    // "取消" and the back key: asks (leaveConfirmRequested) when there is something to keep.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void confirmLeave();
    Q_INVOKABLE void retryRestore();

    // Media (pictures and a video), each step refused while busy.
    static constexpr int kMaxMedia = 9;
    static constexpr std::int64_t kMaxImageBytes = 31457280;
    bool canAdd() const;
    // One card per draft: {name, video, label, badge, hasImage, selected, edited}.
    QVariantList mediaCards() const;
    QString mediaHint() const;
    // A file the user picked: a picture is read into memory, a video stays file-backed.
    OwnedTask<void> addFile(QString path);
    // Writes the list without the draft first; holds the page busy, so that two
    // quick removals (or a removal and an addition) never bring back a removed
    // draft or lose an added one.
    OwnedTask<void> removeMedia(int index);
    OwnedTask<std::int64_t> videoLimit();
    OwnedTask<void> moveMedia(int from, int to);
    Q_INVOKABLE void addFileUrl(const QUrl& url);
    // "文件": the server's upload limits first; only when uploads are open
    // does the view get `filePickerRequested` to show its dialog.
    Q_INVOKABLE void pickFile();
    OwnedTask<void> pickFileAsync();
    // Files dropped on the page, added one after another.
    Q_INVOKABLE void addFileUrls(const QList<QUrl>& urls);
    OwnedTask<void> addFiles(QStringList paths);
    // "拍摄": a picture, or a video while the list is empty.
    Q_INVOKABLE void capture(bool video);
    OwnedTask<void> captureMedia(bool video);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void move(int from, int to);
    int selectedIndex() const { return _selectedIndex; }

    // Editing the selected draft: `editSheetRequested` names the sheet the view
    // opens: "choice" (continue or go back to the original) for a draft that
    // was edited, else "image" or "video".
    static constexpr int kFrameEdge = 360;
    static constexpr int kCoverChoices = 4;
    bool canEdit() const { return !_busy && !_media.empty(); }
    QString selectedSizeText() const;
    // The selected picture, or the selected video's frame at its cover.
    QImage previewImage() const;
    // Frames the selected video's cover can be: {positionMs, hasImage, chosen, label}.
    QVariantList coverChoices() const;
    // The picture a card or a cover choice shows (null while there is none);
    // the lists only say whether there is one.
    Q_INVOKABLE QImage mediaImage(int index) const;
    Q_INVOKABLE QImage coverImage(qint64 positionMs) const;
    static QString formatMediaSize(std::int64_t bytes);
    static QString frameKey(const QString& path, std::int64_t positionMs);
    Q_INVOKABLE void selectMedia(int index);
    Q_INVOKABLE void editCurrent();
    Q_INVOKABLE void continueEdit();
    Q_INVOKABLE void turnPicture();
    Q_INVOKABLE void chooseCover(qint64 positionMs);
    Q_INVOKABLE void restoreOriginal();
    // The full-screen editors of the selected draft, shown while set. A GIF is
    // never edited (its animation stays): a notice instead of the editor.
    static constexpr const char* kEditorFailed = "编辑结果未保存成功，原片已保留，请重试";
    ImageEditorState* imageEditor() const { return _imageEditor; }
    VideoEditorState* videoEditor() const { return _videoEditor; }
    bool canEditVideo() const { return canEdit() && _videoEdit != nullptr; }
    Q_INVOKABLE void openImageEditor();
    Q_INVOKABLE void openVideoEditor();
    // The picture turned a quarter clockwise, stored before it is shown.
    OwnedTask<void> turnImage(int index);
    OwnedTask<void> changeCover(int index, std::int64_t positionMs);
    OwnedTask<void> restoreMedia(int index);

    OwnedTask<void> restoreDraftSession();
    QCoro::Task<void> publishPost();
    OwnedTask<void> exitPage();
    QCoro::Task<void> saveAndLeave();
    // For the media part of the page: replaces the list shown.
    void setMedia(std::vector<repository::AttachmentDraft> media);
    void setBusy(bool busy);
    void setError(std::optional<QString> text);

signals:
    void repositoryChanged();
    void bodyChanged();
    void stateChanged();
    void suggestionsChanged();
    void mediaChanged();
    // The page replaced the body itself (a restored draft, an inserted mention).
    void bodyReplaced(const QString& text, int caret);
    void leaveConfirmRequested();
    void editSheetRequested(const QString& sheet);
    void closeRequested(bool published);
    void editorsChanged();
    void noticeRequested(const QString& text);
    void filePickerRequested();

private:
    void scheduleMentionSearch(int caret);
    OwnedTask<void> searchMentions(QString query);
    void closeComposer(bool published);
    int clampedSelection() const;
    // Stores the list with `draft` at `index` and then shows it; `failure` otherwise.
    OwnedTask<void> replaceStored(int index, repository::AttachmentDraft draft, QString failure);
    std::vector<std::int64_t> coverPositions(const repository::AttachmentDraft& draft) const;
    void requestFrames();
    OwnedTask<void> loadFrame(QString path, std::int64_t positionMs);

    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _mentionTimer;
    std::optional<std::vector<model::DirectoryUser>> _suggested;
    std::vector<model::DirectoryUser> _suggestions;
    int _mentionStart = -1;
    std::uint64_t _mentionGeneration = 0;
    QString _body;
    std::vector<repository::AttachmentDraft> _media;
    bool _busy = false;
    bool _progressMode = false;
    std::optional<double> _progress;
    std::optional<QString> _statusText;
    bool _restoring = true;
    bool _restoreFailed = false;
    bool _closing = false;
    std::optional<QString> _errorText;
    std::optional<QString> _session;
    QString _replyPolicy = QStringLiteral("everyone");
    QString _visibility = QStringLiteral("public");
    int _selectedIndex = 0;
    std::shared_ptr<desktop::VideoEditChannel> _videoEdit;
    // Frames by path and position, kept for the page's life; a key asked once is never asked again.
    void retire(QObject* editor);
    QPointer<ImageEditorState> _imageEditor;
    std::unique_ptr<QObject> _retiredEditor;
    QPointer<VideoEditorState> _videoEditor;
    QHash<QString, QImage> _frames;
    QSet<QString> _framesAsked;
};

}  // namespace corvena::ui
