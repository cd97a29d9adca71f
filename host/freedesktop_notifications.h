#pragma once

#include <QDBusConnection>
#include <QObject>
#include <set>

#include "host/desktop_notifications.h"

namespace corvena::host {

// Notifications through the desktop's notification service on the session
// bus (org.freedesktop.Notifications). Each new one replaces the previous,
// asks the service not to play a sound of its own (the host plays the
// message sound), and reports a click on it.
class FreedesktopNotificationSink final : public QObject, public NotificationSink {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit FreedesktopNotificationSink(QDBusConnection bus = QDBusConnection::sessionBus());

    void setEvents(Events events) override;
    bool isAvailable() override;
    void show(const QString& title, const QString& body, int timeoutMs) override;
    void clear() override;

    // The service's id of the notification on screen; 0 when there is none.
    uint currentId() const { return _currentId; }

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection _bus;
    Events _events;
    uint _currentId = 0;
    // Every id the service gave us that is still on screen: a click on an
    // older one reports the latest message, as the app expects.
    std::set<uint> _shownIds;
    // Counts requests, so a late answer to a replaced one is not mistaken
    // for the latest.
    quint64 _generation = 0;
};

}  // namespace corvena::host
