/*
 * Checks the small value rules around the API client by calling its helpers directly: which ids
 * and handles are accepted, how a page query is built and a page answer read, which text an error
 * answer yields, how profile links become absolute and how the computer is named. The answers are
 * parsed from JSON literals. The tests share no state, and the one that creates a client also
 * closes it.
 */
#include "core/api/api_values.h"

#include <gtest/gtest.h>

#include <QSysInfo>

#include "core/api/api_client.h"
#include "core/api/client_metadata.h"
#include "core/base/errors.h"

namespace corvena::api {
namespace {

TEST(ApiValuesTest, IdentifierChecks) {
    const QString uuid = QStringLiteral("0B9D3C1E-6f1a-4c8e-9a7b-2d4e6f8a0b1c");
    EXPECT_EQ(_id(uuid), uuid);
    // The strict check does not tidy its input: one leading space is enough to refuse an id, while
    // _uuidOrNull trims first and answers nullopt for text such as "alice".
    for (const QString bad :
         {"", "0b9d3c1e6f1a4c8e9a7b2d4e6f8a0b1c", " 0b9d3c1e-6f1a-4c8e-9a7b-2d4e6f8a0b1c", "../x"}) {
        EXPECT_THROW(_id(bad), std::invalid_argument) << bad.toStdString();
    }
    EXPECT_EQ(_uuidOrNull("  " + uuid + "\n"), uuid);
    EXPECT_EQ(_uuidOrNull("alice"), std::nullopt);

    EXPECT_EQ(_handle("  @Alice_01 "), "alice_01");
    // Only one @ is dropped, so "@@alice" still holds one and is refused. Lengths of 2 and 33 are
    // both out of range.
    for (const QString& bad :
         QStringList{"al", "@@alice", "ali ce", "alice!", QString(33, QLatin1Char('a'))}) {
        EXPECT_THROW(_handle(bad), std::invalid_argument) << bad.toStdString();
    }
}

TEST(ApiValuesTest, PageQueryAndPageReaders) {
    EXPECT_THROW(_pageQuery(0), std::out_of_range);
    EXPECT_THROW(_pageQuery(101), std::out_of_range);
    EXPECT_EQ(_pageQuery(100, QStringLiteral("c_1")), (QueryItems{{"limit", "100"}, {"cursor", "c_1"}}));
    EXPECT_EQ(_pageQuery(1), (QueryItems{{"limit", "1"}}));

    const ApiPage<Json> page =
        _page(Json::parse(R"({"items":[{"id":"a"}],"nextCursor":"n","observedAt":null})"));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0]["id"], "a");
    EXPECT_EQ(page.nextCursor, "n");
    EXPECT_EQ(page.observedAt, std::nullopt);

    const Json mixed = Json::parse(R"({"items":[{"id":"a"}, 7, "x"]})");
    EXPECT_THROW(_page(mixed), TypeException);
    // A row that is no object keeps its place as a marker naming its JSON type, so three rows stay
    // three. _page refuses the same answer as a whole.
    const ApiPage<Json> messages = _messagePage(mixed);
    ASSERT_EQ(messages.items.size(), 3u);
    EXPECT_EQ(messages.items[1], Json({{"_invalidRowType", "number"}}));
    EXPECT_EQ(messages.items[2], Json({{"_invalidRowType", "string"}}));

    for (const char* bad : {R"({"items":{}})", R"({})", R"({"items":[],"nextCursor":5})", R"([])"}) {
        EXPECT_THROW(_page(Json::parse(bad)), TypeException) << bad;
        EXPECT_THROW(_messagePage(Json::parse(bad)), TypeException) << bad;
    }
}

TEST(ApiValuesTest, ErrorMessageReadsTextOrListMessages) {
    EXPECT_EQ(RuvexApiClient::_errorMessage(Json::parse(R"({"message":"用户不存在"})")), "用户不存在");
    EXPECT_EQ(RuvexApiClient::_errorMessage(Json::parse(R"({"message":["a", 2, "b"]})")), "a; 2; b");
    for (const char* other : {R"({"message":7})", R"({"error":"x"})", R"("text")", "null"}) {
        EXPECT_EQ(RuvexApiClient::_errorMessage(Json::parse(other)), "API 请求失败") << other;
    }
}

TEST(ApiValuesTest, ProfileUrlsBecomeAbsoluteAgainstTheBase) {
    const auto client = RuvexApiClient::create(std::nullopt, "https://dev.example:8443", ApiClientOptions{});
    EXPECT_EQ(client->_absoluteApiUrl("/media/a.png?s=1"), "https://dev.example:8443/media/a.png?s=1");
    // Only a single leading slash gets the base in front. Two slashes already name a host, so
    // "//cdn.example/a.png" must stay as it is.
    for (const QString unchanged : {"https://cdn.example/a.png", "//cdn.example/a.png", "media/a.png", ""}) {
        EXPECT_EQ(client->_absoluteApiUrl(unchanged), unchanged) << unchanged.toStdString();
    }
    const Json profile = client->_normalizeProfileResponse(
        Json::parse(R"({"avatarUrl":"/a.png","backgroundUrl":null,"bio":"/b.png"})"));
    EXPECT_EQ(profile["avatarUrl"], "https://dev.example:8443/a.png");
    EXPECT_TRUE(profile["backgroundUrl"].is_null());
    // Only the link fields are rewritten; a bio that happens to look like a path is plain text.
    EXPECT_EQ(profile["bio"], "/b.png");
    client->close();
}

TEST(ApiValuesTest, OsVersionIsTheFirstLineCut) {
    EXPECT_EQ(firstVersionLine("  Debian 12 \r\n\r\nkernel 6.1\n"), "Debian 12");
    EXPECT_EQ(firstVersionLine(QString(200, QLatin1Char('x'))).size(), 120);
    const ClientDeviceMetadata device = loadPlatformDeviceMetadata();
    EXPECT_EQ(device.platform, "Linux");
    EXPECT_EQ(device.platform.toLower(), QString::fromLatin1(kPlatformKey));
    EXPECT_EQ(device.hostName, QSysInfo::machineHostName());
    EXPECT_FALSE(device.osVersion.isEmpty());
    EXPECT_FALSE(device.osVersion.contains(QLatin1Char('\n')));
}

TEST(ApiValuesTest, TheComputerIsNamedByItsHostAndPlatform) {
    struct Case {
        QString host;
        QString login;
        QString encryption;
    } cases[] = {
        {"studio", "studio (Linux)", "studio (Linux desktop)"},
        {"  studio \n", "studio (Linux)", "studio (Linux desktop)"},
        {"", "Linux", "Linux desktop"},
        {QString(80, u'h'), QString(64, u'h') + " (Linux)", QString(64, u'h') + " (Linux desktop)"},
    };
    // The host is trimmed and cut to 64 characters before the platform is added, so 80 letters
    // become 64 plus " (Linux)". An empty host leaves the platform alone, without brackets.
    for (const Case& c : cases) {
        const ClientDeviceMetadata device{"Linux", "Debian 12", c.host};
        EXPECT_EQ(device.deviceName(), c.login) << c.host.toStdString();
        // The encryption devices list draws a computer for a name holding "desktop".
        EXPECT_EQ(device.encryptionDeviceName(), c.encryption) << c.host.toStdString();
    }
}

}  // namespace
}  // namespace corvena::api
