/*
 * Decides whether a message can still be recalled and when that ends. Both answers start from
 * createdAtOf, so a missing or unreadable creation time means no recall and no deadline. deadline
 * looks at the time alone; ownership, redaction and calls are tested only in canRecall.
 */
#include "core/model/message_recall_policy.h"

#include "core/base/iso_time.h"

namespace corvena::model {

namespace {

std::optional<IsoTime> createdAtOf(const Message& message) {
    if (!message.createdAt()) {
        return std::nullopt;
    }
    return tryParseDateTime(*message.createdAt());
}

}  // namespace

bool MessageRecallPolicy::canRecall(const Message& message, const Clock& clock,
                                    const std::optional<QDateTime>& now) {
    if (!message.isMine() || message.id().isEmpty() || message.redacted() || message.call()) {
        return false;
    }
    const auto created = createdAtOf(message);
    if (!created) {
        return false;
    }
    const qint64 nowMicros = now.value_or(clock.now()).toMSecsSinceEpoch() * 1000;
    const qint64 elapsedMicros = nowMicros - created->utcMicros();
    // The end is exclusive: 119,999,999 microseconds pass and 120,000,000 do not. A creation time
    // ahead of the clock gives a negative span and is refused.
    return elapsedMicros >= 0 && elapsedMicros < windowSeconds * 1000 * 1000;
}

std::optional<QDateTime> MessageRecallPolicy::deadline(const Message& message) {
    const auto created = createdAtOf(message);
    if (!created) {
        return std::nullopt;
    }
    return created->toUtc().addSecs(windowSeconds);
}

}  // namespace corvena::model
