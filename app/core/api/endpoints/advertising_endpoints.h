#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_requester.h"

namespace corvena::api {

// Advertisements shown to the user and the advertiser's wallet: placements,
// impressions and feedback, the ad preference, balance, top-ups and campaigns.
class AdvertisingEndpoints : public virtual ApiRequester {
public:
    // The placement name travels as one path segment (std::invalid_argument
    // for an empty name, "." or "..").
    QCoro::Task<Json> advertisingPlacement(QString placement, std::optional<QString> chatId = std::nullopt);
    QCoro::Task<Json> advertisingWalletPlacement(QString placement,
                                                 std::optional<QString> chatId = std::nullopt);
    QCoro::Task<Json> confirmAdvertisingImpression(QString impressionId);
    QCoro::Task<Json> advertisingImpressionFeedback(QString impressionId, QString action);
    QCoro::Task<Json> advertisingFeedback(QString campaignId, QString action);
    QCoro::Task<Json> advertisingPreference();
    QCoro::Task<Json> setAdvertisingDisabled(bool disabled);
    QCoro::Task<Json> advertisingWallet();
    QCoro::Task<Json> advertisingLedger(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Json> advertisingTopups();
    QCoro::Task<Json> advertisingTopup(QString topupId);
    QCoro::Task<Json> advertisingWalletCampaigns();
    // The campaign object goes out unchanged; its own "idempotencyKey" (if
    // the caller put one in) protects it, no header key is added.
    QCoro::Task<Json> createAdvertisingWalletCampaign(Json campaign);
    QCoro::Task<Json> updateAdvertisingCampaignState(QString campaignId, QString state);
    QCoro::Task<Json> advertisingOrder(QString campaignId);
};

}  // namespace corvena::api
