/*
 * Checks the texts the wallet shows: formatted amounts, trimmed balances, and the amount, title
 * and detail line of a ledger entry. Each test walks a table whose rows hold JSON text and the
 * expected output. The text goes through read into the function under test, and the result is
 * compared exactly, so separators, signs and rounding all count. The traced input names the row
 * that failed.
 */
#include "core/payments/wallet_texts.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "core/base/json_reader.h"

namespace corvena::payments {
namespace {

// Inputs are parsed from text because a C++ literal could not carry the 21 and 30 digit numbers
// without losing digits.
Json read(const char* text) {
    return json::parse(text, "bad");
}

// Amounts are handled as decimal digits, not as floating point. Halves round away from zero, so
// -2.345 gives -2.35 and 0.005 gives 0.01, and a carry may add a group, as 999.995 gives 1,000.00.
// Input that is not a plain decimal gives a dash.
TEST(WalletNumberTest, FormatsEveryPlainDecimalExactly) {
    struct Case {
        const char* value;  // JSON, read the way server answers are read
        WalletNumberOptions options;
        const char* expected;
    };
    // The value is divided by scale and then shown with precision places, two by default: 123456
    // with scale 100 is 1,234.56. A negative value that rounds to zero keeps its minus, but a zero
    // written as -0.00 loses it. Outer spaces and a leading plus are accepted, while exponents,
    // grouping commas and inner spaces are not.
    const Case cases[] = {
        {"1234.5", {}, "1,234.50"},
        {"123456", {.scale = 100}, "1,234.56"},
        {"2500000", {.precision = 6, .scale = 1000000}, "2.500000"},
        {"\"-2.345\"", {}, "-2.35"},
        {"-0.001", {}, "-0.00"},
        {"\"-0.00\"", {}, "0.00"},
        {"7", {.signedResult = true}, "+7.00"},
        {"999.995", {}, "1,000.00"},
        {"0.005", {}, "0.01"},
        {"\"+5\"", {}, "5.00"},
        {"\"  12 \"", {}, "12.00"},
        {"null", {}, "—"},
        {"\"\"", {}, "—"},
        {"\"1e3\"", {}, "—"},
        {"\"0000125\"", {.precision = 6, .scale = 1000000}, "0.000125"},
        {"\"1,000\"", {}, "—"},
        {"\"1 000\"", {}, "—"},
        {"\".\"", {}, "—"},
        {"true", {}, "—"},
        // 21 and 30 digits, as numbers and as texts: every digit stays.
        {"123456789012345678901", {}, "123,456,789,012,345,678,901.00"},
        {"\"123456789012345678901\"", {}, "123,456,789,012,345,678,901.00"},
        {"123456789012345678901234567890", {.scale = 100}, "1,234,567,890,123,456,789,012,345,678.90"},
        {"\"-123456789012345678901234567890\"", {}, "-123,456,789,012,345,678,901,234,567,890.00"},
        {"1234567890123456789012345678.9", {.precision = 1}, "1,234,567,890,123,456,789,012,345,678.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(walletNumber(read(c.value), c.options), QString::fromUtf8(c.expected));
    }
}

// Only zeros after the decimal point are cut, so 100 stays 100. A null gives an empty text here,
// not the dash of walletNumber.
TEST(WalletLedgerTest, TrimsBalanceDecimals) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"12.50\"", "12.5"}, {"\"12.00\"", "12"}, {"\"0.000\"", "0"}, {"100", "100"}, {"null", ""}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(trimCoinDecimals(read(value)), QString::fromUtf8(expected));
    }
}

// An entry is a debit when its balance falls or when coins is already negative. So +12 with 100 to
// 88 shows -12.00, and -3 stays negative although the balance rises. If a balance is missing or
// unreadable, the sign of coins decides.
TEST(WalletLedgerTest, AmountSignFollowsTheBalances) {
    struct Case {
        const char* entry;
        const char* amount;
        bool debit;
    };
    // The advertising_spend rows need six places, since 0.000125 would vanish at two. The last row
    // has balances of 21 digits, so the comparison must be exact as well.
    const Case cases[] = {
        {R"({"coins":"+12","balanceBefore":100,"balanceAfter":88})", "-12.00", true},
        {R"({"coins":"+12","balanceBefore":100,"balanceAfter":112})", "+12.00", false},
        {R"({"coins":-3,"balanceBefore":100,"balanceAfter":112})", "-3.00", true},
        {R"({"coins":12,"balanceBefore":"x","balanceAfter":88})", "+12.00", false},
        {R"({"coins":12})", "+12.00", false},
        {R"({"kind":"advertising_spend","coins":"0.000125","balanceBefore":"5.5","balanceAfter":"5.499875"})",
         "-0.000125", true},
        {R"({"kind":"advertising_spend","coins":"0.000125","balanceBefore":"5","balanceAfter":"5"})",
         "+0.000125", false},
        {R"({"coins":"123456789012345678901","balanceBefore":"223456789012345678901","balanceAfter":"100000000000000000000"})",
         "-123,456,789,012,345,678,901.00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(rewardHistoryAmount(read(c.entry)), QString::fromUtf8(c.amount));
        EXPECT_EQ(rewardHistoryIsDebit(read(c.entry)), c.debit);
    }
}

// A title from the server wins over the kind, and a missing or unknown kind falls back to the
// viewing reward. For meeting_video_purchase the reason also counts: the expansion reason gets its
// own title, while another reason or none gives the video quota title.
TEST(WalletLedgerTest, TitlesByServerTitleThenKind) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"title":"自定义","kind":"coin_recharge"})", "自定义"},
        {R"({})", "观看奖励"},
        {R"({"kind":"unknown_kind"})", "观看奖励"},
        {R"({"kind":"coin_recharge"})", "金币充值"},
        {R"({"kind":"membership_bonus_refund"})", "会员退款赠币冲回"},
        {R"({"kind":"membership_bonus_refund_hold"})", "会员退款赠币冻结"},
        {R"({"kind":"appstore_refund"})", "Apple 退款冲回"},
        {R"({"kind":"meeting_video_purchase","reason":"本场扩容 10 人"})", "本场会议扩容"},
        {R"({"kind":"meeting_video_purchase","reason":"视频"})", "购买视频额度"},
        {R"({"kind":"meeting_video_purchase"})", "购买视频额度"},
        {R"({"kind":"debit"})", "商品兑换"},
        {R"({"kind":"refund"})", "兑换退款"},
    };
    for (const auto& [entry, title] : cases) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(rewardHistoryTitle(read(entry)), QString::fromUtf8(title));
    }
}

// The parts come in a fixed order: time, reason, balances, bucket, status. A part that does not
// apply leaves no separator behind.
TEST(WalletLedgerTest, DetailJoinsThePartsThatApply) {
    // Built as local time and sent as UTC, so the expected 09:05 holds in whatever time zone the
    // test runs.
    const QDateTime local(QDate(2026, 3, 7), QTime(9, 5));
    const QString created = local.toUTC().toString(Qt::ISODate);
    const Json full = Json{{"createdAt", created.toStdString()}, {"reason", "签到"},
                           {"balanceBefore", "12.50"},           {"balanceAfter", "100"},
                           {"balanceBucket", "reserved"},        {"status", "credited"}};
    EXPECT_EQ(rewardHistoryDetail(full),
              QStringLiteral("2026-03-07 09:05 · 签到 · 12.5 → 100 · 广告预留余额变化 · 已到账"));
    // An unknown status is shown as it came, but an unknown bucket is left out, as are an
    // unreadable time and an empty reason. One balance without the other gives no balance part.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"status":"pending"})", "pending"},
        {R"({})", ""},
        {R"({"status":"verified","balanceBucket":"refund_held"})", "退款冻结余额变化 · 待入账"},
        {R"({"status":"expired","balanceBucket":"other"})", "已过期"},
        {R"({"status":"cancelled","createdAt":"not a time","reason":""})", "已取消"},
        {R"({"balanceBefore":"1.0"})", ""},
    };
    for (const auto& [entry, detail] : cases) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(rewardHistoryDetail(read(entry)), QString::fromUtf8(detail));
    }
}

}  // namespace
}  // namespace corvena::payments
