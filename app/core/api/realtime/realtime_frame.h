#pragma once

#include <QString>
#include <optional>

#include "core/base/json_reader.h"

namespace corvena::api {

// What every server frame of the realtime link must be before its type is
// looked at: text of at most kMaximumRealtimeFrameLength UTF-16 units holding
// one JSON object (nested no deeper than the JSON reader allows) with a text
// "type".
inline constexpr qsizetype kMaximumRealtimeFrameLength = 131072;

struct RealtimeFrame {
    json::Json value;
    QString type;
};

// None when the frame breaks those rules: the link is then dropped.
std::optional<RealtimeFrame> readRealtimeFrame(const QString& frame);

}  // namespace corvena::api
