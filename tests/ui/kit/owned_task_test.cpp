// A coroutine that belongs to an object: it goes on while the object is there,
// and once the object is gone it ends at its wait (the locals go, no line after
// the wait runs, its awaiter hears OwnerGone) whatever the wait was.
#include "ui/kit/owned_task.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "support/api_test_support.h"
#include "ui/kit/owner_waits.h"

namespace corvena::ui {
namespace {

using Result = api::AsyncResult<int>;

// Tells the log when the frame holding it goes.
class Local {
public:
    explicit Local(QStringList& log) : _log(log) {}
    ~Local() { _log << u"local gone"_qs; }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

private:
    QStringList& _log;
};

QCoro::Task<int> plainWait(std::shared_ptr<Result> result) {
    auto waiting = Result::wait(result);
    co_return co_await waiting;
}

class Page : public QObject {
    Q_OBJECT

public:
    explicit Page(QStringList& log) : _log(&log) {}

    // Each reads the page after its wait, so that a frame going on after the
    // page's end would touch freed memory.
    OwnedTask<int> awaitResult(std::shared_ptr<Result> result) {
        const Local local(*_log);
        auto waiting = Result::wait(result);
        const int value = co_await waiting;
        *_log << u"after %1"_qs.arg(value);
        co_return value + _offset;
    }
    OwnedTask<int> awaitTask(std::shared_ptr<Result> result) {
        const Local local(*_log);
        auto task = plainWait(result);
        const int value = co_await std::move(task);
        *_log << u"after %1"_qs.arg(value);
        co_return value + _offset;
    }
    OwnedTask<int> awaitOwned(std::shared_ptr<Result> result) {
        const Local local(*_log);
        auto inner = awaitResult(result);
        const int value = co_await std::move(inner);
        *_log << u"outer after %1"_qs.arg(value);
        co_return value + _offset;
    }
    // A runner handed a step: the step's closure holds a local, and the step reads
    // its captures and the page after its wait.
    OwnedTask<int> awaitStep(std::shared_ptr<Result> result) {
        OwnedStep<Page, int, int> step = [held = std::make_shared<Local>(*_log), result, log = _log](
                                             QPointer<Page> self, int offset) -> OwnedTask<int> {
            auto waiting = Result::wait(result);
            const int value = co_await waiting;
            *log << u"step after %1"_qs.arg(value);
            co_return value + offset + self->_offset;
        };
        auto running = runStep(QPointer<Page>(this), std::move(step), 10);
        const int value = co_await std::move(running);
        *_log << u"after %1"_qs.arg(value - 110);
        co_return value;
    }
    OwnedTask<int> awaitTimer() {
        const Local local(*_log);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        *_log << u"after timer"_qs;
        co_return _offset;
    }
    // The page goes before the wait starts (a step that closed it).
    OwnedTask<int> leaveThenWait(std::function<void()> leave, std::shared_ptr<Result> result) {
        const Local local(*_log);
        leave();
        auto waiting = Result::wait(result);
        const int value = co_await waiting;
        *_log << u"after %1"_qs.arg(value);
        co_return value + _offset;
    }
    OwnedTask<void> failAfter(std::shared_ptr<Result> result) {
        auto waiting = Result::wait(result);
        co_await waiting;
        throw std::runtime_error("refused");
    }
    // A question held until the user answers through the page's own signal.
    OwnedTask<int> ask(bool& refused) {
        FallbackAnswer refusal([&refused] { refused = true; });
        const QString name = co_await ownSignal(this, &Page::answered);
        refusal.settle();
        *_log << u"answered "_qs + name;
        co_return _offset;
    }
    static OwnedTask<int> guardedBy(QPointer<Page> page, std::shared_ptr<Result> result) {
        auto waiting = Result::wait(result);
        const int value = co_await waiting;
        *page->_log << u"after %1"_qs.arg(value);
        co_return value;
    }

    int _offset = 100;

signals:
    void answered(const QString& name);

private:
    QStringList* _log;
};

// What awaiting the owned task from outside gave.
struct Outcome {
    std::optional<int> value;
    bool ownerGone = false;
    QString failure;
};

QCoro::Task<void> watch(OwnedTask<int> task, std::shared_ptr<std::optional<Outcome>> outcome) {
    Outcome seen;
    try {
        seen.value = co_await task;
    } catch (const OwnerGone&) {
        seen.ownerGone = true;
    } catch (const std::exception& failure) {
        seen.failure = QString::fromUtf8(failure.what());
    }
    *outcome = seen;
}

struct Case {
    const char* name;
    std::function<OwnedTask<int>(Page&, std::shared_ptr<Result>)> start;
    QStringList untilClosed;  // what the log holds once the page has gone and the wait settled
};

const Case kCases[] = {
    {"AsyncResult", [](Page& page, auto result) { return page.awaitResult(result); }, {u"local gone"_qs}},
    {"QCoroTask", [](Page& page, auto result) { return page.awaitTask(result); }, {u"local gone"_qs}},
    {"NestedOwnedTask",
     [](Page& page, auto result) { return page.awaitOwned(result); },
     {u"local gone"_qs, u"local gone"_qs}},
    {"QPointerParameter", [](Page& page, auto result) { return Page::guardedBy(&page, result); }, {}},
    {"StepOfARunner", [](Page& page, auto result) { return page.awaitStep(result); }, {u"local gone"_qs}},
};

class OwnedTaskClosed : public ::testing::TestWithParam<Case> {};

TEST_P(OwnedTaskClosed, GoesOnWhileTheOwnerIsThere) {
    QStringList log;
    Page page(log);
    const auto result = std::make_shared<Result>();
    const auto outcome = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<void> watching = watch(GetParam().start(page, result), outcome);
    EXPECT_FALSE(outcome->has_value());
    result->setValue(1);
    ASSERT_TRUE(apitest::waitUntil([&] { return outcome->has_value(); }));
    EXPECT_FALSE((*outcome)->ownerGone);
    EXPECT_GE((*outcome)->value.value_or(0), 1);
    EXPECT_TRUE(log.contains(u"after 1"_qs)) << log.join(u'|').toStdString();
}

// Once the page has gone the frame ends at its wait, whether the wait comes back after
// the page's end or never would (a question the page held, a signal of its own): the
// locals go, no line after the wait runs, and a late answer finds nothing to resume.
TEST_P(OwnedTaskClosed, EndsAtItsWaitOnceTheOwnerWent) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered after the end" : "never answered");
        QStringList log;
        auto page = std::make_unique<Page>(log);
        const auto result = std::make_shared<Result>();
        const auto outcome = std::make_shared<std::optional<Outcome>>();
        QCoro::Task<void> watching = watch(GetParam().start(*page, result), outcome);
        page.reset();
        if (answered) {
            result->setValue(1);
        }
        ASSERT_TRUE(apitest::waitUntil([&] { return outcome->has_value(); }));
        EXPECT_TRUE((*outcome)->ownerGone);
        EXPECT_EQ(log, GetParam().untilClosed);
        // A plain task still waiting inside the ended frame ends too.
        result->setValue(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(log, GetParam().untilClosed);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, OwnedTaskClosed, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwnedTask, EndsAtAWaitStartedAfterTheOwnerWent) {
    QStringList log;
    auto page = std::make_unique<Page>(log);
    const auto result = std::make_shared<Result>();
    result->setValue(1);  // ready at once: only the owner's end stops the frame
    const auto outcome = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<void> watching = watch(page->leaveThenWait([&] { page.reset(); }, result), outcome);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_TRUE((*outcome)->ownerGone);
    EXPECT_EQ(log, QStringList{u"local gone"_qs});

    // A timer's wait, which the owner's end interrupts.
    page = std::make_unique<Page>(log);
    log.clear();
    const auto timed = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<void> timing = watch(page->awaitTimer(), timed);
    page.reset();
    ASSERT_TRUE(apitest::waitUntil([&] { return timed->has_value(); }));
    EXPECT_TRUE((*timed)->ownerGone);
    EXPECT_EQ(log, QStringList{u"local gone"_qs});
    // The timer's own task runs on detached until it fires; a timer started now fires
    // after it, so its frame is gone before the test ends.
    bool timerRunOut = false;
    QTimer::singleShot(std::chrono::milliseconds(1), [&] { timerRunOut = true; });
    ASSERT_TRUE(apitest::waitUntil([&] { return timerRunOut; }));
    EXPECT_EQ(log, QStringList{u"local gone"_qs});
}

TEST(OwnedTask, HandsOnItsFailureAndItsValue) {
    QStringList log;
    Page page(log);
    const auto result = std::make_shared<Result>();
    result->setValue(7);
    auto ready = page.awaitResult(result);
    EXPECT_TRUE(ready.isReady());
    const auto outcome = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<void> watching = watch(std::move(ready), outcome);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->value, 107);

    const auto refusing = std::make_shared<Result>();
    bool failed = false;
    auto failing = [&](OwnedTask<void> task) -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (const std::runtime_error&) {
            failed = true;
        }
    };
    QCoro::Task<void> failure = failing(page.failAfter(refusing));
    refusing->setValue(1);
    EXPECT_TRUE(apitest::waitUntil([&] { return failed; }));
}

// The page's own signal comes back when the page goes, and a question it held gives
// its fallback answer then, not otherwise.
TEST(OwnedTask, AQuestionOfAPageThatWentGivesItsFallbackAnswer) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "answered");
        QStringList log;
        auto page = std::make_unique<Page>(log);
        bool refused = false;
        const auto outcome = std::make_shared<std::optional<Outcome>>();
        QCoro::Task<void> watching = watch(page->ask(refused), outcome);
        if (closed) {
            page.reset();
        } else {
            emit page->answered(u"yes"_qs);
        }
        ASSERT_TRUE(apitest::waitUntil([&] { return outcome->has_value(); }));
        EXPECT_EQ((*outcome)->ownerGone, closed);
        EXPECT_EQ(refused, closed);
        EXPECT_EQ(log, closed ? QStringList() : QStringList{u"answered yes"_qs});
    }
}

// A task held as a QCoro::Task (an opener's std::function) ends the same way.
TEST(OwnedTask, AsAQCoroTaskEndsWithItsOwner) {
    QStringList log;
    auto page = std::make_unique<Page>(log);
    const auto result = std::make_shared<Result>();
    bool gone = false;
    auto awaiting = [&](QCoro::Task<int> task) -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (const OwnerGone&) {
            gone = true;
        }
    };
    QCoro::Task<void> watching = awaiting(page->awaitResult(result));
    page.reset();
    result->setValue(1);
    EXPECT_TRUE(apitest::waitUntil([&] { return gone; }));
    EXPECT_EQ(log, QStringList{u"local gone"_qs});
}

}  // namespace
}  // namespace corvena::ui

#include "owned_task_test.moc"
