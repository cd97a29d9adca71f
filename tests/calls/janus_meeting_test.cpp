// Meetings on the media server the local server runs (Janus on loopback):
// three rooms in one process publish once each and take the other two's
// streams; the media server's own listing shows one publisher per member; a
// member the host removes and a member that leaves are reported as such.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include "core/api/api_client.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "media_admin.h"
#include "media_rooms.h"
#include "meeting_members_fixture.h"
#include "picture_colours.h"
#include "room_service_hub.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using namespace livekit;
using apitest::waitUntil;

// Holds whole meetings between rooms in this process and compares what they receive with what was
// sent. For each member joinRoom() goes through the API for a meeting and a token, registers
// listeners and connects; the listeners append events to the Member's lists. Tests then poll those
// lists, the video feeds and the sample counters with waitUntil, since everything arrives
// asynchronously. Some checks also ask the media server itself, and the loss test starts this same
// binary again inside a network namespace.
struct Member {
    QString userId;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<JanusMeetingRoom> room;
    std::shared_ptr<RoomListener> listener;
    // User ids in the order the events came; an entry of unpublished is the id, a slash and the
    // number of the track's source.
    std::vector<QString> connected, disconnected, subscribed, unpublished;
    std::vector<DisconnectReason> reasons;
    // One list of user ids for each change of speakers, so the last entry is the current set and
    // the earlier ones are its history.
    std::vector<std::vector<QString>> speakerSets;
};

class JanusMeetingTest : public MediaServerMembersFixture<Member> {
protected:
    // The member starts or joins the chat's meeting, reads its call token and connects a room.
    void joinRoom(Member& member, quint32 colour, int hertz, bool camera = true) {
        // All members pass the same meetingId, which brings them into one meeting; the callId in
        // the answer is what the token is asked for.
        const api::Json meeting = run(member.api->startCall(chatId, QStringLiteral("video"), meetingId));
        const api::Json credentials =
            run(member.api->callToken(QString::fromStdString(meeting.at("callId").get<std::string>())));
        JanusMeetingRoomOptions options;
        // With no devices the picture is one plain colour and the sound a tone, so a test can tell
        // by the colour whose camera it sees.
        options.useDevices = false;
        options.playAudio = false;
        options.solidColour = colour;
        options.toneHertz = hertz;
        // Serves the share test, whose source id "colour:2040D0" shows up at the viewers as a
        // picture of that colour, with no X server needed.
        options.screenCapture = solidColourCapture;
        member.room = std::make_unique<JanusMeetingRoom>(RoomOptions{}, options);
        // The listeners are set before connect() so that members already in the room, reported
        // while joining, are recorded too. They hold a reference to the member, which must
        // therefore stay at its address for as long as events can come.
        member.listener = member.room->createListener();
        member.listener->on<ParticipantConnectedEvent>([&member](const ParticipantConnectedEvent& event) {
            member.connected.push_back(event.participant->identity());
        });
        member.listener->on<ParticipantDisconnectedEvent>(
            [&member](const ParticipantDisconnectedEvent& event) {
                member.disconnected.push_back(event.participant->identity());
            });
        member.listener->on<TrackSubscribedEvent>([&member](const TrackSubscribedEvent& event) {
            member.subscribed.push_back(event.participant->identity());
        });
        member.listener->on<TrackUnpublishedEvent>([&member](const TrackUnpublishedEvent& event) {
            member.unpublished.push_back(event.participant->identity() + u'/' +
                                         QString::number(static_cast<int>(event.publication->source())));
        });
        member.listener->on<RoomDisconnectedEvent>(
            [&member](const RoomDisconnectedEvent& event) { member.reasons.push_back(event.reason); });
        member.listener->on<ActiveSpeakersChangedEvent>([&member](const ActiveSpeakersChangedEvent& event) {
            std::vector<QString> ids;
            for (const auto& speaker : event.speakers) {
                ids.push_back(speaker->identity());
            }
            member.speakerSets.push_back(ids);
        });
        run(member.room->connect(QString::fromStdString(credentials.at("url").get<std::string>()),
                                 QString::fromStdString(credentials.at("token").get<std::string>())));
        // Publishing comes after connect(). Without the camera the member still joins with its
        // microphone, which a test can use to know that it has arrived.
        if (camera) {
            run(member.room->localParticipant()->setCameraEnabled(true, {}));
        }
        run(member.room->localParticipant()->setMicrophoneEnabled(true));
    }

    // The feed of one of a member's tracks as the viewer has it. It is null while the member, the
    // publication or its track is missing, so polling tests read null as "not yet" and others as
    // "not there". The pointer is borrowed: look it up again, or hold the track as the
    // unsubscribing test does.
    static VideoFeed* cameraOf(const Member& viewer, const QString& identity,
                               TrackSource source = TrackSource::camera) {
        for (const auto& participant : viewer.room->remoteParticipants()) {
            if (participant->identity() != identity) {
                continue;
            }
            for (const auto& publication : participant->trackPublications()) {
                // A publication can be listed without a track, as it is after
                // setSubscribed(false).
                if (publication->source() == source && publication->track()) {
                    return publication->track()->feed();
                }
            }
        }
        return nullptr;
    }

    // Keyframes asked of the member's camera so far, as its statistics answer.
    static std::uint64_t keyFramesAsked(const Member& member) {
        // Shared with the callback because the answer may come after the wait has given up, when a
        // local variable would be gone.
        auto asked = std::make_shared<std::optional<std::uint64_t>>();
        member.room->readKeyFramesAsked([asked](std::uint64_t count) { *asked = count; });
        EXPECT_TRUE(waitUntil([&] { return asked->has_value(); })) << "no answer";
        return asked->value_or(0);
    }

    // Whether the media server sends the video of `feed` to the subscriber
    // handle that takes it, as the handle's info in its Admin API says; none
    // without such a handle.
    std::optional<bool> mediaServerSendsVideoOf(const QString& feed) {
        // Walks every handle of the media server. Those that are not subscribers are passed over,
        // and the defaults in value() let a handle without the expected fields pass as no match.
        testserver::MediaServerAdmin& admin = *server->mediaRooms()->admin();
        for (const auto& [session, handle] : admin.handles()) {
            testserver::Json info;
            try {
                info = admin.handleInfo(session, handle);
            } catch (const std::runtime_error&) {
                continue;  // gone meanwhile
            }
            const testserver::Json plugin = info.value("plugin_specific", testserver::Json::object());
            if (plugin.value("type", std::string()) != "subscriber") {
                continue;
            }
            for (const testserver::Json& stream : plugin.value("streams", testserver::Json::array())) {
                // The first match decides, so the answer is clear when one viewer takes the feed,
                // as in the test with two members.
                if (stream.value("type", std::string()) == "video" &&
                    stream.value("feed_id", std::string()) == feed.toStdString()) {
                    return stream.value("send", false);
                }
            }
        }
        return std::nullopt;
    }

    // The first two members meet; the qualities the first one's room reports
    // for that member itself.
    const std::vector<ConnectionQuality>& meetAndWatchTheQuality() {
        Member& first = *members[0];
        joinRoom(first, 0xD02020, 440);
        joinRoom(*members[1], 0x2040D0, 550);
        // Registered once both members have joined, so reports from before that are not in the
        // list. The caller gets a reference to the list itself and sees it grow as events arrive.
        qualityListener = first.room->createListener();
        qualityListener->on<ParticipantConnectionQualityUpdatedEvent>(
            [this, &first](const ParticipantConnectionQualityUpdatedEvent& event) {
                // Reports about the other member come through the same event and would mix two
                // links in one list.
                if (event.participantIdentity == first.room->localParticipant()->identity()) {
                    qualities.push_back(event.quality);
                }
            });
        return qualities;
    }

    // GoogleTest builds a new fixture for each test, so each test meets in a meeting of its own.
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<RoomListener> qualityListener;
    std::vector<ConnectionQuality> qualities;
};

TEST_F(JanusMeetingTest, ThreeMembersPublishOnceAndEachReceivesTheOtherTwo) {
    const std::vector<quint32> colours = {0xD02020, 0x2040D0, 0xE0C020};
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The tones are 440, 550 and 660 Hz for the three members.
        joinRoom(*members[i], colours[i], 440 + 110 * static_cast<int>(i));
        EXPECT_EQ(members[i]->room->localParticipant()->identity(), members[i]->userId);
    }
    const auto everyoneSeesEveryone = [&] {
        for (const auto& viewer : members) {
            for (const auto& other : members) {
                if (viewer == other) {
                    continue;
                }
                const VideoFeed* feed = cameraOf(*viewer, other->userId);
                // Ten pictures and half a second of sound, at 48,000 samples a second, from each
                // of the two others. The null check stands first because the feed is missing until
                // the track is taken.
                if (feed == nullptr || feed->frameCount() < 10 ||
                    viewer->room->receivedAudioSamples(other->userId) < 24'000) {
                    return false;
                }
            }
        }
        return true;
    };
    // The counts for the failure message, such as "12f/24000s " for each viewer and member. The
    // text is built after the wait has failed, so it shows how far each pair got.
    const auto received = [&] {
        std::string text;
        for (const auto& viewer : members) {
            for (const auto& other : members) {
                if (viewer != other) {
                    const VideoFeed* feed = cameraOf(*viewer, other->userId);
                    text += std::to_string(feed != nullptr ? feed->frameCount() : 0) + "f/" +
                            std::to_string(viewer->room->receivedAudioSamples(other->userId)) + "s ";
                }
            }
        }
        return text;
    };
    ASSERT_TRUE(waitUntil(everyoneSeesEveryone)) << received();
    for (std::size_t v = 0; v < members.size(); ++v) {
        for (std::size_t o = 0; o < members.size(); ++o) {
            if (v == o) {
                continue;
            }
            // The wait above has shown that each of these feeds exists and has pictures. Video
            // encoding shifts colours a little, hence near() and not equality.
            const quint32 colour = centreColour(cameraOf(*members[v], members[o]->userId)->frame());
            EXPECT_TRUE(near(colour, colours[o])) << v << " sees " << o << ": " << std::hex << colour;
            EXPECT_GT(members[v]->room->receivedAudioPeak(members[o]->userId), 2000) << "a tone, not silence";
        }
        // Members found on joining count as well as those who came later, so the first to join and
        // the last both have two.
        EXPECT_EQ(members[v]->connected.size(), 2U);
    }
    // The media server's own view: one publisher per member, each with one audio and one video stream.
    const testserver::Json listed = server->mediaRooms()->listParticipants(meetingId);
    ASSERT_TRUE(listed.contains("participants")) << listed.dump();
    std::map<std::string, int> publishers;
    for (const auto& participant : listed.at("participants")) {
        if (participant.value("publisher", false)) {
            ++publishers[participant.value("id", std::string())];
        }
    }
    // Checked before the lookups below, because operator[] adds an entry with 0 for an id that is
    // not there and would change the size.
    EXPECT_EQ(publishers.size(), 3U) << listed.dump();
    for (const auto& member : members) {
        EXPECT_EQ(publishers[member->userId.toStdString()], 1) << listed.dump();
    }
    // The first member hears the other two speak.
    ASSERT_TRUE(waitUntil([&] {
        const auto& sets = members[0]->speakerSets;
        // Three, not two: the set includes the first member itself, whose tone the media server
        // hears as well.
        return !sets.empty() && sets.back().size() == 3;
    }));
}

TEST_F(JanusMeetingTest, ACameraTurnedOnAfterJoiningReachesTheOthers) {
    Member& late = *members[0];
    Member& viewer = *members[1];
    joinRoom(late, 0x20C040, 440, /*camera=*/false);
    joinRoom(viewer, 0x808080, 550);
    // A tenth of a second of sound shows that the viewer already takes this member's streams, so
    // the missing camera below means it is off and not that it is still on its way.
    ASSERT_TRUE(waitUntil([&] { return viewer.room->receivedAudioSamples(late.userId) > 4'800; }));
    EXPECT_EQ(cameraOf(viewer, late.userId), nullptr);

    run(late.room->localParticipant()->setCameraEnabled(true, {}));
    // Kept outside the poll so that the failure message shows the last colour seen; 0 means that
    // no picture came.
    quint32 colour = 0;
    ASSERT_TRUE(waitUntil([&] {
        const VideoFeed* feed = cameraOf(viewer, late.userId);
        colour = feed != nullptr && feed->frameCount() > 0 ? centreColour(feed->frame()) : 0;
        return near(colour, 0x20C040);
    })) << std::hex
        << colour;
}

// A shared screen is a stream of its own beside the camera: the others take it
// as the member's screenShare track, and it goes when the share stops.
TEST_F(JanusMeetingTest, AScreenSharedBesideTheCameraReachesTheOthersAndStops) {
    Member& sharer = *members[0];
    Member& viewer = *members[1];
    Member& late = *members[2];
    joinRoom(sharer, 0xD02020, 440);
    joinRoom(viewer, 0x808080, 550);
    ScreenShareCaptureOptions share;
    share.sourceId = QStringLiteral("colour:2040D0");
    run(sharer.room->localParticipant()->setScreenShareEnabled(true, false, share));
    joinRoom(late, 0x808080, 660);  // finds the share in the room's listing

    // The two viewers learn of the share in different ways: one is in the room when it starts, the
    // other joins afterwards.
    for (const Member* watching : {&viewer, &late}) {
        quint32 screen = 0, camera = 0;
        ASSERT_TRUE(waitUntil([&] {
            const VideoFeed* shared = cameraOf(*watching, sharer.userId, TrackSource::screenShare);
            const VideoFeed* seen = cameraOf(*watching, sharer.userId);
            screen = shared != nullptr && shared->frameCount() > 0 ? centreColour(shared->frame()) : 0;
            camera = seen != nullptr && seen->frameCount() > 0 ? centreColour(seen->frame()) : 0;
            // Both colours must hold in the same poll, which rules out that the share replaced the
            // camera or that the two were swapped.
            return near(screen, 0x2040D0) && near(camera, 0xD02020);
        })) << std::hex
            << screen << " " << camera;
        // Three members make two others for each viewer; a share counted as a member would make it
        // three.
        EXPECT_EQ(watching->room->remoteParticipants().size(), 2U) << "the share is no participant";
    }

    run(sharer.room->localParticipant()->setScreenShareEnabled(false, false, {}));
    // Written the way the unpublished listener writes it, so that stopping the camera instead
    // would not match.
    const QString gone = sharer.userId + u'/' + QString::number(static_cast<int>(TrackSource::screenShare));
    ASSERT_TRUE(waitUntil([&] {
        return std::find(viewer.unpublished.begin(), viewer.unpublished.end(), gone) !=
               viewer.unpublished.end();
    }));
    EXPECT_EQ(cameraOf(viewer, sharer.userId, TrackSource::screenShare), nullptr);
    EXPECT_NE(cameraOf(viewer, sharer.userId), nullptr) << "the camera stays";
    EXPECT_TRUE(viewer.disconnected.empty());
}

// The media server hears the levels each publisher sends: a member whose
// microphone is on but silent, this member included, is no speaker however
// much of its audio arrives.
TEST_F(JanusMeetingTest, TheSpeakersAreThoseTheMediaServerHearsTalking) {
    Member& talker = *members[0];
    Member& viewer = *members[1];
    Member& quiet = *members[2];
    joinRoom(talker, 0x808080, 440);
    joinRoom(viewer, 0x808080, 0);  // a tone of 0 Hz is silence
    joinRoom(quiet, 0x808080, 0);
    // The current set, or an empty one before the first report.
    const auto lastSpeakers = [&] {
        return viewer.speakerSets.empty() ? std::vector<QString>{} : viewer.speakerSets.back();
    };
    ASSERT_TRUE(waitUntil([&] {
        // A full second of the quiet member's audio has to arrive first. Otherwise its absence
        // from the speakers could just mean that nothing of it had come yet.
        return viewer.room->receivedAudioSamples(quiet.userId) > 48'000 &&
               lastSpeakers() == std::vector<QString>{talker.userId};
    })) << viewer.room->receivedAudioSamples(quiet.userId)
        << " samples, " << lastSpeakers().size() << " speakers";
    // The wait looks at the last set alone; this goes through the whole history, so even a brief
    // appearance of a silent member fails.
    for (const auto& speakers : viewer.speakerSets) {
        EXPECT_EQ(std::find(speakers.begin(), speakers.end(), quiet.userId), speakers.end());
        EXPECT_EQ(std::find(speakers.begin(), speakers.end(), viewer.userId), speakers.end());
    }
}

TEST_F(JanusMeetingTest, ARemovedMemberIsToldSoAndALeavingMemberIsReportedLeft) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        joinRoom(*members[i], 0x808080, 440);
    }
    // Everyone has to know the two others before anyone goes, or a departure could pass without
    // being reported to a member that had not seen the one who left.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(members.begin(), members.end(),
                           [](const auto& member) { return member->room->remoteParticipants().size() == 2; });
    }));
    Member& host = *members[0];
    Member& removed = *members[1];
    Member& leaving = *members[2];
    run(host.api->groupMeetingAction(meetingId, {QStringLiteral("kick"), removed.userId}));
    ASSERT_TRUE(waitUntil([&] { return !removed.reasons.empty(); }));
    EXPECT_EQ(removed.reasons, std::vector<DisconnectReason>{DisconnectReason::participantRemoved});
    EXPECT_EQ(removed.room->connectionState(), livekit::ConnectionState::disconnected);
    // The kick reaches the remaining two separately. With the host's list at one entry here, the
    // second entry awaited below can come from the leaving member alone.
    ASSERT_TRUE(waitUntil([&] { return !host.disconnected.empty() && !leaving.disconnected.empty(); }));
    EXPECT_EQ(host.disconnected, std::vector<QString>{removed.userId});

    run(leaving.room->disconnect());
    ASSERT_TRUE(waitUntil([&] { return host.disconnected.size() == 2; }));
    EXPECT_EQ(host.disconnected.back(), leaving.userId);
    EXPECT_TRUE(host.room->remoteParticipants().empty());
    EXPECT_EQ(host.room->connectionState(), livekit::ConnectionState::connected);
    // The departures of others end nothing for the host: it stays connected and gets no reason of
    // its own.
    EXPECT_TRUE(host.reasons.empty());
}

// A camera the viewer turns off is no longer forwarded by the media server:
// nothing of it arrives while its member goes on sending, the viewer still
// hears the member, and the media server's own view of the subscription says
// it does not send that stream. Turned on again, it comes back from a
// keyframe asked of the sender.
TEST_F(JanusMeetingTest, AnUnsubscribedCameraStopsArrivingAndComesBackFromAKeyframe) {
    Member& sender = *members[0];
    Member& viewer = *members[1];
    joinRoom(sender, 0xD02020, 440);
    joinRoom(viewer, 0x808080, 550);
    ASSERT_TRUE(waitUntil([&] {
        const VideoFeed* feed = cameraOf(viewer, sender.userId);
        return feed != nullptr && feed->frameCount() >= 10;
    }));
    std::shared_ptr<RemoteTrackPublication> camera;
    // With two members in the meeting, the viewer's first remote participant is the sender.
    for (const auto& publication : viewer.room->remoteParticipants().front()->trackPublications()) {
        if (publication->source() == TrackSource::camera) {
            camera = publication;
        }
    }
    ASSERT_NE(camera, nullptr);
    const std::shared_ptr<Track> held = camera->track();  // its feed counts what arrives
    // The result is an optional, and an empty one equals neither true nor false. A missing
    // subscriber handle therefore fails this check and the later one for false too.
    EXPECT_EQ(mediaServerSendsVideoOf(sender.userId), true);

    run(camera->setSubscribed(false));
    EXPECT_FALSE(camera->subscribed());
    EXPECT_EQ(camera->track(), nullptr);
    // A second of the member's sound at a time shows that it goes on sending.
    const auto aSecondHeard = [&] {
        const std::uint64_t heard = viewer.room->receivedAudioSamples(sender.userId);
        // Counts from the moment of the call: with 120,000 samples heard so far it waits for
        // 168,000.
        return waitUntil([&] { return viewer.room->receivedAudioSamples(sender.userId) >= heard + 48'000; });
    };
    ASSERT_TRUE(aSecondHeard());  // what was on its way when the server stopped
    // The baseline is taken after that second, so packets that were still in flight are already in
    // it. The two seconds that follow must then add nothing.
    const std::uint64_t bytes = viewer.room->receivedVideoBytes(sender.userId);
    const std::uint64_t frames = held->feed()->frameCount();
    ASSERT_TRUE(aSecondHeard());
    ASSERT_TRUE(aSecondHeard());
    // Bytes show that nothing came over the network, pictures that nothing was decoded; frames
    // alone could stand still while data still arrived.
    EXPECT_EQ(viewer.room->receivedVideoBytes(sender.userId), bytes);
    EXPECT_EQ(held->feed()->frameCount(), frames);
    // Guards the comparison above, which a counter stuck at zero would also pass.
    EXPECT_GT(bytes, 0U);
    EXPECT_EQ(mediaServerSendsVideoOf(sender.userId), false) << "the media server's own view";

    // Read before subscribing again, so that the keyframe asked for by the return counts as new.
    const std::uint64_t asked = keyFramesAsked(sender);
    run(camera->setSubscribed(true));
    ASSERT_NE(camera->track(), nullptr);
    EXPECT_EQ(camera->track()->feed(), held->feed()) << "the same pictures";
    // Ten pictures beyond the old count, on the feed held since before the stop, so a leftover
    // picture is not enough.
    ASSERT_TRUE(waitUntil([&] { return held->feed()->frameCount() >= frames + 10; }));
    EXPECT_GT(viewer.room->receivedVideoBytes(sender.userId), bytes);
    EXPECT_GT(keyFramesAsked(sender), asked);
    EXPECT_TRUE(near(centreColour(held->feed()->frame()), 0xD02020));
    EXPECT_EQ(mediaServerSendsVideoOf(sender.userId), true);
}

TEST_F(JanusMeetingTest, TheQualityOnLoopbackIsGoodOrExcellent) {
    const std::vector<ConnectionQuality>& seen = meetAndWatchTheQuality();
    ASSERT_TRUE(waitUntil([&] {
        // The list is empty until the first report, and back() on an empty vector is undefined.
        return !seen.empty() &&
               (seen.back() == ConnectionQuality::excellent || seen.back() == ConnectionQuality::good);
    })) << (seen.empty() ? -1 : static_cast<int>(seen.back()));
    EXPECT_EQ(members[0]->room->connectionQuality(), seen.back());
    // The wait accepts a good ending; this checks that no report along the way was poor.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ConnectionQuality::poor), 0);
}

// While the room service does not answer, the room reconnects and the member's
// quality is lost; it comes back with the answers.
TEST_F(JanusMeetingTest, TheQualityIsLostWhileTheRoomReconnects) {
    auto& service = testserver::roomService(*server);
    // Short timings, set before anyone joins, let the room notice the silence within the test's
    // wait.
    service.setPingTimings(std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    const std::vector<ConnectionQuality>& seen = meetAndWatchTheQuality();
    const auto measured = [&] {
        return !seen.empty() &&
               (seen.back() == ConnectionQuality::excellent || seen.back() == ConnectionQuality::good);
    };
    // A measured quality comes first, so that "lost" below is a change. It also means that the
    // list is not empty when back() is read there.
    ASSERT_TRUE(waitUntil(measured));
    service.setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return seen.back() == ConnectionQuality::lost; }));
    EXPECT_EQ(members[0]->room->connectionState(), livekit::ConnectionState::reconnecting);
    service.setSilent(false);
    // The last entry is "lost" at this point, so this holds only once a new report has come.
    ASSERT_TRUE(waitUntil(measured));
    EXPECT_EQ(members[0]->room->connectionState(), livekit::ConnectionState::connected);
}

// One UDP packet in ten dropped on the way: the member's own quality is poor.
// The test runs itself again in a network namespace of its own, where
// nftables drops the packets.
TEST_F(JanusMeetingTest, DISABLED_ALossyLinkIsPoorInside) {
    // The DISABLED_ prefix keeps this out of ordinary runs, where no packets are dropped and the
    // wait would fail. The test below runs it by name.
    const std::vector<ConnectionQuality>& seen = meetAndWatchTheQuality();
    ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == ConnectionQuality::poor; }))
        << (seen.empty() ? -1 : static_cast<int>(seen.back()));
}

TEST(JanusMeetingLossTest, ALossyLinkIsPoor) {
    if (!apitest::janusInstalled()) {
        GTEST_SKIP() << apitest::kNoJanus;
    }
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty()) {
        GTEST_SKIP() << "a lossy link needs root, unshare and nft for a network namespace of its own";
    }
    // A new namespace has just a loopback that is down, so the script brings it up and adds a veth
    // pair with an address. The rule draws a number from 0 to 9 for each outgoing UDP packet and
    // drops it on 0, one in ten, leaving TCP alone. A failed step exits with 77. The exec then
    // replaces the shell, so the exit code seen here is the inner test's.
    const QString drop = QStringLiteral(
        "ip link set lo up && ip link add lossy0 type veth peer name lossy1 && "
        "ip addr add 198.18.7.1/24 dev lossy0 && ip link set lossy1 up && "
        "ip link set lossy0 up && nft add table inet lossy && "
        "nft add chain inet lossy out '{ type filter hook output priority 0; }' && "
        "nft add rule inet lossy out meta l4proto udp numgen random mod 10 '<' 1 drop || exit 77; "
        "exec \"$0\" --gtest_also_run_disabled_tests "
        "--gtest_filter=JanusMeetingTest.DISABLED_ALossyLinkIsPoorInside");
    QProcess inside;
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"),
                 {QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"), drop,
                  QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(inside.waitForFinished(120'000)) << "the meeting in the namespace did not end";
    const QByteArray output = inside.readAll();
    // 77 comes from the script's own setup, so the machine cannot make the lossy link, which is a
    // reason to skip and not to fail.
    if (inside.exitCode() == 77) {
        GTEST_SKIP() << "no network namespace with nftables here: " << output.right(400).toStdString();
    }
    EXPECT_EQ(inside.exitCode(), 0) << output.right(3000).toStdString();
    // GoogleTest also exits with 0 when the filter matches nothing or the test skips itself, so
    // the summary has to show one test passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
}

}  // namespace
}  // namespace corvena::calls
