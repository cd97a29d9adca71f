// The host's controls and the members' own requests, carried out by the local
// server's meeting desk: each reaches the other members' call state and
// their rooms (grants, tracks, removal), and room tokens are renewed while
// a meeting runs.
#include <gtest/gtest.h>

#include <QUuid>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "meeting_members_fixture.h"
#include "server_state_meetings.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using namespace livekit;
using api::GroupMeetingAction;
using api::Json;
using apitest::waitUntil;

struct Member {
    QString userId;
    std::shared_ptr<api::RuvexApiClient> api;
    QString token;  // the first room token
    std::unique_ptr<JanusMeetingRoom> room;
    std::shared_ptr<RoomListener> listener;
    std::vector<DisconnectReason> disconnects;
};

class MeetingControlsTest : public MediaServerMembersFixture<Member> {
protected:
    Member& host() { return *members[0]; }
    Member& chen() { return *members[1]; }
    Member& zhou() { return *members[2]; }

    // Everyone joins the meeting (the first starts it) and its room, microphone on.
    void everyoneInTheRoom(bool withRooms = true) {
        for (auto& member : members) {
            run(member->api->startCall(chatId, QStringLiteral("video"), meetingId));
            if (!withRooms) {
                continue;
            }
            const Json credentials = run(member->api->callToken(meetingId));
            member->token = QString::fromStdString(credentials.at("token").get<std::string>());
            JanusMeetingRoomOptions options;
            options.useDevices = false;
            options.playAudio = false;
            member->room = std::make_unique<JanusMeetingRoom>(RoomOptions{}, options);
            member->listener = member->room->createListener();
            Member* seat = member.get();
            member->listener->on<RoomDisconnectedEvent>(
                [seat](const RoomDisconnectedEvent& event) { seat->disconnects.push_back(event.reason); });
            run(member->room->connect(QString::fromStdString(credentials.at("url").get<std::string>()),
                                      member->token));
            run(member->room->localParticipant()->setMicrophoneEnabled(true));
        }
        if (withRooms) {
            ASSERT_TRUE(waitUntil([&] {
                return std::all_of(members.begin(), members.end(), [](const auto& member) {
                    return member->room->remoteParticipants().size() == 2;
                });
            }));
        }
    }

    Json act(Member& member, GroupMeetingAction action) {
        return run(member.api->groupMeetingAction(meetingId, std::move(action)));
    }
    Json onTarget(Member& member, const char* action, const Member& target) {
        return act(member, {QString::fromLatin1(action), target.userId});
    }

    // The refusal's status, or 0 when the request went through.
    template <typename Request>
    int refusal(Request&& request) {
        try {
            run(std::forward<Request>(request)());
        } catch (const api::ApiException& refused) {
            return refused.statusCode();
        }
        return 0;
    }

    // `who` as the call state shows them to `viewer`.
    Json entryOf(Member& viewer, const Member& who) {
        const Json state = run(viewer.api->callState(meetingId));
        for (const Json& entry : state.at("participants")) {
            if (entry.value("userId", "") == who.userId.toStdString()) {
                return entry;
            }
        }
        return Json::object();
    }

    // The publication of `who`'s source as `viewer`'s room has it.
    static std::shared_ptr<TrackPublication> publicationOf(const Member& viewer, const Member& who,
                                                           TrackSource source) {
        if (&viewer == &who) {
            for (const auto& publication : who.room->localParticipant()->trackPublications()) {
                if (publication->source() == source) {
                    return publication;
                }
            }
            return nullptr;
        }
        for (const auto& participant : viewer.room->remoteParticipants()) {
            if (participant->identity() == who.userId) {
                for (const auto& publication : participant->trackPublications()) {
                    if (publication->source() == source) {
                        return publication;
                    }
                }
            }
        }
        return nullptr;
    }
    static bool microphoneMuted(const Member& viewer, const Member& who) {
        const auto publication = publicationOf(viewer, who, TrackSource::microphone);
        return publication && publication->muted();
    }

    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// Taking the microphone away, raising a hand, the invitation and its answer.
TEST_F(MeetingControlsTest, TheRightToSpeakTravelsThroughTheCallAndTheRoom) {
    ASSERT_NO_FATAL_FAILURE(everyoneInTheRoom());

    // The host takes 陈雨 off the microphone: her grant ends, her room stops
    // sending, the others see the microphone muted and she cannot turn it on.
    const Json afterMute = onTarget(host(), "force_mute", chen());
    EXPECT_GT(afterMute.value("revision", 0), 1);
    EXPECT_FALSE(run(chen().api->callState(meetingId)).at("self").value("canSpeak", true));
    ASSERT_TRUE(waitUntil([&] {
        const auto granted = chen().room->localParticipant()->permissions();
        return granted && !granted->canPublish && microphoneMuted(chen(), chen()) &&
               microphoneMuted(host(), chen()) && microphoneMuted(zhou(), chen());
    }));
    EXPECT_FALSE(entryOf(host(), chen()).value("microphoneEnabled", true));
    EXPECT_THROW(run(chen().room->localParticipant()->setMicrophoneEnabled(true)), RtcException);
    EXPECT_EQ(refusal([&] { return chen().api->groupMeetingMedia(meetingId, true, false); }), 403);

    // She raises a hand; the host's call lists it and counts it.
    act(chen(), {QStringLiteral("raise_hand")});
    Json seen = run(host().api->callState(meetingId));
    EXPECT_EQ(seen.value("raisedHandCount", 0), 1);
    EXPECT_TRUE(entryOf(host(), chen()).value("handRaised", false));
    EXPECT_TRUE(run(chen().api->callState(meetingId)).at("self").value("handRaised", false));

    // The host invites her; the invitation waits in her own state until she answers.
    act(host(), {QStringLiteral("invite_speak"), std::nullopt, std::vector<QString>{chen().userId}});
    const Json invited = run(chen().api->callState(meetingId)).at("self");
    EXPECT_EQ(invited.value("speakInvitationStatus", ""), "pending");
    EXPECT_GT(QDateTime::fromString(QString::fromStdString(invited.value("speakInvitationExpiresAt", "")),
                                    Qt::ISODateWithMs),
              QDateTime::currentDateTimeUtc());
    EXPECT_EQ(entryOf(host(), chen()).value("speakInvitationStatus", ""), "pending");

    // She accepts: she may speak again, her hand is down and her room may publish.
    const Json accepted = run(chen().api->groupSpeakInvitation(meetingId, QStringLiteral("accept")));
    EXPECT_TRUE(accepted.at("self").value("canSpeak", false));
    EXPECT_FALSE(accepted.at("self").value("handRaised", true));
    EXPECT_EQ(accepted.value("raisedHandCount", -1), 0);
    EXPECT_EQ(refusal([&] { return chen().api->groupSpeakInvitation(meetingId, QStringLiteral("accept")); }),
              409)
        << "an invitation is answered once";
    ASSERT_TRUE(waitUntil([&] {
        const auto granted = chen().room->localParticipant()->permissions();
        return granted && granted->canPublish;
    }));
    run(chen().room->localParticipant()->setMicrophoneEnabled(true));
    EXPECT_TRUE(waitUntil([&] { return !microphoneMuted(host(), chen()); }));
    EXPECT_TRUE(server->log().withPath(QStringLiteral("/v1/rtc/room/state")).empty())
        << "the grants were pushed, never read";

    // The host approves a raised hand straight from the queue too.
    onTarget(host(), "force_mute", zhou());
    act(zhou(), {QStringLiteral("raise_hand")});
    const Json approved = onTarget(host(), "approve_hand", zhou());
    EXPECT_EQ(approved.value("raisedHandCount", -1), 0);
    EXPECT_TRUE(entryOf(zhou(), zhou()).value("canSpeak", false));
}

// Muting everyone, removing a member, locking, and the host's hang-up ending it.
TEST_F(MeetingControlsTest, MuteAllRemovalLockAndTheEndReachEveryRoom) {
    ASSERT_NO_FATAL_FAILURE(everyoneInTheRoom());

    const Json muted = act(host(), {QStringLiteral("mute_all")});
    ASSERT_TRUE(muted.contains("allMutedAt"));
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(muted.at("allMutedAt").get<std::string>()),
                                      Qt::ISODateWithMs)
                    .isValid());
    EXPECT_EQ(run(chen().api->callState(meetingId)).value("allMutedAt", ""), muted.at("allMutedAt"));
    // The room shows the members' microphones muted; the host keeps hers, and
    // members keep the right to speak and may unmute.
    EXPECT_TRUE(
        waitUntil([&] { return microphoneMuted(host(), chen()) && microphoneMuted(chen(), zhou()); }));
    EXPECT_FALSE(microphoneMuted(chen(), host()));
    EXPECT_TRUE(entryOf(chen(), chen()).value("canSpeak", false));

    // 周舟 is removed: her room is told, the others see her go, and she cannot come back.
    onTarget(host(), "kick", zhou());
    ASSERT_TRUE(waitUntil([&] { return !zhou().disconnects.empty(); }));
    EXPECT_EQ(zhou().disconnects.front(), DisconnectReason::participantRemoved);
    EXPECT_TRUE(waitUntil([&] { return host().room->remoteParticipants().size() == 1; }));
    EXPECT_EQ(run(host().api->callState(meetingId)).value("participantCount", 0), 2);
    EXPECT_EQ(refusal([&] { return zhou().api->startCall(chatId, QStringLiteral("video"), meetingId); }),
              403);

    // A locked meeting admits nobody new; the members inside stay.
    act(host(), {QStringLiteral("lock")});
    EXPECT_TRUE(run(chen().api->callState(meetingId)).value("locked", false));
    run(chen().api->callAction(meetingId, QStringLiteral("hangup")));
    EXPECT_EQ(refusal([&] { return chen().api->startCall(chatId, QStringLiteral("video"), meetingId); }),
              403);
    act(host(), {QStringLiteral("unlock")});
    run(chen().api->startCall(chatId, QStringLiteral("video"), meetingId));
    EXPECT_EQ(run(host().api->callState(meetingId)).value("participantCount", 0), 2);

    // The host's hang-up ends the meeting for everyone, and its room with it.
    run(host().api->callAction(meetingId, QStringLiteral("hangup")));
    EXPECT_EQ(run(chen().api->callState(meetingId)).value("status", ""), "ended");
    ASSERT_TRUE(waitUntil([&] { return !host().disconnects.empty(); }));
    EXPECT_EQ(host().disconnects, std::vector<DisconnectReason>{DisconnectReason::roomDeleted});
}

// What the desk refuses, and what the members' own reports and settings show.
TEST_F(MeetingControlsTest, RefusalsReportsAndSettings) {
    ASSERT_NO_FATAL_FAILURE(everyoneInTheRoom(false));
    struct Case {
        const char* what;
        int member;
        GroupMeetingAction action;
        int status;
    };
    const std::vector<Case> cases = {
        {"a member mutes everyone", 1, {QStringLiteral("mute_all")}, 403},
        {"a member removes another", 1, {QStringLiteral("kick"), members[2]->userId}, 403},
        {"a member invites",
         1,
         {QStringLiteral("invite_speak"), std::nullopt, std::vector<QString>{members[2]->userId}},
         403},
        {"a member lowers another's hand", 1, {QStringLiteral("lower_hand"), members[2]->userId}, 403},
        {"a speaker raises a hand", 1, {QStringLiteral("raise_hand")}, 409},
        {"the host removes herself", 0, {QStringLiteral("kick"), members[0]->userId}, 400},
        {"the host removes a stranger",
         0,
         {QStringLiteral("kick"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
         404},
        {"an invitation without members", 0, {QStringLiteral("invite_speak")}, 400},
        {"an unknown tier",
         0,
         {QStringLiteral("set_video_quality"), std::nullopt, std::nullopt, std::nullopt,
          QStringLiteral("8k")},
         400},
        {"an unknown action", 0, {QStringLiteral("teleport")}, 400},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(
            refusal([&] { return members[test.member]->api->groupMeetingAction(meetingId, test.action); }),
            test.status)
            << test.what;
    }
    EXPECT_EQ(refusal([&] { return chen().api->groupSpeakInvitation(meetingId, QStringLiteral("accept")); }),
              409)
        << "no invitation to answer";

    // Reports of media show to the others while the member is not in the room.
    run(chen().api->groupMeetingMedia(meetingId, true, false));
    Json entry = entryOf(host(), chen());
    EXPECT_TRUE(entry.value("microphoneEnabled", false));
    EXPECT_FALSE(entry.value("cameraEnabled", true));

    // Cameras closed for members: a member's camera report is refused, the host's is not.
    act(host(), {QStringLiteral("set_camera_policy"), std::nullopt, std::nullopt, false});
    EXPECT_FALSE(run(chen().api->callState(meetingId)).value("participantCameraAllowed", true));
    EXPECT_EQ(refusal([&] { return chen().api->groupMeetingMedia(meetingId, true, true); }), 403);
    EXPECT_EQ(refusal([&] { return host().api->groupMeetingMedia(meetingId, true, true); }), 0);

    // The quality tier and all microphones, as every member reads them.
    act(host(), {QStringLiteral("set_video_quality"), std::nullopt, std::nullopt, std::nullopt,
                 QStringLiteral("hd")});
    act(host(), {QStringLiteral("disable_all_mics")});
    const Json seen = run(zhou().api->callState(meetingId));
    EXPECT_EQ(seen.value("videoQualityTier", ""), "hd");
    EXPECT_EQ(seen.value("videoQualityLabel", ""), "高清");
    EXPECT_TRUE(seen.value("allMicrophonesDisabled", false));
    EXPECT_FALSE(seen.at("self").value("canSpeak", true));
    act(host(), {QStringLiteral("enable_all_mics")});
    EXPECT_TRUE(run(zhou().api->callState(meetingId)).at("self").value("canSpeak", false));
}

// A room outlives its first token: the service hands it a fresh one before
// the first runs out, and the room goes on with it.
TEST_F(MeetingControlsTest, ARoomTakesItsRenewedTokenAndOutlivesTheFirst) {
    ASSERT_NO_FATAL_FAILURE(everyoneInTheRoom());
    auto& desk = testserver::meetingDesk(*server);
    for (const auto& member : members) {
        ASSERT_FALSE(desk.renewed(member->token)) << "a fresh token is not renewed";
    }
    // Longer tokens from now on: every token handed out so far is past half its life.
    desk.setTokenLifetime(4 * testserver::MeetingDesk::kTokenSeconds);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(members.begin(), members.end(),
                           [&](const auto& member) { return desk.renewed(member->token); });
    })) << "a room was not handed a renewed token";
    for (const auto& member : members) {
        desk.revokeToken(member->token);
    }
    // The rooms go on with the new tokens: a member's leave still reaches the others.
    run(zhou().room->disconnect());
    run(zhou().api->callAction(meetingId, QStringLiteral("hangup")));
    EXPECT_TRUE(waitUntil([&] {
        return host().room->remoteParticipants().size() == 1 && chen().room->remoteParticipants().size() == 1;
    }));
    EXPECT_EQ(host().room->connectionState(), livekit::ConnectionState::connected);
    EXPECT_EQ(chen().room->connectionState(), livekit::ConnectionState::connected);
    EXPECT_TRUE(host().disconnects.empty());
    EXPECT_TRUE(chen().disconnects.empty());
}

}  // namespace
}  // namespace corvena::calls
