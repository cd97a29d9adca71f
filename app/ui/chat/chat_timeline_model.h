#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/big_int.h"
#include "core/links/social_text.h"
#include "core/model/chat_models.h"
#include "core/repository/social_repository.h"
#include "ui/chat/tiles/attachment_tile_state.h"
#include "ui/chat/tiles/pending_attachment_bubble.h"

namespace corvena::ui {

// One row of the timeline as the list shows it: a day separator, a message,
// the user's own recalled message, or a system notice. Rows carry what the
// bubble needs beyond the message itself (its place in its sender group).
struct ChatTimelineRow {
    enum class Kind { day, message, recalled, system, upload };
    Kind kind = Kind::message;
    QString key;  // stable across rebuilds: the message id, "local_<n>" or "date:<day>"
    std::optional<model::Message> message;
    QString dayLabel;
    QString systemText;
    bool joinsPrevious = false;
    bool joinsNext = false;
    bool showSenderName = false;
    std::optional<PendingUploadEntry> upload;  // an attachment still in the upload queue
    bool operator==(const ChatTimelineRow&) const = default;
};

// What every bubble of the chat shares, set by the page.
struct ChatBubbleContext {
    bool groupChat = false;
    std::optional<QString> accountId;
    std::optional<QString> accountHandle;  // lower case
    std::optional<BigInt> othersReadSequence;
    bool operator==(const ChatBubbleContext&) const = default;
};

// The chat's timeline for a ListView laid out bottom to top: row 0 is the
// newest entry. Rows are replaced by diffing their keys, so the list keeps
// its items (and the place the user reads) when entries arrive at either
// end. The bubble geometry is computed on first use and kept per row until
// the width or the message changes, so scrolling a long chat only binds.
class ChatTimelineModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat page")
    // The width the list gives its rows.
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged)
    // The window's size: pictures and videos take their size from it.
    Q_PROPERTY(QSizeF windowSize READ windowSize WRITE setWindowSize NOTIFY widthChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        MessageIdRole,
        TextRole,
        RichTextRole,  // the text as HTML, with links, mentions and topics
        PlainRole,     // no link, mention or topic: the trailer may share the last line
        MineRole,
        SenderNameRole,
        SenderInitialRole,
        ShowNameRole,
        ShowAvatarRole,    // the sender's avatar beside this bubble
        AvatarColumnRole,  // a column for avatars beside the bubble (group chats, others' messages)
        HasReplyRole,
        ReplyTitleRole,
        ReplyPreviewRole,
        ReplyIdRole,  // the quoted message's id
        ForwardedRole,
        ClockRole,
        MarkRole,  // "", "pending", "local", "read", "sent"
        MarkTooltipRole,
        MentionsMeRole,
        FailedRole,
        DayLabelRole,
        SystemTextRole,
        PlaceholderRole,  // the decryption notice of a message without content
        BubbleWidthRole,
        ContentWidthRole,
        TextWidthRole,
        TrailerBelowRole,
        TrailerWidthRole,
        MediaWidthRole,  // 0 without a picture
        MediaHeightRole,
        BareMediaRole,
        RadiusTopLeftRole,
        RadiusTopRightRole,
        RadiusBottomLeftRole,
        RadiusBottomRightRole,
        GapAboveRole,
        ImageSourceRole,  // the picture's bytes (an ImageByteSource), or null
        BundleRole,       // a forwarded chat record: {title, lines, count}, or null
        CallRole,         // a call record: {title, subtitle, video, outgoing, missed}, or null
        AlbumRole,        // two to five pictures: their image sources (null for a video cell)
        TileRole,         // the AttachmentTileState of a single attachment, or null
        TileKindRole,     // "image", "video", "voice", "file" or ""
        UploadRole,       // a pending upload's bubble (see pendingAttachmentView), or null
        StickerRole,      // a sticker message: {repository, chatId, messageId}, or null
        LinkCardsRole,    // the text's link cards: [{text, kind, target}], none for encrypted messages
        BodyTextRole,     // the text the bubble shows: without its card links
    };

    // Bubble geometry, in pixels.
    static constexpr qreal kPaddingX = 12;
    static constexpr qreal kPaddingY = 7;
    static constexpr qreal kMaxBubbleWidth = 440;
    static constexpr qreal kAvatarColumn = 39;  // 32 px avatar and 7 px gap
    static constexpr qreal kMinContentWidth = 58;
    static constexpr qreal kMarkSize = 14;
    static constexpr qreal kMarkGap = 3;
    static constexpr qreal kTrailerHeight = 14;
    static constexpr qreal kMaxMediaWidth = 260;
    static constexpr qreal kBundleCardWidth = 276;
    static constexpr qreal kCallRecordWidth = 230;
    static constexpr qreal kStickerSize = 220;
    static constexpr qreal kLinkCardWidth = 248;
    static constexpr qreal kStickerLinkCardWidth = 232;

    explicit ChatTimelineModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qreal width() const { return _width; }
    void setWidth(qreal width);
    void setContext(ChatBubbleContext context);
    void setTextParser(std::shared_ptr<links::SocialTextParser> parser);
    // Where the pictures of messages load from; their sources start over.
    void setRepository(repository::SocialRepository* repository);
    // Ratio (width / height) of a picture; 4:3 when unknown.
    void setMediaRatio(std::function<double(const model::MessageAttachment&)> ratio);
    QSizeF windowSize() const { return _windowSize; }
    void setWindowSize(QSizeF size);
    // What the attachment tiles share; the tiles start over.
    void setTileServices(AttachmentTileServices services);
    const AttachmentTileServices& tileServices() const { return _tileServices; }
    // Whether pending uploads offer retry and cancel (the repository has a queue).
    void setUploadQueueAvailable(bool available) { _uploadQueueAvailable = available; }
    // The tile of the message's single attachment, made on first use; null for none.
    AttachmentTileState* tileFor(const model::Message& message) const;

    // Rows in time order, oldest first. Answers how many rows arrived at the
    // newest end.
    int setRows(std::vector<ChatTimelineRow> rows);
    const std::vector<ChatTimelineRow>& rows() const { return _rows; }  // newest first
    // Once the rows and the views that showed them are gone (a chat left):
    // the pictures, tiles and sizes made for them.
    Q_INVOKABLE void releaseRowObjects();
    // The message row carrying this id, or none.
    const model::Message* messageById(const QString& id) const;
    int indexOfKey(const QString& key) const { return _indexByKey.value(key, -1); }

    // The bubble's geometry for one row at the current width.
    struct Geometry {
        qreal bubbleWidth = 0;
        qreal contentWidth = 0;
        qreal textWidth = 0;
        bool trailerBelow = true;
        qreal trailerWidth = 0;
        qreal mediaWidth = 0;
        qreal mediaHeight = 0;
        bool bareMedia = false;
        QString richText;
        bool plain = true;
        QString bodyText;
        QVariantList linkCards;
    };
    Geometry geometry(int row) const;

    // The parts of a message that the bubble decides on.
    bool isMine(const model::Message& message) const;
    bool mentionsMe(const model::Message& message) const;
    QString clockLabel(const model::Message& message) const;
    void setClockLabel(std::function<QString(const model::Message&)> label);

signals:
    void widthChanged();
    // A tile's picture or video asks for the page's viewer.
    void mediaViewerRequested(corvena::ui::AttachmentTileState* tile);

private:
    Geometry computeGeometry(const ChatTimelineRow& row) const;
    int rowOfMessage(const QString& id) const;
    void invalidateGeometry();

    std::vector<ChatTimelineRow> _rows;  // newest first
    QHash<QString, int> _indexByKey;     // a message with an id is keyed by it
    qreal _width = 0;
    ChatBubbleContext _context;
    std::shared_ptr<links::SocialTextParser> _parser;
    std::function<double(const model::MessageAttachment&)> _mediaRatio;
    std::function<QString(const model::Message&)> _clockLabel;
    QPointer<repository::SocialRepository> _repository;
    // One source a picture, by message and attachment id, made when its row is first shown.
    mutable QHash<QString, QObject*> _imageSources;
    QObject* imageSourceFor(const model::Message& message) const;
    QObject* imageSourceFor(const model::Message& message, const model::MessageAttachment& visual) const;
    QVariantList albumFor(const model::Message& message) const;
    QVariant bundleView(const model::Message& message) const;
    QVariant callView(const model::Message& message) const;
    mutable QHash<QString, Geometry> _geometry;  // by row key, at _width
    QSizeF _windowSize{1100, 720};
    AttachmentTileServices _tileServices;
    bool _uploadQueueAvailable = false;
    // One tile per message and attachment, made when its row is first shown.
    mutable QHash<QString, AttachmentTileState*> _tiles;
    // Pending pictures decoded at 600 pixels, by upload key and part.
    mutable QHash<QString, DecodedPicture*> _pendingPictures;
    QVariant uploadView(const ChatTimelineRow& row) const;
    void dropTiles();
};

}  // namespace corvena::ui
