// The post image viewer: its pages are the post's pictures (videos left
// out), its title the place among them, and what its share sheet gets.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/repository/local/local_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/media/post_image_viewer_state.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {
namespace {

// Checks the post image viewer's state object directly and then through its QML page, using one
// fixed post: a JPEG, a video, a GIF and a PNG, built by two small helpers. A test opens the state
// with the media and a place, moves about and reads back the title and sources. Sharing hands a
// payload to a sheet, either one set on the viewer or the media sheet of the post services;
// lambdas record what they were handed. The repository may be null where a test never shares.
model::SocialImage medium(const char* id, const char* type) {
    model::SocialImage image;
    image.id = QString::fromLatin1(id);
    image.purpose = QStringLiteral("post");
    image.contentType = QString::fromLatin1(type);
    return image;
}

// The video sits between two pictures, so a place and a position in this list differ: with it left
// out, a is 0, b is 1 and c is 2, while the unfiltered list has v at 1.
std::vector<model::SocialImage> postMedia() {
    return {medium("a", "image/jpeg"), medium("v", "video/mp4"), medium("b", "image/gif"),
            medium("c", "image/png")};
}

TEST(PostImageViewer, PagesAreThePicturesAndTheTitleCountsThem) {
    PostImageViewerState viewer;
    viewer.open(nullptr, postMedia(), 1);  // the second picture, not the video
    ASSERT_TRUE(viewer.isOpen());
    EXPECT_EQ(viewer.title(), QStringLiteral("2 / 3"));
    EXPECT_EQ(viewer.sources(), (QStringList{"/v1/media/images/a/content", "/v1/media/images/b/content",
                                             "/v1/media/images/c/content"}));
    viewer.move(1);
    EXPECT_EQ(viewer.title(), QStringLiteral("3 / 3"));
    viewer.move(1);
    EXPECT_EQ(viewer.index(), 2) << "the last page stays";
    // A place below the first is pulled up to the first, so -4 gives index 0 and the title 1 / 3.
    viewer.setIndex(-4);
    EXPECT_EQ(viewer.title(), QStringLiteral("1 / 3"));
    viewer.close();
    EXPECT_FALSE(viewer.isOpen());

    PostImageViewerState onlyVideo;
    onlyVideo.open(nullptr, {medium("v", "video/mp4")}, 0);
    EXPECT_FALSE(onlyVideo.isOpen()) << "nothing to show";
}

TEST(PostImageViewer, TheShareSheetGetsThePicturesNameAndType) {
    const struct {
        const char* type;
        const char* title;
        const char* fileName;
    } cases[] = {{"image/gif", "GIF", "Corvena.gif"},
                 {"image/png", "图片", "Corvena-image.png"},
                 {"image/jpeg", "图片", "Corvena-image.jpg"}};
    // The file name's ending follows the content type, and a GIF gets a title and base name of its
    // own. Titles go through fromUtf8 because they can be Chinese, which fromLatin1 would garble.
    for (const auto& example : cases) {
        const SharePayload payload = PostImageViewerState::payloadOf(medium("x", example.type));
        EXPECT_EQ(payload.title, QString::fromUtf8(example.title)) << example.type;
        EXPECT_EQ(payload.type, QString::fromLatin1(example.type));
        EXPECT_EQ(payload.fileName, QString::fromLatin1(example.fileName));
        EXPECT_FALSE(payload.externalShare);
    }

    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    repository::local::LocalSocialRepository repository(preferences);
    PostImageViewerState viewer;
    std::vector<SharePayload> shared;
    bool stickers = false;
    // The sheet awaits nothing, so it has finished by the time share returns and the checks can
    // follow directly. onAddSticker is only tested for being there; it is not run.
    viewer.setShareSheet([&](repository::SocialRepository&, SharePayload payload,
                             std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
        shared.push_back(std::move(payload));
        stickers = static_cast<bool>(onAddSticker);
        co_return;
    });
    viewer.open(&repository, postMedia(), 0);
    viewer.share(1);
    ASSERT_EQ(shared.size(), 1U);
    EXPECT_EQ(shared.front().fileName, QStringLiteral("Corvena.gif"));
    // The bytes are fetched only when an action asks for them.
    EXPECT_FALSE(shared.front().bytes.has_value());
    EXPECT_TRUE(static_cast<bool>(shared.front().loader));
    EXPECT_TRUE(stickers);
    viewer.share(7);
    EXPECT_EQ(shared.size(), 1U) << "no such page";
}

TEST(PostImageViewer, WithoutAShareSheetAtHandThePostServicesMediaSheetServes) {
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    repository::local::LocalSocialRepository repository(preferences);
    std::vector<SharePayload> shared;
    bool stickers = false;
    PostActionSteps steps;
    // The plain sheet is what the post's own "分享" uses; the pictures must not land there.
    int plain = 0;
    steps.showShareSheet = [&](repository::SocialRepository&, SharePayload) -> QCoro::Task<void> {
        ++plain;
        co_return;
    };
    steps.showMediaShareSheet = [&](repository::SocialRepository&, SharePayload payload,
                                    std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
        shared.push_back(std::move(payload));
        stickers = static_cast<bool>(onAddSticker);
        co_return;
    };
    PostActionServices services(nullptr, nullptr, links::SocialLinks(links::LinkOrigins{}), nullptr,
                                std::move(steps));
    // Declared after the services and the repository it gets pointers to, so it is destroyed
    // before them.
    PostImageViewerState viewer;
    viewer.open(&repository, postMedia(), 0);
    // With neither a sheet of its own nor services, share does nothing. Setting the services later
    // does not replay the request: after share(2) the count is 1.
    viewer.share(0);
    EXPECT_TRUE(shared.empty()) << "no sheet yet";
    viewer.setServices(&services);
    viewer.share(2);
    ASSERT_EQ(shared.size(), 1U);
    EXPECT_EQ(shared.front().fileName, QStringLiteral("Corvena-image.png"));
    EXPECT_TRUE(stickers);
    EXPECT_EQ(plain, 0);
}

TEST(PostImageViewerView, TheTopBarShowsThePlaceAndTheKeysPage) {
    // The two widths fall on either side of 600, the limit used below to name the screenshots: 900
    // is saved as wide, 390 as compact.
    for (const QSize size : {QSize(900, 640), QSize(390, 720)}) {
        PostImageViewerState viewer;
        viewer.open(nullptr, postMedia(), 1);
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/media/PostImageViewer.qml")),
                     {{QStringLiteral("pictures"), QVariant::fromValue(&viewer)}});
        QQuickItem* title = harness.find(QStringLiteral("post-image-title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->property("text").toString(), QStringLiteral("2 / 3"));
        // Key events go to the item with active focus, so the page needs it before the Right key
        // can move from index 1 to 2.
        harness.root()->forceActiveFocus();
        QTest::keyClick(&harness.window(), Qt::Key_Right);
        EXPECT_TRUE(
            harness.waitUntil([&] { return title->property("text").toString() == QStringLiteral("3 / 3"); }));
        const QString shape = size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("compact");
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-post-image-viewer-") + shape));
        QTest::keyClick(&harness.window(), Qt::Key_Escape);
        EXPECT_FALSE(viewer.isOpen());
    }
}

}  // namespace
}  // namespace corvena::ui
