// The encryption part of the server-backed repository: the chat's mode and
// its switch, this device's registration, confirmation of changed peer keys,
// and encrypted sending and forwarding.
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/api/guards/repository_guards.h"
#include "core/e2ee/corvena_olm_ffi.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_sending.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/held_messages.h"

namespace corvena::repository::server {

using api::ApiException;
using model::ChatEncryptionState;
using model::Message;

namespace {

// A free function, so it can be called once the life token has expired and no member may be used
// any more.
[[noreturn]] void disposedNow() {
    throw StateException(guard_text::kDisposed);
}

// Lenient read: a row that is no object, or lacks the key, gives JSON null instead of throwing,
// and the comparisons at the call sites then fail on that null.
Json memberOf(const Json& row, const char* key) {
    return row.is_object() && row.contains(key) ? row.at(key) : Json(nullptr);
}

}  // namespace

// --- Shared pieces ------------------------------------------------------------------

void PrivatePayloadCache::put(const QString& messageId, e2ee::OlmPrivatePayload payload) {
    // Removing first keeps each id in _order once and moves a repeated id to the newest end. With
    // a duplicate left in place, evicting the older entry would drop the payload that was just
    // stored.
    remove(messageId);
    _order.push_back(messageId);
    _items.insert(messageId, std::move(payload));
    // One call adds at most one entry, so dropping a single one restores the limit. The victim is
    // the entry put longest ago; reading through get does not renew an entry.
    if (_order.size() > kLimit) {
        _items.remove(_order.front());
        _order.pop_front();
    }
}

// Returns a copy, so the result stays valid after a later put evicts the entry.
std::optional<e2ee::OlmPrivatePayload> PrivatePayloadCache::get(const QString& messageId) const {
    const auto found = _items.constFind(messageId);
    return found == _items.cend() ? std::nullopt : std::optional<e2ee::OlmPrivatePayload>(*found);
}

void PrivatePayloadCache::remove(const QString& messageId) {
    // The linear search through _order runs only when the map really held the id, which is enough
    // because both containers change together.
    if (_items.remove(messageId) > 0) {
        std::erase(_order, messageId);
    }
}

void PrivatePayloadCache::clear() {
    _order.clear();
    _items.clear();
}

E2eeState& ApiSocialRepository::e2eeState() const {
    // Created on first use, even from const methods. Readers that can answer without the state,
    // such as _cachedPrivatePayload, test the pointer instead and create nothing.
    if (!_e2eeState) {
        _e2eeState = std::make_shared<E2eeState>();
    }
    return *_e2eeState;
}

bool ApiSocialRepository::_usesOlm(const QString& chatId) const {
    // A chat whose kind is not known yet yields a default value here and so counts as not using
    // Olm.
    return _reading._chatKinds.value(chatId) == u"direct" && encryptionForChat(chatId).enabled();
}

void ApiSocialRepository::_noteEncryptedHistoryChanged(const QString& chatId) {
    if (_messageViews) {
        _messageViews->invalidate(chatId);
    }
    _markHistoryDirty(chatId);
}

// --- The chat's mode -------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::setChatEncryption(QString chatId, bool enabled) {
    _requireMember(chatId);
    if (_reading._chatKinds.value(chatId) != u"direct") {
        refuse(400, e2ee_text::kDirectOnly);
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // This version goes out with the request and is the yardstick for both outcomes below. With 4
    // here, a direct answer may carry 4 or 5 but not 3, while the recovery read after a failure
    // needs at least 5.
    const qint64 previous = encryptionForChat(chatId).version();
    const QString mode = enabled ? QStringLiteral("e2ee") : QStringLiteral("standard");
    // Only switching on needs the device's account. It is loaded outside the try block, so a
    // failure here reaches the caller before the server was asked to change anything, and skips
    // the recovery read.
    if (enabled) {
        auto loading = _olmCipher->identity().localAccount();
        co_await std::move(loading);
        if (life.expired()) {
            disposedNow();
        }
    }

    std::exception_ptr failure;
    try {
        auto switching = client->setChatEncryption(chatId, mode, static_cast<int>(previous));
        const Json answer = co_await std::move(switching);
        if (life.expired()) {
            disposedNow();
        }
        // An answer that does not fit is refused with 502, which puts it in the same class as a
        // server fault: the switch may still have happened, so the fresh read below decides.
        if (model::textOf(answer, "id") != chatId || model::textOf(answer, "kind") != u"direct") {
            refuse(502, e2ee_text::kSwitchMismatch);
        }
        const auto state = ChatEncryptionState::fromJson(memberOf(answer, "encryption"));
        if (state.mode() != mode || state.version() < previous) {
            refuse(502, e2ee_text::kSwitchUnconfirmed);
        }
        // Membership may have changed while the request was running, so it is checked again before
        // the answer is written into the held state.
        _requireMember(chatId);
        _reader->_chatFromJson(answer);
        _replaceChatRow(chatId, answer, false);
        _raiseChatListVersion();
        notifyRepo();
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is stored and the
        // recovery read runs after the block.
        failure = std::current_exception();
    }

    // A conflict, a server fault or a lost answer may hide a switch that
    // happened: one fresh read of the chat settles it.
    const auto status = api::failureStatus(failure);
    // A 403, for example, is final and goes straight to the caller. A 409, a 500 or a failure
    // without any status goes on to the read, provided the repository still lives.
    if ((status && *status != 409 && *status < 500) || life.expired()) {
        std::rethrow_exception(failure);
    }
    bool refreshed = true;
    try {
        auto refreshing = _refreshChatEncryptionSnapshot(chatId);
        co_await std::move(refreshing);
    } catch (...) {
        refreshed = false;
    }
    // When the read fails too, the caller gets the failure of the switch itself, not that of the
    // read.
    if (life.expired() || !refreshed) {
        std::rethrow_exception(failure);
    }
    const ChatEncryptionState now = encryptionForChat(chatId);
    // The version must have grown, not just the mode match: a chat that already was in the wanted
    // mode at the old version proves nothing about this request.
    if (now.mode() != mode || now.version() <= previous) {
        std::rethrow_exception(failure);
    }
    // The switch did happen, so the call ends as a success. The messages are loaded in the
    // background and the caller does not wait for them.
    _detached.run(loadMessages(chatId), QStringLiteral("message load"));
}

// --- This device -----------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::runRegistration(Flight flight) {
    // A failure to load the account does not leave this coroutine. It is kept in
    // registrationError, and the flight is settled in either case so that nobody waiting on it
    // hangs.
    const std::weak_ptr<int> life = _life;
    std::exception_ptr failure;
    std::optional<IsoTime> identityTime;
    try {
        auto loading = _olmCipher->identity().localAccount();
        const e2ee::OlmLocalAccount account = co_await std::move(loading);
        identityTime = account.identityKeyUpdatedAt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.expired() && !_disposed) {
        E2eeState& state = e2eeState();
        if (failure) {
            // Kept for the messages that cannot be read without it, never thrown.
            state.registrationError = failure;
            logMessageFailure(QStringLiteral("device"), QStringLiteral("decrypt.device-registration"),
                              failure);
        } else {
            // Another identity time moves the border between readable and unreadable history. The
            // views of all held chats are therefore dropped before the messages older than the new
            // time are hidden.
            if (identityTime != state.deviceIdentityTime) {
                state.deviceIdentityTime = identityTime;
                for (const QString& chatId : _reading._messagesByChat.keys()) {
                    _messageViews->invalidate(chatId);
                }
                _hideMessagesBeforeDeviceIdentity();
            }
            // A success wipes the error of an earlier attempt, which also opens the way for the
            // decryption scheduled below.
            state.registrationError = nullptr;
        }
        notifyRepo();
        if (!state.registrationError) {
            _scheduleVisibleDecrypt();
        }
    }
    // Only this flight's own entry is cleared; a newer one that took its place stays. It happens
    // before the flight is settled, so a waiter that wakes and asks again does not find the
    // finished one.
    if (!life.expired() && _olmRegistration == flight) {
        _olmRegistration.reset();
    }
    // The flight is held by the coroutine's own parameter, so it can be settled even when the
    // repository is gone. The value is true after a failure as well and says only that the attempt
    // is over.
    flight->setValue(true);
}

std::optional<QDateTime> ApiSocialRepository::olmDeviceIdentityTime() const {
    const auto& time = e2eeState().deviceIdentityTime;
    return time ? std::optional<QDateTime>(time->toUtc()) : std::nullopt;
}

bool ApiSocialRepository::_predatesDevice(const std::optional<QString>& createdAt) const {
    const auto& identity = e2eeState().deviceIdentityTime;
    // Without both times, or with a creation time that does not parse, a message is not treated as
    // older. The comparison is strict: a message created exactly at the identity time stays.
    if (!identity || !createdAt) {
        return false;
    }
    const auto created = model::tryParseDateTime(*createdAt);
    return created && *created < *identity;
}

void ApiSocialRepository::_hideMessagesBeforeDeviceIdentity() {
    bool replacedAny = false;
    // keys() returns a separate list, so inserting into the map inside the loop does not disturb
    // the iteration.
    for (const QString& chatId : _reading._messagesByChat.keys()) {
        QList<Message> list = _reading._messagesByChat.value(chatId).items();
        bool replaced = false;
        for (Message& message : list) {
            // Messages already marked as not on this device are skipped, which makes a repeated
            // run change nothing and raise no revision.
            if (message.e2ee() && !message.e2eeNotOnDevice() && _predatesDevice(message.createdAt())) {
                message = message.copyWith({.text = QString(),
                                            .e2eeUnavailable = true,
                                            .e2eePending = false,
                                            .e2eeNotOnDevice = true});
                replaced = true;
            }
        }
        // Done once per chat after its whole list was walked: three hidden messages raise the
        // revision by one, and a chat without any is left alone.
        if (replaced) {
            _reading._messagesByChat.insert(chatId, HeldMessages(std::move(list)));
            _messageViews->invalidate(chatId);
            _reading._messageRevisions[chatId] += 1;
            _noteEncryptedHistoryChanged(chatId);
            replacedAny = true;
        }
    }
    if (replacedAny && !_disposed) {
        notifyRepo();
    }
}

QCoro::Task<std::optional<QString>> ApiSocialRepository::currentOlmDeviceId() {
    // Every failure becomes an empty result. No member is used after the await, so no life check
    // is needed.
    try {
        auto loading = _olmCipher->identity().localAccount();
        const e2ee::OlmLocalAccount account = co_await std::move(loading);
        co_return account.deviceId;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> ApiSocialRepository::resetCurrentOlmDevice() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto resetting = _olmCipher->identity().resetDevice();
    co_await std::move(resetting);
    if (life.expired()) {
        co_return;
    }
    // With the time cleared, any time that runRegistration then reads counts as changed, so it
    // rebuilds the views and looks for older messages again.
    e2eeState().deviceIdentityTime.reset();
    auto registering = _registerOlmDevice();
    co_await std::move(registering);
}

// --- Changed peer keys -------------------------------------------------------------------

OlmPendingIdentityChange ApiSocialRepository::_rememberOlmIdentityChange(
    const e2ee::OlmIdentityChangedException& change) {
    const OlmPendingIdentityChange pending{change.userId, change.deviceRowId, change.deviceId,
                                           change.previousKey, change.newKey};
    auto& changes = e2eeState().pendingChanges;
    // There is at most one entry per device row. A second change of the same row overwrites the
    // first, so the held newKey is the latest one seen, and acceptOlmIdentityChange compares
    // against exactly that.
    const auto held = std::find_if(
        changes.begin(), changes.end(),
        [&](const OlmPendingIdentityChange& known) { return known.deviceRowId == pending.deviceRowId; });
    if (held != changes.end()) {
        *held = pending;
    } else {
        changes.push_back(pending);
    }
    notifyRepo();
    return pending;
}

std::vector<OlmPendingIdentityChange> ApiSocialRepository::pendingOlmIdentityChangesForChat(
    const QString& chatId) const {
    if (_reading._chatKinds.value(chatId) != u"direct") {
        return {};
    }
    const QString peer = _reading._directPeers.value(chatId);
    std::vector<OlmPendingIdentityChange> result;
    // An empty peer must not be matched against the entries, and missing state means that no
    // change was ever recorded, so it is not created just to be read.
    if (peer.isEmpty() || !_e2eeState) {
        return result;
    }
    for (const auto& change : _e2eeState->pendingChanges) {
        if (change.userId == peer) {
            result.push_back(change);
        }
    }
    return result;
}

QCoro::Task<void> ApiSocialRepository::acceptOlmIdentityChange(QString chatId,
                                                               OlmPendingIdentityChange change) {
    _requireActive();
    // The empty check matters because an unknown chat gives an empty peer, which would otherwise
    // equal an empty userId.
    if (_reading._directPeers.value(chatId) != change.userId || change.userId.isEmpty()) {
        refuse(409, e2ee_text::kPeerChanged);
    }
    auto& changes = e2eeState().pendingChanges;
    const auto held = std::find_if(
        changes.begin(), changes.end(),
        [&](const OlmPendingIdentityChange& known) { return known.deviceRowId == change.deviceRowId; });
    // The caller confirms the key it was shown. If the user agreed to key B while C has arrived
    // since, the held entry has C and the confirmation is refused, so that C needs its own.
    if (held == changes.end() || held->newKey != change.newKey || held->userId != change.userId) {
        refuse(409, e2ee_text::kChangedAgain);
    }
    // Copied because the list can grow or change while the call below is suspended, which would
    // leave the iterator dangling.
    const OlmPendingIdentityChange remembered = *held;
    const std::weak_ptr<int> life = _life;
    auto accepting = _olmCipher->acceptPeerIdentityChange(remembered.deviceId, remembered.newKey,
                                                          remembered.deviceRowId, remembered.userId);
    co_await std::move(accepting);
    if (life.expired()) {
        co_return;
    }
    _requireActive();
    E2eeState& state = e2eeState();
    // Erases by value, not by row: an entry that was replaced by yet another key during the await
    // differs from the remembered one and stays pending.
    std::erase(state.pendingChanges, remembered);
    state.decryptFlights.clear();

    // What failed because of the old key gets its chance with the new one.
    QList<Message> list = _reading._messagesByChat.value(chatId).items();
    bool replaced = false;
    for (Message& message : list) {
        // The reason for the failure is recognised by the message's text alone. Code that marks a
        // message for a changed key has to use this same constant, or the message is not retried
        // here.
        if (!message.id().isEmpty() && message.e2ee() && !message.redacted() && !message.e2eeNotOnDevice() &&
            message.e2eeUnavailable() && message.text() == QString::fromUtf8(e2ee_text::kIdentityChanged)) {
            message = message.copyWith({.text = QString(), .e2eeUnavailable = false, .e2eePending = true});
            // The earlier attempts, timer and count would otherwise still weigh on the message, so
            // it starts again as if never tried.
            state.attempts.remove(message.id());
            state.retryTimers.remove(message.id());
            state.retryCounts.remove(message.id());
            replaced = true;
        }
    }
    if (replaced) {
        _reading._messagesByChat.insert(chatId, HeldMessages(std::move(list)));
        _messageViews->invalidate(chatId);
        _reading._messageRevisions[chatId] += 1;
        _noteEncryptedHistoryChanged(chatId);
    }
    notifyRepo();
    _scheduleVisibleDecrypt();
    auto reloading = loadMessages(chatId);
    co_await std::move(reloading);
}

// Translates the cipher's failures into those the callers know. A type without a handler here
// passes through as it is, so this function never returns normally.
void ApiSocialRepository::_throwOlmFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const e2ee::OlmSignatureInvalidException&) {
        refuse(409, e2ee_text::kBadSignature);
    } catch (const e2ee::OlmOneTimeKeyUnavailableException&) {
        refuse(503, e2ee_text::kNoOneTimeKey);
    } catch (const e2ee::OlmIdentityChangedException& changed) {
        // The change is recorded before the throw, so a caller that catches the exception already
        // finds it through pendingOlmIdentityChangesForChat. After disposal only the throw
        // remains.
        if (!_disposed) {
            _rememberOlmIdentityChange(changed);
        }
        throw OlmIdentityConfirmationRequiredException();
    }
}

// --- Encrypted sending -------------------------------------------------------------------

void ApiSocialRepository::_cachePrivatePayload(const QString& messageId,
                                               const e2ee::OlmPrivatePayload& payload) {
    e2eeState().payloads.put(messageId, payload);
}

std::optional<e2ee::OlmPrivatePayload> ApiSocialRepository::_cachedPrivatePayload(
    const QString& messageId) const {
    return _e2eeState ? _e2eeState->payloads.get(messageId) : std::nullopt;
}

QCoro::Task<Json> ApiSocialRepository::_sendPrivatePayload(
    QString chatId, qint64 encryptionVersion, QString sendKey, e2ee::OlmPrivatePayload payload,
    std::optional<std::vector<QString>> attachmentIds) {
    // Checked before the counter is raised, so this refusal leaves nothing to undo.
    const QString peer = _reading._directPeers.value(chatId);
    if (peer.isEmpty()) {
        refuse(409, send_text::kPeerUnknown);
    }
    const std::weak_ptr<int> life = _life;
    // Seen by the realtime handler for the whole call, also while the cipher
    // waits for its turn: the own echo waits for this send's payload.
    E2eeState& state = e2eeState();
    // A count and not a flag, since sends to one chat can overlap: with two running, the first to
    // finish leaves 1 and the second removes the entry.
    state.olmSends[chatId] += 1;
    std::exception_ptr failure;
    Json answer;
    try {
        auto sending =
            _olmCipher->sendPrivateMessage(chatId, static_cast<int>(encryptionVersion), sendKey, peer,
                                           payload.encode(), _user.id(), std::move(attachmentIds));
        answer = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The state reference belongs to the repository and must not be used once that is gone. A
    // failure of the send itself takes precedence over the disposed error.
    if (life.expired()) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        disposedNow();
    }
    // Runs after success and failure alike, which is why the exception was stored first. If it
    // were skipped, the chat would look as if a send were still running.
    if (const int left = state.olmSends.value(chatId) - 1; left > 0) {
        state.olmSends.insert(chatId, left);
    } else {
        state.olmSends.remove(chatId);
    }
    if (failure) {
        _throwOlmFailure(failure);
    }
    co_return answer;
}

QCoro::Task<Message> ApiSocialRepository::_sendEncryptedText(QString chatId, QString text, QString sendKey,
                                                             std::optional<QString> replyToMessageId,
                                                             qint64 encryptionVersion, bool retainModePin) {
    const std::weak_ptr<int> life = _life;
    // Taken before the first suspension, so the quoted message is the one held when sending began.
    const auto snapshot = _privateReply(chatId, replyToMessageId);
    if (_reading._directPeers.value(chatId).isEmpty()) {
        refuse(409, send_text::kPeerUnknown);
    }
    e2ee::OlmPrivatePayload payload;
    payload.text = text;
    payload.replyToMessageId = replyToMessageId;
    if (snapshot) {
        payload.reply = replySnapshotJson(*snapshot);
    }
    // The payload is passed as a copy because it is needed again below, for the cache.
    auto sending = _sendPrivatePayload(chatId, encryptionVersion, sendKey, payload);
    const Json echo = co_await std::move(sending);
    if (life.expired()) {
        disposedNow();
    }
    const Json body = memberOf(echo, "body");
    // The echo must name this chat and this user, be marked as encrypted and have an empty string
    // as body. A missing field reads as null and fails too, so a plain-text echo is not accepted
    // as an encrypted send.
    if (model::textOf(echo, "chatId") != chatId || model::textOf(echo, "senderId") != _user.id() ||
        !(body.is_string() && body.get_ref<const std::string&>().empty()) ||
        memberOf(echo, "e2ee") != Json(true)) {
        refuse(502, e2ee_text::kEchoMismatch);
    }
    // Released only after the echo was accepted; a failed send leaves the pin in place. With
    // retainModePin set, it stays after a success as well.
    if (!retainModePin) {
        auto releasing = _releaseEncryptionModePin(chatId, sendKey);
        co_await std::move(releasing);
        if (life.expired()) {
            disposedNow();
        }
    }
    const Message parsed = _reader->_messageFromJson(echo);
    // The echo has no text, so the readable text and the reply snapshot are put back from what was
    // sent.
    Message::Changes changes{
        .text = text, .e2ee = true, .e2eeUnavailable = false, .e2eePending = false, .e2eeNotOnDevice = false};
    if (snapshot) {
        changes.reply = snapshot;
    }
    const Message sent = parsed.copyWith(std::move(changes));
    // Stored under the id the server gave, which is what lets the own message be read later
    // without decrypting it.
    if (!sent.id().isEmpty()) {
        _cachePrivatePayload(sent.id(), payload);
    }
    co_return sent;
}

// --- Forwarding ----------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::forwardMessage(QString sourceChatId, QString messageId,
                                                      QString targetChatId, QString idempotencyKey,
                                                      QStringList messageIds) {
    _requireActive();
    // Without a list the single message is the whole selection, so the checks below can rely on
    // messageIds alone.
    if (messageIds.isEmpty()) {
        messageIds.append(messageId);
    }
    const QList<Message> source = messagesFor(sourceChatId);
    const auto encrypted = [&](bool withMedia) {
        return std::any_of(source.begin(), source.end(), [&](const Message& message) {
            return messageIds.contains(message.id()) && message.e2ee() &&
                   (!withMedia || message.attachment() || !message.attachments().empty());
        });
    };
    // Asked first because encrypted media also satisfies the broader check after it and would then
    // get the less specific refusal.
    if (encrypted(true)) {
        refuse(409, e2ee_text::kForwardMedia);
    }
    if (encrypted(false)) {
        refuse(409, e2ee_text::kForwardEncrypted);
    }

    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto& collections = _collections->state();
    // A target that is unknown or held as read-only is fetched anew, since the held row may be
    // missing or out of date.
    if (!collections._knownChats.contains(targetChatId) || isChatReadOnlyCached(targetChatId)) {
        auto fetching = client->chat(targetChatId);
        const Json row = co_await std::move(fetching);
        if (life.expired()) {
            disposedNow();
        }
        _requireActive();
        if (model::textOf(row, "id") != targetChatId) {
            refuse(502, e2ee_text::kForwardChatMismatch);
        }
        _reader->_chatFromJson(row);
        // The state is fetched again after the await rather than through the reference taken
        // before it.
        _collections->state()._knownChats.insert(targetChatId);
        _collections->state()._chatsAwaitingValidation.remove(targetChatId);
        _replaceChatRow(targetChatId, row, false);
    }

    std::vector<QString> ids(messageIds.cbegin(), messageIds.cend());
    auto request = client->forwardMessage(sourceChatId, messageId, targetChatId, idempotencyKey, ids);
    auto guarded = _writeRequest<Json>(targetChatId, std::move(request));
    const Json answer = co_await std::move(guarded);
    if (life.expired()) {
        disposedNow();
    }
    _requireActive();
    const Message forwarded = _reader->_messageFromJson(answer);
    // Several ids must come back as one bundle: with three ids an answer without forwardBundle is
    // refused, with one id it is accepted.
    if (model::textOf(answer, "chatId") != targetChatId || model::textOf(answer, "senderId") != _user.id() ||
        !forwarded.forwarded() || (ids.size() > 1 && !forwarded.forwardBundle())) {
        refuse(502, e2ee_text::kForwardMismatch);
    }
    // The message may already have been added while the request ran. Then neither the list nor the
    // revision changes.
    if (!_reading._messagesByChat.value(targetChatId).contains(forwarded.id())) {
        _reading._messagesByChat[targetChatId].upsert(forwarded);
        _messageViews->invalidate(targetChatId);
        _reading._messageRevisions[targetChatId] += 1;
        _noteEncryptedHistoryChanged(targetChatId);
    }
    auto flushing = flushHistory(targetChatId);
    co_await std::move(flushing);
    if (!life.expired()) {
        notifyRepo();
    }
}

}  // namespace corvena::repository::server
