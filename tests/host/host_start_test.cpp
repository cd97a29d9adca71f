#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "xvfb_session.h"

// Starts the real host program on a private X server and looks at it from
// outside, as a user's desktop would.
namespace {

using corvena::testing::binDir;
using corvena::testing::DesktopSession;

// The FFmpeg libraries mapped into a running process.
QStringList ffmpegLibrariesOf(qint64 processId) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(processId));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("(maps unreadable)")};
    }
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        const QString name = QString::fromLocal8Bit(line.mid(slash + 1));
        if (slash >= 0 &&
            (name.startsWith(QLatin1String("libav")) || name.startsWith(QLatin1String("libsw"))) &&
            !found.contains(name)) {
            found.append(name);
        }
    }
    return found;
}

// Whether this machine has a graphics device that renders.
bool hasRenderNode() {
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

class HostStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.problem().isEmpty()) << qPrintable(session.problem()); }

    DesktopSession session;
};

TEST_F(HostStartTest, ShowsTheMainWindowAndStaysSingle) {
    QProcess first;
    ASSERT_TRUE(session.start(first, binDir() + QStringLiteral("/Corvena")));
    const QStringList windows = session.waitForMainWindow();
    ASSERT_EQ(windows.size(), 1) << qPrintable(first.readAllStandardError());
    const auto shown = session.geometry(windows.first());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 1100);
    EXPECT_EQ(shown->height, 720);
    EXPECT_EQ(shown->x, 10);
    EXPECT_EQ(shown->y, 10);
    // FFmpeg is loaded with the media module on the first video or file picture, not at start.
    const QStringList ffmpeg = ffmpegLibrariesOf(first.processId());
    EXPECT_TRUE(ffmpeg.isEmpty()) << qPrintable(ffmpeg.join(QStringLiteral(", ")));

    // A second start hands over to the first and leaves without a window.
    EXPECT_EQ(session.runToEnd(binDir() + QStringLiteral("/Corvena")), std::optional<int>(0));
    EXPECT_EQ(session.mainWindows().size(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

TEST_F(HostStartTest, WithoutAGraphicsDeviceTheWindowIsDrawnByTheSoftwareRenderer) {
    if (hasRenderNode()) {
        GTEST_SKIP() << "this machine has a graphics device that renders";
    }
    // Whatever the test's own environment chose is not the program's choice; Qt names the
    // scene graph backend it loads.
    QProcessEnvironment environment;
    for (const char* name :
         {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE"}) {
        environment.insert(QString::fromLatin1(name), QString());
    }
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.general=true"));
    QProcess program;
    ASSERT_TRUE(session.start(program, binDir() + QStringLiteral("/Corvena"), {}, environment));
    ASSERT_EQ(session.waitForMainWindow().size(), 1);
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
    const QByteArray errors = program.readAllStandardError();
    EXPECT_TRUE(errors.contains("Loading backend software")) << errors.constData();
}

TEST_F(HostStartTest, MissingOrBrokenModuleExitsWithOne) {
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QString program = corvena::testing::installHost(install, {});
    ASSERT_FALSE(program.isEmpty());

    QByteArray errors;
    EXPECT_EQ(session.runToEnd(program, &errors), std::optional<int>(1));
    EXPECT_TRUE(errors.contains("data/libapp.so")) << errors.constData();

    ASSERT_TRUE(QDir(install.path()).mkpath(QStringLiteral("data")));
    QFile broken(install.filePath(QStringLiteral("data/libapp.so")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a shared library");
    broken.close();
    EXPECT_EQ(session.runToEnd(program, &errors), std::optional<int>(1));
    EXPECT_TRUE(errors.contains("cannot load the application module")) << errors.constData();
    EXPECT_TRUE(session.mainWindows().isEmpty());
}

}  // namespace
