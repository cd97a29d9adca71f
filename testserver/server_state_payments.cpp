#include "server_state.h"

namespace corvena::testserver {

void ServerState::setMembership(const QString& userId, const QString& tierId, const QDateTime& endsAt) {
    _memberships[userId] = {tierId, endsAt.toUTC()};
}

Json ServerState::membershipBadge(const QString& userId) const {
    const auto found = _memberships.find(userId);
    if (found == _memberships.end() || found->second.second <= QDateTime::currentDateTimeUtc()) {
        return Json{{"userId", userId.toStdString()}, {"tierId", "free"}};
    }
    const QString endsAt = found->second.second.toString(Qt::ISODateWithMs);
    Json answer = {{"userId", userId.toStdString()},
                   {"tierId", found->second.first.toStdString()},
                   {"endsAt", endsAt.toStdString()}};
    if (const auto known = user(userId); known && !known->avatarUrl.isEmpty()) {
        answer["avatarUrl"] = known->avatarUrl.toStdString();
    }
    return answer;
}

void ServerState::setMembershipCatalog(Json tiers) {
    _membershipCatalog = std::move(tiers);
}

Json ServerState::membershipCatalog() const {
    return _membershipCatalog;
}

}  // namespace corvena::testserver
