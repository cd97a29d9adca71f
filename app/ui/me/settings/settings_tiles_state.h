#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/release/installed_version.h"
#include "ui/kit/owned_task.h"

namespace corvena::desktop {
class SystemNotifications;
}

namespace corvena::ui {

class AppNotice;

// The about page's "版本" row: the installed version, copied on a tap, or
// asked again after a failure.
class InstalledVersionTileState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the about page")
    // "running", "known" or "failed".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString trailingIcon READ trailingIcon NOTIFY changed)

public:
    using Loader = std::function<QCoro::Task<release::InstalledVersion>()>;
    using Copier = std::function<void(const QString&)>;

    InstalledVersionTileState(Loader loader, Copier copy, AppNotice* notices, QObject* parent = nullptr);

    QString status() const;
    QString subtitle() const;
    QString trailingIcon() const;
    // What a copy puts on the clipboard.
    QString copyText() const;

    Q_INVOKABLE void tap();
    OwnedTask<void> load();

signals:
    void changed();

private:
    Loader _loader;
    Copier _copy;
    QPointer<AppNotice> _notices;
    bool _running = true;
    std::optional<release::InstalledVersion> _version;
    int _generation = 0;
};

// The notifications page's first entry: system notifications and offline
// push as the app's notification service reports them.
class NotificationTileState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the notifications page")
    Q_PROPERTY(QString pushSubtitle READ pushSubtitle NOTIFY changed)
    Q_PROPERTY(QString badgeError READ badgeError NOTIFY changed)
    Q_PROPERTY(QString deliveryError READ deliveryError NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)

public:
    static constexpr const char* kRegistering = "正在注册";

    explicit NotificationTileState(desktop::SystemNotifications* notifications, QObject* parent = nullptr);

    // The push state, with " · " and the error when there is one.
    static QString pushSubtitleOf(const QString& state, const QString& error);

    QString pushSubtitle() const;
    QString badgeError() const;
    QString deliveryError() const;
    bool retryEnabled() const;

    Q_INVOKABLE void retry();
    Q_INVOKABLE void openSettings();

signals:
    void changed();

private:
    QPointer<desktop::SystemNotifications> _notifications;
};

}  // namespace corvena::ui
