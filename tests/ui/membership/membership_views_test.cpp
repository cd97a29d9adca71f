// The membership views offscreen: the showcase, the comparison page, the pass sheet, the
// payment method dialog and the period sheet, wide and compact, light and dark; and a list
// of 300 member names against the local test server.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/base/json_reader.h"
#include "core/payments/membership_badges.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_text_view.h"
#include "support/qml_view_harness.h"
#include "support/sanitizers.h"
#include "support/theme_screens.h"
#include "ui/kit/theme_tokens.h"
#include "ui/kit/ticked_motion.h"
#include "ui/membership/membership_badge_fixture.h"
#include "ui/membership/membership_catalog.h"
#include "ui/membership/membership_comparison_state.h"
#include "ui/membership/membership_pass_sheet_state.h"
#include "ui/membership/membership_showcase_state.h"
#include "ui/membership/payment_method_choice.h"

namespace corvena::ui {
namespace {

using testing::kControllerPage;
using testing::membershipCatalog;
using testing::QmlViewHarness;

// Hosts a popup type that cannot be the root of a view itself: on completion it creates the
// component named by view, parents it to this rectangle and calls open(). Both properties are read
// once at that moment, so they have to be passed in as initial properties; setting them later
// opens nothing new.
const char* const kPopup = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    property QtObject popupController
    property string view
    color: Theme.background
    Component.onCompleted: {
        const popup = Qt.createComponent(root.view).createObject(root, { controller: root.popupController })
        popup.open()
    }
}
)";

// Fixture for the views that need no server. A test builds the state object first, hands it to QML
// as a QObject pointer, then drives the view by object name and reads the result back from the
// state or its signals.
class MembershipViewsTest : public ::testing::Test {
protected:
    // qWait keeps the event loop running, so for 250 ms deferred creation, timers and opening
    // transitions can proceed before the test looks anything up or clicks.
    QQuickItem* load(QmlViewHarness& harness, const char* qml, const QVariantMap& properties) {
        QQuickItem* root = testing::loadQmlText(harness, _scratch, theme, qml, properties);
        QTest::qWait(250);
        return root;
    }
    // Takes the bare file name; the result is the resource URL under which the module's membership
    // views are found.
    static QString view(const char* file) {
        return QStringLiteral("qrc:/qt/qml/Corvena/Ui/membership/") + QString::fromUtf8(file);
    }
    void saveBoth(QmlViewHarness& harness, const QString& name) {
        testing::saveScreensInBothThemes(harness, theme, name);
    }

    // Declaration order matters: preferences takes its path from _scratch and theme reads from
    // preferences, so each must be constructed after, and destroyed before, the one it depends on.
    QTemporaryDir _scratch;
    PreferencesStore preferences{_scratch.filePath(QStringLiteral("preferences.json"))};
    session::ThemeController theme{preferences};
};

TEST_F(MembershipViewsTest, ComparisonFitsWideAndScrollsCompact) {
    // The two sizes differ only in width, 1100 against 340, so the change from a fitting table to
    // a scrolling one can come only from the width.
    for (const auto& [size, suffix, scrolls] :
         {std::tuple{QSize(1100, 1100), "wide", false}, std::tuple{QSize(340, 1100), "compact", true}}) {
        // Declared before the harness so that it is destroyed after it; the loaded QML holds a
        // plain pointer to the state for as long as the harness lives. The other tests keep the
        // same order.
        MembershipComparisonState page(membershipCatalog());
        QmlViewHarness harness(size);
        load(harness, kControllerPage,
             {{QStringLiteral("pageController"), QVariant::fromValue<QObject*>(&page)},
              {QStringLiteral("view"), view("MembershipComparisonPage.qml")}});
        // The state is built from the catalogue alone, with no size, so its answer is meaningful
        // only after the view has been loaded at the case's width.
        EXPECT_EQ(page.scrolls(), scrolls) << suffix;
        // Asserted rather than expected, because the width comparison below dereferences the same
        // lookup.
        ASSERT_NE(harness.find(QStringLiteral("membership-comparison-table")), nullptr);
        ASSERT_NE(harness.find(QStringLiteral("membership-comparison-row:10")), nullptr);
        // Ties the drawn table to the state: the item must take exactly the width the state
        // calculated, not one of its own.
        EXPECT_EQ(harness.find(QStringLiteral("membership-comparison-table"))->width(), page.tableWidth());
        saveBoth(harness, QStringLiteral("membership-comparison-") + QString::fromLatin1(suffix));
        // A spy records only what is emitted after it is attached, so it goes in just before the
        // click on the back button.
        QSignalSpy closing(&page, &MembershipComparisonState::closeRequested);
        harness.click(harness.find(QStringLiteral("page-back")));
        EXPECT_EQ(closing.size(), 1);
    }
}

TEST_F(MembershipViewsTest, ShowcaseSelectsTiersAndSwitchesPeriods) {
    for (const auto& [size, suffix] :
         {std::pair{QSize(1100, 1200), "wide"}, std::pair{QSize(380, 1100), "compact"}}) {
        // The member is on free while the last argument names plus, so the current tier and the
        // tier first shown are different ones.
        MembershipShowcaseState showcase(membershipCatalog(),
                                         {.name = QStringLiteral("林晓"),
                                          .id = QStringLiteral("6f1c2b9e-2a1e-4c55-9d1f-0a7b3c2d1e0f"),
                                          .statusLine = QStringLiteral("当前为免费会员"),
                                          .currentTierId = QStringLiteral("free")},
                                         QStringLiteral("plus"));
        QmlViewHarness harness(size);
        load(harness, kControllerPage,
             {{QStringLiteral("pageController"), QVariant::fromValue<QObject*>(&showcase)},
              {QStringLiteral("view"), view("MembershipShowcasePage.qml")}});
        ASSERT_NE(harness.find(QStringLiteral("membership-identity-card")), nullptr);
        saveBoth(harness, QStringLiteral("membership-showcase-plus-") + QString::fromLatin1(suffix));

        // The selection is read straight after the click, without waiting, so the state has to
        // change within the click itself. The pause that follows is for the view, which should be
        // redrawn before the screenshots.
        harness.click(harness.find(QStringLiteral("membership-tier:pro_x")));
        EXPECT_EQ(showcase.selectedId(), QStringLiteral("pro_x"));
        QTest::qWait(100);
        saveBoth(harness, QStringLiteral("membership-showcase-prox-") + QString::fromLatin1(suffix));
        harness.click(harness.find(QStringLiteral("membership-tier:free")));
        QTest::qWait(100);
        saveBoth(harness, QStringLiteral("membership-showcase-free-") + QString::fromLatin1(suffix));
    }
}

TEST_F(MembershipViewsTest, PeriodSheetFromThePurchaseBar) {
    // Only the name is given; the remaining identity fields keep their default values.
    MembershipShowcaseState showcase(membershipCatalog(), {.name = QStringLiteral("林晓")},
                                     QStringLiteral("plus"));
    QmlViewHarness harness(QSize(900, 900));
    load(harness, kControllerPage,
         {{QStringLiteral("pageController"), QVariant::fromValue<QObject*>(&showcase)},
          {QStringLiteral("view"), view("MembershipShowcasePage.qml")}});
    QQuickItem* change = harness.find(QStringLiteral("membership-purchase-switch"));
    ASSERT_NE(change, nullptr);
    harness.click(change);
    QQuickItem* year = nullptr;
    // The sheet appears some time after the click, so each poll looks the item up again. Existing
    // is not enough, since an item can be created while still hidden. The lambda stores the hit in
    // year, which is then clicked below.
    ASSERT_TRUE(harness.waitUntil([&] {
        year = harness.find(QStringLiteral("membership-period:2"));
        return year != nullptr && year->isVisible();
    }));
    // Gives the sheet time to settle, so that the screenshots and the click that follows meet it
    // in its final place.
    QTest::qWait(300);
    saveBoth(harness, QStringLiteral("membership-period-sheet"));
    harness.click(year);
    // Follows the choice back from the sheet to the page's state: option 2 has to become the
    // yearly period of 365 days, and the price must change with it to ¥199.
    ASSERT_TRUE(harness.waitUntil([&] { return showcase.periodLine() == QStringLiteral("年付 · 365天"); }));
    EXPECT_EQ(showcase.price(), QStringLiteral("¥199"));
}

TEST_F(MembershipViewsTest, PassSheetListsOpenedBenefitsFirst) {
    // Kept in a local because the sheet needs both a single tier, the one at index 1, and the
    // whole list it came from.
    const payments::Json tiers = membershipCatalog();
    MembershipPassSheetState sheet(QStringLiteral("林晓"), tiers.at(1), tiers, true,
                                   QStringLiteral("2027-03-01 到期"));
    QmlViewHarness harness(QSize(700, 1000));
    load(harness, kPopup,
         {{QStringLiteral("popupController"), QVariant::fromValue<QObject*>(&sheet)},
          {QStringLiteral("view"), view("MembershipPassSheet.qml")}});
    // The host creates the sheet only in its completion handler, so the card is polled for before
    // anything else is looked up.
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("membership-pass-card")) != nullptr; }));
    // Benefit items carry the displayed title in their object name, so rewording this benefit in
    // the catalogue also breaks the lookup.
    EXPECT_NE(harness.find(QStringLiteral("membership-benefit:消息翻译")), nullptr);
    saveBoth(harness, QStringLiteral("membership-pass-sheet"));
    QSignalSpy finished(&sheet, &MembershipPassSheetState::finished);
    harness.click(harness.find(QStringLiteral("membership-pass-open")));
    // Must be fatal: the next line indexes the first recorded emission, which would be out of
    // range if the signal had not fired.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
}

TEST_F(MembershipViewsTest, PaymentMethodDialogChoosesAConfiguredMethod) {
    // Five methods, of which only paypal has configured set to false; that one must not be
    // offered.
    PaymentMethodChoiceState choice(QStringLiteral("Plus 会员 · 月付 19.90 元"),
                                    json::parse(R"([{"id":"alipay","name":"支付宝","configured":true},
                                                    {"id":"wxpay","name":"微信支付","configured":true},
                                                    {"id":"bank","name":"银行卡","configured":true},
                                                    {"id":"paypal","name":"PayPal","configured":false},
                                                    {"id":"coupon","name":"余额","configured":true}])",
                                                "bad"),
                                    QStringLiteral("会员开通后立即生效，按所选周期计费。"));
    QmlViewHarness harness(QSize(900, 760));
    load(harness, kPopup,
         {{QStringLiteral("popupController"), QVariant::fromValue<QObject*>(&choice)},
          {QStringLiteral("view"), view("PaymentMethodDialog.qml")}});
    QQuickItem* wechat = nullptr;
    // The predicate assigns and tests in one step, so wechat already holds the found item when the
    // wait succeeds.
    ASSERT_TRUE(harness.waitUntil(
        [&] { return (wechat = harness.find(QStringLiteral("payment-method:wxpay"))) != nullptr; }));
    // Checked only after another method has turned up. Before that, a missing item could simply
    // mean that the dialog had not been built yet.
    EXPECT_EQ(harness.find(QStringLiteral("payment-method:paypal")), nullptr);
    saveBoth(harness, QStringLiteral("payment-method-dialog"));
    QSignalSpy chosen(&choice, &PaymentMethodChoiceState::chosen);
    harness.click(wechat);
    ASSERT_EQ(chosen.size(), 1);
    // The signal's first argument is the id from the JSON, not the displayed name.
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("wxpay"));
}

TEST_F(MembershipViewsTest, CancelPaymentConfirmation) {
    QmlViewHarness harness(QSize(900, 600));
    // The dialog opens itself, and each answer is appended by assigning a new array from concat,
    // so the answers property really changes and can be read from C++.
    const char* const qml = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    color: Theme.background
    property var answers: []
    CancelPaymentDialog {
        Component.onCompleted: open()
        onAnswered: (confirmed) => root.answers = root.answers.concat([confirmed])
    }
}
)";
    QQuickItem* root = load(harness, qml, {});
    saveBoth(harness, QStringLiteral("payment-cancel-dialog"));
    harness.click(harness.find(QStringLiteral("confirm-dialog-yes")));
    // toList converts the QML array to a QVariantList; waiting for one entry also guards the at(0)
    // below.
    ASSERT_TRUE(harness.waitUntil([&] { return root->property("answers").toList().size() == 1; }));
    EXPECT_TRUE(root->property("answers").toList().at(0).toBool());
}

TEST_F(MembershipViewsTest, WalletCardAmountCoinAndLedgerRows) {
    QmlViewHarness harness(QSize(560, 620));
    // The amount has 21 digits before the decimal point, more than a 64-bit integer or a double
    // can hold exactly, so it is passed as text. It is squeezed into a width of 380, and how it
    // fits is left to the screenshots.
    const char* const qml = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    property var entries: []
    color: Theme.background
    Column {
        x: 20
        y: 20
        width: root.width - 40
        spacing: 16
        WalletPanel {
            width: parent.width
            Row {
                spacing: 14
                WalletCoin { diameter: 48; anchors.verticalCenter: parent.verticalCenter }
                WalletAmount { objectName: "wallet-amount"; width: 380; amountText: "123,456,789,012,345,678,901.00"; prefix: "¥" }
            }
        }
        Repeater {
            model: root.entries
            WalletHistoryRow { required property var modelData; width: parent.width; entry: modelData }
        }
    }
}
)";
    QVariantList entries;
    // The rows vary in shape: a signed amount, an unsigned one with a reason, and one with six
    // decimals and a balance bucket. Figures stay strings throughout, so 0.000125 reaches QML as
    // written. The balances add up, for example 130 - 30 = 100.
    for (
        const char* entry :
        {R"({"kind":"coin_recharge","coins":"+120","balanceBefore":"10","balanceAfter":"130","status":"credited"})",
         R"({"kind":"post_boost_purchase","coins":"30","balanceBefore":"130","balanceAfter":"100.00","reason":"动态加热 24 小时"})",
         R"({"kind":"advertising_spend","coins":"0.000125","balanceBefore":"100","balanceAfter":"99.999875","balanceBucket":"reserved"})"}) {
        // Converted to a map so that the row can read the fields of entry by name.
        entries << QJsonDocument::fromJson(entry).object().toVariantMap();
    }
    QQuickItem* root = load(harness, qml, {{QStringLiteral("entries"), entries}});
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(
        harness.waitUntil([&] { return harness.find(QStringLiteral("wallet-history-amount")) != nullptr; }));
    // The three rows share this object name; the expected text belongs to the first entry, whose
    // "+120" is shown padded to two decimals.
    EXPECT_EQ(harness.find(QStringLiteral("wallet-history-amount"))->property("text").toString(),
              QStringLiteral("+120.00"));
    saveBoth(harness, QStringLiteral("wallet-visuals"));
}

// One emblem per tier, named "emblem-" plus the tier, which is how the test below builds its
// lookups.
const char* const kEmblems = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: Theme.background
    Row {
        x: 16
        y: 16
        spacing: 16
        MembershipEmblem { objectName: "emblem-plus"; tier: "plus"; size: 24 }
        MembershipEmblem { objectName: "emblem-pro"; tier: "pro"; size: 24 }
        MembershipEmblem { objectName: "emblem-pro_x"; tier: "pro_x"; size: 24 }
    }
}
)";

// The seals step on the slow ticker: only the higher tiers, and none under reduced motion.
TEST_F(MembershipViewsTest, OnlyTheHigherTiersBreatheOnTheSlowTicker) {
    QmlViewHarness harness(QSize(200, 60));
    ASSERT_NE(testing::loadQmlText(harness, _scratch, theme, kEmblems, {}), nullptr);
    // Activation is asynchronous, so the motions are examined only once the window reports itself
    // active.
    harness.window().requestActivate();
    ASSERT_TRUE(harness.waitUntil([&] { return harness.window().isActive(); }));
    // Searches the emblem's whole subtree on every call. Each emblem must contain a motion object,
    // plus included, since the result is dereferenced; what sets plus apart is that its motion is
    // not attached.
    const auto motionOf = [&](const char* tier) {
        return harness.find(QStringLiteral("emblem-") + QLatin1String(tier))->findChild<TickedMotion*>();
    };
    EXPECT_FALSE(motionOf("plus")->attached());
    for (const char* tier : {"pro", "pro_x"}) {
        ASSERT_TRUE(motionOf(tier)->attached()) << tier;
        // Polled because the phase advances with the ticker; any value above 0 proves that a step
        // has arrived.
        EXPECT_TRUE(harness.waitUntil([&] { return motionOf(tier)->phase() > 0; })) << tier;
    }
    // The tokens object is looked up as a direct child of the engine. The checks that follow do
    // not wait, so switching to reduced motion has to detach the motions and return their phase to
    // 0 within this call.
    harness.engine().findChild<ThemeTokens*>(QString(), Qt::FindDirectChildrenOnly)->setReducedMotion(true);
    for (const char* tier : {"pro", "pro_x"}) {
        EXPECT_FALSE(motionOf(tier)->attached()) << tier;
        EXPECT_EQ(motionOf(tier)->phase(), 0) << tier;
    }
    // With both higher tiers detached and plus not attached before, the ticker has no emblem left
    // to step and must have stopped.
    EXPECT_FALSE(MotionTicker::of(motionOf("pro"))->active());
}

}  // namespace
}  // namespace corvena::ui

namespace corvena::apitest {
namespace {

// A Repeater in a Column creates every delegate at once, unlike a ListView, so all 300 rows exist
// and can ask for their badge even though the window is far too short to show them.
const char* const kNames = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: root
    property var repository
    property var ids: []
    color: Theme.background
    Column {
        x: 16
        y: 12
        spacing: 2
        Repeater {
            model: root.ids
            MemberName {
                required property string modelData
                required property int index
                repository: root.repository
                userId: modelData
                name: "成员 " + index
            }
        }
    }
}
)";

// Adds a theme to the badge test's server and repository. As in the fixture above, the directory,
// the preferences and the controller depend on each other in declaration order.
class MemberNameListTest : public MembershipBadgeTest {
protected:
    QTemporaryDir scratch;
    PreferencesStore themePreferences{scratch.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
};

// 300 rows of 150 users (each shown twice) ask once per user; 300 users ask once each and
// leave at most 257 users in each cache.
TEST_F(MemberNameListTest, ThreeHundredRowsMakeOneRequestPerUser) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "three hundred rows with their badges take the sanitized build past the wait";
    }
    QVariantList ids;
    QStringList users;
    // Every third user is pro, which gives 50 pro and 100 plus members.
    for (int i = 0; i < 150; ++i) {
        users << addMember(QStringLiteral("row_%1").arg(i),
                           i % 3 == 0 ? QStringLiteral("pro") : QStringLiteral("plus"));
    }
    // The remainder repeats the whole list: rows 0 and 150 show the same user, as do rows 149 and
    // 299.
    for (int i = 0; i < 300; ++i) {
        ids << users.at(i % 150);
    }
    const QString path = scratch.filePath(QStringLiteral("Names.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kNames);
    // Closing flushes the text to disk before the engine reads it. Both views below load this same
    // file.
    file.close();
    {
        // The block destroys this view before the badges are invalidated further down, so its 300
        // rows cannot react and add requests to the second count.
        testing::QmlViewHarness harness(QSize(420, 900));
        // The tokens go in, and warnings are turned into failures, before loading, because the QML
        // already uses Theme while it is being created.
        ui::ThemeTokens::install(harness.engine(), &theme);
        harness.failOnQmlWarnings();
        harness.load(QUrl::fromLocalFile(path),
                     {{QStringLiteral("repository"), QVariant::fromValue<QObject*>(repo.get())},
                      {QStringLiteral("ids"), ids}});
        // Reaching 150 shows that every user was asked for; it does not rule out more. The 300 ms
        // pause and the second comparison below catch a duplicate request that arrives late.
        ASSERT_TRUE(harness.waitUntil([&] { return badgeRequests() == 150u; }));
        ASSERT_TRUE(harness.waitUntil([&] {
            return harness.find(QStringLiteral("membership-badge:") + users.at(0)) != nullptr &&
                   harness.find(QStringLiteral("membership-badge:") + users.at(0))->isVisible();
        }));
        QTest::qWait(300);
        EXPECT_EQ(badgeRequests(), 150u);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("member-names-light")));
    }
    // Appended to the same list, so users now holds 300 different ids: the 150 seen before and 150
    // new ones.
    for (int i = 0; i < 150; ++i) {
        users << addMember(QStringLiteral("more_%1").arg(i), QStringLiteral("plus"));
    }
    ids.clear();
    for (const QString& id : users) {
        ids << id;
    }
    // The first 150 users were answered in the earlier view, so their badges are dropped to make
    // them ask again, and the log is emptied so that counting restarts at 0. Both are needed for
    // the total of 300.
    payments::invalidateMembershipBadges(repo.get());
    server->log().clear();
    testing::QmlViewHarness harness(QSize(420, 900));
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl::fromLocalFile(path),
                 {{QStringLiteral("repository"), QVariant::fromValue<QObject*>(repo.get())},
                  {QStringLiteral("ids"), ids}});
    ASSERT_TRUE(harness.waitUntil([&] { return badgeRequests() == 300u; }));
    QTest::qWait(300);
    EXPECT_EQ(badgeRequests(), 300u);
    // The caches are reached through the repository they belong to. After 300 answers each holds
    // 257 users, so 43 have been dropped from each.
    auto* caches = payments::MembershipBadgeCaches::of(repo.get());
    EXPECT_EQ(caches->answerCount(), 257u);
    EXPECT_EQ(caches->resolvedCount(), 257u);
}

}  // namespace
}  // namespace corvena::apitest
