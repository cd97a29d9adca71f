#include "ui/membership/membership_badge_state.h"

#include "core/base/iso_time.h"
#include "core/model/identifiers.h"
#include "core/payments/membership_badges.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

using payments::MembershipBadgeCaches;

MembershipBadgeState::MembershipBadgeState(QObject* parent) : QObject(parent) {
    _refresh.setSingleShot(true);
    connect(&_refresh, &QTimer::timeout, this, [this] {
        if (_foreground) {
            load();
        }
    });
}

MembershipBadgeState::~MembershipBadgeState() = default;

void MembershipBadgeState::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    _repository = repository;
    disconnect(_revision);
    if (auto* badgeCaches = caches()) {
        _revision = connect(badgeCaches, &MembershipBadgeCaches::revisionChanged, this, [this] { load(); });
    }
    emit inputChanged();
    restart();
}

void MembershipBadgeState::setUserId(const QString& userId) {
    if (_userId == userId) {
        return;
    }
    _userId = userId;
    emit inputChanged();
    restart();
}

void MembershipBadgeState::setUserName(const QString& name) {
    if (_userName != name) {
        _userName = name;
        emit inputChanged();
    }
}

void MembershipBadgeState::setForeground(bool foreground) {
    if (_foreground == foreground) {
        return;
    }
    _foreground = foreground;
    emit foregroundChanged();
    if (_foreground) {
        load();
    } else {
        _refresh.stop();
    }
}

bool MembershipBadgeState::shown() const {
    return payments::membershipTierHasBadge(_tier);
}

QString MembershipBadgeState::tooltip() const {
    return payments::membershipBadgeTooltip(_tier);
}

void MembershipBadgeState::open() {
    if (_opening || !shown()) {
        return;
    }
    _opening = true;
    emit openingChanged();
    emit identityRequested(_userId, _userName, _tier);
}

void MembershipBadgeState::finishOpening() {
    if (_opening) {
        _opening = false;
        emit openingChanged();
    }
}

bool MembershipBadgeState::own() const {
    return _repository && _repository->accountId() == _userId;
}

MembershipBadgeCaches* MembershipBadgeState::caches() const {
    if (qobject_cast<repository::server::ApiSocialRepository*>(_repository.data()) == nullptr) {
        return nullptr;
    }
    return MembershipBadgeCaches::of(_repository.data());
}

void MembershipBadgeState::restart() {
    const auto* badgeCaches = caches();
    show(badgeCaches != nullptr && !_userId.isEmpty() ? badgeCaches->cachedTier(_userId, own(), _clock->now())
                                                      : QStringLiteral("free"));
    load();
}

void MembershipBadgeState::show(const QString& tier) {
    if (_tier != tier) {
        _tier = tier;
        emit tierChanged();
    }
}

void MembershipBadgeState::load() {
    if (_loading || !_foreground || caches() == nullptr || _userId.isEmpty()) {
        return;
    }
    // The final step runs inside; nothing escapes the task.
    QCoro::connect(loadAsync(), this, [] {});
}

QCoro::Task<void> MembershipBadgeState::loadAsync() {
    QPointer<MembershipBadgeState> self(this);
    QPointer<repository::SocialRepository> repository = _repository;
    const QString userId = _userId;
    _loading = true;
    try {
        // A user id the client would refuse in a path: no request and no timer.
        if (model::isAnyUuid(userId)) {
            auto* repo = qobject_cast<repository::server::ApiSocialRepository*>(repository.data());
            std::shared_ptr<api::RuvexApiClient> client = repo->client();
            auto answer = caches()->request(userId, _clock->now(), [client](QString id) {
                return client->membershipBadge(std::move(id));
            });
            auto wait = answer->wait(answer);
            const payments::Json result = co_await std::move(wait);
            if (self && _repository == repository && _userId == userId && repository) {
                const QString tier = payments::memberText(result, "tierId").value_or(QStringLiteral("free"));
                const auto endsAt = payments::memberText(result, "endsAt");
                const QDateTime now = _clock->now();
                caches()->resolve(userId, {endsAt, now, tier});
                const bool mine = own();
                show(payments::membershipBadgeIsActive(endsAt, mine, tier, now) ? tier
                                                                                : QStringLiteral("free"));
                qint64 delayMs = MembershipBadgeCaches::kFreshSeconds * 1000;
                if (mine && endsAt) {
                    if (const auto end = IsoTime::parse(endsAt->toStdString())) {
                        const qint64 left = now.msecsTo(end->toUtc());
                        if (left > 0 && left < delayMs) {
                            delayMs = left;
                        }
                    }
                }
                _refresh.start(int(delayMs));
            }
        }
    } catch (const std::exception& error) {
        qWarning("membership badge: %s", error.what());
    }
    if (!self) {
        co_return;
    }
    _loading = false;
    if (_repository != repository || _userId != userId) {
        load();
    }
}

MemberNameState::MemberNameState(QObject* parent) : QObject(parent) {}

void MemberNameState::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    _repository = repository;
    disconnect(_revision);
    if (repository != nullptr) {
        _revision = connect(repository, &repository::SocialRepository::entityRevisionChanged, this,
                            &MemberNameState::update);
    }
    emit inputChanged();
    update();
}

void MemberNameState::setUserId(const QString& userId) {
    if (_userId != userId) {
        _userId = userId;
        emit inputChanged();
        update();
    }
}

void MemberNameState::setName(const QString& name) {
    if (_name != name) {
        _name = name;
        emit inputChanged();
        update();
    }
}

void MemberNameState::update() {
    const QString shown = _userId.isEmpty() ? _name : displayUserName(_repository.data(), _userId, _name);
    if (shown != _shownName) {
        _shownName = shown;
        emit shownNameChanged();
    }
}

}  // namespace corvena::ui
