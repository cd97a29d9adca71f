// The small pieces behind social images, avatars and the storage page: the
// shared cache key, the avatar record with its digest, the bounded memory,
// the classification of cached files by their first bytes, and the avatar
// log line with its secrets masked.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <stdexcept>

#include "core/base/errors.h"
#include "core/media/avatar_diagnostics.h"
#include "core/media/byte_memory.h"
#include "core/media/media_cache.h"
#include "core/media/social_image_keys.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

using repository::StorageCategory;

// The address checks below use these two hosts. The first member is a list, the second a single
// address.
const model::MediaHostRules kHosts{{QStringLiteral("media.corvena.test")},
                                   QStringLiteral("bucket.corvena.test")};

// Two links to one stored object, signed at different times, must meet in one cache entry. The
// test then does the same for the image route under different servers.
TEST(SocialImageKey, SignedStorageLinksShareOneKeyAndImageRoutesTheirPath) {
    const QString object = QStringLiteral(
        "https://bucket.corvena.test/chat/0f8fad5b-d9cb-469f-a165-70867728950e/"
        "0123456789abcdef0123456789abcdef.jpg");
    // arg() fills every place of the lowest marker at once, so one start and one end time go into
    // both the sign time and the key time.
    const QString signature = QStringLiteral(
        "?q-sign-algorithm=sha1&q-ak=AKID1234&q-sign-time=%1;%2&q-key-time=%1;%2"
        "&q-header-list=host&q-url-param-list=&q-signature=%3");
    const QString first = object + signature.arg(1700000000).arg(1900000000).arg(QString(40, u'a'));
    const QString second = object + signature.arg(1700000100).arg(1900000100).arg(QString(40, u'b'));
    // If the rules did not take this for a storage address, the key checks below would be about
    // some other path, so the test stops here.
    ASSERT_TRUE(model::isCosMediaUrl(first, kHosts));
    // The key ends with the question mark: the signature is cut off, but the key still differs
    // from the bare address of the object.
    EXPECT_EQ(socialImageKey(first, kHosts), object + u'?');
    EXPECT_EQ(socialImageKey(second, kHosts), object + u'?');

    const QString route = QStringLiteral("/v1/media/images/0f8fad5b-d9cb-469f-a165-70867728950e/content");
    // The bare path, an https server and a local server with a port all give the path, so a change
    // of server keeps the cached image.
    EXPECT_EQ(socialImageKey(route, kHosts), route);
    EXPECT_EQ(socialImageKey(QStringLiteral("https://api.corvena.test") + route, kHosts), route);
    EXPECT_EQ(socialImageKey(QStringLiteral("http://127.0.0.1:9000") + route, kHosts), route);
    // A query or a fragment keeps the whole address; so does any other address.
    const QString invite = route + QStringLiteral("?invite=") + QString(32, u'k');
    // The invite stays in the key, so an image read through an invite does not share an entry with
    // the plain route.
    EXPECT_EQ(socialImageKey(invite, kHosts), invite);
    EXPECT_EQ(socialImageKey(route + QStringLiteral("#x"), kHosts), route + QStringLiteral("#x"));
    EXPECT_EQ(socialImageKey(QStringLiteral("https://pics.test/a.png"), kHosts),
              QStringLiteral("https://pics.test/a.png"));
}

TEST(AvatarRecord, CarriesTheDigestOfItsImage) {
    const QByteArray image("\x89PNG avatar");
    const QByteArray record = avatarRecord(image);
    // The image has 11 bytes, so the record has 43.
    EXPECT_EQ(record.size(), image.size() + 32);
    EXPECT_EQ(avatarRecordImage(record), image);

    QByteArray damaged = record;
    // Writing detaches this copy, so the record itself stays whole for the next check. With the
    // digest in front, index 40 is byte 8 of the image, a 't' that becomes 'X' and no longer fits
    // the digest.
    damaged[40] = 'X';
    EXPECT_FALSE(avatarRecordImage(damaged));
    // Exactly 32 bytes leave nothing for the image, and that is refused rather than read as an
    // empty image.
    EXPECT_FALSE(avatarRecordImage(record.left(32))) << "a digest without an image";
    EXPECT_FALSE(avatarRecordImage(QByteArray()));
}

TEST(ByteMemory, EvictsTheLeastRecentlyUsedByBytesAndEntries) {
    // The 257 entries hold 2570 bytes, far below the byte limits, so it is the limit of 256
    // entries that evicts here.
    ByteMemory avatars(16777216, 16777216, 256);
    for (int i = 0; i < 257; ++i) {
        avatars.put(QString::number(i), QByteArray(10, 'a'));
    }
    EXPECT_FALSE(avatars.contains(QStringLiteral("0")));
    EXPECT_TRUE(avatars.contains(QStringLiteral("1")));
    // size() counts entries, while totalBytes() below counts their content.
    EXPECT_EQ(avatars.size(), 256);

    // A use makes an entry the newest; a peek does not.
    ByteMemory memory(100, 100);
    memory.put(QStringLiteral("a"), QByteArray(40, 'a'));
    memory.put(QStringLiteral("b"), QByteArray(40, 'b'));
    // take() counts as a use and leaves the entry in place: the 80 bytes checked below are "a" and
    // "c". If peek() counted too, "a" would be the oldest and would go instead of "b".
    ASSERT_TRUE(memory.take(QStringLiteral("a")));
    ASSERT_TRUE(memory.peek(QStringLiteral("b")));
    // 40 + 40 + 40 is 120, over the limit of 100. Dropping "b" brings it back to 80, and put()
    // returns the keys it dropped.
    const auto evicted = memory.put(QStringLiteral("c"), QByteArray(40, 'c'));
    EXPECT_EQ(evicted, std::list<QString>{QStringLiteral("b")});
    EXPECT_EQ(memory.totalBytes(), 80);

    // Too large for the memory: not kept, and a previous entry of the key goes too.
    memory.put(QStringLiteral("c"), QByteArray(101, 'c'));
    EXPECT_FALSE(memory.contains(QStringLiteral("c")));
    // The 40 bytes of "a" remain: a refused value evicts no other entry.
    EXPECT_EQ(memory.totalBytes(), 40);
    // A value of exactly the limit is kept, but it needs all the room, so "a" is evicted.
    EXPECT_TRUE(memory.put(QStringLiteral("d"), QByteArray(100, 'd')).size() == 1);
    EXPECT_EQ(memory.totalBytes(), 100);
}

TEST(CacheHeader, FirstBytesDecideTheCategory) {
    const struct {
        const char* what;
        // The RIFF rows give their length because they contain zero bytes, where a plain C string
        // would end.
        QByteArray header;
        // A header that is unknown or too short counts as files. The category other is for content
        // that opens like JSON.
        StorageCategory category;
    } cases[] = {
        {"jpeg", QByteArray::fromHex("ffd8ffe0"), StorageCategory::images},
        {"png", QByteArray::fromHex("89504e470d0a1a0a"), StorageCategory::images},
        {"gif", QByteArray("GIF89a"), StorageCategory::images},
        {"webp", QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), StorageCategory::images},
        {"riff without webp", QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16), StorageCategory::files},
        {"riff cut short", QByteArray("RIFF\x10\x00\x00\x00WE", 10), StorageCategory::files},
        {"mp4", QByteArray::fromHex("0000001866747970"), StorageCategory::videos},
        {"matroska", QByteArray::fromHex("1a45dfa3"), StorageCategory::videos},
        {"json object", QByteArray("{\"a\":1}"), StorageCategory::other},
        {"json array", QByteArray("[1]"), StorageCategory::other},
        {"pdf", QByteArray("%PDF-1.7"), StorageCategory::files},
        {"empty", QByteArray(), StorageCategory::files},
        {"two bytes of jpeg", QByteArray::fromHex("ffd8"), StorageCategory::files},
    };
    for (const auto& testCase : cases) {
        // Names the row in a failure message; the loop goes on to the remaining rows.
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(classifyCacheHeader(testCase.header), testCase.category);
    }
}

TEST(AvatarDiagnosticsLine, KeepsAddressesShortAndSecretsOut) {
    // User, password, query and fragment go, while the port stays.
    EXPECT_EQ(AvatarDiagnostics::safeUrl(QStringLiteral("https://user:pw@cdn.test:8443/a/b.png?sig=1#f")),
              QStringLiteral("https://cdn.test:8443/a/b.png"));
    EXPECT_EQ(AvatarDiagnostics::safeUrl(QStringLiteral("https://cdn.test/a.png?x=1")),
              QStringLiteral("https://cdn.test/a.png"));
    EXPECT_EQ(AvatarDiagnostics::safeUrl(QStringLiteral("  /v1/media/images/x/content?invite=abc ")),
              QStringLiteral("/v1/media/images/x/content"));
    // An address that cannot be parsed gives a fixed mark, so none of its text reaches the log.
    EXPECT_EQ(AvatarDiagnostics::safeUrl(QStringLiteral("http://[::1")), QStringLiteral("[invalid-url]"));

    // One text holds each form of secret, an address, a line break with a tab, and a run of 90
    // letters that must be masked for its length alone.
    const QString redacted = AvatarDiagnostics::redact(
        QStringLiteral("failed: Bearer abc.def authorization: xyz password=\"p w\" api_key='k1' see "
                       "https://cdn.test/x?y=1\n\tnext ") +
        QString(90, u'Z'));
    EXPECT_FALSE(redacted.contains(QStringLiteral("abc.def")));
    EXPECT_FALSE(redacted.contains(QStringLiteral("xyz")));
    EXPECT_FALSE(redacted.contains(QStringLiteral("p w")));
    EXPECT_FALSE(redacted.contains(QStringLiteral("k1")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("Bearer [redacted]")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("authorization: [redacted]")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("password=[redacted]")));
    // Either form will do, with the quotes kept or dropped, as long as the value is gone.
    EXPECT_TRUE(redacted.contains(QStringLiteral("api_key='[redacted]'")) ||
                redacted.contains(QStringLiteral("api_key=[redacted]")));
    // The line break and the tab have become one space.
    EXPECT_TRUE(redacted.contains(QStringLiteral("see [url] next [redacted]")));
    // The 300 characters are cut to 240. The words are short, so the masking of long runs does not
    // shorten the text first.
    EXPECT_EQ(AvatarDiagnostics::redact(QStringLiteral("ab ").repeated(100)).size(), 240);

    QStringList printed;
    // The sink holds a reference to the list, so the list is declared first and outlives it.
    const AvatarDiagnostics diagnostics([&printed](const QString& line) { printed << line; });
    diagnostics.record(QStringLiteral("cache-write-error"), QStringLiteral("https://cdn.test/a.png?token=t"),
                       {.cacheKey = QStringLiteral("/a"),
                        .bytes = 12,
                        .error = std::make_exception_ptr(StateException("token=secret failed"))});
    // The next check reads the first line, which must exist.
    ASSERT_EQ(printed.size(), 1);
    // The whole line is compared, so the order of the keys counts too. The token is gone from both
    // the address and the error text.
    EXPECT_EQ(
        printed[0],
        QStringLiteral("Corvena avatar {\"phase\":\"cache-write-error\",\"avatarUrl\":\"https://cdn.test/"
                       "a.png\",\"cacheKey\":\"/a\",\"bytes\":12,\"errorType\":\"StateException\","
                       "\"error\":\"token=[redacted] failed\"}"));
}

}  // namespace
}  // namespace corvena::media

namespace corvena::media {
namespace {

// Restores one environment variable when it goes.
class EnvironmentValue {
public:
    // The old value is read in the initializer list, before the body changes the variable. Passing
    // no value removes the variable.
    EnvironmentValue(const char* name, std::optional<QByteArray> value)
        : _name(name),
          _previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~EnvironmentValue() {
        if (_previous) {
            qputenv(_name, *_previous);
        } else {
            qunsetenv(_name);
        }
    }

private:
    // The pointer is kept without a copy, so the name must outlive the object, as a string literal
    // does.
    const char* _name;
    // Empty when the variable was not set, which is different from being set to an empty text.
    std::optional<QByteArray> _previous;
};

TEST(CacheRoot, IsTheUsersOwnPrivateFolderNeverTheSharedTemporaryOne) {
    // Declared before the variable that points to it, so that variable is restored before the
    // folder is removed.
    QTemporaryDir home;
    {
        // These are named objects so that they last to the end of the block; a temporary would
        // restore its variable at once.
        const EnvironmentValue local("LOCALAPPDATA", std::nullopt);
        const EnvironmentValue xdg("XDG_CACHE_HOME", std::nullopt);
        const EnvironmentValue user("HOME", std::nullopt);
        const QString root = MediaCache(QStringLiteral("origin:user")).rootPath();
        // Even with no home folder known, the root must not fall back to the temporary folder.
        EXPECT_FALSE(root.startsWith(QDir::tempPath())) << root.toStdString();
        EXPECT_TRUE(root.endsWith(QStringLiteral("/.cache/Ruvex/media/") +
                                  MediaCache::nameHash(QStringLiteral("origin:user"))));
    }
    const EnvironmentValue local("LOCALAPPDATA", home.path().toUtf8());
    MediaCache cache(QStringLiteral("origin:user"));
    // Waits until the write is done, so that the root folder exists when its permissions are read.
    testing::waitForTask(cache.put(QStringLiteral("social"), QStringLiteral("k"), QByteArray("x")));
    const QFile::Permissions permissions = QFileInfo(cache.rootPath()).permissions();
    // A missing folder reports no permissions at all and would pass the next check alone; this one
    // catches that.
    EXPECT_TRUE(permissions & QFile::WriteOwner);
    // One of these bits is enough to fail, so group and others must have no access whatever.
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther |
                                QFile::ExeGroup | QFile::ExeOther));
}

}  // namespace
}  // namespace corvena::media
