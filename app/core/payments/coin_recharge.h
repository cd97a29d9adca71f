#pragma once

#include <QString>
#include <optional>

#include "core/base/big_int.h"
#include "core/payments/json_text.h"

namespace corvena::payments {

// An amount typed in yuan as fen: "6" → 600, "6.5" → 650, "0.05" → 5; none for a sign,
// leading zeros, more than nine integer digits or two decimals, blanks or letters.
std::optional<BigInt> rechargeMinor(const QString& text);
// Fen as yuan with two decimals: 600 → "6.00"; an unreadable value counts as 0.
QString rechargeMajor(const Json& minor);
// An integer, or a text holding one; none otherwise.
std::optional<BigInt> rechargeInteger(const Json& value);
// The coins an amount brings under the configuration, with two decimals: the rate times
// the amount plus the bonus listed for that amount; "—" without either.
QString rechargeCoins(const std::optional<BigInt>& minor, const Json* config);
// The preset tile's coins: the amount at the rate, without a bonus.
QString rechargeBaseCoins(const BigInt& minor, const Json& config);
// "充值范围 ¥6.00—¥5000.00，最多两位小数"
QString rechargeRangeMessage(const Json& config);
// Whether the amount lies within the configuration's bounds (both inclusive).
bool rechargeInRange(const std::optional<BigInt>& minor, const Json& config);
// revision ":" fen ":" method, e.g. "7:600:alipay".
QString rechargeSignature(const Json& config, const BigInt& minor, const QString& method);
// The request kept until the server answered: signature, amountMajor, method, revision, key.
Json rechargeDraft(const Json& config, const BigInt& minor, const QString& method,
                   const QString& idempotencyKey);
// "已到账", "已过期", "已取消", else "待付款".
QString rechargeStatusLabel(const Json& status);

}  // namespace corvena::payments
