// The account's small media stores in a real preferences file: remembered
// picture ratios and link previews, across a restart, with damaged members
// kept as they were stored.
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

QByteArray picture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000) {
    QElapsedTimer elapsed;
    elapsed.start();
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
    json::Json stored(const char* key) const { return preferences->value(key).value_or(json::Json()); }

    QTemporaryDir folder;
    std::unique_ptr<PreferencesStore> preferences = std::make_unique<PreferencesStore>(file());
};

TEST_F(SmallStoreTest, GeometrySurvivesARestartAndKeepsMembersItCannotRead) {
    const char* key = "ruvex_media_geometry_v1:ns";
    const json::Json damaged = {{"wide", 1.5},
                                {"text", "wide"},
                                {"zero", 0},
                                {"negative", -2},
                                {"later", {{"w", 16}, {"h", 9}}},
                                {"replaced", "unknown"}};
    ASSERT_TRUE(preferences->set(key, damaged));
    {
        MediaGeometry geometry(*preferences, QString::fromLatin1(key));
        EXPECT_EQ(geometry.ratio(QStringLiteral("wide")), 1.5);
        for (const char* unread : {"text", "zero", "negative", "later"}) {
            EXPECT_FALSE(geometry.ratio(QString::fromLatin1(unread))) << unread;
        }
        EXPECT_DOUBLE_EQ(geometry.frameRatio(QStringLiteral("unknown"), nullptr), 4.0 / 3.0);
        const QByteArray png = picture(160, 90, "PNG");
        EXPECT_DOUBLE_EQ(geometry.frameRatio(QStringLiteral("video"), &png), 16.0 / 9.0);
        const QByteArray jpeg = picture(90, 120, "JPEG");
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
    for (int i = 0; i <= int(MediaGeometry::kCapacity); ++i) {
        many["k" + std::to_string(i)] = 1.0 + i;
    }
    ASSERT_TRUE(preferences->set(key, many));
    MediaGeometry geometry(*preferences, QString::fromLatin1(key));
    EXPECT_EQ(geometry.size(), MediaGeometry::kCapacity);
    EXPECT_FALSE(geometry.ratio(QStringLiteral("k2000")));  // never read
    const QByteArray png = picture(20, 10, "PNG");
    geometry.remember(QStringLiteral("newest"), png);
    EXPECT_FALSE(geometry.ratio(QStringLiteral("k0")));
    EXPECT_EQ(geometry.ratio(QStringLiteral("k1")), 2.0);
    EXPECT_EQ(stored(key).size(), MediaGeometry::kCapacity);
}

// Picture headers as the ratio reader walks them, built byte by byte.
QByteArray pngHeader(quint32 width, quint32 height) {
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const quint32 value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.append(char((value >> shift) & 0xFF));
        }
    }
    return bytes;
}

QByteArray segment(quint8 marker, const QByteArray& payload) {
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// A start-of-frame segment: precision 8, then height and width.
QByteArray frame(quint8 marker, int width, int height) {
    QByteArray payload(1, char(8));
    for (const int value : {height, width}) {
        payload.append(char((value >> 8) & 0xFF));
        payload.append(char(value & 0xFF));
    }
    return segment(marker, payload);
}

const QByteArray kSoi("\xFF\xD8", 2);

TEST(MediaGeometryHeaders, RatiosFromPngAndJpegHeadersOnly) {
    QByteArray manyMarkers = kSoi;
    for (int i = 0; i < 255; ++i) {
        manyMarkers += segment(0xE0, {});
    }
    const struct {
        const char* label;
        QByteArray bytes;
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
        repository::MemoryMediaGeometry geometry;
        geometry.remember(QStringLiteral("k"), c.bytes);
        const auto ratio = geometry.ratio(QStringLiteral("k"));
        ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
        if (ratio) {
            EXPECT_DOUBLE_EQ(*ratio, *c.ratio);
        }
    }
}

repository::LinkPreviewSnapshot snapshot(const QString& title, const QDateTime& fetchedAt) {
    return {title,        QStringLiteral("正文"),   QStringLiteral("动态"),
            std::nullopt, QStringLiteral("post-1"), IsoTime::fromDateTime(fetchedAt)};
}

TEST_F(SmallStoreTest, LinkPreviewsSaveOncePerBurstAndKeepDamagedMembersRaw) {
    const char* key = "ruvex_link_previews_v1:ns";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const json::Json broken = {{"title", 5}, {"fetchedAt", "yesterday"}};
    json::Json initial = json::Json::object();
    initial["https://old.example/"] =
        LocalPreviewCache::toJson(snapshot(QStringLiteral("旧"), now.addDays(-8)));
    initial["https://broken.example/"] = broken;
    initial["https://kept.example/"] =
        LocalPreviewCache::toJson(snapshot(QStringLiteral("留"), now.addSecs(-3600)));
    ASSERT_TRUE(preferences->set(key, initial));

    LocalPreviewCache previews(*preferences, QString::fromLatin1(key));
    const auto kept = previews.get(QStringLiteral("https://kept.example/"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title, QStringLiteral("留"));
    EXPECT_EQ(kept->targetId, QStringLiteral("post-1"));
    EXPECT_FALSE(previews.get(QStringLiteral("https://old.example/")));  // a week old

    previews.put(QStringLiteral("https://new.example/"), snapshot(QStringLiteral("新"), now));
    previews.put(QStringLiteral("https://other.example/"), snapshot(QStringLiteral("另"), now));
    EXPECT_EQ(stored(key), initial);  // not yet: the burst is still going on
    ASSERT_TRUE(waitFor([&] { return stored(key).contains("https://new.example/"); }));

    restart();
    const json::Json saved = stored(key);
    EXPECT_EQ(saved.at("https://broken.example/"), broken);
    EXPECT_FALSE(saved.contains("https://old.example/"));
    LocalPreviewCache reread(*preferences, QString::fromLatin1(key));
    EXPECT_EQ(reread.get(QStringLiteral("https://other.example/"))->title, QStringLiteral("另"));
    EXPECT_EQ(reread.get(QStringLiteral("https://kept.example/"))->title, QStringLiteral("留"));

    // A cache that never read the map never writes it; clearing writes it empty.
    LocalPreviewCache untouched(*preferences, QString::fromLatin1(key));
    corvena::testing::waitForTask(untouched.flush());
    EXPECT_EQ(stored(key), saved);
    untouched.clear();
    untouched.dispose();
    EXPECT_EQ(stored(key), json::Json::object());
}

TEST_F(SmallStoreTest, LinkPreviewsHoldTheNewest128) {
    LocalPreviewCache previews(*preferences, QStringLiteral("previews"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 130; ++i) {
        previews.put(QStringLiteral("https://p.example/%1").arg(i), snapshot(QString::number(i), now));
    }
    // A hit is the newest again.
    EXPECT_TRUE(previews.get(QStringLiteral("https://p.example/2")));
    previews.put(QStringLiteral("https://p.example/130"), snapshot(QStringLiteral("130"), now));
    EXPECT_FALSE(previews.get(QStringLiteral("https://p.example/0")));
    EXPECT_FALSE(previews.get(QStringLiteral("https://p.example/3")));
    EXPECT_TRUE(previews.get(QStringLiteral("https://p.example/2")));
    previews.dispose();
    EXPECT_EQ(stored("previews").size(), LocalPreviewCache::kCapacity);
}

TEST(MediaHelpers, LabelsDigestsAndThrowAwayScanFiles) {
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
        EXPECT_EQ(corvena::testing::waitForTask(mediaDigestHex(bytes)),
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    QString seen;
    const QByteArray image = picture(8, 8, "PNG");
    const auto read = [&](QString path) -> QCoro::Task<QByteArray> {
        seen = path;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        co_return file.readAll();
    };
    EXPECT_EQ(corvena::testing::waitForTask(withScanImageFile<QByteArray>(image, read)), image);
    EXPECT_TRUE(QFileInfo(seen).dir().dirName().startsWith(QStringLiteral("qr-")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(seen).path()));
    const auto failing = [&](QString path) -> QCoro::Task<QByteArray> {
        seen = path;
        throw FormatException("no code in the picture");
        co_return QByteArray();
    };
    EXPECT_THROW(corvena::testing::waitForTask(withScanImageFile<QByteArray>(image, failing)),
                 FormatException);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(seen).path()));
}

}  // namespace
}  // namespace corvena::media
