/*
 * Presents a chat's rows to the list view with the newest at index 0. setRows compares a new
 * chronological list with the present one by row key and signals only what was removed, inserted
 * or changed. data answers from the row and its message first, and turns to a measured geometry,
 * cached per key, only for roles that need sizes or formatted text. A new width, window size,
 * context or parser empties that cache and announces all rows. Tiles, picture sources and upload
 * pictures are created when a role first asks for them, belong to the model and are dropped when
 * the repository changes.
 */
#include "ui/chat/chat_timeline_model.h"

#include <qcoro/qcorotask.h>

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>

#include "ui/chat/links/link_card_state.h"
#include "ui/chat/links/link_preview_cards.h"
#include "ui/chat/message_text_layout.h"
#include "ui/kit/image_byte_source.h"
#include "ui/kit/image_decoding.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

QString kindName(ChatTimelineRow::Kind kind) {
    switch (kind) {
        case ChatTimelineRow::Kind::day:
            return QStringLiteral("day");
        case ChatTimelineRow::Kind::recalled:
            return QStringLiteral("recalled");
        case ChatTimelineRow::Kind::system:
            return QStringLiteral("system");
        case ChatTimelineRow::Kind::upload:
            return QStringLiteral("upload");
        case ChatTimelineRow::Kind::message:
            break;
    }
    return QStringLiteral("message");
}

// Cuts at a grapheme boundary, so an emoji made of several code units or a letter with a combining
// accent stays whole. If no boundary is found, the first code unit is taken.
QString firstGrapheme(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

// Falls back from the display name to the handle and then to the id. A display name of only spaces
// counts as missing.
QString senderName(const model::Message& message) {
    if (!message.sender()) {
        return {};
    }
    const model::MessageSender& sender = *message.sender();
    if (!sender.displayName.trimmed().isEmpty()) {
        return sender.displayName.trimmed();
    }
    return sender.handle.isEmpty() ? sender.id : sender.handle;
}

// Needs a part with a kind, so plain parts must not be passed in. The value is percent-encoded,
// which keeps a colon or slash in it from being read as part of the address: "a/b" becomes
// "a%2Fb".
QString linkHref(const links::SocialTextPart& part) {
    static const char* const names[] = {
        "user", "post", "group", "group-invite", "topic", "mention", "sticker", "security-devices", "web"};
    // The kind's number is the index into the names above, so their order has to follow the
    // enum's, and a new kind needs its name at the same place.
    const auto kind = static_cast<std::size_t>(*part.kind);
    return QStringLiteral("corvena:") + QLatin1String(names[kind]) + u':' +
           QString::fromUtf8(QUrl::toPercentEncoding(part.value.value_or(QString())));
}

QString escaped(const QString& text) {
    // Escaping comes first; the other way round, the inserted line break tags would be escaped too
    // and appear as text.
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

// The pictures and videos of an album message, at most five; empty for fewer than two.
std::vector<model::MessageAttachment> albumOf(const model::Message& message) {
    std::vector<model::MessageAttachment> media = message.mediaAttachments();
    // A single file among the pictures makes the whole message no album.
    if (media.size() < 2 || !std::all_of(media.begin(), media.end(), [](const auto& attachment) {
            return attachment.isImage() || attachment.isVideo();
        })) {
        return {};
    }
    if (media.size() > 5) {
        media.erase(media.begin() + 5, media.end());
    }
    return media;
}

// Looks at the first attachment only, so a message that starts with a file has no visual even when
// a picture follows.
std::optional<model::MessageAttachment> firstVisual(const model::Message& message) {
    const std::vector<model::MessageAttachment> media = message.mediaAttachments();
    if (media.empty() || !(media.front().isImage() || media.front().isVideo())) {
        return std::nullopt;
    }
    return media.front();
}

// The one attachment a tile shows: a message with a single attachment that
// is no sticker and no album.
std::optional<model::MessageAttachment> tileAttachment(const model::Message& message) {
    const std::vector<model::MessageAttachment> media = message.mediaAttachments();
    // Several attachments that form no album, such as a picture and a file, also pass this test,
    // and the first one stands for them.
    if (media.empty() || !albumOf(message).empty() || media.front().kind() == u"sticker") {
        return std::nullopt;
    }
    return media.front();
}

// A recalled sticker does not count, nor does a sticker sent together with other attachments.
bool isStickerMessage(const model::Message& message) {
    const std::vector<model::MessageAttachment> media = message.mediaAttachments();
    return !message.redacted() && media.size() == 1 && media.front().kind() == u"sticker";
}

// A message's role on a row without a message (a day, a service line, an
// upload): an empty value of the role's type. A delegate reused for such a row
// may read the roles of the bubble it held once before it turns into the
// row's own kind.
QVariant emptyMessageRole(int role) {
    // Each group returns the type that data gives for the same role on a message, as a binding to
    // a bool or a number cannot take an undefined value. A new role that is not a string needs its
    // own case here, because the default is an empty string.
    switch (role) {
        case ChatTimelineModel::PlainRole:
        case ChatTimelineModel::MineRole:
        case ChatTimelineModel::ShowNameRole:
        case ChatTimelineModel::ShowAvatarRole:
        case ChatTimelineModel::AvatarColumnRole:
        case ChatTimelineModel::HasReplyRole:
        case ChatTimelineModel::ForwardedRole:
        case ChatTimelineModel::MentionsMeRole:
        case ChatTimelineModel::FailedRole:
        case ChatTimelineModel::TrailerBelowRole:
        case ChatTimelineModel::BareMediaRole:
            return false;
        case ChatTimelineModel::BubbleWidthRole:
        case ChatTimelineModel::ContentWidthRole:
        case ChatTimelineModel::TextWidthRole:
        case ChatTimelineModel::TrailerWidthRole:
        case ChatTimelineModel::MediaWidthRole:
        case ChatTimelineModel::MediaHeightRole:
        case ChatTimelineModel::RadiusTopLeftRole:
        case ChatTimelineModel::RadiusTopRightRole:
        case ChatTimelineModel::RadiusBottomLeftRole:
        case ChatTimelineModel::RadiusBottomRightRole:
        case ChatTimelineModel::GapAboveRole:
            return 0.0;
        case ChatTimelineModel::ImageSourceRole:
        case ChatTimelineModel::TileRole:
            // A typed null pointer, so that the view receives null rather than undefined.
            return QVariant::fromValue(static_cast<QObject*>(nullptr));
        case ChatTimelineModel::BundleRole:
        case ChatTimelineModel::CallRole:
        case ChatTimelineModel::StickerRole:
            return {};
        case ChatTimelineModel::AlbumRole:
        case ChatTimelineModel::LinkCardsRole:
            return QVariantList();
        default:
            return QString();
    }
}

}  // namespace

ChatTimelineModel::ChatTimelineModel(QObject* parent) : QAbstractListModel(parent) {}

// Tiles and picture sources are built on one repository. Both caches are emptied before the rows
// are announced, so the view's next request creates objects on the new one.
void ChatTimelineModel::setRepository(repository::SocialRepository* repository) {
    if (repository == _repository) {
        return;
    }
    _repository = repository;
    qDeleteAll(_imageSources);
    _imageSources.clear();
    dropTiles();
    if (!_rows.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {ImageSourceRole, AlbumRole, TileRole});
    }
}

// Gives memory back after a chat is closed. It refuses while rows exist, so the rows have to be
// emptied through setRows first.
void ChatTimelineModel::releaseRowObjects() {
    if (!_rows.empty()) {
        return;
    }
    _rows.shrink_to_fit();
    for (QObject* source : std::as_const(_imageSources)) {
        // Deleted from the event loop rather than at once, so a source still in use during this
        // call stays alive until control returns there.
        source->deleteLater();
    }
    _imageSources.clear();
    _imageSources.squeeze();
    dropTiles();
    _tiles.squeeze();
    _geometry.clear();
    _geometry.squeeze();
    _indexByKey.squeeze();
}

// Each tile is told to stop before its deferred deletion, since it goes on existing until the
// event loop runs. The decoded upload pictures go with them.
void ChatTimelineModel::dropTiles() {
    for (AttachmentTileState* tile : std::as_const(_tiles)) {
        tile->dispose();
        tile->deleteLater();
    }
    _tiles.clear();
    qDeleteAll(_pendingPictures);
    _pendingPictures.clear();
}

// A tile receives the services when it is constructed, so the existing ones are dropped and made
// anew on demand.
void ChatTimelineModel::setTileServices(AttachmentTileServices services) {
    _tileServices = std::move(services);
    dropTiles();
    if (!_rows.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {TileRole});
    }
}

// An empty size is ignored, which keeps the last usable one for measuring. The window's size
// limits how large a single picture or video may be.
void ChatTimelineModel::setWindowSize(QSizeF size) {
    if (size == _windowSize || size.isEmpty()) {
        return;
    }
    _windowSize = size;
    invalidateGeometry();
    emit widthChanged();
}

// Finds or creates the tile for a message's attachment, cached under the message and attachment
// ids, for example "m1/a1". Returns null without a repository or when the message shows no tile.
// Tiles are created on first request, so calling this for every row would create them all.
AttachmentTileState* ChatTimelineModel::tileFor(const model::Message& message) const {
    const std::optional<model::MessageAttachment> attachment = tileAttachment(message);
    if (!_repository || !attachment) {
        return nullptr;
    }
    const QString key = message.id() + u'/' + attachment->id();
    AttachmentTileState*& tile = _tiles[key];
    if (tile != nullptr && tile->attachment() != *attachment) {
        // Another version of the attachment (decrypted, a new address): start over.
        tile->dispose();
        tile->deleteLater();
        tile = nullptr;
    }
    if (tile == nullptr) {
        // The method is const because data calls it, but a new tile needs the model as its parent
        // and signal receiver.
        auto* self = const_cast<ChatTimelineModel*>(this);
        tile = new AttachmentTileState(_repository, *attachment, _tileServices, self);
        const QString chatId = attachment->chatId();
        const QString messageId = message.id();
        const QPointer<repository::SocialRepository> repository = _repository;
        if (tile->tileKind() == AttachmentTileKind::voice && !messageId.isEmpty()) {
            // Only another person's message can be unplayed, and only until the repository has
            // recorded a play. A voice message without an id gets neither this mark nor the play
            // callback.
            tile->setUnplayed(!isMine(message) && !repository->voicePlayed(chatId, messageId));
            if (const auto transcript = repository->voiceTranscriptCache(chatId, messageId)) {
                tile->setTranscript(transcript->text, transcript->visible);
            }
            // The callback captures ids and a guarded pointer instead of the message, because it
            // can run long after this call, when the repository may be gone.
            tile->setOnVoicePlayed([repository, chatId, messageId] {
                if (repository && !repository->isDisposed()) {
                    auto marking = [](QCoro::Task<void> task) -> QCoro::Task<void> {
                        try {
                            co_await std::move(task);
                        } catch (const std::exception&) {
                            // The flag stays in memory; the next play writes it again.
                        }
                    };
                    QCoro::connect(marking(repository->markVoicePlayed(chatId, messageId)), repository.data(),
                                   [] {});
                }
            });
        }
        QObject::connect(tile, &AttachmentTileState::viewerRequested, self,
                         [self, tile] { emit self->mediaViewerRequested(tile); });
        // A ratio learnt later (a thumbnail, the picture itself) reshapes the bubble.
        double ratio = tile->frameRatio();
        // The captured ratio is the lambda's own copy and is updated at each real change, so the
        // many changed signals that leave the shape alone cost no new measurement.
        QObject::connect(tile, &AttachmentTileState::changed, self, [self, tile, messageId, ratio]() mutable {
            if (qFuzzyCompare(tile->frameRatio(), ratio)) {
                return;
            }
            ratio = tile->frameRatio();
            // The row is looked up again by id, since messages arriving meanwhile shift every
            // index.
            const int row = self->rowOfMessage(messageId);
            if (row >= 0) {
                // The cached geometry has to go before the signal, or the view would read the old
                // size again.
                self->_geometry.remove(self->_rows[static_cast<std::size_t>(row)].key);
                emit self->dataChanged(self->index(row), self->index(row), {MediaWidthRole, MediaHeightRole});
            }
        });
    }
    return tile;
}

QVariant ChatTimelineModel::uploadView(const ChatTimelineRow& row) const {
    if (!row.upload) {
        return {};
    }
    return pendingAttachmentView(
        *row.upload->item, _uploadQueueAvailable, [this](const QString& key, const QByteArray& bytes) {
            // The byte count is part of the key, so new bytes of another length under the same key
            // get a new picture. Key "k" with 2048 bytes is stored as "k:2048".
            const QString cacheKey = key + u':' + QString::number(bytes.size());
            const auto found = _pendingPictures.constFind(cacheKey);
            if (found != _pendingPictures.cend()) {
                return *found;
            }
            // Kept for later calls, because the view may ask for this role often and decoding each
            // time would be costly.
            auto* picture =
                new DecodedPicture(decodeImageAtWidth(bytes, 600), const_cast<ChatTimelineModel*>(this));
            _pendingPictures.insert(cacheKey, picture);
            return picture;
        });
}

QVariant ChatTimelineModel::bundleView(const model::Message& message) const {
    const auto& bundle = message.forwardBundle();
    if (!bundle || message.redacted()) {
        return {};
    }
    // The first three entries, each under the name the viewer knows the sender by.
    QStringList lines;
    for (const model::ForwardBundleEntry& entry : bundle->items()) {
        if (lines.size() == 3) {
            break;
        }
        const model::MessageSender& sender = entry.sender();
        const QString name =
            _repository ? _repository->userName(sender.id, sender.displayName) : sender.displayName;
        lines << name + QStringLiteral("：") + model::safeMessagePreview(entry.body(), entry.attachment());
    }
    // The count covers the whole record, not just the lines shown: a record of 12 entries gives
    // three lines and the count 12.
    return QVariantMap{{QStringLiteral("title"), bundle->title()},
                       {QStringLiteral("lines"), lines},
                       {QStringLiteral("count"), static_cast<int>(bundle->items().size())}};
}

QVariant ChatTimelineModel::callView(const model::Message& message) const {
    const auto& call = message.call();
    if (!call || message.redacted()) {
        return {};
    }
    const bool outgoing = isMine(message);
    return QVariantMap{{QStringLiteral("title"), call->title()},
                       {QStringLiteral("subtitle"), call->subtitle(outgoing)},
                       {QStringLiteral("video"), call->video()},
                       {QStringLiteral("outgoing"), outgoing},
                       {QStringLiteral("missed"), call->outcome() == u"missed" && !outgoing}};
}

QObject* ChatTimelineModel::imageSourceFor(const model::Message& message) const {
    const std::optional<model::MessageAttachment> visual = firstVisual(message);
    // Videos keep their placeholder until they have posters of their own.
    if (!_repository || !visual || !visual->isImage()) {
        return nullptr;
    }
    return imageSourceFor(message, *visual);
}

QObject* ChatTimelineModel::imageSourceFor(const model::Message& message,
                                           const model::MessageAttachment& visual) const {
    if (!_repository || !visual.isImage()) {
        return nullptr;
    }
    // The attachment's id is part of the key because an album has several pictures under one
    // message id.
    const QString key = message.id() + u'/' + visual.id();
    QObject*& source = _imageSources[key];
    if (source == nullptr) {
        source = new AttachmentImageSource(_repository, visual, const_cast<ChatTimelineModel*>(this));
    }
    return source;
}

QVariantList ChatTimelineModel::albumFor(const model::Message& message) const {
    QVariantList cells;
    for (const model::MessageAttachment& attachment : albumOf(message)) {
        // A video yields a null source but still takes its cell, so the cells keep the order and
        // number of the attachments.
        cells.append(QVariant::fromValue(imageSourceFor(message, attachment)));
    }
    return cells;
}

int ChatTimelineModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would be a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

// The view's delegates reach the roles by these names, so a renamed entry must be renamed there
// too; the C++ compiler will not notice a mismatch.
QHash<int, QByteArray> ChatTimelineModel::roleNames() const {
    return {
        {KindRole, "kind"},
        {KeyRole, "entryKey"},
        {MessageIdRole, "messageId"},
        {TextRole, "text"},
        {RichTextRole, "richText"},
        {PlainRole, "plain"},
        {MineRole, "mine"},
        {SenderNameRole, "senderName"},
        {SenderInitialRole, "senderInitial"},
        {ShowNameRole, "showName"},
        {ShowAvatarRole, "showAvatar"},
        {AvatarColumnRole, "avatarColumn"},
        {HasReplyRole, "hasReply"},
        {ReplyTitleRole, "replyTitle"},
        {ReplyPreviewRole, "replyPreview"},
        {ReplyIdRole, "replyId"},
        {ForwardedRole, "forwarded"},
        {ClockRole, "clock"},
        {MarkRole, "mark"},
        {MarkTooltipRole, "markTooltip"},
        {MentionsMeRole, "mentionsMe"},
        {FailedRole, "failed"},
        {DayLabelRole, "dayLabel"},
        {SystemTextRole, "systemText"},
        {PlaceholderRole, "placeholder"},
        {BubbleWidthRole, "bubbleWidth"},
        {ContentWidthRole, "contentWidth"},
        {TextWidthRole, "textWidth"},
        {TrailerBelowRole, "trailerBelow"},
        {TrailerWidthRole, "trailerWidth"},
        {MediaWidthRole, "mediaWidth"},
        {MediaHeightRole, "mediaHeight"},
        {BareMediaRole, "bareMedia"},
        {RadiusTopLeftRole, "radiusTopLeft"},
        {RadiusTopRightRole, "radiusTopRight"},
        {RadiusBottomLeftRole, "radiusBottomLeft"},
        {RadiusBottomRightRole, "radiusBottomRight"},
        {GapAboveRole, "gapAbove"},
        {ImageSourceRole, "imageSource"},
        {BundleRole, "bundle"},
        {CallRole, "call"},
        {AlbumRole, "album"},
        {TileRole, "tile"},
        {TileKindRole, "tileKind"},
        {UploadRole, "upload"},
        {StickerRole, "sticker"},
        {LinkCardsRole, "linkCards"},
        {BodyTextRole, "bodyText"},
    };
}

void ChatTimelineModel::setWidth(qreal width) {
    // qFuzzyCompare is unreliable when one side is zero, so both sides are raised by one.
    if (qFuzzyCompare(width + 1, _width + 1)) {
        return;
    }
    _width = width;
    invalidateGeometry();
    emit widthChanged();
}

void ChatTimelineModel::setContext(ChatBubbleContext context) {
    if (context == _context) {
        return;
    }
    // The context decides whose messages count as one's own, whether avatars take up space and
    // whether a mention mark is shown. All of these change the widths, so every row is measured
    // again.
    _context = std::move(context);
    invalidateGeometry();
}

void ChatTimelineModel::setTextParser(std::shared_ptr<links::SocialTextParser> parser) {
    _parser = std::move(parser);
    invalidateGeometry();
}

// Only stores the function. Geometries already cached keep the ratio they were measured with, so
// it belongs before the first measurement.
void ChatTimelineModel::setMediaRatio(std::function<double(const model::MessageAttachment&)> ratio) {
    _mediaRatio = std::move(ratio);
}

// The trailer's width is measured from this label. As with the ratio, storing it does not empty
// the cache, so it has to be set before rows are measured.
void ChatTimelineModel::setClockLabel(std::function<QString(const model::Message&)> label) {
    _clockLabel = std::move(label);
}

void ChatTimelineModel::invalidateGeometry() {
    _geometry.clear();
    if (!_rows.empty()) {
        // Without a list of roles the signal covers them all, so the view reads sizes and texts
        // afresh.
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

// The account id from the context decides when it and the sender are known; only otherwise does
// the message's own flag count.
bool ChatTimelineModel::isMine(const model::Message& message) const {
    if (message.sender() && _context.accountId) {
        return message.sender()->id == *_context.accountId;
    }
    return message.isMine();
}

// True only for another person's message in a group, when it names this account or everybody.
// Without a parser there are no mentions.
bool ChatTimelineModel::mentionsMe(const model::Message& message) const {
    if (!_context.groupChat || isMine(message) || !_parser) {
        return false;
    }
    static const QStringList everyone = {QStringLiteral("all"), QStringLiteral("everyone"),
                                         QStringLiteral("全体成员"), QStringLiteral("所有人")};
    const links::SocialTextParts parts = _parser->parse(message.text());
    for (const links::SocialTextPart& part : *parts) {
        if (part.kind != links::SocialLinkKind::mention || !part.value) {
            continue;
        }
        const QString target = part.value->toLower();
        // The mention was put in lower case but the account's handle is compared as it stands, so
        // the context has to supply it in lower case.
        if (everyone.contains(target) || (_context.accountHandle && target == *_context.accountHandle)) {
            return true;
        }
    }
    return false;
}

QString ChatTimelineModel::clockLabel(const model::Message& message) const {
    return _clockLabel ? _clockLabel(message) : message.time();
}

int ChatTimelineModel::rowOfMessage(const QString& id) const {
    // A message with an id is keyed by it.
    const int row = id.isEmpty() ? -1 : _indexByKey.value(id, -1);
    if (row < 0) {
        return -1;
    }
    const ChatTimelineRow& entry = _rows[static_cast<std::size_t>(row)];
    // Row keys are shared by all kinds of row, so the entry is checked to hold this very message
    // before its index is given out.
    return entry.message && entry.message->id() == id ? row : -1;
}

// The pointer leads into the rows and is valid only until the next setRows. Callers that wait or
// store need a copy.
const model::Message* ChatTimelineModel::messageById(const QString& id) const {
    const int row = rowOfMessage(id);
    return row < 0 ? nullptr : &*_rows[static_cast<std::size_t>(row)].message;
}

// Replaces the rows with the given list, oldest first, using the fewest signals it can. Returns
// how many rows were added in front of the newest, which is 0 after a reset, when no such count is
// known.
int ChatTimelineModel::setRows(std::vector<ChatTimelineRow> chronological) {
    std::vector<ChatTimelineRow> next = std::move(chronological);
    std::reverse(next.begin(), next.end());
    // Once the rows are replaced this is their index.
    QHash<QString, int> nextIndex;
    nextIndex.reserve(static_cast<qsizetype>(next.size()));
    for (int i = 0; i < static_cast<int>(next.size()); ++i) {
        nextIndex.insert(next[static_cast<std::size_t>(i)].key, i);
    }
    // Rows present before and after must keep their order; anything else
    // (rare: a message moved in time) resets the list.
    std::vector<int> kept;
    // Collects where each old row stands in the new list. From c, b, a to d, c, a this gives 1, 2,
    // which is ascending and can be patched; from c, b, a to b, c, a it gives 1, 0, 2 and leads to
    // a reset.
    for (const ChatTimelineRow& row : _rows) {
        const int at = nextIndex.value(row.key, -1);
        if (at >= 0) {
            kept.push_back(at);
        }
    }
    // A smaller index than list means that two rows share a key. Patching by key would then be
    // ambiguous, so this case resets too.
    if (!std::is_sorted(kept.begin(), kept.end()) ||
        static_cast<qsizetype>(next.size()) != nextIndex.size()) {
        beginResetModel();
        _rows = std::move(next);
        _geometry.clear();
        _indexByKey = std::move(nextIndex);
        endResetModel();
        return 0;
    }
    // A chat being opened: its rows are taken over whole rather than copied.
    if (_rows.empty()) {
        const int count = static_cast<int>(next.size());
        // An insertion of no rows must not be signalled, since its last index would lie before its
        // first.
        if (count > 0) {
            beginInsertRows({}, 0, count - 1);
            _rows = std::move(next);
            _indexByKey = std::move(nextIndex);
            endInsertRows();
        }
        return count;
    }

    // Removals, last first, in runs.
    for (int i = static_cast<int>(_rows.size()) - 1; i >= 0;) {
        if (nextIndex.contains(_rows[static_cast<std::size_t>(i)].key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !nextIndex.contains(_rows[static_cast<std::size_t>(first - 1)].key)) {
            --first;
        }
        beginRemoveRows({}, first, i);
        for (int r = first; r <= i; ++r) {
            // Forgotten with the row, so the cache does not grow with rows that no longer exist.
            _geometry.remove(_rows[static_cast<std::size_t>(r)].key);
        }
        _rows.erase(_rows.begin() + first, _rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // Insertions in runs, and changed rows in place.
    int arrivedAtNewest = 0;
    QSet<QString> present;  // the rows kept, which insertions run up to
    present.reserve(static_cast<qsizetype>(_rows.size()));
    for (const ChatTimelineRow& row : _rows) {
        present.insert(row.key);
    }
    std::size_t at = 0;
    // Before each pass, the rows in front of at already equal the new list. Kept rows share one
    // order, so where the keys differ the new row must be an insertion, and the run found below
    // has at least one row.
    while (at < next.size()) {
        if (at < _rows.size() && _rows[at].key == next[at].key) {
            // Same key but different content, such as an edited text: the geometry is dropped
            // before the signal so that the row is measured again.
            if (!(_rows[at] == next[at])) {
                _geometry.remove(next[at].key);
                _rows[at] = next[at];
                emit dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
            }
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < next.size() && !present.contains(next[end].key)) {
            ++end;
        }
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(end) - 1);
        _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(at),
                     next.begin() + static_cast<std::ptrdiff_t>(at),
                     next.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        // Only a run at index 0 counts as newest. From c, a to e, d, c, b, a, the run e, d gives
        // 2, while b, inserted further back, does not add to it.
        if (at == 0) {
            arrivedAtNewest = static_cast<int>(end);
        }
        at = end;
    }
    _indexByKey = std::move(nextIndex);
    return arrivedAtNewest;
}

// Measures a row when first asked and keeps the result under its key, so it stays valid when new
// messages shift the indices. Rows without a message get a default geometry without being
// measured.
ChatTimelineModel::Geometry ChatTimelineModel::geometry(int row) const {
    const ChatTimelineRow& entry = _rows[static_cast<std::size_t>(row)];
    const auto found = _geometry.constFind(entry.key);
    if (found != _geometry.cend()) {
        return *found;
    }
    Geometry computed = entry.message ? computeGeometry(entry) : Geometry{};
    _geometry.insert(entry.key, computed);
    return computed;
}

// Settles the widest the bubble may be, then the width its parts ask for, and last lays out the
// text within both. Media fix the bubble's width early, and a card for a forwarded record or call
// returns before any text is measured.
ChatTimelineModel::Geometry ChatTimelineModel::computeGeometry(const ChatTimelineRow& row) const {
    const model::Message& message = *row.message;
    const bool mine = isMine(message);
    const bool avatarColumn = _context.groupChat && !mine && message.sender().has_value();
    // A bubble takes at most 80% of the page, so a 400 px page allows 320 px, and never more than
    // kMaxBubbleWidth. Beside an avatar it must also fit into what the avatar column leaves.
    qreal maximum = std::min(0.8 * _width, kMaxBubbleWidth);
    if (avatarColumn) {
        maximum = std::max(0.0, std::min(maximum, _width - kAvatarColumn));
    }
    // Cannot go below zero, which the clamps further down need: their upper bound must not be less
    // than 0.
    const qreal contentMax = std::max(0.0, maximum - 2 * kPaddingX);
    // The padding around the content, within the maximum even where the
    // maximum leaves no room for it.
    const auto framed = [maximum](qreal content) { return std::min(maximum, content + 2 * kPaddingX); };

    const TextStyle body = ThemeTokens::messageText();
    const QFontMetricsF meta(ThemeTokens::messageMeta().font);
    Geometry geometry;
    // Rounded up so that a fraction of a pixel cannot cut off the time.
    geometry.trailerWidth = std::ceil(meta.horizontalAdvance(clockLabel(message)));
    // Room for the delivery mark, which only one's own messages have. The mention mark below is
    // never set on those, so at most one of the two is added.
    if (mine) {
        geometry.trailerWidth += kMarkGap + kMarkSize;
    }
    if (mentionsMe(message)) {
        geometry.trailerWidth += kMarkSize + kMarkGap;
    }
    const QSizeF trailer(geometry.trailerWidth, kTrailerHeight);

    // Everything else in the column asks for its own width.
    qreal wanted = kMinContentWidth;
    const QFontMetricsF label(ThemeTokens::labelMedium().font);
    if (row.showSenderName && !mine) {
        wanted = std::max(wanted, label.horizontalAdvance(senderName(message)));
    }
    if (message.reply()) {
        const QFontMetricsF small(ThemeTokens::bodySmall().font);
        const qreal quote = std::max(label.horizontalAdvance(message.reply()->displayName()),
                                     small.horizontalAdvance(message.reply()->preview()));
        // The quote needs 21 px beyond its wider line, so 100 px of text asks for 121 px.
        wanted = std::max(wanted, quote + 3 + 8 + 10);
    }
    if (message.forwarded()) {
        wanted = std::max(
            wanted,
            QFontMetricsF(ThemeTokens::bodySmall().font).horizontalAdvance(QStringLiteral("转发的消息")));
    }

    const std::optional<model::MessageAttachment> visual = firstVisual(message);
    if (isStickerMessage(message)) {
        // A sticker stands alone at its own size, without a bubble.
        geometry.mediaWidth = std::floor(std::min(maximum, kStickerSize));
        geometry.mediaHeight = geometry.mediaWidth;
        // Bare means that nothing but the media is shown: no text, no quote and no sender's name.
        geometry.bareMedia = message.text().isEmpty() && !message.reply() && !(row.showSenderName && !mine);
        geometry.bubbleWidth = geometry.mediaWidth;
        geometry.contentWidth = std::max(0.0, geometry.mediaWidth - 2 * kPaddingX);
        wanted = geometry.contentWidth;
    } else if (visual) {
        const double ratio = _mediaRatio ? _mediaRatio(*visual) : 4.0 / 3.0;
        // Reads the cached tile without creating one, so measuring starts no tile. Until a tile
        // exists, the supplied ratio or 4:3 applies; the tile's changed signal corrects the size
        // later.
        if (albumOf(message).empty()) {
            // A single picture or video takes the tile's size; a footer needs 160 px.
            const auto tile = _tiles.value(message.id() + u'/' + visual->id());
            const double shape = tile != nullptr ? tile->frameRatio() : ratio;
            const bool footer = !message.text().isEmpty() || message.reply() || (row.showSenderName && !mine);
            const TileMediaFrame frame =
                tileMediaFrame(_windowSize, shape, false, footer ? 160 : 0, 1, true, visual->isVideo());
            geometry.mediaWidth = std::floor(std::min(maximum, frame.width.value_or(kMaxMediaWidth)));
            // The height follows from the width already rounded down, so the shape is kept: 300 px
            // at a ratio of 1.5 gives 200 px.
            geometry.mediaHeight = std::round(geometry.mediaWidth / frame.aspectRatio);
        } else {
            geometry.mediaWidth = std::floor(std::min(maximum, kMaxMediaWidth));
            // An album has a fixed 4:3 area whatever its pictures' shapes, so 320 px in width
            // gives 240 px in height.
            geometry.mediaHeight = std::round(geometry.mediaWidth * 3 / 4);
        }
        geometry.bareMedia = message.text().isEmpty() && !message.reply() && !(row.showSenderName && !mine);
        geometry.bubbleWidth = geometry.mediaWidth;
        geometry.contentWidth = std::max(0.0, geometry.mediaWidth - 2 * kPaddingX);
        // Replaces the earlier wishes instead of joining them, so a long name or quote cannot make
        // the bubble wider than its picture.
        wanted = geometry.contentWidth;
    }

    // A file row or a voice bubble asks for its own width.
    if (const auto attachment = tileAttachment(message); attachment && !visual) {
        const AttachmentTileKind kind = attachmentTileKind(*attachment);
        if (kind == AttachmentTileKind::file || kind == AttachmentTileKind::voice) {
            // The voice bubble's unplayed dot stands 14 px beside it.
            wanted =
                std::max(wanted, kind == AttachmentTileKind::file ? kFileRowWidth : kVoiceBubbleWidth + 14);
        }
    }

    // A forwarded record or a call shows its card in place of the text.
    if (message.forwardBundle() || message.call()) {
        const qreal card = message.forwardBundle() ? kBundleCardWidth : kCallRecordWidth;
        // The widest of the parts, the card and the trailer wins, cut to the room available. Body
        // and rich text stay empty on this path.
        geometry.contentWidth = std::clamp(std::max({wanted, card, trailer.width()}), 0.0, contentMax);
        geometry.bubbleWidth = framed(geometry.contentWidth);
        geometry.trailerBelow = true;
        return geometry;
    }

    QString text = message.text();
    bool plain = true;
    // Links to the service's own pages become cards under the text (never for
    // encrypted messages, which fetch no previews).
    if (_parser && !text.isEmpty() && !message.e2ee()) {
        const links::SocialTextParts parts = _parser->parse(text);
        const std::vector<links::SocialTextPart> cards = messageCardLinks(*parts, _parser->links(), true);
        // Starts false without cards and stays true only while each card is a sticker, which
        // selects the sticker card's own width instead of the ordinary one.
        bool onlyStickers = !cards.empty();
        for (const links::SocialTextPart& card : cards) {
            geometry.linkCards.append(
                QVariantMap{{QStringLiteral("text"), card.text},
                            {QStringLiteral("kind"), linkKindName(*card.kind)},
                            {QStringLiteral("target"), card.value.value_or(QString())}});
            onlyStickers = onlyStickers && card.kind == links::SocialLinkKind::sticker;
        }
        if (!cards.empty()) {
            text = textWithoutCards(*parts, cards);
            wanted = std::max(wanted, onlyStickers ? kStickerLinkCardWidth : kLinkCardWidth);
        }
    }
    // What remains after the card links are taken out. TextRole still gives the full message, so
    // the two can differ.
    geometry.bodyText = text;
    if (_parser && !text.isEmpty()) {
        // Parsed again because the text may have lost its card links above; the earlier parts no
        // longer match it.
        const links::SocialTextParts parts = _parser->parse(text);
        plain = std::all_of(parts->begin(), parts->end(), [](const auto& part) { return part.isPlain(); });
        QString html;
        for (const links::SocialTextPart& part : *parts) {
            // Both the address and the visible text are escaped, so characters such as < in a
            // message appear as typed and cannot form tags.
            html += part.isPlain() ? escaped(part.text)
                                   : QStringLiteral("<a href=\"%1\">%2</a>")
                                         .arg(linkHref(part).toHtmlEscaped(), escaped(part.text));
        }
        geometry.richText = html;
    } else {
        geometry.richText = escaped(text);
    }

    // With no text the bubble still has to hold the trailer. When a picture or video is present,
    // its bubble width is already fixed and stays.
    if (text.isEmpty()) {
        geometry.contentWidth = std::clamp(std::max(wanted, trailer.width()), 0.0, contentMax);
        if (!visual) {
            geometry.bubbleWidth = framed(geometry.contentWidth);
        }
        return geometry;
    }
    geometry.plain = plain;
    const MessageTextLayout layout(text, body.font, body.lineHeight);
    if (!geometry.linkCards.isEmpty()) {
        // The time goes under the cards.
        const qreal natural = layout.measure(contentMax, QSizeF()).size.width();
        geometry.contentWidth = std::min(std::max({wanted, natural, trailer.width()}), contentMax);
        geometry.textWidth = geometry.contentWidth;
        geometry.trailerBelow = true;
    } else if (plain) {
        // Plain text may share its last line with the time, so the trailer's width goes into the
        // wish. The layout then decides whether the time fits there or moves below.
        const qreal width = std::min(std::max(wanted, layout.maxIntrinsicWidth(trailer.width())), contentMax);
        const MessageTextLayout::Result result = layout.measure(width, trailer, width);
        geometry.contentWidth = result.size.width();
        geometry.textWidth = result.textWidth;
        geometry.trailerBelow = result.trailerBelow;
    } else {
        // Text with links is measured alone and the time gets its own line. With 80 px wanted, 150
        // px of text, a 60 px trailer and 300 px of room, the content becomes 150 px wide.
        const qreal natural = layout.measure(contentMax, QSizeF()).size.width();
        geometry.contentWidth = std::min(std::max({wanted, natural, trailer.width()}), contentMax);
        geometry.textWidth = geometry.contentWidth;
        geometry.trailerBelow = true;
    }
    if (!visual) {
        geometry.bubbleWidth = framed(geometry.contentWidth);
    }
    return geometry;
}

// Answers in three stages: roles that every kind of row has, roles read from the message, and
// roles that need the geometry. This order means that asking for an id or a name never causes a
// text layout.
QVariant ChatTimelineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatTimelineRow& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KindRole:
            return kindName(row.kind);
        case KeyRole:
            return row.key;
        case DayLabelRole:
            return row.dayLabel;
        case SystemTextRole:
            return row.systemText;
        case UploadRole:
            return uploadView(row);
        default:
            break;
    }
    if (!row.message) {
        return emptyMessageRole(role);
    }
    const model::Message& message = *row.message;
    const bool mine = isMine(message);
    // Both numbers must be known. With others at 40, message 40 counts as read and message 41 does
    // not.
    const bool readByOthers = message.sequence() && _context.othersReadSequence &&
                              *message.sequence() <= *_context.othersReadSequence;
    switch (role) {
        case MessageIdRole:
            return message.id();
        case TextRole:
            return message.text();
        case MineRole:
            return mine;
        case SenderNameRole:
            return senderName(message);
        case SenderInitialRole:
            return firstGrapheme(senderName(message));
        case ShowNameRole:
            return row.showSenderName && !mine && message.sender().has_value();
        case AvatarColumnRole:
            return _context.groupChat && !mine && message.sender().has_value();
        case ShowAvatarRole:
            // In a run of joined messages only the last one shows the avatar; the others keep the
            // column empty so that their bubbles line up.
            return _context.groupChat && !mine && message.sender().has_value() && !row.joinsNext;
        case HasReplyRole:
            return message.reply().has_value();
        case ReplyTitleRole:
            return message.reply()
                       ? (message.reply()->displayName().isEmpty() ? message.reply()->senderId()
                                                                   : message.reply()->displayName())
                       : QString();
        case ReplyPreviewRole:
            return message.reply() ? message.reply()->preview() : QString();
        case ReplyIdRole:
            return message.reply() ? message.reply()->messageId() : QString();
        case ForwardedRole:
            // A forwarded record has its own card, so it is not labelled as forwarded as well.
            return message.forwarded() && !message.forwardBundle();
        case ClockRole:
            return clockLabel(message);
        case MarkRole:
            if (!mine) {
                return QString();
            }
            // A message still on its way shows as pending before storage or reading is looked at;
            // a failed one is reported through FailedRole.
            if (message.pending() && !message.sendFailed()) {
                return QStringLiteral("pending");
            }
            if (message.storage() == model::MessageStorage::localPreview) {
                return QStringLiteral("local");
            }
            return readByOthers ? QStringLiteral("read") : QStringLiteral("sent");
        case MarkTooltipRole:
            if (message.storage() == model::MessageStorage::localPreview) {
                return QStringLiteral("本地草稿");
            }
            if (readByOthers) {
                return _context.groupChat ? QStringLiteral("已有其他成员阅读") : QStringLiteral("对方已读");
            }
            return QStringLiteral("已发送");
        case MentionsMeRole:
            return mentionsMe(message);
        case FailedRole:
            return message.pending() && message.sendFailed();
        case PlaceholderRole:
            // Only an encrypted message with nothing to show gets a placeholder. Decryption still
            // under way takes precedence over the message that it is not possible.
            if (message.e2ee() && message.text().isEmpty() && message.mediaAttachments().empty()) {
                if (message.e2eePending()) {
                    return QStringLiteral("正在解密消息…");
                }
                if (message.e2eeUnavailable() || message.e2eeNotOnDevice()) {
                    return QStringLiteral("暂时无法解密此消息");
                }
            }
            return QString();
        case RadiusTopLeftRole:
            // The corners on the sender's side carry the grouping: the right for one's own
            // messages, the left for others. In a run of three own messages the right corners, top
            // and bottom, are 17 and 6, then 6 and 6, then 6 and 5; the left ones stay 17.
            return mine ? 17 : (row.joinsPrevious ? 6 : 17);
        case RadiusTopRightRole:
            return mine ? (row.joinsPrevious ? 6 : 17) : 17;
        case RadiusBottomLeftRole:
            return mine ? 17 : (row.joinsNext ? 6 : 5);
        case RadiusBottomRightRole:
            return mine ? (row.joinsNext ? 6 : 5) : 17;
        case GapAboveRole:
            // Joined bubbles stand 1 px apart and separate ones 5 px, so a run reads as one block.
            return row.joinsPrevious ? 1 : 5;
        case ImageSourceRole:
            return QVariant::fromValue(imageSourceFor(message));
        case BundleRole:
            return bundleView(message);
        case CallRole:
            return callView(message);
        case AlbumRole:
            return albumFor(message);
        case TileRole:
            // Cast to the base type so that the view gets the same type as the null that
            // emptyMessageRole returns.
            return QVariant::fromValue(static_cast<QObject*>(tileFor(message)));
        case TileKindRole: {
            const auto attachment = tileAttachment(message);
            return attachment ? attachmentTileKindName(attachmentTileKind(*attachment)) : QString();
        }
        case StickerRole:
            // Stickers are left out of tileAttachment, so the view receives the repository and the
            // ids to show them from.
            if (isStickerMessage(message)) {
                return QVariantMap{{QStringLiteral("repository"), QVariant::fromValue<QObject*>(_repository)},
                                   {QStringLiteral("chatId"), message.mediaAttachments().front().chatId()},
                                   {QStringLiteral("messageId"), message.id()}};
            }
            return {};
        default:
            break;
    }
    // From here on a row may be measured, if its geometry is not cached yet.
    const Geometry geometry = this->geometry(index.row());
    switch (role) {
        case RichTextRole:
            return geometry.richText;
        case PlainRole:
            return geometry.plain;
        case BubbleWidthRole:
            return geometry.bubbleWidth;
        case ContentWidthRole:
            return geometry.contentWidth;
        case TextWidthRole:
            return geometry.textWidth;
        case TrailerBelowRole:
            return geometry.trailerBelow;
        case TrailerWidthRole:
            return geometry.trailerWidth;
        case MediaWidthRole:
            return geometry.mediaWidth;
        case MediaHeightRole:
            return geometry.mediaHeight;
        case BareMediaRole:
            return geometry.bareMedia;
        case LinkCardsRole: {
            // Cards resolve through the account's repository.
            QVariantList cards;
            for (const QVariant& card : geometry.linkCards) {
                QVariantMap entry = card.toMap();
                // Added on each read rather than cached with the card, because the geometry cache
                // outlives a change of repository and would keep the old pointer.
                entry.insert(QStringLiteral("repository"), QVariant::fromValue<QObject*>(_repository));
                entry.insert(QStringLiteral("messageId"), message.id());
                cards.append(entry);
            }
            return cards;
        }
        case BodyTextRole:
            return geometry.bodyText;
        default:
            return {};
    }
}

}  // namespace corvena::ui
