/*
 * Wraps the host's video calls in typed coroutines. Each one packs its arguments into a map, sends
 * them through callHost on the same channel, and leaves host errors to reach the caller as
 * PlatformException. inspect and frame also check the shape of the answer and throw "bad_reply"
 * when the essential part is absent; compress passes the answer on as it came.
 */
#include "core/desktop/video_edit_channel.h"

#include <algorithm>
#include <string>

#include "core/base/errors.h"
#include "core/desktop/host_call.h"
#include "embedding/encodable_value.h"

namespace corvena::desktop {

namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

// A missing key gives nullopt, which lets the caller choose between a default and a failure.
std::optional<std::int64_t> integerOf(const EncodableValue& answer, const std::string& key) {
    const EncodableValue* value = answer.find(key);
    return value == nullptr ? std::nullopt : value->integer();
}

[[noreturn]] void badAnswer(const char* method) {
    throw PlatformException("bad_reply", std::string("Unexpected answer to ") + method);
}

}  // namespace

QCoro::Task<VideoFacts> VideoEditChannel::inspect(QString path) {
    EncodableValue arguments = EncodableMap{{"path", path.toStdString()}};
    auto asking = callHost(_messenger, kChannel, "inspect", std::move(arguments));
    const EncodableValue answer = co_await std::move(asking);
    const std::optional<std::int64_t> duration = integerOf(answer, "durationMs");
    // The duration is the one required fact. Missing width, height or byte size become 0 below, so
    // a 0 there can mean unknown.
    if (!answer.is<EncodableMap>() || !duration) {
        badAnswer("inspect");
    }
    VideoFacts facts;
    facts.durationMs = *duration;
    facts.width = static_cast<int>(integerOf(answer, "width").value_or(0));
    facts.height = static_cast<int>(integerOf(answer, "height").value_or(0));
    facts.byteSize = integerOf(answer, "byteSize").value_or(0);
    const EncodableValue* audio = answer.find("hasAudio");
    // Anything other than a boolean true, including a missing key, counts as no audio.
    facts.hasAudio = audio != nullptr && audio->is<bool>() && audio->as<bool>();
    co_return facts;
}

QCoro::Task<QByteArray> VideoEditChannel::frame(QString path, int maxEdge, std::int64_t positionMs) {
    EncodableValue arguments = EncodableMap{{"path", path.toStdString()},
                                            {"maxEdge", static_cast<std::int32_t>(maxEdge)},
                                            {"positionMs", positionMs}};
    auto asking = callHost(_messenger, kChannel, "frame", std::move(arguments));
    const EncodableValue answer = co_await std::move(asking);
    const EncodableValue* thumbnail = answer.find("thumbnail");
    // An empty picture is refused like a missing one, so a returned array always has at least one
    // byte.
    if (thumbnail == nullptr || !thumbnail->is<embedding::ByteList>() ||
        thumbnail->as<embedding::ByteList>().empty()) {
        badAnswer("frame");
    }
    const embedding::ByteList& bytes = thumbnail->as<embedding::ByteList>();
    // This constructor copies the bytes, which is needed because answer is destroyed when the
    // coroutine ends.
    co_return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QCoro::Task<EncodableValue> VideoEditChannel::compress(VideoExportRequest request) {
    EncodableMap arguments{{"path", request.path.toStdString()},
                           {"startMs", request.startMs},
                           {"endMs", request.endMs},
                           {"removeAudio", request.removeAudio},
                           {"rotationDegrees", static_cast<std::int32_t>(request.rotationDegrees)}};
    // The key is sent even without a chosen ratio, then with an empty value, so the host always
    // receives the same set of keys.
    arguments.emplace("aspectRatio",
                      request.aspectRatio ? EncodableValue(*request.aspectRatio) : EncodableValue());
    auto asking = callHost(_messenger, kChannel, "compress", EncodableValue(std::move(arguments)));
    co_return co_await std::move(asking);
}

QCoro::Task<void> VideoEditChannel::cancel() {
    auto asking = callHost(_messenger, kChannel, "cancel");
    co_await std::move(asking);
}

std::optional<std::int64_t> VideoEditChannel::durationSeconds(std::int64_t durationMs) {
    if (durationMs <= 0) {
        return std::nullopt;
    }
    // Rounds up to whole seconds: 2000 gives 2, 2001 gives 3 and 1 gives 1. Testing the remainder
    // avoids adding 999 first, which could overflow near the top of the range. Longer videos are
    // reported as kMaxDurationSeconds.
    const std::int64_t seconds = durationMs / 1000 + (durationMs % 1000 != 0 ? 1 : 0);
    return std::clamp<std::int64_t>(seconds, 1, kMaxDurationSeconds);
}

}  // namespace corvena::desktop
