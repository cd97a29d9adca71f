#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace corvena::release {

// The version of the running program as the desktop host reports it.
class InstalledVersion {
public:
    static constexpr const char* kInvalid = "Invalid installed version";
    static constexpr const char* kChannel = "ruvex/window";

    // Asks the host ("installedVersion" on the window channel). A bad answer
    // throws FormatException; a host failure comes back as PlatformException.
    static QCoro::Task<InstalledVersion> load(embedding::BinaryMessenger& messenger);
    // The host's answer, validated; throws FormatException.
    static InstalledVersion fromChannelValue(const embedding::EncodableValue& value);

    const QString& versionName() const { return _versionName; }
    const QString& packageName() const { return _packageName; }
    std::int64_t versionCode() const { return _versionCode; }

    bool operator==(const InstalledVersion&) const = default;

private:
    InstalledVersion(QString versionName, QString packageName, std::int64_t versionCode)
        : _versionName(std::move(versionName)),
          _packageName(std::move(packageName)),
          _versionCode(versionCode) {}

    QString _versionName;
    QString _packageName;
    std::int64_t _versionCode;
};

}  // namespace corvena::release
