// The boost plan figures and the page's number, coin and time texts.
#include "core/payments/post_boost_figures.h"

#include <gtest/gtest.h>

namespace corvena::payments {
namespace {

// Wraps the array in the object that boostPlans reads, so the tests work on its output and not on
// the raw list.
Json plans(const char* text) {
    return boostPlans(Json{{"plans", Json::parse(text)}});
}

// A highlighted plan wins over the seven-day one. Without either, 30 and 3 give 3, although 30 is
// listed first, and an empty list gives 1. The string "yes" is not a true highlight, so it has no
// effect.
TEST(PostBoostFiguresTest, DefaultDaysPreferTheHighlightThenAWeek) {
    const struct {
        const char* plans;
        long long days;
    } cases[] = {
        {R"([{"days":30},{"days":1},{"days":7},{"days":3}])", 7},
        {R"([{"days":1},{"days":3},{"days":7},{"days":30,"highlight":true}])", 30},
        {R"([{"days":30},{"days":3}])", 3},
        {R"([])", 1},
        {R"([{"days":3,"highlight":"yes"},{"days":5}])", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boostDefaultDays(plans(c.plans)), c.days) << c.plans;
    }
}

TEST(PostBoostFiguresTest, PlanMetricsAgainstTheOneDayReference) {
    const Json week = plans(R"([{"days":1,"coins":100},{"days":7,"coins":560}])");
    const BoostPlanMetrics m = boostPlanMetrics(week[1], week);
    // The reference is 100 coins a day for 7 days, 700. The price of 560 saves 140, comes to 80 a
    // day, and is 8.0 tenths of 700.
    EXPECT_EQ(m.listPrice, 700);
    EXPECT_EQ(m.saving, 140);
    EXPECT_EQ(m.perDay, 80);
    EXPECT_EQ(m.discountLabel, QStringLiteral("8.0折"));

    // A list price above the price stands even when the one-day reference is lower.
    const Json listed = plans(R"([{"days":1,"coins":"100"},{"days":7,"coins":"650.9","originalCoins":900}])");
    // The string "650.9" is cut to 650. The stated 900 is above both that and the reference of
    // 700, so the saving is 900 - 650.
    const BoostPlanMetrics l = boostPlanMetrics(listed[1], listed);
    EXPECT_EQ(l.coins, 650);
    EXPECT_EQ(l.listPrice, 900);
    EXPECT_EQ(l.saving, 250);

    // A ratio of 9.95 or more gives no label, though there is a saving.
    const Json slight = plans(R"([{"days":1,"coins":1000},{"days":2,"coins":1990,"badge":"  热门 "}])");
    // Two days at 1000 make 2000, and 1990 / 2000 is 9.95 tenths, which would round to a
    // meaningless "10.0折".
    const BoostPlanMetrics s = boostPlanMetrics(slight[1], slight);
    EXPECT_TRUE(s.discountLabel.isEmpty());
    EXPECT_EQ(s.saving, 10);
    EXPECT_EQ(s.badge, QStringLiteral("热门"));

    // Without a one-day plan the first plan's daily price, rounded half away from zero, is the reference.
    const Json noDay = plans(R"([{"days":4,"coins":250},{"days":8,"coins":400}])");
    // 250 / 4 is 62.5, rounded to 63. Eight days at the rounded price give the 504 below, not 500.
    EXPECT_EQ(boostBaseDailyCoins(noDay), 63);
    EXPECT_EQ(boostPlanMetrics(noDay[1], noDay).listPrice, 504);
}

TEST(PostBoostFiguresTest, FiguresAtTheEndsOfTheRangeStayTrue) {
    // The first two products exceed the range of long long and must stop at its maximum instead of
    // wrapping. In the third case the difference 9e18 - (-9e18) would overflow as well, so a
    // negative price must yield a saving of 0 before any such subtraction counts. The stated list
    // price of 9e18 is kept there, while the last case, with no stated one, gives 0.
    const struct {
        const char* plans;
        long long listPrice;
        long long saving;
        const char* label;
    } cases[] = {
        // The one-day price times seven is past 2^63 - 1: the reference holds at the top.
        {R"([{"days":1,"coins":2e18},{"days":7,"coins":100}])", std::numeric_limits<long long>::max(),
         std::numeric_limits<long long>::max() - 100, "0.0折"},
        {R"([{"days":1,"coins":"9223372036854775807"},{"days":7,"coins":560}])",
         std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max() - 560, "0.0折"},
        // A negative price from a broken plan is no discount.
        {R"([{"days":1,"coins":100},{"days":7,"coins":-9e18,"originalCoins":9e18}])", 9000000000000000000LL,
         0, ""},
        {R"([{"days":1,"coins":100},{"days":7,"coins":-210}])", 0, 0, ""},
    };
    for (const auto& c : cases) {
        const Json list = plans(c.plans);
        // In these cases index 1 is the seven-day plan and index 0 the one-day plan that sets the
        // reference.
        const BoostPlanMetrics m = boostPlanMetrics(list[1], list);
        EXPECT_EQ(m.listPrice, c.listPrice) << c.plans;
        EXPECT_EQ(m.saving, c.saving) << c.plans;
        EXPECT_GE(m.saving, 0) << c.plans;
        EXPECT_EQ(m.discountLabel, QString::fromUtf8(c.label)) << c.plans;
        // The chip builds its text from the same plans, so a negative price must not show up there
        // as a negative discount.
        EXPECT_FALSE(boostDurationChip(list).contains(u'-')) << c.plans;
    }
}

TEST(PostBoostFiguresTest, DurationChipShowsTheBestDiscount) {
    // 560 / 700 is 8.0 and 2100 / 3000 is 7.0; the lower ratio is the better offer and is the one
    // shown.
    EXPECT_EQ(boostDurationChip(
                  plans(R"([{"days":1,"coins":100},{"days":7,"coins":560},{"days":30,"coins":2100}])")),
              QStringLiteral("多日更优惠 · 低至 7.0 折"));
    // Seven days at the full daily price are no discount, so the general text appears, as it does
    // for an empty list.
    EXPECT_EQ(boostDurationChip(plans(R"([{"days":1,"coins":100},{"days":7,"coins":700}])")),
              QStringLiteral("多日方案更优惠"));
    EXPECT_EQ(boostDurationChip(plans(R"([])")), QStringLiteral("多日方案更优惠"));
}

TEST(PostBoostFiguresTest, WholeNumbersAndTexts) {
    // Fractions are cut toward zero, so -3.5 gives -3. Numeric strings may have spaces around
    // them. "inf" has no whole number and gives 0, like plain text.
    const struct {
        Json value;
        long long whole;
    } wholes[] = {{Json(), 0},          {Json(12.9), 12}, {Json(-3.5), -3},
                  {Json(" 42.7 "), 42}, {Json("abc"), 0}, {Json("inf"), 0}};
    for (const auto& c : wholes) {
        EXPECT_EQ(boostWhole(c.value), c.whole) << c.value.dump();
    }
    EXPECT_EQ(boostNumber(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(boostNumber(-1000), QStringLiteral("-1,000"));
    EXPECT_EQ(boostNumber(999), QStringLiteral("999"));
    // Whole values are grouped by thousands, even when written with zero decimals. A real fraction
    // loses its trailing zeros and is not grouped: "1200.50" gives "1200.5". Other text passes
    // through, and blank or null gives a dash.
    const struct {
        Json value;
        const char* text;
    } coins[] = {{Json("1200.50"), "1200.5"},
                 {Json(1200), "1,200"},
                 {Json("abc"), "abc"},
                 {Json("  "), "—"},
                 {Json(), "—"},
                 {Json("300.00"), "300"},
                 {Json("0.0"), "0"},
                 {Json("1234567.000"), "1,234,567"}};
    for (const auto& c : coins) {
        EXPECT_EQ(boostCoins(c.value), QString::fromUtf8(c.text)) << c.value.dump();
    }
}

TEST(PostBoostFiguresTest, TimesAndTimeLeft) {
    // A fixed UTC instant is passed in as the present, so the results do not depend on the clock.
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const auto iso = [&](qint64 seconds) {
        return Json(now.addSecs(seconds).toString(Qt::ISODate).toStdString());
    };
    // Only the larger units are shown and the rest is cut: 90 minutes read as 1 hour, and 59
    // minutes 59 seconds as 59 minutes.
    EXPECT_EQ(boostRemaining(iso(90 * 60), now), QStringLiteral("1 小时"));
    EXPECT_EQ(boostRemaining(iso(26 * 3600), now), QStringLiteral("1 天 2 小时"));
    EXPECT_EQ(boostRemaining(iso(59 * 60 + 59), now), QStringLiteral("59 分钟"));
    EXPECT_EQ(boostRemaining(iso(-1), now), QStringLiteral("已到期"));
    EXPECT_EQ(boostRemaining(Json("soon"), now), QStringLiteral("—"));

    // boostTime shows local time, so the expected text is built from the machine's own zone and
    // the test holds in any of them.
    const QDateTime local = now.toLocalTime();
    EXPECT_EQ(boostTime(iso(0)), local.toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    EXPECT_EQ(boostTime(Json()), QStringLiteral("—"));
    // A bare number is not taken as a timestamp.
    EXPECT_EQ(boostTime(Json(17)), QStringLiteral("—"));
}

}  // namespace
}  // namespace corvena::payments
