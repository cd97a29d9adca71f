/*
 * Runs the host as a child process on a desktop session made for the test and looks at it from
 * several sides. Commands go to its standard input and are answered with one line each on its
 * output, windows are counted and keys sent through the session, and a FIFO catches the
 * update-ready signal. Each test starts the host, waits for the main window and only then asks, so
 * that questions and answers stay in step.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "xvfb_session.h"

// The real host program with a probe in place of the app, on a private X
// server: the probe drives the channels from inside, the test watches the
// window from outside.
namespace {

using corvena::testing::DesktopSession;

const QString kEventSuffix = QStringLiteral("4242-test");
const QString kEventName = QStringLiteral("Local\\Corvena.Update.Ready.") + kEventSuffix;
const QString kOverlay = QStringLiteral("^Corvena\\.ScreenshotOverlayWindow$");

class HostDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.problem().isEmpty()) << qPrintable(session.problem());
        ASSERT_TRUE(install.isValid());
        program = corvena::testing::installHost(install, QStringLiteral(CORVENA_PROBE_MODULE));
        ASSERT_FALSE(program.isEmpty());
        // The installer's side of the update-ready signal waits before the program starts.
        const QByteArray fifo = QFile::encodeName(session.runtimePath() +
                                                  QStringLiteral("/Corvena.Update.Ready.") + kEventSuffix);
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        // Without O_NONBLOCK the open would wait for a writer, and none exists before the host
        // runs; later reads would wait as well. O_CLOEXEC keeps the host from inheriting the
        // reading end.
        updateReady = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(updateReady, 0);
    }

    // Also runs after a failed assertion, when the host may still be running and the FIFO may
    // never have been opened.
    void TearDown() override {
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(10000);
        }
        if (updateReady >= 0) {
            ::close(updateReady);
        }
    }

    void startHost(bool withEvent) {
        QProcessEnvironment extra;
        if (withEvent) {
            extra.insert(QStringLiteral("CORVENA_UPDATE_READY_EVENT"), kEventName);
        }
        ASSERT_TRUE(session.start(host, program, {}, extra));
        // Takes the greeting off the output, so the next line read belongs to the first question.
        ASSERT_EQ(nextLine(), "probe ready") << qPrintable(host.readAllStandardError());
    }

    // The probe's next line of output.
    QByteArray nextLine() {
        // Waits up to 30 seconds in steps of 200 ms and gives up early when the program has ended.
        // A line that arrived before the end is still returned; otherwise the placeholder makes
        // the comparison fail with a readable text.
        QDeadlineTimer deadline(30000);
        while (!host.canReadLine() && !deadline.hasExpired() && host.state() == QProcess::Running) {
            host.waitForReadyRead(200);
        }
        return host.canReadLine() ? host.readLine().trimmed() : QByteArray("(no answer)");
    }

    QByteArray ask(const QByteArray& command) {
        host.write(command + '\n');
        host.waitForBytesWritten(5000);
        return nextLine();
    }

    // What the program wrote into the update-ready FIFO so far.
    QByteArray updateReadyReceived() const {
        QByteArray all;
        char buffer[64];
        ssize_t got = 0;
        // An empty FIFO gives -1 while a writer holds it open and 0 when none does, and both end
        // the loop. What is read is gone, so a later call returns only newer bytes.
        while ((got = ::read(updateReady, buffer, sizeof buffer)) > 0) {
            all.append(buffer, got);
        }
        return all;
    }

    // Declared first and so destroyed last: the host process goes before the install folder and
    // the session it runs on.
    DesktopSession session;
    QTemporaryDir install;
    QString program;
    QProcess host;
    int updateReady = -1;
};

TEST_F(HostDesktopTest, WindowChannelTrayAndUpdateReadySignal) {
    startHost(true);
    ASSERT_EQ(session.waitForMainWindow().size(), 1) << qPrintable(host.readAllStandardError());

    QByteArray signalled;
    // Reading empties the FIFO, so each round adds to what was collected before instead of
    // replacing it.
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return !(signalled += updateReadyReceived()).isEmpty(); }));
    EXPECT_EQ(signalled, QByteArray("ready\n"));

    EXPECT_EQ(ask("call ruvex/window isMaximized"), "reply isMaximized false");
    // The toggle itself answers null, so its effect is checked by asking for the state before and
    // after.
    EXPECT_EQ(ask("call ruvex/window toggleMaximize"), "reply toggleMaximize null");
    EXPECT_EQ(ask("call ruvex/window isMaximized"), "reply isMaximized true");
    EXPECT_EQ(ask("call ruvex/window toggleMaximize"), "reply toggleMaximize null");
    EXPECT_EQ(ask("call ruvex/window isMaximized"), "reply isMaximized false");
    // The capture's overlay opens over everything; Escape closes it.
    EXPECT_EQ(ask("call ruvex/window startScreenshot"), "reply startScreenshot true");
    // The reply does not tell when the overlay is on screen, so the test waits for it; an Escape
    // sent too early would miss it.
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return session.visibleWindows(kOverlay).size() == 1; }));
    EXPECT_TRUE(session.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return session.visibleWindows(kOverlay).isEmpty(); }));
    EXPECT_EQ(ask("call ruvex/window Minimize"), "reply Minimize not_implemented");
    // The desktop's clipboard holds nothing yet.
    EXPECT_EQ(ask("call corvena/windows_clipboard files"), "reply files []");
    EXPECT_EQ(ask("call corvena/windows_clipboard image"), "reply image null");

    // Closing hides the window; the program stays in the tray.
    EXPECT_EQ(ask("call ruvex/window close"), "reply close null");
    EXPECT_TRUE(session.waitForNoMainWindow());
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_EQ(ask("call ruvex/desktop-notifications isForeground"), "reply isForeground false");

    EXPECT_EQ(ask("tray show"), "tray show done");
    EXPECT_EQ(session.waitForMainWindow().size(), 1);

    // Every frame since the first went by without another signal.
    EXPECT_EQ(updateReadyReceived(), QByteArray());

    EXPECT_EQ(ask("tray quit"), "tray quit done");
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
}

// The FIFO and its reader are in place here too, so the silence can only come from the variable
// that was not set.
TEST_F(HostDesktopTest, NoUpdateReadySignalWithoutTheVariable) {
    startHost(false);
    ASSERT_EQ(session.waitForMainWindow().size(), 1) << qPrintable(host.readAllStandardError());
    // A round trip through the program's event loop after the first frame.
    EXPECT_EQ(ask("call ruvex/window isMaximized"), "reply isMaximized false");
    EXPECT_EQ(updateReadyReceived(), QByteArray());
    EXPECT_EQ(ask("tray quit"), "tray quit done");
    EXPECT_TRUE(host.waitForFinished(30000));
}

TEST_F(HostDesktopTest, AltACutsAPartOfTheScreenOntoTheClipboard) {
    startHost(false);
    ASSERT_EQ(session.waitForMainWindow().size(), 1) << qPrintable(host.readAllStandardError());
    ASSERT_TRUE(session.xdotool({QStringLiteral("key"), QStringLiteral("alt+a")}));
    ASSERT_TRUE(DesktopSession::waitUntil([&] { return session.visibleWindows(kOverlay).size() == 1; }));
    // Drags from (100, 120) to (300, 260), a selection of 200 by 140 pixels. The stop at (200,
    // 180) gives the overlay a movement while the button is down, before the final position.
    ASSERT_TRUE(session.xdotool(QStringLiteral("mousemove 100 120 mousedown 1 mousemove 200 180 "
                                               "mousemove 300 260 mouseup 1")
                                    .split(QLatin1Char(' '))));
    ASSERT_TRUE(session.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    // The clipboard is asked only after the overlay has closed. The size of the encoded picture is
    // not fixed, so the reply is compared just up to the bracket before it.
    EXPECT_TRUE(DesktopSession::waitUntil([&] { return session.visibleWindows(kOverlay).isEmpty(); }));
    // What another program would paste: the picture of the selection.
    EXPECT_TRUE(ask("call corvena/windows_clipboard image").startsWith("reply image bytes["));
    EXPECT_EQ(ask("tray quit"), "tray quit done");
    EXPECT_TRUE(host.waitForFinished(30000));
}

}  // namespace
