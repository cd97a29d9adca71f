// The post composer's road: from the plaza a user writes a post with two
// pictures and one with a video, publishes them through the queue, and finds
// them in the feed and on the server with their media in order.
#include <QProcess>
#include <algorithm>

#include "road_test.h"

namespace corvena::testing {
namespace {

// A short clip with a picture and a tone, as a camera would leave it.
QString writeClip(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {"-nostdin", "-v",        "error",    "-y",
                   "-f",       "lavfi",     "-i",       "testsrc2=size=320x180:rate=25",
                   "-f",       "lavfi",     "-i",       "sine=frequency=440:sample_rate=44100",
                   "-t",       "3",         "-c:v",     "libx264",
                   "-preset",  "ultrafast", "-pix_fmt", "yuv420p",
                   "-c:a",     "aac",       path});
    return process.waitForFinished(120000) && process.exitCode() == 0 ? path : QString();
}

class ComposerRoadTest : public RoadTest {
protected:
    QStringList postIds(AppUnderTest& app, const QString& list) {
        QStringList ids;
        for (const QJsonValue& row : app.rows(list, {QStringLiteral("postId")})) {
            ids << row.toObject()[QStringLiteral("postId")].toString();
        }
        return ids;
    }

    // Opens the composer, types the body and drops the files on the page.
    void compose(AppUnderTest& app, const QString& body, const QStringList& files) {
        ASSERT_TRUE(app.waitShown(QStringLiteral("plaza-compose")));
        ASSERT_TRUE(app.click(QStringLiteral("plaza-compose")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("post-composer-page"), 20000))
            << "the composer did not open";
        ASSERT_TRUE(app.waitShown(QStringLiteral("post-composer-body")));
        ASSERT_TRUE(app.click(QStringLiteral("post-composer-body")));
        ASSERT_TRUE(app.typeText(body));
        ASSERT_TRUE(app.dropFiles(QStringLiteral("post-composer-drop-target"), files))
            << "the drop was refused";
        for (int index = 0; index < files.size(); ++index) {
            ASSERT_TRUE(app.waitShown(QStringLiteral("post-media-%1").arg(index), 30000))
                << "media " << index << " has no card";
        }
    }

    // Publishes, and answers the new post's id once the feed and the server have it.
    // `queued`, when given, is the state the queue shows on the way.
    QString publish(AppUnderTest& app, const QString& list, const QString& body, const QString& queued = {}) {
        const QStringList before = postIds(app, list);
        EXPECT_TRUE(app.waitEnabled(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.click(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.waitHidden(QStringLiteral("post-composer-page"), 30000))
            << "the composer stayed open";
        if (!queued.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return app.text(QStringLiteral("pending-label")) == queued; }, 30000))
                << "the queue shows " << qPrintable(app.text(QStringLiteral("pending-label")));
            shoot(app, QStringLiteral("queued"));
        }
        QString postId;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const QString& id : postIds(app, list)) {
                    if (!before.contains(id) &&
                        server->userGet(QStringLiteral("/v1/feed/posts/") + id)[QStringLiteral("body")]
                                .toString() == body) {
                        postId = id;
                    }
                }
                return !postId.isEmpty();
            },
            90000))
            << "the published post did not reach the feed";
        return postId;
    }
};

TEST_F(ComposerRoadTest, PostsWithTwoPicturesAndWithAVideoGoFromTheComposerToTheFeedAndTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    ASSERT_TRUE(waitUntil([&] { return !postIds(app, list).isEmpty(); }, 30000)) << "the plaza shows no post";

    // The feed scrolls, and a search shows only the posts that match. The posts
    // come in page by page and grow as their pictures arrive: the wheel turns
    // once the feed is longer than its view, and again until the feed moved.
    const auto number = [&](const char* property) {
        return app.property(list, QString::fromLatin1(property)).toDouble();
    };
    ASSERT_TRUE(waitUntil([&] { return number("contentHeight") > number("height"); }, 30000))
        << "the feed is no longer than its view";
    EXPECT_TRUE(waitUntil(
        [&] {
            wheel(app, list, -720);
            return number("contentY") > 0;
        },
        20000))
        << "the feed did not scroll";
    ASSERT_TRUE(app.click(QStringLiteral("plaza-open-search")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("plaza-search")));
    ASSERT_TRUE(app.click(QStringLiteral("plaza-search")));
    ASSERT_TRUE(app.typeText(QStringLiteral("湖")));
    ASSERT_TRUE(app.key(QStringLiteral("Return")));
    QStringList found;
    EXPECT_TRUE(waitUntil(
        [&] {
            found = postIds(app, list);
            return !found.isEmpty() && std::all_of(found.cbegin(), found.cend(), [&](const QString& id) {
                return server->userGet(QStringLiteral("/v1/feed/posts/") + id)[QStringLiteral("body")]
                    .toString()
                    .contains(QStringLiteral("湖"));
            });
        },
        20000))
        << "the search shows " << qPrintable(found.join(QLatin1Char(' ')));
    shoot(app, QStringLiteral("0-search"));
    ASSERT_TRUE(app.click(QStringLiteral("plaza-search-clear")));

    const QString pictureBody = QStringLiteral("湖边的清晨，雾刚散开");
    const QStringList pictures{
        writePicture(root.filePath(QStringLiteral("湖边.png")), QColor(0x9c, 0xc8, 0xe8)),
        writePicture(root.filePath(QStringLiteral("栈桥.png")), QColor(0xe8, 0xb8, 0x9c))};
    ASSERT_FALSE(pictures.contains(QString()));
    ASSERT_NO_FATAL_FAILURE(compose(app, pictureBody, pictures));
    shoot(app, QStringLiteral("1-composer-pictures"));
    const QString picturePost = publish(app, list, pictureBody);
    ASSERT_FALSE(picturePost.isEmpty());
    const QJsonObject post = server->userGet(QStringLiteral("/v1/feed/posts/") + picturePost);
    const QJsonArray images = post[QStringLiteral("images")].toArray();
    ASSERT_EQ(images.size(), 2) << qPrintable(QString::fromUtf8(QJsonDocument(post).toJson()));
    EXPECT_EQ(images.at(0).toObject()[QStringLiteral("name")].toString(), QStringLiteral("湖边.png"));
    EXPECT_EQ(images.at(1).toObject()[QStringLiteral("name")].toString(), QStringLiteral("栈桥.png"));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-open-") + picturePost, 20000))
        << "the post's card is not shown";
    shoot(app, QStringLiteral("2-published-pictures"));

    const QString videoBody = QStringLiteral("傍晚的湖面");
    const QString clip = writeClip(root.filePath(QStringLiteral("湖面.mp4")));
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
    ASSERT_NO_FATAL_FAILURE(compose(app, videoBody, {clip}));
    shoot(app, QStringLiteral("3-composer-video"));
    // The server takes a few seconds over a video: the queue shows it meanwhile.
    const QString videoPost = publish(app, list, videoBody, QStringLiteral("媒体已上传，视频处理中"));
    ASSERT_FALSE(videoPost.isEmpty());
    const QJsonArray media =
        server->userGet(QStringLiteral("/v1/feed/posts/") + videoPost)[QStringLiteral("images")].toArray();
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media.at(0).toObject()[QStringLiteral("name")].toString(), QStringLiteral("湖面.mp4"));
    // The server made the video's poster from its first picture.
    EXPECT_TRUE(media.at(0).toObject()[QStringLiteral("posterUrl")].toString().endsWith(
        QStringLiteral("-poster.jpg")))
        << qPrintable(QString::fromUtf8(QJsonDocument(media.at(0).toObject()).toJson()));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-open-") + videoPost, 20000))
        << "the video post is not shown";
    shoot(app, QStringLiteral("4-published-video"));
}

}  // namespace
}  // namespace corvena::testing
