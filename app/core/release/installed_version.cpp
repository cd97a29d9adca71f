#include "core/release/installed_version.h"

#include <memory>
#include <variant>

#include "core/api/async_result.h"
#include "core/base/errors.h"
#include "embedding/standard_method_codec.h"

namespace corvena::release {

namespace {

// Blank after trimming white space and the byte-order mark.
bool isBlank(const QString& text) {
    for (const QChar c : text) {
        if (!c.isSpace() && c != QChar(0xFEFF)) {
            return false;
        }
    }
    return true;
}

const std::string* textOf(const embedding::EncodableValue& map, const char* key) {
    const embedding::EncodableValue* value = map.find(key);
    return value != nullptr ? value->getIf<std::string>() : nullptr;
}

}  // namespace

InstalledVersion InstalledVersion::fromChannelValue(const embedding::EncodableValue& value) {
    if (!value.is<embedding::EncodableMap>()) {
        throw FormatException(kInvalid);
    }
    const std::string* name = textOf(value, "versionName");
    const std::string* package = textOf(value, "packageName");
    std::int64_t code = 0;
    if (const embedding::EncodableValue* raw = value.find("versionCode")) {
        if (const auto* small = raw->getIf<std::int32_t>()) {
            code = *small;
        } else if (const auto* large = raw->getIf<std::int64_t>()) {
            code = *large;
        }
    }
    if (name == nullptr || isBlank(QString::fromStdString(*name)) || code <= 0 || package == nullptr ||
        package->empty()) {
        throw FormatException(kInvalid);
    }
    return InstalledVersion(QString::fromStdString(*name), QString::fromStdString(*package), code);
}

QCoro::Task<InstalledVersion> InstalledVersion::load(embedding::BinaryMessenger& messenger) {
    // Sent on the messenger itself: a MethodChannel object would drop the
    // app's own handler of this channel when it goes away.
    auto reply = std::make_shared<api::AsyncResult<embedding::MethodReply>>();
    messenger.send(kChannel, embedding::codec::encodeMethodCall({"installedVersion", {}}),
                   [reply](const QByteArray& bytes) {
                       try {
                           reply->setValue(embedding::codec::decodeReply(bytes));
                       } catch (const embedding::CodecError& e) {
                           reply->setValue(embedding::MethodError{"bad_reply", e.what(), {}});
                       }
                   });
    auto waiting = api::AsyncResult<embedding::MethodReply>::wait(reply);
    const embedding::MethodReply answer = co_await waiting;
    if (const auto* failure = std::get_if<embedding::MethodError>(&answer)) {
        throw PlatformException(failure->code, failure->message);
    }
    if (std::holds_alternative<embedding::MethodNotImplemented>(answer)) {
        throw PlatformException("missing_plugin", "installedVersion");
    }
    co_return fromChannelValue(std::get<embedding::MethodSuccess>(answer).value);
}

}  // namespace corvena::release
