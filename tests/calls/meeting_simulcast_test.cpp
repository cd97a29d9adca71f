// How a meeting's camera reaches the media server, read from the media
// server's own description of the publisher (the VideoRoom's publisher list
// the others receive): a meeting of six sends one H.264 stream, one of seven
// sends it in two sizes (simulcast); a member that asks for the smaller copy
// decodes 640x360 pictures and the full one the camera's own size, and the
// copy follows the size the member's views show the camera at.
#include <gtest/gtest.h>

#include <QUuid>

#include "core/api/api_client.h"
#include "core/calls/gst_janus_meeting_room.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_video_profile.h"
#include "meeting_members_fixture.h"
#include "picture_colours.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using namespace livekit;
using apitest::waitUntil;

// These tests watch a meeting's camera from the receiving side. The first member publishes a solid
// colour; the second joins the same meeting with watch() and polls cameraSeen() until a frame of
// the expected size arrives. Both get in through credentialsOf(), which starts or joins the call
// named by the shared meetingId and fetches a token for it. Media arrives asynchronously, so frame
// sizes are waited for before anything depends on them.
struct Member {
    QString userId;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<JanusMeetingRoom> room;
};

class MeetingSimulcastTest : public MediaServerMembersFixture<Member> {
protected:
    api::Json credentialsOf(Member& member) {
        // Each member calls startCall with the same meetingId, which is what brings them together.
        // The token is then asked for by the callId in the answer, not by meetingId.
        const api::Json meeting = run(member.api->startCall(chatId, QStringLiteral("video"), meetingId));
        return run(member.api->callToken(QString::fromStdString(meeting.at("callId").get<std::string>())));
    }

    // A camera large enough for both copies, at a low frame rate to spare the CPU.
    static JanusMeetingRoomOptions cameraOptions(quint32 colour) {
        // 1280x720 halves to 640x360, so the frame size alone tells which copy arrived. No real
        // camera or loudspeaker is needed.
        JanusMeetingRoomOptions options;
        options.useDevices = false;
        options.playAudio = false;
        options.solidColour = colour;
        options.width = 1280;
        options.height = 720;
        options.framesPerSecond = 5;
        return options;
    }

    void connect(JanusMeetingRoom& room, Member& member) {
        const api::Json credentials = credentialsOf(member);
        run(room.connect(QString::fromStdString(credentials.at("url").get<std::string>()),
                         QString::fromStdString(credentials.at("token").get<std::string>())));
    }

    // The second member watches without publishing.
    JanusMeetingRoom& watch(RoomOptions options = {}) {
        Member& viewer = *members[1];
        // Grey lies outside the tolerance of the published colours: against 0xD02020 the red
        // channel differs by 0x50 = 80, and near() allows 40. The member owns the room, so the
        // returned reference lasts until that member's room is replaced or destroyed.
        viewer.room = std::make_unique<JanusMeetingRoom>(std::move(options), cameraOptions(0x808080));
        connect(*viewer.room, viewer);
        return *viewer.room;
    }

    // Null means "not yet" as well as "not there": the participant, its camera publication or the
    // publication's track may still be missing. Pollers therefore look the feed up again on each
    // try instead of keeping an early result.
    VideoFeed* cameraSeen(const JanusMeetingRoom& viewer, const QString& identity) const {
        for (const auto& participant : viewer.remoteParticipants()) {
            for (const auto& publication : participant->trackPublications()) {
                if (participant->identity() == identity && publication->source() == TrackSource::camera &&
                    publication->track()) {
                    return publication->track()->feed();
                }
            }
        }
        return nullptr;
    }

    // GoogleTest builds a new fixture object for each test, so each gets its own meeting and
    // cannot meet members left over from another.
    const QString meetingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

struct MeetingSize {
    int participants;
    bool simulcast;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MeetingSize; without it a failure would print the parameter's raw bytes.
void PrintTo(const MeetingSize& size, std::ostream* out) {
    *out << size.participants << " participants";
}

// The parameter is added in a subclass so that the TEST_F tests on MeetingSimulcastTest stay
// unparameterised.
class MeetingSizeTest : public MeetingSimulcastTest, public ::testing::WithParamInterface<MeetingSize> {};

TEST_P(MeetingSizeTest, TheSessionPublishesOneStreamOrSimulcastByTheMeetingsSize) {
    const MeetingSize size = GetParam();
    Member& publisher = *members[0];
    LiveKitMeetingSession session(janusMeetingClient(cameraOptions(0xD02020)), LiveKitMeetingCallbacks{},
                                  nullptr);
    const api::Json credentials = credentialsOf(publisher);
    // Only two members join in this test. The size reaches the session as the participants
    // argument, here and again in setCameraEnabled, so both calls must be given the same number.
    run(session.connect(size.participants, true,
                        QString::fromStdString(credentials.at("token").get<std::string>()),
                        QString::fromStdString(credentials.at("url").get<std::string>()), std::nullopt));
    run(session.setCameraEnabled(true, size.participants));
    JanusMeetingRoom& viewer = watch();

    // The publisher's description and its pictures arrive separately, so both are awaited. The
    // dereferences of the optional and of the feed below depend on this assertion having passed.
    ASSERT_TRUE(waitUntil([&] {
        const VideoFeed* feed = cameraSeen(viewer, publisher.userId);
        return viewer.publishedVideo(publisher.userId) && feed != nullptr && feed->frameCount() >= 3;
    }));
    const JanusPublishedVideo described = *viewer.publishedVideo(publisher.userId);
    EXPECT_EQ(described.codec, "h264");
    EXPECT_EQ(described.simulcast, size.simulcast);
    const VideoFrame& frame = cameraSeen(viewer, publisher.userId)->frame();
    // The viewer joined with default RoomOptions and has asked for no layer, so this is what a
    // member receives before making any choice.
    EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(1280, 720)) << "the full picture by default";
    EXPECT_TRUE(near(centreColour(frame), 0xD02020)) << std::hex << centreColour(frame);
    run(session.dispose());
}

// Six and seven are the two sides of the switch to simulcast, so a shift of the limit in either
// direction fails one of the cases.
INSTANTIATE_TEST_SUITE_P(SixAndSeven, MeetingSizeTest,
                         ::testing::Values(MeetingSize{6, false}, MeetingSize{7, true}),
                         [](const ::testing::TestParamInfo<MeetingSize>& info) {
                             // Test names may hold only letters, digits and underscores here,
                             // which "7Participants" keeps to.
                             return std::to_string(info.param.participants) + "Participants";
                         });

TEST_F(MeetingSimulcastTest, AMemberReceivesTheSmallerCopyOrTheFullPictureAsItAsks) {
    Member& publisher = *members[0];
    // The room is built directly, without a session, but with the options the session would use
    // for seven participants and no profile from the server.
    publisher.room = std::make_unique<JanusMeetingRoom>(
        LiveKitMeetingSession::roomOptions(liveKitVideoProfileFromServer(std::nullopt, 7), true),
        cameraOptions(0x2040D0));
    connect(*publisher.room, publisher);
    run(publisher.room->localParticipant()->setCameraEnabled(true, {}));
    JanusMeetingRoom& viewer = watch();
    // Size and colour must match in the same poll, so a frame of the right size with a spoilt
    // picture does not count.
    const auto seenAt = [&](int width, int height) {
        return waitUntil([&] {
            const VideoFeed* feed = cameraSeen(viewer, publisher.userId);
            return feed != nullptr && feed->frame().width == width && feed->frame().height == height &&
                   near(centreColour(feed->frame()), 0x2040D0);
        });
    };
    // Evaluated only when an assertion fails; it then shows the size at which the wait gave up,
    // such as "640x360", or "none" without a feed.
    const auto lastSize = [&] {
        const VideoFeed* feed = cameraSeen(viewer, publisher.userId);
        return feed == nullptr
                   ? std::string("none")
                   : std::to_string(feed->frame().width) + "x" + std::to_string(feed->frame().height);
    };
    // The full picture has to be seen first; otherwise a later 640x360 would not prove that the
    // request changed anything.
    ASSERT_TRUE(seenAt(1280, 720)) << lastSize();

    // The last argument true asks for the smaller copy, false for the full one. The request
    // returns before the new size shows, hence the wait after it.
    run(viewer.setReceivedLayer(publisher.userId, TrackSource::camera, true));
    EXPECT_TRUE(seenAt(640, 360)) << lastSize();

    run(viewer.setReceivedLayer(publisher.userId, TrackSource::camera, false));
    EXPECT_TRUE(seenAt(1280, 720)) << lastSize();
}

// Adaptive stream: the copy follows the size the member's views show the camera at.
TEST_F(MeetingSimulcastTest, TheCopyReceivedFollowsTheSizeTheCameraIsShownAt) {
    const RoomOptions sevenMembers =
        LiveKitMeetingSession::roomOptions(liveKitVideoProfileFromServer(std::nullopt, 7), true);
    // The viewer below joins with these same options, and the test is about what adaptiveStream
    // does, so it stops here if the profile leaves it off.
    ASSERT_TRUE(sevenMembers.adaptiveStream);
    Member& publisher = *members[0];
    publisher.room = std::make_unique<JanusMeetingRoom>(sevenMembers, cameraOptions(0x20A040));
    connect(*publisher.room, publisher);
    run(publisher.room->localParticipant()->setCameraEnabled(true, {}));
    JanusMeetingRoom& viewer = watch(sevenMembers);
    const auto seenAt = [&](int width, int height) {
        return waitUntil([&] {
            const VideoFeed* feed = cameraSeen(viewer, publisher.userId);
            return feed != nullptr && feed->frame().width == width && feed->frame().height == height;
        });
    };
    ASSERT_TRUE(seenAt(1280, 720));
    // Looked up once and kept: the shown sizes are registered on this feed and must stay with it
    // while the copies change.
    VideoFeed* feed = cameraSeen(viewer, publisher.userId);
    // The two objects serve only as identities for two views, so their addresses have to differ.
    const QObject tile, stage;

    // A 320x180 view fits within 640x360, while the 1100x620 one below exceeds it. With both
    // registered the larger decides, whatever the small tile needs.
    feed->setShownSize(&tile, QSize(320, 180));
    EXPECT_TRUE(seenAt(640, 360)) << "a small tile takes the smaller copy";
    feed->setShownSize(&stage, QSize(1100, 620));
    EXPECT_TRUE(seenAt(1280, 720)) << "a large view beside it takes the full picture";
    // An empty size withdraws that view; the other view's size stays registered and decides again.
    feed->setShownSize(&stage, QSize());
    EXPECT_TRUE(seenAt(640, 360)) << "the small tile alone again";
    // No view is left after this. The width is read at once rather than awaited, since no change
    // is expected.
    feed->setShownSize(&tile, QSize());
    EXPECT_EQ(feed->frame().width, 640) << "shown nowhere: the last choice stands";
}

}  // namespace
}  // namespace corvena::calls
