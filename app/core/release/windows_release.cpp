#include "core/release/windows_release.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <set>

#include "core/base/errors.h"
#include "core/base/iso_time.h"

namespace corvena::release {

namespace {

constexpr std::int64_t kMaxVersionCode = 2100000000;
constexpr std::int64_t kMaxSizeBytes = 629145600;  // 600 MiB
constexpr qsizetype kMaxVersionNameUnits = 100;
constexpr qsizetype kMaxNotesUnits = 4000;
constexpr std::size_t kMaxForcedCodes = 200;
constexpr std::int64_t kDefaultWindowsBuild = 17763;
constexpr std::int64_t kMaxWindowsBuild = 1000000;

// 64 lower-case hex digits. Checked by hand: a "$" anchor would also let a
// trailing newline through.
bool isLowerHexDigest(const QString& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString text(const json::ObjectReader& reader, std::string_view key) {
    return QString::fromStdString(reader.string(key));
}

QString optionalText(const json::ObjectReader& reader, std::string_view key, const char* fallback) {
    const auto value = reader.optionalString(key);
    return value ? QString::fromStdString(*value) : QString::fromLatin1(fallback);
}

std::vector<std::int64_t> forcedCodes(const json::ObjectReader& reader, std::int64_t versionCode) {
    std::vector<std::int64_t> codes;
    const json::Json* list = reader.optionalArray("forceVersionCodes");
    if (list == nullptr) {
        return codes;
    }
    reader.require(list->size() <= kMaxForcedCodes);
    std::set<std::int64_t> seen;
    for (const json::Json& entry : *list) {
        reader.require(entry.is_number_integer());
        if (entry.is_number_unsigned()) {
            reader.require(entry.get<std::uint64_t>() < static_cast<std::uint64_t>(versionCode));
        }
        const auto code = entry.get<std::int64_t>();
        reader.require(code >= 1 && code < versionCode && seen.insert(code).second);
        codes.push_back(code);
    }
    return codes;
}

// Downloads come only from an https origin that names a host and no user.
std::optional<QUrl> downloadOrigin(const QString& apiOrigin) {
    const QUrl origin(apiOrigin, QUrl::StrictMode);
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty() ||
        !origin.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return origin;
}

}  // namespace

std::optional<WindowsRelease> WindowsRelease::parse(const json::Json& answer, const QString& apiOrigin,
                                                    const QString& signerPin) {
    if (!answer.is_object()) {
        throw FormatException(kInvalidResponse);
    }
    const auto configured = answer.find("configured");
    const auto found = answer.find("release");
    const bool hasRelease = found != answer.end() && !found->is_null();
    if (configured != answer.end() && *configured == false && !hasRelease) {
        return std::nullopt;
    }
    if (configured == answer.end() || *configured != true || !hasRelease || !found->is_object()) {
        throw FormatException(kInvalidResponse);
    }

    const json::ObjectReader reader(*found, kInvalidRelease);
    WindowsRelease release;
    release._versionName = text(reader, "versionName");
    reader.require(!release._versionName.isEmpty() && release._versionName.size() <= kMaxVersionNameUnits);
    release._versionCode = reader.integer("versionCode");
    reader.require(release._versionCode >= 1 && release._versionCode <= kMaxVersionCode);
    release._sizeBytes = reader.integer("sizeBytes");
    reader.require(release._sizeBytes >= 1 && release._sizeBytes <= kMaxSizeBytes);
    release._sha256 = text(reader, "sha256");
    reader.require(isLowerHexDigest(release._sha256));
    release._notes = text(reader, "notes");
    reader.require(release._notes.size() <= kMaxNotesUnits);

    release._updatePolicy = optionalText(reader, "updatePolicy", "optional");
    reader.require(release._updatePolicy == QLatin1String("none") ||
                   release._updatePolicy == QLatin1String("optional") ||
                   release._updatePolicy == QLatin1String("force"));
    release._delivery = optionalText(reader, "delivery", "archive");
    const bool installer = release._delivery == QLatin1String("installer");
    reader.require(installer || release._delivery == QLatin1String("archive"));

    const json::Json* signer = reader.find("signerSha256");
    if (installer) {
        // A setup program runs with the user's rights: only one signed by the
        // pinned publisher is ever offered.
        reader.require(signer != nullptr && signer->is_string());
        release._signerSha256 = QString::fromStdString(signer->get<std::string>());
        reader.require(isLowerHexDigest(*release._signerSha256) && isLowerHexDigest(signerPin) &&
                       *release._signerSha256 == signerPin);
    } else if (signer != nullptr && signer->is_string()) {
        release._signerSha256 = QString::fromStdString(signer->get<std::string>());
    }

    release._minimumVersionCode = reader.optionalInteger("minimumVersionCode");
    if (release._minimumVersionCode) {
        reader.require(*release._minimumVersionCode >= 1 &&
                       *release._minimumVersionCode <= release._versionCode);
    }
    release._forcedVersionCodes = forcedCodes(reader, release._versionCode);
    release._minimumWindowsBuild =
        reader.optionalInteger("minimumWindowsBuild").value_or(kDefaultWindowsBuild);
    reader.require(release._minimumWindowsBuild >= kDefaultWindowsBuild &&
                   release._minimumWindowsBuild <= kMaxWindowsBuild);
    reader.require(IsoTime::parse(reader.string("publishedAt")).has_value());

    const QString expectedPath =
        installer ? QStringLiteral("/v1/app/releases/windows/installers/") + release._sha256 +
                        QStringLiteral(".exe")
                  : QStringLiteral("/v1/app/releases/windows/") + release._sha256 + QStringLiteral(".zip");
    reader.require(text(reader, "downloadPath") == expectedPath);

    const std::optional<QUrl> origin = downloadOrigin(apiOrigin);
    reader.require(origin.has_value());
    release._downloadUrl = origin->resolved(QUrl(expectedPath)).toString(QUrl::FullyEncoded);
    return release;
}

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
    return _updatePolicy != QLatin1String("none") && installedVersionCode < _versionCode;
}

bool WindowsRelease::requiresUpdate(std::int64_t installedVersionCode) const {
    if (!offersUpdate(installedVersionCode)) {
        return false;
    }
    if (_minimumVersionCode && installedVersionCode < *_minimumVersionCode) {
        return true;
    }
    if (_updatePolicy != QLatin1String("force")) {
        return false;
    }
    const bool listed = std::find(_forcedVersionCodes.begin(), _forcedVersionCodes.end(),
                                  installedVersionCode) != _forcedVersionCodes.end();
    return listed || (!_minimumVersionCode && _forcedVersionCodes.empty());
}

}  // namespace corvena::release
