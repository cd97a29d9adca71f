/*
 * Checks the rules behind the advertising screens with tables of inputs and expected results, from
 * placement choices and prices to form fields, budget progress and ledger rows. The form checks
 * return an error text, and an empty one means the field is accepted. Much of the input is JSON of
 * mixed types, where unreadable values must lead to a fallback text, a hidden result or a skipped
 * entry. The tests share no state, so their order does not matter.
 */
#include "core/payments/advertising_forms.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace corvena::payments {
namespace {

TEST(AdvertisingFormsTest, KeepsOnlyOpenPricedPlacementsInTheirFirstPlace) {
    // Two of the ten entries' names survive. The feed is refused while disabled and when enabled
    // is the text "true", then accepted with the price text " 1.2 ", whose spaces are ignored.
    // Prices of 0, -3 and "cheap" drop their entries, as does the bare string, and splash is left
    // out although it is enabled and priced.
    const Json placements = Json::parse(R"([
        {"placement": "group", "enabled": true, "cpmCoins": 8},
        {"placement": "feed", "enabled": false, "cpmCoins": 12},
        {"placement": "splash", "enabled": true, "cpmCoins": 12},
        {"placement": "assistant", "enabled": true, "cpmCoins": 0},
        {"placement": "ecosystem", "enabled": true, "cpmCoins": "cheap"},
        {"placement": "feed", "enabled": "true", "cpmCoins": 12},
        "feed",
        {"placement": "feed", "enabled": true, "cpmCoins": " 1.2 "},
        {"placement": "assistant", "enabled": true, "cpmCoins": -3},
        {"placement": "group", "enabled": true, "cpmCoins": 0.5}
    ])");
    const auto open = openAdvertisingPlacements(placements);
    // Fatal on a mismatch, because the lines below index both elements.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].name, QStringLiteral("group")) << "the later group keeps the first group's place";
    // The price comes from the last group entry, 0.5, and not from the first one, 8.
    EXPECT_EQ(open[0].choiceText(), QStringLiteral("群组 · 金币 0.5 / 千次"));
    EXPECT_EQ(open[1].choiceText(), QStringLiteral("动态信息流 · 金币 1.2 / 千次"));
    // An object in place of the array gives an empty list.
    EXPECT_TRUE(openAdvertisingPlacements(Json::object()).empty());
}

TEST(AdvertisingFormsTest, PricesDropTrailingZeros) {
    // At most three decimals remain, so 0.1234 becomes 0.123 while 0.125 stays whole. Numeric text
    // is read like a number, and text or null without a value gives a dash.
    const std::pair<Json, const char*> cases[] = {
        {12, "12"},      {0.5, "0.5"},      {1.2, "1.2"}, {0.125, "0.125"},
        {"2.50", "2.5"}, {0.1234, "0.123"}, {"abc", "—"}, {nullptr, "—"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(coinPrice(value), QString::fromUtf8(expected)) << value.dump();
    }
}

TEST(AdvertisingFormsTest, ChecksTheFormFields) {
    struct Case {
        const char* budget;
        bool passes;
    };
    // A budget must be above zero, with at most nine whole digits and six decimals: 1234567890 has
    // ten digits and 1.1234567 has seven decimals. Spaces are not trimmed here, unlike in the
    // target field below.
    const Case budgets[] = {
        {"0", false},
        {"0.0", false},
        {"000", false},
        {"1.1234567", false},
        {"1234567890", false},
        {" 5", false},
        {"5 ", false},
        {"-5", false},
        {"", false},
        {"0.000001", true},
        {"999999999.999999", true},
        {"12", true},
        {"0.5", true},
    };
    for (const auto& [budget, passes] : budgets) {
        EXPECT_EQ(campaignBudgetError(QString::fromUtf8(budget)).isEmpty(), passes) << budget;
    }
    EXPECT_EQ(campaignBudgetError(QStringLiteral("0")), QStringLiteral("请输入金币预算，最多六位小数"));

    // The target is optional, so blank text passes. Anything else is trimmed and then needs the
    // https scheme, a host and no user name or password.
    const std::pair<const char*, bool> targets[] = {
        {"", true},
        {"   ", true},
        {"https://shop.example/sale?x=1", true},
        {" https://shop.example ", true},
        {"http://shop.example", false},
        {"https://user:pw@shop.example", false},
        {"https://user@shop.example", false},
        {"https://", false},
        {"shop.example", false},
    };
    for (const auto& [target, passes] : targets) {
        EXPECT_EQ(campaignTargetError(QString::fromUtf8(target)).isEmpty(), passes) << target;
    }
    EXPECT_EQ(campaignTargetError(QStringLiteral("http://a.example")),
              QStringLiteral("如填写目标链接，必须是完整 HTTPS 地址"));
    // A title made only of spaces counts as missing.
    EXPECT_EQ(campaignTitleError(QStringLiteral("  ")), QStringLiteral("请填写标题"));
    EXPECT_TRUE(campaignTitleError(QStringLiteral("新品")).isEmpty());
}

TEST(AdvertisingFormsTest, PortalPathIsLowercaseHexOnly) {
    // The last segment must be a full identifier in groups of 8, 4, 4, 4 and 12 hex digits;
    // capitals, a lone first group and null are all refused.
    EXPECT_TRUE(isAdvertisingPortalPath("/v1/advertising/portal/0f8e2c1a-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
    EXPECT_FALSE(isAdvertisingPortalPath("/v1/advertising/portal/0F8E2C1A-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
    EXPECT_FALSE(isAdvertisingPortalPath("/v1/advertising/portal/0f8e2c1a"));
    EXPECT_FALSE(isAdvertisingPortalPath(nullptr));
}

TEST(AdvertisingFormsTest, ProgressOfTheBudget) {
    struct Case {
        Json budget;
        Json spent;
        bool shown;
        double fraction;
        Json remaining;
    };
    // The fraction is spent / budget to four decimals, capped at 1: 1 of 3 gives 0.3333, and
    // 1500000 of 1000000 gives 1.0 with "0" left. A zero or unreadable budget, or null or negative
    // spending, hides the progress and leaves the remainder null.
    const Case cases[] = {
        {"1000000", "250000", true, 0.25, "750000"},
        {"3", "1", true, 0.3333, "2"},
        {"1000000", "1500000", true, 1.0, "0"},
        {"0", "0", false, 0, nullptr},
        {"abc", "0", false, 0, nullptr},
        {"1000000", nullptr, false, 0, nullptr},
        {"1000000", "-1", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        const auto progress = campaignProgress(c.budget, c.spent);
        EXPECT_EQ(progress.shown, c.shown) << c.budget.dump() << " " << c.spent.dump();
        // This comparison allows only a few units in the last place, so an unrounded 1/3 would not
        // match 0.3333.
        EXPECT_DOUBLE_EQ(progress.fraction, c.fraction) << c.budget.dump() << " " << c.spent.dump();
        EXPECT_EQ(progress.remainingUnits, c.remaining) << c.budget.dump() << " " << c.spent.dump();
    }
    EXPECT_EQ(campaignRemainingUnits("1000000", "1500000"), Json("0"));
    // An unreadable budget gives "0" here, whereas campaignProgress gives null.
    EXPECT_EQ(campaignRemainingUnits("x", "1"), Json("0"));
    EXPECT_EQ(campaignRemainingUnits("5000000", "1"), Json("4999999"));
}

TEST(AdvertisingFormsTest, LedgerRowsReadKindAmountAndTime) {
    EXPECT_EQ(advertisingLedgerTitle("advertising_reserve"), QStringLiteral("广告预算预留（未消耗）"));
    EXPECT_EQ(advertisingLedgerTitle("legacy_advertising_topup"), QStringLiteral("旧版人民币广告充值"));
    // Kinds without a title of their own share one general title with null.
    EXPECT_EQ(advertisingLedgerTitle("refund"), QStringLiteral("广告账单变动"));
    EXPECT_EQ(advertisingLedgerTitle(nullptr), QStringLiteral("广告账单变动"));

    // The label and the scale are chosen apart. CNY selects 元, while USD keeps 金币 even though its
    // unitsPerMajor applies: 100 / 100 gives +1.00000 with five decimals. A missing or fractional
    // unitsPerMajor falls back to 1000000 and six decimals. Zero takes a plus sign.
    const std::pair<const char*, const char*> amounts[] = {
        {R"({"deltaUnits": "0"})", "+0.000000 金币"},
        {R"({"deltaUnits": "-2500000"})", "-2.500000 金币"},
        {R"({"deltaUnits": -12345, "currency": "CNY", "unitsPerMajor": 100})", "-123.45000 元"},
        {R"({"deltaUnits": "500", "currency": "CNY", "unitsPerMajor": "100"})", "+5.00000 元"},
        {R"({"deltaUnits": "1000000", "unitsPerMajor": 1.5})", "+1.000000 金币"},
        {R"({"deltaUnits": "100", "currency": "USD", "unitsPerMajor": 100})", "+1.00000 金币"},
        {R"({"deltaUnits": "x"})", "— 金币"},
    };
    for (const auto& [entry, expected] : amounts) {
        EXPECT_EQ(advertisingLedgerAmount(Json::parse(entry)), QString::fromUtf8(expected)) << entry;
    }

    EXPECT_EQ(advertisingLedgerTime("2026-03-04T05:06:07.123"), QStringLiteral("2026-03-04 05:06:07.123"))
        << "a time without a zone is shown as written";
    // Digits beyond the milliseconds are kept, and a time without a fraction is padded to three
    // digits.
    EXPECT_EQ(advertisingLedgerTime("2026-03-04T05:06:07.123456"),
              QStringLiteral("2026-03-04 05:06:07.123456"));
    EXPECT_EQ(advertisingLedgerTime("2026-03-04T05:06:07"), QStringLiteral("2026-03-04 05:06:07.000"));
    // QDateTime holds only milliseconds, so the expected text is built from .120 and the last
    // digits, 001, are appended. Converting to local time here lets the test pass in whatever zone
    // the machine uses.
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7, 120), QTimeZone::utc());
    EXPECT_EQ(advertisingLedgerTime("2026-03-04T05:06:07.120001Z"),
              utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("001"));
    EXPECT_EQ(advertisingLedgerTime(""), QStringLiteral("时间待确认"));
    EXPECT_EQ(advertisingLedgerTime(nullptr), QStringLiteral("时间待确认"));
    EXPECT_EQ(advertisingLedgerTime("yesterday"), QStringLiteral("时间待确认"));
}

}  // namespace
}  // namespace corvena::payments
