// The post composer's road: from the plaza a user writes a post with two
// pictures, publishes it through the queue, and finds it in the feed and on
// the server with its pictures in order.
#include "road_test.h"

namespace corvena::testing {
namespace {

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
    QString publish(AppUnderTest& app, const QString& list, const QString& body) {
        const QStringList before = postIds(app, list);
        EXPECT_TRUE(app.waitEnabled(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.click(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.waitHidden(QStringLiteral("post-composer-page"), 30000))
            << "the composer stayed open";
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

TEST_F(ComposerRoadTest, APostWithTwoPicturesGoesFromTheComposerToTheFeedAndTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    ASSERT_TRUE(waitUntil([&] { return !postIds(app, list).isEmpty(); }, 30000)) << "the plaza shows no post";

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
}

}  // namespace
}  // namespace corvena::testing
