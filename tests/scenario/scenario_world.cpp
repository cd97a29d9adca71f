/*
 * Starts the test server and the app as child processes and lets a test drive the app's window.
 * DemoServer learns its own address, storage port, certificate path and user token from the
 * server's log, and its configuration() becomes the config file an AppUnderTest writes before
 * starting the app. From then on each question or input is one JSON line over a local socket, sent
 * by exchange() and answered by one line. Start-up failures are kept as a problem text instead of
 * thrown, so a caller has to look at it before going on. Nearly all waiting goes through
 * waitUntil, and faultLines with allowList judges what the app wrote to stderr.
 */
#include "scenario_world.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <memory>

#include "xvfb_session.h"

namespace corvena::testing {

namespace {

// Empty for a file that cannot be opened as well as for an empty one, so a log that does not exist
// yet simply matches nothing.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The environment every process of one app shares: its display, runtime
// folder, XDG folders and home, nothing of the user's session.
QProcessEnvironment appEnvironment(const QString& folder, const QString& display) {
    // Starts from the caller's environment, so that things such as PATH stay, and then takes out
    // or replaces what would lead back to the user's session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QUICK_BACKEND", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "CORVENA_UPDATE_READY_EVENT", "XDG_SESSION_TYPE"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    // This folder and the XDG ones are made by the AppUnderTest constructor before it starts a
    // process with this environment; the paths in both places have to agree.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/xdg/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/xdg/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/xdg/cache"));
    // Has to be the very address the constructor hands to dbus-daemon, or the keyring and the app
    // would look for a bus that is not there.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + folder + QStringLiteral("/runtime/bus"));
    // The machines running the roads have no sound card or camera: a tone and a pattern stand in.
    env.insert(QStringLiteral("CORVENA_MEDIA_STAND_INS"), QStringLiteral("1"));
    return env;
}

// Asks the bus itself whether `name` has an owner. A missing dbus-send, a timeout, an error exit
// and a plain "boolean false" all come out as false, so a caller can just ask again.
bool busHasName(const QProcessEnvironment& env, const QString& name) {
    QProcess ask;
    ask.setProcessEnvironment(env);
    // Without --print-reply dbus-send would not wait for the answer, and there would be no output
    // to search.
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    return ask.waitForFinished(5000) && ask.exitCode() == 0 &&
           ask.readAllStandardOutput().contains("boolean true");
}

// Asks politely first and kills after 10 seconds, so it can block for up to about 15. A process
// that was never started is left alone, which lets the destructors call this after a start-up that
// stopped halfway.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

// Looks at `done` before the clock, so even a timeout of 0 gets one look, and a condition met
// during the last sleep still counts. With 250 ms and a quick check the looks fall at about 0,
// 100, 200 and 300 ms. A slow `done` is not interrupted and can stretch the wait past its limit.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Network replies finish through the event loop: without this, a wait for isFinished() in
        // userGet would run into its timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(100);
    }
    return true;
}

// Unlike a plain sleep, this keeps events going while the time passes.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// ---- DemoServer ----------------------------------------------------------------------------------

DemoServer::DemoServer(const QString& folder, const QStringList& flags)
    : _logPath(folder + QStringLiteral("/server.log")) {
    _process.setProgram(binDir() + QStringLiteral("/testserver"));
    // Port 0 lets the system pick a free port, so servers running side by side do not clash; the
    // real one has to be read from the log below.
    _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + flags);
    // Errors go into the same file as the normal output, so log() shows both in a failure report.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardOutputFile(_logPath);
    _process.start();
    if (!_process.waitForStarted(10000)) {
        _problem = QStringLiteral("the test server did not start: ") + _process.errorString();
        return;
    }
    // The whole log is matched as one string: the multiline option lets ^ and $ stand for the ends
    // of each line.
    const QRegularExpression originLine(
        QStringLiteral("^testserver listening on (http://127\\.0\\.0\\.1:\\d+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpression storeLine(
        QStringLiteral(
            "^object store listening on https://127\\.0\\.0\\.1:(\\d+) \\(CA certificate: (.*)\\)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpression tokenLine(QStringLiteral("^demo world: user @.* bearer token (\\S+)$"),
                                       QRegularExpression::MultilineOption);
    const bool ready = waitUntil(
        [&] {
            const QString log = readAll(_logPath);
            // Read again at every look and not required for success: the token is whatever the log
            // held at the look that found both addresses, and empty if its line was not there.
            _userToken = tokenLine.match(log).captured(1);
            const auto origin = originLine.match(log);
            const auto store = storeLine.match(log);
            if (origin.hasMatch() && store.hasMatch()) {
                _origin = origin.captured(1);
                _storePort = store.captured(1).toInt();
                _storeCa = store.captured(2);
                return true;
            }
            // A server that has ended will not report any more, so the wait stops here too. This
            // is why `ready` alone does not mean success and the origin is checked as well.
            return _process.state() != QProcess::Running;
        },
        60000);
    if (!ready || _origin.isEmpty()) {
        _problem = QStringLiteral("the test server did not report its addresses:\n") + log();
    }
}

DemoServer::~DemoServer() {
    stop(_process);
}

QString DemoServer::log() const {
    return readAll(_logPath);
}

// A blocking GET as the demo world's user. No answer in 20 seconds, a status other than 200 and a
// body that is not a JSON object all give an empty object, so callers read missing keys instead of
// handling errors.
QJsonObject DemoServer::userGet(const QString& path) const {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(_origin + path));
    request.setRawHeader("authorization", "Bearer " + _userToken.toLatin1());
    // Declared after `network`, so it is destroyed first: the manager is the parent of its replies
    // and would otherwise delete this one a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    waitUntil([&] { return reply->isFinished(); }, 20000);
    if (!reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        return {};
    }
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// Keeps only the path and query of `link`; scheme, host and port come from the server's origin. A
// link to /pay/7?t=1 on some other host is thus posted to /pay/7?t=1 on the test server.
int DemoServer::payCheckout(const QString& link) const {
    QUrl page(_origin);
    const QUrl opened(link);
    page.setPath(opened.path());
    page.setQuery(opened.query());
    QNetworkAccessManager network;
    QNetworkRequest request(page);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
    waitUntil([&] { return reply->isFinished(); }, 20000);
    // 0 stands for no HTTP answer at all: the time ran out, or the connection failed and the reply
    // carries no status.
    return reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// Points each host the app would talk to at this machine. The origin, storage port and certificate
// path are filled in by the constructor's log reading, so this is of use only once that has
// succeeded.
QByteArray DemoServer::configuration(const QString& dataDir) const {
    const QJsonObject config{{QStringLiteral("officialApiOrigin"), _origin},
                             {QStringLiteral("currentDownloadHost"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("legacyDownloadHost"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("primaryUploadHost"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("secondaryUploadHost"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("paymentGatewayHost"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("storagePort"), _storePort},
                             {QStringLiteral("storageCaFile"), _storeCa},
                             {QStringLiteral("dataDir"), dataDir}};
    return QJsonDocument(config).toJson();
}

// ---- AppUnderTest --------------------------------------------------------------------------------

AppUnderTest::AppUnderTest(const QString& root, const QString& name, const DemoServer& server)
    : _name(name), _folder(root + QLatin1Char('/') + name), _display(std::make_unique<VirtualDisplay>()) {
    // Each stage needs the one before: display, folders, config, bus, keyring, app, driver. The
    // first that fails leaves its reason in _problem and returns, so the later ones are not
    // started; the destructor copes with that.
    if (_display->name().isEmpty()) {
        _problem = QStringLiteral("Xvfb did not start");
        return;
    }
    QDir folder;
    for (const char* sub : {"/home", "/runtime", "/xdg/data", "/xdg/config", "/xdg/cache", "/data"}) {
        folder.mkpath(_folder + QString::fromLatin1(sub));
    }
    // The XDG rules want the runtime folder open to its owner alone, and programs may refuse one
    // that is not.
    QFile::setPermissions(_folder + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString configPath = _folder + QStringLiteral("/config.json");
    {
        // The file lives in a block of its own, so that it is flushed and closed before the app
        // reads it.
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(server.configuration(_folder + "/data")) < 0) {
            _problem = QStringLiteral("cannot write ") + configPath;
            return;
        }
    }
    const QProcessEnvironment env = appEnvironment(_folder, _display->name());

    // A session bus of its own, with a keyring unlocked by a throwaway password.
    _bus.setProcessEnvironment(env);
    // Nobody reads this output, so it goes to the null device instead of gathering in QProcess's
    // buffers.
    _bus.setStandardOutputFile(QProcess::nullDevice());
    _bus.setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon as our direct child; if it went to the background, stop(_bus)
    // would no longer reach it.
    _bus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--address=unix:path=") + _folder + QStringLiteral("/runtime/bus")});
    // A started process is not yet a listening one: the socket file shows that the daemon has got
    // as far as setting up its address.
    if (!_bus.waitForStarted(10000) ||
        !waitUntil([&] { return QFile::exists(_folder + QStringLiteral("/runtime/bus")); }, 20000)) {
        _problem = QStringLiteral("the session bus did not start");
        return;
    }
    _keyring.setProcessEnvironment(env);
    _keyring.setStandardOutputFile(QProcess::nullDevice());
    _keyring.setStandardErrorFile(QProcess::nullDevice());
    // --foreground keeps this daemon our child too, and --unlock makes it read the keyring's
    // password from its standard input.
    _keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_keyring.waitForStarted(10000)) {
        _problem = QStringLiteral("the keyring did not start");
        return;
    }
    _keyring.write("scenario");
    // The end of the input marks the end of the password; with the channel left open the daemon
    // would go on waiting.
    _keyring.closeWriteChannel();
    // The app is started only once the secrets service has its name on the bus, so that its first
    // look for a keyring finds one.
    if (!waitUntil([&] { return busHasName(env, QStringLiteral("org.freedesktop.secrets")); }, 30000)) {
        _problem = QStringLiteral("the keyring did not register on the session bus");
        return;
    }

    // A copy: the config and driver variables are for the app alone, not for the bus or the
    // keyring.
    QProcessEnvironment appEnv = env;
    const QString socket = _folder + QStringLiteral("/runtime/driver");
    appEnv.insert(QStringLiteral("CORVENA_CONFIG"), configPath);
    appEnv.insert(QStringLiteral("CORVENA_TEST_DRIVER"), socket);
    _errorsPath = _folder + QStringLiteral("/stderr.log");
    _app.setProcessEnvironment(appEnv);
    _app.setStandardOutputFile(_folder + QStringLiteral("/stdout.log"));
    // Has to go to a file rather than a pipe, as errors() reads it by path, also after the app has
    // ended.
    _app.setStandardErrorFile(_errorsPath);
    _app.start(binDir() + QStringLiteral("/Corvena"), {});
    if (!_app.waitForStarted(10000)) {
        _problem = QStringLiteral("Corvena did not start: ") + _app.errorString();
        return;
    }
    // The driver listens once the window holds the app (slow under the sanitizers).
    const bool connected = waitUntil(
        [&] {
            // Gives up early on an app that has died. The wait then reports true, so the check
            // after it looks at the socket's state as well.
            if (_app.state() != QProcess::Running) {
                return true;
            }
            // Fails as long as nothing listens there; a socket whose attempt failed can be
            // connected again, so each look makes a new try.
            _driver.connectToServer(socket);
            return _driver.waitForConnected(1000);
        },
        90000);
    if (!connected || _driver.state() != QLocalSocket::ConnectedState) {
        _problem = QStringLiteral("the app's test driver did not answer:\n") + errors();
    }
}

// Runs against the order of starting, so no process loses the bus it uses while it is still
// running. The display outlasts them all, since members are destroyed only after this body.
AppUnderTest::~AppUnderTest() {
    _driver.abort();
    stop(_app);
    stop(_keyring);
    stop(_bus);
}

QString AppUnderTest::errors() const {
    return readAll(_errorsPath);
}

// Passes the command on and keeps a trail of the inputs. Questions such as "find" stay out of it:
// the waits ask them many times a second and would push the inputs out.
QJsonObject AppUnderTest::send(const QJsonObject& command) {
    const QJsonObject reply = exchange(command);
    // What the user did, for the report of a failed step.
    static const QStringList input{QStringLiteral("click"), QStringLiteral("type"),  QStringLiteral("key"),
                                   QStringLiteral("drop"),  QStringLiteral("wheel"), QStringLiteral("hover")};
    if (input.contains(command.value(QStringLiteral("do")).toString())) {
        _trail.append(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)) +
                      QStringLiteral(" -> ") +
                      QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)).left(300));
        // Keeps the latest 40 entries, each with its answer cut to 300 characters, so the report
        // stays readable.
        while (_trail.size() > 40) {
            _trail.removeFirst();
        }
    }
    return reply;
}

// One command at a time: a compact JSON text holds no raw newline, so the newline ends the
// message, and the next line to come in is taken as its answer. Failures here have the same "ok"
// and "error" keys as an answer from the driver, so callers treat both alike.
QJsonObject AppUnderTest::exchange(const QJsonObject& command) {
    if (_driver.state() != QLocalSocket::ConnectedState) {
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("the app is gone")}};
    }
    _driver.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    _driver.flush();
    QDeadlineTimer deadline(30000);
    while (!_driver.canReadLine()) {
        // Looked at only while no full line is waiting, so an answer that came in just before the
        // app closed the socket is still read.
        if (deadline.hasExpired() || _driver.state() != QLocalSocket::ConnectedState) {
            return {{QStringLiteral("ok"), false},
                    {QStringLiteral("error"),
                     QStringLiteral("no answer to ") +
                         QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact))}};
        }
        // Waits in short slices, so that the deadline and the connection are looked at about five
        // times a second.
        _driver.waitForReadyRead(200);
    }
    return QJsonDocument::fromJson(_driver.readLine()).object();
}

namespace {

// Turns an answer into a bool and prints the reason for a failure, which a caller holding only the
// bool could not tell. An answer without "ok" counts as failed.
bool ok(const QJsonObject& reply, const QString& app, const QString& what) {
    if (reply.value(QStringLiteral("ok")).toBool()) {
        return true;
    }
    std::fprintf(stderr, "[%s] %s: %s\n", qPrintable(app), qPrintable(what),
                 qPrintable(reply.value(QStringLiteral("error")).toString()));
    return false;
}

}  // namespace

QJsonObject AppUnderTest::find(const QString& name) {
    return send({{QStringLiteral("do"), QStringLiteral("find")}, {QStringLiteral("name"), name}});
}

// False as well when the driver gave no answer, which is why the waits below also ask running().
bool AppUnderTest::shown(const QString& name) {
    return find(name).value(QStringLiteral("shown")).toBool();
}

QString AppUnderTest::text(const QString& name) {
    return find(name).value(QStringLiteral("text")).toString();
}

// An undefined value when the driver could not answer, so a caller's toBool() gives false.
QJsonValue AppUnderTest::property(const QString& name, const QString& path) {
    const QJsonObject reply = send({{QStringLiteral("do"), QStringLiteral("get")},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("property"), path}});
    return reply.value(QStringLiteral("value"));
}

QJsonArray AppUnderTest::rows(const QString& name, const QStringList& roles) {
    const QJsonObject reply = send({{QStringLiteral("do"), QStringLiteral("rows")},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("roles"), QJsonArray::fromStringList(roles)}});
    return reply.value(QStringLiteral("rows")).toArray();
}

QStringList AppUnderTest::names(const QString& prefix) {
    const QJsonObject reply =
        send({{QStringLiteral("do"), QStringLiteral("list")}, {QStringLiteral("prefix"), prefix}});
    QStringList out;
    for (const QJsonValue& name : reply.value(QStringLiteral("names")).toArray()) {
        out.append(name.toString());
    }
    return out;
}

QStringList AppUnderTest::openedLinks() {
    QStringList out;
    for (const QJsonValue& link : send({{QStringLiteral("do"), QStringLiteral("openedLinks")}})
                                      .value(QStringLiteral("links"))
                                      .toArray()) {
        out.append(link.toString());
    }
    return out;
}

// Two waits, one inside the other: the inner lets the item come to rest, the outer presses again
// for up to 10 seconds while the driver says that something covers it. Any other failure ends the
// loop at once and is reported by ok().
bool AppUnderTest::click(const QString& name, bool right) {
    const QJsonObject command{
        {QStringLiteral("do"), QStringLiteral("click")},
        {QStringLiteral("name"), name},
        {QStringLiteral("button"), right ? QStringLiteral("right") : QStringLiteral("left")}};
    QJsonObject reply;
    // What covers the item (a scrim fading out, a row moving past) goes in a
    // while: the press is tried again until it lands or the app is gone.
    waitUntil(
        [&] {
            // Where the item comes to rest: lists move rows and popups grow in,
            // and a user clicks what stands still and lies on top.
            QJsonValue last;
            // `last` starts as null, so the first look cannot count as settled: two looks in a row
            // must give the same rectangle. An item without one uses up the 5 seconds and is
            // pressed anyway, so that the driver's own error gets reported.
            waitUntil(
                [&] {
                    const QJsonValue rect = find(name).value(QStringLiteral("rect"));
                    const bool settled = rect.isArray() && rect == last;
                    last = rect;
                    return settled || !running();
                },
                5000);
            reply = send(command);
            return !reply.value(QStringLiteral("covered")).toBool() || !running();
        },
        10000);
    return ok(reply, _name, QStringLiteral("click ") + name);
}

// The command names no item, so the right field has to be given the focus first, usually with a
// click.
bool AppUnderTest::typeText(const QString& text) {
    return ok(send({{QStringLiteral("do"), QStringLiteral("type")}, {QStringLiteral("text"), text}}), _name,
              QStringLiteral("type ") + text);
}

bool AppUnderTest::clickLink(const QString& name, const QString& href) {
    return ok(send({{QStringLiteral("do"), QStringLiteral("link")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("href"), href}}),
              _name, QStringLiteral("link ") + href + QStringLiteral(" in ") + name);
}

bool AppUnderTest::key(const QString& key) {
    return ok(send({{QStringLiteral("do"), QStringLiteral("key")}, {QStringLiteral("key"), key}}), _name,
              QStringLiteral("key ") + key);
}

// Needs two things: the driver carried out the drop, and the item took it. A refusal gives false
// without a line on stderr.
bool AppUnderTest::dropFiles(const QString& name, const QStringList& files) {
    const QJsonObject reply = send({{QStringLiteral("do"), QStringLiteral("drop")},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("files"), QJsonArray::fromStringList(files)}});
    return ok(reply, _name, QStringLiteral("drop on ") + name) &&
           reply.value(QStringLiteral("accepted")).toBool();
}

bool AppUnderTest::grab(const QString& path) {
    return ok(send({{QStringLiteral("do"), QStringLiteral("grab")}, {QStringLiteral("path"), path}}), _name,
              QStringLiteral("grab ") + path);
}

bool AppUnderTest::waitShown(const QString& name, int timeoutMs) {
    return waitUntil([&] { return shown(name) || !running(); }, timeoutMs) && running();
}

// A dead app shows nothing and would pass for hidden; the running() at the end turns that into a
// failure.
bool AppUnderTest::waitHidden(const QString& name, int timeoutMs) {
    return waitUntil([&] { return !shown(name) || !running(); }, timeoutMs) && running();
}

bool AppUnderTest::waitEnabled(const QString& name, int timeoutMs) {
    return waitUntil(
               [&] {
                   // Both flags come from one answer, so they describe the same moment.
                   const QJsonObject item = find(name);
                   return (item.value(QStringLiteral("shown")).toBool() &&
                           item.value(QStringLiteral("enabled")).toBool()) ||
                          !running();
               },
               timeoutMs) &&
           running();
}

// Gives the exit code, or nothing after a crash or when the app does not end in time. An app that
// has already ended is not asked again; its stored result is given.
std::optional<int> AppUnderTest::quit() {
    if (_app.state() != QProcess::Running) {
        return _app.exitStatus() == QProcess::NormalExit ? std::optional<int>(_app.exitCode()) : std::nullopt;
    }
    // The answer is ignored, as the app may close the socket before sending one; what counts is
    // how the process ends.
    send({{QStringLiteral("do"), QStringLiteral("quit")}});
    // Under the sanitizers the leak check at exit takes a while.
    if (!_app.waitForFinished(90000)) {
        return std::nullopt;
    }
    _driver.abort();
    return _app.exitStatus() == QProcess::NormalExit ? std::optional<int>(_app.exitCode()) : std::nullopt;
}

// ---- Faults --------------------------------------------------------------------------------------

QStringList faultLines(const QString& errors, const QStringList& allowed) {
    // A QML message is known by its file and line: "Main.qml:12:5: ..." matches, while "qml:
    // ready" does not. The other patterns are reports of script errors, sanitizers and the C
    // library's heap checks.
    static const QRegularExpression fault(QStringLiteral(
        "\\.qml:\\d+(:\\d+)?:|TypeError|ReferenceError|Binding loop|binding loop|"
        "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
        "double free|free\\(\\): |malloc\\(\\): |malloc_consolidate|corrupted|Segmentation fault"));
    QStringList out;
    for (const QString& line : errors.split(QLatin1Char('\n'))) {
        if (fault.match(line).hasMatch() && !allowed.contains(line)) {
            out.append(line);
        }
    }
    return out;
}

// One entry per line, compared as it stands, so spaces at its ends matter. Empty lines and those
// starting with # are skipped, and a file that cannot be read allows nothing.
QStringList allowList(const QString& path) {
    QStringList out;
    for (const QString& line : readAll(path).split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            out.append(line);
        }
    }
    return out;
}

}  // namespace corvena::testing
