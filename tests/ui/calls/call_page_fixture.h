// @tester calls @ann (friends, one direct chat) on the local server; each
// has a controller, and call pages run on the scripted engine.
#pragma once

#include <QTemporaryDir>

#include "core/calls/call_controller.h"
#include "core/calls/rtc_engine_gate.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/call_server_fixture.h"
#include "support/fake_rtc_engine.h"
#include "support/realtime_test_timers.h"
#include "ui/calls/call_page_state.h"

namespace corvena::apitest {

using calls::CallController;
using std::chrono::milliseconds;
using testing::FakeRtcEngine;
using ui::CallPageState;

class CallPageTest : public CallServerFixture {
protected:
    void TearDown() override {
        pages.clear();
        CallServerFixture::TearDown();
    }

    struct Page {
        std::unique_ptr<CallPageState> state;
        int closed = 0;
        int retired = 0;
        int minimised = 0;
        int restored = 0;
    };

    ui::CallPageServices services(CallController& controller) {
        ui::CallPageServices made;
        made.controller = &controller;
        made.gate = &gate;
        made.timers = pageTimers;
        made.clock = clock;
        made.userName = [](const QString&, const QString& fallback) { return fallback; };
        return made;
    }

    Page& open(CallController& controller) {
        auto page = std::make_unique<Page>();
        ui::CallPageServices services = this->services(controller);
        Page* raw = page.get();
        services.onClose = [raw] { ++raw->closed; };
        services.onRetire = [raw] { ++raw->retired; };
        services.onMinimize = [raw] { ++raw->minimised; };
        services.onRestore = [raw] { ++raw->restored; };
        page->state = std::make_unique<CallPageState>(std::move(services));
        page->state->begin();
        pages.push_back(std::move(page));
        return *pages.back();
    }

    // The callee's page of an accepted video call, joined and with the caller connected.
    Page& connectedCall(const QString& kind = QStringLiteral("video")) {
        // An earlier call of the test has ended on the server. A refresh while
        // another one runs reads nothing, so each side asks until it sees the news.
        EXPECT_TRUE(waitUntil([&] {
            run(mine->refresh());
            return !mine->active();
        }));
        run(mine->start(chatId, kind));
        EXPECT_TRUE(waitUntil([&] {
            run(theirs->refresh());
            return theirs->ringing() && theirs->incoming() && theirs->id() == mine->id();
        }));
        Page& page = open(*theirs);
        EXPECT_EQ(page.state->controls(), QStringLiteral("incoming"));
        const int joins = joinCount();
        page.state->accept();
        joinAndMeetThePeer(*page.state, joins);
        return page;
    }

    int joinCount() const {
        return static_cast<int>(script->calls.filter(QStringLiteral("joinChannel")).size());
    }

    // Once the page joined (one join more than `joinsBefore`), the scripted
    // engine reports the channel joined and the caller's media arriving.
    void joinAndMeetThePeer(CallPageState& state, int joinsBefore) {
        EXPECT_TRUE(waitUntil([&] { return joinCount() == joinsBefore + 1; }))
            << script->calls.join(u',').toStdString();
        script->last->handler().onJoinChannelSuccess(state.callId(), 1002);
        script->last->handler().onUserJoined(1001);
    }

    std::shared_ptr<ManualTimers> pageTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeRtcEngine::Script> script = std::make_shared<FakeRtcEngine::Script>();
    calls::RtcEngineGate gate{FakeRtcEngine::factory(script)};
    std::vector<std::unique_ptr<Page>> pages;
};

}  // namespace corvena::apitest
