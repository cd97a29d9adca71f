// Where a picture's bytes come from, who may see the account's token, and
// which plain addresses may be fetched at all.

#include "core/media/image_address.h"

#include <gtest/gtest.h>

namespace corvena::media {
namespace {

const model::MediaHostRules kHosts{{QStringLiteral("media.corvena.test")},
                                   QStringLiteral("bucket.corvena.test")};
const QString kStorageChat = QStringLiteral(
    "https://media.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
    "0123456789abcdef0123456789abcdef");

TEST(ImageAddress, RoutesOfAddresses) {
    const struct {
        QString address;
        ImageRoute route;
    } cases[] = {
        {QStringLiteral("/v1/media/images/0f8fad5b-d9cb-469f-a165-70867728950e/content"),
         ImageRoute::repository},
        {QStringLiteral("  /v1/media/images/abc/content  "), ImageRoute::repository},
        {QStringLiteral("https://anywhere.example/v1/media/images/abc/content"), ImageRoute::repository},
        // Rebased onto the service by the repository: the remote host is never asked.
        {QStringLiteral("http://remote.example/v1/media/images/abc/content"), ImageRoute::repository},
        {kStorageChat + QStringLiteral("-poster.jpg"), ImageRoute::repository},
        // Storage media hosts name no port: their pictures go through the storage client.
        {kStorageChat + QStringLiteral(".jpg"), ImageRoute::repository},
        {QStringLiteral("https://media.corvena.test/stickers/0f8fad5b-d9cb-469f-a165-70867728950e/"
                        "0123456789abcdef0123456789abcdef.webp"),
         ImageRoute::repository},
        {kStorageChat + QStringLiteral(".jpg?v=2"), ImageRoute::network},
        {QStringLiteral("https://media.corvena.test/banners/spring.png"), ImageRoute::network},
        {QStringLiteral("https://bucket.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
                        "0123456789abcdef0123456789abcdef.jpg"),
         ImageRoute::network},
        {QStringLiteral("https://cdn.example/pic.png"), ImageRoute::network},
        {QStringLiteral("http://127.0.0.1:8080/pic.png"), ImageRoute::network},
        {QStringLiteral("http://localhost/pic.png"), ImageRoute::network},
        {QStringLiteral("http://[::1]:9000/pic.png"), ImageRoute::network},
        {QStringLiteral("http://cdn.example/pic.png"), ImageRoute::none},
        {QStringLiteral("http://10.0.0.2/pic.png"), ImageRoute::none},
        {QString(), ImageRoute::none},
        {QStringLiteral("   "), ImageRoute::none},
        {QStringLiteral("https://user:secret@cdn.example/pic.png"), ImageRoute::none},
        {QStringLiteral("https://user@anywhere.example/v1/media/images/abc/content"), ImageRoute::none},
        {QStringLiteral("file:///v1/media/images/abc/content"), ImageRoute::none},
        {QStringLiteral("ftp://cdn.example/pic.png"), ImageRoute::none},
        {QStringLiteral("data:image/png;base64,AAAA"), ImageRoute::none},
        {QStringLiteral("relative/pic.png"), ImageRoute::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(routeImageAddress(c.address, kHosts), c.route);
    }
}

TEST(ImageAddress, TokenOnlyForTheServiceAndStorage) {
    const MediaRequestPolicy policy{
        QUrl(QStringLiteral("https://api.corvena.test")),
        {QStringLiteral("media.corvena.test"), QStringLiteral("bucket.corvena.test")}};
    const MediaRequestPolicy local{QUrl(QStringLiteral("http://127.0.0.1:8123")), {}};
    const struct {
        const MediaRequestPolicy& policy;
        const char* url;
        bool token;
    } cases[] = {
        {policy, "https://api.corvena.test/v1/media/images/abc/content", true},
        {policy, "https://API.corvena.test:443/v1/users/me", true},
        {policy, "https://api.corvena.test:8443/v1/media/images/abc/content", false},
        {policy, "http://api.corvena.test/v1/media/images/abc/content", false},
        {policy, "https://media.corvena.test/chat/x.jpg", true},
        {policy, "https://bucket.corvena.test/chat/x.jpg", true},
        {policy, "http://media.corvena.test/chat/x.jpg", false},
        {policy, "https://api.corvena.test.evil.example/pic.png", false},
        {policy, "https://cdn.example/pic.png", false},
        {policy, "https://user:pw@api.corvena.test/v1/users/me", false},
        {local, "http://127.0.0.1:8123/v1/media/images/abc/content", true},
        {local, "http://127.0.0.1:9999/v1/media/images/abc/content", false},
        {local, "http://localhost:8123/v1/media/images/abc/content", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.policy.mayCarryAccountToken(QUrl(QString::fromUtf8(c.url))), c.token);
    }
}

TEST(ImageAddress, PlainHttpOnlyOnLoopback) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cdn.example/a.png", true},
        {"http://127.0.0.1/a.png", true},
        {"http://127.8.9.1:81/a.png", true},
        {"http://localhost:5000/a.png", true},
        {"http://LOCALHOST/a.png", true},
        {"http://[::1]/a.png", true},
        {"http://cdn.example/a.png", false},
        {"http://192.168.1.5/a.png", false},
        {"http://localhost.evil.example/a.png", false},
        {"http://127.0.0.1.evil.example/a.png", false},
        {"https://user@cdn.example/a.png", false},
        {"ftp://127.0.0.1/a.png", false},
        {"https:///a.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MediaRequestPolicy::allowsFetch(QUrl(QString::fromUtf8(c.url))), c.allowed);
    }
}

TEST(ImageAddress, ServerGivenAddressesCarryTheTokenOnlyToTheServiceAndStorage) {
    const MediaRequestPolicy policy{
        QUrl(QStringLiteral("https://api.corvena.test")),
        {QStringLiteral("media.corvena.test"), QStringLiteral("bucket.corvena.test")}};
    const MediaRequestPolicy local{QUrl(QStringLiteral("http://127.0.0.1:8123")), {}};
    enum Outcome { token, plain, refused };
    const struct {
        const MediaRequestPolicy& policy;
        const char* address;
        Outcome outcome;
        const char* url;  // where it leads, when fetched
    } cases[] = {
        {policy, "/v1/chats/c/attachments/a/h264", token,
         "https://api.corvena.test/v1/chats/c/attachments/a/h264"},
        {policy, "  v1/videos/a.mp4 ", token, "https://api.corvena.test/v1/videos/a.mp4"},
        {policy, "https://api.corvena.test/v1/videos/a.mp4", token,
         "https://api.corvena.test/v1/videos/a.mp4"},
        {policy, "https://media.corvena.test/chat/a.mp4", token, "https://media.corvena.test/chat/a.mp4"},
        {policy, "https://bucket.corvena.test/chat/a.mp4", token, "https://bucket.corvena.test/chat/a.mp4"},
        // Another host, or the service on another port, is asked without the token.
        {policy, "https://cdn.example/a.mp4", plain, "https://cdn.example/a.mp4"},
        {policy, "//cdn.example/v1/videos/a.mp4", plain, "https://cdn.example/v1/videos/a.mp4"},
        {policy, "https://api.corvena.test.evil.example/a.mp4", plain,
         "https://api.corvena.test.evil.example/a.mp4"},
        {policy, "https://api.corvena.test:8443/a.mp4", plain, "https://api.corvena.test:8443/a.mp4"},
        // Plain http leaves the machine: never fetched.
        {policy, "http://api.corvena.test/v1/videos/a.mp4", refused, ""},
        {policy, "http://media.corvena.test/chat/a.mp4", refused, ""},
        // User information hides the real host.
        {policy, "https://api.corvena.test@evil.example/a.mp4", refused, ""},
        {policy, "https://user:pw@api.corvena.test/a.mp4", refused, ""},
        {policy, "/\\evil.example/a.mp4", refused, ""},
        {policy, "file:///etc/passwd", refused, ""},
        {policy, "ftp://media.corvena.test/a.mp4", refused, ""},
        {policy, "", refused, ""},
        {policy, "   ", refused, ""},
        // A loopback service in tests and local runs.
        {local, "/v1/x", token, "http://127.0.0.1:8123/v1/x"},
        {local, "http://localhost:8123/v1/x", plain, "http://localhost:8123/v1/x"},
        {local, "http://127.0.0.1:9999/v1/x", plain, "http://127.0.0.1:9999/v1/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto target = c.policy.resolveServerAddress(QString::fromUtf8(c.address));
        if (c.outcome == refused) {
            EXPECT_FALSE(target);
            continue;
        }
        ASSERT_TRUE(target);
        EXPECT_EQ(target->url.toString(), QString::fromUtf8(c.url));
        EXPECT_EQ(target->withToken, c.outcome == token);
    }
}

}  // namespace
}  // namespace corvena::media
