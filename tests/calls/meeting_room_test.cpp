// Meeting rooms joined through the local server's group meetings, its room
// service and its media server: the participants see and hear each other,
// screen shares arrive, the server knows who shares, and the meeting session
// runs on a real room.
#include <gtest/gtest.h>

#include <QUuid>
#include <map>

#include "core/api/api_client.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "core/calls/livekit_meeting_session.h"
#include "meeting_members_fixture.h"
#include "picture_colours.h"
#include "room_service_hub.h"
#include "server_state_meetings.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using namespace livekit;
using apitest::waitUntil;
using testserver::ServerMeeting;

// Joins JanusMeetingRoom objects and meeting sessions through the local server and its media
// server, and checks what reaches the other participants. A member first starts or joins the
// chat's meeting over the API, takes the url and token from its credentials and connects with
// them. Pictures are solid colours and sounds are tones, so a test can tell whose frame arrived.
// Events come in their own time: listeners note them, and the tests wait for a condition. A Member
// keeps one participant's room and notes; the fixture disposes that room, while sessions are
// disposed by their test.
struct Member {
    QString userId;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<JanusMeetingRoom> room;
    std::shared_ptr<RoomListener> listener;
    std::vector<QString> connected, disconnected;
    std::vector<std::vector<QString>> speakerSets;
    std::map<QString, double> levels;  // each speaker's level when last listed
};

class MeetingRoomTest : public MediaServerMembersFixture<Member> {
protected:
    // The member starts or joins the chat's meeting and reads its call token.
    api::Json joinMeeting(Member& member, const QString& meetingId) {
        // The token is asked for under the callId in the server's answer, so the call has to be
        // started or joined first. Members who pass the same meetingId end up in one meeting.
        const api::Json meeting = run(member.api->startCall(chatId, QStringLiteral("video"), meetingId));
        return run(member.api->callToken(QString::fromStdString(meeting.at("callId").get<std::string>())));
    }

    // Options for a room without devices: it sends a picture of one colour and a tone, and plays
    // nothing. Screen capture is replaced too, which is why the tests name their screen sources by
    // colour.
    static JanusMeetingRoomOptions roomOptions(quint32 colour, int hertz = 440) {
        JanusMeetingRoomOptions options;
        options.useDevices = false;
        options.playAudio = false;
        options.solidColour = colour;
        options.toneHertz = hertz;
        options.screenCapture = solidColourCapture;
        return options;
    }

    // The member's session in the meeting of two, its microphone and camera on.
    std::unique_ptr<LiveKitMeetingSession> joinSession(Member& member, const QString& meetingId,
                                                       livekit::Client client) {
        // No callbacks and no timers are handed in: these tests look at the session's tracks
        // directly.
        auto session =
            std::make_unique<LiveKitMeetingSession>(std::move(client), LiveKitMeetingCallbacks{}, nullptr);
        const api::Json credentials = joinMeeting(member, meetingId);
        // The connection comes first, as the microphone and camera are published into the
        // connected room. The 2 is the meeting's size, here and for the camera.
        run(session->connect(2, true, QString::fromStdString(credentials.at("token").get<std::string>()),
                             QString::fromStdString(credentials.at("url").get<std::string>()), std::nullopt));
        run(session->setMicrophoneEnabled(true));
        run(session->setCameraEnabled(true, 2));
        return session;
    }

    std::unique_ptr<JanusMeetingRoom> makeRoom(quint32 colour, int hertz) {
        return std::make_unique<JanusMeetingRoom>(RoomOptions{}, roomOptions(colour, hertz));
    }

    // Notes the room's events in the member. Call it after `room` is set and before connect(), so
    // that early events are not missed. The handlers keep a reference to the member, which holds
    // because the fixture keeps each one behind its own pointer.
    void listen(Member& member) {
        member.listener = member.room->createListener();
        member.listener->on<ParticipantConnectedEvent>([&member](const ParticipantConnectedEvent& event) {
            member.connected.push_back(event.participant->identity());
        });
        member.listener->on<ParticipantDisconnectedEvent>(
            [&member](const ParticipantDisconnectedEvent& event) {
                member.disconnected.push_back(event.participant->identity());
            });
        // An event carries the whole list of present speakers, not a change to it, so the last
        // entry of speakerSets is the current state. A level stays in `levels` after its speaker
        // has gone quiet.
        member.listener->on<ActiveSpeakersChangedEvent>([&member](const ActiveSpeakersChangedEvent& event) {
            std::vector<QString> ids;
            for (const auto& speaker : event.speakers) {
                ids.push_back(speaker->identity());
                member.levels[speaker->identity()] = speaker->audioLevel();
            }
            member.speakerSets.push_back(ids);
        });
    }

    // Looks a participant up in the member's own room; null as long as the room does not list that
    // identity.
    static std::shared_ptr<RemoteParticipant> remote(const Member& member, const QString& identity) {
        for (const auto& participant : member.room->remoteParticipants()) {
            if (participant->identity() == identity) {
                return participant;
            }
        }
        return nullptr;
    }

    // Frames that arrived from `identity`'s track of this source.
    static std::uint64_t framesFrom(const Member& member, const QString& identity, TrackSource source) {
        // A missing participant, publication, track or feed counts as zero frames, so this can be
        // polled from the moment of joining.
        const auto participant = remote(member, identity);
        if (!participant) {
            return 0;
        }
        for (const auto& publication : participant->trackPublications()) {
            if (publication->source() == source && publication->track() && publication->track()->feed()) {
                return publication->track()->feed()->frameCount();
            }
        }
        return 0;
    }

    // The colour in the middle of the latest frame. Call it after framesFrom() has counted frames
    // from the same track, because the participant and the feed are taken to be there.
    static std::optional<quint32> colourFrom(const Member& member, const QString& identity,
                                             TrackSource source) {
        for (const auto& publication : remote(member, identity)->trackPublications()) {
            if (publication->source() == source && publication->track()) {
                return centreColour(publication->track()->feed()->frame());
            }
        }
        return std::nullopt;
    }
};

TEST_F(MeetingRoomTest, ThreeRoomsSeeAndHearEachOtherAndTheSharedScreenArrives) {
    // Three colours far apart, so a frame from the wrong participant cannot pass for the right
    // one.
    const std::vector<quint32> colours = {0xD02020, 0x2040D0, 0xE0C020};
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (std::size_t i = 0; i < members.size(); ++i) {
        Member& member = *members[i];
        const api::Json credentials = joinMeeting(member, meetingId);
        EXPECT_EQ(credentials.value("rtcProvider", ""), "livekit");
        const QString url = QString::fromStdString(credentials.at("url").get<std::string>());
        EXPECT_TRUE(LiveKitMeetingSession::acceptableUrl(url)) << url.toStdString();
        // The tones are 440, 550 and 660 hertz.
        member.room = makeRoom(colours[i], 440 + 110 * static_cast<int>(i));
        listen(member);
        run(member.room->connect(url, QString::fromStdString(credentials.at("token").get<std::string>())));
        EXPECT_EQ(member.room->localParticipant()->identity(), member.userId);
        // The metadata carries the numeric uid from the credentials, for example {"uid":7}; the
        // identity is the user id.
        EXPECT_EQ(member.room->localParticipant()->metadata(),
                  QStringLiteral("{\"uid\":%1}").arg(credentials.at("uid").get<qint64>()));
        run(member.room->localParticipant()->setMicrophoneEnabled(true));
        run(member.room->localParticipant()->setCameraEnabled(true, {}));
    }

    // True once all six pairs of viewer and other have 5 camera frames and 24,000 sound samples,
    // which is half a second at 48,000 samples a second. The pairs are told apart by pointer.
    const auto everyoneSeesEveryone = [&] {
        for (const auto& viewer : members) {
            for (const auto& other : members) {
                if (viewer != other && (framesFrom(*viewer, other->userId, TrackSource::camera) < 5 ||
                                        viewer->room->receivedAudioSamples(other->userId) < 24'000)) {
                    return false;
                }
            }
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(everyoneSeesEveryone));
    for (std::size_t v = 0; v < members.size(); ++v) {
        for (std::size_t o = 0; o < members.size(); ++o) {
            if (v != o) {
                const auto colour = colourFrom(*members[v], members[o]->userId, TrackSource::camera);
                // Asserted first, because the next line reads the value. The colours are compared
                // with near(), as video coding does not keep them exact.
                ASSERT_TRUE(colour);
                EXPECT_TRUE(near(*colour, colours[o])) << v << " sees " << o << ": " << std::hex << *colour;
            }
        }
    }
    // Everyone's tone is loud: the first member hears both others speak, at the level the media measured.
    ASSERT_TRUE(waitUntil([&] {
        // Three speakers, because the first member's own tone is listed in its room as well.
        const auto& sets = members[0]->speakerSets;
        return !sets.empty() && sets.back().size() == 3;
    }));
    for (int other : {1, 2}) {
        EXPECT_GE(members[0]->levels[members[other]->userId], livekit::kSpeakingLevel) << other;
    }

    // The host shares; the others receive the screen and the server lists the share.
    ScreenShareCaptureOptions share;
    // The source id names the colour to draw, so the share must arrive as 0x20C040 and can be told
    // from the host's camera picture.
    share.sourceId = QStringLiteral("colour:20C040");
    run(members[0]->room->localParticipant()->setScreenShareEnabled(true, false, share));
    ASSERT_TRUE(waitUntil([&] {
        return framesFrom(*members[1], members[0]->userId, TrackSource::screenShare) >= 3 &&
               framesFrom(*members[2], members[0]->userId, TrackSource::screenShare) >= 3;
    }));
    EXPECT_TRUE(near(*colourFrom(*members[1], members[0]->userId, TrackSource::screenShare), 0x20C040));
    // Read through the second member's client, so it shows that the server itself knows the sharer
    // and not just the sharer's own room.
    const api::Json shared = run(members[1]->api->callState(meetingId));
    ASSERT_EQ(shared.at("screenShares").size(), 1U);
    EXPECT_EQ(shared.at("screenShares")[0].value("userId", ""), members[0]->userId.toStdString());
    EXPECT_EQ(shared.value("participantCount", 0), 3);

    // A muted microphone stops counting as a speaker for the others.
    run(members[2]->room->localParticipant()->setMicrophoneEnabled(false));
    ASSERT_TRUE(waitUntil([&] {
        // The size and the missing identity are checked together on the latest set: an older set
        // of two, from before everyone was heard, would not show that the third member has gone
        // quiet.
        const auto& sets = members[0]->speakerSets;
        return !sets.empty() && sets.back().size() == 2 &&
               std::find(sets.back().begin(), sets.back().end(), members[2]->userId) == sets.back().end();
    }));

    // The third leaves: the others see them go and the server counts two.
    run(members[2]->room->disconnect());
    run(members[2]->api->callAction(meetingId, QStringLiteral("hangup")));
    ASSERT_TRUE(
        waitUntil([&] { return !members[0]->disconnected.empty() && !members[1]->disconnected.empty(); }));
    // Exactly one entry: the first member is told of the departure once, although both steps above
    // happened.
    EXPECT_EQ(members[0]->disconnected, std::vector<QString>{members[2]->userId});
    EXPECT_EQ(run(members[0]->api->callState(meetingId)).value("participantCount", 0), 2);
}

// Two ways for a room to end up disconnected: a connect that is refused throws and leaves it so,
// and a meeting ended over the API closes a room that was connected.
TEST_F(MeetingRoomTest, ARefusedTokenFailsTheConnectAndAnEndedMeetingDisconnectsTheRoom) {
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const api::Json credentials = joinMeeting(*members[0], meetingId);
    const QString url = QString::fromStdString(credentials.at("url").get<std::string>());
    auto refused = makeRoom(0x808080, 440);
    // Caught by hand because the error's code matters, not just its type. Reaching the line after
    // connect() is a failure in itself.
    try {
        run(refused->connect(url, QStringLiteral("lk-made-up")));
        ADD_FAILURE() << "a made-up token was let in";
    } catch (const RtcException& failure) {
        EXPECT_EQ(failure.code(), rtc_error::kInvalidToken);
    }
    EXPECT_EQ(refused->connectionState(), livekit::ConnectionState::disconnected);

    Member& host = *members[0];
    host.room = makeRoom(0x808080, 440);
    std::vector<DisconnectReason> reasons;
    host.listener = host.room->createListener();
    host.listener->on<RoomDisconnectedEvent>(
        [&reasons](const RoomDisconnectedEvent& event) { reasons.push_back(event.reason); });
    // The same url with the token the server gave goes through, so the refusal above was about the
    // token.
    run(host.room->connect(url, QString::fromStdString(credentials.at("token").get<std::string>())));
    run(host.api->callAction(meetingId, QStringLiteral("end")));
    ASSERT_TRUE(waitUntil([&] { return !reasons.empty(); }));
    // The end of the meeting has to arrive once and as a deleted room, which tells it apart from a
    // lost connection.
    EXPECT_EQ(reasons, std::vector<DisconnectReason>{DisconnectReason::roomDeleted});
    EXPECT_EQ(host.room->connectionState(), livekit::ConnectionState::disconnected);
}

// The room service's word travels over its socket, and no state is ever read:
// a removal by the service alone (the media server still has the member), a
// token taken back, and a service that falls silent for a moment and then for good.
TEST_F(MeetingRoomTest, TheRoomServicesWordArrivesOverItsSocket) {
    auto& service = testserver::roomService(*server);
    // Short ping timings, so that a silent service is noticed within a fraction of a second.
    service.setPingTimings(std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    auto& desk = testserver::meetingDesk(*server);
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Seen {
        std::vector<std::string> events;
        std::vector<DisconnectReason> reasons;
    };
    // Sized once and not grown afterwards: the listeners hold pointers to its elements, and a
    // reallocation would leave those dangling.
    std::vector<Seen> seen(members.size());
    std::vector<QString> tokens;
    for (std::size_t i = 0; i < members.size(); ++i) {
        Member& member = *members[i];
        const api::Json credentials = joinMeeting(member, meetingId);
        tokens.push_back(QString::fromStdString(credentials.at("token").get<std::string>()));
        JanusMeetingRoomOptions options = roomOptions(0x808080);
        // Well above the 400 milliseconds set for the pings: there has to be room between noticing
        // the silence and giving the room up, so that a short silence can end in a reconnection.
        options.roomLink.lostAfter = std::chrono::milliseconds(2500);
        member.room = std::make_unique<JanusMeetingRoom>(RoomOptions{}, options);
        member.listener = member.room->createListener();
        Seen* noted = &seen[i];
        member.listener->on<RoomReconnectingEvent>(
            [noted](const RoomReconnectingEvent&) { noted->events.push_back("reconnecting"); });
        member.listener->on<RoomReconnectedEvent>(
            [noted](const RoomReconnectedEvent&) { noted->events.push_back("reconnected"); });
        member.listener->on<RoomDisconnectedEvent>(
            [noted](const RoomDisconnectedEvent& event) { noted->reasons.push_back(event.reason); });
        run(member.room->connect(QString::fromStdString(credentials.at("url").get<std::string>()),
                                 tokens.back()));
    }
    // All sockets have to be open before the service acts, as its word reaches the rooms over
    // them.
    ASSERT_TRUE(waitUntil([&] { return service.openCount() == members.size(); }));

    // The second is put out by the room service alone.
    ServerMeeting* meeting = desk.find(meetingId);
    ASSERT_NE(meeting, nullptr);
    // Acts on the service's own meeting and not through the API, so the media server does not hear
    // of the removal. A result that converts to true would mean the action failed, hence the
    // ASSERT_FALSE.
    ASSERT_FALSE(desk.act(*meeting, members[0]->userId, QStringLiteral("kick"),
                          testserver::Json{{"targetUserId", members[1]->userId.toStdString()}}));
    // Makes the service look at its meetings again, so that the removal goes out to the sockets.
    service.refresh();
    ASSERT_TRUE(waitUntil([&] { return !seen[1].reasons.empty(); }));
    EXPECT_EQ(seen[1].reasons, std::vector<DisconnectReason>{DisconnectReason::participantRemoved});

    // The third's token is taken back: the service closes its socket and the room is lost at once.
    desk.revokeToken(tokens[2]);
    ASSERT_TRUE(waitUntil([&] { return !seen[2].reasons.empty(); }));
    EXPECT_EQ(seen[2].reasons, std::vector<DisconnectReason>{DisconnectReason::unknown});
    EXPECT_TRUE(seen[2].events.empty()) << "a refused token is no outage";

    // The service falls silent and speaks again: reconnecting, then reconnected.
    Member& first = *members[0];
    service.setSilent(true);
    // The first member has noted no event so far, so one event means the room has started to
    // reconnect.
    ASSERT_TRUE(waitUntil([&] { return seen[0].events.size() == 1; }));
    EXPECT_EQ(first.room->connectionState(), livekit::ConnectionState::reconnecting);
    service.setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return seen[0].events.size() == 2; }));
    EXPECT_EQ(seen[0].events, (std::vector<std::string>{"reconnecting", "reconnected"}));
    EXPECT_EQ(first.room->connectionState(), livekit::ConnectionState::connected);

    // Silent for good: the room is lost.
    service.setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return !seen[0].reasons.empty(); }));
    EXPECT_EQ(seen[0].reasons, std::vector<DisconnectReason>{DisconnectReason::unknown});
    EXPECT_EQ(seen[0].events.back(), "reconnecting");
    EXPECT_EQ(first.room->connectionState(), livekit::ConnectionState::disconnected);
    // Lets the service speak again before the fixture disposes the rooms at teardown.
    service.setSilent(false);
    EXPECT_TRUE(server->log().withPath(QStringLiteral("/v1/rtc/room/state")).empty());
}

TEST_F(MeetingRoomTest, TheMeetingSessionPublishesAndFindsTheOthersTracksInARealRoom) {
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::unique_ptr<LiveKitMeetingSession>> sessions;
    // The first two members are enough here. joinSession() returns with the microphone and camera
    // on, so both sides are already sending when the wait below begins.
    for (int i = 0; i < 2; ++i) {
        sessions.push_back(joinSession(*members[i], meetingId,
                                       janusMeetingClient(roomOptions(i == 0 ? 0xD02020 : 0x2040D0))));
    }
    // The last argument of videoTrackFor() chooses between camera and screen share; false asks for
    // the camera. No track or no feed yet counts as zero frames.
    const auto cameraFrames = [&](int viewer, int other) -> std::uint64_t {
        const auto track = sessions[viewer]->videoTrackFor(members[other]->userId, false, false);
        return track && track->feed() ? track->feed()->frameCount() : 0;
    };
    ASSERT_TRUE(waitUntil([&] { return cameraFrames(0, 1) >= 5 && cameraFrames(1, 0) >= 5; }));
    EXPECT_TRUE(sessions[0]->isUserConnected(members[1]->userId));
    const api::Json seen = run(members[0]->api->callState(meetingId));
    // The second entry of the server's list is the member who joined second. The set holds that
    // uid alone, so a session does not count its own.
    EXPECT_EQ(sessions[0]->remoteUids(), QSet<qint64>{seen.at("participants")[1].at("uid").get<qint64>()})
        << "the uid travels in the participant's metadata";
    // The rooms belong to the sessions and Member::room stays empty, so the fixture's teardown
    // would not dispose them.
    for (auto& session : sessions) {
        run(session->dispose());
    }
}

// The session's receive policy reaches the media server: while video is
// paused nothing of the other's camera or share arrives, its sound still does;
// a focus on the other's share brings that share alone.
TEST_F(MeetingRoomTest, TheSessionsReceivePolicyDecidesWhatTheMediaServerForwards) {
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::unique_ptr<LiveKitMeetingSession>> sessions;
    std::vector<JanusMeetingRoom*> rooms;
    for (int i = 0; i < 2; ++i) {
        livekit::Client client = janusMeetingClient(roomOptions(i == 0 ? 0xD02020 : 0x808080));
        // Wraps the client's room factory to keep a pointer to the room the session makes, whose
        // byte counters the session is not asked for. The original factory is copied into `make`
        // before the new one is assigned, or the lambda would call itself.
        client.createRoom = [&rooms, make = client.createRoom](RoomOptions options) {
            auto room = make(std::move(options));
            // The session owns the room, so the pointer is good only until the sessions are
            // disposed at the end. The cast relies on janusMeetingClient() making rooms of this
            // type.
            rooms.push_back(static_cast<JanusMeetingRoom*>(room.get()));
            return room;
        };
        sessions.push_back(joinSession(*members[i], meetingId, std::move(client)));
    }
    ASSERT_EQ(rooms.size(), 2U);
    // The share has another colour than the sharer's camera, 0xD02020, so the picture shows which
    // of the two streams arrived.
    run(sessions[0]->startScreenShare(false, QStringLiteral("colour:2040D0"), 2, std::nullopt));
    LiveKitMeetingSession& viewer = *sessions[1];
    JanusMeetingRoom& viewing = *rooms[1];
    const QString sharer = members[0]->userId;
    // Counts received bytes and not frames: the question is what the media server forwards, not
    // what the session shows.
    const auto camera = [&] { return viewing.receivedVideoBytes(sharer); };
    const auto share = [&] { return viewing.receivedVideoBytes(sharer, TrackSource::screenShare); };
    // A second of the sharer's sound at a time: it goes on sending meanwhile.
    const auto aSecondHeard = [&] {
        // 48,000 samples are one second of sound. Using the sharer's sound as the clock also
        // proves, in each mode tried, that the sound keeps coming while video is held back.
        const std::uint64_t heard = viewing.receivedAudioSamples(sharer);
        return waitUntil([&] { return viewing.receivedAudioSamples(sharer) >= heard + 48'000; });
    };
    // Whether each stream grows or stays flat over two seconds, after one for what was on its way.
    const auto flows = [&] {
        EXPECT_TRUE(aSecondHeard());
        const std::uint64_t cameraBefore = camera(), shareBefore = share();
        EXPECT_TRUE(aSecondHeard());
        EXPECT_TRUE(aSecondHeard());
        return std::pair{camera() > cameraBefore, share() > shareBefore};
    };

    // The cameras, no share while none is in focus.
    const auto sharePublished = [&] {
        for (const auto& participant : viewing.remoteParticipants()) {
            for (const auto& publication : participant->trackPublications()) {
                if (publication->source() == TrackSource::screenShare) {
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        const auto track = viewer.videoTrackFor(sharer, false, false);
        return track && track->feed() && track->feed()->frameCount() >= 5 && sharePublished();
    }));
    EXPECT_EQ(flows(), std::pair(true, false));
    // With no share in focus the session offers no track for it either, although the room lists
    // the publication.
    EXPECT_EQ(viewer.videoTrackFor(sharer, false, true), nullptr);

    // The first argument pauses all video, the second names the user whose share is in focus.
    viewer.updateSubscriptionPolicy(true, std::nullopt);
    EXPECT_EQ(flows(), std::pair(false, false)) << "paused: no video at all";

    // A focus takes the camera's place: the share begins to arrive and the sharer's camera stops.
    viewer.updateSubscriptionPolicy(false, sharer);
    EXPECT_EQ(flows(), std::pair(false, true)) << "only the share in focus";
    quint32 colour = 0;
    // Polled until a frame in the share's colour is there; 0 stands for no frame yet. `colour`
    // lives outside the lambda so that a failure can print the last one seen.
    ASSERT_TRUE(waitUntil([&] {
        const auto track = viewer.videoTrackFor(sharer, false, true);
        colour = track && track->feed()->frameCount() > 0 ? centreColour(track->feed()->frame()) : 0;
        return near(colour, 0x2040D0);
    })) << std::hex
        << colour;

    // Giving up the focus has to undo both halves of it, so the camera flows and the share stops.
    viewer.updateSubscriptionPolicy(false, std::nullopt);
    EXPECT_EQ(flows(), std::pair(true, false)) << "the cameras again";
    for (auto& session : sessions) {
        run(session->dispose());
    }
}

}  // namespace
}  // namespace corvena::calls
