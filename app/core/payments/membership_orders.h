#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/payments/json_text.h"

namespace corvena::payments {

// The key of one purchase intent: tier, period ("legacy" without one) and method joined
// by ":". Every retry of the same intent reuses the idempotency key kept under it.
QString membershipChoiceKey(const Json& offer, const QString& methodId);

// "待付款", "已付款", … ; "状态待确认" for anything else.
QString membershipOrderStatusName(const Json& status);
// The catalogue's name of the method, else the fixed names; "待确认" when unknown.
QString paymentChannelName(const Json& paymentMethods, const QString& methodId);
// "2025-03-01 08:05" in local time; "暂无时间" when missing or unreadable.
QString membershipDate(const Json& value);
// The same form for a time known to be readable; "时间待确认" otherwise.
QString membershipOrderTime(const Json& createdAt);
// The orders list's amount: "123.45 元", "USD 123.45"; "金额待确认" when unreadable.
QString membershipOrderAmount(const Json& order);
// A whole number of at least 1 as sent ("赠送金币 500"); none otherwise.
std::optional<QString> wholeCoinBonus(const Json& value);
std::optional<QDateTime> membershipTime(const Json& value);

// The texts around buying a tier.
QString membershipRefundNote(const Json& policies);
QString membershipChangePolicy(const Json& policies);
QString membershipPurchaseSummary(const Json& offer);
// The body of "你已开通成功".
QString membershipSuccessText(const Json& current, const Json& order);

}  // namespace corvena::payments
