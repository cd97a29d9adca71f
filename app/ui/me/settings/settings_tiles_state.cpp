/*
 * Holds the state behind two settings tiles. The version tile loads once when it is made, and its
 * texts derive from _running and _version; a tap then copies a known version or loads again after
 * a failure. The notification tile stores nothing of its own: it reads the service on each call
 * and passes the service's change signal on, so the views read again.
 */
#include "ui/me/settings/settings_tiles_state.h"

#include "core/desktop/system_notifications.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

InstalledVersionTileState::InstalledVersionTileState(Loader loader, Copier copy, AppNotice* notices,
                                                     QObject* parent)
    : QObject(parent), _loader(std::move(loader)), _copy(std::move(copy)), _notices(notices) {
    // No parameters are needed on completion, because load() reports its result through changed().
    QCoro::connect(load(), this, [] {});
}

QString InstalledVersionTileState::status() const {
    // _running is tested first, so a load in progress hides whatever result came before it.
    return _running   ? QStringLiteral("running")
           : _version ? QStringLiteral("known")
                      : QStringLiteral("failed");
}

QString InstalledVersionTileState::subtitle() const {
    if (_running) {
        return QStringLiteral("正在读取安装版本…");
    }
    if (!_version) {
        return QStringLiteral("版本读取失败，点击重试");
    }
    return _version->versionName() + QStringLiteral(" (") + QString::number(_version->versionCode()) +
           QStringLiteral(")");
}

QString InstalledVersionTileState::trailingIcon() const {
    return _running ? QString() : _version ? QStringLiteral("content_copy") : QStringLiteral("refresh");
}

QString InstalledVersionTileState::copyText() const {
    if (!_version) {
        return {};
    }
    // For version 1.2.0 with code 7 this gives "Corvena 1.2.0 (7)" and the package name on a
    // second line.
    return QStringLiteral("Corvena ") + subtitle() + QLatin1Char('\n') + _version->packageName();
}

void InstalledVersionTileState::tap() {
    if (_running) {
        return;
    }
    if (!_version) {
        QCoro::connect(load(), this, [] {});
        return;
    }
    if (_copy) {
        _copy(copyText());
    }
    if (_notices) {
        _notices->show(QStringLiteral("版本信息已复制"));
    }
}

// Each call takes a new number, and only the latest may store its result: if load 2 starts while
// load 1 waits, load 1 finds 2 in _generation and leaves without a change.
OwnedTask<void> InstalledVersionTileState::load() {
    const QPointer<InstalledVersionTileState> self(this);
    const int generation = ++_generation;
    _running = true;
    emit changed();
    std::optional<release::InstalledVersion> version;
    try {
        // An empty loader and a thrown exception end alike, with no version, which the tile shows
        // as failed.
        if (_loader) {
            auto asking = _loader();
            version = co_await std::move(asking);
        }
    } catch (const std::exception&) {
        version.reset();
    }
    // self comes first, since _generation can't be read once the tile has been destroyed during
    // the wait.
    if (!self || generation != _generation) {
        co_return;
    }
    _version = std::move(version);
    _running = false;
    emit changed();
}

NotificationTileState::NotificationTileState(desktop::SystemNotifications* notifications, QObject* parent)
    : QObject(parent), _notifications(notifications) {
    if (_notifications) {
        // One service signal stands for the four properties, which share changed() as their
        // notifier.
        connect(_notifications, &desktop::SystemNotifications::pushStatusChanged, this,
                &NotificationTileState::changed);
    }
}

QString NotificationTileState::pushSubtitleOf(const QString& state, const QString& error) {
    return error.isEmpty() ? state : state + QStringLiteral(" · ") + error;
}

QString NotificationTileState::pushSubtitle() const {
    if (!_notifications) {
        return QStringLiteral("未注册");
    }
    return pushSubtitleOf(_notifications->pushState(), _notifications->pushError().value_or(QString()));
}

QString NotificationTileState::badgeError() const {
    return _notifications ? _notifications->badgeError().value_or(QString()) : QString();
}

QString NotificationTileState::deliveryError() const {
    return _notifications ? _notifications->deliveryError().value_or(QString()) : QString();
}

bool NotificationTileState::retryEnabled() const {
    // Compares the displayed text, so kRegistering must stay equal to the wording the service uses
    // for that state.
    return !_notifications || _notifications->pushState() != QLatin1String(kRegistering);
}

void NotificationTileState::retry() {
    if (_notifications && retryEnabled()) {
        QCoro::connect(_notifications->retryPush(), this, [] {});
    }
}

void NotificationTileState::openSettings() {
    if (!_notifications) {
        return;
    }
    // The pointer is a parameter and not a capture: the closure is gone when openSettings()
    // returns, while the coroutine may still be waiting and needs its own copy.
    auto opening = [](QPointer<desktop::SystemNotifications> notifications) -> QCoro::Task<void> {
        try {
            if (notifications) {
                auto opening = notifications->openSettings();
                co_await std::move(opening);
            }
        } catch (const std::exception&) {
            // No host channel answers on the desktop; nothing changes on screen.
        }
    };
    QCoro::connect(opening(_notifications), this, [] {});
}

}  // namespace corvena::ui
