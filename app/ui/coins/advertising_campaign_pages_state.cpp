/*
 * Turns campaign JSON into the label and value texts of two pages, the list and the detail. The
 * list formats its rows once at construction and hands the stored JSON of a chosen row on through
 * a signal. The detail formats its figures from the campaign it was given and fetches just the
 * payment order from the server. Both pages share titleOf() and statusOf(), so a campaign reads
 * the same in each.
 */
#include "ui/coins/advertising_campaign_pages_state.h"

#include <QPointer>

#include "core/api/api_client.h"
#include "core/payments/advertising_forms.h"
#include "core/payments/advertising_texts.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;
using payments::member;
using payments::memberText;

namespace {

QString titleOf(const Json& campaign) {
    return memberText(campaign, "title").value_or(QStringLiteral("广告计划"));
}

// The server's own label wins; a missing or empty one falls back to a label derived from the
// state.
QString statusOf(const Json& campaign) {
    const auto label = memberText(campaign, "statusLabel");
    return label && !label->isEmpty() ? *label : payments::advertisingStatusLabel(member(campaign, "state"));
}

QVariantMap line(const QString& label, const QString& value) {
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

}  // namespace

AdvertisingCampaignsState::AdvertisingCampaignsState(Json campaigns, QObject* parent)
    : QObject(parent),
      _campaigns(payments::objectsOf(campaigns)),
      _rows({"title", "status", "active", "budget"}) {
    // One row per entry of _campaigns, in the same order: open() uses the row number as an index
    // into it, so sorting or filtering the rows alone would open the wrong campaign. The keys
    // match the names given to _rows above.
    QList<QVariantMap> rows;
    for (const Json& campaign : _campaigns) {
        rows.append(
            {{QStringLiteral("title"), titleOf(campaign)},
             {QStringLiteral("status"), statusOf(campaign)},
             {QStringLiteral("active"), memberText(campaign, "state") == QStringLiteral("active")},
             {QStringLiteral("budget"),
              QStringLiteral("预算 ") + payments::advertisingMoney(member(campaign, "budgetUnits"),
                                                                   member(campaign, "coinBilling"))}});
    }
    _rows.setRows(rows);
}

QString AdvertisingCampaignsState::title() const {
    return QStringLiteral("全部投放 · ") + QString::number(_campaigns.size());
}

void AdvertisingCampaignsState::open(int row) {
    // A row of -1 or one past the end is ignored.
    if (row >= 0 && row < int(_campaigns.size())) {
        emit campaignRequested(_campaigns[std::size_t(row)]);
    }
}

AdvertisingCampaignDetailState::AdvertisingCampaignDetailState(std::shared_ptr<api::RuvexApiClient> client,
                                                               Json campaign, QObject* parent)
    : QObject(parent), _client(std::move(client)), _campaign(std::move(campaign)) {
    // Last, because loadOrder() reads _client and _campaign.
    detachQuietly(this, loadOrder(), "advertising order load");
}

AdvertisingCampaignDetailState::~AdvertisingCampaignDetailState() {
    _closing = true;
}

QString AdvertisingCampaignDetailState::title() const {
    return titleOf(_campaign);
}

QString AdvertisingCampaignDetailState::status() const {
    return statusOf(_campaign);
}

bool AdvertisingCampaignDetailState::active() const {
    // Compares the raw state, not the label shown; a campaign without a state is not active.
    return memberText(_campaign, "state") == QStringLiteral("active");
}

QVariantList AdvertisingCampaignDetailState::figures() const {
    const Json& billing = member(_campaign, "coinBilling");
    const Json& budget = member(_campaign, "budgetUnits");
    const Json& spent = member(_campaign, "spentUnits");
    const QString id = payments::valueText(member(_campaign, "id"));
    return {
        line(QStringLiteral("计划编号"), id.isEmpty() ? QStringLiteral("—") : id),
        line(QStringLiteral("预算"), payments::advertisingMoney(budget, billing)),
        line(QStringLiteral("已消耗"), payments::advertisingMoney(spent, billing)),
        line(QStringLiteral("剩余"),
             payments::advertisingMoney(payments::campaignRemainingUnits(budget, spent), billing)),
        line(QStringLiteral("审核状态"), payments::advertisingStatusLabel(member(_campaign, "reviewStatus"))),
        line(QStringLiteral("计费方式"),
             billing == Json(true) ? QStringLiteral("金币投放") : QStringLiteral("现金投放"))};
}

OwnedTask<void> AdvertisingCampaignDetailState::loadOrder() {
    QPointer<AdvertisingCampaignDetailState> self(this);
    QVariantList shown;
    try {
        auto client = _client;
        auto request = client->advertisingOrder(payments::valueText(member(_campaign, "id")));
        const Json order = co_await std::move(request);
        // An empty object counts as no order: the list stays empty, and orderMissing() turns true.
        if (order.is_object() && !order.empty()) {
            // Takes the first name, then the second, then a dash: an order that has just
            // created_at still shows its time.
            const auto either = [&](const char* first, const char* second) {
                return memberText(order, first)
                    .value_or(memberText(order, second).value_or(QStringLiteral("—")));
            };
            shown = {
                line(QStringLiteral("订单状态"), payments::advertisingStatusLabel(member(order, "status"))),
                line(QStringLiteral("支付方式"), either("method", "paymentMethod")),
                line(QStringLiteral("创建时间"), either("createdAt", "created_at"))};
        }
    } catch (...) {
        // The reason is not kept; the page learns of a failure through the empty list.
        shown.clear();
    }
    if (self && !_closing) {
        // Both fields change before the one signal, because orderMissing() reads both: ending the
        // loading state first would briefly report an order as missing.
        _order = shown;
        _orderLoading = false;
        emit changed();
    }
}

}  // namespace corvena::ui
