/*
 * Runs the test server as a command-line program: it reads the options, starts the server, fills
 * it with users and content, prints the addresses and tokens a client needs, and stays in the Qt
 * event loop until a signal ends it. The order of the steps matters. Options are checked before
 * anything starts, the TLS certificates are made before the server that points to them, and QR
 * approvals come after seeding because they name seeded users. Rejected option values found before
 * the start return 2, and an exception during setup returns 1.
 */
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "demo_long_chats.h"
#include "demo_long_feed.h"
#include "demo_payments.h"
#include "demo_peers.h"
#include "demo_video.h"
#include "demo_world.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "password_desk.h"
#include "test_server.h"

using namespace corvena::testserver;

namespace {

// Ctrl-C and kill end the event loop normally, so the temporary certificate
// folder is removed on the way out.
int quitSignalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one of them and Qt's
// quit() is not, so the handler just puts a byte into the pipe and leaves the rest to the event
// loop. The value of the byte has no meaning.
void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
}

// The event loop watches the read end of the pipe and calls quit() on the main thread as soon as a
// byte is there. The handlers are installed last, so the pipe is ready whenever one runs. A signal
// that comes before exec() is not lost, since its byte waits in the pipe. If no pipe can be made,
// the signals keep their default action and end the process at once.
void quitOnSignals(QCoreApplication& app) {
    if (::pipe(quitSignalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);
}

// Two users with sessions, a direct chat between them, a group and a few
// articles, so two apps pointed at the server can talk to each other.
// Answers the first.
ServerUser seed(TestServer& server) {
    ServerState& state = server.state();
    // This first user is the one main() gets back and uses for --approve-logins.
    const ServerUser me = state.addUser(QStringLiteral("tester"), QStringLiteral("Tester"));
    const ServerUser friendUser = state.addUser(QStringLiteral("friend"), QStringLiteral("Friend"));
    const ServerChat& chat =
        state.addChat(QStringLiteral("direct"), friendUser.displayName, {me.id, friendUser.id});
    state.addMessage(chat.id, friendUser.id, QStringLiteral("你好"));
    state.addGroup(QStringLiteral("Test group"), {me.id, friendUser.id});
    state.addArticle(friendUser.id, QStringLiteral("欢迎来到文章区"),
                     QStringLiteral("这里会出现大家写的长文。"));
    state.addArticle(friendUser.id, QStringLiteral("本地测试服务器"), QStringLiteral("所有内容都只在本机。"));
    state.addArticle(me.id, QStringLiteral("第一篇文章"), QStringLiteral("写点什么吧。"));
    for (const ServerUser& user : {me, friendUser}) {
        // The printed tokens let two apps act as these users without going through a sign-in.
        const ServerSession& session = state.createSession(user.id);
        std::printf("user @%s, bearer token %s\n", qPrintable(user.handle), qPrintable(session.token));
    }
    return me;
}

// The demo user's password, for trying the password change.
constexpr const char* kDemoPassword = "demo-pass-2026";

// The demo world, with a session for its signed-in user. Answers that user.
ServerUser seedDemo(TestServer& server) {
    // seedDemoWorld makes no session for the user it returns, so one is made here.
    const ServerUser me = seedDemoWorld(server);
    const ServerSession& session = server.state().createSession(me.id);
    std::printf("demo world: user @%s (%s), bearer token %s\n", qPrintable(me.handle),
                qPrintable(me.displayName), qPrintable(session.token));
    // A password to change from; the codes a change needs are "mailed" to this log.
    PasswordDesk& passwords = PasswordDesk::of(server);
    passwords.setPassword(me.id, QString::fromLatin1(kDemoPassword));
    passwords.printsMailedCodes = true;
    std::printf("demo world: the password of @%s is %s\n", qPrintable(me.handle), kDemoPassword);
    return me;
}

// As long as a phone takes to scan the code and confirm.
constexpr std::chrono::milliseconds kApprovalDelay{2500};

// The seeded users of a comma-separated list of handles ("@" optional), in
// its order; throws for an empty list or a handle no one has.
std::vector<ServerUser> usersByHandle(const ServerState& state, const QString& list) {
    // Builds the list in the order given, and a handle may occur more than once. For "@tester,
    // -,friend" the result is tester, a placeholder with an empty id, and friend. Handles are
    // compared with their case, against a snapshot of the users that exist now, so seeding has to
    // come first.
    const std::vector<ServerUser> everyone = state.users();
    std::vector<ServerUser> found;
    // Empty parts are skipped before trimming: "a,,b" gives two handles, but a part of spaces only
    // is trimmed to an empty handle and looked up like the others.
    for (QString handle : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        handle = handle.trimmed();
        if (handle == QLatin1String("-")) {
            // This turn's code waits for a signed-in app's scanner.
            ServerUser nobody;
            // The id stays empty, and that is how main() tells this turn from a real user.
            nobody.handle = handle;
            found.push_back(nobody);
            continue;
        }
        if (handle.startsWith(QLatin1Char('@'))) {
            handle.remove(0, 1);
        }
        const auto user = std::find_if(everyone.begin(), everyone.end(), [&](const ServerUser& candidate) {
            return candidate.handle == handle;
        });
        if (user == everyone.end()) {
            throw std::runtime_error("--approve-logins-as: no seeded user @" + handle.toStdString());
        }
        found.push_back(*user);
    }
    // Reached for an empty text or one of commas only. Without this check the approvals would be
    // set up with no turns at all.
    if (found.empty()) {
        throw std::runtime_error("--approve-logins-as: no handles given");
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Needs the application object, which is the notifier's parent and runs its event loop.
    quitOnSignals(app);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Corvena's local test server (loopback only)."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("HTTP port on 127.0.0.1 (0 picks one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsPort(
        QStringLiteral("tls-port"),
        QStringLiteral("Also serve HTTPS on this port, with a test CA made at start."),
        QStringLiteral("port"));
    const QCommandLineOption tlsDir(
        QStringLiteral("tls-dir"),
        QStringLiteral("Keep the test CA and server certificate in this folder (made once, "
                       "then reused) instead of a new temporary one each run."),
        QStringLiteral("folder"));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Seed a lived-in demo world (the user @tester with friends, chats, posts and "
                       "notifications) instead of the two plain users."));
    parser.addOption(port);
    parser.addOption(tlsPort);
    parser.addOption(tlsDir);
    const QCommandLineOption approveLogins(
        QStringLiteral("approve-logins"),
        QStringLiteral("Approve every QR sign-in as the first seeded user (@tester) after a short "
                       "delay, as if their phone had scanned it."));
    const QCommandLineOption approveLoginsAs(
        QStringLiteral("approve-logins-as"),
        QStringLiteral("Approve QR sign-ins in turn as these seeded users (handles separated by "
                       "commas): the first code shown as the first, the second as the second, and "
                       "every later one as the last; \"-\" leaves its turn's codes to a signed-in "
                       "app's scanner. Instead of --approve-logins."),
        QStringLiteral("handles"));
    const QCommandLineOption demoPosts(
        QStringLiteral("demo-posts"),
        QStringLiteral("With --demo: fill the plaza up to this many posts with older everyday posts."),
        QStringLiteral("count"));
    const QCommandLineOption demoLongChats(
        QStringLiteral("demo-long-chats"),
        QStringLiteral("With --demo: add two older group chats of 10 and 10,000 text messages, for "
                       "measuring how a chat opens."));
    parser.addOption(demo);
    parser.addOption(demoPosts);
    parser.addOption(demoLongChats);
    parser.addOption(approveLogins);
    parser.addOption(approveLoginsAs);
    parser.addHelpOption();
    // For --help or an unknown option this prints its text and ends the process itself, so the
    // code below sees only options that parsed.
    parser.process(app);

    bool portOk = false;
    const uint httpPort = parser.value(port).toUInt(&portOk);
    // toUInt clears portOk for empty, negative or non-numeric text. The upper bound has to be
    // checked before the cast to quint16, where 65536 would wrap to 0 and be taken as "pick one".
    if (!portOk || httpPort > 65535) {
        std::fprintf(stderr, "testserver: bad --port\n");
        return 2;
    }
    if (parser.isSet(approveLogins) && parser.isSet(approveLoginsAs)) {
        std::fprintf(stderr, "testserver: --approve-logins and --approve-logins-as exclude each other\n");
        return 2;
    }
    TestServerOptions options;
    options.httpPort = static_cast<quint16>(httpPort);
    // Janus on loopback, started with the first call.
    options.mediaServer = MediaRoomsOptions{};
    // Declared outside the try block so that it outlives the server, which is given only a raw
    // pointer to it through the options.
    std::unique_ptr<TestCertificates> certificates;
    if (parser.isSet(tlsPort)) {
        const uint value = parser.value(tlsPort).toUInt(&portOk);
        if (!portOk || value > 65535) {
            std::fprintf(stderr, "testserver: bad --tls-port\n");
            return 2;
        }
        // --tls-dir is read only here, so it has no effect without --tls-port.
        certificates = parser.isSet(tlsDir) ? std::make_unique<TestCertificates>(parser.value(tlsDir))
                                            : std::make_unique<TestCertificates>();
        options.tls = certificates.get();
        options.tlsPort = static_cast<quint16>(value);
    }

    try {
        TestServer server(options);
        const ServerUser me = parser.isSet(demo) ? seedDemo(server) : seed(server);
        // The long chats build on the demo world, so the option is ignored without --demo.
        if (parser.isSet(demo) && parser.isSet(demoLongChats)) {
            addDemoLongChats(server, me.id);
        }
        // Declared after the server, so the peers are destroyed before the server they were given.
        std::unique_ptr<DemoPeers> peers;
        std::unique_ptr<TestCertificates> storeCertificates;
        if (parser.isSet(demo)) {
            peers = std::make_unique<DemoPeers>(server, me.id);
            pointDemoCheckoutHere(server);
            // The demo's pictures, files and videos come from the object store, over
            // TLS with a test CA made at start (the app trusts it only in a local setup).
            storeCertificates = std::make_unique<TestCertificates>();
            ObjectStore::of(server).listen(*storeCertificates);
            MediaUploadDesk& desk = MediaUploadDesk::of(server);
            desk.downloadHost = ObjectStore::host();
            // A posted video is "transcoded" for a few seconds, so its processing shows.
            desk.postVideoProcessingPasses = 3;
            desk.posterOf = demoVideoPoster;
            if (parser.isSet(demoPosts)) {
                addDemoLongFeed(server, me.id, parser.value(demoPosts).toInt());
            }
        }
        if (parser.isSet(approveLoginsAs)) {
            const std::vector<ServerUser> approvers =
                usersByHandle(server.state(), parser.value(approveLoginsAs));
            // The ids go to the server in turn order, while the handles are only for the line
            // printed below. A "-" turn passes on its empty id, which keeps the later turns in
            // their places.
            std::vector<QString> ids;
            QStringList handles;
            for (const ServerUser& user : approvers) {
                ids.push_back(user.id);
                handles.append(user.id.isEmpty() ? QStringLiteral("(left to a scan)")
                                                 : QString(QLatin1Char('@') + user.handle));
            }
            // With "friend,-" the first code is approved as friend, and every later one is left to
            // a scan, because the last entry repeats.
            server.approveQrLoginsInTurnAs(std::move(ids), kApprovalDelay);
            std::printf("QR sign-ins are approved in turn as %s (then as the last)\n",
                        qPrintable(handles.join(QStringLiteral(", "))));
        } else if (parser.isSet(approveLogins)) {
            server.approveQrLoginsAs(me.id, kApprovalDelay);
            std::printf("QR sign-ins are approved as @%s\n", qPrintable(me.handle));
        }
        // Set only with --demo, so the plain seed prints no object store line.
        if (storeCertificates) {
            std::printf("object store listening on %s (CA certificate: %s)\n",
                        qPrintable(ObjectStore::of(server).origin()),
                        qPrintable(storeCertificates->authorityPemPath()));
        }
        std::printf("testserver listening on %s\n", qPrintable(server.httpOrigin()));
        if (certificates) {
            std::printf("testserver listening on %s (CA certificate: %s)\n", qPrintable(server.tlsOrigin()),
                        qPrintable(certificates->authorityPemPath()));
        }
        // Output to a pipe or a file is buffered in blocks. Without the flush, a script that reads
        // the addresses and tokens could wait for as long as the event loop runs.
        std::fflush(stdout);
        // Running the loop inside the try block keeps the server, the peers and the store
        // certificates alive until it ends.
        return app.exec();
    } catch (const std::exception& error) {
        // Also catches what usersByHandle throws for a bad --approve-logins-as list.
        std::fprintf(stderr, "testserver: %s\n", error.what());
        return 1;
    }
}
