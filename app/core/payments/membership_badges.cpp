/*
 * Keeps membership badge lookups cheap by sharing one request per user and remembering resolved
 * tiers. A request stores an unfinished BadgeAnswer, starts the fetch in the background and hands
 * the answer out; callers wait on it, and resolve records a tier for cachedTier to show early.
 * Failed fetches turn into the free tier, so waiters always get an object. Invalidation empties
 * both caches before it signals the new revision.
 */
#include "core/payments/membership_badges.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

#include "core/base/iso_time.h"

namespace corvena::payments {
namespace {

Json freeAnswer() {
    return Json{{"tierId", "free"}};
}

// The parameters are taken by value because the coroutine can outlive its caller's arguments; the
// shared pointer keeps the answer alive until it is finished.
QCoro::Task<void> runFetch(MembershipBadgeCaches::Fetch fetch, QString userId,
                           std::shared_ptr<BadgeAnswer> answer) {
    Json result;
    try {
        // The call itself is inside the try, so a fetch that throws before returning a task is
        // handled like one that fails later.
        auto request = fetch(userId);
        result = co_await std::move(request);
    } catch (...) {
        result = freeAnswer();
    }
    answer->finish(result.is_object() ? std::move(result) : freeAnswer());
}

}  // namespace

bool membershipBadgeIsActive(const std::optional<QString>& endsAt, bool own, const QString& tier,
                             const QDateTime& now) {
    if (tier == QLatin1String("free")) {
        return false;
    }
    if (!own) {
        return true;
    }
    // For the own account a missing or unreadable end means inactive, and so does an end equal to
    // now.
    if (!endsAt) {
        return false;
    }
    const auto time = IsoTime::parse(endsAt->toStdString());
    return time && time->toUtc() > now;
}

QString membershipBadgeTooltip(const QString& tier) {
    if (tier == QLatin1String("plus")) {
        return QStringLiteral("绿标会员");
    }
    if (tier == QLatin1String("pro")) {
        return QStringLiteral("蓝标会员");
    }
    if (tier == QLatin1String("pro_x")) {
        return QStringLiteral("金标会员");
    }
    return {};
}

bool membershipTierHasBadge(const QString& tier) {
    return !membershipBadgeTooltip(tier).isEmpty();
}

void BadgeAnswer::finish(Json answer) {
    // The value must be stored before the signal, since resumed waiters read it at once.
    _answer = std::move(answer);
    emit done();
}

QCoro::Task<Json> BadgeAnswer::wait(std::shared_ptr<BadgeAnswer> self) {
    // A finished answer must not be awaited, as its signal has already gone out. The self pointer
    // keeps the object alive during the suspension.
    if (!self->finished()) {
        co_await qCoro(self.get(), &BadgeAnswer::done);
    }
    co_return self->answer();
}

MembershipBadgeCaches::MembershipBadgeCaches(QObject* repository) : QObject(repository) {
    setObjectName(QStringLiteral("membership-badge-caches"));
}

MembershipBadgeCaches* MembershipBadgeCaches::of(QObject* repository) {
    if (repository == nullptr) {
        return nullptr;
    }
    // An empty name matches any child; the direct-children option keeps caches deeper in the tree
    // from being picked up.
    if (auto* caches = repository->findChild<MembershipBadgeCaches*>(QString(), Qt::FindDirectChildrenOnly)) {
        return caches;
    }
    return new MembershipBadgeCaches(repository);  // owned by the repository
}

std::shared_ptr<BadgeAnswer> MembershipBadgeCaches::request(const QString& userId, const QDateTime& now,
                                                            const Fetch& fetch) {
    // Age counts from the start of the request: at 119 s it is shared, at 120 s a new one starts.
    // Failed answers are kept just as long.
    if (const CachedAnswer* cached = _answers.find(userId);
        cached != nullptr && cached->fetched.secsTo(now) < kFreshSeconds) {
        return cached->answer;
    }
    auto answer = std::make_shared<BadgeAnswer>();
    // Stored before the fetch starts, so a second badge asking meanwhile joins this request. The
    // put may move entries, so the cached pointer above is not to be used afterwards.
    _answers.put(userId, CachedAnswer{now, answer});
    // Failures become the free answer inside, so nothing is lost by not waiting here.
    QCoro::connect(runFetch(fetch, userId, answer), this, [] {});
    return answer;
}

void MembershipBadgeCaches::resolve(const QString& userId, ResolvedBadgeTier tier) {
    _resolved.put(userId, std::move(tier));
}

QString MembershipBadgeCaches::cachedTier(const QString& userId, bool own, const QDateTime& now) const {
    const ResolvedBadgeTier* entry = _resolved.find(userId);
    // Freshness and membership end are checked separately: a recent entry can still have run out
    // since.
    if (entry == nullptr || entry->fetched.secsTo(now) >= kFreshSeconds) {
        return QStringLiteral("free");
    }
    return membershipBadgeIsActive(entry->endsAt, own, entry->tier, now) ? entry->tier
                                                                         : QStringLiteral("free");
}

void MembershipBadgeCaches::invalidate() {
    _answers.clear();
    _resolved.clear();
    ++_revision;
    // Emitted last, so a listener that requests again right away finds empty caches and the new
    // revision.
    emit revisionChanged();
}

void invalidateMembershipBadges(QObject* repository) {
    if (auto* caches = MembershipBadgeCaches::of(repository)) {
        caches->invalidate();
    }
}

QString membershipExpiryText(const QDateTime& time) {
    // Date and clock time both come from the local value: 17:30 UTC on March 5 reads as March 6,
    // 01:30 at UTC+8.
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1年%2月%3日 %4")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(local.toString(QStringLiteral("HH:mm")));
}

}  // namespace corvena::payments
