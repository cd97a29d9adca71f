/*
 * Reads the server's release answer into an AppRelease, and answers whether an installed version
 * may or must update to it. The identity is read first: its version code bounds the minimum and
 * forced codes, and its digest fixes the one download path that is accepted. The shared rules do
 * the checking, while this code adds the package name, the publishing time and the fallback
 * policy.
 */
#include "core/release/app_release.h"

#include "core/release/release_rules.h"

namespace corvena::release {

namespace {

constexpr std::int64_t kMaxSizeBytes = 314572800;  // 300 MiB

}  // namespace

std::optional<AppRelease> AppRelease::parse(const json::Json& answer, const QString& apiOrigin,
                                            const QString& packageName) {
    const json::Json* found = rules::releaseObject(answer, kInvalidResponse);
    if (found == nullptr) {
        return std::nullopt;
    }
    const json::ObjectReader reader(*found, kInvalidRelease);
    AppRelease release;
    release._identity = rules::readIdentity(reader, kMaxSizeBytes);

    // Only the package this app is: another one would install beside it.
    release._packageName = rules::readText(reader, "packageName");
    // The emptiness test keeps an empty own identifier from matching an empty one in the answer.
    reader.require(!packageName.isEmpty() && release._packageName == packageName);

    // Older servers only say whether the update is forced.
    const json::Json* forced = reader.find("forceUpdate");
    // A value that is not a boolean counts as false here, and the result matters only when
    // updatePolicy is absent.
    const bool forceUpdate = forced != nullptr && forced->is_boolean() && forced->get<bool>();
    release._updatePolicy =
        rules::readPolicy(reader, forceUpdate ? QStringLiteral("force") : QStringLiteral("optional"));
    release._minimumVersionCode = rules::readMinimumVersionCode(reader, release._identity.versionCode);
    release._forcedVersionCodes = rules::readForcedCodes(reader, release._identity.versionCode);

    const std::optional<IsoTime> published = IsoTime::parse(reader.string("publishedAt"));
    reader.require(published.has_value());
    release._publishedAt = *published;

    // The digest has already passed as 64 lower-case hex digits, so it needs no escaping in the
    // path.
    const QString expectedPath =
        QStringLiteral("/v1/app/releases/android/") + release._identity.sha256 + QStringLiteral(".apk");
    release._downloadUrl = rules::readDownloadUrl(reader, apiOrigin, expectedPath);
    return release;
}

bool AppRelease::offersUpdate(std::int64_t installedVersionCode) const {
    return rules::offersUpdate(_updatePolicy, _identity.versionCode, installedVersionCode);
}

bool AppRelease::requiresUpdate(std::int64_t installedVersionCode) const {
    return rules::requiresUpdate(_updatePolicy, _identity.versionCode, _minimumVersionCode,
                                 _forcedVersionCodes, installedVersionCode);
}

}  // namespace corvena::release
