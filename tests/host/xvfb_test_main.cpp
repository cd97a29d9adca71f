/*
 * Gives a GoogleTest binary a QApplication to run its tests in. The environment is complete before
 * the QApplication is built, because Qt chooses its platform plugin and opens the display at that
 * point.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "xvfb_session.h"

// Runs the tests in this process on a private X server of their own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A value already set by the caller wins over the folder compiled in.
    if (!qEnvironmentVariableIsSet("CORVENA_BIN_DIR")) {
        qputenv("CORVENA_BIN_DIR", CORVENA_TEST_BIN_DIR);
    }
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    std::unique_ptr<corvena::testing::VirtualDisplay> display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        display = std::make_unique<corvena::testing::VirtualDisplay>();
        if (display->name().isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        qputenv("DISPLAY", display->name().toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
        // Nothing here talks to the user's session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvena-test-bus");
    }
    int code = 0;
    {
        // Built after `display` and destroyed at the end of this block, so its X connection closes
        // while the server still runs.
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
