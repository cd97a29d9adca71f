/*
 * Tests the notification sink over real D-Bus: a private dbus-daemon is started for each test, and
 * a fake server on it records requests and answers with ids that can be worked out beforehand.
 * Server and client are two named connections in one process and one thread, so replies and
 * signals arrive only while waitFor() runs the event loop. A test that needs the service starts
 * the server before it opens the sink. Teardown drops the sink first and the connections after it.
 */
#include "host/freedesktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using corvena::host::FreedesktopNotificationSink;

// A message bus of the test's own, with nothing on it but what the test puts there.
class PrivateBus {
public:
    // Each failure on the way leaves the address empty instead of throwing; SetUp() checks for
    // that and stops the test.
    PrivateBus() {
        if (!_folder.isValid()) {
            return;
        }
        const QString config = _folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // The placeholder becomes the temporary folder, where the daemon creates its socket. The
        // policy lets a connection own any name, which the fake server needs to take the
        // notification service's. No service folders are listed, so the bus cannot start a real
        // server by itself.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(_folder.path())
                       .toUtf8());
        // Closing writes out what is still buffered, so the daemon reads the complete
        // configuration.
        file.close();
        // With --nofork the daemon stays the process that QProcess started, so the destructor's
        // terminate() reaches it. The address is printed to standard output, from which it is read
        // below.
        _daemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(10000)) {
            return;
        }
        QDeadlineTimer deadline(10000);
        while (!_daemon.canReadLine() && !deadline.hasExpired()) {
            _daemon.waitForReadyRead(200);
        }
        _address = QString::fromUtf8(_daemon.readLine().trimmed());
    }
    ~PrivateBus() {
        _daemon.terminate();
        _daemon.waitForFinished(5000);
    }

    // A new connection of its own under `name`; disconnected when the test ends.
    QDBusConnection connect(const QString& name) {
        // Qt keeps connections in a table by name for the whole process. The names are remembered
        // so that disconnectAll() can remove them and the next test can use the same ones on a new
        // bus.
        _names.push_back(name);
        return QDBusConnection::connectToBus(_address, name);
    }
    void disconnectAll() {
        for (const QString& name : _names) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    const QString& address() const { return _address; }

private:
    // Declared before the daemon, so the folder with the socket is removed only after the process
    // is gone.
    QTemporaryDir _folder;
    QProcess _daemon;
    QString _address;
    std::vector<QString> _names;
};

// The desktop's notification server, recording what it was asked.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Request {
        QString app;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    bool refuse = false;
    std::vector<Request> requests;
    std::vector<uint> closed;

public slots:
    // D-Bus finds this slot by its name and parameter types, so changing either would leave the
    // sink's call without a match.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(icon);
        if (refuse) {
            // Once an error reply is sent, Qt ignores the slot's return value, so the 0 below
            // never reaches the caller.
            sendErrorReply(QDBusError::Failed, QStringLiteral("too many notifications"));
            return 0;
        }
        requests.push_back({app, replaces, summary, body, actions, hints, timeout});
        // A replacement keeps its id; a new notification gets 40 plus the number of requests so
        // far. The first is 41, a second one replacing it stays 41, and a new third one is 43.
        return replaces != 0 ? replaces : 40 + static_cast<uint>(requests.size());
    }
    void CloseNotification(uint id) { closed.push_back(id); }
};

class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start"; }
    void TearDown() override {
        sink.reset();
        bus.disconnectAll();
    }

    void startServer() {
        QDBusConnection connection = bus.connect(QStringLiteral("server"));
        // The object is registered before the name is taken, so whoever sees the service can
        // already call it.
        ASSERT_TRUE(connection.registerObject(QLatin1String(FreedesktopNotificationSink::kPath), &server,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(QLatin1String(FreedesktopNotificationSink::kService)));
    }

    void openSink() {
        sink = std::make_unique<FreedesktopNotificationSink>(bus.connect(QStringLiteral("client")));
        sink->setEvents({.clicked = [this] { ++clicks; }, .failed = [this] { ++failures; }});
    }

    void emitSignal(const char* name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(FreedesktopNotificationSink::kPath),
            QLatin1String(FreedesktopNotificationSink::kInterface), QLatin1String(name));
        signal.setArguments(arguments);
        // Looks up the connection that startServer() made under this name, so the server must have
        // been started.
        QDBusConnection(QStringLiteral("server")).send(signal);
    }

    // Handles events in rounds of up to 20 ms until the condition holds or 10 seconds are over.
    // The condition is checked once more at the end, so one that came true in the last round still
    // counts.
    static bool waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    PrivateBus bus;
    FakeNotificationServer server;
    std::unique_ptr<FreedesktopNotificationSink> sink;
    int clicks = 0;
    int failures = 0;
};

TEST_F(FreedesktopNotificationsTest, ShowsReplacesAndReportsAClick) {
    startServer();
    openSink();
    ASSERT_TRUE(sink->isAvailable());

    sink->show(QStringLiteral("Ada"), QStringLiteral("你好"), 6000);
    // The id is known only when the server's reply has come back, so waiting for it covers the
    // whole round trip.
    ASSERT_TRUE(waitFor([&] { return sink->currentId() == 41u; }));
    ASSERT_EQ(server.requests.size(), 1u);
    const auto& first = server.requests.front();
    EXPECT_EQ(first.app, QStringLiteral("Corvena"));
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Ada"));
    EXPECT_EQ(first.body, QStringLiteral("你好"));
    EXPECT_EQ(first.timeout, 6000);
    EXPECT_EQ(first.actions.value(0), QStringLiteral("default"));
    // This hint asks the server not to play a sound of its own.
    EXPECT_EQ(first.hints.value(QStringLiteral("suppress-sound")), QVariant(true));

    sink->show(QStringLiteral("Ada"), QStringLiteral("again"), 6000);
    // The id is already 41 and a replacement keeps it, so only the number of requests shows that
    // the second one arrived.
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2; }));
    EXPECT_EQ(server.requests.back().replaces, 41u);

    // Signals arrive in order; the closing one shows all before it were seen.
    emitSignal("ActionInvoked", {41u, QStringLiteral("other")});
    emitSignal("ActionInvoked", {99u, QStringLiteral("default")});  // not ours
    emitSignal("ActionInvoked", {41u, QStringLiteral("default")});
    emitSignal("NotificationClosed", {41u, 2u});
    // The closing signal resets the id to 0. One click is left of the three actions: another
    // action key and a foreign id do not count.
    ASSERT_TRUE(waitFor([&] { return sink->currentId() == 0u; }));
    EXPECT_EQ(clicks, 1);

    // Nothing is on screen any more, so this is a new notification and not a replacement: 40 plus
    // 3 requests gives 43.
    sink->show(QStringLiteral("Ada"), QStringLiteral("third"), 6000);
    ASSERT_TRUE(waitFor([&] { return sink->currentId() == 43u; }));
    sink->clear();
    EXPECT_TRUE(waitFor([&] { return server.closed == std::vector<uint>{43u}; }));
    EXPECT_EQ(sink->currentId(), 0u);
    EXPECT_EQ(failures, 0);
}

TEST_F(FreedesktopNotificationsTest, TheBodyIsEscapedForTheServersMarkup) {
    // Servers that speak body markup read tags and entities; a sender's name
    // or a message text must show as typed.
    startServer();
    openSink();
    sink->show(QStringLiteral("<i>Ann</i>"), QStringLiteral("<b>Bob</b> & \"Ann\" <a href=x>链接</a>"), 6000);
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; }));
    // Only the body is markup by the D-Bus notification standard, so the title goes out as typed.
    // In the body each special character is escaped once; escaping the result again would turn
    // &lt; into &amp;lt;.
    EXPECT_EQ(server.requests.front().summary, QStringLiteral("<i>Ann</i>"));
    EXPECT_EQ(server.requests.front().body,
              QStringLiteral("&lt;b&gt;Bob&lt;/b&gt; &amp; &quot;Ann&quot; &lt;a href=x&gt;链接&lt;/a&gt;"));
}

TEST_F(FreedesktopNotificationsTest, ARefusalIsReported) {
    startServer();
    // Set before the sink shows anything, so the first request is already answered with an error,
    // which must come back through the failed callback.
    server.refuse = true;
    openSink();
    sink->show(QStringLiteral("Ada"), QStringLiteral("hello"), 6000);
    EXPECT_TRUE(waitFor([&] { return failures == 1; }));
}

TEST_F(FreedesktopNotificationsTest, UnavailableWithoutTheService) {
    openSink();
    EXPECT_FALSE(sink->isAvailable());
}

}  // namespace

#include "freedesktop_notifications_test.moc"
