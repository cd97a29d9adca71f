#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/iso_time.h"
#include "core/base/json_reader.h"
#include "core/release/release_rules.h"

namespace corvena::release {

// The newest mobile (Android) package as the server publishes it, validated
// whole and tied to the API origin it came from. Immutable.
class AppRelease {
public:
    static constexpr const char* kInvalidResponse = "Invalid release response";
    static constexpr const char* kInvalidRelease = "Invalid Android release";

    // The manifest answer ({"configured", "release"}) read against the API
    // origin it came from and the app's own package identifier; none when no
    // release is published. Throws FormatException.
    static std::optional<AppRelease> parse(const json::Json& answer, const QString& apiOrigin,
                                           const QString& packageName);

    bool offersUpdate(std::int64_t installedVersionCode) const;
    bool requiresUpdate(std::int64_t installedVersionCode) const;

    const QString& versionName() const { return _identity.versionName; }
    const QString& packageName() const { return _packageName; }
    const QString& sha256() const { return _identity.sha256; }
    const QString& notes() const { return _identity.notes; }
    const QString& updatePolicy() const { return _updatePolicy; }
    std::int64_t versionCode() const { return _identity.versionCode; }
    std::int64_t sizeBytes() const { return _identity.sizeBytes; }
    const std::optional<std::int64_t>& minimumVersionCode() const { return _minimumVersionCode; }
    const std::vector<std::int64_t>& forcedVersionCodes() const { return _forcedVersionCodes; }
    const IsoTime& publishedAt() const { return _publishedAt; }
    const QString& downloadUrl() const { return _downloadUrl; }

    bool operator==(const AppRelease&) const = default;

private:
    AppRelease() = default;

    rules::ReleaseIdentity _identity;
    QString _packageName;
    QString _updatePolicy;
    std::optional<std::int64_t> _minimumVersionCode;
    std::vector<std::int64_t> _forcedVersionCodes;
    IsoTime _publishedAt;
    QString _downloadUrl;
};

}  // namespace corvena::release
