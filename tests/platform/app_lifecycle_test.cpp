/*
 * Checks how the application's lifecycle state is worked out and announced. The first test feeds
 * fixed inputs to the static derive function, with no window involved. The other two drive a real
 * QWindow and the Qt event loop, where the state follows from what the window and application
 * report. Events must be processed after each window change before the state is read, because the
 * platform may deliver them later.
 */
#include "platform/app_lifecycle.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <memory>
#include <vector>

namespace corvena {
namespace {

using State = AppLifecycle::State;

// Test discovery starts this binary without the test environment; never let
// it look for a display. Runs before main() creates the application.
const bool kOffscreen = [] {
    // A platform already set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

TEST(AppLifecycleTest, DerivesStateFromItsInputs) {
    struct Case {
        AppLifecycle::Inputs inputs;
        State expected;
    };
    // The rows fix which input wins. The first flag set, or the second clear, gives detached
    // whatever follows. A suspended application is paused even with a visible window, and a hidden
    // application is hidden even with an active one. A minimized window is hidden, not inactive.
    // Only a visible, active window in an active application is resumed.
    const Case cases[] = {
        {{false, true, QWindow::Windowed, true, Qt::ApplicationActive}, State::resumed},
        {{false, true, QWindow::Maximized, true, Qt::ApplicationActive}, State::resumed},
        {{false, true, QWindow::FullScreen, true, Qt::ApplicationActive}, State::resumed},
        {{false, true, QWindow::Windowed, false, Qt::ApplicationActive}, State::inactive},
        {{false, true, QWindow::Windowed, true, Qt::ApplicationInactive}, State::inactive},
        {{false, true, QWindow::Minimized, false, Qt::ApplicationInactive}, State::hidden},
        {{false, true, QWindow::Hidden, false, Qt::ApplicationActive}, State::hidden},
        {{false, true, QWindow::Windowed, true, Qt::ApplicationHidden}, State::hidden},
        {{false, true, QWindow::Windowed, false, Qt::ApplicationSuspended}, State::paused},
        {{false, false, QWindow::Hidden, false, Qt::ApplicationActive}, State::detached},
        {{true, true, QWindow::Windowed, true, Qt::ApplicationActive}, State::detached},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppLifecycle::derive(c.inputs), c.expected)
            << "visibility " << c.inputs.visibility << " active " << c.inputs.windowActive << " app "
            << c.inputs.applicationState;
    }
}

// Takes one window through attach, show, minimize, restore, hide and destruction, and records each
// signal on the way.
TEST(AppLifecycleTest, FollowsTheWindowAndSignalsOnlyRealChanges) {
    AppLifecycle lifecycle;
    std::vector<State> changes;
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged,
                     [&changes](State state) { changes.push_back(state); });
    EXPECT_EQ(lifecycle.state(), State::detached);

    auto window = std::make_unique<QWindow>();
    window->resize(200, 100);
    lifecycle.setWindow(window.get());
    // The window has not been shown yet, so attaching it gives hidden at once, without any event
    // processing.
    EXPECT_EQ(lifecycle.state(), State::hidden);
    lifecycle.setWindow(window.get());  // same window: no change

    window->show();
    window->requestActivate();
    QCoreApplication::processEvents();
    const State shown = lifecycle.state();
    // Whether the platform grants activation is not certain, so both states pass here. The next
    // check ties the state to what the window itself reports.
    EXPECT_TRUE(shown == State::resumed || shown == State::inactive) << static_cast<int>(shown);
    EXPECT_EQ(window->isActive(), shown == State::resumed);

    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), State::hidden);

    window->showNormal();
    QCoreApplication::processEvents();
    window->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(lifecycle.state(), State::hidden);

    // Destroys the window while it is still set, so the lifecycle has to notice the loss by
    // itself.
    window.reset();
    EXPECT_EQ(lifecycle.state(), State::detached);

    // Every signal carried a new state, each different from the one before.
    State previous = State::detached;
    // Starts from detached, the state before the first signal, so the first signal is checked too.
    for (const State state : changes) {
        EXPECT_NE(state, previous);
        previous = state;
    }
    EXPECT_EQ(previous, State::detached);
    // With every step taking effect there are six: hidden, shown, hidden, shown, hidden, detached.
    // Activation arriving separately can add inactive before resumed, so only a lower bound is
    // set.
    EXPECT_GE(changes.size(), 5u);
}

// The window is still alive and visible at the last check, so detached can come only from
// quitting.
TEST(AppLifecycleTest, QuittingDetaches) {
    AppLifecycle lifecycle;
    QWindow window;
    window.show();
    lifecycle.setWindow(&window);
    QCoreApplication::processEvents();
    ASSERT_NE(lifecycle.state(), State::detached);

    // Quit has no effect before the event loop runs, so it is queued to fire once exec has
    // started.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();  // emits aboutToQuit on the way out
    EXPECT_EQ(lifecycle.state(), State::detached);
}

}  // namespace
}  // namespace corvena
