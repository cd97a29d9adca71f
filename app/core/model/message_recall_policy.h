#pragma once

#include <QDateTime>
#include <optional>

#include "core/base/clock.h"
#include "core/model/chat_models.h"

namespace corvena::model {

// The user's own messages may be recalled for 120 seconds after creation.
class MessageRecallPolicy {
public:
    static constexpr qint64 windowSeconds = 120;

    // `now` defaults to the clock's time.
    static bool canRecall(const Message& message, const Clock& clock,
                          const std::optional<QDateTime>& now = std::nullopt);
    // Creation time plus the window; none when the creation time does not parse.
    static std::optional<QDateTime> deadline(const Message& message);
};

}  // namespace corvena::model
