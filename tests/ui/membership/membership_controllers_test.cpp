// The membership sheets and pages without a window: the payment method choice and its
// marks, the period sheet, the comparison table and its layout, the pass sheet's lines,
// the showcase's rules and the emblem's motion.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/base/json_reader.h"
#include "core/payments/membership_comparison.h"
#include "ui/membership/membership_comparison_state.h"
#include "ui/membership/membership_emblem_state.h"
#include "ui/membership/membership_pass_sheet_state.h"
#include "ui/membership/membership_period_sheet.h"
#include "ui/membership/membership_showcase_state.h"
#include "ui/membership/payment_method_choice.h"

namespace corvena::ui {
namespace {

using payments::Json;

// Lets a case write its tier or catalogue as JSON beside the texts expected from it.
Json read(const char* text) {
    return json::parse(text, "bad");
}

// Flattens one role of a model to text, in row order. A bool turns into "true" or "false", and a
// role the row lacks gives an empty string, so comparing the list checks the number of rows, their
// order and their values at once.
QStringList column(const MapRowsModel& model, const char* role) {
    QStringList values;
    for (const QVariantMap& row : model.rows()) {
        values << row.value(QString::fromUtf8(role)).toString();
    }
    return values;
}

// A method is offered when its configured field is the JSON value true. The text "true", the
// number 1 and the bare string are dropped, which leaves two of the five entries. The numeric id
// 42 stays and is read as text.
TEST(PaymentMethodChoiceTest, OffersOnlyConfiguredMethodsAndEndsOnce) {
    PaymentMethodChoiceState choice(QStringLiteral("PRO 月付"), read(R"([
        {"id":"alipay","name":"支付宝","configured":true},
        {"id":"wxpay","name":"微信支付","configured":"true"},
        {"id":"bank","name":"银行卡","configured":1},
        "junk",
        {"id":42,"name":"测试","configured":true}])"),
                                    QStringLiteral("政策"));
    EXPECT_EQ(column(*choice.methods(), "methodId"), QStringList({"alipay", "42"}));
    EXPECT_EQ(column(*choice.methods(), "name"), QStringList({"支付宝", "测试"}));
    QSignalSpy chosen(&choice, &PaymentMethodChoiceState::chosen);
    QSignalSpy cancelled(&choice, &PaymentMethodChoiceState::cancelled);
    // The index counts the offered rows and not the entries given: row 1 is the method "42", the
    // fifth entry of the list. An index into the raw list would have picked wxpay.
    choice.choose(1);
    choice.cancel();  // the dialog's close after the choice
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("42"));
    // The choice has ended the dialog, so the cancel that follows must stay silent, or the caller
    // would get two answers for one dialog.
    EXPECT_EQ(cancelled.size(), 0);

    // With nothing configured there is no row 0. Choosing it must neither answer nor end the
    // dialog, because the cancel after it still has to be reported once, with no result.
    PaymentMethodChoiceState none(QString(), read(R"([{"id":"alipay","configured":false}])"), QString());
    EXPECT_TRUE(none.empty());
    QSignalSpy noneCancelled(&none, &PaymentMethodChoiceState::cancelled);
    none.choose(0);
    none.cancel();
    EXPECT_EQ(noneCancelled.size(), 1);
    EXPECT_FALSE(none.result().has_value());
}

// A method id leads to one of three marks: a picture, an icon with a letter in a fixed colour, or
// an icon in the theme's colour. The last is what "card" gets, along with the wallet icon and no
// letter.
TEST(PaymentMethodChoiceTest, MarksByMethodId) {
    struct Case {
        const char* id;
        bool image;
        QRgb color;  // 0: the theme's colour
        const char* icon;
        const char* letter;
    };
    const Case cases[] = {
        {"alipay", true, 0, "", ""},
        {"wxpay", true, 0, "", ""},
        {"bank", false, 0xFFD63B4D, "account_balance", "银"},
        {"paypal", false, 0xFF003087, "payments", "P"},
        {"qqpay", false, 0xFF12B7F5, "chat", "Q"},
        {"card", false, 0, "account_balance_wallet", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PaymentMethodMarkState mark;
        mark.setMethodId(QString::fromUtf8(c.id));
        EXPECT_EQ(!mark.image().isEmpty(), c.image);
        // Colour 0 alone does not mean themed. For alipay it is 0 because the picture needs no
        // colour, so themed is false there; card has neither picture nor colour and is themed.
        EXPECT_EQ(mark.themed(), !c.image && c.color == 0);
        if (c.color != 0) {
            EXPECT_EQ(mark.color().rgba(), c.color);
        }
        EXPECT_EQ(mark.icon(), QString::fromUtf8(c.icon));
        EXPECT_EQ(mark.letter(), QString::fromUtf8(c.letter));
    }
}

// Enabled prices become rows in the order given, and the disabled quarter leaves no row. The month
// has no durationDays and shows 30 days. The entry without a periodCode is named 原套餐 and also gets
// 30 days.
TEST(MembershipPeriodSheetTest, RowsChoiceAndDismissal) {
    const Json tier = read(R"({"id":"pro","prices":[
        {"periodCode":"month","enabled":true,"priceMinor":2990},
        {"periodCode":"year","enabled":true,"priceMinor":29900,"durationDays":365},
        {"enabled":true,"priceMinor":100,"currency":"USD"},
        {"periodCode":"quarter","enabled":false,"priceMinor":8000}]})");
    MembershipPeriodSheetState sheet(tier, QStringLiteral("year"));
    EXPECT_EQ(column(*sheet.periods(), "name"), QStringList({"月付", "年付", "原套餐"}));
    EXPECT_EQ(column(*sheet.periods(), "duration"), QStringList({"30天", "365天", "30天"}));
    // The amount is priceMinor divided by 100 with two decimals: 2990 gives 29.90. Without a
    // currency it ends in 元, while a named one such as USD stands in front.
    EXPECT_EQ(column(*sheet.periods(), "amount"), QStringList({"29.90 元", "299.00 元", "USD 1.00"}));
    EXPECT_EQ(column(*sheet.periods(), "selected"), QStringList({"false", "true", "false"}));
    EXPECT_EQ(sheet.accent().rgba(), 0xFF4065E7u);
    QSignalSpy chosen(&sheet, &MembershipPeriodSheetState::chosen);
    // Row 2 is the price without a periodCode. Choosing it still ends the sheet with one chosen
    // signal, whose second argument reads false, and the dismissal after it adds no further one.
    sheet.choose(2);
    sheet.dismiss();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_FALSE(chosen.at(0).at(1).toBool()) << "a period without a code answers nothing";

    // The text "true" does not count as enabled, so the sheet has no rows. It can still be
    // dismissed, which is reported once and leaves no result.
    MembershipPeriodSheetState closed(
        read(R"({"id":"plus","prices":[{"periodCode":"month","enabled":"true","priceMinor":1}]})"),
        std::nullopt);
    EXPECT_EQ(closed.periods()->count(), 0);
    QSignalSpy dismissed(&closed, &MembershipPeriodSheetState::dismissed);
    closed.dismiss();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_FALSE(closed.result().has_value());
}

// The tiers share what the fixed parts leave of the width, but a column gets no narrower than 112.
// Where that minimum makes the table wider than the page, the table scrolls. Large text gives the
// compact layout even at 900.
TEST(MembershipComparisonTest, LayoutFitsOrScrolls) {
    struct Case {
        int tiers;
        double width;
        bool largeText;
        bool compact;
        bool scrolls;
        double column;
        double table;
    };
    // The compact layout takes 20 + 78 off the width first: 360 - 98 = 262 for one tier. The other
    // takes 124: (430 - 124) / 2 = 153. Four tiers at 460 would get 84 each, so they are raised to
    // 112, and the table becomes 4 * 112 + 124 = 572 and scrolls. With no tiers the column stays
    // at 112 and nothing is divided by zero.
    const Case cases[] = {
        {1, 360, false, true, false, 262, 360},  {4, 460, false, false, true, 112, 572},
        {0, 460, false, false, false, 112, 460}, {3, 900, true, true, false, (900 - 20 - 78) / 3.0, 900},
        {2, 430, false, false, false, 153, 430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiers);
        const auto layout = payments::membershipComparisonLayout(c.tiers, c.width, c.largeText);
        EXPECT_EQ(layout.compact, c.compact);
        EXPECT_EQ(layout.scrolls, c.scrolls);
        EXPECT_DOUBLE_EQ(layout.columnWidth, c.column);
        EXPECT_DOUBLE_EQ(layout.tableWidth, c.table);
    }
}

// Checks the text of one cell from the row's id and the tier's JSON. Most cases leave out fields
// or give them in the wrong type, since a cell must still say something sensible then.
TEST(MembershipComparisonTest, CellTexts) {
    struct Case {
        const char* row;
        const char* tier;
        const char* value;
    };
    // Whole hours are written as hours: 7200 s is 2 小时. Other times are cut to whole minutes: 5400
    // s is 90 and 59 s is 0. A coin price of 0 reads 免费. The standard price gets a second line
    // when it is higher, as 20 beside 12, while 30.9 beside 30 adds none.
    const Case cases[] = {
        {"videoQuota", R"({"meetingVideoEnabled":true,"meetingVideoSeconds":7200})", "每月 2 小时"},
        {"videoQuota", R"({"meetingVideoEnabled":true,"meetingVideoSeconds":5400})", "每月 90 分钟"},
        {"videoQuota", R"({"meetingVideoEnabled":true,"meetingVideoSeconds":59})", "每月 0 分钟"},
        {"videoQuota", R"({"meetingVideoEnabled":true})", "0 分钟"},
        {"videoQuota", R"({"meetingVideoEnabled":"true","meetingVideoSeconds":7200})", "不支持视频会议"},
        {"videoOverage", R"({"meetingVideoOverageCoins":0,"standardVideoPerPersonCoins":20})",
         "免费\n标准价 20"},
        {"videoOverage", R"({"meetingVideoOverageCoins":30,"standardVideoPerPersonCoins":30.9})",
         "30 金币/人"},
        {"videoOverage", R"({"meetingVideoOverageCoins":30})", "30 金币/人"},
        {"videoPurchase", R"({"meetingExtraHourCoins":12,"standardExtraHourCoins":20})",
         "12 金币/小时\n标准价 20"},
        {"videoShare", R"({"meetingVideoEnabled":true})", "视频：支持\n投屏：不支持"},
        {"meeting", R"({})", "16 人"},
        {"groups", R"({})", "0 个"},
        {"entitlements", R"({"entitlements":[]})", "—"},
        {"entitlements", R"({"entitlements":["甲",1,"乙"]})", "甲\n乙"},
        {"description", R"({"description":"  "})", "查看当前会员等级与已开放权益"},
        {"price", R"({"id":"plus","prices":[{"periodCode":"month","enabled":true,"priceMinor":1990}]})",
         "月付 19.90 元"},
        {"upload", R"({})", "以套餐为准"},
    };
    for (const Case& c : cases) {
        // Several cases share a row id, so the trace carries the tier's JSON too and a failure
        // names its case.
        SCOPED_TRACE(std::string(c.row) + " " + c.tier);
        EXPECT_EQ(payments::membershipComparisonValue(QString::fromUtf8(c.row), read(c.tier)),
                  QString::fromUtf8(c.value));
    }
}

// The free tier gets no column, and a tier without a displayName is headed by its id, as pro_x is
// here.
TEST(MembershipComparisonTest, PageOfPaidTiersOnly) {
    MembershipComparisonState page(
        read(R"([{"id":"free"},{"id":"plus","displayName":"Plus"},{"id":"pro_x"}])"));
    // The layout works from this width. Two tiers at 460 get (460 - 124) / 2 = 168 each, above the
    // minimum of 112, so the guide may say that the table is shown in full.
    page.setContentWidth(460);
    EXPECT_EQ(page.paidCount(), 2);
    EXPECT_EQ(column(*page.tiers(), "name"), QStringList({"Plus", "pro_x"}));
    EXPECT_EQ(page.rows()->count(), 11);
    EXPECT_EQ(column(*page.rows(), "label").first(), QStringLiteral("价格 / 周期"));
    // Stripes alternate and start with the second row, so the first row under the header stays
    // plain.
    EXPECT_EQ(column(*page.rows(), "striped").mid(0, 3), QStringList({"false", "true", "false"}));
    EXPECT_EQ(page.guideText(), QStringLiteral("已按当前屏幕完整展示全部付费等级与权益"));

    // A catalogue without paid tiers leaves a table with no columns. It must neither scroll nor
    // change the guide text, even at a width of 300.
    MembershipComparisonState onlyFree(read(R"([{"id":"free"}])"));
    onlyFree.setContentWidth(300);
    EXPECT_EQ(onlyFree.paidCount(), 0);
    EXPECT_FALSE(onlyFree.scrolls());
    EXPECT_EQ(onlyFree.guideText(), QStringLiteral("已按当前屏幕完整展示全部付费等级与权益"));
}

// A name of spaces counts as no name. The tier line takes the displayName, then the id, then 会员.
// One entitlement and an adDailyLimit of 0 come out as one open and one closed benefit, while the
// tiers that have neither field count none of both.
TEST(MembershipPassSheetTest, IdentityLinesAndCounts) {
    struct Case {
        const char* name;
        const char* tier;
        const char* shownName;
        const char* tierLine;
        const char* countLine;
    };
    const Case cases[] = {
        {"阿宁", R"({"id":"pro","displayName":"Pro","entitlements":["甲"],"adDailyLimit":0})", "阿宁",
         "Corvena Pro", "1 项已开通 · 1 项未开通"},
        {"  ", R"({"id":"pro_x"})", "Corvena 用户", "Corvena pro_x", "0 项已开通 · 0 项未开通"},
        {"", R"({})", "Corvena 用户", "Corvena 会员", "0 项已开通 · 0 项未开通"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tier);
        MembershipPassSheetState sheet(QString::fromUtf8(c.name), read(c.tier), Json::array(), true,
                                       std::nullopt);
        EXPECT_EQ(sheet.shownName(), QString::fromUtf8(c.shownName));
        EXPECT_EQ(sheet.tierLine(), QString::fromUtf8(c.tierLine));
        EXPECT_EQ(sheet.countLine(), QString::fromUtf8(c.countLine));
    }
    MembershipPassSheetState sheet(QStringLiteral("阿宁"), read(R"({"id":"pro","entitlements":["高清"]})"),
                                   Json::array(), true, QStringLiteral("2027-01-01 到期"));
    const QVariantMap row = sheet.benefits()->rows().at(0);
    // The entitlement is a bare title, so its explanation falls back to 当前等级权益. The label for
    // screen readers also says 已开通, which the tooltip leaves out.
    EXPECT_EQ(row.value("tooltip").toString(), QStringLiteral("高清：当前等级权益"));
    EXPECT_EQ(row.value("accessibleLabel").toString(), QStringLiteral("高清，已开通，当前等级权益"));
    QSignalSpy finished(&sheet, &MembershipPassSheetState::finished);
    // The first of the three endings wins. Opening the centre closes the sheet, and that closing
    // must not report again, or the true meaning "open the centre" would be followed by a
    // contradicting answer.
    sheet.openMembership();
    sheet.closeSheet();
    sheet.dismiss();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
}

// Shared by the showcase tests, with a different gap in each paid tier: Plus gives adDailyLimit as
// text and one blank entitlement, pro is enabled with an empty price list, and pro_x is disabled
// and has a priceMinor of its own in place of a list.
const char* const kCatalog = R"([
    {"id":"free","displayName":"免费版","meetingParticipantLimit":8},
    {"id":"plus","displayName":"Plus","enabled":true,"uploadLimitBytes":2147483648,"publicGroupLimit":2,"adDailyLimit":"3",
     "entitlements":["绿色标识"," "],
     "prices":[{"periodCode":"month","enabled":true,"priceMinor":1990},{"periodCode":"year","enabled":true,"priceMinor":19900,"durationDays":365}]},
    {"id":"pro","enabled":true,"prices":[]},
    {"id":"pro_x","displayName":"Pro X","enabled":false,"priceMinor":3000}])";

// The viewer owns Plus here, so that tier is offered for renewal. A tier can be bought when it is
// paid, enabled and has a price, and nothing else is in progress.
TEST(MembershipShowcaseTest, PurchaseBarByTier) {
    struct Case {
        const char* tier;
        bool busy;
        const char* period;
        const char* price;
        const char* label;
        bool enabled;
        bool periodButton;
    };
    // Being busy changes the label and blocks the button, but the period and price stay. The pro_x
    // price comes from its own priceMinor: 3000 is ¥30, with the empty decimals dropped, though
    // the tier is closed. The period button shows for pro even with an empty list.
    const Case cases[] = {
        {"free", false, "基础会员", "免费", "查看基础权益", false, false},
        {"plus", false, "月付 · 30天", "¥19.90", "续费 Plus", true, true},
        {"plus", true, "月付 · 30天", "¥19.90", "正在处理…", false, true},
        {"pro", false, "暂无开放周期", "待开放", "暂未开放", false, true},
        {"pro_x", false, "原套餐 · 30天", "¥30", "暂未开放", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tier);
        MembershipShowcaseState showcase(
            read(kCatalog), {.name = QStringLiteral("阿宁"), .currentTierId = QStringLiteral("plus")},
            QString::fromUtf8(c.tier));
        showcase.setBusy(c.busy);
        EXPECT_EQ(showcase.periodLine(), QString::fromUtf8(c.period));
        EXPECT_EQ(showcase.price(), QString::fromUtf8(c.price));
        EXPECT_EQ(showcase.mainLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(showcase.mainEnabled(), c.enabled);
        EXPECT_EQ(showcase.hasPeriodButton(), c.periodButton);
    }
}

// The same Plus offer reads 开通 here, since the viewer is on the free tier.
TEST(MembershipShowcaseTest, PeriodChoiceChangesTheOfferAndPurchase) {
    MembershipShowcaseState showcase(read(kCatalog), {.currentTierId = QStringLiteral("free")},
                                     QStringLiteral("plus"));
    EXPECT_EQ(showcase.mainLabel(), QStringLiteral("开通 Plus"));
    // The showcase hands its sheet out as a plain object, so the cast finds the type. The month is
    // preselected as no period was chosen yet.
    auto* sheet = qobject_cast<MembershipPeriodSheetState*>(showcase.periodSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(column(*sheet->periods(), "selected"), QStringList({"true", "false"}));
    // Choosing on the sheet changes the showcase that opened it. 19900 then reads ¥199 on the bar,
    // while the accessible text keeps both decimals.
    sheet->choose(1);
    EXPECT_EQ(showcase.price(), QStringLiteral("¥199"));
    EXPECT_EQ(showcase.priceAccessible(), QStringLiteral("199.00 元"));
    EXPECT_EQ(showcase.periodLine(), QStringLiteral("年付 · 365天"));
    QSignalSpy purchase(&showcase, &MembershipShowcaseState::purchaseRequested);
    showcase.purchase();
    ASSERT_EQ(purchase.size(), 1);
    EXPECT_EQ(purchase.at(0).at(1).toString(), QStringLiteral("year"));
    // The free tier is not for sale, so a purchase call there is ignored and the count stays at 1.
    showcase.selectTier(QStringLiteral("free"));
    showcase.purchase();
    EXPECT_EQ(purchase.size(), 1);
}

// Without a name the avatar shows the letter C. Each tier brings its own headline and caption, and
// a tier that is not enabled, like pro_x, can still be looked at.
TEST(MembershipShowcaseTest, IdentityCardAndPerks) {
    MembershipShowcaseState plus(read(kCatalog), {}, QStringLiteral("plus"));
    EXPECT_EQ(plus.avatarLabel(), QStringLiteral("C"));
    EXPECT_EQ(plus.headline(), QStringLiteral("让表达，自带光芒"));
    EXPECT_EQ(plus.cardDescription(), QStringLiteral("Plus · 查看当前已开放权益"));
    struct Size {
        qreal width;
        bool large;
        qreal mark;
        bool pill;
    };
    // The mark shrinks from 72 to 48 and then goes as the window narrows, and the pill is gone by
    // 360. Large text removes both even at 800.
    for (const Size& s : {Size{800, false, 72, true}, Size{360, false, 48, false}, Size{330, false, 0, false},
                          Size{800, true, 0, false}}) {
        plus.setWindowWidth(s.width);
        plus.setLargeText(s.large);
        EXPECT_EQ(plus.cardMarkSize(), s.mark) << s.width;
        EXPECT_EQ(plus.showPill(), s.pill) << s.width;
    }
    plus.setLargeText(false);
    EXPECT_EQ(plus.uploadValue(), QStringLiteral("2 GB"));
    EXPECT_EQ(plus.identityValue(), QStringLiteral("绿色身份标识"));
    EXPECT_EQ(plus.identityCaption(), QStringLiteral("专属会员认证"));
    // Plus has no meetingParticipantLimit in this catalogue, so the default of 16 is shown, the
    // same number the comparison table falls back to.
    EXPECT_EQ(plus.meetingValue(), QStringLiteral("创建群会议 16 人"));
    EXPECT_EQ(plus.publicGroupValue(), QStringLiteral("2 个群组展示名额"));
    // The catalogue gives this limit as the text "3", which is accepted as a number. The blank
    // entitlement beside it is left out of the benefits.
    EXPECT_EQ(plus.adValue(), QStringLiteral("每日 3 次广告奖励机会"));
    EXPECT_EQ(plus.benefits(), QStringList({"绿色标识"}));
    EXPECT_EQ(plus.selectorColumns(600), 4);
    EXPECT_EQ(plus.selectorColumns(270), 2);

    MembershipShowcaseState free(read(kCatalog), {.name = QStringLiteral("阿宁")}, QStringLiteral("free"));
    EXPECT_EQ(free.headline(), QStringLiteral("每一次相遇，都值得"));
    EXPECT_EQ(free.cardMarkSize(), 62);
    EXPECT_EQ(free.identityIcon(), QStringLiteral("shield"));
    EXPECT_EQ(free.identityCaption(), QStringLiteral("聊天 · 动态 · 群组"));
    EXPECT_EQ(free.meetingValue(), QStringLiteral("创建群会议 8 人"));
    // The free tier has no group or advertising limit, and an empty text stands for a perk that it
    // does not have.
    EXPECT_TRUE(free.publicGroupValue().isEmpty());
    EXPECT_TRUE(free.adValue().isEmpty());
    MembershipShowcaseState proX(read(kCatalog), {}, QStringLiteral("pro_x"));
    EXPECT_EQ(proX.identityCaption(), QStringLiteral("专属认证 · 动态光效"));
    MembershipShowcaseState unnamed(read(R"([{"id":"pro_x"}])"), {}, QStringLiteral("pro_x"));
    EXPECT_EQ(unnamed.cardTitle(), QStringLiteral("PRO X"));
}

TEST(MembershipShowcaseTest, PurchaseBarLayout) {
    MembershipShowcaseState showcase(read(kCatalog), {}, QStringLiteral("plus"));
    // m = clamp(c + 24, 112, 164); the period button needs max(a, b) + e + m + 16.
    EXPECT_TRUE(showcase.periodButtonInRow(400, 80, 60, 44, 60));  // 80 + 64 + 112 + 16 = 272
    // One less than the 272 worked out above, so the period button no longer fits in the row.
    EXPECT_FALSE(showcase.periodButtonInRow(271, 80, 60, 44, 60));
    // 300 + 24 is cut to 164, and 20 + 24 below is raised to 112. With 300 in all, the same label
    // gets 144, so the room available bounds the button as well.
    EXPECT_DOUBLE_EQ(showcase.mainButtonWidth(1000, 300), 164);
    EXPECT_DOUBLE_EQ(showcase.mainButtonWidth(300, 300), 144);
    EXPECT_DOUBLE_EQ(showcase.mainButtonWidth(1000, 20), 112);
}

// The emblem moves when four conditions hold together: a tier of pro or pro_x, no reduced motion,
// the app in the foreground and the item shown. Each one is switched off alone, and the one before
// it is put back first, so a failure points at a single condition.
TEST(MembershipEmblemTest, MotionOnlyForTheHigherTiersWhenAllowed) {
    MembershipEmblemState emblem;
    emblem.setTier(QStringLiteral("plus"));
    EXPECT_FALSE(emblem.animates());
    EXPECT_EQ(emblem.bobAmplitude(), 0);
    emblem.setTier(QStringLiteral("pro"));
    EXPECT_TRUE(emblem.animates());
    EXPECT_EQ(emblem.color().rgba(), 0xFF1D9BF0u);
    EXPECT_DOUBLE_EQ(emblem.glowOpacity(), 0.14);
    emblem.setSize(100);
    // The movement grows with the size, by a share that depends on the tier: pro takes 0.02 of it,
    // 2.0 at 100, and pro_x takes 0.07, which is 1.26 at 18.
    EXPECT_DOUBLE_EQ(emblem.bobAmplitude(), 2.0);
    emblem.setSize(18);
    emblem.setTier(QStringLiteral("pro_x"));
    EXPECT_DOUBLE_EQ(emblem.bobAmplitude(), 18 * 0.07);
    EXPECT_DOUBLE_EQ(emblem.glowOpacity(), 0.30);
    emblem.setReducedMotion(true);
    EXPECT_FALSE(emblem.animates());
    emblem.setReducedMotion(false);
    emblem.setForeground(false);
    EXPECT_FALSE(emblem.animates());
    emblem.setForeground(true);
    emblem.setShownInTree(false);
    EXPECT_FALSE(emblem.animates());
}

}  // namespace
}  // namespace corvena::ui
