/*
 * Checks the price side of memberships: amounts in full and compact form, period names, the choice
 * of a purchasable period, upload sizes and the colours of a tier. Most tests run a table of JSON
 * texts through read() and compare the exact text that comes out. Prices are whole minor units, a
 * hundred to the major unit, and may arrive as numbers or as strings. The tests keep nothing
 * between them.
 */
#include "core/payments/membership_prices.h"

#include <gtest/gtest.h>

#include "core/base/json_reader.h"

namespace corvena::payments {
namespace {

Json read(const char* text) {
    return json::parse(text, "bad");
}

TEST(MembershipAmountTest, FullAndCompactAmounts) {
    struct Case {
        const char* price;  // JSON
        const char* currency;
        const char* full;
        const char* compact;
    };
    // The last two digits are the fraction, so 5 becomes 0.05. The compact form drops the fraction
    // when it is zero: 3000 gives ¥30, but 2990 keeps ¥29.90. Amounts beyond the range of 64-bit
    // integers must keep their digits, which a double could not hold. Leading zeros go, and a
    // fractional or non-numeric price gives the "待配置" text.
    const Case cases[] = {
        {"0", nullptr, "0.00 元", "¥0"},
        {"5", nullptr, "0.05 元", "¥0.05"},
        {"-50", nullptr, "-0.50 元", "-¥0.50"},
        {"2990", "CNY", "29.90 元", "¥29.90"},
        {"3000", nullptr, "30.00 元", "¥30"},
        {"1990", "USD", "USD 19.90", "USD 19.90"},
        {"\"1990\"", nullptr, "19.90 元", "¥19.90"},
        {"123456789012345678901", nullptr, "1234567890123456789.01 元", "¥1234567890123456789.01"},
        {"\"123456789012345678901\"", nullptr, "1234567890123456789.01 元", "¥1234567890123456789.01"},
        {"123456789012345678901234567800", nullptr, "1234567890123456789012345678.00 元",
         "¥1234567890123456789012345678"},
        {"\"0100\"", nullptr, "1.00 元", "¥1"},
        {"\"abc\"", nullptr, "待配置", "待配置"},
        {"19.9", nullptr, "待配置", "待配置"},
        {"null", nullptr, "待配置", "待配置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        const Json price = read(c.price);
        // No currency is passed as JSON null, not as an empty string, and must read as yuan.
        const Json currency = c.currency ? Json(c.currency) : Json();
        EXPECT_EQ(membershipAmount(price, currency), QString::fromUtf8(c.full));
        // The same pair of values is wrapped as a purchase object, so both forms are tested on
        // identical input.
        EXPECT_EQ(compactPurchaseAmount(Json{{"priceMinor", price}, {"currency", currency}}),
                  QString::fromUtf8(c.compact));
    }
}

TEST(MembershipPeriodTest, NamesAndOffers) {
    EXPECT_EQ(membershipPeriodName(QStringLiteral("month")), QStringLiteral("月付"));
    EXPECT_EQ(membershipPeriodName(QStringLiteral("quarter")), QStringLiteral("季付"));
    EXPECT_EQ(membershipPeriodName(QStringLiteral("year")), QStringLiteral("年付"));
    // An unknown code and an absent one share the fallback name.
    EXPECT_EQ(membershipPeriodName(QStringLiteral("week")), QStringLiteral("原套餐"));
    EXPECT_EQ(membershipPeriodName(std::nullopt), QStringLiteral("原套餐"));

    // Two of the five entries count as open. The week has the string "true" where a boolean is
    // needed, the quarter has no price, and "junk" is not an object.
    const Json tier = read(R"({"id":"pro","displayName":"Pro","priceMinor":1,"prices":[
        {"periodCode":"week","enabled":"true","priceMinor":100},
        {"periodCode":"month","enabled":true,"priceMinor":2990},
        "junk",
        {"periodCode":"quarter","enabled":true,"priceMinor":null},
        {"periodCode":"year","enabled":true,"priceMinor":"29900","durationDays":365}]})");
    EXPECT_EQ(openMembershipPeriods(tier).size(), 2u);
    const auto year = membershipOffer(tier, QStringLiteral("year"));
    ASSERT_TRUE(year);
    // The offer is the tier overlaid with the chosen period: the period's price replaces the
    // tier's 1, while displayName comes from the tier. The price stays a string, as it was given.
    EXPECT_EQ((*year)["priceMinor"], "29900");
    EXPECT_EQ((*year)["displayName"], "Pro");
    EXPECT_EQ((*year)["durationDays"], 365);
    // The week is not open, so the request falls back to the first open period, just as a request
    // without a period does.
    EXPECT_EQ((*membershipOffer(tier, QStringLiteral("week")))["periodCode"], "month");
    EXPECT_EQ((*membershipOffer(tier, std::nullopt))["periodCode"], "month");
    EXPECT_EQ(tier["priceMinor"], 1) << "the tier itself is not changed";
    // The month entry has no durationDays, so 30 days are assumed.
    EXPECT_EQ(membershipPrice(tier), QStringLiteral("29.90 元 / 月付 · 30天"));
    EXPECT_EQ(membershipPriceSummary(tier), QStringLiteral("月付 29.90 元\n年付 299.00 元"));
}

TEST(MembershipPeriodTest, TiersWithoutOpenPeriods) {
    struct Case {
        const char* tier;
        bool offered;
        const char* price;
        const char* summary;
    };
    // A tier without a "prices" list is sold at its own priceMinor. Once the list is there it
    // decides alone: an empty one closes the tier even with a priceMinor of 2990. A missing price
    // means free for the "free" tier, but no offer for "plus".
    const Case cases[] = {
        {R"({"id":"free"})", true, "免费", "免费"},
        {R"({"id":"plus","priceMinor":2990})", true, "29.90 元 / 30天", "29.90 元 / 30天"},
        {R"({"id":"plus","priceMinor":2990,"periodCode":"month","durationDays":31})", true,
         "29.90 元 / 月付 · 31天", "29.90 元 / 月付 · 31天"},
        {R"({"id":"plus"})", false, "暂无开放周期", "暂无开放周期"},
        {R"({"id":"plus","priceMinor":2990,"prices":[]})", false, "暂无开放周期", "暂无开放周期"},
        {R"({"id":"plus","prices":[{"periodCode":"month","enabled":false,"priceMinor":1}]})", false,
         "暂无开放周期", "暂无开放周期"},
        {R"({"id":"plus","prices":[{"periodCode":"month","enabled":true,"priceMinor":null}]})", false,
         "暂无开放周期", "暂无开放周期"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tier);
        const Json tier = read(c.tier);
        EXPECT_EQ(membershipOffer(tier, std::nullopt).has_value(), c.offered);
        EXPECT_EQ(membershipPrice(tier), QString::fromUtf8(c.price));
        EXPECT_EQ(membershipPriceSummary(tier), QString::fromUtf8(c.summary));
    }
}

TEST(MembershipUploadTest, SizesInGigabytesOrMegabytes) {
    // Whole gigabytes are shown in GB and the rest in MB: 1610612736 is 1.5 GB, so it reads 1536
    // MB. Whole megabytes have no decimal. One byte below a gigabyte rounds to 1024.0 MB and does
    // not move up to 1 GB. Zero, negative and unreadable limits give the fallback text.
    const std::pair<const char*, const char*> cases[] = {
        {"2147483648", "2 GB"},    {"1073741824", "1 GB"},    {"524288000", "500 MB"},
        {"1610612736", "1536 MB"}, {"100000000", "95.4 MB"},  {"1073741823", "1024.0 MB"},
        {"1048576", "1 MB"},       {"\"1048576\"", "1 MB"},   {"0", "以套餐为准"},
        {"-5", "以套餐为准"},      {"\"abc\"", "以套餐为准"}, {"null", "以套餐为准"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(membershipUploadSize(Json{{"uploadLimitBytes", read(bytes)}}), QString::fromUtf8(text));
    }
}

TEST(MembershipPaletteTest, TiersAndTheFreeFallback) {
    // rgba() packs alpha into the top byte, so the leading FF stands for an opaque colour.
    EXPECT_EQ(membershipPalette(QStringLiteral("plus")).accent.rgba(), 0xFF278A6Bu);
    EXPECT_EQ(membershipPalette(QStringLiteral("pro")).gradientEnd.rgba(), 0xFF253D70u);
    EXPECT_EQ(membershipPalette(QStringLiteral("pro_x")).label, QStringLiteral("PRO X"));
    // An unknown tier, like the null string below, gets the free palette.
    EXPECT_EQ(membershipPalette(QStringLiteral("gold")).label, QStringLiteral("FREE"));
    EXPECT_EQ(membershipPalette(QString()).highlight.rgba(), 0xFFC8D4EDu);
}

}  // namespace
}  // namespace corvena::payments
