// The app's side of the window channel, against a host end of a local link.
#include "core/desktop/windows_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>
#include <vector>

#include "core/base/errors.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/task_helpers.h"

namespace corvena::desktop {
namespace {

using embedding::EncodableValue;
using embedding::LocalMessengerLink;
using embedding::MethodCall;
using embedding::MethodChannel;
using embedding::MethodReply;
using embedding::MethodResult;
using testing::waitForTask;

// Each test scripts the host's answers through two channels on the link's host end and drives the
// window on its app end. Both channels record into the same list, so a test can check which
// methods arrived and in what order.
class WindowsWindowTest : public ::testing::Test {
protected:
    // The host's window channel answers with `reply` and records the methods.
    void answerWindow(std::function<void(const MethodCall&, MethodResult&)> reply) {
        // Setting a handler replaces the one before, so a test can change the answers midway. The
        // recorded calls are kept across the change.
        windowHost.setMethodCallHandler(
            [this, reply = std::move(reply)](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                // Recorded before the reply, so calls that are answered with an error are listed
                // too.
                calls.push_back(call.method);
                reply(call, *result);
            });
    }
    void answerNotifications(std::function<void(MethodResult&)> reply) {
        notificationsHost.setMethodCallHandler(
            [this, reply = std::move(reply)](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                calls.push_back(call.method);
                // The scripted reply is given only to the two full-screen methods, and only when
                // they come without arguments. A wrong name or an unexpected argument therefore
                // cannot pass as a success.
                if (call.arguments.isNull() &&
                    (call.method == "toggleFullscreen" || call.method == "exitFullscreen")) {
                    reply(*result);
                } else {
                    result->notImplemented();
                }
            });
    }

    // What the app answered to the host's call.
    MethodReply hostCalls(const std::string& method) {
        // The reply comes through a callback, so the wait runs until it has been stored. If it
        // never comes, the caller gets an "unanswered" error in place of an empty optional, which
        // fails the checks the tests make on the reply.
        std::optional<MethodReply> answer;
        windowHost.invokeMethod(method, {}, [&](const MethodReply& reply) { answer = reply; });
        EXPECT_TRUE(apitest::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(embedding::MethodError{"unanswered", {}, {}});
    }

    // Turns a thrown platform error into its code for one-line comparisons. A task that finishes
    // gives "none", whether its flag is true or false.
    std::string failureOf(QCoro::Task<bool> task) {
        try {
            waitForTask(std::move(task));
        } catch (const PlatformException& failure) {
            return failure.code();
        }
        return "none";
    }

    // Declared first because the two channels and the window are all built on its ends and must be
    // gone before it is.
    LocalMessengerLink link;
    MethodChannel windowHost{link.host(), WindowsWindow::kChannel};
    MethodChannel notificationsHost{link.host(), WindowsWindow::kNotificationsChannel};
    WindowsWindow window{link.app()};
    std::vector<std::string> calls;
};

TEST_F(WindowsWindowTest, WindowMethodsReachTheHostAndTheirFailuresAreDropped) {
    answerWindow([](const MethodCall& call, MethodResult& result) {
        if (call.method == "close") {
            // The one failing method in the loop below. Its error must be swallowed by invoke, as
            // a throw there would end the test.
            result.error("window_gone", "no main window");
        } else if (call.method == "isMaximized") {
            result.success(true);
        } else {
            result.success();
        }
    });
    for (const char* method : {"minimize", "toggleMaximize", "close", "startDrag"}) {
        waitForTask(window.invoke(method));
    }
    EXPECT_EQ(waitForTask(window.isMaximized()), std::optional<bool>(true));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"minimize", "toggleMaximize", "close", "startDrag", "isMaximized"}));

    // Anything but a flag, a host failure, and a host without the channel say nothing.
    const std::pair<const char*, std::function<void(MethodResult&)>> unknown[] = {
        {"empty answer", [](MethodResult& result) { result.success(); }},
        {"text answer", [](MethodResult& result) { result.success("yes"); }},
        {"failure", [](MethodResult& result) { result.error("platform", "broken"); }},
        {"not implemented", [](MethodResult& result) { result.notImplemented(); }},
    };
    // The answer must be empty and not false: false would claim that the window is known not to be
    // maximized.
    for (const auto& [name, reply] : unknown) {
        // The init-capture gives the handler its own copy of the reply under test.
        answerWindow([reply = reply](const MethodCall&, MethodResult& result) { reply(result); });
        EXPECT_EQ(waitForTask(window.isMaximized()), std::nullopt) << name;
    }
    // An empty handler takes the host off the channel, so the calls below find no receiver. The
    // query gives no value and invoke still returns without throwing.
    windowHost.setMethodCallHandler({});
    EXPECT_EQ(waitForTask(window.isMaximized()), std::nullopt);
    waitForTask(window.invoke("minimize"));
}

TEST_F(WindowsWindowTest, TheScreenshotHandlerAnswersEveryHostCall) {
    // Without a handler nobody takes the host's call, which the host does not mind.
    EXPECT_TRUE(std::holds_alternative<embedding::MethodNotImplemented>(hostCalls("screenshotCopied")));

    int copied = 0;
    window.setScreenshotCopiedHandler([&] { ++copied; });
    EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(hostCalls("screenshotCopied")));
    EXPECT_EQ(copied, 1);
    // A method the app does not know is still answered with success and a null value, and the copy
    // counter must not move.
    const MethodReply other = hostCalls("somethingElse");
    ASSERT_TRUE(std::holds_alternative<embedding::MethodSuccess>(other));
    EXPECT_TRUE(std::get<embedding::MethodSuccess>(other).value.isNull());
    EXPECT_EQ(copied, 1);

    window.setScreenshotCopiedHandler({});
    // After the handler is cleared either a plain success or "not implemented" will do. Only an
    // error is ruled out.
    EXPECT_FALSE(std::holds_alternative<embedding::MethodError>(hostCalls("screenshotCopied")));
    EXPECT_EQ(copied, 1);
}

TEST_F(WindowsWindowTest, TheHandlerLeavesWithTheWindow) {
    int copied = 0;
    {
        // A second window on the same link, so that its lifetime can end inside the test. The
        // fixture's own window sets no screenshot handler here and cannot answer in its place.
        WindowsWindow second(link.app());
        second.setScreenshotCopiedHandler([&] { ++copied; });
        EXPECT_TRUE(std::holds_alternative<embedding::MethodSuccess>(hostCalls("screenshotCopied")));
    }
    // The destructor must unregister the handler. Otherwise the host's call would still be taken
    // and the counter would reach 2.
    EXPECT_TRUE(std::holds_alternative<embedding::MethodNotImplemented>(hostCalls("screenshotCopied")));
    EXPECT_EQ(copied, 1);
}

TEST_F(WindowsWindowTest, FullScreenGoesOverTheNotificationChannel) {
    // The host's answer becomes a plain bool here, with null read as false. This differs from the
    // maximized query, where an answer without a flag stays unknown.
    const std::pair<EncodableValue, bool> answers[] = {
        {EncodableValue(true), true},
        {EncodableValue(false), false},
        {EncodableValue(), false},
    };
    for (const auto& [answer, expected] : answers) {
        answerNotifications([answer = answer](MethodResult& result) { result.success(answer); });
        EXPECT_EQ(waitForTask(window.toggleFullscreen()), expected) << embedding::describe(answer);
    }
    // Answered by the handler left from the last round, whose null value is enough for leaving
    // full screen.
    waitForTask(window.exitFullscreen());
    EXPECT_EQ(calls, (std::vector<std::string>{"toggleFullscreen", "toggleFullscreen", "toggleFullscreen",
                                               "exitFullscreen"}));

    // Unlike the window methods, full-screen failures reach the caller with the host's code
    // unchanged, for entering and for leaving.
    answerNotifications([](MethodResult& result) { result.error("fullscreen_failed", "no window"); });
    EXPECT_EQ(failureOf(window.toggleFullscreen()), "fullscreen_failed");
    try {
        waitForTask(window.exitFullscreen());
        ADD_FAILURE() << "left full screen";
    } catch (const PlatformException& failure) {
        EXPECT_EQ(failure.code(), "fullscreen_failed");
    }

    notificationsHost.setMethodCallHandler({});
    // An absent host is an error here too, where the maximized query would only give an empty
    // result.
    EXPECT_EQ(failureOf(window.toggleFullscreen()), "missing_plugin");
}

}  // namespace
}  // namespace corvena::desktop
