/*
 * Keeps messages that are waiting to be sent, shows them as local previews and stores them across
 * restarts. sendPendingText queues an entry, saves the list and hands the message to a hook; then
 * it removes the entry, schedules another try or marks it failed. The stored list is read once,
 * before the first send or cancel or shortly after a view first asks for a chat, and restored
 * entries that had not failed go back on a retry timer. Entries, stickers, timers and in-flight
 * keys live in separate tables that must be kept in step. After dispose nothing is saved or
 * notified.
 */
#include "core/repository/text_outbox.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/base/json_reader.h"
#include "core/base/text_length.h"
#include "core/model/record_fields.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"

namespace corvena::repository {

using model::Json;

namespace {

constexpr const char* kUnreadableRecord = "Invalid pending text";
constexpr const char* kNotAList = "Stored pending texts are not a list";
constexpr const char* kInvalidSticker = "Invalid pending sticker";
constexpr const char* kDefaultReplyName = "用户";

// The member, or nullptr when it is absent or null.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Throws when the value is missing, null or not a string, which costs the whole record during a
// load. optionalTextOf lets missing and null pass but still refuses a wrong type.
QString textOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) {
        throw FormatException(kUnreadableRecord);
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalTextOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw FormatException(kUnreadableRecord);
    }
    return QString::fromStdString(value->get<std::string>());
}

// A missing, null or non-boolean value counts as false here, so a damaged flag does not make the
// record unreadable.
bool isTrue(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

Json jsonText(const QString& text) {
    return Json(text.toStdString());
}

Json replyToJson(const std::optional<model::MessageReply>& reply) {
    if (!reply) {
        return nullptr;
    }
    Json json = Json::object();
    // An empty message id is stored as null, and replyFromJson turns that null back into an empty
    // string, so the round trip keeps the value.
    json["messageId"] = reply->messageId().isEmpty() ? Json(nullptr) : jsonText(reply->messageId());
    json["senderId"] = jsonText(reply->senderId());
    json["displayName"] = jsonText(reply->displayName());
    json["body"] = jsonText(reply->body());
    json["attachmentName"] = reply->attachmentName() ? jsonText(*reply->attachmentName()) : Json(nullptr);
    return json;
}

std::optional<model::MessageReply> replyFromJson(const Json* json) {
    if (!json) {
        return std::nullopt;
    }
    if (!json->is_object()) {
        throw FormatException(kUnreadableRecord);
    }
    return model::MessageReply({optionalTextOf(*json, "messageId").value_or(QString()),
                                textOf(*json, "senderId"), textOf(*json, "displayName"),
                                textOf(*json, "body"), optionalTextOf(*json, "attachmentName")});
}

// The attachment a pending sticker shows, from the composer's sticker map.
model::MessageAttachment stickerAttachment(const QString& chatId, const Json& sticker) {
    // The id is the one required field: without a non-empty string id this throws, while a missing
    // size becomes 0 and a missing hash an empty string. Some callers drop the result and use the
    // call purely as a check.
    const Json* id = member(sticker, "id");
    if (!sticker.is_object() || !id || !id->is_string() || id->get<std::string>().empty()) {
        throw FormatException(kInvalidSticker);
    }
    const QString stickerId = QString::fromStdString(id->get<std::string>());
    const std::int64_t byteSize = model::clampedIntegerOf(member(sticker, "byteSize")).value_or(0);
    const Json* sha = member(sticker, "sha256");
    const Json* url = member(sticker, "url");
    model::MessageAttachment::Fields fields;
    fields.id = stickerId;
    fields.chatId = chatId;
    fields.name = QStringLiteral("sticker-") + stickerId + QStringLiteral(".webp");
    fields.kind = QStringLiteral("sticker");
    fields.contentType = QStringLiteral("image/webp");
    fields.byteSize = byteSize;
    fields.sha256 = sha && sha->is_string() ? QString::fromStdString(sha->get<std::string>()) : QString();
    if (url && url->is_string()) {
        fields.downloadUrl = QString::fromStdString(url->get<std::string>());
    }
    return model::MessageAttachment(std::move(fields));
}

// Decides between a timed retry and a failed entry. A transport failure or a status such as 429 or
// 503 is worth another try; a 404, or an exception from outside the API, is final.
bool isTransient(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (const api::ApiException& error) {
        return error.statusCode() == 408 || error.statusCode() == 429 || error.statusCode() >= 500;
    } catch (...) {
        return false;
    }
}

// Runs a send nobody waits for; its failure already shows on the entry.
void runUnawaited(QCoro::Task<void> task) {
    // The task is a parameter and not a capture: parameters are moved into the coroutine frame,
    // whereas captures belong to the temporary lambda object and would be gone once the coroutine
    // suspends and this statement ends.
    [](QCoro::Task<void> running) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
        }
    }(std::move(task));
}

// Binds a sealed blob to its entry, so it cannot be moved to another one.
QByteArray associatedData(const QString& chatId, const QString& pendingId) {
    return RecordSeal::associatedData({chatId, pendingId});
}

}  // namespace

// The seal's key name is built from _env and not from the environment parameter, which has already
// been moved from by then.
TextOutbox::TextOutbox(TextOutboxEnvironment environment, TextOutboxHooks hooks)
    : _env(std::move(environment)),
      _hooks(std::move(hooks)),
      _seal(_env.secureStore, (QString::fromLatin1(kKeyPrefix) + _env.keySuffix).toStdString()) {
    if (!_env.preferences) {
        throw std::invalid_argument("The outbox needs a preferences store");
    }
    if (!_env.timers) {
        _env.timers = api::TimerSource::qt();
    }
}

TextOutbox::~TextOutbox() = default;

QString TextOutbox::storeKey() const {
    return QString::fromLatin1(kStorePrefix) + _env.keySuffix;
}

QString TextOutbox::sendKey(const QString& chatId, const QString& pendingId) {
    // Chat "c1" and pending id "p1" give "c1:p1". The in-flight set, the retry timers and the
    // attempt counts use this key, whereas _pendingStickers uses the pending id alone.
    return chatId + u':' + pendingId;
}

void TextOutbox::forgetAccount(PreferencesStore& preferences, SecureStore* secureStore,
                               const QString& keySuffix) {
    // The texts go before their sealing key. If they cannot be removed, the exception leaves the
    // key in place, so no sealed records are left behind without it.
    if (!preferences.remove((QString::fromLatin1(kStorePrefix) + keySuffix).toStdString())) {
        throw StorageException("The pending texts could not be removed");
    }
    if (secureStore) {
        secureStore->remove((QString::fromLatin1(kKeyPrefix) + keySuffix).toStdString());
    }
}

std::chrono::seconds TextOutbox::retryDelay(int attempt) {
    // Attempts 1, 2, 3 and 4 wait 2, 4, 8 and 16 seconds, and later ones stay at 16 because the
    // exponent stops at 4. _schedulePendingRetry counts from 1.
    const int exponent = std::min(attempt, 4);
    return std::chrono::seconds(std::clamp(1 << exponent, 2, 30));
}

// --- Load ---------------------------------------------------------------------------

QCoro::Task<void> TextOutbox::load() {
    // Nothing is awaited here, so the load is complete by the time the task finishes, and a load
    // failure reaches whoever awaits it.
    _loadPendingTexts();
    co_return;
}

void TextOutbox::_loadPendingTexts() {
    // A failed load is remembered and thrown again on later calls. Sends and cancels call this
    // first, so they stop there and do not write a new list over one that could not be read.
    if (_loaded) {
        if (_loadFailure) {
            std::rethrow_exception(_loadFailure);
        }
        return;
    }
    // Both flags are set before any work, so a load that throws still counts as done, and a later
    // read of a chat does not post another one.
    _loaded = true;
    _loadStarted = true;
    if (_disposed) {
        return;
    }
    const auto stored = _env.preferences->value(storeKey().toStdString());
    if (!stored) {
        return;
    }
    try {
        Json records;
        // _savePendingTexts writes the list as a string holding JSON; a value that is already a
        // JSON array is accepted too.
        if (stored->is_string()) {
            records = json::parse(stored->get<std::string>(), kNotAList);
        } else {
            records = *stored;
        }
        if (!records.is_array()) {
            throw FormatException(kNotAList);
        }
        for (const auto& record : records) {
            try {
                _restoreRecord(record);
            } catch (const std::exception&) {
                // One unreadable record does not cost the others.
            }
        }
    } catch (...) {
        _loadFailure = std::current_exception();
        throw;
    }
    // A view may have read a chat before the load and left an empty list in the cache. Clearing it
    // and raising the revisions has to come before the notification, or views would read the old
    // list again.
    _cachedLists.clear();
    for (const auto& chatId : std::as_const(_chatOrder)) {
        _revisions[chatId] += 1;
    }
    _notify();
}

void TextOutbox::_restoreRecord(const Json& record) {
    if (!record.is_object()) {
        throw FormatException(kUnreadableRecord);
    }
    // Fields are parsed before any table is touched, so a record that throws here leaves no
    // half-restored entry. Sealed records pass as well, because recordOf leaves an empty string as
    // their text.
    auto reply = replyFromJson(member(record, "reply"));
    const Json* stickerJson = member(record, "sticker");
    bool hasSticker = stickerJson && stickerJson->is_object();
    const QString chatId = textOf(record, "chatId");
    const QString pendingId = textOf(record, "id");
    QString text = textOf(record, "text");
    const QString createdAt = textOf(record, "createdAt");
    const bool failed = isTrue(record, "sendFailed");
    bool e2ee = isTrue(record, "e2ee");
    if (hasSticker) {
        stickerAttachment(chatId, *stickerJson);  // a broken sticker makes the record unreadable
    }

    Json unsealedSticker;
    // In a sealed record the plain text, reply and sticker are blank, and the real ones come from
    // the opened content. Opening needs the same chat id and pending id that recordOf sealed with,
    // which is why those two stay readable in the record.
    if (const Json* sealed = member(record, "sealed")) {
        const auto content = sealed->is_string()
                                 ? _seal.open(QString::fromStdString(sealed->get<std::string>()),
                                              associatedData(chatId, pendingId))
                                 : std::nullopt;
        const Json* sealedText = content ? member(*content, "text") : nullptr;
        if (!sealedText || !sealedText->is_string()) {
            // Not ours to drop: the key may come back.
            _unopened.append(record);
            return;
        }
        text = QString::fromStdString(sealedText->get<std::string>());
        reply = replyFromJson(member(*content, "reply"));
        if (const Json* sealedSticker = member(*content, "sticker");
            sealedSticker && sealedSticker->is_object()) {
            stickerAttachment(chatId, *sealedSticker);
            // The copy is needed because content ends with this block, while stickerJson is still
            // read further down.
            unsealedSticker = *sealedSticker;
            stickerJson = &unsealedSticker;
            hasSticker = true;
        }
        e2ee = true;
    }

    // The sticker must be in the table before presented runs, since that is where it looks for the
    // attachment.
    if (hasSticker) {
        _pendingStickers.insert(pendingId, *stickerJson);
    }
    putEntry(chatId, {pendingId, presented(chatId, pendingId, text, createdAt, reply, failed, e2ee)});
    // An entry that had not failed was still waiting when it was saved, so it is tried again,
    // first after 2 seconds. A failed one stays as it is until someone sends it again.
    if (!failed) {
        _schedulePendingRetry(chatId, pendingId);
    }
}

// --- Reading ------------------------------------------------------------------------

QList<model::Message> TextOutbox::pendingTextsFor(const QString& chatId) {
    // The first read only posts the load and returns what is known now, usually an empty list; the
    // notification after the load makes views read again. The weak pointer lets the outbox go away
    // before the posted call runs.
    if (!_loadStarted && !_disposed) {
        _loadStarted = true;
        // The load notifies; a view reading its list must not hear that inside its own read.
        QTimer::singleShot(0, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                try {
                    self->_loadPendingTexts();
                } catch (const std::exception&) {
                    // Sends and cancels report it; the list stays empty.
                }
            }
        });
    }
    // A cached list is returned until _pendingTextChanged drops it, so code that alters a chat's
    // entries has to call that as well, or views keep showing the old list.
    if (const auto cached = _cachedLists.constFind(chatId); cached != _cachedLists.constEnd()) {
        return cached.value();
    }
    QList<model::Message> list;
    if (const Entries* entries = entriesOf(chatId)) {
        for (const auto& entry : *entries) {
            list.append(entry.message);
        }
    }
    _cachedLists.insert(chatId, list);
    return list;
}

qint64 TextOutbox::pendingTextRevisionFor(const QString& chatId) const {
    // A chat without changes so far has revision 0. The number grows by one with each change, so a
    // view can compare it instead of comparing lists.
    return _revisions.value(chatId, 0);
}

// --- Sending ------------------------------------------------------------------------

QCoro::Task<void> TextOutbox::sendPendingText(QString chatId, QString text, PendingTextOptions options) {
    // Keeps the outbox alive while the coroutine is suspended. The parameters are taken by value
    // for the same reason: the caller's strings may be gone after the first await.
    const auto self = shared_from_this();
    _loadPendingTexts();
    if (_disposed) {
        throw StateException(kSignedOut);
    }
    if (options.sticker) {
        stickerAttachment(chatId, *options.sticker);  // refuse a broken sticker before it is queued
    }

    std::optional<QString> localId = options.localId;
    // The caller may pass either the pending id or the id shown on the message, and keyFor maps
    // both to the pending id. If no entry matches, a new id is created and the text is queued as a
    // new entry.
    if (localId) {
        localId = keyFor(chatId, *localId);
    }
    const QString pendingId =
        localId ? *localId : api::createIdempotencyKey(QStringLiteral("pending"), *_env.clock, _env.random);
    const QString key = sendKey(chatId, pendingId);
    // A second send of an entry already on its way returns quietly. No await stands between this
    // check and the insert, so two calls on the same thread cannot both get through.
    if (_inFlight.contains(key)) {
        co_return;
    }
    _inFlight.insert(key);

    // A retry passes just the id and the text, so its sticker has to come from the table.
    std::optional<Json> sticker = options.sticker;
    if (!sticker && _pendingStickers.contains(pendingId)) {
        sticker = _pendingStickers.value(pendingId);
    }
    if (sticker) {
        _pendingStickers.insert(pendingId, *sticker);
    }
    // A resend keeps the creation time and reply of the first attempt, even if the options now say
    // otherwise. Both are copied out here because putEntry below overwrites the entry that
    // existing points to.
    const Entry* existing = entryOf(chatId, pendingId);
    const QString createdAt =
        existing && existing->message.createdAt()
            ? *existing->message.createdAt()
            : QString::fromStdString(IsoTime::fromDateTime(_env.clock->now()).toIsoUtc());
    const auto reply =
        existing && existing->message.reply() ? existing->message.reply() : replyRecordOf(options.reply);
    // Once encrypted, always sealed: a resend before the chat list is back
    // must not write the entry in the clear.
    const bool e2ee =
        (existing && existing->message.e2ee()) || (_env.isEncryptedChat && _env.isEncryptedChat(chatId));
    const QString sentText = sticker ? QString() : text;

    // The preview appears before the first await, so the user sees the message at once. The cached
    // list is dropped before the notification, because views may read again while being notified.
    putEntry(chatId, {pendingId, presented(chatId, pendingId, sentText, createdAt, reply, false, e2ee)});
    _pendingTextChanged(chatId);
    _notify();

    std::exception_ptr failure;
    bool removed = false;
    try {
        auto prepare = _hooks.preparePendingMessage(chatId, pendingId);
        co_await std::move(prepare);
        // The list is stored before anything is sent, so an entry interrupted by a shutdown can be
        // restored. If the save throws, the message is not sent and the entry takes the failure
        // path below.
        _savePendingTexts();
        // After disposal the save returns without writing and without an error, so this check has
        // to come before onPersisted reports the entry as stored.
        if (_disposed) {
            throw StateException(kSignedOut);
        }
        if (options.onPersisted) {
            options.onPersisted();
        }
        const std::optional<QString> replyTo = reply && !reply->messageId().isEmpty()
                                                   ? std::optional<QString>(reply->messageId())
                                                   : std::nullopt;
        if (sticker) {
            auto send = _hooks.sendQueuedSticker(chatId, *sticker, pendingId, replyTo);
            co_await std::move(send);
        } else {
            auto send = _hooks.sendQueuedText(chatId, sentText, pendingId, replyTo);
            co_await std::move(send);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // The entry may already be gone, because it was acknowledged or cancelled while the send
        // was awaited. In that case removed stays false and views are not notified a second time.
        removed = removeEntry(chatId, pendingId);
        if (removed) {
            _pendingTextChanged(chatId);
        }
        _pendingStickers.remove(pendingId);
        _retryTimers.erase(key);
        _retryAttempts.remove(key);
        _saveQuietly();
        if (!_disposed) {
            try {
                auto complete = _hooks.completePendingMessage(chatId, pendingId);
                co_await std::move(complete);
            } catch (...) {
                // The message is sent; a stale pin only costs a later lookup.
            }
        }
        _inFlight.remove(key);
        if (removed) {
            _notify();
        }
        co_return;
    }

    // The key is released before a retry is scheduled; if it stayed, the retry would be taken for
    // a duplicate and return without sending.
    _inFlight.remove(key);
    // An entry cancelled or acknowledged during the send must not come back, so the failure is
    // passed on before either putEntry below can add it again.
    if (_disposed || !entryOf(chatId, pendingId)) {
        std::rethrow_exception(failure);
    }
    // With a retry scheduled, the entry keeps its sending state and the task ends normally, so the
    // caller sees no error. When the retries are used up the schedule call returns false, and even
    // a transient failure marks the entry as failed.
    if (isTransient(failure) && _schedulePendingRetry(chatId, pendingId)) {
        putEntry(chatId, {pendingId, presented(chatId, pendingId, sentText, createdAt, reply, false, e2ee)});
        _pendingTextChanged(chatId);
        _saveQuietly();
        co_return;
    }
    putEntry(chatId, {pendingId, presented(chatId, pendingId, sentText, createdAt, reply, true, e2ee)});
    _pendingTextChanged(chatId);
    _saveQuietly();
    // Views fed by change notifications (the chat list's failed mark) must
    // hear that the entry failed; nothing else would tell them.
    _notify();
    std::rethrow_exception(failure);
}

// Returns true when a timer is running for the entry, whether new or already there, and false when
// no further try will follow.
bool TextOutbox::_schedulePendingRetry(const QString& chatId, const QString& pendingId) {
    if (_disposed) {
        return false;
    }
    const QString key = sendKey(chatId, pendingId);
    if (_retryTimers.contains(key)) {
        return true;
    }
    const int attempt = _retryAttempts.value(key, 0) + 1;
    if (attempt > kMaxRetries) {
        // Dropping the count lets a later manual send start again with the full number of retries
        // and the shortest delay.
        _retryAttempts.remove(key);
        return false;
    }
    _retryAttempts.insert(key, attempt);
    // The timer holds a weak pointer, so a waiting retry does not keep the outbox alive.
    // Cancelling or disposing erases the handle, and the entry is looked up again when the timer
    // fires in case it went away by another path.
    _retryTimers[key] =
        _env.timers->start(retryDelay(attempt), false, [weak = weak_from_this(), chatId, pendingId, key] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const QString chat = chatId;
            const QString pending = pendingId;
            self->_retryTimers.erase(key);  // drops this timer's handle, so only the copies are used below
            const Entry* entry = self->entryOf(chat, pending);
            if (!entry || self->_disposed) {
                return;
            }
            PendingTextOptions options;
            options.localId = pending;
            runUnawaited(self->sendPendingText(chat, entry->message.text(), std::move(options)));
        });
    return true;
}

// --- Cancel and acknowledgement ---------------------------------------------------------

QCoro::Task<void> TextOutbox::cancelPendingText(QString chatId, QString id) {
    const auto self = shared_from_this();
    _loadPendingTexts();
    if (!entriesOf(chatId)) {
        co_return;
    }
    const auto pendingId = keyFor(chatId, id);
    if (!pendingId) {
        co_return;
    }
    const QString key = sendKey(chatId, *pendingId);
    // A send already handed to the hook is not stopped by this. When it ends, sendPendingText
    // finds no entry: after a success there is nothing left to remove, and a failure is thrown
    // without adding the entry again.
    _retryTimers.erase(key);
    _retryAttempts.remove(key);
    _inFlight.remove(key);
    removeEntry(chatId, *pendingId);
    _pendingTextChanged(chatId);
    _pendingStickers.remove(*pendingId);
    _saveQuietly();
    _notify();
}

void TextOutbox::acknowledgePendingText(const QString& chatId, const QString& messageId) {
    Entries* entries = entriesOf(chatId);
    if (!entries) {
        return;
    }
    bool removed = false;
    for (auto it = entries->begin(); it != entries->end();) {
        // Compares the id shown on the message, which pendingTextIdentity may have made different
        // from the pending id. A retry timer left behind does no harm to the list: when it fires
        // it finds no entry and returns.
        if (it->message.id() == messageId) {
            _pendingStickers.remove(it->pendingId);
            it = entries->erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        // The entries pointer refers to the list being removed here and must not be used after
        // this block.
        if (entries->isEmpty()) {
            _pendingTexts.remove(chatId);
            _chatOrder.removeOne(chatId);
        }
        _pendingTextChanged(chatId);
        _saveQuietly();
    }
}

// --- Disposal -----------------------------------------------------------------------

void TextOutbox::dispose() {
    if (_disposed) {
        return;
    }
    // The flag is set first and turns saves and notifications into no-ops, so clearing the tables
    // below does not reach the stored list. A send that is suspended finds the flag when it
    // resumes.
    _disposed = true;
    _retryTimers.clear();
    _retryAttempts.clear();
    _inFlight.clear();
    _pendingTexts.clear();
    _chatOrder.clear();
    _pendingStickers.clear();
    _cachedLists.clear();
    _unopened.clear();
    _seal.forget();
}

// --- Entries ------------------------------------------------------------------------

TextOutbox::Entries* TextOutbox::entriesOf(const QString& chatId) {
    // The pointer refers into _pendingTexts and holds only until that table changes, so it must
    // not be kept across an await. Null means the chat has no entries.
    const auto it = _pendingTexts.find(chatId);
    return it == _pendingTexts.end() ? nullptr : &it.value();
}

TextOutbox::Entry* TextOutbox::entryOf(const QString& chatId, const QString& pendingId) {
    Entries* entries = entriesOf(chatId);
    if (!entries) {
        return nullptr;
    }
    const auto it = std::find_if(entries->begin(), entries->end(),
                                 [&](const Entry& entry) { return entry.pendingId == pendingId; });
    return it == entries->end() ? nullptr : &*it;
}

std::optional<QString> TextOutbox::keyFor(const QString& chatId, const QString& id) {
    const Entries* entries = entriesOf(chatId);
    if (!entries) {
        return std::nullopt;
    }
    // A pending id is matched before the shown ids. If entry "p1" is shown as "m1", both "p1" and
    // "m1" give "p1".
    if (entryOf(chatId, id)) {
        return id;
    }
    for (const auto& entry : *entries) {
        if (entry.message.id() == id) {
            return entry.pendingId;
        }
    }
    return std::nullopt;
}

void TextOutbox::putEntry(const QString& chatId, Entry entry) {
    // A chat joins _chatOrder with its first entry and leaves with its last, in removeEntry or
    // acknowledgePendingText. That keeps the order free of duplicates and of chats without
    // entries, and saving walks it.
    if (!_pendingTexts.contains(chatId)) {
        _chatOrder.append(chatId);
    }
    Entries& entries = _pendingTexts[chatId];
    if (Entry* existing = entryOf(chatId, entry.pendingId)) {
        *existing = std::move(entry);  // keeps its place in the order
    } else {
        entries.append(std::move(entry));
    }
}

// Returns whether an entry was there. It leaves the cached list, the revision and the sticker
// alone, so the caller has to update those.
bool TextOutbox::removeEntry(const QString& chatId, const QString& pendingId) {
    Entries* entries = entriesOf(chatId);
    if (!entries) {
        return false;
    }
    const auto it = std::find_if(entries->begin(), entries->end(),
                                 [&](const Entry& entry) { return entry.pendingId == pendingId; });
    if (it == entries->end()) {
        return false;
    }
    entries->erase(it);
    if (entries->isEmpty()) {
        _pendingTexts.remove(chatId);
        _chatOrder.removeOne(chatId);
    }
    return true;
}

model::Message TextOutbox::presented(const QString& chatId, const QString& pendingId, const QString& text,
                                     const QString& createdAt,
                                     const std::optional<model::MessageReply>& reply, bool failed,
                                     bool e2ee) const {
    model::Message::Fields fields;
    fields.text = text;
    fields.time = QString::fromUtf8(failed ? kFailed : kSending);
    fields.createdAt = createdAt;
    // Without the hook the message shows the pending id itself. With it the two may differ, which
    // is why callers' ids go through keyFor.
    fields.id = _hooks.pendingTextIdentity ? _hooks.pendingTextIdentity(chatId, pendingId) : pendingId;
    fields.isMine = true;
    fields.storage = model::MessageStorage::localPreview;
    if (const auto sticker = _pendingStickers.constFind(pendingId); sticker != _pendingStickers.constEnd()) {
        fields.attachment = stickerAttachment(chatId, sticker.value());
    }
    fields.reply = reply;
    fields.pending = true;
    fields.sendFailed = failed;
    fields.e2ee = e2ee;
    return model::Message(std::move(fields));
}

std::optional<model::MessageReply> TextOutbox::replyRecordOf(
    const std::optional<model::Message>& reply) const {
    // A message without an id cannot be referred to, so the reply is dropped. If the sender is
    // unknown, an own message takes the account's id and name, and any other gets an empty sender
    // id with the default name.
    if (!reply || reply->id().isEmpty()) {
        return std::nullopt;
    }
    const auto& sender = reply->sender();
    const std::optional<QString> ownId = _hooks.accountId ? _hooks.accountId() : std::nullopt;
    QString senderId;
    QString displayName;
    if (sender) {
        senderId = sender->id;
        displayName = sender->displayName;
    } else if (reply->isMine()) {
        senderId = ownId.value_or(QString());
        displayName = _hooks.accountName ? _hooks.accountName() : QString();
    } else {
        displayName = QString::fromUtf8(kDefaultReplyName);
    }
    return model::MessageReply({reply->id(), senderId, displayName,
                                text::truncateUtf16(reply->text(), kReplyBodyLimit), std::nullopt});
}

void TextOutbox::_pendingTextChanged(const QString& chatId) {
    _cachedLists.remove(chatId);
    _revisions[chatId] += 1;
}

void TextOutbox::_notify() {
    if (!_disposed && _hooks.notify) {
        _hooks.notify();
    }
}

// --- Stored form --------------------------------------------------------------------

void TextOutbox::_saveQuietly() {
    try {
        _savePendingTexts();
    } catch (const std::exception&) {
        // The entry shows its state; the next save writes everything again.
    }
}

void TextOutbox::_savePendingTexts() {
    if (_disposed) {
        // The next outbox of the account starts from what is stored.
        return;
    }
    // The whole list is rebuilt and written each time, so a save that failed earlier is made good
    // by the next one that succeeds.
    Json records = Json::array();
    bool refused = false;
    for (const auto& chatId : std::as_const(_chatOrder)) {
        for (const auto& entry : std::as_const(_pendingTexts[chatId])) {
            try {
                records.push_back(recordOf(chatId, entry));
            } catch (const std::exception&) {
                refused = true;  // never in the clear; the others are still written
            }
        }
    }
    // Records that could not be opened are written back unchanged; without this, the first save
    // after a load would erase them.
    for (const auto& record : std::as_const(_unopened)) {
        records.push_back(record);
    }
    std::string text;
    try {
        text = records.dump();
    } catch (const std::exception&) {
        throw StateException(kSaveFailed);
    }
    // The write stands to the left of the condition, so it happens even when an entry was refused.
    // The exception then tells the caller that not everything was stored.
    if (!_env.preferences->set(storeKey().toStdString(), Json(std::move(text))) || refused) {
        throw StateException(kSaveFailed);
    }
}

Json TextOutbox::recordOf(const QString& chatId, const Entry& entry) {
    const model::Message& message = entry.message;
    Json record = Json::object();
    record["chatId"] = jsonText(chatId);
    const auto sticker = _pendingStickers.constFind(entry.pendingId);
    record["sticker"] = sticker != _pendingStickers.constEnd() ? sticker.value() : Json(nullptr);
    record["id"] = jsonText(entry.pendingId);
    record["text"] = jsonText(message.text());
    record["createdAt"] = jsonText(message.createdAt().value_or(QString()));
    record["sendFailed"] = message.sendFailed();
    record["e2ee"] = message.e2ee();
    record["reply"] = replyToJson(message.reply());
    // The content is assembled from the fields filled in above, so it must be built before they
    // are blanked below.
    if (message.e2ee()) {
        // The sticker too: which one was sent is part of the conversation.
        const Json content = {
            {"text", record["text"]}, {"reply", record["reply"]}, {"sticker", record["sticker"]}};
        const auto sealed = _seal.seal(content, associatedData(chatId, entry.pendingId));
        // Without a sealed blob the record is refused, so an encrypted chat's text is not written
        // in plain form.
        if (!sealed) {
            throw StateException(kSaveFailed);
        }
        record["sticker"] = nullptr;
        // An empty string and not null, because _restoreRecord reads this field with textOf, which
        // throws on null.
        record["text"] = "";
        record["reply"] = nullptr;
        record["sealed"] = jsonText(*sealed);
    }
    return record;
}

}  // namespace corvena::repository
