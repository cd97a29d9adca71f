/*
 * Checks the texts shown for advertising: state labels, money amounts, failure messages and the
 * fields of a campaign built from JSON. The campaign test joins the other rules, since its label,
 * budget and spending follow the same fallbacks and units as the separate functions. Missing or
 * unreadable values must still give a text that can be shown.
 */
#include "core/payments/advertising_texts.h"

#include <gtest/gtest.h>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/base/json_reader.h"

namespace corvena::payments {
namespace {

TEST(AdvertisingTextsTest, LabelsEveryState) {
    // A state without its own label, here deleted, reads the same as null.
    const std::pair<Json, const char*> cases[] = {
        {"pending", "待付款"},    {"paid", "已付款"},         {"cancelled", "已取消"}, {"expired", "已过期"},
        {"active", "投放中"},     {"paused", "已暂停"},       {"stopped", "已结束"},   {"draft", "待投放"},
        {"approved", "审核通过"}, {"rejected", "审核未通过"}, {"deleted", "待确认"},   {nullptr, "待确认"},
    };
    for (const auto& [state, label] : cases) {
        EXPECT_EQ(advertisingStatusLabel(state), QString::fromUtf8(label)) << state.dump();
    }
}

TEST(AdvertisingTextsTest, MoneyInCoinsOnlyForTheBooleanTrue) {
    struct Case {
        // Held as JSON text because no C++ integer literal can hold the 21-digit and 30-digit
        // amounts.
        const char* units;
        Json billing;
        const char* expected;
    };
    // Boolean true divides by 1000000 and shows six decimals; anything else, even "true" or 1,
    // divides by 100000 and shows five. So 2500000 is 2.500000 金币 or 25.00000 元. The text "12.5"
    // gives 0.0000125, rounded up to 0.000013, and the longest amounts must keep every digit.
    const Case cases[] = {
        {"2500000", true, "2.500000 金币"},
        {"\"125\"", true, "0.000125 金币"},
        {"2500000", nullptr, "25.00000 元"},
        {"2500000", "true", "25.00000 元"},
        {"2500000", 1, "25.00000 元"},
        {"\"12.5\"", true, "0.000013 金币"},
        {"\"abc\"", true, "— 金币"},
        {"null", false, "— 元"},
        {"123456789012345678901", true, "123,456,789,012,345.678901 金币"},
        {"123456789012345678901234567890", false, "1,234,567,890,123,456,789,012,345.67890 元"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(advertisingMoney(json::parse(c.units, "bad"), c.billing), QString::fromUtf8(c.expected));
    }
}

TEST(AdvertisingTextsTest, FailureTextsByKindOfError) {
    struct Case {
        std::exception_ptr error;
        const char* expected;
    };
    // Exception pointers let unrelated error types share one table. An empty message is replaced
    // by a fixed text, with the code E1 still shown for the platform error. The message of a
    // FormatException is not shown, and a type without its own rule, such as std::out_of_range, is
    // reported by its type name.
    const Case cases[] = {
        {std::make_exception_ptr(api::ApiException(409, QStringLiteral("余额不足"))), "余额不足（HTTP 409）"},
        {std::make_exception_ptr(api::ApiTransportException(QStringLiteral("timeout"))),
         "网络请求未完成，请使用原订单重试"},
        {std::make_exception_ptr(PlatformException("missing_plugin", "no ads")), "no ads（missing_plugin）"},
        {std::make_exception_ptr(PlatformException("E1", "")), "系统服务异常（E1）"},
        {std::make_exception_ptr(StateException("计划已结束")), "计划已结束"},
        {std::make_exception_ptr(std::invalid_argument("预算无效")), "预算无效"},
        {std::make_exception_ptr(std::invalid_argument("")), "输入参数无效"},
        {std::make_exception_ptr(FormatException("x")), "服务器返回的数据格式不正确，请重试"},
        {std::make_exception_ptr(std::out_of_range("x")), "操作失败（std::out_of_range），请重试"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(advertisingFailure(c.error), QString::fromUtf8(c.expected));
    }
}

TEST(AdvertisingTextsTest, CampaignReadsItsDefaults) {
    // Only id and budget are given, so the rest shows the defaults. Without coinBilling the amount
    // is in 元: 100000 / 100000 = 1.00000.
    const auto plain = AdvertisingCampaign::fromJson(Json{{"id", 7}, {"budgetUnits", 100000}});
    EXPECT_EQ(plain.id, QStringLiteral("7"));
    EXPECT_EQ(plain.title, QStringLiteral("广告计划"));
    EXPECT_EQ(plain.stateLabel, QStringLiteral("待确认"));
    EXPECT_FALSE(plain.canResume);
    EXPECT_EQ(plain.budget, QStringLiteral("1.00000 元"));
    EXPECT_EQ(plain.spent, QStringLiteral("— 元"));
    // The supplied statusLabel wins over the label that paused would get. This campaign is paused
    // and approved, and it can be resumed, unlike the one above, which has neither state.
    const auto labelled = AdvertisingCampaign::fromJson(Json{{"state", "paused"},
                                                             {"statusLabel", "人工暂停"},
                                                             {"reviewStatus", "approved"},
                                                             {"coinBilling", true},
                                                             {"spentUnits", "1"}});
    EXPECT_EQ(labelled.stateLabel, QStringLiteral("人工暂停"));
    EXPECT_TRUE(labelled.canResume);
    EXPECT_EQ(labelled.spent, QStringLiteral("0.000001 金币"));
}

}  // namespace
}  // namespace corvena::payments
