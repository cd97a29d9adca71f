/*
 * Shows one replaceable desktop notification over D-Bus and turns the service's signals back into
 * callbacks. show() sends an asynchronous Notify call, and the id in its reply is what the next
 * show() replaces and what clear() closes. Both methods raise a generation counter, by which a
 * reply can tell that a newer request has overtaken it. The remembered ids decide which clicks are
 * reported, since the signals can concern notifications of other programs.
 */
#include "host/freedesktop_notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace corvena::host {
namespace {

constexpr std::size_t kMaxRememberedIds = 32;

}  // namespace

FreedesktopNotificationSink::FreedesktopNotificationSink(QDBusConnection bus) : _bus(std::move(bus)) {
    if (!_bus.isConnected()) {
        return;
    }
    const QString service = QLatin1String(kService);
    const QString path = QLatin1String(kPath);
    const QString interface = QLatin1String(kInterface);
    _bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    _bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void FreedesktopNotificationSink::setEvents(Events events) {
    _events = std::move(events);
}

bool FreedesktopNotificationSink::isAvailable() {
    if (!_bus.isConnected() || _bus.interface() == nullptr) {
        return false;
    }
    const QString service = QLatin1String(kService);
    if (_bus.interface()->isServiceRegistered(service).value()) {
        return true;
    }
    // A service the bus starts on first use counts too.
    return _bus.interface()->activatableServiceNames().value().contains(service);
}

void FreedesktopNotificationSink::show(const QString& title, const QString& body, int timeoutMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("suppress-sound"), true},
        {QStringLiteral("category"), QStringLiteral("im.received")},
    };
    // Servers that support body markup read a subset of HTML there; names and
    // message texts of other people must show as typed.
    call << QStringLiteral("Corvena") << _currentId << QString() << title << body.toHtmlEscaped()
         << QStringList{QStringLiteral("default"), QStringLiteral("显示 Corvena")} << hints << timeoutMs;
    const quint64 generation = ++_generation;
    // The watcher is a child of this sink, so a reply still pending when the sink is destroyed can
    // no longer reach the lambda.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                // Two quick calls to show() take generations 1 and 2. The reply to 1 then finds 2
                // here: its id is remembered for clicks, but it does not become the one to replace
                // or close, and its failure is not reported.
                if (generation != _generation) {
                    if (!reply.isError()) {
                        _shownIds.insert(reply.value());
                    }
                    return;
                }
                if (reply.isError()) {
                    qWarning("desktop notification refused: %s", qPrintable(reply.error().message()));
                    if (_events.failed) {
                        _events.failed();
                    }
                    return;
                }
                _currentId = reply.value();
                _shownIds.insert(_currentId);
                // The set is ordered, so the smallest id goes first, which is the oldest as long
                // as the service counts upwards. This bounds the set even if close signals fail to
                // arrive.
                while (_shownIds.size() > kMaxRememberedIds) {
                    _shownIds.erase(_shownIds.begin());
                }
            });
}

void FreedesktopNotificationSink::clear() {
    // Raised even when there is nothing to close, so that a Notify reply still under way cannot
    // set _currentId afterwards.
    ++_generation;
    if (_currentId == 0 || !_bus.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("CloseNotification"));
    call << _currentId;
    _bus.asyncCall(call);
    _shownIds.erase(_currentId);
    _currentId = 0;
}

void FreedesktopNotificationSink::onActionInvoked(uint id, const QString& actionKey) {
    // The key matches the action pair sent in show(); by the notification specification, "default"
    // is invoked by a click on the notification itself.
    if (actionKey == QLatin1String("default") && _shownIds.count(id) != 0 && _events.clicked) {
        _events.clicked();
    }
}

void FreedesktopNotificationSink::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // A click closes the notification too; the action signal comes first.
    _shownIds.erase(id);
    // With 0, the next show() asks for a new notification instead of replacing one that is gone.
    if (id == _currentId) {
        _currentId = 0;
    }
}

}  // namespace corvena::host
