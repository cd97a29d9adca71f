#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace corvena::testing {

class VirtualDisplay;

// Polls `done` (letting this process's events run) until it holds or
// `timeoutMs` is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
// Lets this process's events run for `ms`.
void pause(int ms);

// The real test server program, seeded with the demo world, on free loopback ports.
class DemoServer {
public:
    DemoServer(const QString& folder, const QStringList& flags);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Empty when it runs and reported its addresses, else why not.
    const QString& problem() const { return _problem; }
    // The app's configuration pointing every host at this server.
    QByteArray configuration(const QString& dataDir) const;
    QString log() const;
    // The server's answer to GET `path` for the demo world's user, with the
    // session it printed; an empty object when it did not answer 200.
    QJsonObject userGet(const QString& path) const;
    // Presses "确认支付" on the checkout page of a link the app opened (the page is
    // this server's own; the press goes to its plain listener): the status answered,
    // 0 without an answer.
    int payCheckout(const QString& link) const;

private:
    QProcess _process;
    QString _logPath;
    QString _problem;
    QString _origin;
    QString _userToken;
    int _storePort = 0;
    QString _storeCa;
};

// One running Corvena with a display, a session bus and an unlocked keyring
// of its own, driven through its test driver's socket.
class AppUnderTest {
public:
    // `name` names the app's folder under `root` and its lines in the log.
    AppUnderTest(const QString& root, const QString& name, const DemoServer& server);
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    // Empty when the app runs and its driver answers, else why not.
    const QString& problem() const { return _problem; }
    const QString& name() const { return _name; }
    const QString& folder() const { return _folder; }

    // One command; {"ok": false, "error": ...} when the app did not answer.
    QJsonObject send(const QJsonObject& command);

    // Lookups. The item is the first on screen of those named `name`.
    bool shown(const QString& name);
    QJsonObject find(const QString& name);
    QString text(const QString& name);
    QJsonValue property(const QString& name, const QString& path);
    QJsonArray rows(const QString& name, const QStringList& roles);
    QStringList names(const QString& prefix);
    // The https links the app handed to the browser so far, oldest first.
    QStringList openedLinks();

    // Input, as a user gives it; false (with the reason logged) when it could not be given.
    bool click(const QString& name, bool right = false);
    // Clicks the first visible link of a text item whose address contains `href`.
    bool clickLink(const QString& name, const QString& href);
    bool typeText(const QString& text);
    bool key(const QString& key);
    bool dropFiles(const QString& name, const QStringList& files);
    bool grab(const QString& path);

    // Waits for an item to be shown (or hidden); bounded.
    bool waitShown(const QString& name, int timeoutMs = 30000);
    bool waitHidden(const QString& name, int timeoutMs = 30000);
    // Waits for a shown item to be enabled; bounded.
    bool waitEnabled(const QString& name, int timeoutMs = 20000);

    // Asks the app to quit and waits for its end; its exit code, or nullopt
    // when it crashed or did not end in time.
    std::optional<int> quit();
    bool running() const { return _app.state() == QProcess::Running; }
    // The app's process id (0 when it does not run), for what benchmarks read of it in /proc.
    qint64 processId() const { return _app.processId(); }
    // What the app wrote to stderr so far.
    QString errors() const;
    // The last input given, with the answers.
    const QStringList& trail() const { return _trail; }

private:
    QJsonObject exchange(const QJsonObject& command);

    QString _name;
    QString _folder;
    QString _problem;
    std::unique_ptr<VirtualDisplay> _display;
    QProcess _bus;
    QProcess _keyring;
    QProcess _app;
    QLocalSocket _driver;
    QString _errorsPath;
    QStringList _trail;
};

// The lines of an app's stderr that the scenario treats as faults: QML
// warnings, script errors, binding loops and sanitizer reports, minus the
// exact lines of `allowed`.
QStringList faultLines(const QString& errors, const QStringList& allowed);

// The exact known lines of a file (one a line, "#" starts a comment line).
QStringList allowList(const QString& path);

}  // namespace corvena::testing
