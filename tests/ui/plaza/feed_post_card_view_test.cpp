// The feed card of every kind of post drawn offscreen (wide and compact,
// light and dark), with the parts that tell the kinds apart.
#include <gtest/gtest.h>

#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/plaza_probe.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::postFields;
using testing::postImage;
using testing::QmlViewHarness;

// The names testServices, testRepository and testPostId are context properties, so OneCard has to
// set them before it loads this text. The width follows the parent, so the size of the window
// gives the width of the card.
const char* const kCardView =
    "import QtQuick\nimport Corvena.Ui\n"
    "Rectangle {\n  color: Theme.background\n"
    "  FeedPostCard { objectName: 'card'; x: 0; y: 12; width: parent.width\n"
    "    services: testServices; repository: testRepository; postId: testPostId\n"
    "    publicWebOrigin: 'https://corvena.example' }\n}\n";

// Pads n in decimal with zeros to twelve digits, so uuid(70) ends in 000000000070. Posts and their
// sources take different numbers to keep their ids apart.
QString uuid(int n) {
    return QStringLiteral("2b1f6c1e-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0'));
}

// One row of the table below. The name ends up in the test name and in the picture file names, so
// it has to be unique among the rows.
struct CardKind {
    const char* name;
    std::function<model::FeedPost()> post;
    // Named items that must be shown, and those that must not be.
    std::vector<QString> shown;
    std::vector<QString> hidden;
};

std::vector<model::SocialImage> pictures(int count) {
    std::vector<model::SocialImage> images;
    for (int i = 0; i < count; ++i) {
        images.push_back(postImage(QStringLiteral("pic-%1").arg(i)));
    }
    return images;
}

model::FeedPost original(int n, const QString& body, std::vector<model::SocialImage> images = {}) {
    model::FeedPost::Fields f = postFields(uuid(n), body);
    f.images = std::move(images);
    return model::FeedPost(f);
}

// The test parameter is an index into this list. A row added here runs only once the range at
// INSTANTIATE_TEST_SUITE_P covers it, and a range longer than the list makes at() throw.
std::vector<CardKind> kinds() {
    // Six lines with a topic, a mention and a link: long enough to be folded, so the toggle is
    // expected, while the one-line text of pictures-1 expects none.
    const QString longText = QStringLiteral(
        "周末去了城西的旧书市，#城市漫步 的第三站。\n摊主说这批书是从一位老教师家里收来的，"
        "扉页上还留着工整的批注。\n@lin_xi 你上次说想找的那本诗集也在。\n"
        "详细路线放在 https://corvena.example/guide 了。\n下午四点以后人会少一些。\n带上零钱。");
    // Tiles are numbered from zero and stop at the fourth. Four pictures fill post-media-0 to
    // post-media-3 without an overflow mark; nine show the same four, with the mark on the last
    // and no post-media-4.
    return {
        {"text",
         [=] { return original(1, longText); },
         {QStringLiteral("post-text-toggle"), QStringLiteral("post-topic")},
         {QStringLiteral("post-media-0"), QStringLiteral("post-reference")}},
        {"pictures-1",
         [] { return original(2, QStringLiteral("今天的晚霞"), pictures(1)); },
         {QStringLiteral("post-media-0")},
         {QStringLiteral("post-media-1"), QStringLiteral("post-text-toggle")}},
        {"pictures-2",
         [] { return original(3, QStringLiteral("两张对比"), pictures(2)); },
         {QStringLiteral("post-media-1")},
         {QStringLiteral("post-media-2")}},
        {"pictures-4",
         [] { return original(4, QStringLiteral("四宫格"), pictures(4)); },
         {QStringLiteral("post-media-3")},
         {QStringLiteral("post-media-overflow-3")}},
        {"pictures-9",
         [] { return original(5, QStringLiteral("九张全放上来了 #摄影"), pictures(9)); },
         {QStringLiteral("post-media-3"), QStringLiteral("post-media-overflow-3")},
         {QStringLiteral("post-media-4")}},
        {"video",
         [] {
             return original(6, QStringLiteral("一段十秒的海浪"), {postImage(QStringLiteral("clip"), true)});
         },
         {QStringLiteral("post-media-0")},
         {QStringLiteral("post-media-1")}},
        {"quote",
         [] {
             // The quoting post has no pictures of its own, so the expected post-media-1 can only
             // be the second picture of its source.
             model::FeedPost::Fields f = postFields(uuid(7), QStringLiteral("说得太对了，转给大家看看"));
             f.postType = QStringLiteral("quote");
             model::FeedPost::Fields source =
                 postFields(uuid(70), QStringLiteral("城市的夜晚也有它的节奏。"));
             source.displayName = QStringLiteral("陈默");
             source.initials = QStringLiteral("陈");
             source.handle = QStringLiteral("chenmo");
             source.images = pictures(2);
             f.sourcePostId = source.id;
             f.sourcePost = std::make_shared<const model::FeedPost>(source);
             return model::FeedPost(f);
         },
         {QStringLiteral("post-reference"), QStringLiteral("post-media-1")},
         {QStringLiteral("post-reference-unavailable")}},
        {"repost",
         [] {
             // A repost with no words of its own shows the source as the content of the card: the
             // picture of the source is expected and a reference box is not.
             model::FeedPost::Fields f = postFields(uuid(8), QString());
             f.postType = QStringLiteral("repost");
             model::FeedPost::Fields source =
                 postFields(uuid(80), QStringLiteral("转帖后显示的是原作者的内容。"));
             source.displayName = QStringLiteral("陈默");
             source.initials = QStringLiteral("陈");
             source.images = pictures(1);
             f.sourcePostId = source.id;
             f.sourcePost = std::make_shared<const model::FeedPost>(source);
             return model::FeedPost(f);
         },
         {QStringLiteral("post-media-0")},
         {QStringLiteral("post-reference")}},
        {"deleted-source",
         [] {
             // Only the id of the source is known and sourcePost stays unset. Unlike the repost
             // above, this card falls back to the reference, with its unavailable note.
             model::FeedPost::Fields f = postFields(uuid(9), QString());
             f.postType = QStringLiteral("repost");
             f.sourcePostId = uuid(90);
             f.sourceUnavailable = true;
             return model::FeedPost(f);
         },
         {QStringLiteral("post-reference"), QStringLiteral("post-reference-unavailable")},
         {QStringLiteral("post-media-0")}},
    };
}

// The parameter is an index into kinds(). The plain TEST cases further down share the name but not
// the fixture; the Kinds/ prefix of the instantiation keeps the two suites apart.
class FeedPostCardViewTest : public ::testing::TestWithParam<std::size_t> {};

// Follows the parents up to the root, as an item inside a hidden parent is not on screen. Opacity,
// size and clipping are not looked at.
bool shownOnScreen(QQuickItem* item) {
    for (QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        if (!at->isVisible()) {
            return false;
        }
    }
    // Null skips the loop and ends here as false, so a missing item fails a shown check and passes
    // a hidden one.
    return item != nullptr;
}

// One card of `post` in a window of its own.
class OneCard {
public:
    explicit OneCard(const model::FeedPost& post, QSize size = QSize(600, 600))
        : _theme(_preferences),
          _scope(&_probe),
          _services(&_scope, &_notices,
                    links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.example")}),
                    Clock::system(), {}),
          harness(size) {
        _probe.ownId = QStringLiteral("u-me");
        _probe.ownHandle = QStringLiteral("me");
        // The view hands the card only an id, so the post itself has to be in the probe's feed.
        _probe.feed = {post};
        QFile view(_dir.filePath(QStringLiteral("Card.qml")));
        // EXPECT and not ASSERT, because a fatal assertion returns from the function in a way that
        // does not compile in a constructor.
        EXPECT_TRUE(view.open(QIODevice::WriteOnly));
        view.write(kCardView);
        view.close();
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &_theme);
        harness.setContextProperty(QStringLiteral("testServices"), &_services);
        harness.setContextProperty(QStringLiteral("testRepository"), &_probe);
        harness.engine().rootContext()->setContextProperty(QStringLiteral("testPostId"), post.id());
        harness.load(QUrl::fromLocalFile(view.fileName()));
    }

private:
    // Declared first, since the preferences file lies in it and members are built in order of
    // declaration and destroyed in reverse.
    QTemporaryDir _dir;
    PreferencesStore _preferences{_dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController _theme;
    testing::PlazaProbe _probe;
    repository::SocialScope _scope;
    AppNotice _notices;
    PostActionServices _services;

public:
    session::ThemeController& theme() { return _theme; }
    // Declared last so that it is destroyed first: the view must be gone before the services and
    // the probe that its context properties point to.
    QmlViewHarness harness;
};

TEST_P(FeedPostCardViewTest, DrawsItsKind) {
    const CardKind kind = kinds().at(GetParam());
    const model::FeedPost post = kind.post();
    for (const int width : {720, 380}) {
        OneCard one(post, QSize(width, 860));
        QmlViewHarness& harness = one.harness;
        session::ThemeController& theme = one.theme();
        QQuickItem* card = harness.find(QStringLiteral("card"));
        ASSERT_NE(card, nullptr);
        // A height above 60 is taken as the sign that the card has been laid out; the item checks
        // below would be too early before that.
        EXPECT_TRUE(harness.waitUntil([&] { return card->height() > 60; }));
        for (const QString& name : kind.shown) {
            EXPECT_TRUE(shownOnScreen(harness.find(name))) << kind.name << " " << name.toStdString();
        }
        for (const QString& name : kind.hidden) {
            EXPECT_FALSE(shownOnScreen(harness.find(name))) << kind.name << " " << name.toStdString();
        }
        EXPECT_TRUE(shownOnScreen(harness.find(QStringLiteral("post-like"))));
        const QString size = width > 500 ? QStringLiteral("wide") : QStringLiteral("compact");
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(260);
            EXPECT_TRUE(harness.saveScreen(
                QStringLiteral("plaza-card-%1-%2-%3")
                    .arg(QString::fromLatin1(kind.name), size,
                         mode == AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        ASSERT_TRUE(theme.setMode(AppearanceMode::light));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FeedPostCardViewTest, ::testing::Range<std::size_t>(0, 9),
                         [](const auto& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // pictures-4 becomes pictures_4.
                             std::string name = kinds().at(info.param).name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The folded text opens to all its lines and closes again.
TEST(FeedPostCardViewTest, FoldedTextOpensAndCloses) {
    OneCard one(original(1, QStringLiteral("第一行\n第二行\n第三行\n第四行\n第五行\n第六行")));
    QmlViewHarness& harness = one.harness;

    QQuickItem* toggle = harness.find(QStringLiteral("post-text-toggle"));
    QQuickItem* text = harness.find(QStringLiteral("post-text"));
    ASSERT_TRUE(toggle && text);
    ASSERT_TRUE(harness.waitUntil([&] { return toggle->isVisible(); }));
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("展开全文"));
    const qreal folded = text->height();
    harness.click(toggle);
    EXPECT_TRUE(
        harness.waitUntil([&] { return toggle->property("text").toString() == QStringLiteral("收起"); }));
    // A ratio and not a pixel count, so the font does not matter: a folded height of 100 has to
    // grow beyond 130.
    EXPECT_GT(text->height(), folded * 1.3);
    harness.click(toggle);
    EXPECT_TRUE(
        harness.waitUntil([&] { return toggle->property("text").toString() == QStringLiteral("展开全文"); }));
}

// A right click opens the card's menu at the pointer, made on first use, and again after it closed.
TEST(FeedPostCardViewTest, RightClickOpensTheContextMenu) {
    OneCard one(original(1, QStringLiteral("右键打开菜单")));
    QmlViewHarness& harness = one.harness;
    QQuickItem* card = harness.find(QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(harness.waitUntil([&] { return card->height() > 60; }));
    EXPECT_EQ(harness.find(QStringLiteral("post-context-open")), nullptr) << "made before it was asked for";
    // In a card 600 wide this is 420 across and 30 below the top edge of the card, which is 42
    // down the view because the card stands at y 12.
    const QPoint at = card->mapToScene(QPointF(card->width() * 0.7, 30)).toPoint();
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(&harness.window(), Qt::RightButton, {}, at);
        ASSERT_TRUE(harness.waitUntil([&] {
            QQuickItem* open = harness.find(QStringLiteral("post-context-open"));
            return open != nullptr && shownOnScreen(open);
        })) << "round "
            << round;
        EXPECT_TRUE(shownOnScreen(harness.find(QStringLiteral("post-context-copy"))));
        QTest::keyClick(&harness.window(), Qt::Key_Escape);
        // Holds both when the menu is kept but hidden and when its items are gone, as null counts
        // as not shown.
        ASSERT_TRUE(harness.waitUntil(
            [&] { return !shownOnScreen(harness.find(QStringLiteral("post-context-open"))); }));
    }
}

}  // namespace
}  // namespace corvena::ui
