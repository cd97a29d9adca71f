#pragma once

#include <QString>
#include <exception>

#include "core/payments/json_text.h"

namespace corvena::payments {

// The label of a campaign, review or order state; "待确认" for any other value.
QString advertisingStatusLabel(const Json& value);
// Budget and spending with their unit: millionths of a coin for a coin-billed campaign
// (only the boolean true), hundred-thousandths of a yuan otherwise.
QString advertisingMoney(const Json& units, const Json& coinBilling);
// The text shown for a failed advertising step, by the kind of the error.
QString advertisingFailure(const std::exception_ptr& error);

// A campaign of the advertiser's list, as its pages show it.
struct AdvertisingCampaign {
    QString id;
    QString title;
    QString stateLabel;
    bool canResume = false;
    QString budget;
    QString spent;

    static AdvertisingCampaign fromJson(const Json& campaign);
};

}  // namespace corvena::payments
