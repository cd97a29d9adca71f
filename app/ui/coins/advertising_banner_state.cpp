/*
 * Fetches one advertisement for a placement, measures whether its card was really seen, and
 * reports exposure and feedback to the server. A load fills the ad and, if it carries a ticket,
 * starts a sampler that keeps checking visibility until the exposure is confirmed or the attempts
 * run out. Each load raises a generation number, and the load and confirmation coroutines compare
 * it after every wait, so an answer for an earlier ad changes nothing. Closed ads are remembered
 * in the preferences under a key for the cache namespace and are skipped by later loads.
 */
#include "ui/coins/advertising_banner_state.h"

#include <QDebug>
#include <QQuickWindow>

#include "core/api/api_client.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;
using payments::member;

namespace {

bool hasTicket(const std::optional<Json>& ad) {
    return ad && !member(*ad, "ticketId").is_null();
}

// Gives an empty string for anything but an https address with a host, which leaves the cover
// empty instead of loading it from elsewhere.
QString httpsOnly(const Json& value) {
    const QUrl url(payments::valueText(value).trimmed());
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() ? url.toString() : QString();
}

}  // namespace

AdvertisingBannerState::AdvertisingBannerState(QString placement, std::optional<QString> chatId, bool compact,
                                               Services services, QObject* parent)
    : QObject(parent),
      _placement(std::move(placement)),
      _chatId(std::move(chatId)),
      _compact(compact),
      _services(std::move(services)) {
    // The exposure check uses the clock without testing it, so a missing one is replaced here.
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    // Reads the card at each call, so a card set or replaced later is measured without further
    // wiring.
    _measure = [this] { return visibleFraction(_card); };
}

AdvertisingBannerState::~AdvertisingBannerState() {
    // Makes a load or confirmation that is still waiting count as outdated when it resumes.
    ++_generation;
    _sampler.reset();
}

QString AdvertisingBannerState::closedKey(const QString& cacheNamespace) {
    return QStringLiteral("advertising_closed_v1:") + cacheNamespace;
}

// Accepts a target only if it differs from the cover image, parses strictly as https with a host,
// and carries no user name or password. The cover comparison ignores surrounding spaces, so a
// target that merely repeats the picture does not make the card clickable.
bool AdvertisingBannerState::openableLink(const QString& target, const QString& cover) {
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty() || trimmed == cover.trimmed()) {
        return false;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

// Intersects the card's scene rectangle with the window and with every clipping ancestor, then
// divides by the full area. A 300 by 100 card with 40 pixels of its height scrolled out keeps
// 18000 of 30000, which gives 0.6. Items lying on top of the card are not taken into account.
qreal AdvertisingBannerState::visibleFraction(const QQuickItem* item) {
    if (item == nullptr || item->window() == nullptr || !item->isVisible() || item->width() <= 0 ||
        item->height() <= 0) {
        return 0;
    }
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const qreal area = shown.width() * shown.height();
    shown &= QRectF(0, 0, item->window()->width(), item->window()->height());
    for (const QQuickItem* at = item->parentItem(); at != nullptr && !shown.isEmpty();
         at = at->parentItem()) {
        if (at->clip()) {
            shown &= at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
        }
    }
    return shown.isEmpty() || area <= 0 ? 0 : shown.width() * shown.height() / area;
}

void AdvertisingBannerState::setCard(QQuickItem* card) {
    if (_card != card) {
        _card = card;
        emit changed();
    }
}

QString AdvertisingBannerState::title() const {
    return _ad ? QStringLiteral("广告 · ") + payments::valueText(member(*_ad, "title")) : QString();
}

QString AdvertisingBannerState::body() const {
    return _ad && !_compact ? payments::valueText(member(*_ad, "body")) : QString();
}

QUrl AdvertisingBannerState::coverUrl() const {
    return _ad ? QUrl(httpsOnly(member(*_ad, "coverUrl"))) : QUrl();
}

QStringList AdvertisingBannerState::_closedIds() const {
    QStringList ids;
    if (_services.preferences == nullptr) {
        return ids;
    }
    // A stored value that is not an array counts as nothing closed, and entries that are not
    // strings are dropped, so the next save no longer contains them.
    const auto stored = _services.preferences->value(closedKey(_services.cacheNamespace).toStdString());
    if (stored && stored->is_array()) {
        for (const Json& id : *stored) {
            if (id.is_string()) {
                ids << QString::fromStdString(id.get<std::string>());
            }
        }
    }
    return ids;
}

void AdvertisingBannerState::_resetExposure() {
    _visibleSince.reset();
}

// --- Loading ---------------------------------------------------------------------------

OwnedTask<void> AdvertisingBannerState::load() {
    // Taken before the first wait, so a second load started meanwhile makes this one stop at its
    // next check.
    const quint64 generation = ++_generation;
    _sampler.reset();
    _visibleSince.reset();
    _confirmed = false;
    _coverShown = false;
    _confirming = false;
    _attempts = 0;
    _ad.reset();
    _hidden = false;
    emit changed();
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    if (!client) {
        co_return;
    }
    const QPointer<AdvertisingBannerState> self(this);
    // The pointer is tested first, since the banner may be destroyed during a wait and its
    // generation could not be read then.
    const auto current = [&] { return self && self->_generation == generation; };
    try {
        auto asking = client->advertisingPreference();
        const Json preference = co_await std::move(asking);
        if (!current()) {
            co_return;
        }
        // Only a JSON true stops the load here; other values let it go on.
        if (member(preference, "disabled") == Json(true)) {
            emit changed();
            co_return;
        }
        auto placing = client->advertisingWalletPlacement(_placement, _chatId);
        Json answer = co_await std::move(placing);
        if (!current()) {
            co_return;
        }
        // The plaza feed shows advertisers' ads only.
        if (member(answer, "ad").is_null() && _placement != u"feed") {
            auto platform = client->advertisingPlacement(_placement, _chatId);
            answer = co_await std::move(platform);
            if (!current()) {
                co_return;
            }
        }
        // Bound only after the fallback request, because it refers into the answer that the
        // request may overwrite.
        const Json& ad = member(answer, "ad");
        if (!ad.is_object()) {
            emit changed();
            co_return;
        }
        // Tested before the ad is stored, so a closed ad never appears for a moment.
        if (_closedIds().contains(payments::valueText(member(ad, "id")))) {
            emit changed();
            co_return;
        }
        _ad = ad;
        // Without a ticket there is no exposure to confirm, so no sampler runs for such an ad.
        if (hasTicket(_ad) && _services.timers) {
            _sampler = _services.timers->start(kSampleEvery, true, [self] {
                if (self) {
                    self->observeVisibility();
                }
            });
        }
        emit changed();
    } catch (...) {
        if (current()) {
            _hidden = true;
            emit changed();
        }
    }
}

// --- Exposure --------------------------------------------------------------------------

bool AdvertisingBannerState::_visibleEnough() {
    if (_hidden || _confirmed || _confirming || !_coverShown || !hasTicket(_ad) || !_foreground ||
        !_pageCurrent) {
        return false;
    }
    return _measure && _measure() >= 0.5;
}

// One sample of the exposure. The card has to pass every sample over the whole span: the first
// good one only notes the time, later ones compare with it, and a single bad one starts the count
// again. With a start at 1000 ms and a bad sample at 1500 ms, the time before 1500 no longer
// counts.
void AdvertisingBannerState::observeVisibility() {
    if (!_visibleEnough()) {
        _visibleSince.reset();
        return;
    }
    const std::chrono::milliseconds now = _services.clock->elapsed();
    if (!_visibleSince) {
        _visibleSince = now;
    }
    if (now - *_visibleSince >= kExposure) {
        detachQuietly(this, _confirmExposure(), "advertising exposure");
    }
}

OwnedTask<void> AdvertisingBannerState::_confirmExposure() {
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    if (_confirming || _confirmed || _attempts >= kMaxAttempts || !hasTicket(_ad) || !client) {
        co_return;
    }
    // Set before the wait, so samples that arrive during the request cannot send the ticket again.
    _confirming = true;
    // Counted before sending, so failed requests use up the limit too. Only a new load sets the
    // count back to zero.
    ++_attempts;
    const quint64 generation = _generation;
    const QPointer<AdvertisingBannerState> self(this);
    const QString ticket = payments::valueText(member(*_ad, "ticketId"));
    try {
        auto confirming = client->confirmAdvertisingImpression(ticket);
        co_await std::move(confirming);
        if (!self || self->_generation != generation) {
            co_return;
        }
        _confirming = false;
        _confirmed = true;
        _sampler.reset();
        emit changed();
    } catch (...) {
        if (!self || self->_generation != generation) {
            co_return;
        }
        _confirming = false;
        // A retry needs a fresh full span of visibility, not just the next sample.
        _visibleSince.reset();
        if (_attempts >= kMaxAttempts) {
            _sampler.reset();
            if (_services.notice) {
                _services.notice(QStringLiteral("广告曝光确认失败，本次未计入有效曝光"));
            }
        }
    }
}

void AdvertisingBannerState::setCoverShown() {
    _coverShown = true;
}

void AdvertisingBannerState::setForeground(bool foreground) {
    _foreground = foreground;
    // Reset at once rather than at the next sample, since the application could leave and return
    // between two samples.
    _visibleSince.reset();
}

void AdvertisingBannerState::setPageCurrent(bool current) {
    _pageCurrent = current;
    if (!current) {
        _visibleSince.reset();
    }
}

// --- Feedback and clicks ---------------------------------------------------------------

void AdvertisingBannerState::_runFeedback(const QString& action) {
    detachQuietly(this, feedback(action), "advertising feedback");
}

// Sends a click, a disable or another action for the current ad. All but a click hide the banner
// and remember its id before the request goes out, so a failed request does not bring the ad back.
// After the wait only local copies are used, so the banner may be gone by then.
OwnedTask<void> AdvertisingBannerState::feedback(QString action) {
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    if (!_ad || !client) {
        co_return;
    }
    const Json ad = *_ad;
    const QString id = payments::valueText(member(ad, "id"));
    if (action != u"click") {
        _sampler.reset();
        _hidden = true;
        emit changed();
        if (_services.preferences != nullptr) {
            QStringList ids = _closedIds();
            if (!ids.contains(id)) {
                ids << id;
            }
            // The oldest ids stand first and go first; closing an ad that is already listed does
            // not move it to the end.
            while (ids.size() > kClosedLimit) {
                ids.removeFirst();
            }
            Json stored = Json::array();
            for (const QString& kept : ids) {
                stored.push_back(kept.toStdString());
            }
            if (!_services.preferences->set(closedKey(_services.cacheNamespace).toStdString(), stored)) {
                qDebug().noquote() << "Corvena: the closed advertisements could not be saved";
            }
        }
    }
    try {
        if (action == u"disable") {
            auto sending = client->setAdvertisingDisabled(true);
            co_await std::move(sending);
        } else if (member(ad, "ticketId").is_null()) {
            // An ad without a ticket is reported by its own id, one with a ticket by the ticket.
            auto sending = client->advertisingFeedback(id, action);
            co_await std::move(sending);
        } else {
            auto sending =
                client->advertisingImpressionFeedback(payments::valueText(member(ad, "ticketId")), action);
            co_await std::move(sending);
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena: advertising feedback failed:" << failure.what();
    }
}

void AdvertisingBannerState::open() {
    if (!_ad) {
        return;
    }
    const QString target = payments::valueText(member(*_ad, "targetUrl"));
    if (!openableLink(target, payments::valueText(member(*_ad, "coverUrl")))) {
        return;
    }
    // Started without waiting for the answer, so a slow or failed report does not hold up the
    // link.
    _runFeedback(QStringLiteral("click"));
    if (_services.openUrl) {
        _services.openUrl(QUrl(target.trimmed()));
    }
}

}  // namespace corvena::ui
