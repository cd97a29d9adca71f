#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/payments/json_text.h"

namespace corvena::payments {

// Whether a badge answer still counts: someone else's paid tier always does (the server
// is trusted), the account's own only until its readable `endsAt`.
bool membershipBadgeIsActive(const std::optional<QString>& endsAt, bool own, const QString& tier,
                             const QDateTime& now);
// The tiers that show a badge, and their tooltip ("绿标会员", …); empty for any other.
QString membershipBadgeTooltip(const QString& tier);
bool membershipTierHasBadge(const QString& tier);

// An insertion-ordered map that forgets its oldest key before a write when it holds more
// than 256 entries, so it never holds more than 257. Rewriting a key keeps its place.
template <typename T>
class BoundedInsertionMap {
public:
    static constexpr std::size_t kTrimAbove = 256;

    const T* find(const QString& key) const {
        for (const auto& [k, v] : _entries) {
            if (k == key) {
                return &v;
            }
        }
        return nullptr;
    }
    void put(const QString& key, T value) {
        if (_entries.size() > kTrimAbove) {
            _entries.erase(_entries.begin());
        }
        for (auto& [k, v] : _entries) {
            if (k == key) {
                v = std::move(value);
                return;
            }
        }
        _entries.emplace_back(key, std::move(value));
    }
    void clear() { _entries.clear(); }
    std::size_t size() const { return _entries.size(); }
    bool contains(const QString& key) const { return find(key) != nullptr; }

private:
    std::vector<std::pair<QString, T>> _entries;
};

// One badge request that every badge of the user shares while it is fresh.
class BadgeAnswer : public QObject {
    Q_OBJECT
public:
    bool finished() const { return _answer.has_value(); }
    // {"tierId": "free"} when the request failed.
    const Json& answer() const { return *_answer; }
    void finish(Json answer);
    // Waits until the answer is there.
    QCoro::Task<Json> wait(std::shared_ptr<BadgeAnswer> self);

signals:
    void done();

private:
    std::optional<Json> _answer;
};

// A resolved tier, remembered for the first frame of a badge.
struct ResolvedBadgeTier {
    std::optional<QString> endsAt;
    QDateTime fetched;
    QString tier;
};

// The badge caches of one account's repository: a child of the repository, so they end
// with it. Badges of one user share one request for 120 s.
class MembershipBadgeCaches : public QObject {
    Q_OBJECT
public:
    using Fetch = std::function<QCoro::Task<Json>(QString userId)>;
    static constexpr qint64 kFreshSeconds = 120;

    explicit MembershipBadgeCaches(QObject* repository);
    // The caches of the repository, made on first use.
    static MembershipBadgeCaches* of(QObject* repository);

    // The fresh shared request of the user, or a new one started through `fetch`.
    std::shared_ptr<BadgeAnswer> request(const QString& userId, const QDateTime& now, const Fetch& fetch);
    void resolve(const QString& userId, ResolvedBadgeTier tier);
    // The tier a badge shows before its answer: a fresh, still active resolution, else "free".
    QString cachedTier(const QString& userId, bool own, const QDateTime& now) const;
    // Forgets every answer and moves the revision, so mounted badges reload.
    void invalidate();
    qint64 revision() const { return _revision; }
    std::size_t answerCount() const { return _answers.size(); }
    std::size_t resolvedCount() const { return _resolved.size(); }
    bool remembers(const QString& userId) const { return _answers.contains(userId); }

signals:
    void revisionChanged();

private:
    struct CachedAnswer {
        QDateTime fetched;
        std::shared_ptr<BadgeAnswer> answer;
    };
    BoundedInsertionMap<CachedAnswer> _answers;
    BoundedInsertionMap<ResolvedBadgeTier> _resolved;
    qint64 _revision = 0;
};

// Drops every cached badge answer of the account (after a paid order).
void invalidateMembershipBadges(QObject* repository);

// A membership's end in local time: "2026年3月5日 09:07".
QString membershipExpiryText(const QDateTime& time);

}  // namespace corvena::payments
