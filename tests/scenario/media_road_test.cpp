// The media road: in a chat a user opens its pictures in the album, pages
// through them to the video and saves it where the save dialog is told; in
// the post composer a picture is cropped and given a text, a video trimmed,
// both published, and the server holds what the editors made.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "road_test.h"

namespace corvena::testing {
namespace {

// Runs a chat's album and the post composer's editors in one app process and checks each outcome
// against what the server answers over its API. The test walks a single session in order: page
// through the album, save the video, publish a cropped picture, publish a trimmed clip. compose
// leaves the composer open with one media card, openEditor needs that card, and publish needs the
// editor closed again. The helpers with ASSERT lines only return from themselves on failure, so
// the test wraps them in ASSERT_NO_FATAL_FAILURE to stop there too.
class MediaRoadTest : public RoadTest {
protected:
    // Reads the ids off the rows the app's list holds, in row order. publish calls it before and
    // after the press and tells the new post by the difference, so the ids must stay the server's
    // own: they are also put into the request path.
    QStringList postIds(AppUnderTest& app, const QString& list) {
        QStringList ids;
        for (const QJsonValue& row : app.rows(list, {QStringLiteral("postId")})) {
            ids << row.toObject()[QStringLiteral("postId")].toString();
        }
        return ids;
    }

    QString albumTitle(AppUnderTest& app) { return app.text(QStringLiteral("album-title")); }
    // The paging loops steer by this value. Anything but "image" or "video" matches neither loop's
    // goal, so they keep turning until their limit.
    QString albumKind(AppUnderTest& app) {
        return app.property(QStringLiteral("image-album-viewer"), QStringLiteral("album.currentKind"))
            .toString();
    }

    // The chat's attachment of `kind` as the server lists it, from the messages of the chat.
    QJsonObject serverAttachment(const QString& chatId, const QString& kind) {
        // The messages are searched in the order the server lists them, and the first attachment
        // of the kind wins. The save check therefore counts on the chat's first listed video being
        // the one opened in the album.
        const QJsonObject page =
            server->userGet(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"));
        for (const QJsonValue& message : page[QStringLiteral("items")].toArray()) {
            for (const QJsonValue& attachment : message[QStringLiteral("attachments")].toArray()) {
                if (attachment[QStringLiteral("kind")].toString() == kind) {
                    return attachment.toObject();
                }
            }
        }
        // An empty object stands for "none found"; the caller asserts on it before reading the
        // size and the hash.
        return {};
    }

    // Opens the composer, types the body and drops the file on the page.
    void compose(AppUnderTest& app, const QString& body, const QString& file) {
        ASSERT_TRUE(app.waitShown(QStringLiteral("plaza-compose")));
        ASSERT_TRUE(app.click(QStringLiteral("plaza-compose")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("post-composer-body"), 20000))
            << "the composer did not open";
        ASSERT_TRUE(app.click(QStringLiteral("post-composer-body")));
        ASSERT_TRUE(app.typeText(body));
        ASSERT_TRUE(app.dropFiles(QStringLiteral("post-composer-drop-target"), {file}))
            << "the drop was refused";
        // Card 0 is the first and only media here. Waiting for it keeps openEditor from asking for
        // an edit sheet while the file is still being taken in.
        ASSERT_TRUE(app.waitShown(QStringLiteral("post-media-0"), 30000)) << "the media has no card";
    }

    // "编辑" of the composer and the sheet's entry for the card.
    void openEditor(AppUnderTest& app, const QString& entry, const QString& page) {
        // The button can be on screen before it takes presses, so the wait is for enabled rather
        // than shown.
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("post-edit-media"), 30000));
        ASSERT_TRUE(app.click(QStringLiteral("post-edit-media")));
        ASSERT_TRUE(app.waitShown(entry, 10000)) << "no " << qPrintable(entry) << " in the edit sheet";
        shoot(app, QStringLiteral("edit-sheet-") + entry);
        ASSERT_TRUE(app.click(entry));
        ASSERT_TRUE(app.waitShown(page, 30000)) << qPrintable(page) << " did not open";
    }

    // Publishes, and answers the new post once the feed and the server have it.
    QJsonObject publish(AppUnderTest& app, const QString& list, const QString& body) {
        // Must be read before the press: an id that arrives between the press and a later reading
        // would count as old, and the new post would never be recognised.
        const QStringList before = postIds(app, list);
        // EXPECT and not ASSERT from here on: ASSERT returns without a value, which does not
        // compile in a method that returns a QJsonObject.
        EXPECT_TRUE(app.waitEnabled(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.click(QStringLiteral("post-composer-publish")));
        EXPECT_TRUE(app.waitHidden(QStringLiteral("post-composer-page"), 30000))
            << "the composer stayed open";
        QJsonObject post;
        // Each poll asks the server for every post the list holds. A post counts when its id was
        // not there before and its body is the typed one, so another new post in the feed is not
        // taken for it. The result of the wait is dropped: on a timeout the post stays empty, and
        // the caller asserts on that.
        waitUntil(
            [&] {
                for (const QString& id : postIds(app, list)) {
                    const QJsonObject held = server->userGet(QStringLiteral("/v1/feed/posts/") + id);
                    if (!before.contains(id) && held[QStringLiteral("body")].toString() == body) {
                        post = held;
                    }
                }
                return !post.isEmpty();
            },
            90000);
        return post;
    }
};

TEST_F(MediaRoadTest, TheChatsAlbumSavesAVideoAndTheComposersEditorsMakeWhatIsPublished) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    // 陈雨's chat holds pictures and, after them, a video: the album opens on
    // the video, pages back to the pictures and on again.
    const QString chat = chatNamed(app, QStringLiteral("陈雨"));
    ASSERT_NO_FATAL_FAILURE(openChat(app, chat));
    const QJsonObject clipRow = waitRow(app, [](const QJsonObject& row) {
        return row[QStringLiteral("tileKind")].toString() == QStringLiteral("video");
    });
    ASSERT_FALSE(clipRow.isEmpty()) << "the chat shows no video";
    // The tile's name is built from the message id, so the click opens this very video even when
    // the chat shows other media.
    const QString tile = QStringLiteral("media-") + clipRow[QStringLiteral("messageId")].toString();
    ASSERT_TRUE(reveal(app, tile)) << "the video is not on screen";
    ASSERT_TRUE(app.click(tile));
    ASSERT_TRUE(app.waitShown(QStringLiteral("album-title"), 20000)) << "the album did not open";
    // The title can be up before the current item is known to be the video. The title is
    // remembered only after this wait, because the way back is checked against it.
    ASSERT_TRUE(waitUntil([&] { return albumKind(app) == QStringLiteral("video"); }, 20000));
    const QString opened = albumTitle(app);
    // Pages back until a picture shows, at most 12 times. Waiting for the title to change lets one
    // turn take effect before the next key is sent; if it does not change within 5 seconds the
    // loop simply goes on, and the assertion after it decides.
    for (int turn = 0; turn < 12 && albumKind(app) != QStringLiteral("image"); ++turn) {
        const QString showing = albumTitle(app);
        ASSERT_TRUE(app.key(QStringLiteral("Left")));
        waitUntil([&] { return albumTitle(app) != showing; }, 5000);
    }
    ASSERT_EQ(albumKind(app), QStringLiteral("image")) << "no picture before " << qPrintable(opened);
    EXPECT_NE(albumTitle(app), opened);
    ASSERT_TRUE(waitUntil([&] { return app.shown(QStringLiteral("album-picture")); }, 30000))
        << "the album shows no picture";
    shoot(app, QStringLiteral("1-album-picture"));
    // The same walk forward. It stops at the first video to the right, and the title must then
    // equal the one remembered at the start, which shows that paging returned to the same item and
    // not just to some video.
    for (int turn = 0; turn < 12 && albumKind(app) != QStringLiteral("video"); ++turn) {
        const QString showing = albumTitle(app);
        ASSERT_TRUE(app.key(QStringLiteral("Right")));
        waitUntil([&] { return albumTitle(app) != showing; }, 5000);
    }
    ASSERT_EQ(albumTitle(app), opened);
    ASSERT_TRUE(app.waitShown(QStringLiteral("video-viewer-output"), 60000)) << "the video does not play";
    shoot(app, QStringLiteral("2-album-video"));

    // 更多 → 保存视频; the host's save dialog is told where.
    const QString target = root.filePath(QStringLiteral("千岛湖的浪.mp4"));
    ASSERT_TRUE(app.click(QStringLiteral("album-more")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("album-video-save"), 10000)) << "no 保存视频 in the sheet";
    ASSERT_TRUE(app.click(QStringLiteral("album-video-save")));
    QJsonObject answered;
    // The command is sent again until it is answered with ok, since the dialog may not be up yet
    // right after the click. The last answer lives outside the lambda so that its error text can
    // be printed on a timeout.
    ASSERT_TRUE(waitUntil(
        [&] {
            answered = app.send(
                {{QStringLiteral("do"), QStringLiteral("saveDialog")}, {QStringLiteral("path"), target}});
            return answered[QStringLiteral("ok")].toBool();
        },
        30000))
        << qPrintable(answered[QStringLiteral("error")].toString());
    const QJsonObject video = serverAttachment(chat, QStringLiteral("video"));
    ASSERT_FALSE(video.isEmpty()) << "the server lists no video of the chat";
    const qint64 size = video[QStringLiteral("byteSize")].toInteger();
    // A fresh QFileInfo is made on each poll because the class caches what it read. A missing file
    // has size 0, so the wait covers both a file not yet created and one still growing.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(target).size() == size; }, 60000))
        << "the saved file has " << QFileInfo(target).size() << " bytes, the server's " << size;
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The same size does not prove the same bytes, hence the hash. toHex gives lowercase digits,
    // and the comparison with the server's text is exact.
    EXPECT_EQ(
        QString::fromLatin1(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Sha256).toHex()),
        video[QStringLiteral("sha256")].toString());
    shoot(app, QStringLiteral("3-album-video-saved"));
    ASSERT_TRUE(app.key(QStringLiteral("Escape")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("album-title"), 10000)) << "Escape left the album open";

    // The composer: a picture cropped to a square with a text on it.
    const QString list = openPlaza(app);
    ASSERT_FALSE(list.isEmpty()) << "the plaza did not open";
    const QString pictureFile =
        writePicture(root.filePath(QStringLiteral("晚霞.png")), QColor(0xe8, 0x9c, 0x7a));
    ASSERT_FALSE(pictureFile.isEmpty());
    const QString pictureBody = QStringLiteral("江边的晚霞，裁成方的");
    ASSERT_NO_FATAL_FAILURE(compose(app, pictureBody, pictureFile));
    ASSERT_NO_FATAL_FAILURE(
        openEditor(app, QStringLiteral("post-edit-image"), QStringLiteral("image-editor-page")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("image-editor-ratio-2"))) << "no 1:1";
    ASSERT_TRUE(app.click(QStringLiteral("image-editor-ratio-2")));
    ASSERT_TRUE(app.click(QStringLiteral("image-editor-text")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("image-text-field"), 10000)) << "the text sheet did not open";
    ASSERT_TRUE(app.click(QStringLiteral("image-text-field")));
    ASSERT_TRUE(app.typeText(QStringLiteral("江边")));
    ASSERT_TRUE(app.click(QStringLiteral("image-text-add")));
    // The sheet has to be gone before the editor's done button is pressed, otherwise the press
    // could meet the sheet.
    ASSERT_TRUE(app.waitHidden(QStringLiteral("image-text-sheet"), 10000));
    shoot(app, QStringLiteral("4-image-editor"));
    ASSERT_TRUE(app.click(QStringLiteral("image-editor-done")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("image-editor-page"), 30000)) << "the editor stayed open";
    // The mark on the card shows that the export has replaced the dropped file; publishing earlier
    // could send the original.
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-media-edited-0"), 30000))
        << "the card is not marked edited";
    const QJsonObject picturePost = publish(app, list, pictureBody);
    ASSERT_FALSE(picturePost.isEmpty()) << "the picture post did not reach the feed and the server";
    const QJsonArray images = picturePost[QStringLiteral("images")].toArray();
    ASSERT_EQ(images.size(), 1);
    // The editor's export, not the dropped PNG.
    EXPECT_EQ(images.at(0)[QStringLiteral("name")].toString(), QStringLiteral("Corvena-image.jpg"));
    EXPECT_EQ(images.at(0)[QStringLiteral("contentType")].toString(), QStringLiteral("image/jpeg"));
    shoot(app, QStringLiteral("5-published-picture"));

    // A video of four seconds, trimmed in the video editor.
    const QString clip = root.filePath(QStringLiteral("渡口.mp4"));
    QProcess ffmpeg;
    // Generates 4 seconds at 25 frames a second, that is 100 frames. yuv420p is asked for because
    // the test pattern is RGB and H.264 in other chroma formats is not widely playable. Needs an
    // ffmpeg with libx264 on the PATH.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=4:size=640x360:rate=25"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"), clip});
    // waitForFinished is also false when the program could not be started, so a missing ffmpeg
    // stops the test here. With "-v error" the printed output holds only the errors.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().data();
    QFile clipFile(clip);
    ASSERT_TRUE(clipFile.open(QIODevice::ReadOnly));
    // Hash of the untouched clip, kept to be compared with the hash of what the server holds after
    // publishing.
    const QString clipSha256 =
        QString::fromLatin1(QCryptographicHash::hash(clipFile.readAll(), QCryptographicHash::Sha256).toHex());
    const QString videoBody = QStringLiteral("渡口的两秒");
    ASSERT_NO_FATAL_FAILURE(compose(app, videoBody, clip));
    ASSERT_NO_FATAL_FAILURE(
        openEditor(app, QStringLiteral("post-edit-video"), QStringLiteral("video-editor-page")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("video-editor-trim"), 30000));
    // The press below is meant for the middle of the range, which has no meaning until the editor
    // knows the clip's length. A range end above 1 second shows that it does.
    ASSERT_TRUE(waitUntil(
        [&] {
            return app.property(QStringLiteral("video-editor-trim"), QStringLiteral("to")).toDouble() > 1;
        },
        30000))
        << "the editor did not learn the video's length";
    // A press on the middle of the range brings the nearer end there: two seconds stay.
    ASSERT_TRUE(app.click(QStringLiteral("video-editor-trim")));
    shoot(app, QStringLiteral("6-video-editor-trimmed"));
    ASSERT_TRUE(app.click(QStringLiteral("video-editor-done")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("video-editor-page"), 90000)) << "the export did not end";
    ASSERT_TRUE(app.waitShown(QStringLiteral("post-media-edited-0"), 30000))
        << "the card is not marked edited";
    const QJsonObject videoPost = publish(app, list, videoBody);
    ASSERT_FALSE(videoPost.isEmpty()) << "the trimmed video's post did not reach the server";
    // The server lists a post's video under "images" as well, so the same key serves both posts.
    const QJsonArray media = videoPost[QStringLiteral("images")].toArray();
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media.at(0)[QStringLiteral("contentType")].toString(), QStringLiteral("video/mp4"));
    // What went out is the editor's export, not the chosen clip.
    EXPECT_NE(media.at(0)[QStringLiteral("sha256")].toString(), clipSha256) << "the clip went out unedited";
    shoot(app, QStringLiteral("7-published-video"));
}

}  // namespace
}  // namespace corvena::testing
