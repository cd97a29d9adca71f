#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "core/release/release_rules.h"

namespace corvena::release {

// The newest Windows release as the server publishes it, validated whole and
// tied to the API origin it came from. Immutable.
class WindowsRelease {
public:
    static constexpr const char* kInvalidResponse = "Invalid Windows release response";
    static constexpr const char* kInvalidRelease = "Invalid Windows release";

    // The manifest answer ({"configured", "release"}) read against the API
    // origin it came from; none when no release is published. `signerPin` is
    // the publisher certificate digest installer releases must name; without
    // one, installer releases are refused. Throws FormatException.
    static std::optional<WindowsRelease> parse(const json::Json& answer, const QString& apiOrigin,
                                               const QString& signerPin = {});

    // The build number of a "10.0.<build>" version text, or none.
    static std::optional<std::int64_t> parseWindowsBuild(const QString& osVersion);

    bool offersUpdate(std::int64_t installedVersionCode) const;
    bool requiresUpdate(std::int64_t installedVersionCode) const;

    const QString& versionName() const { return _identity.versionName; }
    std::int64_t versionCode() const { return _identity.versionCode; }
    std::int64_t sizeBytes() const { return _identity.sizeBytes; }
    const QString& sha256() const { return _identity.sha256; }
    const QString& notes() const { return _identity.notes; }
    const QString& updatePolicy() const { return _updatePolicy; }
    const QString& downloadUrl() const { return _downloadUrl; }
    const QString& delivery() const { return _delivery; }
    const std::optional<QString>& signerSha256() const { return _signerSha256; }
    const std::optional<std::int64_t>& minimumVersionCode() const { return _minimumVersionCode; }
    const std::vector<std::int64_t>& forcedVersionCodes() const { return _forcedVersionCodes; }
    std::int64_t minimumWindowsBuild() const { return _minimumWindowsBuild; }

    bool operator==(const WindowsRelease&) const = default;

private:
    WindowsRelease() = default;

    rules::ReleaseIdentity _identity;
    QString _updatePolicy;
    QString _downloadUrl;
    QString _delivery;
    std::optional<QString> _signerSha256;
    std::optional<std::int64_t> _minimumVersionCode;
    std::vector<std::int64_t> _forcedVersionCodes;
    std::int64_t _minimumWindowsBuild = 0;
};

}  // namespace corvena::release
