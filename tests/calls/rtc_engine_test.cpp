// The engine gate: one engine at a time, started and stopped in order.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/calls/rtc_engine_gate.h"
#include "support/api_test_support.h"
#include "support/fake_rtc_engine.h"

namespace corvena::calls {
namespace {

using testing::FakeRtcEngine;
using testing::waitForTask;

const QString kAppId = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// The gate makes its engines through the fake's factory, and they share one script. Through it a
// test holds or fails a step and reads how many engines were created and released.
class EngineGateTest : public ::testing::Test {
protected:
    // Must stay declared before gate, whose initialiser passes it to the factory.
    std::shared_ptr<FakeRtcEngine::Script> script = std::make_shared<FakeRtcEngine::Script>();
    RtcEngineGate gate{FakeRtcEngine::factory(script)};
    // The gate asks this whether the start has been cancelled, so false means carry on.
    const std::function<bool()> wanted = [] { return false; };
};

TEST_F(EngineGateTest, ASecondStartReleasesTheFirstEngineAndALateStopLeavesTheNewOne) {
    auto first = waitForTask(gate.start({kAppId}, wanted));
    auto second = waitForTask(gate.start({kAppId}, wanted));
    EXPECT_EQ(gate.activeEngine(), second);
    EXPECT_TRUE(static_cast<FakeRtcEngine&>(*first).released());
    waitForTask(gate.stop(first));  // the first page's stop, after the second start
    EXPECT_EQ(gate.activeEngine(), second);
    EXPECT_FALSE(static_cast<FakeRtcEngine&>(*second).released());
    waitForTask(gate.stop(second));
    EXPECT_FALSE(gate.activeEngine());
    // One release for each engine: the late stop did not release the first one again.
    EXPECT_EQ(script->released, 2);
}

TEST_F(EngineGateTest, AStartCancelledWhileWaitingItsTurnMakesNoEngine) {
    // An unresolved result keeps the first start inside its initialisation, so the second has to
    // queue behind it.
    script->holdInitialize = std::make_shared<api::AsyncResult<bool>>();
    auto first = gate.start({kAppId}, wanted);
    bool cancelled = false;
    auto second = gate.start({kAppId}, [&] { return cancelled; });
    EXPECT_FALSE(gate.isIdle());
    // Set after the second start was queued but before the first is let go, so the gate sees it
    // only if it asks again when the turn comes.
    cancelled = true;  // the second page failed while it waited behind the first start
    script->holdInitialize->setValue(true);
    auto engine = waitForTask(std::move(first));
    try {
        waitForTask(std::move(second));
        ADD_FAILURE() << "the cancelled start succeeded";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), "rtc-start-cancelled");
    }
    EXPECT_EQ(script->created, 1);
    EXPECT_EQ(gate.activeEngine(), engine) << "a start cancelled before it began leaves the engine before it";
    EXPECT_TRUE(gate.isIdle());
}

TEST_F(EngineGateTest, AFailedInitialisationReleasesItsEngineAndFreesTheGate) {
    script->failures[QStringLiteral("initialize")] = 101;
    try {
        waitForTask(gate.start({kAppId}, wanted));
        ADD_FAILURE() << "the start succeeded";
    } catch (const RtcException& failure) {
        EXPECT_EQ(failure.code(), 101);
    }
    EXPECT_EQ(script->released, 1);
    EXPECT_FALSE(gate.activeEngine());
    // The same gate is used again without the failure, which shows that the failed start did not
    // leave it blocked.
    script->failures.clear();
    EXPECT_TRUE(waitForTask(gate.start({kAppId}, wanted)));
}

}  // namespace
}  // namespace corvena::calls
