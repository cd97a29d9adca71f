// The group meeting entry's sheet and full dialog, the chat header's meeting
// banner with the chat list's mark, the host's raised-hand banner and the
// entitlements page, offscreen against the local server, with PNGs in both
// themes and two window sizes.
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/calls/group_meeting_banner_state.h"
#include "ui/calls/group_meeting_entry.h"
#include "ui/calls/group_meeting_fixture.h"
#include "ui/calls/meeting_entitlements_page_state.h"
#include "ui/calls/raised_hand_alerts.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testing::QmlViewHarness;

// Shows the meeting views offscreen at two window sizes, clicks through them and saves pictures in
// both themes. The state objects are made in C++ and handed to the QML as properties, and items
// are then found by name. load() puts up a new harness for each view, while the theme and the
// entry belong to the fixture and carry on between views. The entry's flow is a coroutine that
// stays open while a test works the sheet, so tests wait for its done flag before moving on.
const QSize kWide(1100, 720);
const QSize kCompact(420, 760);

// Used in picture names; a size other than kWide is called compact, so a third size would need a
// name of its own.
QString sizeName(QSize size) {
    return size == kWide ? QStringLiteral("wide") : QStringLiteral("compact");
}

// The chat header's banner over a group chat's tile, and the meeting's raised-hand banner.
const char* const kScene = R"(
import QtQuick
import QtQuick.Layouts
import Corvena.Ui
Rectangle {
    property GroupMeetingBannerState banner
    property GroupMeetingIndicators indicators
    property RaisedHandAlerts alerts
    property string chatId
    color: Theme.background
    ColumnLayout {
        anchors.fill: parent
        spacing: 16
        GroupMeetingBanner { Layout.fillWidth: true; banner: parent.parent.banner; visible: banner !== null && banner.shown }
        RowLayout {
            Layout.leftMargin: 20
            spacing: 8
            Avatar { size: 48; initial: "读" }
            Text { text: "读书会"; font: Theme.titleSmall.font; color: Theme.text }
            GroupMeetingHeaderIndicator { indicators: parent.parent.parent.indicators; chatId: parent.parent.parent.chatId }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            color: Theme.dark ? Theme.background : Theme.inverseSurface
            RaisedHandBanner {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                alerts: parent.parent.parent.alerts
            }
        }
        Item { Layout.fillHeight: true }
    }
}
)";

class MeetingEntryViewTest : public GroupMeetingFixture {
protected:
    void TearDown() override {
        // The view goes before the fixture is torn down, so that no QML is left bound to what the
        // base class takes away.
        harness.reset();
        GroupMeetingFixture::TearDown();
    }

    // Replaces the current view with a new one of the given size. Pointers to items of the earlier
    // view are invalid afterwards, so look items up again by name.
    QQuickItem* load(const QUrl& url, const QVariantMap& properties, QSize size) {
        harness = std::make_unique<QmlViewHarness>(size);
        // Switched on before loading, so that warnings raised while the QML is being created fail
        // the test too.
        harness->failOnQmlWarnings();
        // The views read their colours and fonts from Theme, so the tokens must be in the engine
        // before the QML is loaded.
        ThemeTokens::install(harness->engine(), &theme);
        return harness->load(url, properties);
    }
    static QUrl view(const char* path) {
        return QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/") + QString::fromUtf8(path));
    }
    // A missing item counts as not shown, which lets the wait loops ask before the item exists.
    // Visibility in Qt Quick includes the parents, so an item inside a hidden one is not shown
    // either.
    bool shown(const QString& name) {
        QQuickItem* found = harness->find(name);
        return found != nullptr && found->isVisible();
    }
    // The item must exist, since the lookup is not checked; the tests wait for the view to appear
    // before reading texts.
    QString text(const QString& name) { return harness->find(name)->property("text").toString(); }
    void saveBoth(const QString& name) { testing::saveScreensInBothThemes(*harness, theme, name); }

    // Opens the entry and sets done when the whole flow has ended, by joining or by closing. Both
    // calls and done are held by reference while the flow is suspended, so the caller must see
    // done turn true before they go out of scope.
    QCoro::Task<void> runEntry(calls::CallController& calls, bool canManage, bool& done) {
        auto opening = entry.open(&screen, &calls, groupChat, canManage);
        co_await std::move(opening);
        done = true;
    }

    QTemporaryDir scratch;
    // Members are built in the order they are declared: the store needs the folder's path, and the
    // theme controller needs the store.
    PreferencesStore themePreferences{scratch.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    QObject screen;
    QStringList notices;
    GroupMeetingEntry entry{
        GroupMeetingEntryServices{[this](const QString& text) { notices.append(text); }, {}}};
    // Declared last and so destroyed first, ahead of the theme and the entry that the view is
    // bound to.
    std::unique_ptr<QmlViewHarness> harness;
};

TEST_F(MeetingEntryViewTest, TheSheetStartsAMeetingAndTheFullDialogOffersMoreSeats) {
    // Each round plays a complete meeting, from the sheet to the hang-up, because the second size
    // must find the chat without a meeting again.
    for (const QSize size : {kWide, kCompact}) {
        bool done = false;
        auto flow = runEntry(*chenCalls, true, done);
        // The sheet opens in the state object first; the view is loaded afterwards and finds it
        // already open.
        ASSERT_TRUE(waitUntil([&] { return entry.sheetOpen(); }));
        load(view("calls/GroupMeetingEntryLayer.qml"),
             {{QStringLiteral("entry"), QVariant::fromValue(&entry)}}, size);
        ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-confirm-join")); }));
        EXPECT_EQ(text(QStringLiteral("group-meeting-sheet-title")), QStringLiteral("开启群组会议"));
        EXPECT_EQ(text(QStringLiteral("meeting-confirm-join")), QStringLiteral("发起会议"));
        saveBoth(QStringLiteral("meeting-entry-sheet-") + sizeName(size));
        harness->click(harness->find(QStringLiteral("meeting-confirm-join")));
        // The click only starts the call. Waiting here lets the flow finish while this round's
        // done is still alive.
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(chenCalls->accepted());
        // Without hanging up, the next round would find a running meeting, and the sheet would
        // offer to join instead of start.
        run(chenCalls->action(QStringLiteral("hangup")));
        chenCalls->clear();
    }

    // 林晓 finds the meeting full; as a manager he may buy seats.
    startMeeting();
    // 林晓 leaves and 陈雨 enters, so a meeting is running that he is not part of. That is why his
    // sheet says join.
    run(linCalls->action(QStringLiteral("hangup")));
    linCalls->clear();
    calls::StartOptions rejoin;
    rejoin.cameraEnabled = false;
    run(chenCalls->start(groupChat, QStringLiteral("audio"), rejoin));
    // Added after 陈雨's call has started, so that the refusal meets 林晓's attempt. Limiting it to
    // POST leaves other requests on that path alone.
    FaultRule full = answer(QStringLiteral("/v1/calls"), 409, R"({"message":"本场会议人数已达上限"})");
    full.method = "POST";
    server->addFault(full);
    bool done = false;
    auto flow = runEntry(*linCalls, true, done);
    ASSERT_TRUE(waitUntil([&] { return entry.sheetOpen(); }));
    load(view("calls/GroupMeetingEntryLayer.qml"), {{QStringLiteral("entry"), QVariant::fromValue(&entry)}},
         kWide);
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-confirm-join")); }));
    EXPECT_EQ(text(QStringLiteral("meeting-confirm-join")), QStringLiteral("加入会议"));
    saveBoth(QStringLiteral("meeting-entry-sheet-join"));
    harness->click(harness->find(QStringLiteral("meeting-confirm-join")));
    // The refused join leads to the full dialog instead of ending the flow. Being opened with
    // canManage set, it also offers the button for more seats.
    ASSERT_TRUE(harness->waitUntil([&] { return shown(QStringLiteral("meeting-full-expand")); }));
    saveBoth(QStringLiteral("meeting-entry-full"));
    harness->click(harness->find(QStringLiteral("meeting-full-close")));
    // Closing the full dialog is what ends the flow here; no call was joined.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(entry.fullDialogOpen());
}

TEST_F(MeetingEntryViewTest, TheBannerTheTileMarkAndARaisedHand) {
    startMeeting();
    // One set of manual timers serves the banner, the mark and the alerts. The test does not fire
    // it, so what they show has to come without a poll.
    auto timers = std::make_shared<apitest::ManualTimers>();
    GroupMeetingBannerState banner(timers, &entry);
    banner.bind(chenCalls.get(), groupChat, false);
    GroupMeetingIndicators indicators(timers);
    indicators.bind(chenCalls.get());
    RaisedHandAlertServices alertServices;
    alertServices.timers = timers;
    RaisedHandAlerts alerts(std::move(alertServices));
    // The participants are handed over directly, so the raised hand does not depend on the server:
    // 陈雨 is on the list with the hand up.
    alerts.scan(
        api::Json{{"participants",
                   {{{"userId", chen.toStdString()}, {"displayName", "陈雨"}, {"handRaised", true}}}}},
        true);
    ASSERT_TRUE(scratch.isValid());
    // The harness loads its view by URL, so the scene is written to a file in the temporary folder
    // first.
    const QString scene = scratch.filePath(QStringLiteral("Scene.qml"));
    QFile file(scene);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScene);
    // Closing flushes the text to disk before the QML engine opens the file.
    file.close();
    for (const QSize size : {kWide, kCompact}) {
        load(QUrl::fromLocalFile(scene),
             {{QStringLiteral("banner"), QVariant::fromValue(&banner)},
              {QStringLiteral("indicators"), QVariant::fromValue(&indicators)},
              {QStringLiteral("alerts"), QVariant::fromValue(&alerts)},
              {QStringLiteral("chatId"), groupChat}},
             size);
        // The banner and the mark get their data from the server and have to be waited for. The
        // raised hand was scanned beforehand and can be checked at once.
        ASSERT_TRUE(harness->waitUntil([&] {
            return shown(QStringLiteral("group-meeting-banner")) &&
                   shown(QStringLiteral("group-meeting-indicator"));
        }));
        // The one participant is 林晓, who started the meeting; 陈雨 is looking at it from outside.
        EXPECT_EQ(text(QStringLiteral("group-meeting-banner-subtitle")),
                  QStringLiteral("1 人参与 · 点击加入会议"));
        EXPECT_TRUE(shown(QStringLiteral("raised-hand-banner")));
        EXPECT_EQ(text(QStringLiteral("raised-hand-text")), QStringLiteral("陈雨 举手申请上麦"));
        saveBoth(QStringLiteral("meeting-banner-") + sizeName(size));
    }
    // This clicks in the compact view, the last one loaded. The alerts object is shared with the
    // QML, so the result can be read from it directly.
    harness->click(harness->find(QStringLiteral("raised-hand-ignore")));
    EXPECT_FALSE(alerts.shown());
}

TEST_F(MeetingEntryViewTest, TheEntitlementsPageForTheHostAndForAMember) {
    const QString callId = startMeeting();
    // The quotas differ per user: 林晓 has 1000 coins to spend, while 陈雨 has 80, too few for an hour
    // at 600.
    server->state().setMeetingQuota(lin, {3600, 0, 1500, 1000});
    server->state().setMeetingQuota(chen, {3600, 0, 3400, 80});
    for (const auto& [userId, who] : {std::pair{lin, "host"}, std::pair{chen, "member"}}) {
        for (const QSize size : {kWide, kCompact}) {
            MeetingEntitlementsServices services;
            services.client = client(server->httpOrigin(), server->state().createSession(userId).token,
                                     std::nullopt, false);
            services.callId = callId;
            services.accountKey = userId;
            // Each page has its own timers, which are not fired, so no poll changes the figures
            // while pictures are being taken.
            services.timers = std::make_shared<apitest::ManualTimers>();
            MeetingEntitlementsPageState page(std::move(services));
            ASSERT_TRUE(waitUntil([&] { return page.hasData() && !page.loading(); }));
            load(view("calls/MeetingEntitlementsPage.qml"),
                 {{QStringLiteral("controller"), QVariant::fromValue(&page)}}, size);
            ASSERT_TRUE(
                harness->waitUntil([&] { return shown(QStringLiteral("meeting-entitlements-hero")); }));
            // The buy button and the locked note exclude each other: the host gets the first, the
            // member the second.
            EXPECT_EQ(shown(QStringLiteral("meeting-capacity-buy")), userId == lin);
            EXPECT_EQ(shown(QStringLiteral("meeting-capacity-locked")), userId == chen);
            saveBoth(QStringLiteral("meeting-entitlements-%1-%2").arg(QLatin1String(who), sizeName(size)));
            // The dialog for missing coins is pictured once, at the wide size. One hour costs 600
            // coins and 陈雨 has 80, so confirming the hours opens it instead of buying.
            if (userId == chen && size == kWide) {
                page.buyVideo();
                ASSERT_TRUE(page.confirmHours(QStringLiteral("1")));
                EXPECT_EQ(page.shortText(),
                          QStringLiteral("购买 1 小时视频额度需要 600 金币，当前余额 80 金币，无法购买。"));
                saveBoth(QStringLiteral("meeting-entitlements-short"));
                // Closed with false, the way that skips the recharge, for which these services
                // have no callback.
                page.closeShort(false);
            }
            // The page is local to this round and the view is bound to it, so the view must go
            // first.
            harness.reset();
        }
    }
}

}  // namespace
}  // namespace corvena::ui
