#pragma once

#include <QString>

#include "core/base/big_int.h"
#include "core/payments/json_text.h"

namespace corvena::payments {

// The value of a text of decimal digits, leading zeros included.
BigInt digitsValue(const QString& digits);

struct WalletNumberOptions {
    int precision = 2;
    // The divisor of a fixed-point integer: 100 for hundredths, 1000000 for millionths.
    long long scale = 1;
    // "+" before a result that is not negative.
    bool signedResult = false;
    // "," before every group of three integer digits.
    bool grouping = true;
};

// Fixed-point text of a plain decimal (text or number), grouped by thousands and rounded
// half away from zero, without floating point: "1,234.50", "-0.00"; "—" for anything
// that is not a plain decimal. Every amount of money and coins is written by it.
QString walletNumber(const Json& value, WalletNumberOptions options = {});

// A balance without trailing zero decimals: 12.50 → 12.5, 12.00 → 12.
QString trimCoinDecimals(const Json& value);
// The entry's coins with the sign made explicit when the balances say it was a debit.
Json normalizedHistoryCoins(const Json& entry);
// The two lines of a coin-ledger row.
QString rewardHistoryTitle(const Json& entry);
QString rewardHistoryDetail(const Json& entry);
// The amount text of a ledger row (six decimals for ad spending) and whether it is a debit.
QString rewardHistoryAmount(const Json& entry);
bool rewardHistoryIsDebit(const Json& entry);

}  // namespace corvena::payments
