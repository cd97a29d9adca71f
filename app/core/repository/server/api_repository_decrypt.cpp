// Decryption of encrypted messages in the server-backed repository: payloads
// applied to messages, timed receive retries, realtime messages decrypted
// before they are committed, and the queue that decrypts what the views show.
#include <qcoro/qcorotimer.h>

#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/http_client.h"
#include "core/e2ee/corvena_olm_ffi.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/model/e2ee_attachment_key.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/held_messages.h"
#include "core/repository/server/realtime_events.h"

namespace corvena::repository::server {

using api::ApiException;
using model::Message;
using model::MessageAttachment;

namespace {

// A payload names more attachments than the message's row carries yet.
class EncryptedAttachmentTransportPending : public std::runtime_error {
public:
    EncryptedAttachmentTransportPending() : std::runtime_error("Encrypted attachment transport pending") {}
};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The text is emptied because an unavailable message carries its failure reason there, and that
// reason must not stay on screen during a new attempt.
Message pendingCopy(const Message& message) {
    return message.copyWith({.text = QString(), .e2eeUnavailable = false, .e2eePending = true});
}

// Sets the unavailable flag together with the not-on-device flag. The second one is what makes
// retryable() refuse the message, so the visible queue leaves it alone.
Message notOnDevice(const Message& message) {
    return message.copyWith(
        {.text = QString(), .e2eeUnavailable = true, .e2eePending = false, .e2eeNotOnDevice = true});
}

// The reason replaces the message text and so becomes part of its state: isTerminalE2eeFailure
// later compares this text to tell final failures from those worth another attempt.
Message unavailable(const Message& message, const char* reason) {
    return message.copyWith({.text = text(reason), .e2eeUnavailable = true, .e2eePending = false});
}

// The reason shown for a failure that ended the decryption.
const char* reasonFor(const std::exception_ptr& failure) {
    // The stored exception is thrown again only to sort it by type. The first matching clause
    // wins, so a derived exception type has to stand above its base. The two reasons for a changed
    // identity and a malformed message are final; the others leave the message open to the visible
    // queue.
    try {
        std::rethrow_exception(failure);
    } catch (const e2ee::OlmIdentityChangedException&) {
        return e2ee_text::kIdentityChanged;
    } catch (const e2ee::OlmSignatureInvalidException&) {
        return e2ee_text::kIdentityChanged;
    } catch (const FormatException&) {
        return e2ee_text::kMalformed;
    } catch (const TypeException&) {
        return e2ee_text::kMalformed;
    } catch (const e2ee::OlmNativeException&) {
        return e2ee_text::kSessionUnverified;
    } catch (const e2ee::OlmMessageNotReadyException&) {
        return e2ee_text::kSessionNotReady;
    } catch (const api::ApiTransportException&) {
        return e2ee_text::kNetwork;
    } catch (const api::HttpTimeoutException&) {
        return e2ee_text::kNetwork;
    } catch (const e2ee::OlmOperationTimeoutException&) {
        return e2ee_text::kNetwork;
    } catch (...) {
        return e2ee_text::kOther;
    }
}

// A failure of fetching or decrypting that a later attempt may not meet.
bool mayPass(const std::exception_ptr& failure) {
    // Only a passing failure earns a timed retry in _decryptMessage. A 404, 429 or 503 is tried
    // again, while a 400 or 403 is not, nor is a malformed payload, which falls to the last
    // clause. A native cipher error counts as passing, so its reason is shown only after the
    // retries are used up.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        const int status = refused.statusCode();
        return status == 404 || status == 408 || status == 425 || status == 429 || status >= 500;
    } catch (const e2ee::OlmMessageNotReadyException&) {
        return true;
    } catch (const e2ee::OlmNativeException&) {
        return true;
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (const api::HttpTimeoutException&) {
        return true;
    } catch (const e2ee::OlmOperationTimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Decides a shared flight with the outcome of one receive.
QCoro::Task<void> settle(QCoro::Task<std::string> work,
                         std::shared_ptr<api::AsyncResult<std::string>> flight) {
    // Both outcomes must reach the flight: this runs detached, and the callers waiting on the
    // flight would otherwise never resume.
    try {
        std::string plaintext = co_await std::move(work);
        flight->setValue(std::move(plaintext));
    } catch (...) {
        flight->setError(std::current_exception());
    }
}

// Applies to each of the two decryptions around the refetch. In the slowest case a realtime
// message waits 2.5 + 4 + 2.5 seconds, about nine in all, before it is committed.
constexpr std::chrono::milliseconds kRealtimeDecryptLimit{2500};
// A realtime message still pending is read again from the chat's newest rows.
constexpr std::chrono::milliseconds kRealtimeRefetchLimit{4000};
constexpr int kRealtimeRefetchRows = 10;

QCoro::Task<void> settleRows(QCoro::Task<api::ApiPage<Json>> work,
                             std::shared_ptr<api::AsyncResult<std::optional<api::ApiPage<Json>>>> outcome) {
    // A failed read becomes an empty outcome instead of an error, so the waiting method treats it
    // like a timeout and goes on with the message it has.
    try {
        api::ApiPage<Json> page = co_await std::move(work);
        outcome->setValue(std::move(page));
    } catch (...) {
        outcome->setValue(std::nullopt);
    }
}
// Older loaded messages of encrypted history show this many at a time.
constexpr int kRevealedPerStep = 40;

QCoro::Task<void> settleMessage(QCoro::Task<Message> work,
                                std::shared_ptr<api::AsyncResult<std::optional<Message>>> outcome) {
    // The error is swallowed on purpose: the realtime path falls back to the undecrypted message,
    // which matters more there than the cause.
    try {
        Message decrypted = co_await std::move(work);
        outcome->setValue(std::move(decrypted));
    } catch (...) {
        outcome->setValue(std::nullopt);
    }
}

// Either the pending or the unavailable flag has to be set. An encrypted message with both flags
// clear is not taken up, even when its text is empty, and a final failure is left out although it
// is flagged unavailable.
bool retryable(const Message& message) {
    return !message.id().isEmpty() && message.e2ee() && !message.redacted() && !message.e2eeNotOnDevice() &&
           (message.e2eePending() || message.e2eeUnavailable()) && !isTerminalE2eeFailure(message);
}

// Returns a copy, because the chat's list can be replaced while a coroutine that looked the
// message up is suspended.
std::optional<Message> loadedCopy(const HeldMessages& held, const QString& id) {
    for (const Message& message : held) {
        if (message.id() == id) {
            return message;
        }
    }
    return std::nullopt;
}

}  // namespace

// Attempts count from one. The fast series runs 450, 1500 and then 4000 ms; the slow one 2, 5, 15
// and then 60 seconds, so five slow attempts spread over 142 seconds before the random share is
// added. A number past the end of a series repeats its last step.
std::chrono::milliseconds receiveRetryDelay(int attempt, bool fast) {
    using std::chrono::milliseconds;
    if (fast) {
        return milliseconds(attempt == 1 ? 450 : attempt == 2 ? 1500 : 4000);
    }
    return milliseconds(attempt == 1 ? 2000 : attempt == 2 ? 5000 : attempt == 3 ? 15000 : 60000);
}

// A pending message is never final, whatever its text says, since a new attempt is already under
// way for it.
bool isTerminalE2eeFailure(const Message& message) {
    return message.e2eeUnavailable() && !message.e2eePending() &&
           (message.text() == text(e2ee_text::kIdentityChanged) ||
            message.text() == text(e2ee_text::kMalformed));
}

// An attachment sent without a caption has empty text, so a decrypted key on one of the
// attachments also counts as readable. Empty text without such a key does not.
bool isReadableE2ee(const Message& message) {
    if (message.e2eePending() || message.e2eeUnavailable()) {
        return false;
    }
    if (!message.text().isEmpty()) {
        return true;
    }
    const auto keyed = [](const MessageAttachment& attachment) { return attachment.e2ee().has_value(); };
    return (message.attachment() && keyed(*message.attachment())) ||
           std::any_of(message.attachments().begin(), message.attachments().end(), keyed);
}

// --- One message ---------------------------------------------------------------------------

std::optional<bool> ApiSocialRepository::_inItsDirectChat(const QString& chatId,
                                                          const Message& message) const {
    // An envelope names its sender but not its chat: the server could set one
    // of a peer's private messages anywhere. Only the direct chat of the two
    // users may show it.
    const auto kind = _reading._chatKinds.constFind(chatId);
    // No value means undecided, which differs from false: callers leave the message as it is while
    // the kind of chat is unknown, but mark it malformed, and so final, on false.
    if (kind == _reading._chatKinds.cend()) {
        return std::nullopt;
    }
    if (*kind != u"direct") {
        return false;
    }
    // A direct chat whose peer is not known yet is undecided as well; comparing against an empty
    // peer would condemn a genuine message.
    const QString peer = _reading._directPeers.value(chatId);
    if (peer.isEmpty()) {
        return std::nullopt;
    }
    // A message without a sender is taken as the user's own, the same rule _decryptMessage uses
    // when it names the sender to the cipher.
    const QString senderId = message.sender() ? message.sender()->id : _user.id();
    return senderId == peer || senderId == _user.id();
}

// Builds the readable message from a decrypted payload and changes no state of its own. It throws
// when payload and message disagree: FormatException for a contradiction, which ends as malformed,
// and the pending exception when attachment rows are merely missing. Callers must apply it before
// they cache the payload, so that a rejected one is not kept.
Message ApiSocialRepository::_applyPrivatePayload(const QString& chatId, const Message& message,
                                                  const e2ee::OlmPrivatePayload& payload) const {
    // Three cases: no reply id leaves the message's reply as it was, an id with a snapshot uses
    // the snapshot, and an id alone is resolved through _privateReply.
    std::optional<model::MessageReply> reply;
    if (payload.replyToMessageId) {
        if (payload.reply) {
            reply = model::MessageReply::fromJson(*payload.reply);
            // The id and the snapshot travel as separate values, so a snapshot of a different
            // message is refused instead of being shown as the quoted one.
            if (reply->messageId() != *payload.replyToMessageId) {
                throw FormatException("Olm reply id does not match snapshot");
            }
        } else {
            reply = _privateReply(chatId, payload.replyToMessageId);
        }
    }
    Message::Changes changes{.text = payload.text,
                             .e2ee = true,
                             .e2eeUnavailable = false,
                             .e2eePending = false,
                             .e2eeNotOnDevice = false};
    if (reply) {
        changes.reply = reply;
    }
    if (!payload.attachments.empty()) {
        std::vector<model::E2eeAttachmentKey> keys;
        for (const Json& descriptor : payload.attachments) {
            keys.push_back(model::E2eeAttachmentKey::fromJson(descriptor));
        }
        // The rows' attachments by id: the single one, then the list.
        std::vector<MessageAttachment> transport;
        // Deduplicates by id, and the later entry replaces the earlier one in place. A single
        // attachment A followed by the list A, B gives two entries, with A taken from the list;
        // counting A twice would make the comparison with the keys fail.
        const auto take = [&transport](const MessageAttachment& attachment) {
            const auto same =
                std::find_if(transport.begin(), transport.end(),
                             [&](const MessageAttachment& held) { return held.id() == attachment.id(); });
            if (same != transport.end()) {
                *same = attachment;
            } else {
                transport.push_back(attachment);
            }
        };
        if (message.attachment()) {
            take(*message.attachment());
        }
        for (const auto& attachment : message.attachments()) {
            take(attachment);
        }
        // The two mismatches are treated differently. Two keys against one row means that a row
        // may still arrive, so the attempt is repeated; one key against two rows cannot be cured
        // by waiting and is malformed.
        if (keys.size() > transport.size()) {
            throw EncryptedAttachmentTransportPending();
        }
        if (keys.size() < transport.size()) {
            throw FormatException("Encrypted attachment count mismatch");
        }
        std::vector<MessageAttachment> bound;
        for (const auto& key : keys) {
            // Keys are paired with rows by the hash of the transported bytes, not by position, and
            // size and name must agree too. The result follows the order of the keys in the
            // payload, whatever order the rows came in.
            const auto match = std::find_if(
                transport.begin(), transport.end(),
                [&](const MessageAttachment& held) { return held.sha256() == key.transportSha256(); });
            if (match == transport.end() || match->byteSize() != key.transportByteSize() ||
                match->name() != key.transportName()) {
                throw FormatException("Encrypted attachment transport mismatch");
            }
            bound.push_back(match->withE2ee(key));
        }
        // The payload's list was not empty and each key was bound or threw, so there is a first
        // element. Both fields are set so that readers of the single attachment and of the list
        // see the same keys.
        changes.attachment = bound.front();
        changes.attachments = bound;
    }
    return message.copyWith(std::move(changes));
}

// Answers with a message in one of four states: readable, pending, unavailable or untouched. What
// is already held is tried first, then the device registration, then the cipher. Without
// fetchEnvelope only a cached payload or the loaded copy can serve; without allowBackground an
// envelope is fetched only for a message on screen. Failures of receiving or applying are turned
// into a state of the message and a possible retry, not thrown to the caller.
QCoro::Task<Message> ApiSocialRepository::_decryptMessage(QString chatId, Message message,
                                                          bool allowBackground, bool fetchEnvelope) {
    if (!message.e2ee() || message.redacted()) {
        co_return message;
    }
    if (_predatesDevice(message.createdAt())) {
        co_return message.copyWith({.text = QString(), .e2eeNotOnDevice = true});
    }
    // Checked before anything is read for it, so that no envelope, receipt
    // or known payload of the message is ever used in another chat.
    if (const auto placed = _inItsDirectChat(chatId, message); !placed) {
        co_return message;
    } else if (!*placed) {
        co_return unavailable(message, e2ee_text::kMalformed);
    }
    if (message.e2eeNotOnDevice() || isReadableE2ee(message) || message.id().isEmpty()) {
        co_return message;
    }
    const QString id = message.id();
    const QString senderId = message.sender() ? message.sender()->id : _user.id();

    std::optional<e2ee::OlmPrivatePayload> payload = _cachedPrivatePayload(id);
    // The copy in the chat's list may have been decrypted already while the caller holds a fresh
    // row of the same message. Only text, attachments, reply and flags are taken over; the other
    // fields stay those of the passed message.
    if (const auto loaded = loadedCopy(_reading._messagesByChat.value(chatId), id);
        loaded && loaded->e2ee() && !loaded->redacted()) {
        const Message::Changes taken{.text = loaded->text(),
                                     .attachment = loaded->attachment(),
                                     .attachments = loaded->attachments(),
                                     .reply = loaded->reply(),
                                     .e2ee = true,
                                     .e2eePending = false};
        if (loaded->e2eeNotOnDevice()) {
            co_return notOnDevice(message);
        }
        // A settled failure is repeated with its reason when no fetch is allowed. With a fetch
        // allowed it falls through, which is how a retry gets past an earlier failure.
        if (loaded->e2eeUnavailable() && !loaded->e2eePending() && !fetchEnvelope) {
            Message::Changes kept = taken;
            kept.e2eeUnavailable = true;
            co_return message.copyWith(std::move(kept));
        }
        if (!loaded->e2eePending() && !loaded->e2eeUnavailable()) {
            Message::Changes kept = taken;
            kept.e2eeUnavailable = false;
            co_return message.copyWith(std::move(kept));
        }
    }
    if (!payload && !fetchEnvelope) {
        co_return message;
    }

    const std::weak_ptr<int> life = _life;
    // Registration comes before the cipher because it can supply the identity time, and with it
    // the age check from the top can give a different answer, hence its repetition below. A
    // failure here is only logged: a cached payload can still be applied, and without one the
    // registration error is looked at further down.
    if (!e2eeState().deviceIdentityTime) {
        try {
            auto registering = _registerOlmDevice();
            co_await std::move(registering);
        } catch (...) {
            logMessageFailure(chatId, QStringLiteral("decrypt.device-registration"),
                              std::current_exception());
        }
        if (life.expired()) {
            co_return message;
        }
        if (_predatesDevice(message.createdAt())) {
            co_return notOnDevice(message);
        }
    }
    // Visibility is asked again at this point since registering may have taken long enough for the
    // user to scroll away.
    if (!payload && fetchEnvelope && !allowBackground && !_messageViews->_messageIsVisible(chatId, id)) {
        co_return message;
    }
    if (!payload && e2eeState().registrationError) {
        logMessageFailure(chatId, QStringLiteral("decrypt.device-registration"),
                          e2eeState().registrationError);
        co_return unavailable(message, e2ee_text::kDeviceKeyMissing);
    }

    // The revision is remembered before the long wait. A different revision afterwards, or a
    // cutoff that has reached the message's sequence, means that the plaintext no longer belongs
    // in the chat.
    const qint64 accessRevision = _chatAccessRevision(chatId);
    const auto current = [&] {
        return !life.expired() && !_disposed && _chatAccessRevision(chatId) == accessRevision &&
               (!message.sequence() || *message.sequence() > _reader->_cutoff(chatId));
    };
    QString phase = QStringLiteral("decrypt");
    std::shared_ptr<api::AsyncResult<std::string>> flight;
    std::exception_ptr failure;
    std::optional<Message> answer;
    try {
        if (!payload) {
            auto& flights = e2eeState().decryptFlights;
            // Callers asking for the same message at once share one receive. The work is detached
            // from them, so it runs to its end no matter which caller started it.
            flight = flights.value(id);
            if (!flight) {
                flight = std::make_shared<api::AsyncResult<std::string>>();
                flights.insert(id, flight);
                _detached.run(settle(_olmCipher->receivePrivateMessage(chatId, id, senderId), flight),
                              QStringLiteral("decrypt"));
            }
            auto waiting = api::AsyncResult<std::string>::wait(flight);
            const std::string plaintext = co_await waiting;
            payload = e2ee::OlmPrivatePayload::decode(plaintext);
        }
        // Applied first, then cached: if applying throws, the retry count survives and the payload
        // is not stored. Nothing is suspended between this check and the one after the catch, so
        // both give the same result.
        if (current()) {
            phase = QStringLiteral("decrypt.payload");
            answer = _applyPrivatePayload(chatId, message, *payload);
            e2eeState().retryCounts.remove(id);
            _cachePrivatePayload(id, *payload);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Removes the flight only if the entry is still this one, as another receive may have been
    // started under the same id. Leaving a finished flight behind would hand its old outcome to
    // the next retry.
    const auto dropFlight = [&] {
        if (!life.expired() && flight && e2eeState().decryptFlights.value(id) == flight) {
            e2eeState().decryptFlights.remove(id);
        }
    };
    dropFlight();
    if (answer) {
        co_return *answer;
    }
    // Past this block the failure is certainly set: there is no answer, and the state is still
    // current, so only the catch can have led here.
    if (!current()) {
        // The chat was cleared, revoked or re-keyed meanwhile: what the cipher received is dropped.
        if (!life.expired() && !_disposed) {
            try {
                auto discarding = _olmCipher->discardReceivedMessage(id);
                co_await std::move(discarding);
            } catch (...) {
                logMessageFailure(chatId, QStringLiteral("decrypt.discard"), std::current_exception());
            }
        }
        co_return message;
    }

    logMessageFailure(chatId, phase, failure);
    E2eeState& state = e2eeState();
    // A payload that could not be applied is forgotten, including one that came from the cache;
    // otherwise the next attempt would meet the same failure without asking the cipher.
    if (phase == u"decrypt.payload") {
        state.payloads.remove(id);
    }
    // The envelope for this device can lag behind a message that was just sent. Below 30 seconds
    // of age and three counted attempts the fast series is used, at roughly 0.45, 1.5 and 4
    // seconds; after that the message is settled as not on this device. A creation time that is
    // absent or unreadable gives the largest age and settles it at once.
    if (failureIs<e2ee::OlmEnvelopeUnavailableOnDeviceException>(failure)) {
        const auto created =
            message.createdAt() ? model::tryParseDateTime(*message.createdAt()) : std::nullopt;
        const qint64 ageMicros =
            created ? IsoTime::fromDateTime(_options.clock->now()).utcMicros() - created->utcMicros()
                    : std::numeric_limits<qint64>::max();
        if (created && ageMicros < 30'000'000 && state.retryCounts.value(id) < 3) {
            _scheduleOlmReceiveRetry(chatId, id, allowBackground, true);
            co_return pendingCopy(message);
        }
        co_return notOnDevice(message);
    }
    // Restricted to the receiving phase, because a payload that arrived but does not fit would not
    // change by being received again. The sixth failure finds a count of five and falls through to
    // a shown reason.
    if (phase == u"decrypt" && mayPass(failure) && state.retryCounts.value(id) < 5) {
        _scheduleOlmReceiveRetry(chatId, id, allowBackground);
        co_return pendingCopy(message);
    }
    // The missing rows can only come from the server, so the chat's messages are loaded again
    // besides the timed retry. The message stays pending, since its payload itself was not at
    // fault.
    if (failureIs<EncryptedAttachmentTransportPending>(failure)) {
        if (allowBackground || _messageViews->_messageIsVisible(chatId, id)) {
            _scheduleOlmReceiveRetry(chatId, id, allowBackground);
            _detached.run(loadMessages(chatId), QStringLiteral("message load"));
        }
        co_return pendingCopy(message);
    }
    // Thrown once more to get at the typed exception: a changed identity is remembered for the
    // user's peer in addition to the reason on the message.
    try {
        std::rethrow_exception(failure);
    } catch (const e2ee::OlmIdentityChangedException& changed) {
        _rememberOlmIdentityChange(changed);
    } catch (...) {
    }
    co_return unavailable(message, reasonFor(failure));
}

// The synchronous counterpart of _decryptMessage for a freshly read page: it starts no
// registration, fetch or retry and uses only cached payloads and the loaded list. Without it a
// reload would replace messages that are already readable with their encrypted rows. What it
// cannot resolve is returned as it came.
QList<Message> ApiSocialRepository::_decryptLoadedPage(const QString& chatId, QList<Message> page) const {
    const HeldMessages& held = _reading._messagesByChat.value(chatId);
    for (Message& message : page) {
        if (!message.e2ee() || message.redacted() || message.id().isEmpty() || isReadableE2ee(message) ||
            message.e2eeNotOnDevice()) {
            continue;
        }
        if (_predatesDevice(message.createdAt())) {
            message = message.copyWith({.text = QString(), .e2eeNotOnDevice = true});
            continue;
        }
        // Placement is checked before the cache, in the same order as in _decryptMessage, so a
        // cached payload cannot surface in a chat it does not belong to.
        if (const auto placed = _inItsDirectChat(chatId, message); !placed) {
            continue;
        } else if (!*placed) {
            message = unavailable(message, e2ee_text::kMalformed);
            continue;
        }
        if (const auto payload = _cachedPrivatePayload(message.id())) {
            try {
                message = _applyPrivatePayload(chatId, message, *payload);
                continue;
            } catch (...) {
                // Left to the next decryption of the message.
            }
        }
        const auto loaded = loadedCopy(held, message.id());
        // A pending copy has nothing to offer, whereas a failed one does: its reason is carried
        // over, so a reload does not lose it.
        if (!loaded || !loaded->e2ee() || loaded->redacted() || loaded->e2eePending()) {
            continue;
        }
        if (loaded->e2eeNotOnDevice()) {
            message = notOnDevice(message);
        } else {
            message = message.copyWith({.text = loaded->text(),
                                        .attachment = loaded->attachment(),
                                        .attachments = loaded->attachments(),
                                        .reply = loaded->reply(),
                                        .e2ee = true,
                                        .e2eeUnavailable = loaded->e2eeUnavailable(),
                                        .e2eePending = false});
        }
    }
    return page;
}

// --- Retries ---------------------------------------------------------------------------------

void ApiSocialRepository::_scheduleOlmReceiveRetry(const QString& chatId, const QString& messageId,
                                                   bool allowBackground, bool fast) {
    if (_disposed || (!allowBackground && !_messageViews->_messageIsVisible(chatId, messageId))) {
        return;
    }
    E2eeState& state = e2eeState();
    // One timer per message. A second request neither moves the running timer nor uses up an
    // attempt, because the count rises only below.
    if (state.retryTimers.contains(messageId)) {
        return;
    }
    const int attempt = state.retryCounts.value(messageId) + 1;
    if (attempt > 5) {
        return;
    }
    state.retryCounts.insert(messageId, attempt);
    const int spread = fast ? 250 : 1000;
    // The random share keeps messages that failed together from asking again at the same instant.
    // A slow second attempt starts after 5000 to 5999 ms, a fast first one after 450 to 699 ms.
    const auto delay = receiveRetryDelay(attempt, fast) +
                       std::chrono::milliseconds(state.jitter() % static_cast<unsigned>(spread));
    const std::weak_ptr<int> life = _life;
    state.retryTimers.insert(
        messageId, _timers->start(delay, false, [this, life, chatId, messageId, allowBackground] {
            // This has to be the first step: the callback captures the repository as a bare
            // pointer, which must not be used once the token has expired.
            if (life.expired()) {
                return;
            }
            // Keeps the handle alive until this callback returns.
            const auto self = e2eeState().retryTimers.take(messageId);
            if (_disposed || (!allowBackground && !_messageViews->_messageIsVisible(chatId, messageId))) {
                return;
            }
            // The message is looked up again by id, as the list may have changed during the delay.
            // If it was decrypted or removed in the meantime, the timer ends without work.
            for (const Message& message : _reading._messagesByChat.value(chatId)) {
                if (message.id() == messageId && (message.e2eePending() || message.e2eeUnavailable())) {
                    _detached.run(_retryOlmMessage(chatId, message, allowBackground),
                                  QStringLiteral("decrypt retry"));
                    break;
                }
            }
        }));
}

// Decrypts one loaded message and puts the answer in its place in the chat's list. Both the timers
// and the visible queue come through here. The position is searched before and after the wait,
// since messages can be added or removed while the cipher works, and an index from before would
// then hit the wrong entry.
QCoro::Task<void> ApiSocialRepository::_retryOlmMessage(QString chatId, Message message,
                                                        bool allowBackground) {
    const QString id = message.id();
    if (_disposed || id.isEmpty() || (!allowBackground && !_messageViews->_messageIsVisible(chatId, id))) {
        co_return;
    }
    // An equal message wins over one that merely shares the id, even if the latter comes first.
    // The fallback accepts only entries that are still undecrypted, so a readable copy is not
    // overwritten by a late answer. Minus one means there is nothing left to replace.
    const auto findIn = [&](const HeldMessages& held) -> qsizetype {
        qsizetype index = 0;
        qsizetype same = -1;
        for (const Message& loaded : held) {
            if (loaded == message) {
                return index;
            }
            if (same < 0 && loaded.id() == id && !loaded.redacted() &&
                (loaded.e2eePending() || loaded.e2eeUnavailable())) {
                same = index;
            }
            ++index;
        }
        return same;
    };
    const qint64 accessRevision = _chatAccessRevision(chatId);
    if (findIn(_reading._messagesByChat.value(chatId)) < 0) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    // Passed on as pending, so that paths which return the message unchanged leave it pending and
    // do not bring back an old failure reason.
    auto decrypting = _decryptMessage(chatId, pendingCopy(message), allowBackground, true);
    const Message answer = co_await std::move(decrypting);
    if (life.expired() || _disposed || _chatAccessRevision(chatId) != accessRevision ||
        !_reading._messagesByChat.contains(chatId)) {
        co_return;
    }
    const qsizetype index = findIn(_reading._messagesByChat.value(chatId));
    if (index < 0) {
        co_return;
    }
    QList<Message> list = _reading._messagesByChat.value(chatId).items();
    list[index] = answer;
    E2eeState& state = e2eeState();
    const bool readable = isReadableE2ee(answer);
    if (readable) {
        // One readable message means the session works: the others get a fresh chance.
        bool reset = false;
        // Clearing the attempt is what lets the queue pick an unchanged message again, and
        // clearing the timer and count lifts the wait and the limit of five. Final failures and
        // messages not on this device are not retryable and keep their state.
        for (const Message& other : list) {
            if (other.id() != id && retryable(other)) {
                state.attempts.remove(other.id());
                state.retryTimers.remove(other.id());
                state.retryCounts.remove(other.id());
                reset = true;
            }
        }
        if (reset) {
            // Does nothing while a drain is running, which is enough: the drain scans the list
            // anew for each message and finds the cleared ones itself.
            _scheduleVisibleDecrypt();
        }
    }
    _reading._messagesByChat.insert(chatId, HeldMessages(std::move(list)));
    // Raised together with the replaced list, so that whoever compares revisions notices a change
    // that leaves the number of messages the same.
    _reading._messageRevisions[chatId] += 1;
    // Records the outcome, not the input: if the answer is still pending or unavailable, the queue
    // sees an equal message and does not take it again until something changes it or clears the
    // entry.
    state.attempts.insert(id, answer);
    // The history write acknowledges the envelope once the plaintext is on disk.
    _noteEncryptedHistoryChanged(chatId);
    // A realtime message that waited for its decryption was not warmed at
    // its commit; a pending or unavailable answer starts nothing.
    _prefetchIncomingMedia(answer);
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::_commitStoredMessage(QString messageId) {
    // After disposal the receipt stays: a later session still answers from it.
    if (_disposed) {
        co_return;
    }
    auto committing = _olmCipher->commitReceivedMessage(std::move(messageId));
    co_await std::move(committing);
}

// Tries to make a realtime message readable before it appears, within fixed time limits. If it
// stays pending, the chat's newest rows are read and the decryption is tried once more. Unless the
// repository is gone or access to the chat changed, the message is committed in the best state
// reached, even if that is still pending.
QCoro::Task<void> ApiSocialRepository::_decryptRealtimeMessageBeforeCommit(QString chatId, Json chatRow,
                                                                           Message message) {
    if (_disposed || message.id().isEmpty()) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const qint64 accessRevision = _chatAccessRevision(chatId);
    // A slow decryption does not hold the message back: it is committed as it
    // came, and the decryption's payload serves the next retry.
    auto outcome = std::make_shared<api::AsyncResult<std::optional<Message>>>();
    // Timer and decryption write to the same outcome, and the wait ends with whichever comes
    // first. The handle is kept in a local so that the timer lives as long as the wait.
    const auto limit =
        _timers->start(kRealtimeDecryptLimit, false, [outcome] { outcome->setValue(std::nullopt); });
    _detached.run(settleMessage(_decryptMessage(chatId, message, true, true), outcome),
                  QStringLiteral("realtime decrypt"));
    auto waiting = api::AsyncResult<std::optional<Message>>::wait(outcome);
    const std::optional<Message> decrypted = co_await waiting;
    Message result = decrypted.value_or(message);
    // After a change of access the message is not committed at all. The same check follows each
    // later wait, because each one gives the chat time to be cleared or revoked.
    if (life.expired() || _disposed || _chatAccessRevision(chatId) != accessRevision) {
        co_return;
    }
    if (result.e2ee() && result.e2eePending() && !result.redacted() &&
        _collections->state()._knownChats.contains(chatId)) {
        // The chat's newest rows may carry what the event did not (its
        // attachments, a settled sequence): one more try from there.
        auto rows = std::make_shared<api::AsyncResult<std::optional<api::ApiPage<Json>>>>();
        const auto rowsLimit =
            _timers->start(kRealtimeRefetchLimit, false, [rows] { rows->setValue(std::nullopt); });
        _detached.run(settleRows(_client->messages(chatId, kRealtimeRefetchRows), rows),
                      QStringLiteral("realtime refetch"));
        auto fetching = api::AsyncResult<std::optional<api::ApiPage<Json>>>::wait(rows);
        const std::optional<api::ApiPage<Json>> page = co_await fetching;
        if (life.expired() || _disposed || _chatAccessRevision(chatId) != accessRevision) {
            co_return;
        }
        std::optional<Message> again;
        try {
            for (const Json& row : page ? page->items : std::vector<Json>()) {
                // If the message is not among the rows that were read, or the read failed or timed
                // out, no second attempt is made and the first result is committed.
                if (row.is_object() && model::textOf(row, "id") == message.id()) {
                    again = _reader->_messageFromJson(row);
                    break;
                }
            }
        } catch (...) {
            logMessageFailure(chatId, QStringLiteral("decrypt.refetch"), std::current_exception());
            again.reset();
        }
        if (again) {
            auto second = std::make_shared<api::AsyncResult<std::optional<Message>>>();
            const auto secondLimit =
                _timers->start(kRealtimeDecryptLimit, false, [second] { second->setValue(std::nullopt); });
            _detached.run(settleMessage(_decryptMessage(chatId, *again, true, true), second),
                          QStringLiteral("realtime decrypt"));
            auto decryptingAgain = api::AsyncResult<std::optional<Message>>::wait(second);
            const std::optional<Message> decryptedAgain = co_await decryptingAgain;
            if (life.expired() || _disposed || _chatAccessRevision(chatId) != accessRevision) {
                co_return;
            }
            // A second attempt that failed or ran out of time leaves the first result in place.
            if (decryptedAgain) {
                result = *decryptedAgain;
            }
        }
    }
    _realtimeEvents->_commitRealtimeMessage(chatId, chatRow, result);
}

// --- The visible decrypt queue ------------------------------------------------------------

void ApiSocialRepository::_scheduleVisibleDecrypt() {
    if (_disposed || !_messageViews || _messageViews->viewports().isEmpty()) {
        return;
    }
    E2eeState& state = e2eeState();
    // At most one timer or one drain exists at a time. Requests arriving within the 16 ms are
    // served by the same drain, so scrolling does not start one for each change.
    if (state.draining || state.visibleTimer) {
        return;
    }
    const std::weak_ptr<int> life = _life;
    state.visibleTimer = _timers->start(std::chrono::milliseconds(16), false, [this, life] {
        if (life.expired()) {
            return;
        }
        // Moving the handle out empties the member, which allows a new timer to be set later, and
        // keeps the running callback's handle alive until it returns.
        const auto self = std::move(e2eeState().visibleTimer);
        _detached.run(_drainVisibleDecrypt(), QStringLiteral("visible decrypt"));
    });
}

// Decrypts one message per round and searches again from the start each time, because viewports
// and lists can change during the wait. It ends when no candidate is left.
QCoro::Task<void> ApiSocialRepository::_drainVisibleDecrypt() {
    if (_disposed || e2eeState().draining) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    // Set before the first wait, so a second drain started meanwhile returns at once. Exceptions
    // from a retry are caught inside the loop, as one escaping would leave the flag set and stop
    // the queue for good.
    e2eeState().draining = true;
    while (!life.expired() && !_disposed) {
        E2eeState& state = e2eeState();
        struct Next {
            QString chatId;
            Message message;
            bool background;
        };
        std::optional<Next> next;
        for (const auto& [chatId, shown] : _messageViews->viewports()) {
            const HeldMessages& held = _reading._messagesByChat.value(chatId);
            qsizetype lastShown = -1;
            bool work = false;
            qsizetype index = 0;
            // The first pass finds the last message on screen and whether a visible one needs
            // work. A chat whose visible messages are settled is passed over, even if older ones
            // above them are not.
            for (const Message& message : held) {
                if (shown.contains(message.id())) {
                    lastShown = index;
                    work = work || (retryable(message) && !_predatesDevice(message.createdAt()));
                }
                ++index;
            }
            if (!work || lastShown < 0) {
                continue;
            }
            index = 0;
            // The second pass goes from the oldest loaded message to the last visible one. With
            // ten loaded and positions 4 to 6 on screen, 0 to 6 are candidates, 0 to 3 of them as
            // background work, and 7 to 9 are left out.
            for (const Message& message : held) {
                if (index++ > lastShown) {
                    break;
                }
                const auto attempt = state.attempts.constFind(message.id());
                // Skips a message that is unchanged since its last attempt or is waiting for its
                // own timer. Without the first test a failing message would be chosen in each
                // round and the drain would not end.
                if (retryable(message) && !_predatesDevice(message.createdAt()) &&
                    !(attempt != state.attempts.cend() && *attempt == message) &&
                    !state.retryTimers.contains(message.id())) {
                    next = Next{chatId, message, !shown.contains(message.id())};
                    break;
                }
            }
            if (next) {
                break;
            }
        }
        if (!next) {
            break;
        }
        // Noted before the attempt, so that a retry that throws or returns early still counts and
        // is not chosen again.
        state.attempts.insert(next->message.id(), next->message);
        try {
            auto retrying = _retryOlmMessage(next->chatId, next->message, next->background);
            co_await std::move(retrying);
        } catch (...) {
            logMessageFailure(next->chatId, QStringLiteral("decrypt.visible"), std::current_exception());
        }
        if (life.expired()) {
            co_return;
        }
        // Lets new viewports and realtime messages in between two messages.
        auto yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(yielding);
    }
    if (!life.expired()) {
        e2eeState().draining = false;
    }
}

// Drops attempts and timers of messages outside the range the drain would look at. Retry counts
// are kept, so scrolling away and back does not earn a message five new attempts.
void ApiSocialRepository::_pruneInvisibleDecryptWork() {
    if (!_messageViews || !_e2eeState) {
        return;
    }
    QSet<QString> keep;
    for (const auto& [chatId, shown] : _messageViews->viewports()) {
        keep.unite(shown);
        const HeldMessages& held = _reading._messagesByChat.value(chatId);
        qsizetype lastShown = -1;
        qsizetype index = 0;
        for (const Message& message : held) {
            if (shown.contains(message.id())) {
                lastShown = index;
            }
            ++index;
        }
        index = 0;
        for (const Message& message : held) {
            // With none of the chat's messages on screen lastShown is -1, and the loop ends at the
            // first message, keeping nothing beyond the ids the viewport names.
            if (index++ > lastShown) {
                break;
            }
            if (retryable(message)) {
                keep.insert(message.id());
            }
        }
    }
    E2eeState& state = e2eeState();
    state.attempts.removeIf([&keep](const auto& entry) { return !keep.contains(entry.key()); });
    state.retryTimers.removeIf([&keep](const auto& entry) { return !keep.contains(entry.key()); });
}

// --- The lazily revealed window ---------------------------------------------------------------

bool ApiSocialRepository::_lazyEncryptedHistory(const QString& chatId) const {
    // The encryption settings are asked first; the loaded messages are searched only when those
    // say no, which covers a chat that still holds encrypted messages.
    if (_usesOlm(chatId) || encryptionForChat(chatId).version() > 0) {
        return true;
    }
    const HeldMessages& held = _reading._messagesByChat.value(chatId);
    return std::any_of(held.begin(), held.end(), [](const Message& message) { return message.e2ee(); });
}

// Messages with a sequence below the boundary count as hidden; the one at the boundary is shown.
// Passing no value lifts the limit, and does so without creating the encryption state just to
// remove an entry from it.
void ApiSocialRepository::_setEncryptedHistoryBoundary(const QString& chatId,
                                                       std::optional<BigInt> sequence) {
    if (sequence) {
        e2eeState().lazyBoundaries.insert(chatId, *sequence);
    } else if (_e2eeState) {
        _e2eeState->lazyBoundaries.remove(chatId);
    }
    _messageViews->invalidate(chatId);
}

bool ApiSocialRepository::_revealEncryptedWindow(const QString& chatId) {
    if (!_e2eeState || !_e2eeState->lazyBoundaries.contains(chatId)) {
        return false;
    }
    const BigInt boundary = _e2eeState->lazyBoundaries.value(chatId);
    const BigInt cutoff = _reader->_cutoff(chatId);
    const QList<Message>& held = _reading._messagesByChat.value(chatId).items();
    std::optional<BigInt> oldest;
    int taken = 0;
    // Walks from the newest message to the oldest and lowers the boundary to the last one taken.
    // With boundary 500, cutoff 100 and unbroken sequences, 499 down to 460 are revealed and 460
    // becomes the new boundary; the next step ends at 420. Messages without a sequence do not use
    // up the forty.
    for (auto message = held.crbegin(); message != held.crend() && taken < kRevealedPerStep; ++message) {
        const auto& sequence = message->sequence();
        if (sequence && *sequence<boundary&& * sequence> cutoff) {
            oldest = *sequence;
            ++taken;
        }
    }
    // The boundary stays where it is when nothing loaded lies below it, and listeners are not
    // told, since the view would be the same.
    if (!oldest) {
        return false;
    }
    _e2eeState->lazyBoundaries.insert(chatId, *oldest);
    _messageViews->invalidate(chatId);
    notifyRepo();
    return true;
}

bool ApiSocialRepository::_hasHiddenEncryptedHistory(const QString& chatId) const {
    if (!_e2eeState || !_e2eeState->lazyBoundaries.contains(chatId)) {
        return false;
    }
    const BigInt boundary = _e2eeState->lazyBoundaries.value(chatId);
    const BigInt cutoff = _reader->_cutoff(chatId);
    const HeldMessages& held = _reading._messagesByChat.value(chatId);
    // Uses the same strict limits as _revealEncryptedWindow, so a true answer means that the next
    // reveal has something to show. Only loaded messages are considered.
    return std::any_of(held.begin(), held.end(), [&](const Message& message) {
        return message.sequence() && *message.sequence()<boundary&& * message.sequence()> cutoff;
    });
}

// Empties the state but keeps the object, because suspended coroutines may still look into it when
// they resume. Waiters hold their own reference to a flight, so clearing the map does not cut them
// off. The draining flag is left to the drain, which resets it on its way out.
void ApiSocialRepository::_disposeE2ee() {
    if (!_e2eeState) {
        return;
    }
    E2eeState& state = *_e2eeState;
    state.visibleTimer.reset();
    state.draftTimer.reset();
    state.retryTimers.clear();
    state.decryptFlights.clear();
    state.retryCounts.clear();
    state.attempts.clear();
    state.olmSends.clear();
    state.payloads.clear();
}

}  // namespace corvena::repository::server
