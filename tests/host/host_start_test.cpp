#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

// Starts the real host program on a private X server and looks at it from
// outside, as a user's desktop would.
namespace {

QString binDir() { return qEnvironmentVariable("CORVENA_BIN_DIR"); }

class VirtualDisplay {
public:
    VirtualDisplay() {
        _server.setProgram(QStringLiteral("Xvfb"));
        // -displayfd 1: the server picks a free display and prints its number.
        _server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        _server.start();
        if (!_server.waitForStarted(10000)) {
            return;
        }
        QDeadlineTimer deadline(20000);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired()) {
            _server.waitForReadyRead(200);
            out += _server.readAllStandardOutput();
        }
        const QByteArray number = out.trimmed();
        if (!number.isEmpty()) {
            _display = QStringLiteral(":") + QString::fromLatin1(number);
        }
    }
    ~VirtualDisplay() {
        _server.terminate();
        _server.waitForFinished(5000);
    }
    const QString& name() const { return _display; }

private:
    QProcess _server;
    QString _display;
};

struct Geometry {
    int x, y, width, height;
};

class HostStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(binDir().isEmpty());
        ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    void start(QProcess& process, const QString& program) const {
        process.setProcessEnvironment(environment());
        process.setProgram(program);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Runs a program to its end; nullopt when it did not end in time.
    std::optional<int> runToEnd(const QString& program, QByteArray* errors = nullptr) const {
        QProcess process;
        start(process, program);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        if (errors != nullptr) {
            *errors = process.readAllStandardError();
        }
        return process.exitCode();
    }

    QStringList mainWindows() const {
        QProcess search;
        search.setProcessEnvironment(environment());
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Corvena$")});
        search.waitForFinished(10000);
        return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    std::optional<Geometry> geometry(const QString& window) const {
        QProcess info;
        info.setProcessEnvironment(environment());
        info.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
        info.waitForFinished(10000);
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        const auto pos = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(out);
        const auto size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
        if (!pos.hasMatch() || !size.hasMatch()) {
            return std::nullopt;
        }
        return Geometry{pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
                        size.captured(2).toInt()};
    }

    QStringList waitForMainWindow() const {
        QDeadlineTimer deadline(30000);
        QStringList found;
        while ((found = mainWindows()).isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(100);
        }
        return found;
    }

    VirtualDisplay display;
    QTemporaryDir runtime;
};

TEST_F(HostStartTest, ShowsTheMainWindowAndStaysSingle) {
    QProcess first;
    start(first, binDir() + QStringLiteral("/Corvena"));
    const QStringList windows = waitForMainWindow();
    ASSERT_EQ(windows.size(), 1) << qPrintable(first.readAllStandardError());
    const auto shown = geometry(windows.first());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 1100);
    EXPECT_EQ(shown->height, 720);
    EXPECT_EQ(shown->x, 10);
    EXPECT_EQ(shown->y, 10);

    // A second start hands over to the first and leaves without a window.
    EXPECT_EQ(runToEnd(binDir() + QStringLiteral("/Corvena")), std::optional<int>(0));
    EXPECT_EQ(mainWindows().size(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

TEST_F(HostStartTest, MissingOrBrokenModuleExitsWithOne) {
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QString program = install.filePath(QStringLiteral("Corvena"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Corvena"), program));

    QByteArray errors;
    EXPECT_EQ(runToEnd(program, &errors), std::optional<int>(1));
    EXPECT_TRUE(errors.contains("data/libapp.so")) << errors.constData();

    ASSERT_TRUE(QDir(install.path()).mkpath(QStringLiteral("data")));
    QFile broken(install.filePath(QStringLiteral("data/libapp.so")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a shared library");
    broken.close();
    EXPECT_EQ(runToEnd(program, &errors), std::optional<int>(1));
    EXPECT_TRUE(errors.contains("cannot load the application module")) << errors.constData();
    EXPECT_TRUE(mainWindows().isEmpty());
}

}  // namespace
