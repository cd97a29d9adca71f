/*
 * Turns raw link text into a checked JSON object with its type, or nothing.
 */
#include "core/api/realtime/realtime_frame.h"

#include "core/base/errors.h"
#include "core/base/text_length.h"

namespace corvena::api {

std::optional<RealtimeFrame> readRealtimeFrame(const QString& frame) {
    // Comes first, so oversized text is not parsed.
    if (text::utf16Units(frame) > kMaximumRealtimeFrameLength) {
        return std::nullopt;
    }
    RealtimeFrame read;
    try {
        read.value = json::parse(frame.toStdString(), "realtime frame is not JSON");
    } catch (const FormatException&) {
        return std::nullopt;
    }
    if (!read.value.is_object()) {
        return std::nullopt;
    }
    const auto type = read.value.find("type");
    // Must precede get<std::string>(), which throws on a value that is not a string.
    if (type == read.value.end() || !type->is_string()) {
        return std::nullopt;
    }
    read.type = QString::fromStdString(type->get<std::string>());
    return read;
}

}  // namespace corvena::api
