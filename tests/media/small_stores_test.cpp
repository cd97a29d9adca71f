// The account's small media stores in a real preferences file: remembered
// picture ratios (damaged members kept as they were stored) and link
// previews (a damaged map restores nothing), across a restart.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "core/media/local_preview_cache.h"
#include "core/media/media_helpers.h"
#include "core/media/persistent_media_geometry.h"
#include "core/storage/preferences_store.h"
#include "support/task_helpers.h"

namespace corvena::media {
namespace {

// Checks what the small media stores keep, drop and write back, using a preferences file in a
// temporary folder. A test puts a raw value under a key, builds the store on it, reads and changes
// entries, then looks at the stored value again, in some tests after the preferences were
// reopened. The geometry store skips single members it cannot read and leaves them in place, while
// the preview cache refuses the whole map for one bad entry. Preview changes are saved later, so
// tests run the event loop or call flush or dispose before reading. Byte builders supply picture
// headers for the ratio reader, and the last test covers labels, digests and temporary scan files.
QByteArray picture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    // The buffer writes straight into bytes, and it has to be open for writing before save can use
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is asked before the clock, so it is tried at least once and a condition that
    // already holds returns without running any events.
    while (!condition()) {
        if (elapsed.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SmallStoreTest : public ::testing::Test {
protected:
    QString file() const { return folder.filePath(QStringLiteral("preferences.json")); }
    // A new process: the preferences read again from the file.
    void restart() { preferences = std::make_unique<PreferencesStore>(file()); }
    // A missing key reads as null JSON, so a comparison with it fails in the test instead of
    // reading an empty optional.
    json::Json stored(const char* key) const { return preferences->value(key).value_or(json::Json()); }

    // Declared before preferences, whose initializer already asks the folder for the file path.
    // The reverse order on destruction also lets the store go before the folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(file());
};

TEST_F(SmallStoreTest, GeometrySurvivesARestartAndKeepsMembersItCannotRead) {
    const char* key = "ruvex_media_geometry_v1:ns";
    // Only "wide" is a usable ratio. The next four must come back unchanged, and "replaced" is
    // just as unreadable but gets overwritten below.
    const json::Json damaged = {{"wide", 1.5},
                                {"text", "wide"},
                                {"zero", 0},
                                {"negative", -2},
                                {"later", {{"w", 16}, {"h", 9}}},
                                {"replaced", "unknown"}};
    ASSERT_TRUE(preferences->set(key, damaged));
    {
        // The inner scope ends this geometry before restart replaces the store it was built on.
        MediaGeometry geometry(*preferences, QString::fromLatin1(key));
        EXPECT_EQ(geometry.ratio(QStringLiteral("wide")), 1.5);
        for (const char* unread : {"text", "zero", "negative", "later"}) {
            EXPECT_FALSE(geometry.ratio(QString::fromLatin1(unread))) << unread;
        }
        // Without a stored ratio and without bytes the frame falls back to 4:3.
        EXPECT_DOUBLE_EQ(geometry.frameRatio(QStringLiteral("unknown"), nullptr), 4.0 / 3.0);
        const QByteArray png = picture(160, 90, "PNG");
        // Given bytes, frameRatio also remembers what it reads: 160 by 90 is found as 16:9 after
        // the restart, with no call to remember.
        EXPECT_DOUBLE_EQ(geometry.frameRatio(QStringLiteral("video"), &png), 16.0 / 9.0);
        const QByteArray jpeg = picture(90, 120, "JPEG");
        // 90 by 120 gives 0.75, which takes the place of the unreadable text under the same key.
        geometry.remember(QStringLiteral("replaced"), jpeg);
        // Bytes without a readable header change nothing.
        geometry.remember(QStringLiteral("wide"), QByteArray("not a picture"));
    }
    restart();
    const json::Json after = stored(key);
    for (const char* unread : {"text", "zero", "negative", "later"}) {
        EXPECT_EQ(after.at(unread), damaged.at(unread)) << unread;
    }
    MediaGeometry geometry(*preferences, QString::fromLatin1(key));
    EXPECT_EQ(geometry.ratio(QStringLiteral("wide")), 1.5);
    EXPECT_DOUBLE_EQ(*geometry.ratio(QStringLiteral("video")), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(*geometry.ratio(QStringLiteral("replaced")), 0.75);
}

TEST_F(SmallStoreTest, GeometryHoldsTheNewest2000) {
    const char* key = "geometry";
    json::Json many = json::Json::object();
    // The bound is inclusive, so members k0 to k2000 are stored, one more than the capacity.
    for (int i = 0; i <= int(MediaGeometry::kCapacity); ++i) {
        // Each ratio differs, which lets the check on k1 below prove that its own value was kept:
        // 1.0 + 1 is 2.0.
        many["k" + std::to_string(i)] = 1.0 + i;
    }
    ASSERT_TRUE(preferences->set(key, many));
    MediaGeometry geometry(*preferences, QString::fromLatin1(key));
    EXPECT_EQ(geometry.size(), MediaGeometry::kCapacity);
    // Members are read in stored order and reading stops at the capacity, so the last one, k2000,
    // is left out.
    EXPECT_FALSE(geometry.ratio(QStringLiteral("k2000")));  // never read
    const QByteArray png = picture(20, 10, "PNG");
    // The store is full, so the new entry pushes out the oldest, k0. What is saved is k1 to k1999
    // and "newest", again 2000; the unread k2000 is gone from the file too.
    geometry.remember(QStringLiteral("newest"), png);
    EXPECT_FALSE(geometry.ratio(QStringLiteral("k0")));
    EXPECT_EQ(geometry.ratio(QStringLiteral("k1")), 2.0);
    EXPECT_EQ(stored(key).size(), MediaGeometry::kCapacity);
}

// Picture headers as the ratio reader walks them, built byte by byte.
QByteArray pngHeader(quint32 width, quint32 height) {
    // The size is given because the text holds zero bytes, at which a plain C string would end.
    // The 16 bytes are the 8 of the signature, 4 of the chunk length (13) and the 4 letters of the
    // chunk type.
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const quint32 value : {width, height}) {
        // PNG stores numbers with the high byte first. Width and height add 8 bytes, 24 in all, so
        // the case cut at 23 bytes lacks only the last byte of the height.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.append(char((value >> shift) & 0xFF));
        }
    }
    return bytes;
}

QByteArray segment(quint8 marker, const QByteArray& payload) {
    // A JPEG segment length counts its own two bytes but not the marker: an empty payload gives 2,
    // the five bytes built by frame give 7.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// A start-of-frame segment: precision 8, then height and width.
QByteArray frame(quint8 marker, int width, int height) {
    QByteArray payload(1, char(8));
    // Height comes before width, each in two bytes with the high one first. 40 by 30 gives 08 00
    // 1E 00 28; swapped, the ratio would come out upside down.
    for (const int value : {height, width}) {
        payload.append(char((value >> 8) & 0xFF));
        payload.append(char(value & 0xFF));
    }
    return segment(marker, payload);
}

// The start-of-image marker that opens every JPEG. It stands alone, with no length or payload, so
// it is not built with segment.
const QByteArray kSoi("\xFF\xD8", 2);

TEST(MediaGeometryHeaders, RatiosFromPngAndJpegHeadersOnly) {
    QByteArray manyMarkers = kSoi;
    // The reader looks at 256 segments at most. After these 255 the frame is the 256th and is
    // read; with one more empty segment it is the 257th and gives no ratio.
    for (int i = 0; i < 255; ++i) {
        manyMarkers += segment(0xE0, {});
    }
    const struct {
        const char* label;
        // For the fill case, mid(1) drops the frame's own FF, so exactly two FF bytes stand before
        // C0. The table case carries 1 by 2, so reading it as a frame would give 0.5 instead of
        // 4:3.
        QByteArray bytes;
        // Empty where nothing may be remembered: zero sides, cut headers, foreign formats, and a
        // frame that only follows the scan, where the reader has already stopped.
        std::optional<double> ratio;
    } cases[] = {
        {"png", pngHeader(160, 90), 16.0 / 9.0},
        {"png of width 0", pngHeader(0, 90), std::nullopt},
        {"png cut at 23 bytes", pngHeader(160, 90).left(23), std::nullopt},
        {"baseline jpeg", kSoi + frame(0xC0, 40, 30), 4.0 / 3.0},
        {"progressive jpeg", kSoi + frame(0xC2, 16, 9), 16.0 / 9.0},
        {"fill bytes before the marker", kSoi + QByteArray("\xFF\xFF", 2) + frame(0xC0, 40, 30).mid(1),
         4.0 / 3.0},
        // A Huffman table is skipped, not read as a frame.
        {"table before the frame", kSoi + frame(0xC4, 1, 2) + frame(0xC0, 4, 3), 4.0 / 3.0},
        {"scan before any frame", kSoi + segment(0xDA, QByteArray(8, '\0')) + frame(0xC0, 4, 3),
         std::nullopt},
        {"frame of height 0", kSoi + frame(0xC0, 4, 0), std::nullopt},
        {"frame after 255 other segments", manyMarkers + frame(0xC0, 4, 3), 4.0 / 3.0},
        {"frame after 256 other segments", manyMarkers + segment(0xE0, {}) + frame(0xC0, 4, 3), std::nullopt},
        {"neither", QByteArray("GIF89a....."), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new geometry for each case, so that a ratio from an earlier case cannot hide a header
        // that was not read.
        repository::MemoryMediaGeometry geometry;
        geometry.remember(QStringLiteral("k"), c.bytes);
        const auto ratio = geometry.ratio(QStringLiteral("k"));
        // An assertion rather than an expectation, because both optionals are read below once the
        // first has a value.
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
        if (ratio) {
            EXPECT_DOUBLE_EQ(*ratio, *c.ratio);
        }
    }
}

// The tests vary the title, to tell entries apart, and the fetch time, whose age decides whether
// an entry is restored.
repository::LinkPreviewSnapshot snapshot(const QString& title, const QDateTime& fetchedAt) {
    return {title,        QStringLiteral("正文"),   QStringLiteral("动态"),
            std::nullopt, QStringLiteral("post-1"), IsoTime::fromDateTime(fetchedAt)};
}

// The JSON text of a map from links to stored snapshots, in the order given.
std::string previewText(const std::vector<std::pair<std::string, json::Json>>& entries) {
    // Starts as an object, so that an empty list gives {} and not null.
    json::Json object = json::Json::object();
    for (const auto& [link, value] : entries) {
        object[link] = value;
    }
    return object.dump();
}

TEST_F(SmallStoreTest, LinkPreviewsRestoreAWholeStoredMapOrNothing) {
    const char* key = "ruvex_link_previews_v1:ns";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const json::Json fresh = LocalPreviewCache::toJson(snapshot(QStringLiteral("留"), now.addSecs(-3600)));
    // Eight days is too old to be restored, but unlike a broken entry it does not spoil the
    // others: the first case drops it and keeps the rest.
    const json::Json stale = LocalPreviewCache::toJson(snapshot(QStringLiteral("旧"), now.addDays(-8)));
    json::Json nulls = fresh;
    nulls.erase("targetId");  // absent reads as null
    json::Json broken = fresh;
    // A number where text belongs makes this entry invalid, and with it the whole map.
    broken["title"] = 5;
    // A valid map whose text is exactly `length` characters: CJK text makes
    // its UTF-8 bytes about three times as many.
    const auto ofLength = [&](qsizetype length) {
        json::Json padded = fresh;
        // The text is measured with an empty body first; whatever is missing up to the length then
        // goes into the body.
        padded["body"] = "";
        const qsizetype bare =
            QString::fromStdString(previewText({{"https://long.example/", padded}})).size();
        // Each of these characters is one unit in a QString and three bytes in UTF-8, and JSON
        // writes it without an escape, so the count comes out exact. If the bare text had 300
        // characters, the body would get length minus 300.
        padded["body"] = QString(length - bare, QChar(u'文')).toStdString();
        const std::string text = previewText({{"https://long.example/", padded}});
        EXPECT_EQ(QString::fromStdString(text).size(), length);
        // Shows that the limit counts characters and not bytes: the text of exactly the allowed
        // length is restored although it has more than twice as many bytes.
        EXPECT_GT(qsizetype(text.size()), 2 * length);
        // A JSON string that holds the map's text, which is the stored form; the case that stores
        // the map itself restores nothing.
        return json::Json(text);
    };
    const struct {
        const char* what;
        json::Json stored;
        QStringList restored;
    } cases[] = {
        {"a valid map, one entry a week old",
         previewText({{"https://old.example/", stale},
                      {"https://kept.example/", fresh},
                      {"https://n.example/", nulls}}),
         {QStringLiteral("https://kept.example/"), QStringLiteral("https://n.example/")}},
        {"an entry that is not an object",
         previewText({{"https://kept.example/", fresh}, {"https://x.example/", "留"}}),
         {}},
        {"an entry that is not a snapshot",
         previewText({{"https://kept.example/", fresh}, {"https://x.example/", broken}}),
         {}},
        {"a list", json::Json(json::Json::array({fresh}).dump()), {}},
        {"a text that is no JSON", json::Json("{\"https://kept.example/\":"), {}},
        {"the map itself instead of its text", json::Json{{"https://kept.example/", fresh}}, {}},
        {"524288 characters",
         ofLength(LocalPreviewCache::kMaxStoredChars),
         {QStringLiteral("https://long.example/")}},
        {"524289 characters", ofLength(LocalPreviewCache::kMaxStoredChars + 1), {}},
    };
    // Every link used in the cases, asked in this fixed order. The expected lists must follow the
    // same order, as the comparison below depends on it.
    const QStringList links = {QStringLiteral("https://old.example/"),
                               QStringLiteral("https://kept.example/"), QStringLiteral("https://n.example/"),
                               QStringLiteral("https://x.example/"), QStringLiteral("https://long.example/")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces what the case before saved under the same key, and has to happen before the new
        // cache reads it.
        ASSERT_TRUE(preferences->set(key, c.stored));
        LocalPreviewCache previews(*preferences, QString::fromLatin1(key));
        QStringList restored;
        for (const QString& link : links) {
            if (const auto found = previews.get(link)) {
                restored << link;
                // All entries that may be restored are made from fresh and share its title; the
                // stale one has another, so it would be noticed here.
                EXPECT_EQ(found->title, QStringLiteral("留"));
            }
        }
        EXPECT_EQ(restored, c.restored);
        if (restored.contains(QStringLiteral("https://n.example/"))) {
            const auto read = previews.get(QStringLiteral("https://n.example/"));
            EXPECT_FALSE(read->avatar.has_value());
            // The member erased from this entry reads as an empty string and does not make the map
            // invalid.
            EXPECT_EQ(read->targetId, QString());
        }
        // What could not be read is replaced by the next save.
        previews.put(QStringLiteral("https://new.example/"), snapshot(QStringLiteral("新"), now));
        // Saves now, without waiting for the delay that collects a burst of changes.
        corvena::testing::waitForTask(previews.flush());
        const json::Json saved = json::Json::parse(preferences->getString(key).value_or(std::string()));
        ASSERT_TRUE(saved.is_object());
        // The restored entries plus the new one: 2 + 1 for the first case, 0 + 1 for a refused
        // map. The stale entry is not written back.
        EXPECT_EQ(qsizetype(saved.size()), c.restored.size() + 1);
        // Ends this cache before the next case puts its own value under the key.
        previews.dispose();
    }
}

TEST_F(SmallStoreTest, LinkPreviewsSaveOncePerBurstAsTheTextOfTheMapInRecencyOrder) {
    const char* key = "ruvex_link_previews_v1:ns";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::string initial = previewText(
        {{"https://kept.example/", LocalPreviewCache::toJson(snapshot(QStringLiteral("留"), now))},
         {"https://idle.example/", LocalPreviewCache::toJson(snapshot(QStringLiteral("闲"), now))}});
    ASSERT_TRUE(preferences->set(key, initial));

    LocalPreviewCache previews(*preferences, QString::fromLatin1(key));
    // A hit makes the entry the newest. The stored order kept, idle becomes idle, kept, and the
    // two new links follow.
    ASSERT_TRUE(previews.get(QStringLiteral("https://kept.example/")));
    previews.put(QStringLiteral("https://new.example/"), snapshot(QStringLiteral("新"), now));
    previews.put(QStringLiteral("https://other.example/"), snapshot(QStringLiteral("另"), now));
    // No events have run since the first put, so a delayed save cannot have happened yet.
    EXPECT_EQ(preferences->getString(key), initial);  // not yet: the burst is still going on
    ASSERT_TRUE(waitFor([&] { return preferences->getString(key) != initial; }));

    restart();
    const auto text = preferences->getString(key);
    ASSERT_TRUE(text.has_value()) << "the map is stored as its JSON text";
    std::vector<std::string> order;
    // Kept in a variable because items() only refers to the value; a temporary could be gone while
    // the loop still runs.
    const json::Json saved = json::Json::parse(*text);
    for (const auto& [link, value] : saved.items()) {
        order.push_back(link);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"https://idle.example/", "https://kept.example/",
                                               "https://new.example/", "https://other.example/"}));
    LocalPreviewCache reread(*preferences, QString::fromLatin1(key));
    EXPECT_EQ(reread.get(QStringLiteral("https://other.example/"))->title, QStringLiteral("另"));
    EXPECT_EQ(reread.get(QStringLiteral("https://kept.example/"))->title, QStringLiteral("留"));

    // A cache that never read the map never writes it; clearing writes it empty.
    LocalPreviewCache untouched(*preferences, QString::fromLatin1(key));
    corvena::testing::waitForTask(untouched.flush());
    // A flush here must not replace the stored map with an empty one just because this cache has
    // not loaded it.
    EXPECT_EQ(preferences->getString(key), text);
    untouched.clear();
    untouched.dispose();
    EXPECT_EQ(preferences->getString(key), std::optional<std::string>("{}"));
}

TEST_F(SmallStoreTest, LinkPreviewsHoldTheNewest128) {
    LocalPreviewCache previews(*preferences, QStringLiteral("previews"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 130 entries go into room for 128, so 0 and 1 are pushed out and 2 is the oldest left.
    for (int i = 0; i < 130; ++i) {
        previews.put(QStringLiteral("https://p.example/%1").arg(i), snapshot(QString::number(i), now));
    }
    // A hit is the newest again.
    EXPECT_TRUE(previews.get(QStringLiteral("https://p.example/2")));
    // The hit has moved 2 to the end, so this put pushes out 3. What remains is 2 and 4 to 130,
    // which is 128 again.
    previews.put(QStringLiteral("https://p.example/130"), snapshot(QStringLiteral("130"), now));
    EXPECT_FALSE(previews.get(QStringLiteral("https://p.example/0")));
    EXPECT_FALSE(previews.get(QStringLiteral("https://p.example/3")));
    EXPECT_TRUE(previews.get(QStringLiteral("https://p.example/2")));
    // Dispose writes the pending changes, so the stored map can be read right after it.
    previews.dispose();
    EXPECT_EQ(json::Json::parse(preferences->getString("previews").value_or("{}")).size(),
              LocalPreviewCache::kCapacity);
}

TEST(MediaHelpers, LabelsDigestsAndThrowAwayScanFiles) {
    // The unit is chosen from the raw byte count, before rounding. 1048575 is one byte short of a
    // megabyte and so stays "1024.0 KB"; from 1073741824 on the unit is GB, with two decimals.
    const struct {
        qint64 bytes;
        const char* label;
    } labels[] = {
        {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},       {1048575, "1024.0 KB"},
        {1572864, "1.5 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}};
    for (const auto& l : labels) {
        EXPECT_EQ(storageBytesLabel(l.bytes), QString::fromLatin1(l.label)) << l.bytes;
    }

    for (const qsizetype size : {qsizetype(3), qsizetype(65536), qsizetype(200000)}) {
        const QByteArray bytes(size, 'x');
        // The digest from the task must equal a plain SHA-256 of the same bytes at each size.
        EXPECT_EQ(corvena::testing::waitForTask(mediaDigestHex(bytes)),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    QString seen;
    const QByteArray image = picture(8, 8, "PNG");
    // The path is taken by value, so it lives in the coroutine itself. The captures stay in the
    // lambda object, which is therefore a named variable that outlasts the wait.
    const auto read = [&](QString path) -> QCoro::Task<QByteArray> {
        seen = path;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        co_return file.readAll();
    };
    EXPECT_EQ(corvena::testing::waitForTask(withScanImageFile<QByteArray>(image, read)), image);
    EXPECT_TRUE(QFileInfo(seen).dir().dirName().startsWith(QStringLiteral("qr-")));
    // The whole folder is gone and not just the file in it: path() names the directory.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(seen).path()));
    const auto failing = [&](QString path) -> QCoro::Task<QByteArray> {
        seen = path;
        throw FormatException("no code in the picture");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the
        // task; without it the call itself would throw before there was a task.
        co_return QByteArray();
    };
    EXPECT_THROW(corvena::testing::waitForTask(withScanImageFile<QByteArray>(image, failing)),
                 FormatException);
    // The folder is removed when the reader fails too, while the reader's own exception still
    // reaches the caller.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(seen).path()));
}

}  // namespace
}  // namespace corvena::media
