/*
 * Compares successive call maps and raises an alert for hands that have newly gone up. scan()
 * checks the result of raisedHands() against _seen; trigger() then replaces the current alert,
 * starts its timer and sends the desktop notification. drop() ends an alert, whether it expired,
 * was ignored or accepted, or its hand went down. At most one alert is held at a time, and
 * changed() tells views to read it again.
 */
#include "ui/calls/raised_hand_alerts.h"

#include <algorithm>

#include "core/calls/call_map.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

const QString kMember = QStringLiteral("参会成员");

// Gives ids one text form, so 42 and "42" count as the same member. Other types give an empty id,
// which raisedHands() skips.
QString idText(const api::Json& entry) {
    const auto found = entry.find("userId");
    if (found == entry.end()) {
        return {};
    }
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    if (found->is_number_integer()) {
        return QString::number(found->get<qint64>());
    }
    return {};
}

}  // namespace

RaisedHandAlerts::RaisedHandAlerts(RaisedHandAlertServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
}

RaisedHandAlerts::~RaisedHandAlerts() = default;

std::vector<std::pair<QString, QString>> RaisedHandAlerts::raisedHands(const api::Json& call) {
    std::vector<std::pair<QString, QString>> hands;
    const auto list = call.is_object() ? call.find("participants") : call.end();
    if (!call.is_object() || list == call.end() || !list->is_array()) {
        return hands;
    }
    for (const api::Json& entry : *list) {
        if (!entry.is_object() || !calls::map::flag(entry, "handRaised") ||
            calls::map::flag(entry, "isHost")) {
            continue;
        }
        const QString userId = idText(entry);
        if (userId.isEmpty()) {
            continue;
        }
        QString name = calls::map::text(entry, "displayName").value_or(QString()).trimmed();
        if (name.isEmpty()) {
            name = kMember;
        }
        // The list A, B, A gives A, B, with A under the name from its last entry.
        const auto same =
            std::find_if(hands.begin(), hands.end(), [&](const auto& hand) { return hand.first == userId; });
        if (same != hands.end()) {
            same->second = name;
        } else {
            hands.emplace_back(userId, name);
        }
    }
    return hands;
}

void RaisedHandAlerts::scan(const api::Json& call, bool canManage) {
    if (_canManage != canManage) {
        _canManage = canManage;
        emit changed();
    }
    // Without the right to manage, _seen and the baseline stay untouched, so the first scan made
    // with it sets the baseline. An alert already held is hidden by shown(), not dropped here.
    if (!canManage) {
        return;
    }
    const auto hands = raisedHands(call);
    QSet<QString> up;
    for (const auto& hand : hands) {
        up.insert(hand.first);
    }
    // A hand lowered and raised again is alerted again.
    _seen.intersect(up);
    if (_alert && !up.contains(_alert->userId)) {
        drop();
    }
    const QString chatId = calls::map::text(call, "chatId").value_or(QString());
    // With A and B up on the first managed scan, both count as seen but only A is alerted; B is
    // alerted once it has been seen lowered and then raised again.
    if (!_baseline) {
        _baseline = true;
        _seen = up;
        if (!hands.empty()) {
            trigger(hands.front().first, hands.front().second, chatId);
        }
        return;
    }
    // Each new hand gets its own notification, but every trigger replaces the alert before it: if
    // B and C are both new, C stays on show.
    for (const auto& [userId, name] : hands) {
        if (!_seen.contains(userId)) {
            _seen.insert(userId);
            trigger(userId, name, chatId);
        }
    }
    // "同意上麦" follows the controller's busy flag.
    if (_alert) {
        emit changed();
    }
}

void RaisedHandAlerts::trigger(const QString& userId, const QString& name, const QString& chatId) {
    _timer.reset();
    _alert = Alert{userId, name};
    _timer = _services.timers->start(kAlertLife, false, [this, userId] {
        // The id check keeps one member's expiry from removing an alert that now belongs to
        // another.
        if (_alert && _alert->userId == userId) {
            drop();
        }
    });
    emit changed();
    detachQuietly(this, notify(userId, name, chatId), "raised hand alert");
}

// The strings are taken by value because the coroutine may still be running after the references
// passed to trigger() have ended.
OwnedTask<void> RaisedHandAlerts::notify(QString userId, QString name, QString chatId) {
    // The name goes as typed: the host escapes bodies for servers that read markup.
    const QString body = name + QStringLiteral(" 举手申请上麦，点击返回会议室处理");
    // The time in milliseconds gives a hand raised again a new message id.
    const QString messageId = QStringLiteral("hand-raise-") + userId + QLatin1Char('-') +
                              QString::number(_services.clock->now().toMSecsSinceEpoch());
    auto alerting =
        alertMeetingDesktop(_services, _alive, QStringLiteral("会议举手提醒"), body, chatId, messageId);
    co_await std::move(alerting);
}

void RaisedHandAlerts::drop() {
    _timer.reset();
    if (_alert) {
        _alert.reset();
        emit changed();
    }
}

QString RaisedHandAlerts::text() const {
    if (!_alert) {
        return {};
    }
    return (_alert->name.isEmpty() ? kMember : _alert->name) + QStringLiteral(" 举手申请上麦");
}

bool RaisedHandAlerts::acceptEnabled() const {
    // Without a busy callback the meeting counts as not busy.
    return _alert && !_alert->userId.isEmpty() && !(_services.busy && _services.busy());
}

void RaisedHandAlerts::ignore() {
    drop();
}

void RaisedHandAlerts::accept() {
    if (!acceptEnabled()) {
        return;
    }
    // Copied first, since drop() clears _alert. Dropping before the invite also makes a second
    // click stop at the check above.
    const Alert alert = *_alert;
    drop();
    if (_services.inviteSpeak) {
        _services.inviteSpeak(alert.userId, QStringLiteral("已邀请 ") +
                                                (alert.name.isEmpty() ? kMember : alert.name) +
                                                QStringLiteral(" 上麦"));
    }
}

}  // namespace corvena::ui
