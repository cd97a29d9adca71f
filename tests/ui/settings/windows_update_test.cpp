// The update file's download and verification against loopback servers, and
// the update page from the check of the test server's release to the hand-off.
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "core/release/update_file_download.h"
#include "core/release/update_handoff.h"
#include "support/social_server_fixture.h"
#include "ui/me/settings/settings_routes.h"
#include "ui/me/settings/windows_update_page_state.h"

namespace corvena::ui {
namespace {

// A signal without the private tag of QTimer's, for a flush held until released.
class FlushGate : public QObject {
    Q_OBJECT
signals:
    // The flush in the hand-off test awaits this signal. The class lives in a source file, so its
    // moc output is pulled in by the include at the end; without that the signal has no definition
    // to link against.
    void released();
};

using release::UpdateFileDownload;
using release::UpdateFileTarget;

// Lower-case hex, 64 characters, the same form the downloaded file carries in its name.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One loopback HTTP peer that answers every GET with a scripted reply: a
// status and a body, a body without end, a few bytes and then silence, or
// a connection dropped before any answer.
class ScriptedHttp : public QObject {
public:
    enum class Mode { whole, endless, stalled, dropped };

    ScriptedHttp() {
        // No port is given, so the system picks a free one and parallel test runs do not collide;
        // `url` reads the chosen port back.
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttp::accept);
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/update.zip").arg(_server.serverPort()));
    }
    int requests() const { return _requests; }

    // The script is read when a request is answered, so a test can change these three fields
    // between two downloads and keep the same server.
    Mode mode = Mode::whole;
    int status = 200;
    QByteArray body;

private:
    void accept() {
        // Takes each connection that is waiting, as several may be pending by the time this runs.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request is answered when the blank line closing its header arrives. The
                // property on the socket keeps later data from drawing a second answer, so
                // `requests` counts one per connection.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool()) {
                    return;
                }
                socket->setProperty("answered", true);
                ++_requests;
                answer(socket);
            });
        }
    }

    void answer(QTcpSocket* socket) {
        if (mode == Mode::dropped) {
            // Closes at once without sending a byte, so the client sees a network error and no
            // HTTP status.
            socket->abort();
            return;
        }
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: application/zip\r\n";
        if (mode == Mode::whole) {
            // The length given is that of the body really sent. A body of the wrong size is
            // therefore a complete, well-formed reply, and only the comparison with the release's
            // size can refuse it.
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + body);
            // Closes only after the pending bytes have been written, unlike `abort`.
            socket->disconnectFromHost();
            return;
        }
        // No length is announced, so the client cannot tell the size from the header. A stalled
        // reply ends here, after 64 bytes, with the connection left open.
        socket->write(head + "Connection: close\r\n\r\n" + QByteArray(64, 'x'));
        if (mode == Mode::endless) {
            // The timer is the socket's child and stops existing with it, so the stream ends when
            // the connection's socket is deleted.
            auto* pump = new QTimer(socket);
            connect(pump, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(4096, 'x')); });
            pump->start(1);
        }
    }

    QTcpServer _server;
    int _requests = 0;
};

class UpdateFileDownloadTest : public ::testing::Test {
protected:
    // Turns the outcome into text, so one comparison covers every case. The message is read as
    // UTF-8 because the failures are in Chinese. An exception that is not a `runtime_error` passes
    // through and fails the test.
    QString fetchFailure(const UpdateFileTarget& target) {
        try {
            testing::waitForTask(downloader.fetch(target, {}));
        } catch (const std::runtime_error& failure) {
            return QString::fromUtf8(failure.what());
        }
        return QStringLiteral("(no failure)");
    }

    // Size and digest come from the expected content and not from what the server is scripted to
    // send, so a test provokes a mismatch just by changing `http.body`.
    UpdateFileTarget target(const QByteArray& expected) const {
        return UpdateFileTarget{http.url(), expected.size(), sha256(expected), QStringLiteral(".zip")};
    }

    // Lists part files too, so an unfinished download left behind would show up here.
    QStringList leftovers() const { return QDir(folder.path()).entryList(QDir::Files); }

    // The folder and the network manager are declared before the downloader because members are
    // built in that order and its initialiser uses both.
    QTemporaryDir folder;
    QNetworkAccessManager network;
    UpdateFileDownload downloader{network, folder.path(), std::chrono::milliseconds(300)};
    ScriptedHttp http;
    const QByteArray archive = QByteArrayLiteral("the update archive of this test");
};

TEST_F(UpdateFileDownloadTest, WritesTheVerifiedFileAndTakesItAgainWithoutADownload) {
    http.body = archive;
    std::vector<std::int64_t> received;
    const QString path = testing::waitForTask(
        downloader.fetch(target(archive), [&](std::int64_t got, std::int64_t) { received.push_back(got); }));
    // The name contains the digest, so archives with different content never share a path.
    EXPECT_EQ(path, QDir(folder.path()).filePath("corvena-" + sha256(archive) + ".zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    ASSERT_FALSE(received.empty());
    // The last progress report has to be the full size; the reports before it may fall in any
    // steps.
    EXPECT_EQ(received.back(), archive.size());
    EXPECT_EQ(leftovers(), QStringList{QFileInfo(path).fileName()});

    // The second fetch returns the same path while the request count stays at 1, so the file on
    // disk was accepted again without asking the server.
    EXPECT_EQ(testing::waitForTask(downloader.fetch(target(archive), {})), path);
    EXPECT_EQ(http.requests(), 1);
}

TEST_F(UpdateFileDownloadTest, RefusesWhatTheReleaseDoesNotName) {
    struct Case {
        const char* name;
        ScriptedHttp::Mode mode;
        int status;
        QByteArray body;
        // An empty text accepts any failure, for the case whose wording belongs to the network
        // library.
        QString failure;
    };
    // Differs from the archive only in its last letter and has the same 31 bytes, so the size
    // check passes and only the digest can refuse it.
    const QByteArray wrong = QByteArrayLiteral("the update archive of this tesT");
    // The 206 and 503 replies carry the correct archive, so the status alone must get them
    // refused. The short and long bodies are 30 and 32 bytes against the expected 31.
    const Case cases[] = {
        {"one byte short", ScriptedHttp::Mode::whole, 200, archive.chopped(1),
         UpdateFileDownload::kSizeMismatch},
        {"one byte long", ScriptedHttp::Mode::whole, 200, archive + "!", UpdateFileDownload::kSizeMismatch},
        {"another digest", ScriptedHttp::Mode::whole, 200, wrong, UpdateFileDownload::kDigestMismatch},
        {"partial content", ScriptedHttp::Mode::whole, 206, archive,
         QStringLiteral("更新下载失败（HTTP 206）")},
        {"endless body", ScriptedHttp::Mode::endless, 200, {}, UpdateFileDownload::kSizeMismatch},
        {"stalled body", ScriptedHttp::Mode::stalled, 200, {}, UpdateFileDownload::kStalled},
        {"unavailable", ScriptedHttp::Mode::whole, 503, archive, QStringLiteral("更新下载失败（HTTP 503）")},
        {"connection dropped", ScriptedHttp::Mode::dropped, 200, {}, {}},  // the network's own text
    };
    // The endless and the stalled bodies need a release larger than their first chunk.
    const QByteArray large(1000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.mode = c.mode;
        http.status = c.status;
        http.body = c.body;
        // With the 31-byte archive as target, the first 64 bytes would already be too many and the
        // stalled case would end as a size mismatch. Against 1000 bytes the stalled reply stays
        // short at 64, while the endless one passes the limit with its first pumped chunk, at
        // 4160.
        const UpdateFileTarget wanted = target(c.mode == ScriptedHttp::Mode::whole ? archive : large);
        const QString failure = fetchFailure(wanted);
        if (c.failure.isEmpty()) {
            EXPECT_NE(failure, QStringLiteral("(no failure)"));
        } else {
            EXPECT_EQ(failure, c.failure);
        }
        // A refused download keeps nothing, not even an empty part file.
        EXPECT_EQ(leftovers(), QStringList{});
    }
}

TEST_F(UpdateFileDownloadTest, ALeftoverPartIsReplacedAndAFileOfAnotherDigestDownloadedAgain) {
    http.body = archive;
    const UpdateFileTarget wanted = target(archive);
    QFile stale(downloader.filePath(wanted));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // As long as the real archive, so its size looks right and only its digest gives it away.
    stale.write(QByteArray(archive.size(), 'z'));
    stale.close();
    // The part file sits beside the final path under the same name plus ".part". Its old bytes
    // must not end up in the new download.
    QFile part(downloader.filePath(wanted) + ".part");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("half");
    part.close();

    const QString path = testing::waitForTask(downloader.fetch(wanted, {}));
    // One request shows that the stale file was not taken as the verified one.
    EXPECT_EQ(http.requests(), 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

TEST(UpdateFolderTest, FollowsTheLocalApplicationData) {
    // The first argument is the local application data folder, the second the temporary one. When
    // the first is empty, the fallback has "updates" directly under the temporary folder, without
    // the "Corvena" level.
    EXPECT_EQ(UpdateFileDownload::updateFolder("/home/a/AppData/Local", "/tmp"),
              "/home/a/AppData/Local/Corvena/updates");
    EXPECT_EQ(UpdateFileDownload::updateFolder("", "/tmp"), "/tmp/updates");
}

TEST(UpdateHandoffTest, TheAuthenticodeScriptDoublesApostrophes) {
    // The path goes into a single-quoted PowerShell literal, where an apostrophe is written twice.
    // Left single, the one in "o'neil" would end the literal early. The whole script is one
    // argument after the three switches, and it exits with 22 when the actual digest differs from
    // the given one.
    const QStringList arguments =
        release::UpdateHandoff::authenticodeArguments("C:/Users/o'neil/corvena.exe", QString(64, 'a'));
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(arguments.mid(0, 3), (QStringList{"-NoProfile", "-NonInteractive", "-Command"}));
    EXPECT_TRUE(arguments[3].startsWith(
        "$signature=Get-AuthenticodeSignature -LiteralPath 'C:/Users/o''neil/corvena.exe'; "));
    EXPECT_TRUE(arguments[3].endsWith("if($actual -ne '" + QString(64, 'a') + "'){exit 22}; exit 0"));
}

// A repository that never finishes its flush holds the hand-off only for the
// flush's limit; the updater then starts with the six options.
TEST(UpdateHandoffTest, AFlushThatNeverEndsHoldsTheHandOffOnlyForItsLimit) {
    QTemporaryDir programs;
    QTemporaryDir temp;
    // An empty file is enough, because `startDetached` is replaced below and nothing runs it. The
    // hand-off only needs an updater to find in the program folder.
    QFile updater(QDir(programs.path()).filePath(release::UpdateHandoff::updaterName()));
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    updater.close();
    FlushGate never;
    bool flushEnded = false;
    std::optional<release::DetachedStart> started;
    std::optional<int> exitCode;
    release::UpdateHandoff::Services services;
    services.programFolder = programs.path();
    services.tempFolder = temp.path();
    services.processId = 77;
    services.signerSha256 = QString(64, 'e');
    services.flushLimit = std::chrono::milliseconds(50);
    // Suspends until `released` is emitted, which the test does only after its checks, so
    // `flushEnded` is still false when the hand-off goes on at its 50 ms limit.
    services.flush = [&never, &flushEnded]() -> QCoro::Task<void> {
        co_await qCoro(&never, &FlushGate::released);
        flushEnded = true;
    };
    services.startDetached = [&](const release::DetachedStart& start) {
        started = start;
        return true;
    };
    services.exit = [&](int code) { exitCode = code; };
    release::UpdateHandoff handoff(services);
    // Returning from this wait is itself part of the test: the flush has not ended at this point.
    testing::waitForTask(handoff.handArchive(QStringLiteral("/u/corvena-x.zip"), QString(64, 'a')));
    ASSERT_TRUE(started.has_value());
    // "CorvenaUpdater" has 14 letters, so `mid(14)` leaves whatever suffix the updater's name has
    // on this platform. The started copy lies in the temporary folder with the process id, here
    // 77, put before that suffix.
    EXPECT_EQ(started->program, QDir(temp.path())
                                    .filePath(QStringLiteral("CorvenaUpdater-77") +
                                              release::UpdateHandoff::updaterName().mid(14)));
    EXPECT_EQ(started->arguments,
              (QStringList{"--pid", "77", "--zip", "/u/corvena-x.zip", "--target", programs.path(), "--exe",
                           release::UpdateHandoff::programName(), "--sha256", QString(64, 'a'), "--signer",
                           QString(64, 'e')}));
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(flushEnded);
    // The late flush still ends in its own time.
    QTimer::singleShot(0, &never, &FlushGate::released);
    // The suspended flush refers to `never` and `flushEnded`, which are locals of this test.
    // Waiting for its end keeps it from resuming after they are gone.
    EXPECT_TRUE(apitest::waitUntil([&] { return flushEnded; }));
}

// The page against the test server's release, with a stand-in updater beside
// a stand-in program that writes down the command line it was started with.
class WindowsUpdatePageTest : public apitest::SocialServerTest {
protected:
    // Releases are taken only from an https origin, or from a development server on this machine.
    void SetUp() override { prepare(apitest::Transport::Tls); }

    void prepare(apitest::Transport transport) {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(transport);
        me = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        token = server->state().createSession(me).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        ASSERT_TRUE(programs.isValid());
        ASSERT_TRUE(temp.isValid());
        argsFile = temp.filePath("arguments.txt");
        QFile script(QDir(programs.path()).filePath(release::UpdateHandoff::updaterName()));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes one argument per line to a temporary name and renames it at the end. A
        // test that sees the arguments file therefore reads it complete, never half written.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + ".tmp'\nmv '" +
                     argsFile.toUtf8() + ".tmp' '" + argsFile.toUtf8() + "'\n");
        script.close();
        // A newly written file is not executable, and the page's hand-off really starts this one
        // as a process.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        auto client = api::RuvexApiClient::create(token, originOf(*server, transport), options(), false);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{me, QStringLiteral("tester"), QStringLiteral("测试者")}),
            *preferences, settings);
    }

    // The app's own services on this machine (`SettingsRoutes::appUpdateServices`),
    // with the stand-ins for the program, its process and its exit.
    WindowsUpdateServices services(const QString& signer) {
        // Fields not assigned below keep the app's own values. The system version is one of them,
        // and the development server test relies on it.
        WindowsUpdateServices update = SettingsRoutes::appUpdateServices(signer);
        update.repository = repo.get();
        update.installedVersion = []() -> QCoro::Task<release::InstalledVersion> {
            co_return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
                {"versionName", "2.3.0"}, {"versionCode", 230}, {"packageName", "app.corvena.desktop"}});
        };
        update.updateFolder = temp.filePath("updates");
        update.tls = options().sslConfiguration;
        update.handoff.programFolder = programs.path();
        update.handoff.tempFolder = temp.path();
        update.handoff.processId = 4242;
        update.handoff.signerSha256 = signer;
        // Ends at once and only notes that it ran; the slow flush has its own test above.
        update.handoff.flush = [this]() -> QCoro::Task<void> {
            flushed = true;
            co_return;
        };
        update.handoff.startDetached = [this](const release::DetachedStart& start) {
            // Takes the flag's value at the moment of the start. Looking at `flushed` afterwards
            // would show that a flush happened, but not that it came first.
            flushedBeforeStart = flushed;
            return QProcess::startDetached(start.program, start.arguments);
        };
        // Records the code instead of ending the test process; an empty `exitCode` means that no
        // exit was asked for.
        update.handoff.exit = [this](int code) { exitCode = code; };
        return update;
    }

    QTemporaryDir programs;
    QTemporaryDir temp;
    QString argsFile;
    bool flushed = false;
    bool flushedBeforeStart = false;
    std::optional<int> exitCode;
};

TEST_F(WindowsUpdatePageTest, ChecksDownloadsAndHandsTheArchiveToTheUpdaterAfterAFlush) {
    const QString signer = QString(64, 'c');
    WindowsUpdatePageState page(services(signer));
    // Creating the page starts the check, so there is no call to make before waiting for it to
    // end.
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.checking(); }));
    EXPECT_EQ(page.error(), QString()) << page.error().toStdString();
    EXPECT_TRUE(page.hasUpdate());
    EXPECT_EQ(page.headline(), QStringLiteral("发现新版本 2.4.0"));
    EXPECT_EQ(page.installedText(), QStringLiteral("当前版本：2.3.0 (230)"));
    EXPECT_EQ(page.notes(), QStringLiteral("修复了若干问题"));

    run(page.install());
    EXPECT_EQ(page.error(), QString());
    // The updater is a detached process, so its file can appear some time after `install` has
    // returned.
    ASSERT_TRUE(apitest::waitUntil([&] { return QFile::exists(argsFile); }));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList written = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Takes the digest out of the file name: "corvena-<hex>.zip" gives "<hex>.zip" after the last
    // hyphen, then "<hex>" before the dot.
    const QString digest = page.verifiedFile().section(u'-', -1).section(u'.', 0, 0);
    EXPECT_EQ(written, (QStringList{"--pid", "4242", "--zip", page.verifiedFile(), "--target",
                                    programs.path(), "--exe", release::UpdateHandoff::programName(),
                                    "--sha256", digest, "--signer", signer}));
    EXPECT_TRUE(QFile::exists(QDir(temp.path()).filePath("CorvenaUpdater-4242")));
    EXPECT_TRUE(flushedBeforeStart);
    EXPECT_EQ(exitCode, 0);
}

TEST_F(WindowsUpdatePageTest, WithoutABuiltInSignerTheArchiveIsRefusedAndTheFileStays) {
    WindowsUpdatePageState page(services(QString()));
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.checking(); }));
    run(page.install());
    EXPECT_EQ(page.error(), QStringLiteral("更新失败：") + release::UpdateHandoff::kNoSigner);
    EXPECT_FALSE(page.busy());
    // The refusal comes after the download and its verification but before the flush. So the page
    // still names the verified file, while nothing was flushed, started or exited.
    EXPECT_TRUE(page.verifiedText().startsWith(QStringLiteral("更新包已校验：")));
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(exitCode.has_value());
    EXPECT_FALSE(QFile::exists(argsFile));
}

TEST_F(WindowsUpdatePageTest, AnOldWindowsBuildGetsNoDownloadAndAMissingVersionNoRelease) {
    WindowsUpdateServices old = services(QString(64, 'c'));
    // Build 17000 is below the required 17763. The server's release is the same as in the other
    // tests, yet the page offers no update and explains the requirement instead.
    old.osVersion = [] { return QStringLiteral("10.0.17000"); };
    WindowsUpdatePageState page(old);
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.checking(); }));
    EXPECT_TRUE(page.buildUnsupported());
    EXPECT_FALSE(page.hasUpdate());
    EXPECT_EQ(page.headline(), QStringLiteral("当前已是最新版本"));
    EXPECT_EQ(page.unsupportedText(),
              QStringLiteral("此版本要求 Windows build 17763 或更高；当前系统版本不受支持。"));

    WindowsUpdateServices hostless = services(QString(64, 'c'));
    hostless.installedVersion = []() -> QCoro::Task<release::InstalledVersion> {
        // The `co_return` after the throw is never reached, but it makes the lambda a coroutine.
        // The exception is then kept in the task and surfaces where the page awaits it, not at the
        // call itself.
        throw std::runtime_error("missing plug-in");
        co_return release::InstalledVersion::fromChannelValue({});
    };
    WindowsUpdatePageState second(hostless);
    ASSERT_TRUE(apitest::waitUntil([&] { return !second.checking(); }));
    EXPECT_FALSE(second.hasRelease());
    EXPECT_EQ(second.headline(), QStringLiteral("Windows 版本信息暂不可用"));
    EXPECT_EQ(second.error(), QStringLiteral("检查更新失败：missing plug-in"));
    EXPECT_TRUE(second.canRecheck());
}

// A required update (the installed build is below the release's minimum)
// holds the user on the page when the prompt opened it; from the settings the
// page still goes back and checks again.
TEST_F(WindowsUpdatePageTest, ARequiredUpdateHoldsThePageOnlyWhenThePromptOpenedIt) {
    // The first round stands for the page opened by the prompt, the second for the page opened
    // from the settings. Each round builds its own page, so no state carries over.
    for (const bool fromSettings : {false, true}) {
        WindowsUpdateServices update = services(QString(64, 'c'));
        update.installedVersion = []() -> QCoro::Task<release::InstalledVersion> {
            co_return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
                {"versionName", "1.5.0"}, {"versionCode", 150}, {"packageName", "app.corvena.desktop"}});
        };
        update.fromSettings = fromSettings;
        WindowsUpdatePageState page(update);
        ASSERT_TRUE(apitest::waitUntil([&] { return !page.checking(); }));
        ASSERT_TRUE(page.requiresUpdate()) << page.error().toStdString();
        EXPECT_EQ(page.canGoBack(), fromSettings);
        EXPECT_EQ(page.canRecheck(), fromSettings);
        bool closed = false;
        QObject::connect(&page, &WindowsUpdatePageState::closeRequested, [&] { closed = true; });
        // Leaving only asks for the page to be closed. When the update holds the user, the signal
        // must not be emitted at all.
        page.leave();
        EXPECT_EQ(closed, fromSettings);
    }
}

// The demo's setup: a development server on plain http on this machine. The
// page checks its release with this system's own version text, downloads the
// archive over http and hands it to the updater.
class DevelopmentServerUpdateTest : public WindowsUpdatePageTest {
protected:
    // Replaces the TLS setup entirely; the tests of this fixture run against an http origin on the
    // loopback address.
    void SetUp() override { prepare(apitest::Transport::Http); }
};

TEST_F(DevelopmentServerUpdateTest, ThisDesktopChecksTheReleaseAndHandsItOver) {
    // The system version is left as the app reads it, so this passes only where that text is not
    // judged an unsupported build.
    WindowsUpdatePageState page(services(QString(64, 'c')));
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.checking(); }));
    EXPECT_EQ(page.error(), QString());
    EXPECT_FALSE(page.buildUnsupported());
    EXPECT_EQ(page.unsupportedText(), QString());
    EXPECT_TRUE(page.hasUpdate());
    EXPECT_EQ(page.headline(), QStringLiteral("发现新版本 2.4.0"));

    run(page.install());
    EXPECT_EQ(page.error(), QString());
    ASSERT_TRUE(apitest::waitUntil([&] { return QFile::exists(argsFile); }));
    EXPECT_TRUE(flushedBeforeStart);
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace corvena::ui

#include "windows_update_test.moc"
