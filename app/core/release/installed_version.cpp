/*
 * Asks the desktop host for the running program's version and turns the answer into an
 * InstalledVersion. load only makes the call, and fromChannelValue does all the checking, so no
 * object is made from an incomplete answer.
 */
#include "core/release/installed_version.h"

#include "core/base/errors.h"
#include "core/desktop/host_call.h"

namespace corvena::release {

namespace {

// Blank after trimming white space and the byte-order mark.
bool isBlank(const QString& text) {
    // An empty text passes the loop and counts as blank. The byte-order mark is tested apart
    // because isSpace does not cover it.
    for (const QChar c : text) {
        if (!c.isSpace() && c != QChar(0xFEFF)) {
            return false;
        }
    }
    return true;
}

// The pointer leads into the map's own value, so it must not outlive the map.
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
    // A missing code or one that is not an integer ends up as 0, which the test below refuses.
    std::int64_t code = 0;
    if (const embedding::EncodableValue* raw = value.find("versionCode")) {
        code = raw->integer().value_or(0);
    }
    if (name == nullptr || isBlank(QString::fromStdString(*name)) || code <= 0 || package == nullptr ||
        package->empty()) {
        throw FormatException(kInvalid);
    }
    return InstalledVersion(QString::fromStdString(*name), QString::fromStdString(*package), code);
}

QCoro::Task<InstalledVersion> InstalledVersion::load(embedding::BinaryMessenger& messenger) {
    auto asking = desktop::callHost(messenger, kChannel, "installedVersion");
    const embedding::EncodableValue answer = co_await std::move(asking);
    co_return fromChannelValue(answer);
}

}  // namespace corvena::release
