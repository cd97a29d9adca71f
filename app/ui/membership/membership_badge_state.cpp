/*
 * Keeps one user's badge tier in step with the server and opens the identity sheet on a tap; a
 * smaller class below works out the name to show. A change of user or repository shows the cached
 * tier first, then starts a load, whose answer goes into the repository's caches, sets the tier
 * and arms the timer for the next load. The coroutines copy the user and repository before they
 * wait and compare them afterwards, because either may change or the badge may be destroyed
 * meanwhile. _loading and _opening keep either coroutine from overlapping itself.
 */
#include "ui/membership/membership_badge_state.h"

#include "core/base/iso_time.h"
#include "core/model/identifiers.h"
#include "core/payments/membership_badges.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/user_avatar_state.h"
#include "ui/membership/membership_pass_sheet_state.h"
#include "ui/membership/payment_pages.h"
#include "ui/membership/pending_answer.h"

namespace corvena::ui {

using payments::MembershipBadgeCaches;

MembershipBadgeState::MembershipBadgeState(QObject* parent) : QObject(parent) {
    _refresh.setSingleShot(true);
    connect(&_refresh, &QTimer::timeout, this, [this] {
        // A load in flight when the app left the foreground still starts this timer, so the state
        // is checked again when it fires.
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
    // The old caches must be let go first, or their revisions would still start loads here.
    // caches() below reads _repository, so the new value has to be stored before this point.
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

QObject* MembershipBadgeState::passSheet() const {
    return _passSheet.data();
}

void MembershipBadgeState::open() {
    // caches() is null unless the repository is server-backed, which is why showIdentity() can use
    // its cast without a check.
    if (_opening || !shown() || caches() == nullptr) {
        return;
    }
    _opening = true;
    emit openingChanged();
    // Every failure ends inside; nothing escapes the task.
    QCoro::connect(showIdentity(), this, [] {});
}

void MembershipBadgeState::endOpening() {
    if (_opening) {
        _opening = false;
        emit openingChanged();
    }
}

void MembershipBadgeState::toast(const QString& text) {
    PaymentPages* pages = PaymentPages::of(_repository);
    if (pages != nullptr && pages->notices() != nullptr) {
        pages->notices()->show(text);
    } else {
        qInfo("membership badge: %s", qUtf8Printable(text));
    }
}

OwnedTask<void> MembershipBadgeState::showIdentity() {
    const QPointer<MembershipBadgeState> self(this);
    const QPointer<repository::SocialRepository> repository = _repository;
    const QString userId = _userId;
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repository.data());
    const std::shared_ptr<api::RuvexApiClient> client = server->client();
    // Gone, or now showing another user or account: the answer is of no use.
    const auto stale = [&] {
        return !self || !repository || self->_repository != repository || self->_userId != userId;
    };
    try {
        // Straight from the server: the cache may still hold a membership that ended.
        auto fetching = client->membershipBadge(userId);
        const payments::Json answer = co_await std::move(fetching);
        if (stale()) {
            // The badge may live on with another user; without this, _opening would stay true and
            // open() would refuse later taps.
            if (self) {
                endOpening();
            }
            co_return;
        }
        const QString tier = payments::memberText(answer, "tierId").value_or(QStringLiteral("free"));
        const std::optional<QString> endsAt = payments::memberText(answer, "endsAt");
        const bool mine = own();
        if (!payments::membershipBadgeIsActive(endsAt, mine, tier, _clock->now())) {
            // The tap was possible because a tier was showing, so the cached answer behind it is
            // outdated and is dropped before the notice.
            payments::invalidateMembershipBadges(repository.data());
            toast(QString::fromUtf8(kNoMembership));
            endOpening();
            co_return;
        }
        auto cataloguing = client->membershipCatalog();
        const payments::Json catalogue = co_await std::move(cataloguing);
        if (stale()) {
            if (self) {
                endOpening();
            }
            co_return;
        }
        payments::Json tiers = payments::Json::array();
        if (catalogue.is_object() && catalogue.contains("tiers") && catalogue["tiers"].is_array()) {
            for (const payments::Json& entry : catalogue["tiers"]) {
                if (entry.is_object()) {
                    tiers.push_back(entry);
                }
            }
        }
        // Fallback for a tier the catalogue does not list: the sheet then gets an object with
        // nothing but the id.
        payments::Json tierObject = payments::Json{{"id", tier.toStdString()}};
        for (const payments::Json& entry : tiers) {
            if (payments::memberText(entry, "id") == tier) {
                tierObject = entry;
                break;
            }
        }
        std::optional<QString> avatar;
        if (answer.is_object() && answer.contains("avatarUrl") && answer["avatarUrl"].is_string()) {
            avatar = QString::fromStdString(answer["avatarUrl"].get<std::string>());
        }
        const QString avatarUrl = server->resolveUserAvatarUrl(userId, avatar).value_or(QString());
        std::optional<QString> expiry;
        // The end date is passed on just for the viewer's own membership; a date that does not
        // parse leaves expiry unset.
        if (mine && endsAt) {
            if (const auto end = IsoTime::parse(endsAt->toStdString())) {
                expiry = payments::membershipExpiryText(end->toUtc()) + QStringLiteral(" 到期");
            }
        }
        auto showing = showSheet(std::move(tierObject), std::move(tiers), std::move(expiry), avatarUrl);
        const bool openCentre = co_await std::move(showing);
        if (stale()) {
            if (self) {
                endOpening();
            }
            co_return;
        }
        PaymentPages* pages = openCentre ? PaymentPages::of(repository) : nullptr;
        if (QObject* centre = pages != nullptr ? pages->openMembershipCenter(tier) : nullptr) {
            // _opening is held until the centre page is destroyed, so a second tap cannot open
            // another sheet meanwhile.
            auto* closed = new PendingAnswer();
            connect(centre, &QObject::destroyed, closed, [closed] { closed->answer({}); });
            auto closing = awaitAnswer(closed);
            co_await std::move(closing);
        }
    } catch (const std::exception& error) {
        qWarning("membership identity: %s", error.what());
        if (self && self->_repository == repository && repository) {
            toast(QString::fromUtf8(kIdentityFailed));
        }
    }
    if (self) {
        endOpening();
    }
}

// Shows the sheet by publishing it through passSheet, then suspends until one of three signals
// answers: finished carries the viewer's choice, while dismissal and destruction count as false.
OwnedTask<bool> MembershipBadgeState::showSheet(payments::Json tier, payments::Json tiers,
                                                std::optional<QString> expiry, QString avatarUrl) {
    auto* sheet = new MembershipPassSheetState(_userName, tier, tiers, true, std::move(expiry), this);
    // Made without a parent: the sheet's end (with the badge's) still answers it.
    auto* pending = new PendingAnswer();
    // Queued: the sheet's view goes with the answer, never inside its own click.
    connect(
        sheet, &MembershipPassSheetState::finished, pending,
        [pending](bool value) { pending->answer(value); }, Qt::QueuedConnection);
    connect(
        sheet, &MembershipPassSheetState::dismissed, pending, [pending] { pending->answer(false); },
        Qt::QueuedConnection);
    connect(
        sheet, &QObject::destroyed, pending, [pending] { pending->answer(false); }, Qt::QueuedConnection);
    // Both values are set before the one signal, since passSheet and sheetAvatarUrl share it.
    _passSheet = sheet;
    _sheetAvatarUrl = avatarUrl;
    emit passSheetChanged();
    const QPointer<MembershipBadgeState> self(this);
    auto answering = awaitAnswer(pending);
    const QVariant answer = co_await std::move(answering);
    // If the badge is gone, the sheet, its child, went with it, so neither is touched. Otherwise
    // the view is told to let go before the sheet is deleted.
    if (self) {
        _passSheet = nullptr;
        emit passSheetChanged();
        sheet->deleteLater();
    }
    co_return answer.toBool();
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

// Replaces the previous user's tier at once with what the caches give, or with free when there is
// no user or no server-backed repository. If a load is already running, load() returns and the end
// of loadAsync() starts the new one.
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

OwnedTask<void> MembershipBadgeState::loadAsync() {
    QPointer<MembershipBadgeState> self(this);
    QPointer<repository::SocialRepository> repository = _repository;
    const QString userId = _userId;
    _loading = true;
    try {
        // A user id the client would refuse in a path: no request and no timer.
        if (model::isAnyUuid(userId)) {
            auto* repo = qobject_cast<repository::server::ApiSocialRepository*>(repository.data());
            std::shared_ptr<api::RuvexApiClient> client = repo->client();
            // The callback holds the client by shared pointer and not the badge, so it stays valid
            // if the badge goes away.
            auto answer = caches()->request(userId, _clock->now(), [client](QString id) {
                return client->membershipBadge(std::move(id));
            });
            auto wait = answer->wait(answer);
            const payments::Json result = co_await std::move(wait);
            // self comes first because the other tests read members. An answer for former inputs
            // is thrown away without touching the tier, the caches or the timer.
            if (self && _repository == repository && _userId == userId && repository) {
                const QString tier = payments::memberText(result, "tierId").value_or(QStringLiteral("free"));
                const auto endsAt = payments::memberText(result, "endsAt");
                const QDateTime now = _clock->now();
                // _loading is still true, so a revision signal raised during this call would not
                // start a second load.
                caches()->resolve(userId, {endsAt, now, tier});
                const bool mine = own();
                show(payments::membershipBadgeIsActive(endsAt, mine, tier, now) ? tier
                                                                                : QStringLiteral("free"));
                // The next load comes after the fresh period or at the end of the viewer's own
                // membership, whichever is sooner. With a period of 120 s, an end 45 s away gives
                // 45000 ms; one an hour away or already past leaves 120000.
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
        // A failure leaves the shown tier as it was and starts no timer here; a new input, a
        // revision or a return to the foreground loads again.
        qWarning("membership badge: %s", error.what());
    }
    if (!self) {
        co_return;
    }
    _loading = false;
    // load() refuses calls while this one runs, so a change of user or repository is picked up
    // now: if the user went from A to B midway, A's answer was dropped above and B is loaded here.
    // _loading has to be cleared first, or this call would be refused too.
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

// Runs on input changes and on entity revisions, so it compares first: a revision that leaves this
// name alone emits nothing. Without a user id the given name is shown unaltered.
void MemberNameState::update() {
    const QString shown = _userId.isEmpty() ? _name : displayUserName(_repository.data(), _userId, _name);
    if (shown != _shownName) {
        _shownName = shown;
        emit shownNameChanged();
    }
}

}  // namespace corvena::ui
