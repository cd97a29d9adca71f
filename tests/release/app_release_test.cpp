// The mobile release manifest read field by field, and its update decisions.
#include "core/release/app_release.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/errors.h"

namespace corvena::release {
namespace {

using json::Json;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const QString kOrigin = QStringLiteral("https://api.example.com:8443");
const QString kPackage = QStringLiteral("app.corvena.android");
constexpr const char* kResponse = AppRelease::kInvalidResponse;
constexpr const char* kRelease = AppRelease::kInvalidRelease;

Json validRelease() {
    return Json{{"versionName", "2.4.0"},
                {"versionCode", 240},
                {"sizeBytes", 52428800},
                {"sha256", kDigest},
                {"notes", "修复了若干问题"},
                {"packageName", "app.corvena.android"},
                {"publishedAt", "2026-03-01T08:00:00Z"},
                {"downloadPath", "/v1/app/releases/android/" + kDigest + ".apk"}};
}

Json answerWith(const Json& release) {
    return Json{{"configured", true}, {"release", release}};
}

Json codes(std::int64_t from, std::int64_t to) {
    Json list = Json::array();
    for (std::int64_t code = from; code <= to; ++code) {
        list.push_back(code);
    }
    return list;
}

// The outcome of a parse: "none", the release's policy, or the failure's text.
std::string outcomeOf(const Json& answer, const QString& origin = kOrigin,
                      const QString& package = kPackage) {
    try {
        const auto release = AppRelease::parse(answer, origin, package);
        return release ? release->updatePolicy().toStdString() : "none";
    } catch (const FormatException& failure) {
        return failure.what();
    }
}

TEST(AppReleaseTest, ValidReleaseKeepsItsFields) {
    Json answer = validRelease();
    answer["minimumVersionCode"] = 200;
    answer["forceVersionCodes"] = {201, 202};
    const auto release = AppRelease::parse(answerWith(answer), kOrigin, kPackage);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->versionName(), QStringLiteral("2.4.0"));
    EXPECT_EQ(release->packageName(), kPackage);
    EXPECT_EQ(release->sha256().toStdString(), kDigest);
    EXPECT_EQ(release->notes(), QStringLiteral("修复了若干问题"));
    EXPECT_EQ(release->updatePolicy(), QStringLiteral("optional"));
    EXPECT_EQ(release->versionCode(), 240);
    EXPECT_EQ(release->sizeBytes(), 52428800);
    EXPECT_EQ(release->minimumVersionCode(), 200);
    EXPECT_EQ(release->forcedVersionCodes(), (std::vector<std::int64_t>{201, 202}));
    EXPECT_EQ(release->publishedAt().toIsoUtc(), "2026-03-01T08:00:00.000000Z");
    EXPECT_EQ(release->downloadUrl().toStdString(),
              "https://api.example.com:8443/v1/app/releases/android/" + kDigest + ".apk");
}

// Every rule of the manifest: the answer's shape, each field's bounds, the
// policy defaults, the package, the path and the origin.
TEST(AppReleaseTest, Rules) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string expected;
        QString origin = kOrigin;
        QString package = kPackage;
    };
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const Case cases[] = {
        // The answer's shape (the change gets the whole answer here).
        {"not configured",
         [](Json& a) {
             a = Json{{"configured", false}, {"release", nullptr}};
         },
         "none"},
        {"not configured with a release", [](Json& a) { a["configured"] = false; }, kResponse},
        {"no configured", [](Json& a) { a.erase("configured"); }, kResponse},
        {"configured without release", [](Json& a) { a["release"] = nullptr; }, kResponse},
        {"release as a list", [](Json& a) { a["release"] = Json::array(); }, kResponse},
        {"answer as a list", [](Json& a) { a = Json::array(); }, kResponse},
        // The policy and its defaults.
        {"no policy, no forceUpdate", [](Json&) {}, "optional"},
        {"no policy, forceUpdate true", [](Json& a) { a["release"]["forceUpdate"] = true; }, "force"},
        {"no policy, forceUpdate false", [](Json& a) { a["release"]["forceUpdate"] = false; }, "optional"},
        {"null policy, forceUpdate true",
         [](Json& a) {
             a["release"]["updatePolicy"] = nullptr;
             a["release"]["forceUpdate"] = true;
         },
         "force"},
        {"forceUpdate as text", [](Json& a) { a["release"]["forceUpdate"] = "true"; }, "optional"},
        {"policy wins over forceUpdate",
         [](Json& a) {
             a["release"]["updatePolicy"] = "none";
             a["release"]["forceUpdate"] = true;
         },
         "none"},
        {"unknown policy", [](Json& a) { a["release"]["updatePolicy"] = "later"; }, kRelease},
        // The package must be this app's.
        {"other package", [](Json& a) { a["release"]["packageName"] = "app.other.android"; }, kRelease},
        {"package in other case", [](Json& a) { a["release"]["packageName"] = "App.Corvena.Android"; },
         kRelease},
        {"no package", [](Json& a) { a["release"].erase("packageName"); }, kRelease},
        {"app without identifier", [](Json&) {}, kRelease, kOrigin, QString()},
        // Sizes up to 300 MiB.
        {"size of 300 MiB", [](Json& a) { a["release"]["sizeBytes"] = 314572800; }, "optional"},
        {"size one byte more", [](Json& a) { a["release"]["sizeBytes"] = 314572801; }, kRelease},
        {"size 0", [](Json& a) { a["release"]["sizeBytes"] = 0; }, kRelease},
        {"name of 101", [](Json& a) { a["release"]["versionName"] = std::string(101, 'v'); }, kRelease},
        {"code past its limit", [](Json& a) { a["release"]["versionCode"] = 2100000001; }, kRelease},
        {"notes of 4001", [](Json& a) { a["release"]["notes"] = std::string(4001, 'n'); }, kRelease},
        // The digest, and the path named by it.
        {"digest in upper case",
         [&](Json& a) {
             a["release"]["sha256"] = upper;
             a["release"]["downloadPath"] = "/v1/app/releases/android/" + upper + ".apk";
         },
         kRelease},
        {"digest of 63", [](Json& a) { a["release"]["sha256"] = kDigest.substr(1); }, kRelease},
        {"Windows path",
         [](Json& a) { a["release"]["downloadPath"] = "/v1/app/releases/windows/" + kDigest + ".zip"; },
         kRelease},
        {"path without extension",
         [](Json& a) { a["release"]["downloadPath"] = "/v1/app/releases/android/" + kDigest; }, kRelease},
        {"path to another host",
         [](Json& a) {
             a["release"]["downloadPath"] = "//files.example.net/v1/app/releases/android/" + kDigest + ".apk";
         },
         kRelease},
        // Minimum and forced codes.
        {"minimum equal to code", [](Json& a) { a["release"]["minimumVersionCode"] = 240; }, "optional"},
        {"minimum above code", [](Json& a) { a["release"]["minimumVersionCode"] = 241; }, kRelease},
        {"200 forced codes", [](Json& a) { a["release"]["forceVersionCodes"] = codes(1, 200); }, "optional"},
        {"201 forced codes", [](Json& a) { a["release"]["forceVersionCodes"] = codes(1, 201); }, kRelease},
        {"forced code twice",
         [](Json& a) {
             a["release"]["forceVersionCodes"] = {3, 3};
         },
         kRelease},
        {"forced code of the release", [](Json& a) { a["release"]["forceVersionCodes"] = {240}; }, kRelease},
        // The publication time.
        {"published as words", [](Json& a) { a["release"]["publishedAt"] = "yesterday"; }, kRelease},
        {"no published time", [](Json& a) { a["release"].erase("publishedAt"); }, kRelease},
        // Only an https origin with a host and no user.
        {"http origin", [](Json&) {}, kRelease, QStringLiteral("http://api.example.com")},
        {"origin with a user", [](Json&) {}, kRelease, QStringLiteral("https://user@api.example.com")},
        {"origin without host", [](Json&) {}, kRelease, QStringLiteral("https:///v1")},
    };
    for (const Case& c : cases) {
        Json answer = answerWith(validRelease());
        c.change(answer);
        EXPECT_EQ(outcomeOf(answer, c.origin, c.package), c.expected) << c.name;
    }
}

// The decisions are the Windows manifest's: the release is version 10.
TEST(AppReleaseTest, UpdateDecisions) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        int installed;
        bool offered;
        bool required;
    };
    const Case cases[] = {
        {"optional, older", [](Json&) {}, 9, true, false},
        {"optional, same", [](Json&) {}, 10, false, false},
        {"optional below the minimum", [](Json& r) { r["minimumVersionCode"] = 8; }, 7, true, true},
        {"optional at the minimum", [](Json& r) { r["minimumVersionCode"] = 8; }, 8, true, false},
        {"none below the minimum",
         [](Json& r) {
             r["updatePolicy"] = "none";
             r["minimumVersionCode"] = 8;
         },
         3, false, false},
        {"forced by forceUpdate", [](Json& r) { r["forceUpdate"] = true; }, 1, true, true},
        {"forced, listed",
         [](Json& r) {
             r["forceUpdate"] = true;
             r["forceVersionCodes"] = {5};
         },
         5, true, true},
        {"forced, not listed",
         [](Json& r) {
             r["forceUpdate"] = true;
             r["forceVersionCodes"] = {5};
         },
         6, true, false},
        {"forced, newer installed", [](Json& r) { r["updatePolicy"] = "force"; }, 11, false, false},
    };
    for (const Case& c : cases) {
        Json release = validRelease();
        release["versionCode"] = 10;
        c.change(release);
        const auto parsed = AppRelease::parse(answerWith(release), kOrigin, kPackage);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed->offersUpdate(c.installed), c.offered) << c.name;
        EXPECT_EQ(parsed->requiresUpdate(c.installed), c.required) << c.name;
    }
}

}  // namespace
}  // namespace corvena::release
