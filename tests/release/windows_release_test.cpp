// The release manifest read field by field, and the update decisions.
#include "core/release/windows_release.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/errors.h"

namespace corvena::release {
namespace {

using json::Json;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPin = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const QString kOrigin = QStringLiteral("https://api.example.com:8443");
constexpr const char* kResponse = WindowsRelease::kInvalidResponse;
constexpr const char* kRelease = WindowsRelease::kInvalidRelease;

Json validRelease() {
    return Json{{"versionName", "2.4.0"},
                {"versionCode", 240},
                {"sizeBytes", 52428800},
                {"sha256", kDigest},
                {"notes", "修复了若干问题"},
                {"publishedAt", "2026-03-01T08:00:00Z"},
                {"downloadPath", "/v1/app/releases/windows/" + kDigest + ".zip"}};
}

Json answerWith(const Json& release) {
    return Json{{"configured", true}, {"release", release}};
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

Json codes(std::int64_t from, std::int64_t to) {
    Json list = Json::array();
    for (std::int64_t code = from; code <= to; ++code) {
        list.push_back(code);
    }
    return list;
}

// The outcome of a parse: "none", "release" or the failure's text.
std::string outcomeOf(const Json& answer, const QString& origin = kOrigin, const QString& pin = {}) {
    try {
        return WindowsRelease::parse(answer, origin, pin) ? "release" : "none";
    } catch (const FormatException& failure) {
        return failure.what();
    }
}

TEST(WindowsReleaseTest, ValidReleaseKeepsItsFieldsAndDefaults) {
    const auto release = WindowsRelease::parse(answerWith(validRelease()), kOrigin);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->versionName(), QStringLiteral("2.4.0"));
    EXPECT_EQ(release->versionCode(), 240);
    EXPECT_EQ(release->sizeBytes(), 52428800);
    EXPECT_EQ(release->sha256().toStdString(), kDigest);
    EXPECT_EQ(release->notes(), QStringLiteral("修复了若干问题"));
    EXPECT_EQ(release->updatePolicy(), QStringLiteral("optional"));
    EXPECT_EQ(release->delivery(), QStringLiteral("archive"));
    EXPECT_EQ(release->downloadUrl().toStdString(),
              "https://api.example.com:8443/v1/app/releases/windows/" + kDigest + ".zip");
    EXPECT_FALSE(release->signerSha256().has_value());
    EXPECT_FALSE(release->minimumVersionCode().has_value());
    EXPECT_TRUE(release->forcedVersionCodes().empty());
    EXPECT_EQ(release->minimumWindowsBuild(), 17763);
}

TEST(WindowsReleaseTest, NullOptionalFieldsTakeTheirDefaults) {
    Json release = validRelease();
    for (const char* key : {"updatePolicy", "delivery", "forceVersionCodes", "minimumWindowsBuild",
                            "minimumVersionCode", "signerSha256"}) {
        release[key] = nullptr;
    }
    const auto parsed = WindowsRelease::parse(answerWith(release), kOrigin);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, *WindowsRelease::parse(answerWith(validRelease()), kOrigin));
}

TEST(WindowsReleaseTest, AnswerShapes) {
    struct Case {
        const char* name;
        Json answer;
        std::string expected;
    };
    const Case cases[] = {
        {"not configured", Json{{"configured", false}}, "none"},
        {"not configured, null release", Json{{"configured", false}, {"release", nullptr}}, "none"},
        {"not configured with a release", Json{{"configured", false}, {"release", validRelease()}},
         kResponse},
        {"no configured", Json{{"release", validRelease()}}, kResponse},
        {"configured as text", Json{{"configured", "true"}, {"release", validRelease()}}, kResponse},
        {"configured without release", Json{{"configured", true}, {"release", nullptr}}, kResponse},
        {"release as a list", Json{{"configured", true}, {"release", Json::array({validRelease()})}},
         kResponse},
        {"answer as a list", Json::array(), kResponse},
        {"configured", answerWith(validRelease()), "release"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcomeOf(c.answer), c.expected) << c.name;
    }
}

// Each field's bounds: the last value that passes and the first that fails.
TEST(WindowsReleaseTest, FieldRules) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool passes;
    };
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const Case cases[] = {
        // Counted in UTF-16 units, not bytes.
        {"name of 100", [](Json& r) { r["versionName"] = repeated("版", 100); }, true},
        {"name of 101", [](Json& r) { r["versionName"] = repeated("v", 101); }, false},
        {"empty name", [](Json& r) { r["versionName"] = ""; }, false},
        {"name not trimmed", [](Json& r) { r["versionName"] = " "; }, true},
        {"no name", [](Json& r) { r.erase("versionName"); }, false},
        {"code 0", [](Json& r) { r["versionCode"] = 0; }, false},
        {"code at its limit", [](Json& r) { r["versionCode"] = 2100000000; }, true},
        {"code past its limit", [](Json& r) { r["versionCode"] = 2100000001; }, false},
        {"code as float", [](Json& r) { r["versionCode"] = 240.0; }, false},
        {"code as text", [](Json& r) { r["versionCode"] = "240"; }, false},
        {"size of 600 MiB", [](Json& r) { r["sizeBytes"] = 629145600; }, true},
        {"size one byte more", [](Json& r) { r["sizeBytes"] = 629145601; }, false},
        {"size 0", [](Json& r) { r["sizeBytes"] = 0; }, false},
        {"digest in upper case",
         [&](Json& r) {
             r["sha256"] = upper;
             r["downloadPath"] = "/v1/app/releases/windows/" + upper + ".zip";
         },
         false},
        {"digest of 63", [](Json& r) { r["sha256"] = kDigest.substr(1); }, false},
        {"digest with a newline", [](Json& r) { r["sha256"] = kDigest + "\n"; }, false},
        {"notes of 4000", [](Json& r) { r["notes"] = repeated("新", 4000); }, true},
        {"notes of 4001", [](Json& r) { r["notes"] = repeated("n", 4001); }, false},
        {"empty notes", [](Json& r) { r["notes"] = ""; }, true},
        {"no notes", [](Json& r) { r.erase("notes"); }, false},
        {"policy none", [](Json& r) { r["updatePolicy"] = "none"; }, true},
        {"policy force", [](Json& r) { r["updatePolicy"] = "force"; }, true},
        {"unknown policy", [](Json& r) { r["updatePolicy"] = "sometimes"; }, false},
        {"unknown delivery", [](Json& r) { r["delivery"] = "msi"; }, false},
        {"minimum equal to code", [](Json& r) { r["minimumVersionCode"] = 240; }, true},
        {"minimum above code", [](Json& r) { r["minimumVersionCode"] = 241; }, false},
        {"minimum 0", [](Json& r) { r["minimumVersionCode"] = 0; }, false},
        {"200 forced codes", [](Json& r) { r["forceVersionCodes"] = codes(1, 200); }, true},
        {"201 forced codes", [](Json& r) { r["forceVersionCodes"] = codes(1, 201); }, false},
        {"forced code twice",
         [](Json& r) {
             r["forceVersionCodes"] = {3, 3};
         },
         false},
        {"forced code of the release", [](Json& r) { r["forceVersionCodes"] = {240}; }, false},
        {"forced code 0", [](Json& r) { r["forceVersionCodes"] = {0}; }, false},
        {"forced code as text", [](Json& r) { r["forceVersionCodes"] = {"3"}; }, false},
        {"forced codes as object", [](Json& r) { r["forceVersionCodes"] = Json::object(); }, false},
        {"windows build 17762", [](Json& r) { r["minimumWindowsBuild"] = 17762; }, false},
        {"windows build 1000000", [](Json& r) { r["minimumWindowsBuild"] = 1000000; }, true},
        {"windows build 1000001", [](Json& r) { r["minimumWindowsBuild"] = 1000001; }, false},
        {"published without zone", [](Json& r) { r["publishedAt"] = "2026-03-01T08:00:00"; }, true},
        {"published as words", [](Json& r) { r["publishedAt"] = "yesterday"; }, false},
        {"no published time", [](Json& r) { r.erase("publishedAt"); }, false},
        {"path with the digest in upper case",
         [&](Json& r) { r["downloadPath"] = "/v1/app/releases/windows/" + upper + ".zip"; }, false},
        {"installer path of an archive",
         [](Json& r) { r["downloadPath"] = "/v1/app/releases/windows/installers/" + kDigest + ".exe"; },
         false},
        {"path to another host",
         [](Json& r) {
             r["downloadPath"] = "//files.example.net/v1/app/releases/windows/" + kDigest + ".zip";
         },
         false},
        {"no path", [](Json& r) { r.erase("downloadPath"); }, false},
    };
    for (const Case& c : cases) {
        Json release = validRelease();
        c.change(release);
        EXPECT_EQ(outcomeOf(answerWith(release)), c.passes ? "release" : kRelease) << c.name;
    }
}

TEST(WindowsReleaseTest, InstallerNeedsTheBuildsSignerPin) {
    Json installer = validRelease();
    installer["delivery"] = "installer";
    installer["signerSha256"] = kPin;
    installer["downloadPath"] = "/v1/app/releases/windows/installers/" + kDigest + ".exe";
    const QString pin = QString::fromStdString(kPin);

    // This build has no pin: no installer passes, whatever its signer.
    EXPECT_EQ(outcomeOf(answerWith(installer)), kRelease);
    EXPECT_EQ(outcomeOf(answerWith(installer), kOrigin, QStringLiteral("")), kRelease);

    const auto pinned = WindowsRelease::parse(answerWith(installer), kOrigin, pin);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->signerSha256(), pin);
    EXPECT_EQ(pinned->downloadUrl().toStdString(),
              "https://api.example.com:8443/v1/app/releases/windows/installers/" + kDigest + ".exe");

    Json otherSigner = installer;
    otherSigner["signerSha256"] = kDigest;
    EXPECT_EQ(outcomeOf(answerWith(otherSigner), kOrigin, pin), kRelease);
    Json unsigned_ = installer;
    unsigned_.erase("signerSha256");
    EXPECT_EQ(outcomeOf(answerWith(unsigned_), kOrigin, pin), kRelease);
    // A pin that is no digest pins nothing.
    Json shortSigner = installer;
    shortSigner["signerSha256"] = "abc";
    EXPECT_EQ(outcomeOf(answerWith(shortSigner), kOrigin, QStringLiteral("abc")), kRelease);
    // The archive path does not do for an installer.
    Json archivePath = installer;
    archivePath["downloadPath"] = "/v1/app/releases/windows/" + kDigest + ".zip";
    EXPECT_EQ(outcomeOf(answerWith(archivePath), kOrigin, pin), kRelease);
}

TEST(WindowsReleaseTest, ArchiveSignerIsKeptAsTextOrDropped) {
    Json release = validRelease();
    release["signerSha256"] = "abc";
    EXPECT_EQ(WindowsRelease::parse(answerWith(release), kOrigin)->signerSha256(), QStringLiteral("abc"));
    release["signerSha256"] = 7;
    EXPECT_FALSE(WindowsRelease::parse(answerWith(release), kOrigin)->signerSha256().has_value());
}

TEST(WindowsReleaseTest, OriginMustBeHttpsWithAHostAndNoUser) {
    const Json answer = answerWith(validRelease());
    for (const char* origin :
         {"http://api.example.com", "https://user@api.example.com", "https://user:secret@api.example.com",
          "https:///v1", "ftp://api.example.com", "", "api.example.com"}) {
        EXPECT_EQ(outcomeOf(answer, QString::fromLatin1(origin)), kRelease) << origin;
    }
    // The download stays on the origin's host, whatever path the origin has.
    const auto release = WindowsRelease::parse(answer, QStringLiteral("https://api.example.com/base/"));
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->downloadUrl().toStdString(),
              "https://api.example.com/v1/app/releases/windows/" + kDigest + ".zip");
}

// A development server on this machine speaks plain http; nothing else does.
TEST(WindowsReleaseTest, PlainHttpOnlyFromThisMachine) {
    const Json answer = answerWith(validRelease());
    for (const char* origin : {"http://127.0.0.1:8080", "http://localhost:8080"}) {
        const auto release = WindowsRelease::parse(answer, QString::fromLatin1(origin));
        ASSERT_TRUE(release.has_value()) << origin;
        EXPECT_EQ(release->downloadUrl().toStdString(),
                  origin + ("/v1/app/releases/windows/" + kDigest + ".zip"));
    }
    for (const char* origin :
         {"http://10.0.0.2:8080", "http://user@127.0.0.1", "http://127.0.0.1.example.com"}) {
        EXPECT_EQ(outcomeOf(answer, QString::fromLatin1(origin)), kRelease) << origin;
    }
}

TEST(WindowsReleaseTest, UpdateDecisions) {
    struct Case {
        const char* policy;
        std::optional<int> minimum;
        std::vector<int> forced;
        int installed;
        bool offered;
        bool required;
    };
    // The release is version 10.
    const Case cases[] = {
        {"none", std::nullopt, {}, 5, false, false},
        {"none", 8, {}, 3, false, false},
        {"optional", std::nullopt, {}, 9, true, false},
        {"optional", std::nullopt, {}, 10, false, false},
        {"optional", std::nullopt, {}, 11, false, false},
        {"optional", 6, {}, 5, true, true},
        {"optional", 6, {}, 6, true, false},
        {"optional", std::nullopt, {5}, 5, true, false},
        {"force", std::nullopt, {}, 1, true, true},
        {"force", std::nullopt, {}, 9, true, true},
        {"force", std::nullopt, {}, 10, false, false},
        {"force", std::nullopt, {5}, 5, true, true},
        {"force", std::nullopt, {5}, 6, true, false},
        {"force", std::nullopt, {5}, 4, true, false},
        {"force", 4, {}, 3, true, true},
        {"force", 4, {}, 4, true, false},
        {"force", 4, {7}, 7, true, true},
        {"force", 4, {7}, 8, true, false},
        {"force", 10, {}, 10, false, false},
    };
    for (const Case& c : cases) {
        Json release = validRelease();
        release["versionCode"] = 10;
        release["updatePolicy"] = c.policy;
        if (c.minimum) {
            release["minimumVersionCode"] = *c.minimum;
        }
        release["forceVersionCodes"] = c.forced;
        const auto parsed = WindowsRelease::parse(answerWith(release), kOrigin);
        ASSERT_TRUE(parsed.has_value());
        const std::string name = std::string(c.policy) + " min " +
                                 (c.minimum ? std::to_string(*c.minimum) : "-") + " forced " +
                                 std::to_string(c.forced.size()) + " at " + std::to_string(c.installed);
        EXPECT_EQ(parsed->offersUpdate(c.installed), c.offered) << name;
        EXPECT_EQ(parsed->requiresUpdate(c.installed), c.required) << name;
    }
}

TEST(WindowsReleaseTest, WindowsBuildFromTheSystemVersion) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> build;
    };
    const Case cases[] = {
        {"Microsoft Windows [Version 10.0.19045.3803]", 19045},
        {"Windows 11 Home 10.0.22631", 22631},
        {"\"Windows 10 Pro\" 10.0 (Build 19045)", std::nullopt},
        {"110.0.5", std::nullopt},
        {"10.0.19045a", std::nullopt},
        {"6.1.7601", std::nullopt},
        {"10.0.99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsRelease::parseWindowsBuild(QString::fromUtf8(c.text)), c.build) << c.text;
    }
}

}  // namespace
}  // namespace corvena::release
