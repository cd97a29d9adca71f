// The sticker side of the repository's media part: catalogue, packs and items
// as the server sends them (memory, preferences, 120 s freshness), image bytes
// verified by SHA-256 (memory, the "stickers" cache group, the server),
// favourites, packs, personal stickers, and sending a sticker into a chat in
// either mode.
#include <QCryptographicHash>
#include <QRegularExpression>

#include "core/api/media/media_digest.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/base/service_unavailable.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/e2ee/e2ee_attachment_key_vault.h"
#include "core/e2ee/olm_models.h"
#include "core/media/media_cache.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_sending.h"
#include "core/repository/server/sticker_state.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using api::ApiException;
using model::Message;

namespace {

// Age below which a fetched object is served without a request. The comparison is in milliseconds:
// an entry fetched 119999 ms ago is still served, one fetched 120000 ms ago is requested again.
constexpr std::chrono::seconds kFreshFor{120};
constexpr const char* kStickerGroup = "stickers";
constexpr const char* kCatalogKey = StickerState::kCatalogKey;

namespace sticker_text {
// Refusal texts of the encrypted sending path in _sendPrivateSticker, each tied to one check
// there, so the text a user sees tells which step stopped the sending.
inline constexpr const char* kModeChanged = "聊天加密模式已改变，贴纸未发送";
inline constexpr const char* kNotSynced = "加密贴纸信息尚未同步，请重试";
inline constexpr const char* kLocalMismatch = "本地贴纸校验失败";
inline constexpr const char* kUploadMismatch = "加密贴纸上传响应不匹配";
inline constexpr const char* kEchoMismatch = "加密贴纸消息响应不匹配";
inline constexpr const char* kAttachmentMismatch = "加密贴纸消息附件不匹配";
}  // namespace sticker_text

// The result is lower-case hex and gets compared as text, so a digest written in upper case would
// not match.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The digest identifies the image bytes in memory, among the running loads and in the disk cache.
// Two stickers with the same digest therefore share one copy and one load.
std::optional<QString> shaOf(const Json& sticker) {
    return model::textOf(sticker, "sha256");
}

// A missing or non-list member is an empty list.
Json listOf(const Json& object, const char* key) {
    if (!object.is_object()) {
        return Json::array();
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : Json::array();
}

// An absent text becomes JSON null instead of being left out, so the values in a serialized array
// keep their positions.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// Accepts lower-case version 4 ids alone: the third group must start with 4 and the fourth with 8,
// 9, a or b. So 0b9f2c1e-7a34-4d52-9c11-3e5f60718293 passes, and the same id with 7d52 as its
// third group fails.
bool isUuidV4(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Wraps a task whose failure must not reach the code that runs it detached. The task is taken by
// value, so it lives in this coroutine's frame until it finishes.
template <typename T>
QCoro::Task<void> ignoring(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // a background fetch never reports
    }
}

}  // namespace

// The state is built on first use. The pointer is mutable, which lets const readers such as
// cachedStickerBytes reach it as well.
StickerState& ApiSocialRepository::stickerState() const {
    if (!_stickerState) {
        _stickerState = std::make_shared<StickerState>();
    }
    return *_stickerState;
}

// The namespace is part of the prefix, which keeps the stored stickers of different namespaces
// apart. A pack p1 is stored under this prefix followed by "pack:p1".
QString ApiSocialRepository::_stickerPref() const {
    return QStringLiteral("corvena_stickers_v1:") + _namespace + QLatin1Char(':');
}

// Called after the server has accepted a change. The held objects stay, so views still have
// something to show, but without fetch times the next _stickerData call goes to the server.
// Dropping the running fetches keeps new callers from joining a request that began before the
// change, and the raised generation makes such a request load again when it returns.
void ApiSocialRepository::_invalidateStickerData() {
    StickerState& state = stickerState();
    ++state.generation;
    state.fetchedAt.clear();
    state.fetches.clear();
}

// --- Sticker data ---------------------------------------------------------------------

std::optional<Json> ApiSocialRepository::cachedStickerData(const QString& key) const {
    if (_disposed) {
        return std::nullopt;
    }
    StickerState& state = stickerState();
    if (const auto held = state.objects.constFind(key); held != state.objects.constEnd()) {
        return *held;
    }
    // Falls back to the copy of an earlier run. It gets no fetch time here, so it can be shown at
    // once while _stickerData still treats it as due for a request.
    const auto stored = _preferences.getString((_stickerPref() + key).toStdString());
    if (!stored) {
        return std::nullopt;
    }
    // Parsing without exceptions: damaged text gives a discarded value, which counts as nothing
    // stored, as does JSON that is not an object.
    Json object = Json::parse(*stored, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    state.store(key, object, false);
    return object;
}

// Loads one object by key, in this order: join a running fetch, serve a fresh copy, otherwise call
// fetch. There is no suspension between looking for a running fetch and registering a new one, so
// two callers cannot both start a request for the same key.
QCoro::Task<Json> ApiSocialRepository::_stickerData(QString key, std::function<QCoro::Task<Json>()> fetch) {
    _requireActive();
    StickerState& state = stickerState();
    if (const auto running = state.fetches.find(key); running != state.fetches.end()) {
        auto waiting = api::AsyncResult<Json>::wait(running->second);
        co_return co_await waiting;
    }
    if (const auto cached = cachedStickerData(key)) {
        const auto fetched = state.fetchedAt.constFind(key);
        if (fetched != state.fetchedAt.constEnd() &&
            fetched->msecsTo(_options.clock->now()) < std::chrono::milliseconds(kFreshFor).count()) {
            co_return *cached;
        }
    }
    // Taken before the first suspension. After it the repository may be gone, its privacy epoch
    // may have moved on, or the data may have been invalidated, and each case is told apart by one
    // of these three values.
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _privacyEpoch;
    const qint64 generation = state.generation;
    const auto flight = std::make_shared<api::AsyncResult<Json>>();
    state.fetches[key] = flight;
    // Removes this fetch from the table before its result is set, so a caller that comes later
    // starts anew. The pointer comparison matters because an invalidation may have cleared the
    // table and a newer fetch may now stand under the same key; that one must stay.
    const auto release = [&] {
        if (life.expired()) {
            return;
        }
        const auto held = stickerState().fetches.find(key);
        if (held != stickerState().fetches.end() && held->second == flight) {
            stickerState().fetches.erase(held);
        }
    };
    Json object;
    try {
        auto fetching = fetch();
        object = co_await std::move(fetching);
    } catch (...) {
        release();
        // Callers that joined this flight wait on it, so each way out of the method has to set a
        // value or an error, or they would never resume.
        flight->setError(std::current_exception());
        throw;
    }
    release();
    try {
        // The weak reference is tested first because the epoch check reads members, which are gone
        // once the repository is destroyed.
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        _requirePrivacyEpoch(epoch);
        if (!object.is_object()) {
            refuse(502, "贴纸响应无效");
        }
    } catch (...) {
        flight->setError(std::current_exception());
        throw;
    }
    // The second call finds the fetch times cleared, so it joins or starts a newer fetch, or takes
    // what a newer fetch has stored meanwhile. Its outcome is passed on to this flight too, so
    // callers who joined before the invalidation also get the newer object.
    if (stickerState().generation != generation) {
        // Fetched across an invalidation: what it holds may be older than the change.
        auto again = _stickerData(key, std::move(fetch));
        try {
            Json fresh = co_await std::move(again);
            flight->setValue(fresh);
            co_return fresh;
        } catch (...) {
            flight->setError(std::current_exception());
            throw;
        }
    }
    stickerState().store(key, object);
    stickerState().fetchedAt.insert(key, _options.clock->now());
    // A search key is the catalogue key with a query appended. Search results are held in memory
    // with a fetch time like the rest but are not written to the preferences, which would
    // otherwise gain an entry per query.
    const bool search = key.startsWith(QLatin1String(kCatalogKey)) && key != QLatin1String(kCatalogKey);
    if (!search) {
        // A failed write only costs the copy shown after a restart.
        (void)_preferences.set((_stickerPref() + key).toStdString(), object.dump());
    }
    flight->setValue(object);
    co_return object;
}

// An empty query gives exactly the catalogue key. That entry is the one kept in the preferences
// and edited by _updateStickerFavorite; a query makes a separate entry beside it.
QCoro::Task<Json> ApiSocialRepository::stickerCatalog(QString query) {
    auto loading = _stickerData(QLatin1String(kCatalogKey) + query,
                                [client = _client, query] { return client->stickerCatalog(query); });
    co_return co_await std::move(loading);
}

QCoro::Task<Json> ApiSocialRepository::stickerPack(QString packId) {
    auto loading = _stickerData(QStringLiteral("pack:") + packId,
                                [client = _client, packId] { return client->stickerPack(packId); });
    co_return co_await std::move(loading);
}

QCoro::Task<Json> ApiSocialRepository::stickerItem(QString stickerId) {
    auto loading = _stickerData(QStringLiteral("item:") + stickerId,
                                [client = _client, stickerId] { return client->stickerItem(stickerId); });
    co_return co_await std::move(loading);
}

// --- Packs and favourites -----------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::installStickerPack(QString packId, bool installed) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto changing = _client->installStickerPack(packId, installed);
    co_await std::move(changing);
    if (life.expired()) {
        co_return;
    }
    _invalidateStickerData();
    auto catalog = stickerCatalog();
    co_await std::move(catalog);
    if (life.expired()) {
        co_return;
    }
    // Every view of the added packs (the panel, "我的贴纸") reads the new catalogue.
    notifyRepo();
    auto loading = stickerPack(packId);
    const Json pack = co_await std::move(loading);
    // The images are fetched ahead for an added pack, not for a removed one, and detached so that
    // the caller does not wait for the downloads.
    if (installed && !life.expired() && !_disposed) {
        _detached.run(_cacheStickerPack(pack), QStringLiteral("sticker pack"));
    }
}

// Two workers draw from one shared index, so at most two images load at a time. With three items
// the first worker takes item 0, the second item 1, and whichever finishes first takes item 2.
QCoro::Task<void> ApiSocialRepository::_cacheStickerPack(Json pack) {
    const Json items = listOf(pack, "items");
    const std::weak_ptr<int> life = _life;
    auto next = std::make_shared<std::size_t>(0);
    // The captures belong to this lambda object and not to the coroutines it starts, so it has to
    // stay in scope until both have been awaited below.
    const auto worker = [this, life, items, next]() -> QCoro::Task<void> {
        while (*next < items.size()) {
            // The index moves on before anything is awaited, so no item is handed to both workers.
            const Json item = items[(*next)++];
            if (life.expired() || _disposed) {
                co_return;
            }
            if (!item.is_object()) {
                continue;
            }
            try {
                auto loading = stickerBytes(item);
                co_await std::move(loading);
            } catch (...) {
                co_return;  // this worker stops; the other goes on
            }
        }
    };
    // QCoro tasks start when they are called, so both workers are already running before the first
    // is awaited.
    auto first = worker();
    auto second = worker();
    co_await std::move(first);
    co_await std::move(second);
}

QCoro::Task<void> ApiSocialRepository::reorderStickerPacks(QStringList packIds) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto sending = _client->reorderStickerPacks(std::vector<QString>(packIds.begin(), packIds.end()));
    co_await std::move(sending);
    if (life.expired()) {
        co_return;
    }
    // The new order is taken from the reloaded catalogue; nothing is reordered locally.
    _invalidateStickerData();
    auto catalog = stickerCatalog();
    co_await std::move(catalog);
}

// Edits the favourites in the cached catalogue ahead of the reload, so the change shows at once.
// No fetch time is recorded here: the edited catalogue stands in until the server's own replaces
// it.
void ApiSocialRepository::_updateStickerFavorite(const Json& sticker, bool favorite) {
    std::optional<Json> catalog = cachedStickerData(QLatin1String(kCatalogKey));
    // Without a cached catalogue there is nothing to take a favourite out of. Adding one starts
    // from a catalogue with three empty lists.
    if (!catalog) {
        if (!favorite) {
            notifyRepo();
            return;
        }
        catalog = Json{{"packs", Json::array()}, {"favorites", Json::array()}, {"recent", Json::array()}};
    }
    const Json id = sticker.is_object() ? sticker.value("id", Json()) : Json();
    Json favorites = Json::array();
    if (favorite) {
        favorites.push_back(sticker);
    }
    // Leaves out the old entry with the same id, which serves both directions. From A, B, adding B
    // gives B, A without a duplicate, and removing A gives B.
    for (const Json& entry : listOf(*catalog, "favorites")) {
        if (entry.is_object() && entry.value("id", Json()) != id) {
            favorites.push_back(entry);
        }
    }
    (*catalog)["favorites"] = favorites;
    stickerState().store(QLatin1String(kCatalogKey), *catalog);
    (void)_preferences.set((_stickerPref() + QLatin1String(kCatalogKey)).toStdString(), catalog->dump());
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::favoriteSticker(QString stickerId, bool favorite) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto sending = _client->favoriteSticker(stickerId, favorite);
    co_await std::move(sending);
    if (life.expired() || _disposed) {
        throw StateException(guard_text::kDisposed);
    }
    _invalidateStickerData();
    const std::string id = stickerId.toStdString();
    // The favourites list needs the whole sticker, but the caller passes an id alone. The cached
    // favourites and recent stickers are searched first, then the cached item.
    std::optional<Json> found;
    if (const auto catalog = cachedStickerData(QLatin1String(kCatalogKey))) {
        for (const char* list : {"favorites", "recent"}) {
            for (const Json& entry : listOf(*catalog, list)) {
                if (!found && entry.is_object() && entry.value("id", Json()) == Json(id)) {
                    found = entry;
                }
            }
        }
    }
    if (!found) {
        found = cachedStickerData(QStringLiteral("item:") + stickerId);
    }
    // A request for the item is worth making only when adding. For a removal, a sticker found in
    // no cache is not in the cached favourites either.
    if (!found && favorite) {
        try {
            auto loading = stickerItem(stickerId);
            found = co_await std::move(loading);
        } catch (...) {
            // the catalogue reload below still brings the favourite
        }
        if (life.expired()) {
            co_return;
        }
    }
    if (found) {
        _updateStickerFavorite(*found, favorite);
    }
    // Replaces the local edit with the server's list. If the reload fails, the edit stays and the
    // call still succeeds, since the server has already accepted the change.
    try {
        auto reloading = stickerCatalog();
        co_await std::move(reloading);
    } catch (...) {
        co_return;
    }
    if (!life.expired()) {
        notifyRepo();
    }
}

QCoro::Task<void> ApiSocialRepository::saveMediaSticker(std::optional<QString> chatId,
                                                        std::optional<QString> attachmentId,
                                                        std::optional<QString> imageId) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    // Text that identifies what is being saved, such as ["save-media-sticker",null,null,"i1"] for
    // an image i1. It is the key under which an unfinished save is remembered.
    const QString source =
        QString::fromStdString(Json::array({"save-media-sticker", optionalText(chatId),
                                            optionalText(attachmentId), optionalText(imageId)})
                                   .dump());
    // A save that failed leaves its idempotency key here, so trying the same source again sends
    // the same key and not a second independent request. The entry is removed once the save has
    // succeeded.
    QString key = stickerState().pendingSaveKeys.value(source);
    if (key.isEmpty()) {
        key = api::createIdempotencyKey(QStringLiteral("sticker"), *_options.clock, _options.random);
        stickerState().pendingSaveKeys.insert(source, key);
    }
    // The source takes the attachment before the chat, unlike the parameters of this method. The
    // three have the same type, so the compiler would not notice a swap.
    auto saving = _client->saveMediaSticker(key, api::MediaStickerSource{attachmentId, chatId, imageId});
    const Json sticker = co_await std::move(saving);
    if (life.expired()) {
        co_return;
    }
    stickerState().pendingSaveKeys.remove(source);
    _invalidateStickerData();
    _updateStickerFavorite(sticker, true);
    try {
        auto reloading = stickerCatalog();
        co_await std::move(reloading);
    } catch (...) {
    }
    if (!life.expired()) {
        notifyRepo();
    }
}

QCoro::Task<Json> ApiSocialRepository::createPersonalSticker(QByteArray bytes, QString idempotencyKey) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _privacyEpoch;
    auto creating = _client->createPersonalSticker(bytes, idempotencyKey);
    const Json sticker = co_await std::move(creating);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Nothing local is changed if the privacy epoch moved while the request ran: the sticker then
    // enters neither the cached catalogue nor the preferences.
    _requirePrivacyEpoch(epoch);
    _invalidateStickerData();
    _updateStickerFavorite(sticker, true);
    // Loads the image in the background so that it is ready when the sticker is first shown. A
    // failure costs nothing but that head start, as stickerBytes can be called again.
    _detached.run(ignoring(stickerBytes(sticker)), QStringLiteral("new sticker image"));
    try {
        auto reloading = stickerCatalog();
        co_await std::move(reloading);
    } catch (...) {
    }
    co_return sticker;
}

// --- Image bytes ---------------------------------------------------------------------------

std::optional<QByteArray> ApiSocialRepository::cachedStickerBytes(const Json& sticker) const {
    const auto sha = shaOf(sticker);
    // Looks in memory alone, with no disk or network access, so it can answer without suspending.
    // An empty result means not held now; stickerBytes is the way to load it.
    if (_disposed || !sha) {
        return std::nullopt;
    }
    return stickerState().memoryBytes(*sha, false);
}

void ApiSocialRepository::_rememberSticker(const QString& sha, const QByteArray& bytes) {
    stickerState().rememberBytes(sha, bytes);
}

// Returns the image from the nearest place that has it: memory, a load already running for the
// digest, the disk cache, then the server. What comes from disk or server is remembered in memory
// for the next call.
QCoro::Task<QByteArray> ApiSocialRepository::stickerBytes(Json sticker) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const auto sha = shaOf(sticker);
    if (!sha) {
        throw ApiException(400, QStringLiteral("贴纸信息不完整"));
    }
    StickerState& state = stickerState();
    if (const auto held = state.memoryBytes(*sha, true)) {
        co_return *held;
    }
    if (const auto running = state.loads.find(*sha); running != state.loads.end()) {
        auto waiting = api::AsyncResult<QByteArray>::wait(running->second);
        co_return co_await waiting;
    }
    const auto flight = std::make_shared<api::AsyncResult<QByteArray>>();
    state.loads[*sha] = flight;
    const std::weak_ptr<int> life = _life;
    const QString key = *sha;
    // The failure is kept instead of rethrown at once, so that success and failure share the same
    // clean-up below.
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        const auto alive = [&] {
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            _requirePrivacyEpoch(epoch);
        };
        auto reading = _mediaCache->get(QLatin1String(kStickerGroup), key);
        const std::optional<QByteArray> stored = co_await std::move(reading);
        alive();
        const Json size = sticker.value("byteSize", Json());
        bool usable = false;
        // The size is compared first because it is cheap; the digest is computed only when it
        // fits. With a byteSize of 2048, a stored copy of 2047 bytes is passed over and downloaded
        // again, and so is any copy when the sticker has no integer byteSize.
        if (stored && size.is_number_integer() && stored->size() == size.get<qint64>()) {
            auto checking = api::mediaDigestMatches(*stored, key);
            usable = co_await std::move(checking);
            alive();
        }
        if (usable) {
            bytes = *stored;
        } else {
            auto downloading = _client->stickerBytes(sticker);
            bytes = co_await std::move(downloading);
            alive();
            auto storing = _mediaCache->put(QLatin1String(kStickerGroup), key, bytes);
            co_await std::move(storing);
            alive();
        }
        _rememberSticker(key, bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    // The load leaves the table before its result is set, so a caller who retries after an error
    // starts a new load and does not join the failed one.
    if (!life.expired()) {
        const auto held = stickerState().loads.find(key);
        if (held != stickerState().loads.end() && held->second == flight) {
            stickerState().loads.erase(held);
        }
    }
    if (failure) {
        flight->setError(failure);
        std::rethrow_exception(failure);
    }
    flight->setValue(bytes);
    co_return bytes;
}

QCoro::Task<void> ApiSocialRepository::discardSticker(Json sticker) {
    _requireActive();
    const auto sha = shaOf(sticker);
    if (!sha) {
        co_return;
    }
    // Both copies have to go: with either left, the next stickerBytes call could return the same
    // image without asking the server.
    stickerState().forgetBytes(*sha);
    auto removing = _mediaCache->remove(QLatin1String(kStickerGroup), *sha);
    co_await std::move(removing);
}

// --- Sending -------------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::sendQueuedSticker(QString chatId, Json sticker, QString localId,
                                                         std::optional<QString> replyToMessageId) {
    _requireWritable(chatId);
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto pinning = _encryptionForSend(chatId, localId);
    const model::ChatEncryptionState pinned = co_await std::move(pinning);
    if (life.expired()) {
        co_return;
    }
    // The encryption state settled for this entry picks the path. The encrypted one does its own
    // sending and bookkeeping, so nothing below may run after it.
    if (pinned.enabled()) {
        auto sending = _sendPrivateSticker(chatId, sticker, localId, replyToMessageId);
        co_await std::move(sending);
        co_return;
    }
    // Both requests take their ids from localId, so sending the same entry again repeats the same
    // pair. For m1 the attachment uses m1-resource and the message uses m1; the suffix keeps the
    // two apart.
    auto creating = client->createStickerAttachment(chatId, model::textOf(sticker, "id").value_or(QString()),
                                                    localId + QStringLiteral("-resource"));
    const Json attachment = co_await std::move(creating);
    if (life.expired() || _disposed) {
        co_return;
    }
    api::SendMessageOptions options;
    options.replyToMessageId = replyToMessageId;
    options.attachmentId = model::textOf(attachment, "id");
    auto request =
        client->sendMessage(chatId, QString(), static_cast<int>(pinned.version()), localId, options);
    auto guarded = _writeRequest<Json>(chatId, std::move(request));
    const Json answer = co_await std::move(guarded);
    if (life.expired() || _disposed) {
        co_return;
    }
    const Message sent = _reader->_messageFromJson(answer);
    const auto sha = sent.mediaAttachments().empty()
                         ? std::nullopt
                         : std::optional<QString>(sent.mediaAttachments().front().sha256());
    const std::optional<QString> repliedTo =
        sent.reply() ? std::optional<QString>(sent.reply()->messageId()) : std::nullopt;
    // The answer must describe the message that was sent: same chat, own sender, same image digest
    // and same reply target. A missing field compares unequal and is refused too. The pending
    // entry is acknowledged only further down, so it is not marked as sent on a mismatch.
    if (model::textOf(answer, "chatId") != chatId || model::textOf(answer, "senderId") != _user.id() ||
        !sha || sha != model::textOf(sticker, "sha256") || repliedTo != replyToMessageId) {
        refuse(502, send_text::kStickerMismatch);
    }
    // Membership may have ended while the requests ran, so it is checked again right before the
    // message enters the chat.
    _requireMember(chatId);
    _insertSentMessage(chatId, sent);
    acknowledgePendingText(chatId, pendingTextIdentity(chatId, localId));
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::_sendPrivateSticker(QString chatId, Json sticker, QString localId,
                                                           std::optional<QString> replyToMessageId) {
    const std::weak_ptr<int> life = _life;
    // The order of the two tests matters: _disposed is a member and may be read only while the
    // repository still exists.
    const auto gone = [&life, this] { return life.expired() || _disposed; };
    auto pinning = _encryptionForSend(chatId, localId);
    const model::ChatEncryptionState pinned = co_await std::move(pinning);
    if (gone()) {
        co_return;
    }
    // The state is asked for again here, after the caller's own check, and an entry that is no
    // longer encrypted is refused instead of being sent in the other mode.
    if (!pinned.enabled()) {
        refuse(409, sticker_text::kModeChanged);
    }
    const QString peer = _reading._directPeers.value(chatId);
    const QString stickerId = model::textOf(sticker, "id").value_or(QString());
    const auto sha = shaOf(sticker);
    // Sealing needs a known peer, a well-formed sticker id, which becomes part of the file name,
    // and a digest to check the image against. Without them the sticker is refused before anything
    // is loaded or uploaded.
    if (peer.isEmpty() || !isUuidV4(stickerId) || !sha) {
        refuse(409, sticker_text::kNotSynced);
    }
    auto loading = stickerBytes(sticker);
    const QByteArray plain = co_await std::move(loading);
    if (gone()) {
        co_return;
    }
    if (sha256Hex(plain) != *sha) {
        refuse(502, sticker_text::kLocalMismatch);
    }
    if (!_attachmentKeyVault) {
        throw ServiceUnavailableException("E2eeAttachmentKeyVault", "keyFor");
    }
    // One key per outbox entry: a retry seals the same bytes under the same key.
    auto keying = _attachmentKeyVault->keyFor(_namespace + u':' + localId + QStringLiteral(":sticker"));
    const QString key = co_await std::move(keying);
    if (gone()) {
        co_return;
    }
    const QString name = QStringLiteral("sticker-") + stickerId + QStringLiteral(".webp");
    auto sealing = e2ee::sealE2eeAttachmentBytes(
        repository::AttachmentDraft{.name = name, .kind = QStringLiteral("sticker"), .bytes = plain}, key);
    const e2ee::E2eeAttachmentSeal seal = co_await std::move(sealing);
    if (gone()) {
        co_return;
    }
    const QByteArray sealed = seal.uploadDraft.bytes.value_or(QByteArray());
    const QString sealedSha = sha256Hex(sealed);
    // The upload id is the same for each attempt at this entry and has a fixed length whatever
    // localId looks like: "upload-" and 64 hex digits, 71 characters in all.
    auto uploading = _client->uploadAttachment(chatId, seal.uploadDraft,
                                               QStringLiteral("upload-") + sha256Hex(localId.toUtf8()));
    auto guardedUpload = _writeRequest<model::MessageAttachment>(chatId, std::move(uploading), false);
    const model::MessageAttachment uploaded = co_await std::move(guardedUpload);
    if (gone()) {
        co_return;
    }
    // Size and digest are compared with the sealed bytes, not with the image, because the sealed
    // bytes are what was uploaded. The kind expected back is a plain file.
    if (uploaded.chatId() != chatId || uploaded.kind() != u"file" ||
        uploaded.name() != seal.uploadDraft.name || uploaded.byteSize() != sealed.size() ||
        uploaded.sha256() != sealedSha) {
        refuse(502, sticker_text::kUploadMismatch);
    }
    // Bound only after the upload has been checked, since the descriptor refers to this
    // attachment. It travels inside the encrypted payload, as does the snapshot of the message
    // replied to.
    const model::E2eeAttachmentKey descriptor = seal.bind(uploaded);
    const auto snapshot = _privateReply(chatId, replyToMessageId);
    e2ee::OlmPrivatePayload payload;
    payload.replyToMessageId = replyToMessageId;
    if (snapshot) {
        payload.reply = replySnapshotJson(*snapshot);
    }
    payload.attachments.push_back(descriptor.toJson());

    Json answer;
    try {
        auto sending =
            _writeRequest<Json>(chatId, _sendPrivatePayload(chatId, pinned.version(), localId, payload,
                                                            std::vector<QString>{uploaded.id()}));
        answer = co_await std::move(sending);
    } catch (...) {
        // Turning the error into one for the user goes through a member function, so with the
        // repository gone the original error is passed on as it is.
        if (life.expired()) {
            throw;
        }
        _throwOlmFailure(std::current_exception());
    }
    if (gone()) {
        co_return;
    }
    // The echo of an encrypted message must have no readable text and must carry the e2ee flag as
    // true. A missing flag is refused like a false one.
    const auto e2eeFlag = answer.find("e2ee");
    if (model::textOf(answer, "chatId") != chatId || model::textOf(answer, "senderId") != _user.id() ||
        model::textOf(answer, "body").value_or(QString()) != QString() || e2eeFlag == answer.end() ||
        *e2eeFlag != Json(true)) {
        refuse(502, sticker_text::kEchoMismatch);
    }
    const Message echoed = _reader->_messageFromJson(answer);
    const auto shown = echoed.mediaAttachments();
    if (shown.size() != 1 || shown.front().id() != uploaded.id() || shown.front().sha256() != sealedSha) {
        refuse(502, sticker_text::kAttachmentMismatch);
    }
    // The descriptor from the sealing step is added to the echoed attachment here, so the local
    // message keeps what is needed to open it.
    const model::MessageAttachment attachment = shown.front().withE2ee(descriptor);
    Message::Changes changes;
    changes.text = QString();
    changes.attachment = attachment;
    changes.attachments = std::vector<model::MessageAttachment>{attachment};
    changes.reply = snapshot;
    changes.e2ee = true;
    changes.e2eePending = false;
    changes.e2eeUnavailable = false;
    changes.e2eeNotOnDevice = false;
    const Message message = echoed.copyWith(std::move(changes));
    _cancelDeferredOwnE2ee(message.id());
    // Stored under the id the server gave the message, not under localId, which names the pending
    // entry alone.
    _cachePrivatePayload(message.id(), payload);
    _requireMember(chatId);
    // Where attachment downloads look first: the plain bytes, under the attachment.
    _detached.run(_mediaCache->put(chatId, uploaded.id(), plain), QStringLiteral("sent sticker bytes"));
    _insertSentMessage(chatId, message);
    acknowledgePendingText(chatId, pendingTextIdentity(chatId, localId));
    notifyRepo();
}

}  // namespace corvena::repository::server
