// The boost page and boosted feed cards offscreen, wide and compact, light and
// dark: the page's panels and bar, and the frame that turns only while its
// card is in view and is gone from an expired boost.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/base/json_reader.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/coins/post_boost_frame_state.h"
#include "ui/coins/post_boost_page_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/plaza_probe.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {
namespace {

using payments::Json;
using session::AppearanceMode;
using testing::postFields;
using testing::QmlViewHarness;

// Converting to UTC first makes Qt write the `Z` suffix, so the time read back does not depend on
// the machine's time zone. Qt::ISODate keeps whole seconds only.
QString iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// A repository whose boost answers are the test's.
class BoostProbe : public testing::PlazaProbe {
public:
    // Both are set before the page opens. Each call hands out a copy and ignores its arguments, so
    // one quote answers every tier and plan, whatever that plan costs in the state.
    Json state;
    Json quote;
    QCoro::Task<Json> postBoostState(QString) override { co_return Json(state); }
    QCoro::Task<Json> quotePostBoost(QString, Json) override { co_return Json(quote); }
    // No test here confirms a sheet, so an empty object is enough.
    QCoro::Task<Json> purchasePostBoost(QString, Json, QString) override { co_return Json::object(); }
};

// The times hang on the current moment, so the boost is running whenever the test is. The order
// adds up: 46 hours gone and 26 to come make 72 hours, its 3 days, and the active boost ends at
// the same time.
Json boostState() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Json state = json::parse(R"({
        "enabled": true, "balance": "1280", "revision": "r1", "maxDays": 90, "upgradePolicy": "remaining_time",
        "tiers": [
          {"id":"standard","name":"推荐加热","style":"clear_blue","enabled":true,
           "description":"在广场推荐与最新页优先展示，适合日常曝光。",
           "plans":[{"days":1,"coins":100},{"days":3,"coins":280},{"days":7,"coins":560,"highlight":true,"badge":"推荐"}]},
          {"id":"super","name":"超级推荐","style":"champagne_f","enabled":true,
           "description":"最高曝光权重，鎏金细线卡片在信息流中格外醒目。",
           "plans":[{"days":1,"coins":300},{"days":7,"coins":1680,"originalCoins":2100,"badge":"限时"},{"days":30,"coins":6300}]}
        ]})",
                             "bad");
    state["active"] = {{"tier", "standard"}, {"expiresAt", iso(now.addSecs(26 * 3600)).toStdString()}};
    state["orders"] = Json::array({{{"id", "5f0e4a7c-1d2b-4c3a-9e8f-7a6b5c4d3e2f"},
                                    {"tierName", "推荐加热"},
                                    {"days", 3},
                                    {"coins", "280"},
                                    {"effectiveStatus", "active"},
                                    {"createdAt", iso(now.addSecs(-46 * 3600)).toStdString()},
                                    {"expiresAt", iso(now.addSecs(26 * 3600)).toStdString()}}});
    return state;
}

// Gives each test its own directory for preferences and view files, and a theme that saveBoth()
// switches while a view is on screen. The views are small QML texts written to disk and loaded by
// a harness, with the objects under test passed in from C++.
class PostBoostViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so nothing is written
        // without a directory.
        ASSERT_TRUE(dir.isValid());
        preferences = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
        theme = std::make_unique<session::ThemeController>(*preferences);
    }

    QString writeView(const char* qml) {
        // The counter gives each view a file of its own: View1.qml, then View2.qml. `file` closes
        // when the function returns, so the whole text is on disk before a harness loads it.
        const QString path = dir.filePath(QStringLiteral("View%1.qml").arg(++views));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qml);
        return path;
    }

    // Saves one picture per mode and leaves the theme light, so the next step starts from the same
    // look. The wait gives the scene time to take on the new colours. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void saveBoth(QmlViewHarness& harness, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme->setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(harness.saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
        ASSERT_TRUE(theme->setMode(AppearanceMode::light));
    }

    // The order of these fields matters, as they are destroyed from the last to the first: the
    // theme was built on the preferences store and goes before it, and the directory goes last.
    QTemporaryDir dir;
    int views = 0;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<session::ThemeController> theme;
};

// setSource() hands the controller over as an initial property, so the page has it from the start
// and its bindings never see it unset. The harness fills `pageController` the same way when it
// loads this view.
const char* const kPageView = R"(
import QtQuick
import Corvena.Ui
Item {
    id: root
    property QtObject pageController
    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource("qrc:/qt/qml/Corvena/Ui/coins/PostBoostPage.qml",
                                         { controller: root.pageController })
    }
}
)";

TEST_F(PostBoostViewsTest, BoostPageWideAndCompact) {
    BoostProbe probe;
    probe.state = boostState();
    probe.quote = {{"coins", "560"},
                   {"remainingBalance", "720"},
                   {"canPay", true},
                   {"upgrade", false},
                   {"expiresAt", iso(QDateTime::currentDateTimeUtc().addDays(8)).toStdString()}};
    model::FeedPost::Fields fields =
        postFields(QStringLiteral("2b1f6c1e-0000-4000-8000-000000000001"),
                   QStringLiteral("周末去了城西的旧书市，摊主说这批书是从一位老教师家里收来的。"));
    for (const int width : {1000, 560}) {
        PostBoostPageState::Services services;
        services.preferences = preferences.get();
        services.serverBacked = true;
        // Declared before the harness, so the QML that points at the page is destroyed first. The
        // fields are copied, which lets both widths use the same post.
        PostBoostPageState page(&probe, model::FeedPost(fields), services);
        testing::waitForTask(page.open());
        QmlViewHarness harness(QSize(width, 1500));
        // Turned on before load(), so that warnings raised while the view is being built count
        // too.
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), theme.get());
        harness.load(QUrl::fromLocalFile(writeView(kPageView)),
                     {{"pageController", QVariant::fromValue(&page)}});
        // The Loader fills in the page after the outer view exists, so the items are looked up
        // only once the pay button is there.
        ASSERT_TRUE(
            harness.waitUntil([&] { return harness.find(QStringLiteral("post-boost-pay")) != nullptr; }));
        QQuickItem* plans = harness.find(QStringLiteral("post-boost-plans"));
        ASSERT_NE(plans, nullptr);
        // Three plans: one row of three from 720 on, else two and one spanning the row.
        QQuickItem* last = harness.find(QStringLiteral("post-boost-plan-7"));
        ASSERT_NE(last, nullptr);
        // The 24 is the room for the gaps in a row of three: a panel 720 wide gives (720 - 24) / 3
        // = 232 for each plan. In the narrow layout the third plan has a row to itself and takes
        // the full width.
        if (plans->width() >= 720) {
            EXPECT_NEAR(last->width(), (plans->width() - 24) / 3, 1.0);
        } else {
            EXPECT_NEAR(last->width(), plans->width(), 0.5);
        }
        EXPECT_TRUE(harness.find(QStringLiteral("post-boost-active"))->isVisible());
        EXPECT_FALSE(harness.find(QStringLiteral("post-boost-closed"))->isVisible());

        // Choosing the super tier turns the page gold and asks its quote.
        harness.click(harness.find(QStringLiteral("post-boost-tier-super")));
        // The choice asks for a new quote, so both conditions are awaited before the pictures are
        // taken.
        ASSERT_TRUE(harness.waitUntil([&] { return page.superSelected() && page.quote().has_value(); }));
        saveBoth(harness, QStringLiteral("boost-page-%1")
                              .arg(width > 700 ? QStringLiteral("wide") : QStringLiteral("compact")));

        if (width > 700) {
            // The probe's quote says `canPay` for the super tier too, so the button opens the
            // sheet instead of reporting a lack of coins.
            harness.click(harness.find(QStringLiteral("post-boost-pay")));
            ASSERT_TRUE(harness.waitUntil([&] { return page.confirming(); }));
            saveBoth(harness, QStringLiteral("boost-page-confirm"));
            // The purchase task is still waiting on the sheet. Declining lets it end before the
            // page is closed and destroyed.
            page.answerConfirm(false);
            ASSERT_TRUE(harness.waitUntil([&] { return !page.paying(); }));
        }
        page.close();
    }
}

TEST_F(PostBoostViewsTest, ShortOfCoinsOnAnotherRepositoryIsDisabled) {
    BoostProbe probe;
    probe.state = boostState();
    // `canPay` is what makes the page short of coins; the state still holds 1,280, which the bar
    // goes on showing.
    probe.quote = {{"coins", "6300"}, {"remainingBalance", "0"}, {"canPay", false}};
    // `serverBacked` stays unset, and that is the case under test: the button is disabled where a
    // server-backed page would offer the recharge.
    PostBoostPageState::Services services;
    services.preferences = preferences.get();
    PostBoostPageState page(&probe, model::FeedPost(postFields(QStringLiteral("p-1"), QStringLiteral("hi"))),
                            services);
    testing::waitForTask(page.open());
    EXPECT_TRUE(page.shortOfCoins());
    EXPECT_EQ(page.buttonText(), QStringLiteral("金币余额不足"));
    EXPECT_FALSE(page.buttonEnabled());
    EXPECT_EQ(page.barDetail(), QStringLiteral("当前余额 1,280 金币，余额不足"));
    page.close();
}

// `testPostIds`, `testServices` and `testRepository` are context properties, so they have to be
// set before the view is loaded. Each card gets only a post id and looks the post up through the
// repository.
const char* const kFeedView = R"(
import QtQuick
import Corvena.Ui
Rectangle {
    color: Theme.background
    ListView {
        objectName: "feed"
        anchors.fill: parent
        model: testPostIds
        spacing: 0
        delegate: FeedPostCard {
            required property string modelData
            width: ListView.view.width
            services: testServices
            repository: testRepository
            postId: modelData
        }
    }
}
)";

TEST_F(PostBoostViewsTest, BoostedCardsInTheFeed) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    testing::PlazaProbe probe;
    probe.ownId = QStringLiteral("u-me");
    QStringList ids;
    const auto add = [&](int n, const QString& body, std::optional<model::PostBoostView> boost) {
        // The number is padded to twelve digits, so 1 ends the id as 000000000001. `ids` and the
        // probe's feed grow together and keep the same order, which is why ids[0] below is the
        // first card.
        model::FeedPost::Fields f =
            postFields(QStringLiteral("2b1f6c1e-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0')), body);
        f.boost = std::move(boost);
        probe.feed.push_back(model::FeedPost(f));
        ids << f.id;
    };
    add(1, QStringLiteral("超级推荐的动态：鎏金细线卡片。"),
        model::PostBoostView(QStringLiteral("super"), QStringLiteral("超级推荐"),
                             QStringLiteral("champagne_f"), IsoTime::fromDateTime(now.addDays(1))));
    // The last argument asks for a still ring; the other two boosts leave it out.
    add(2, QStringLiteral("推荐加热的动态：清蓝细线卡片。"),
        model::PostBoostView(QStringLiteral("standard"), QStringLiteral("推荐加热"),
                             QStringLiteral("clear_blue"), IsoTime::fromDateTime(now.addDays(1)), false));
    add(3, QStringLiteral("加热已经到期的动态，没有边框。"),
        model::PostBoostView(QStringLiteral("standard"), QStringLiteral("推荐加热"),
                             QStringLiteral("clear_blue"), IsoTime::fromDateTime(now.addSecs(-60))));
    // Eight plain cards make the list longer than the window, so the boosted ones can be scrolled
    // out of view.
    for (int n = 4; n < 12; ++n) {
        add(n, QStringLiteral("普通动态 %1").arg(n), std::nullopt);
    }
    // The scope, the notices and the services are used by pointer from the cards, so they are
    // declared outside the loop and outlive both harnesses.
    repository::SocialScope scope(&probe);
    AppNotice notices;
    PostActionServices services(
        &scope, &notices, links::SocialLinks(links::LinkOrigins{QStringLiteral("https://corvena.example")}),
        Clock::system(), {});
    const QString view = writeView(kFeedView);
    for (const int width : {720, 400}) {
        QmlViewHarness harness(QSize(width, 700));
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), theme.get());
        harness.setContextProperty(QStringLiteral("testServices"), &services);
        harness.setContextProperty(QStringLiteral("testRepository"), &probe);
        harness.engine().rootContext()->setContextProperty(QStringLiteral("testPostIds"), ids);
        harness.load(QUrl::fromLocalFile(view));
        // The list's delegates are reached through the item tree.
        const auto frames = [&] {
            // Built anew on every call, because the list may create or drop cards between two
            // looks.
            std::map<QString, PostBoostFrameState*> byPost;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (item->objectName().startsWith(u"post-open-")) {
                    if (auto* frame = item->findChild<PostBoostFrameState*>()) {
                        // The prefix `post-open-` is 10 characters long, so mid(10) leaves the
                        // post id.
                        byPost[item->objectName().mid(10)] = frame;
                    }
                }
                for (QQuickItem* child : item->childItems()) {
                    walk(child);
                }
            };
            walk(harness.root());
            return byPost;
        };
        // The subscripts below would give a null frame for a card not built yet, so the test first
        // waits for three frames.
        ASSERT_TRUE(harness.waitUntil([&] { return frames().size() >= 3; }));
        EXPECT_TRUE(frames()[ids[0]]->active());
        // Being active depends on the expiry alone, but turning also needs the card's place in the
        // window, hence the wait.
        EXPECT_TRUE(harness.waitUntil([&] { return frames()[ids[0]]->animates(); }));
        EXPECT_TRUE(frames()[ids[1]]->active());
        EXPECT_FALSE(frames()[ids[1]]->animates()) << "the boost asked for a still ring";
        EXPECT_FALSE(frames()[ids[2]]->active()) << "an expired boost wears no frame";
        saveBoth(harness, QStringLiteral("boost-feed-%1")
                              .arg(width > 500 ? QStringLiteral("wide") : QStringLiteral("compact")));

        // Scrolled away, the ring stops; back in view, it turns again.
        auto* list = harness.find(QStringLiteral("feed"));
        ASSERT_NE(list, nullptr);
        // QPointer turns null when the list deletes the card, so the next wait can test it without
        // touching a dead object.
        const QPointer<PostBoostFrameState> top = frames()[ids[0]];
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        // The list may also drop the card once it is far enough away.
        ASSERT_TRUE(harness.waitUntil([&] { return !top || !top->animates(); }));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        ASSERT_TRUE(harness.waitUntil([&] {
            const auto shown = frames();
            // The card may have been built again with a new frame, so it is looked up afresh.
            // count() comes first because at() throws while the card is not there.
            return shown.count(ids[0]) == 1 && shown.at(ids[0])->animates();
        }));
    }
}

}  // namespace
}  // namespace corvena::ui
