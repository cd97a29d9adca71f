// The account's small media stores in a real preferences file: remembered
// picture ratios and link previews, across a restart, with damaged members
// kept as they were stored.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include "core/media/local_preview_cache.h"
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

}  // namespace
}  // namespace corvena::media
