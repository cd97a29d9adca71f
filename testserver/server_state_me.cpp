/*
 * Answers what a user's membership allows in meetings and sells extra video time. A tier decides
 * the participant limit and shown name, while a quota per user holds included, purchased and used
 * seconds and a coin balance. A purchase updates that quota, which the quota answer then reads.
 */
#include <stdexcept>

#include "server_state.h"

namespace corvena::testserver {
namespace {

// A tier not named here, "free" included, gets the limit of 8.
qint64 participantLimit(const std::string& tier) {
    if (tier == "plus") {
        return 50;
    }
    if (tier == "pro") {
        return 100;
    }
    if (tier == "pro_x") {
        return 300;
    }
    return 8;
}

const char* tierName(const std::string& tier) {
    if (tier == "plus") {
        return "Plus";
    }
    if (tier == "pro") {
        return "Pro";
    }
    if (tier == "pro_x") {
        return "Pro X";
    }
    return "免费会员";
}

}  // namespace

void ServerState::setMeetingQuota(const QString& userId, const MeetingQuota& quota) {
    _meetingQuotas[userId] = quota;
}

// A user without an entry gets the default quota, which is not stored by asking.
ServerState::MeetingQuota ServerState::meetingQuota(const QString& userId) const {
    const auto found = _meetingQuotas.find(userId);
    return found == _meetingQuotas.end() ? MeetingQuota{} : found->second;
}

// An active paid membership is returned as it is with the limit added. Otherwise the badge
// decides, and any tier but "free" counts as active.
Json ServerState::membershipCurrent(const QString& userId) const {
    Json paid = paidMembership(userId);
    if (paid.value("active", false)) {
        paid["meetingParticipantLimit"] = participantLimit(paid.value("tierId", "free"));
        return paid;
    }
    const Json badge = membershipBadge(userId);
    const std::string tier = badge.value("tierId", "free");
    Json answer = {
        {"tierId", tier}, {"active", tier != "free"}, {"meetingParticipantLimit", participantLimit(tier)}};
    answer["endsAt"] = badge.contains("endsAt") ? badge["endsAt"] : Json(nullptr);
    return answer;
}

Json ServerState::meetingQuotaJson(const QString& userId) const {
    const std::string tier = membershipBadge(userId).value("tierId", "free");
    const MeetingQuota quota = meetingQuota(userId);
    const qint64 total = quota.includedSeconds + quota.purchasedSeconds;
    return Json{{"videoEnabled", tier != "free" || quota.purchasedSeconds > 0},
                {"remainingSeconds", std::max<qint64>(0, total - quota.usedSeconds)},
                {"includedSeconds", quota.includedSeconds},
                {"purchasedSeconds", quota.purchasedSeconds},
                {"usedSeconds", quota.usedSeconds},
                {"tierName", tierName(tier)},
                {"participantLimit", participantLimit(tier)},
                {"extraHourCoins", kMeetingHourCoins},
                {"coinBalance", std::to_string(quota.coins)}};
}

// The key makes retries harmless: the same user and key get the first answer again, with its order
// id and balance, and are not charged twice.
Json ServerState::purchaseMeetingVideo(const QString& userId, int hours, const QString& key) {
    const auto seen = _meetingPurchases.find({userId, key});
    if (seen != _meetingPurchases.end()) {
        return seen->second;
    }
    MeetingQuota quota = meetingQuota(userId);
    const qint64 cost = kMeetingHourCoins * hours;
    // Works on a copy, so a refusal changes nothing. It is not remembered either, and the same key
    // can succeed later.
    if (quota.coins < cost) {
        throw std::invalid_argument("金币不足");
    }
    quota.coins -= cost;
    // Two hours add 7200 seconds.
    quota.purchasedSeconds += qint64(hours) * 3600;
    _meetingQuotas[userId] = quota;
    Json answer = {{"orderId", newId().toStdString()},
                   {"hours", hours},
                   {"idempotencyKey", key.toStdString()},
                   {"priceCoins", std::to_string(cost)},
                   {"coinBalance", std::to_string(quota.coins)}};
    _meetingPurchases[{userId, key}] = answer;
    return answer;
}

}  // namespace corvena::testserver
