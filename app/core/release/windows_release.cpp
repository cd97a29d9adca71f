/*
 * Turns the server's manifest answer into a WindowsRelease and answers whether it applies to an
 * installed version. parse fills a private object step by step and hands it out only when every
 * check has passed, so callers never see a half-read release. The identity is read first because
 * later rules depend on it: the version code bounds the minimum and forced codes, and the digest
 * fixes the download path. The shared rules do the common work; delivery, signer and Windows build
 * are decided here.
 */
#include "core/release/windows_release.h"

#include <QRegularExpression>

#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/release/release_rules.h"

namespace corvena::release {

namespace {

// Equal to UpdateFileDownload::kMaxBytes. If this were raised alone, releases accepted here would
// fail during their download.
constexpr std::int64_t kMaxSizeBytes = 629145600;  // 600 MiB
// Serves as both the default and the lowest accepted value, so a manifest can raise the
// requirement but not lower it.
constexpr std::int64_t kDefaultWindowsBuild = 17763;
constexpr std::int64_t kMaxWindowsBuild = 1000000;

}  // namespace

std::optional<WindowsRelease> WindowsRelease::parse(const json::Json& answer, const QString& apiOrigin,
                                                    const QString& signerPin) {
    const json::Json* found = rules::releaseObject(answer, kInvalidResponse);
    if (found == nullptr) {
        return std::nullopt;
    }
    const json::ObjectReader reader(*found, kInvalidRelease);
    WindowsRelease release;
    release._identity = rules::readIdentity(reader, kMaxSizeBytes);

    release._updatePolicy = rules::readPolicy(reader, QStringLiteral("optional"));
    // A manifest without a delivery means an archive; any text other than the two known ones is
    // refused.
    const auto delivery = reader.optionalString("delivery");
    release._delivery = delivery ? QString::fromStdString(*delivery) : QStringLiteral("archive");
    const bool installer = release._delivery == QLatin1String("installer");
    reader.require(installer || release._delivery == QLatin1String("archive"));

    const json::Json* signer = reader.find("signerSha256");
    if (installer) {
        // A setup program runs with the user's rights: only one signed by the
        // pinned publisher is ever offered.
        reader.require(signer != nullptr && signer->is_string());
        release._signerSha256 = QString::fromStdString(signer->get<std::string>());
        // Equality alone would let two equal but malformed texts through, so both must also be
        // digests.
        reader.require(rules::isLowerHexDigest(*release._signerSha256) &&
                       rules::isLowerHexDigest(signerPin) && *release._signerSha256 == signerPin);
    } else if (signer != nullptr && signer->is_string()) {
        release._signerSha256 = QString::fromStdString(signer->get<std::string>());
    }

    // With version code 120, the minimum may be 1 to 120 and each forced code must be below 120.
    release._minimumVersionCode = rules::readMinimumVersionCode(reader, release._identity.versionCode);
    release._forcedVersionCodes = rules::readForcedCodes(reader, release._identity.versionCode);
    release._minimumWindowsBuild =
        reader.optionalInteger("minimumWindowsBuild").value_or(kDefaultWindowsBuild);
    reader.require(release._minimumWindowsBuild >= kDefaultWindowsBuild &&
                   release._minimumWindowsBuild <= kMaxWindowsBuild);
    // The date must be present and readable, but it is not kept in the release.
    reader.require(IsoTime::parse(reader.string("publishedAt")).has_value());

    // The path is built from the digest and the manifest must name the same one, so it cannot
    // point to another file.
    const QString expectedPath = installer ? QStringLiteral("/v1/app/releases/windows/installers/") +
                                                 release._identity.sha256 + QStringLiteral(".exe")
                                           : QStringLiteral("/v1/app/releases/windows/") +
                                                 release._identity.sha256 + QStringLiteral(".zip");
    // A development server on this machine (the demo's) publishes on plain http.
    release._downloadUrl = rules::readDownloadUrl(reader, apiOrigin, expectedPath, true);
    return release;
}

// "10.0.22631" and "10.0.22631.1" both give 22631. "110.0.22631" gives none, because the match
// must begin at a word boundary, and so does a number too large for 64 bits.
std::optional<std::int64_t> WindowsRelease::parseWindowsBuild(const QString& osVersion) {
    static const QRegularExpression pattern(QStringLiteral("\\b10\\.0\\.(\\d+)\\b"));
    const QRegularExpressionMatch match = pattern.match(osVersion);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong build = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(build) : std::nullopt;
}

bool WindowsRelease::offersUpdate(std::int64_t installedVersionCode) const {
    return rules::offersUpdate(_updatePolicy, _identity.versionCode, installedVersionCode);
}

bool WindowsRelease::requiresUpdate(std::int64_t installedVersionCode) const {
    return rules::requiresUpdate(_updatePolicy, _identity.versionCode, _minimumVersionCode,
                                 _forcedVersionCodes, installedVersionCode);
}

}  // namespace corvena::release
