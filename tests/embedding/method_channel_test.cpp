/*
 * Sends method calls between two MethodChannel objects of the same name, one on each end of a
 * LocalMessengerLink, all inside one process. The tests install a handler on one end, invoke from
 * the other and then pump the Qt event loop until the reply callback or the handler has stored
 * what they wait for. Waiting is bounded by a deadline, so a lost message shows up as an empty
 * optional instead of a hang. The cases cover normal answers, handlers that fail, names nobody
 * handles, answers given from a worker thread, and calls in the opposite direction.
 */
#include "embedding/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtConcurrent>
#include <optional>

#include "embedding/local_messenger.h"

using namespace corvena::embedding;

namespace {

// Runs the event loop until a reply arrived (or a generous time is up).
std::optional<MethodReply> callAndWait(MethodChannel& channel, const std::string& method,
                                       const EncodableValue& args = {}, int* replies = nullptr) {
    std::optional<MethodReply> reply;
    // Counted apart from the reply, because a second callback would overwrite the first one and
    // leave no other trace.
    int count = 0;
    channel.invokeMethod(method, args, [&](const MethodReply& r) {
        reply = r;
        ++count;
    });
    QDeadlineTimer deadline(5000);
    while (!reply && !deadline.hasExpired()) {
        // The 20 ms cap brings control back to the deadline check even when events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Let any wrong second answer arrive before counting.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    if (replies != nullptr) {
        *replies = count;
    }
    // Still empty when the time ran out, so callers assert on it before reading the value.
    return reply;
}

class MethodChannelTest : public ::testing::Test {
protected:
    // Must stay the first member: both channels are built from it, and members are destroyed in
    // reverse order, so the link outlives them.
    LocalMessengerLink link;
    MethodChannel hostSide{link.host(), "ruvex/window"};
    MethodChannel appSide{link.app(), "ruvex/window"};
};

}  // namespace

TEST_F(MethodChannelTest, DeliversArgumentsAndAnswersOnce) {
    hostSide.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "echo") {
            result->success(call.arguments);
            result->error("late", "ignored");  // a second answer never reaches the caller
        } else {
            result->notImplemented();
        }
    });
    // 1 << 40 is 1099511627776, too large for 32 bits, so the comparison below would notice an
    // integer narrowed on the way.
    const EncodableValue args = EncodableMap{{"a", std::int64_t{1} << 40}, {"b", EncodableList{"x", 2.5}}};
    int replies = 0;
    const auto echoed = callAndWait(appSide, "echo", args, &replies);
    ASSERT_TRUE(echoed);
    ASSERT_TRUE(std::holds_alternative<MethodSuccess>(*echoed));
    EXPECT_EQ(std::get<MethodSuccess>(*echoed).value, args);
    EXPECT_EQ(replies, 1);

    const auto unknown = callAndWait(appSide, "unknown");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(*unknown));
}

// Covers three ways a handler can go wrong: it throws before answering, throws after answering, or
// returns without an answer. In each case the caller must get one reply.
TEST_F(MethodChannelTest, FailuresStillAnswerExactlyOnce) {
    hostSide.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "throw") {
            // Unwinding destroys the unanswered result as well, yet the expected code is
            // handler_failed and not no_reply. The exception has to win over the answer for a
            // dropped result.
            throw std::runtime_error("disk on fire");
        }
        if (call.method == "answerThenThrow") {
            result->success(true);
            // The success has already been given, so this exception must neither replace it nor
            // add a second reply.
            throw std::runtime_error("after the answer");
        }
        // "drop": the result goes out of scope unanswered.
    });
    struct Case {
        std::string method;
        std::string expectedCode;  // empty: success expected
    };
    for (const Case& c :
         std::vector<Case>{{"throw", "handler_failed"}, {"answerThenThrow", ""}, {"drop", "no_reply"}}) {
        int replies = 0;
        const auto reply = callAndWait(appSide, c.method, {}, &replies);
        ASSERT_TRUE(reply) << c.method;
        EXPECT_EQ(replies, 1) << c.method;
        if (c.expectedCode.empty()) {
            EXPECT_TRUE(std::holds_alternative<MethodSuccess>(*reply)) << c.method;
        } else {
            ASSERT_TRUE(std::holds_alternative<MethodError>(*reply)) << c.method;
            EXPECT_EQ(std::get<MethodError>(*reply).code, c.expectedCode);
        }
    }
    // The handler has already thrown once and must still serve calls. The exception's what() text
    // is expected as the error message.
    const auto thrown = callAndWait(appSide, "throw");
    EXPECT_EQ(std::get<MethodError>(*thrown).message, "disk on fire");
}

TEST_F(MethodChannelTest, ChannelWithoutHandlerIsNotImplemented) {
    // The fixture's host channel has another name and no handler here, so this reply cannot come
    // from handler code.
    MethodChannel other(link.app(), "ruvex/video-edit");
    const auto reply = callAndWait(other, "inspect");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::holds_alternative<MethodNotImplemented>(*reply));
}

TEST_F(MethodChannelTest, LateAnswerFromWorkerArrivesOnMainThread) {
    // Owns the result beyond the handler's return, since the worker only borrows a raw pointer to
    // it.
    std::unique_ptr<MethodResult> kept;
    QFuture<void> worker;
    hostSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
        kept = std::move(result);
        worker = QtConcurrent::run([result = kept.get()] { result->success(std::int32_t{42}); });
    });
    std::optional<MethodReply> reply;
    QThread* replyThread = nullptr;
    appSide.invokeMethod("work", {}, [&](const MethodReply& r) {
        reply = r;
        replyThread = QThread::currentThread();
    });
    QDeadlineTimer deadline(5000);
    while (!reply && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The reply may be seen while success() is still running on the worker. Waiting here, before
    // an assertion can leave the test, keeps the result alive until that call has ended.
    worker.waitForFinished();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::get<MethodSuccess>(*reply).value, EncodableValue(std::int32_t{42}));
    EXPECT_EQ(replyThread, QCoreApplication::instance()->thread());
}

TEST_F(MethodChannelTest, HostCallsReachTheAppSide) {
    std::optional<MethodCall> received;
    appSide.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        received = call;
        result->success();
    });
    // No reply callback is passed, so the loop below waits for the handler's copy of the call
    // instead.
    hostSide.invokeMethod("screenshotCopied", EncodableMap{{"path", "/tmp/shot.png"}});
    QDeadlineTimer deadline(5000);
    while (!received && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(received->method, "screenshotCopied");
    EXPECT_EQ(*received->arguments.find("path"), EncodableValue("/tmp/shot.png"));
}
