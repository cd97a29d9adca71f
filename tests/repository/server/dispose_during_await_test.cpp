// Coroutines that are suspended when their owner is disposed or destroyed:
// after the await they end without touching it (the sanitizer tree reports
// any use of freed memory), and the caller still hears an outcome.
#include <QPointer>
#include <QTemporaryDir>

#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "repository/server/signed_in_fixture.h"
#include "support/api_test_support.h"
#include "support/gate.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using repository::DirectoryPage;
using repository::server::ApiSocialRepository;
using repository::server::MutationRunner;

// The two ways an owner can go: after dispose the object still exists and can be asked things,
// after destroy its memory is freed.
enum class Ending { dispose, destroy };

// Gives each parameterized test a readable suffix, Dispose or Destroy, in place of an index.
std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
    return info.param == Ending::dispose ? "Dispose" : "Destroy";
}

// Ends when the gate opens; touches nothing but the gate it holds.
QCoro::Task<void> waitOn(std::shared_ptr<testing::Gate> gate) {
    // The shared pointer is a parameter and so lives in the coroutine's frame: the gate survives
    // even when the probe that handed it over is destroyed during the wait.
    auto waiting = gate->wait();
    co_await std::move(waiting);
}

// A null pointer, another exception type or another message all give false, so a task that ended
// normally does not count as disposed.
bool isDisposedFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the check first.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const StateException& failure) {
        return std::string_view(failure.what()) == "Repository is disposed";
    } catch (...) {
    }
    return false;
}

// --- The mutation runner ---------------------------------------------------------

QCoro::Task<int> answerAfter(std::shared_ptr<testing::Gate> gate, bool fails) {
    auto waiting = waitOn(gate);
    co_await std::move(waiting);
    if (fails) {
        throw api::ApiTransportException("down");
    }
    co_return 7;
}

TEST(MutationRunnerLifetime, AttemptThatOutlivesTheRunnerStillAnswersItsCallers) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing attempt" : "successful attempt");
        auto gate = std::make_shared<testing::Gate>();
        // Shared with the callback, so the count can still be read after the runner and its
        // callbacks are gone.
        auto notified = std::make_shared<int>(0);
        auto runner = std::make_unique<MutationRunner>([] { return QStringLiteral("key"); },
                                                       [notified] { ++*notified; });
        auto typed = runner->mutate<int>(QStringLiteral("edit:1"),
                                         [gate, fails](QString) { return answerAfter(gate, fails); });
        auto untyped = runner->mutate(QStringLiteral("edit:2"), [gate](QString) { return waitOn(gate); });
        // Both attempts are still waiting at the closed gate here, so everything they do after it
        // happens without a runner.
        runner.reset();
        gate->open();
        if (fails) {
            EXPECT_THROW(testing::waitForTask(std::move(typed)), api::ApiTransportException);
        } else {
            EXPECT_EQ(testing::waitForTask(std::move(typed)), 7);
        }
        // This attempt only waits and has nothing to throw, so it must end normally in the failing
        // round too.
        EXPECT_NO_THROW(testing::waitForTask(std::move(untyped)));
        EXPECT_EQ(*notified, 0) << "the runner's owner heard of an attempt after it was gone";
    }
}

// --- resolveHandle ---------------------------------------------------------------

// A directory of three pages without the wanted user, which arrive when the
// test opens the gate; the walk must ask again after each.
class SlowDirectory final : public testing::ProbeRepository {
public:
    // The gate and the counter are shared so that a test can copy them first and still use them
    // once the directory is destroyed.
    std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
    std::shared_ptr<int> requests = std::make_shared<int>(0);

    QCoro::Task<DirectoryPage> searchUsers(QString, std::optional<QString> cursor) override {
        // This is a plain function that returns a task, not a coroutine, so the request is counted
        // at the call itself, before any waiting.
        ++*requests;
        // The cursor grows by one "+" a page: no cursor gives "+", that gives "++", and the third
        // request reaches length 3 and gets no next cursor, which ends the walk.
        const QString next = cursor.value_or(QString()) + QStringLiteral("+");
        return pageAfter(gate, next.size() < 3 ? std::optional<QString>(next) : std::nullopt);
    }

private:
    // Static, so that the suspended page has no pointer to a directory that may be gone when the
    // gate opens.
    static QCoro::Task<DirectoryPage> pageAfter(std::shared_ptr<testing::Gate> gate,
                                                std::optional<QString> next) {
        auto waiting = waitOn(gate);
        co_await std::move(waiting);
        DirectoryPage page;
        page.nextCursor = next;
        co_return page;
    }
};

class ResolveHandleLifetime : public ::testing::TestWithParam<Ending> {};

TEST_P(ResolveHandleLifetime, StopsAtThePageThatOutlivedTheRepository) {
    auto repository = std::make_unique<SlowDirectory>();
    const auto gate = repository->gate;
    const auto requests = repository->requests;
    auto resolving = repository->resolveHandle(QStringLiteral("@nobody"));
    // The walk has already asked for its first page and is now suspended on it, which is the
    // moment the ending must hit.
    ASSERT_EQ(*requests, 1);
    GetParam() == Ending::dispose ? repository->dispose() : repository.reset();
    gate->open();
    std::exception_ptr failure;
    try {
        testing::waitForTask(std::move(resolving));
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_TRUE(isDisposedFailure(failure));
    // The first page carried the cursor "+", so a walk that went on would have made this 2.
    EXPECT_EQ(*requests, 1) << "a page was asked of a disposed repository";
}

INSTANTIATE_TEST_SUITE_P(Endings, ResolveHandleLifetime, ::testing::Values(Ending::dispose, Ending::destroy),
                         endingName);

// --- flush and the repository's detached tasks ---------------------------------------

// Records what flush writes and holds one target at its await until the test opens the gate.
class FlushProbe final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;
    using ApiSocialRepository::FlushTarget;

    std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
    std::shared_ptr<std::vector<FlushTarget>> flushed = std::make_shared<std::vector<FlushTarget>>();
    // Empty until a test sets it, and an empty optional equals no target, so by default every
    // write goes on to the base class.
    std::optional<FlushTarget> held;

protected:
    QCoro::Task<void> _flushTarget(FlushTarget target) override {
        // Recorded before the hold, so the held target is the last entry while flush is suspended.
        flushed->push_back(target);
        if (target == held) {
            return waitOn(gate);
        }
        return ApiSocialRepository::_flushTarget(target);
    }
};

using FlushTarget = FlushProbe::FlushTarget;

class FlushLifetime : public SignedInServerTest, public ::testing::WithParamInterface<Ending> {
protected:
    // The repository was given the preferences and timers of the base fixture, so it must end
    // before that fixture is torn down.
    void TearDown() override {
        repository.reset();
        SignedInServerTest::TearDown();
    }

    // Waits for the initial load, so that a test's flush starts from a loaded repository. The
    // reference is valid only until end() destroys the object or the pointer is reset.
    FlushProbe& make() {
        repository::server::ApiSocialRepositoryOptions choices;
        choices.timers = timers;
        auto account = api::RuvexApiClient::create(token, server->httpOrigin(), options(), false);
        repository = std::make_unique<FlushProbe>(account, user(), *preferences, choices);
        testing::waitForTask(repository->loadFuture());
        return *repository;
    }

    void end() { GetParam() == Ending::dispose ? repository->dispose() : repository.reset(); }

    std::unique_ptr<FlushProbe> repository;
};

TEST_P(FlushLifetime, WritesNothingAfterTheAwaitThatOutlivedTheRepository) {
    for (const FlushTarget held : {FlushTarget::postDrafts, FlushTarget::uiStore, FlushTarget::mediaCache,
                                   FlushTarget::forwardQueue, FlushTarget::postPublishQueue}) {
        SCOPED_TRACE(static_cast<int>(held));
        auto& repo = make();
        repo.held = held;
        // Copied before end(), since in the Destroy case the reference repo dangles afterwards.
        const auto gate = repo.gate;
        const auto flushed = repo.flushed;
        auto flushing = repo.flush();
        ASSERT_EQ(flushed->back(), held);
        // How many targets come before the held one differs from round to round, so the test
        // compares with this size and not with a fixed number.
        const std::size_t written = flushed->size();
        end();
        gate->open();
        EXPECT_NO_THROW(testing::waitForTask(std::move(flushing)));
        EXPECT_EQ(flushed->size(), written) << "flush went on after the repository was gone";
        // After dispose the object still exists; dropping it here lets the next round build its
        // repository with no old one around.
        repository.reset();
    }
}

TEST_P(FlushLifetime, DetachedFlushIsCountedAndEndsQuietlyAfterTheRepository) {
    auto& repo = make();
    repo.held = FlushTarget::uiStore;
    const auto gate = repo.gate;
    const auto flushed = repo.flushed;
    // Other detached tasks may be running already, so the test checks for one more than before.
    const int before = repo.detachedRunning();
    // Pausing the app starts a flush whose task no caller holds; it shows only in the detached
    // count.
    repo.didChangeAppLifecycleState(AppLifecycle::State::paused);
    ASSERT_EQ(flushed->back(), FlushTarget::uiStore);
    const std::size_t written = flushed->size();
    EXPECT_EQ(repo.detachedRunning(), before + 1);
    // Must be taken while the repository exists; the task itself has to finish even after its
    // owner is destroyed.
    auto idle = repo.detachedIdle();
    end();
    gate->open();
    EXPECT_NO_THROW(testing::waitForTask(std::move(idle)));
    EXPECT_EQ(flushed->size(), written) << "flush went on after the repository was gone";
    // Only the Dispose case leaves an object whose count can still be read.
    if (repository) {
        EXPECT_EQ(repository->detachedRunning(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, FlushLifetime, ::testing::Values(Ending::dispose, Ending::destroy),
                         endingName);

}  // namespace
}  // namespace corvena::apitest
