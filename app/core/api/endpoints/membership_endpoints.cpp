/*
 * Reads membership state, tiers, orders, badges and enterprise plans, and submits orders and
 * inquiries, with every path starting from one shared prefix. Each method sends a single request
 * through the inherited _request and returns the JSON answer undecoded, so checking its shape is
 * left to the caller. Nothing links the calls here: an order id needed for reading or cancelling
 * has to be supplied by the caller.
 */
#include "core/api/endpoints/membership_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"

namespace corvena::api {

namespace {

using wire::kGet;
using wire::kPost;
using wire::text;

// Built during static initialisation of this source file, so these methods must not be called from
// the initialiser of a static object in another file, where the prefix might still be empty.
const QString kMembership = QStringLiteral("/v1/membership");

}  // namespace

QCoro::Task<Json> MembershipEndpoints::membershipCurrent() {
    auto request = _request(kGet, kMembership + QStringLiteral("/current"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::membershipCatalog() {
    auto request = _request(kGet, kMembership + QStringLiteral("/catalog"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::membershipOrderPage(std::optional<QString> cursor) {
    // The cursor is handed on as received, and following it from page to page is the caller's
    // task.
    auto request = _request(kGet, kMembership + QStringLiteral("/orders"), {.query = _pageQuery(20, cursor)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::membershipOrder(QString orderId) {
    auto request = _request(kGet, kMembership + QStringLiteral("/orders/") + _id(orderId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::createMembershipOrder(QString tierId, QString method,
                                                             QString idempotencyKey,
                                                             std::optional<QString> periodCode) {
    Json payload = {
        {"tierId", text(tierId)}, {"method", text(method)}, {"idempotencyKey", text(idempotencyKey)}};
    // Without a period the member is left out altogether instead of being sent as null. The three
    // members above are present in every order.
    if (periodCode) {
        payload["periodCode"] = text(*periodCode);
    }
    auto request = _request(kPost, kMembership + QStringLiteral("/orders"), {.body = std::move(payload)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::cancelMembershipOrder(QString orderId) {
    // Cancelling is a POST to a path below the order, without a body; for order X it goes to
    // /v1/membership/orders/X/cancel.
    auto request = _request(kPost, kMembership + QStringLiteral("/orders/%1/cancel").arg(_id(orderId)));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::membershipBadge(QString userId) {
    auto request = _request(kGet, kMembership + QStringLiteral("/users/") + _id(userId));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::myActiveCustomPlans() {
    auto request = _request(kGet, kMembership + QStringLiteral("/enterprise-plans/mine"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::myEnterpriseInquiries() {
    auto request = _request(kGet, kMembership + QStringLiteral("/enterprise-inquiries/mine"));
    co_return co_await std::move(request);
}

QCoro::Task<Json> MembershipEndpoints::submitEnterpriseInquiry(QString organizationName, QString teamSize,
                                                               std::vector<QString> needs, QString notes) {
    // All four members are sent even when an argument is empty, and no length or content is
    // checked before sending.
    Json payload = {{"organizationName", text(organizationName)},
                    {"teamSize", text(teamSize)},
                    {"needs", wire::textList(needs)},
                    {"notes", text(notes)}};
    auto request =
        _request(kPost, kMembership + QStringLiteral("/enterprise-inquiries"), {.body = std::move(payload)});
    co_return co_await std::move(request);
}

}  // namespace corvena::api
