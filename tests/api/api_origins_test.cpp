#include "core/api/api_origins.h"

#include <gtest/gtest.h>

#include "core/api/api_client.h"
#include "core/base/app_config.h"

namespace corvena::api {
namespace {

const AppConfig kShipped;

TEST(ApiOriginsTest, PreferredApiUrlMapsOnlyBareHttpsOriginsOfTheEarlierHosts) {
    const QString official = kShipped.officialApiOrigin();
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"https://api.ruvex.app", official},
        {"https://api.ruvex.app:443/", official},
        {"https://www.ruvex.app/", official},
        // Saved accounts carry the storage origin; they must reach the official API too.
        {"https://ruvex.app", official},
        {"https://api.ruvex.app/v1", "https://api.ruvex.app/v1"},
        {"https://api.ruvex.app/?x=1", "https://api.ruvex.app/?x=1"},
        {"https://api.ruvex.app:8443", "https://api.ruvex.app:8443"},
        {"http://api.ruvex.app", "http://api.ruvex.app"},
        {"https://me@api.ruvex.app", "https://me@api.ruvex.app"},
        {"https://dev.example", "https://dev.example"},
        {"::not a url", "::not a url"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferredApiUrl(c.input, kShipped), c.expected) << c.input.toStdString();
    }
}

TEST(ApiOriginsTest, ApiUriAcceptsHttpsAndLoopbackHttpOriginsOnly) {
    const struct {
        QString input;
        QString expected;  // empty: refused
    } cases[] = {
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"https://dev.example/", "https://dev.example"},
        {"https://dev.example:8443", "https://dev.example:8443"},
        {"http://10.0.2.2:8080", ""},  // an ordinary LAN address on a desktop
        {"http://dev.example", ""},
        {"https://me:secret@dev.example", ""},
        {"https://dev.example/v1", ""},
        {"https://dev.example?q=1", ""},
        {"https://dev.example#top", ""},
        {"ftp://dev.example", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        if (c.expected.isEmpty()) {
            EXPECT_THROW(_apiUri(c.input), std::invalid_argument);
        } else {
            EXPECT_EQ(_apiUri(c.input).toString(), c.expected);
        }
    }
}

TEST(ApiOriginsTest, StorageOriginIsSharedByEveryHostOfTheOfficialService) {
    const QString canonical = kShipped.canonicalStorageOrigin();
    EXPECT_NE(canonical, kShipped.officialApiOrigin());
    for (const QString& host : kShipped.storageHosts()) {
        EXPECT_EQ(apiStorageOrigin(QUrl("https://" + host), kShipped), canonical) << host.toStdString();
        EXPECT_EQ(apiStorageOrigin(QUrl("https://" + host + ":443/"), kShipped), canonical)
            << host.toStdString();
    }
    EXPECT_EQ(apiStorageOrigin(QUrl("http://127.0.0.1:8080"), kShipped), "http://127.0.0.1:8080");
    EXPECT_EQ(apiStorageOrigin(QUrl("https://api.corvena.app:8443"), kShipped),
              "https://api.corvena.app:8443");
    EXPECT_EQ(apiStorageOrigin(QUrl("http://api.corvena.app"), kShipped), "http://api.corvena.app");
}

TEST(ApiOriginsTest, OnlyTheChatListGroupListAndMessageReadsAreRaced) {
    const QString chat = QStringLiteral("0b9d3c1e-6f1a-4c8e-9a7b-2d4e6f8a0b1c");
    const struct {
        QString method;
        QString path;
        bool hedged;
    } cases[] = {
        {"GET", "/v1/chats", true},
        {"GET", "/v1/groups", true},
        {"GET", "/v1/chats/" + chat + "/messages", true},
        {"GET", "/v1/chats/" + chat + "/messages/sync", true},
        {"POST", "/v1/chats", false},
        {"HEAD", "/v1/chats", false},
        {"GET", "/v1/chats/" + chat, false},
        {"GET", "/v1/chats/short/messages", false},
        {"GET", "/v1/chats/" + chat + "/messages/older", false},
        {"GET", "/v1/feed", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_canHedgeRead(c.method, c.path), c.hedged)
            << c.method.toStdString() << ' ' << c.path.toStdString();
    }
}

QStringList fallbackTexts(const RuvexApiClient& client) {
    QStringList texts;
    for (const QUrl& origin : client.fallbackOrigins()) {
        texts.append(originText(origin));
    }
    return texts;
}

TEST(ApiOriginsTest, FallbackOriginsStayOnTheAccountsOwnServer) {
    const QString official = kShipped.officialApiOrigin();
    const struct {
        const char* name;
        QString base;
        QStringList candidates;
        QStringList expected;
    } cases[] = {
        {"official keeps the official origin alone",
         official,
         {"https://api.ruvex.app", "https://other.example", official},
         {official}},
        {"official without candidates", official, {}, {official}},
        {"a legacy base is official", "https://api.ruvex.app", {"https://other.example"}, {official}},
        {"development keeps its https origins and never the official one",
         "https://dev.example",
         {"https://a.example", "https://b.example/", official, "https://api.ruvex.app"},
         {"https://a.example", "https://b.example"}},
        {"development without candidates has no fallback", "http://127.0.0.1:8080", {}, {}},
        {"plain http, paths and repeats are dropped",
         "https://dev.example",
         {"http://127.0.0.1:8080", "https://a.example/v1", "https://a.example", "https://a.example:443"},
         {"https://a.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto client = RuvexApiClient::create(std::nullopt, c.base, ApiClientOptions{});
        client->configureOrigins(c.candidates);
        EXPECT_EQ(fallbackTexts(*client), c.expected);
        EXPECT_EQ(client->isOfficialBase(), c.expected.contains(official));
        client->close();
    }
}

TEST(ApiOriginsTest, ConstructionRefusesBaseUrlsThatAreNoAcceptableOrigin) {
    for (const QString base : {"http://dev.example", "https://dev.example/v1", "mailto:me@dev.example", ""}) {
        EXPECT_THROW(RuvexApiClient::create(std::nullopt, base, ApiClientOptions{}), std::invalid_argument)
            << base.toStdString();
    }
}

}  // namespace
}  // namespace corvena::api
