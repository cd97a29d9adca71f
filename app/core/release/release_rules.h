#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"

// The field rules and the update decision that every platform's release
// manifest shares. Each reader fails through the ObjectReader it is given, so
// a manifest keeps its own failure message.
namespace corvena::release::rules {

inline constexpr std::int64_t kMaxVersionCode = 2100000000;

// The fields every release names, in the order the manifests list them.
struct ReleaseIdentity {
    QString versionName;
    std::int64_t versionCode = 0;
    std::int64_t sizeBytes = 0;
    QString sha256;
    QString notes;

    bool operator==(const ReleaseIdentity&) const = default;
};

// The release object of a manifest answer ({"configured", "release"}), or
// nullptr when none is published. A malformed answer throws
// FormatException(responseFailure).
const json::Json* releaseObject(const json::Json& answer, const char* responseFailure);

// 64 lower-case hex digits.
bool isLowerHexDigest(const QString& text);

// Version name (1 to 100 UTF-16 units, not trimmed), version code, size in
// bytes (1 to `maxSizeBytes`), SHA-256 and notes (at most 4000 units).
ReleaseIdentity readIdentity(const json::ObjectReader& reader, std::int64_t maxSizeBytes);
QString readText(const json::ObjectReader& reader, std::string_view key);
// "updatePolicy": "none", "optional" or "force"; `fallback` when absent or null.
QString readPolicy(const json::ObjectReader& reader, const QString& fallback);
// "minimumVersionCode": none, or 1 to the version code.
std::optional<std::int64_t> readMinimumVersionCode(const json::ObjectReader& reader,
                                                   std::int64_t versionCode);
// "forceVersionCodes": at most 200 distinct codes below the version code.
std::vector<std::int64_t> readForcedCodes(const json::ObjectReader& reader, std::int64_t versionCode);
// "downloadPath" must be `expectedPath`; the API origin must be https with a
// host and no user, or, with `loopbackHttp`, plain http on this machine.
// Gives the origin resolved with the path.
QString readDownloadUrl(const json::ObjectReader& reader, const QString& apiOrigin,
                        const QString& expectedPath, bool loopbackHttp = false);

// Whether a release offers, or requires, an update to the installed code.
bool offersUpdate(const QString& policy, std::int64_t versionCode, std::int64_t installedVersionCode);
bool requiresUpdate(const QString& policy, std::int64_t versionCode,
                    const std::optional<std::int64_t>& minimumVersionCode,
                    const std::vector<std::int64_t>& forcedVersionCodes, std::int64_t installedVersionCode);

}  // namespace corvena::release::rules
