// A group meeting run end to end without a window: two members start and
// join the chat's meeting through their call controllers on the local
// server, their runners connect real rooms, the grid shows each other's
// camera and the host's shared screen reaches the other's stage.
#include "ui/calls/meeting_runner.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/calls/call_controller.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/storage/preferences_store.h"
#include "room_service_hub.h"
#include "server_state_meetings.h"
#include "support/api_test_support.h"
#include "support/media_test_server.h"
#include "test_server.h"
#include "ui/calls/meeting_seats_fixture.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

struct Seat {
    QString userId;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<calls::CallController> controller;
    std::unique_ptr<MeetingRunner> runner;
    int closed = 0;
    int rooms = 0;  // rooms the runner made: one per join
};

class MeetingRunnerTest : public MeetingSeatsFixture<Seat> {
protected:
    void SetUp() override {
        if (!apitest::janusInstalled()) {
            GTEST_SKIP() << apitest::kNoJanus;
        }
        ASSERT_NO_FATAL_FAILURE(seatMembers({{"lin", "林晓"}, {"chen", "陈雨"}}));
        // Silence on the room service's socket shows after 400 ms.
        testserver::roomService(*server).setPingTimings(std::chrono::milliseconds(100),
                                                        std::chrono::milliseconds(400));
    }

    apitest::TestServer& makeServer() override {
        _server = apitest::mediaTestServer();
        return *_server;
    }

    void TearDown() override {
        for (auto& seat : seats) {
            if (seat->runner) {
                run(seat->runner->leave());
                seat->runner.reset();
            }
            seat->controller->dispose();
        }
        ApiServerTest::TearDown();
    }

    void enter(Seat& seat, quint32 colour) {
        run(seat.controller->start(chatId, QStringLiteral("video")));
        MeetingRunnerServices services;
        services.controller = seat.controller.get();
        services.client = [colour, &seat] {
            calls::JanusMeetingRoomOptions options;
            options.useDevices = false;
            options.playAudio = false;
            // Down for longer than this, the room counts as lost.
            options.roomLink.lostAfter = std::chrono::milliseconds(3000);
            options.solidColour = colour;
            auto client = calls::janusMeetingClient(options);
            client.createRoom = [make = client.createRoom, &seat](calls::livekit::RoomOptions roomOptions) {
                ++seat.rooms;
                return make(std::move(roomOptions));
            };
            return client;
        };
        services.onClose = [&seat] { ++seat.closed; };
        seat.runner = std::make_unique<MeetingRunner>(std::move(services));
        run(seat.runner->join());
    }

    // The tile of `userId` on the seat's grid shows live pictures.
    static bool tileShowsVideo(const Seat& seat, const QString& userId) {
        auto* model = static_cast<MeetingParticipantsModel*>(seat.runner->page()->participants());
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            if (model->data(index, MeetingParticipantsModel::UserIdRole).toString() != userId) {
                continue;
            }
            auto* feed = qobject_cast<calls::VideoFeed*>(
                model->data(index, MeetingParticipantsModel::FeedRole).value<QObject*>());
            return feed != nullptr && feed->frameCount() >= 3;
        }
        return false;
    }

    // The seat's grid in one line, for failure messages.
    std::unique_ptr<testserver::TestServer> _server;

    static std::string gridOf(const Seat& seat) {
        auto* model = static_cast<MeetingParticipantsModel*>(seat.runner->page()->participants());
        std::string line = std::to_string(seat.runner->page()->participantCount()) + " people:";
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            line +=
                " " + model->data(index, MeetingParticipantsModel::NameRole).toString().toStdString() +
                (model->data(index, MeetingParticipantsModel::ConnectedRole).toBool() ? " connected" : "") +
                (model->data(index, MeetingParticipantsModel::ShowsVideoRole).toBool() ? " video" : "");
        }
        return line;
    }
};

TEST_F(MeetingRunnerTest, TwoMembersMeetSeeEachOtherAndTheSharedScreenTakesTheStage) {
    Seat& host = *seats[0];
    Seat& guest = *seats[1];
    enter(host, 0xD02020);
    EXPECT_TRUE(host.controller->isGroup());
    EXPECT_TRUE(host.runner->connected());
    enter(guest, 0x2040D0);
    EXPECT_EQ(guest.controller->id(), host.controller->id()) << "the second member joins the running meeting";

    // The server's call.changed would bring the new member; the test reads the calls itself.
    ASSERT_TRUE(waitUntil([&] {
        run(host.controller->refresh());
        return host.runner->page()->participantCount() == 2 && tileShowsVideo(host, guest.userId) &&
               tileShowsVideo(guest, host.userId);
    })) << gridOf(host)
        << " / " << gridOf(guest);
    EXPECT_EQ(guest.runner->page()->stageMode(), QStringLiteral("grid"));

    run(host.runner->setScreenShare(true));
    EXPECT_TRUE(host.runner->sharing());
    ASSERT_TRUE(waitUntil([&] {
        run(guest.controller->refresh());
        auto* feed = qobject_cast<calls::VideoFeed*>(guest.runner->page()->shareFeed());
        return guest.runner->page()->stageMode() == u"screen" && feed != nullptr && feed->frameCount() >= 3;
    })) << guest.runner->page()->stageMode().toStdString();
    EXPECT_EQ(guest.runner->page()->shareUserId(), host.userId);

    run(guest.runner->leave());
    EXPECT_EQ(guest.closed, 1);
    EXPECT_FALSE(guest.controller->active());
    const api::Json seen = run(host.controller->client()->callState(*host.controller->id()));
    EXPECT_EQ(seen.value("participantCount", 0), 1);
}

// The host's leaving ends the meeting; the member's page lets go of its room and closes by itself.
TEST_F(MeetingRunnerTest, AMeetingTheHostEndsClosesTheMembersPage) {
    Seat& host = *seats[0];
    Seat& guest = *seats[1];
    enter(host, 0xD02020);
    enter(guest, 0x2040D0);
    run(host.runner->leave());
    EXPECT_EQ(host.closed, 1);
    ASSERT_TRUE(waitUntil([&] {
        run(guest.controller->refresh());
        return guest.closed == 1;
    })) << "the member's page stayed on an ended meeting";
    EXPECT_FALSE(guest.controller->active());
    EXPECT_EQ(guest.closed, 1) << "closed once";
}

// The room service falls silent for a moment: the room reconnects its socket
// by itself and the meeting goes on.
TEST_F(MeetingRunnerTest, AShortOutageShowsTheReconnectingNoticeAndKeepsTheRoom) {
    Seat& host = *seats[0];
    enter(host, 0xD02020);
    auto& service = testserver::roomService(*server);
    service.setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return host.runner->page()->notice() == u"网络不稳定，正在重新连接…"; }))
        << host.runner->page()->notice().toStdString();
    service.setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return host.runner->session()->isConnected(); }));
    EXPECT_TRUE(host.runner->connected());
    EXPECT_EQ(host.rooms, 1);
}

// The room service stops answering: the room counts as lost, the page says it
// reconnects and joins a new room 1.2 s later, which connects once the service is back.
TEST_F(MeetingRunnerTest, ALostRoomIsJoinedAgainAfterTheRetryWait) {
    Seat& host = *seats[0];
    enter(host, 0xD02020);
    ASSERT_EQ(host.rooms, 1);
    auto& service = testserver::roomService(*server);
    service.setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return !host.runner->connected(); })) << "the room never counted as lost";
    EXPECT_EQ(host.runner->page()->notice(), QStringLiteral("网络切换，正在自动重连…"));
    EXPECT_FALSE(host.runner->page()->failed());
    service.setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return host.runner->connected(); }))
        << host.runner->page()->notice().toStdString();
    EXPECT_EQ(host.rooms, 2);
    EXPECT_TRUE(host.runner->session()->isConnected());
    EXPECT_FALSE(host.runner->page()->failed());
}

}  // namespace
}  // namespace corvena::ui
