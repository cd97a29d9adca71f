// The post composer's road: from the plaza a user writes a post with a
// picture, publishes it through the queue, and finds it in the feed and on
// the server with its picture.
#include "road_test.h"

namespace corvena::testing {
namespace {

class ComposerRoadTest : public RoadTest {};

TEST_F(ComposerRoadTest, APostWithAPictureGoesFromTheComposerToTheFeedAndTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    const QStringList roles{QStringLiteral("postId")};
    const auto postIds = [&] {
        QStringList ids;
        for (const QJsonValue& row : app.rows(list, roles)) {
            ids << row.toObject()[QStringLiteral("postId")].toString();
        }
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return !postIds().isEmpty(); }, 30000)) << "the plaza shows no post";
    const QStringList before = postIds();

    ASSERT_TRUE(app.waitShown(QStringLiteral("plaza-compose")));
    ASSERT_TRUE(app.click(QStringLiteral("plaza-compose")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-composer-page"), 20000)) << "the composer did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-composer-body")));
    ASSERT_TRUE(app.click(QStringLiteral("post-composer-body")));
    const QString body = QStringLiteral("湖边的清晨，雾刚散开");
    ASSERT_TRUE(app.typeText(body));
    const QString picture = writePicture(root.filePath(QStringLiteral("湖边.png")), QColor(0x9c, 0xc8, 0xe8));
    ASSERT_FALSE(picture.isEmpty());
    ASSERT_TRUE(app.dropFiles(QStringLiteral("post-composer-drop-target"), {picture}))
        << "the drop was refused";
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-media-0"), 20000)) << "the picture has no card";
    shoot(app, QStringLiteral("1-composer"));

    ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-composer-publish")));
    ASSERT_TRUE(app.click(QStringLiteral("post-composer-publish")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("post-composer-page"), 30000)) << "the composer stayed open";

    // The new post shows in the feed, and the server has it with its picture.
    QString postId;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : postIds()) {
                if (!before.contains(id)) {
                    const QJsonObject post = server->userGet(QStringLiteral("/v1/feed/posts/") + id);
                    if (post[QStringLiteral("body")].toString() == body) {
                        postId = id;
                    }
                }
            }
            return !postId.isEmpty();
        },
        90000))
        << "the published post did not reach the feed";
    const QJsonObject post = server->userGet(QStringLiteral("/v1/feed/posts/") + postId);
    const QJsonArray images = post[QStringLiteral("images")].toArray();
    ASSERT_EQ(images.size(), 1) << qPrintable(QString::fromUtf8(QJsonDocument(post).toJson()));
    EXPECT_EQ(images.first().toObject()[QStringLiteral("name")].toString(), QStringLiteral("湖边.png"));
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-open-") + postId, 20000))
        << "the post's card is not shown";
    shoot(app, QStringLiteral("2-published"));
}

}  // namespace
}  // namespace corvena::testing
