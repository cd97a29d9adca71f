#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"

namespace corvena::api {

// Membership tiers, their orders and badges, and enterprise plans.
class MembershipEndpoints : public virtual ApiRequester {
public:
    QCoro::Task<Json> membershipCurrent();
    QCoro::Task<Json> membershipCatalog();
    // The raw page answer, 20 orders at a time.
    QCoro::Task<Json> membershipOrderPage(std::optional<QString> cursor = std::nullopt);
    QCoro::Task<Json> membershipOrder(QString orderId);
    // The key travels in the body only.
    QCoro::Task<Json> createMembershipOrder(QString tierId, QString method, QString idempotencyKey,
                                            std::optional<QString> periodCode = std::nullopt);
    QCoro::Task<Json> cancelMembershipOrder(QString orderId);
    QCoro::Task<Json> membershipBadge(QString userId);
    QCoro::Task<Json> myActiveCustomPlans();
    QCoro::Task<Json> myEnterpriseInquiries();
    QCoro::Task<Json> submitEnterpriseInquiry(QString organizationName, QString teamSize,
                                              std::vector<QString> needs, QString notes);
};

}  // namespace corvena::api
