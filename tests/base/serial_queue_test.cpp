/*
 * Drives SerialQueue, which runs coroutine jobs one after another, using Gates that hold a job at
 * its co_await until the test opens them. Tests queue jobs, open the gates in a chosen order and
 * read a log or a flag to see what ran. Results and exceptions travel through the task that run
 * returned, and waitForTask collects them. Jobs refer to local gates and logs, which are therefore
 * declared before the tasks.
 */
#include "core/base/serial_queue.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "support/gate.h"
#include "support/task_helpers.h"

namespace corvena {
namespace {

using testing::waitForTask;

using testing::Gate;

TEST(SerialQueueTest, EachJobStartsAfterThePreviousOneEnded) {
    SerialQueue queue;
    Gate first, second, third;
    std::vector<std::string> log;
    const auto job = [&log](std::string name, Gate& gate, int result) {
        // A lambda coroutine reaches its captures through the lambda object, so the queue has to
        // keep this object alive until the job ends, not just until it starts.
        return [&log, name, &gate, result]() -> QCoro::Task<int> {
            log.push_back(name + " start");
            co_await gate.wait();
            log.push_back(name + " end");
            co_return result;
        };
    };
    auto a = queue.run(job("a", first, 1));
    auto b = queue.run(job("b", second, 2));
    auto c = queue.run(job("c", third, 3));
    EXPECT_FALSE(queue.isIdle());

    // Later jobs may be ready first; they still wait their turn.
    third.open();
    second.open();
    // Gives a job started out of turn the chance to show itself before the log is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(log, std::vector<std::string>{"a start"});

    first.open();
    // Waiting for the last job first shows that the earlier results are kept until someone asks
    // for them.
    EXPECT_EQ(waitForTask(std::move(c)), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_EQ(waitForTask(std::move(a)), 1);
    EXPECT_EQ(waitForTask(std::move(b)), 2);
    EXPECT_TRUE(queue.isIdle());
}

TEST(SerialQueueTest, FailureReachesOnlyItsOwnCaller) {
    SerialQueue queue;
    Gate gate;
    std::vector<std::string> log;
    auto failing = queue.run([&]() -> QCoro::Task<> {
        co_await gate.wait();
        log.push_back("failing");
        throw std::runtime_error("job failed");
    });
    // The body has no co_await or co_return, so this is a plain function that throws while it is
    // being called, before any task exists. The queue must hand that to this caller too and go on.
    auto throwsAtOnce = queue.run([&]() -> QCoro::Task<int> {
        log.push_back("throws at once");
        throw std::logic_error("not even started");
    });
    auto next = queue.run([&]() -> QCoro::Task<std::string> {
        log.push_back("next");
        co_return "next ran";
    });
    gate.open();
    EXPECT_EQ(waitForTask(std::move(next)), "next ran");
    EXPECT_THROW(waitForTask(std::move(failing)), std::runtime_error);
    EXPECT_THROW(waitForTask(std::move(throwsAtOnce)), std::logic_error);
    EXPECT_EQ(log, (std::vector<std::string>{"failing", "throws at once", "next"}));

    // The queue goes on after failures.
    EXPECT_EQ(waitForTask(queue.run([]() -> QCoro::Task<int> { co_return 7; })), 7);
    EXPECT_TRUE(queue.isIdle());
}

TEST(SerialQueueTest, LongChainOfQuickJobsRunsInOrder) {
    SerialQueue queue;
    Gate gate;
    std::vector<int> order;
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(queue.run([&]() -> QCoro::Task<> { co_await gate.wait(); }));
    // The jobs pile up behind the closed gate and none of them suspends. Starting each from inside
    // the end of the one before would nest 20,000 calls deep.
    for (int i = 0; i < 20000; ++i) {
        tasks.push_back(queue.run([&order, i]() -> QCoro::Task<> {
            order.push_back(i);
            co_return;
        }));
    }
    gate.open();
    waitForTask(std::move(tasks.back()));
    ASSERT_EQ(order.size(), 20000u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SerialQueueTest, DestroyingTheQueueFailsWaitingJobsButLetsTheRunningOneEnd) {
    Gate gate;
    bool waitingRan = false;
    auto queue = std::make_unique<SerialQueue>();
    auto running = queue->run([&]() -> QCoro::Task<int> {
        co_await gate.wait();
        co_return 1;
    });
    auto waiting = queue->run([&]() -> QCoro::Task<> {
        waitingRan = true;
        co_return;
    });
    queue.reset();
    // Checked before the gate opens, so the waiting job's failure cannot depend on the running one
    // ending.
    EXPECT_THROW(waitForTask(std::move(waiting)), StateException);
    gate.open();
    EXPECT_EQ(waitForTask(std::move(running)), 1);
    EXPECT_FALSE(waitingRan);
}

}  // namespace
}  // namespace corvena
