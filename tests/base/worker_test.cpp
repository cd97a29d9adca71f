/*
 * Checks that onWorker runs a function on another thread and brings its result or its exception
 * back to the thread that waits in waitForTask.
 */
#include "core/base/worker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <memory>
#include <vector>

#include "core/base/errors.h"
#include "support/task_helpers.h"

namespace corvena {
namespace {

using testing::waitForTask;

// Counts the copies made of it on the way back from the worker.
struct Counted {
    explicit Counted(int* copies) : copies(copies) {}
    // Counts through a pointer to the test's own counter, so copies of any instance add to one
    // total. Moves are not counted.
    Counted(const Counted& other) : copies(other.copies), rows(other.rows) { ++*copies; }
    Counted(Counted&&) noexcept = default;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) noexcept = default;

    int* copies;
    std::vector<int> rows = std::vector<int>(1000, 7);
};

TEST(WorkerTest, TheResultComesBackFromAnotherThreadWithoutACopy) {
    int copies = 0;
    QThread* ranOn = nullptr;
    const Counted counted = waitForTask(onWorker([&copies, &ranOn] {
        ranOn = QThread::currentThread();
        return Counted(&copies);
    }));
    // Reading ranOn and copies here is in order because waitForTask returned after the worker's
    // function had finished.
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_EQ(counted.rows.size(), 1000u);
    EXPECT_EQ(copies, 0);
    // A result that cannot be copied at all comes back too.
    EXPECT_EQ(*waitForTask(onWorker([] { return std::make_unique<int>(5); })), 5);
}

TEST(WorkerTest, AFailureReachesTheWaitingSideWithItsTypeAndText) {
    EXPECT_THROW(
        {
            try {
                waitForTask(onWorker([]() -> int { throw FormatException("bad page"); }));
            } catch (const FormatException& failure) {
                EXPECT_STREQ(failure.what(), "bad page");
                // Thrown again so that EXPECT_THROW can check the type once the text has been
                // compared.
                throw;
            }
        },
        FormatException);
    EXPECT_THROW(waitForTask(onWorker([] { throw StorageException("no disk"); })), StorageException);
}

}  // namespace
}  // namespace corvena
