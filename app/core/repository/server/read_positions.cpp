/*
 * Turns reports of shown messages into read requests and merges the confirmed answers into the
 * reader's state. A report raises the chat's target and joins a shared drain, which posts the
 * target, merges the answer and loops until the stored read sequence reaches it. Around each
 * request the drain compares a per-chat generation and the privacy epoch with the values it
 * started from, so an answer that arrives after a revocation is not merged. A failure is kept as
 * text with the sequence and generation it belongs to, and a lookup hides it once either has moved
 * on.
 */
#include "core/repository/server/read_positions.h"

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/realtime_events.h"

namespace corvena::repository::server {

namespace {

// When textOf yields nothing the comparison is false, even for an empty `expected`.
bool textMember(const Json& map, const char* name, const QString& expected) {
    return model::textOf(map, name) == expected;
}

}  // namespace

ReadPositions::ReadPositions(ChatRowReader& reader, ReadPositionHooks hooks)
    : _reader(reader), _hooks(std::move(hooks)) {}

ReadPositions::~ReadPositions() = default;

bool ReadPositions::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

void ReadPositions::notify() const {
    if (!disposed() && _hooks.notify) {
        _hooks.notify();
    }
}

// With 2 forgets here and a hook revision of 3 the result is 5; one more forget makes it 6, and a
// drain that started at 5 stops at its next guard.
qint64 ReadPositions::generation(const QString& chatId) const {
    // Both only grow, so their sum moves whenever either does.
    return _readPositionGenerations.value(chatId, 0) +
           (_hooks.accessRevision ? _hooks.accessRevision(chatId) : 0);
}

qint64 ReadPositions::privacyEpoch() const {
    return _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0;
}

void ReadPositions::guard(const QString& chatId, qint64 generationBefore, qint64 epochBefore) const {
    if (disposed()) {
        throw StateException(guard_text::kDisposed);
    }
    if (_hooks.requireMember) {
        _hooks.requireMember(chatId);
    }
    // Membership alone would pass a user who was removed and readmitted during the request; the
    // moved generation does not.
    if (generation(chatId) != generationBefore || privacyEpoch() != epochBefore) {
        throw api::ApiException(409, QString::fromUtf8(guard_text::kChatAccessChanged));
    }
}

QCoro::Task<void> ReadPositions::markVisibleMessageRead(QString chatId, QString messageId) {
    if (disposed()) {
        throw StateException(guard_text::kDisposed);
    }
    if (_hooks.requireMember) {
        _hooks.requireMember(chatId);
    }
    std::optional<model::Message> shown;
    const QList<model::Message> messages =
        _hooks.messagesFor ? _hooks.messagesFor(chatId) : QList<model::Message>();
    for (const auto& message : messages) {
        // A message without a sequence has no position to report, so it ends in the 400 below like
        // one that is not shown.
        if (message.id() == messageId && message.sequence()) {
            shown = message;
            break;
        }
    }
    const auto& states = _reader.state()._readStates;
    const auto state = states.constFind(chatId);
    if (!shown || state == states.cend()) {
        throw api::ApiException(400, QString::fromUtf8(read_text::kNotShown));
    }
    // The position is already reached, so a stored failure is out of date; listeners are told only
    // if there was one.
    if (*shown->sequence() <= state->readSequence()) {
        if (_readPositionErrors.remove(chatId) > 0) {
            notify();
        }
        co_return;
    }
    // A lower or equal report never replaces a higher target.
    const Target current = _readTargets.value(chatId);
    // With a target at 7, a report of 5 or 7 leaves it alone and a report of 9 replaces it.
    if (!current || *current->sequence() < *shown->sequence()) {
        _readTargets.insert(chatId, std::make_shared<const model::Message>(*shown));
    }
    // Completed or failed, the drain ends the chat's report round.
    auto draining = _readFlights.join(
        chatId, [this, chatId] { return _drainReadPosition(chatId); },
        [this, chatId] { _readTargets.remove(chatId); });
    co_await std::move(draining);
}

QCoro::Task<void> ReadPositions::_drainReadPosition(QString chatId) {
    // Held in the coroutine frame, so it can be asked after a suspension whether this object still
    // exists without touching a member.
    const std::weak_ptr<int> life = _life;
    const qint64 generationBefore = generation(chatId);
    const qint64 epochBefore = privacyEpoch();
    std::exception_ptr failure;
    try {
        for (;;) {
            guard(chatId, generationBefore, epochBefore);
            const Target target = _readTargets.value(chatId);
            if (!target) {
                break;
            }
            const auto& states = _reader.state()._readStates;
            const auto state = states.constFind(chatId);
            // The position can also rise through an event: a target at 10 needs no request once
            // the stored sequence is 12.
            if (state != states.cend() && *target->sequence() <= state->readSequence()) {
                break;
            }
            auto posting = _hooks.postRead(chatId, target->id());
            const Json answer = co_await std::move(posting);
            // Must come before guard(), which reads members and may only run while the object
            // lives.
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            guard(chatId, generationBefore, epochBefore);
            readConfirmed(chatId, answer, target);
            // A target raised during the request is posted next.
        }
    } catch (...) {
        // A catch block cannot co_await, so the failure is carried out of it and handled below.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The life check stands first so that the others are skipped once the object is gone. It is
    // asked again after the mapping, which suspends too.
    const auto unchanged = [&] {
        return !life.expired() && !disposed() && generation(chatId) == generationBefore &&
               privacyEpoch() == epochBefore;
    };
    if (unchanged()) {
        auto mapping = _reader._messageResourceError(chatId, failure);
        const QString text = co_await std::move(mapping);
        if (unchanged()) {
            const auto& states = _reader.state()._readStates;
            const auto state = states.constFind(chatId);
            _readPositionErrors.insert(
                chatId, StoredError{text, state != states.cend() ? state->readSequence() : BigInt(0),
                                    generationBefore});
            notify();
        }
    }
    // Rethrown even when no text was stored, so callers still learn that the report failed.
    std::rethrow_exception(failure);
}

// Checks the whole answer before changing anything, so a rejected one leaves the read state and
// the target as they were.
void ReadPositions::readConfirmed(const QString& chatId, const Json& answer, const Target& target) {
    if (!answer.is_object() || !textMember(answer, "id", chatId) ||
        !textMember(answer, "kind", _reader.state()._chatKinds.value(chatId))) {
        throw api::ApiException(502, QString::fromUtf8(read_text::kChatMismatch));
    }
    const auto readJson = answer.find("readState");
    if (readJson == answer.end() || !readJson->is_object()) {
        throw TypeException("read answer: readState must be an object");
    }
    // The server may be ahead of the target but not behind it; otherwise the target would be
    // dropped below without having been confirmed.
    if (model::ChatReadState::fromJson(*readJson).readSequence() < *target->sequence()) {
        throw api::ApiException(502, QString::fromUtf8(read_text::kNotConfirmed));
    }
    mergeChatReadState(_reader.state(), chatId, answer,
                       [this](const QString& raised) { _readPositionErrors.remove(raised); });
    // Compares pointers, not sequences: a target raised during the request is another object and
    // stays for the drain's next pass.
    if (_readTargets.value(chatId) == target) {
        _readTargets.remove(chatId);
    }
    if (_hooks.raiseChatListVersion) {
        _hooks.raiseChatListVersion();
    }
    _readPositionErrors.remove(chatId);
    notify();
    if (_hooks.refreshNotificationState) {
        _hooks.refreshNotificationState();
    }
}

// A failure stored at read sequence 10 is shown while the sequence is 10 and hidden from 11 on,
// even if nobody removed the entry.
std::optional<QString> ReadPositions::readPositionErrorFor(const QString& chatId) const {
    const auto found = _readPositionErrors.constFind(chatId);
    if (found == _readPositionErrors.cend() || found->generation != generation(chatId)) {
        return std::nullopt;
    }
    const auto& states = _reader.state()._readStates;
    const auto state = states.constFind(chatId);
    if (state != states.cend() && state->readSequence() > found->readSequence) {
        return std::nullopt;
    }
    return found->text;
}

std::optional<BigInt> ReadPositions::othersReadSequenceFor(const QString& chatId) const {
    const auto& others = _reader.state()._othersReadSequences;
    const auto found = others.constFind(chatId);
    return found == others.cend() ? std::nullopt : std::optional<BigInt>(*found);
}

// Support is inferred from the data: one stored read state, for whichever chat, is enough.
bool ReadPositions::supportsReadPositions() const {
    return !_reader.state()._readStates.isEmpty();
}

void ReadPositions::clearReadPositionError(const QString& chatId) {
    _readPositionErrors.remove(chatId);
}

void ReadPositions::forgetReadPosition(const QString& chatId) {
    _readPositionErrors.remove(chatId);
    _readTargets.remove(chatId);
    _readFlights.forget(chatId);
    // A missing count starts at 0. Entries are never removed, because a count that started over
    // could equal the value a running drain remembers.
    ++_readPositionGenerations[chatId];
}

// Cancels nothing by itself; a running drain sees the flag at its next guard and throws.
void ReadPositions::dispose() {
    _disposed = true;
}

}  // namespace corvena::repository::server
