#include <gtest/gtest.h>

#ifdef CORVENA_TEST_GUI
#include <unistd.h>

#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

void setDefault(const char* name, const QByteArray& value) {
    if (!qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Where the built programs and the sources are; a test binary run by hand
    // finds them as well as one run by CTest.
    setDefault("CORVENA_BIN_DIR", CORVENA_TEST_BIN_DIR);
    setDefault("CORVENA_SOURCE_DIR", CORVENA_TEST_SOURCE_DIR);
#ifdef CORVENA_TEST_GUI
    // CTest lists the tests by running the binary without the test
    // environment; views never need a real display here.
    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QT_QUICK_BACKEND", "software");
    // Chromium refuses to start its sandbox for root, as containers and CI run the tests.
    if (geteuid() == 0) {
        setDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
#ifdef CORVENA_TEST_GUI
    // Web views (Qt WebEngine) share OpenGL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
