/*
 * Holds the checks a published release must pass and the rules that decide whether an update is
 * offered or required. The read functions take fields through an ObjectReader and report broken
 * rules through its require. A caller needs the identity first, since its version code is the
 * upper limit for the minimum and forced codes. requiresUpdate starts from offersUpdate, so an
 * update is required only where it is also offered.
 */
#include "core/release/release_rules.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <set>

#include "core/base/errors.h"

namespace corvena::release::rules {

namespace {

// QString sizes count UTF-16 units, so a character outside the basic plane, such as most emoji,
// uses up two.
constexpr qsizetype kMaxVersionNameUnits = 100;
constexpr qsizetype kMaxNotesUnits = 4000;
constexpr std::size_t kMaxForcedCodes = 200;

}  // namespace

// Has three outcomes: configured false without a release gives null, configured true with a
// release object gives that object, and everything else throws, including configured false beside
// a release. The pointer leads into the answer, which must outlive it.
const json::Json* releaseObject(const json::Json& answer, const char* responseFailure) {
    if (!answer.is_object()) {
        throw FormatException(responseFailure);
    }
    const auto configured = answer.find("configured");
    const auto found = answer.find("release");
    // An explicit null counts the same as an absent release.
    const bool hasRelease = found != answer.end() && !found->is_null();
    if (configured != answer.end() && *configured == false && !hasRelease) {
        return nullptr;
    }
    if (configured == answer.end() || *configured != true || !hasRelease || !found->is_object()) {
        throw FormatException(responseFailure);
    }
    return &*found;
}

// Checked by hand: a "$" anchor would also let a trailing newline through.
bool isLowerHexDigest(const QString& text) {
    // Upper-case digits are refused, not converted.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString readText(const json::ObjectReader& reader, std::string_view key) {
    return QString::fromStdString(reader.string(key));
}

ReleaseIdentity readIdentity(const json::ObjectReader& reader, std::int64_t maxSizeBytes) {
    ReleaseIdentity identity;
    identity.versionName = readText(reader, "versionName");
    reader.require(!identity.versionName.isEmpty() && identity.versionName.size() <= kMaxVersionNameUnits);
    identity.versionCode = reader.integer("versionCode");
    reader.require(identity.versionCode >= 1 && identity.versionCode <= kMaxVersionCode);
    identity.sizeBytes = reader.integer("sizeBytes");
    reader.require(identity.sizeBytes >= 1 && identity.sizeBytes <= maxSizeBytes);
    identity.sha256 = readText(reader, "sha256");
    reader.require(isLowerHexDigest(identity.sha256));
    identity.notes = readText(reader, "notes");
    reader.require(identity.notes.size() <= kMaxNotesUnits);
    return identity;
}

QString readPolicy(const json::ObjectReader& reader, const QString& fallback) {
    const auto value = reader.optionalString("updatePolicy");
    // The fallback goes through the same check as a sent value, and an unknown word is refused,
    // not read as none.
    const QString policy = value ? QString::fromStdString(*value) : fallback;
    reader.require(policy == QLatin1String("none") || policy == QLatin1String("optional") ||
                   policy == QLatin1String("force"));
    return policy;
}

std::optional<std::int64_t> readMinimumVersionCode(const json::ObjectReader& reader,
                                                   std::int64_t versionCode) {
    const auto minimum = reader.optionalInteger("minimumVersionCode");
    if (minimum) {
        // The release must itself satisfy its minimum: for version code 50, a minimum of 50 passes
        // and 51 is refused.
        reader.require(*minimum >= 1 && *minimum <= versionCode);
    }
    return minimum;
}

std::vector<std::int64_t> readForcedCodes(const json::ObjectReader& reader, std::int64_t versionCode) {
    std::vector<std::int64_t> codes;
    const json::Json* list = reader.optionalArray("forceVersionCodes");
    if (list == nullptr) {
        return codes;
    }
    reader.require(list->size() <= kMaxForcedCodes);
    std::set<std::int64_t> seen;
    for (const json::Json& entry : *list) {
        reader.require(entry.is_number_integer());
        // Large unsigned values are compared before the conversion to a signed type, where
        // 18446744073709551615 would turn into -1. Casting the version code is sound because
        // readIdentity requires at least 1.
        if (entry.is_number_unsigned()) {
            reader.require(entry.get<std::uint64_t>() < static_cast<std::uint64_t>(versionCode));
        }
        const auto code = entry.get<std::int64_t>();
        // insert reports false for a code already seen, so duplicates are refused. For version
        // code 50, the list 48, 49 passes, while 49, 49 or a list holding 50 does not.
        reader.require(code >= 1 && code < versionCode && seen.insert(code).second);
        codes.push_back(code);
    }
    return codes;
}

QString readDownloadUrl(const json::ObjectReader& reader, const QString& apiOrigin,
                        const QString& expectedPath, bool loopbackHttp) {
    // The path must match exactly, and the URL below is built from the expected path, not from the
    // text sent.
    reader.require(readText(reader, "downloadPath") == expectedPath);
    // Downloads come only from an https origin that names a host and no user;
    // a development server on this machine speaks plain http.
    const QUrl origin(apiOrigin, QUrl::StrictMode);
    static const QStringList thisMachine = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                            QStringLiteral("::1")};
    const bool secure = origin.scheme() == QLatin1String("https") ||
                        (loopbackHttp && origin.scheme() == QLatin1String("http") &&
                         thisMachine.contains(origin.host().toLower()));
    reader.require(origin.isValid() && secure && !origin.host().isEmpty() && origin.userInfo().isEmpty());
    // A path with a leading slash replaces the origin's own path, so an origin ending in /base
    // does not keep /base in the result.
    return origin.resolved(QUrl(expectedPath)).toString(QUrl::FullyEncoded);
}

bool offersUpdate(const QString& policy, std::int64_t versionCode, std::int64_t installedVersionCode) {
    // An installed version equal to or newer than the release gets no offer.
    return policy != QLatin1String("none") && installedVersionCode < versionCode;
}

bool requiresUpdate(const QString& policy, std::int64_t versionCode,
                    const std::optional<std::int64_t>& minimumVersionCode,
                    const std::vector<std::int64_t>& forcedVersionCodes, std::int64_t installedVersionCode) {
    if (!offersUpdate(policy, versionCode, installedVersionCode)) {
        return false;
    }
    // The minimum applies under the optional policy too: with a minimum of 40, an installed 39
    // must update and 40 need not on this ground.
    if (minimumVersionCode && installedVersionCode < *minimumVersionCode) {
        return true;
    }
    if (policy != QLatin1String("force")) {
        return false;
    }
    const bool listed = std::find(forcedVersionCodes.begin(), forcedVersionCodes.end(),
                                  installedVersionCode) != forcedVersionCodes.end();
    // Under force, a listed version must update, and with neither a minimum nor a list every older
    // version must. Once either is given, it narrows the force: for release 50 with a minimum of
    // 40 and no list, an installed 45 is offered the update but not made to take it.
    return listed || (!minimumVersionCode && forcedVersionCodes.empty());
}

}  // namespace corvena::release::rules
