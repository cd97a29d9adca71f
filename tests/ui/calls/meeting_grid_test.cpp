// The participant grid's order and geometry, the tile values and the status texts.
#include "ui/calls/meeting_grid.h"

#include <gtest/gtest.h>

namespace corvena::ui::meeting {
namespace {

using api::Json;

// Checks the functions behind the participant grid: which tile comes first, how large the tiles
// are, what a tile shows and how a member's status reads. They take values and return values, so
// no window, server or room is needed. Participants come in as JSON, and a TileContext adds what
// the JSON cannot tell, such as the user's own id, who is speaking and who is connected. A tile
// takes the highest rank it qualifies for: a host with the camera on stands with the cameras,
// ahead of the speakers. Equal ranks keep the order they came in, as plain and muted-talker show.
TEST(MeetingGridTest, OrderPutsSharersCamerasSpeakersHostsHandsAndStageInThatOrder) {
    const std::vector<Json> participants = {
        {{"userId", "hand"}, {"handRaised", true}, {"connectedAt", "t"}},
        {{"userId", "plain"}},
        {{"userId", "stage"}, {"canSpeak", true}},
        {{"userId", "host-off"}, {"isHost", true}},
        {{"userId", "host-cam"}, {"isHost", true}, {"cameraEnabled", true}},
        {{"userId", "talker"}, {"microphoneEnabled", true}},
        {{"userId", "muted-talker"}},
        {{"userId", "sharer"}, {"screenSharing", true}},
    };
    TileContext context;
    context.selfId = QStringLiteral("me");
    // Both are reported as speaking, but muted-talker has no microphone switched on and so gains
    // nothing from it.
    context.speakers = {QStringLiteral("talker"), QStringLiteral("muted-talker")};
    QStringList order;
    for (const auto& tile : orderedTiles(participants, context)) {
        order << tile.userId;
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("sharer"), QStringLiteral("host-cam"), QStringLiteral("talker"),
                           QStringLiteral("host-off"), QStringLiteral("hand"), QStringLiteral("stage"),
                           QStringLiteral("plain"), QStringLiteral("muted-talker")}));
    // Without a room nobody speaks: the talker ranks with everyone else.
    context.speakers.clear();
    // An open microphone alone earns no rank, so the talker drops to the last one.
    EXPECT_EQ(priorityOf(tileOf(participants[5], context)), 6);
}

TEST(MeetingGridTest, GeometryByAreaAndCount) {
    // A single tile at 1200 by 700 gets what the padding leaves, 1164 by 680. Four tiles in two
    // columns lose a gap of 12 each way: (1164 - 12) / 2 = 576 and (680 - 12) / 2 = 334. Two tiles
    // in a 500 by 900 column are 476 wide and (900 - 28) / 2 = 436 high. The larger counts use
    // fixed aspects, where the video flag decides between 0.88 and 1.0 in portrait.
    const struct {
        const char* name;
        double width, height;
        int count;
        bool video;
        int columns;
        double aspect;
        bool compact, tiny;
    } cases[] = {
        {"one on a wide area fills it", 1200, 700, 1, true, 1, 1164.0 / 680.0, false, false},
        {"one on a very wide area is held to 2.25", 2000, 400, 1, true, 1, 2.25, false, false},
        {"ten portrait in a video call", 500, 900, 10, true, 3, 0.88, false, false},
        {"ten portrait in a voice call", 500, 900, 10, false, 3, 1.0, false, false},
        {"seventeen portrait", 500, 900, 17, true, 4, 0.88, true, false},
        {"twelve landscape", 1200, 700, 12, true, 4, 1.35, false, false},
        {"thirty-one landscape", 1200, 700, 31, true, 6, 1.35, true, false},
        {"four landscape search", 1200, 700, 4, true, 2, 576.0 / 334.0, false, false},
        {"two portrait search", 500, 900, 2, true, 1, 476.0 / 436.0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = gridGeometry(c.width, c.height, c.count, c.video);
        EXPECT_EQ(g.columns, c.columns);
        // The aspects are quotients of doubles, so they are compared with a small tolerance.
        EXPECT_NEAR(g.aspect, c.aspect, 1e-3);
        EXPECT_EQ(g.compact, c.compact);
        EXPECT_EQ(g.tiny, c.tiny);
        EXPECT_EQ(g.radius, g.compact ? 14 : 20);
        // The avatar follows the tile's size but stays between 26 and 76 in all of these layouts.
        EXPECT_GE(g.avatarSize, 26);
        EXPECT_LE(g.avatarSize, 76);
    }
    // The paddings of a small area leave 300 - 2 * 12 = 276 by 200 - 4 - 6 = 190 for the tiles and
    // their gaps.
    const auto small = gridGeometry(300, 200, 3, true);
    EXPECT_EQ(small.sidePadding, 12);
    EXPECT_EQ(small.gap, 8);
    EXPECT_EQ(small.topPadding, 4);
    EXPECT_EQ(small.bottomPadding, 6);
}

TEST(MeetingGridTest, TilesNameSelfAndFallBackForMissingNames) {
    TileContext context;
    context.selfId = QStringLiteral("me");
    context.selfJoined = true;
    context.selfCameraOn = true;
    context.selfMuted = false;
    context.connected = [](const QString& id) { return id == u"bob"; };
    // Everyone has a camera track here, so a tile without video must owe it to another rule.
    context.hasCameraTrack = [](const QString&, bool) { return true; };
    // The user's own tile reads 你 whatever the display name says. Its camera and microphone follow
    // the context, not the participant entry, which may lag behind.
    const auto self =
        tileOf(Json{{"userId", "me"}, {"displayName", "林晓"}, {"cameraEnabled", false}}, context);
    EXPECT_EQ(self.name, u"你");
    EXPECT_TRUE(self.showsVideo) << "the page's own camera flag counts for self";
    EXPECT_FALSE(self.muted);
    const auto nameless = tileOf(Json{{"userId", "x"}, {"cameraEnabled", true}}, context);
    EXPECT_EQ(nameless.name, u"群成员");
    EXPECT_FALSE(nameless.connected);
    EXPECT_FALSE(nameless.showsVideo) << "not connected";
    // Bob is connected, has a track and has the camera on, which leaves the screen share as the
    // reason for hiding the video.
    const auto sharer =
        tileOf(Json{{"userId", "bob"}, {"cameraEnabled", true}, {"screenSharing", true}}, context);
    EXPECT_FALSE(sharer.showsVideo) << "a sharer's tile shows no camera";
}

TEST(MeetingGridTest, StatusTextsAccentsLettersAndClock) {
    EXPECT_EQ(memberStatusLabel(Json{{"isHost", true}, {"microphoneEnabled", true}, {"connectedAt", "t"}}),
              u"主持人 · 麦克风开启 · 摄像头关闭");
    // The parts keep a fixed order, whatever order the JSON has. A null connectedAt counts as
    // still connecting, and a missing microphone flag reads as muted.
    EXPECT_EQ(memberStatusLabel(Json{{"handRaised", true},
                                     {"connectedAt", nullptr},
                                     {"screenSharing", true},
                                     {"canSpeak", true},
                                     {"speakInvitationStatus", "pending"},
                                     {"cameraEnabled", true}}),
              u"举手申请上麦 · 连接中 · 投屏中 · 已上麦 · 等待回应上麦邀请 · 已静音 · 摄像头开启");
    // Microphone and camera are always named, so even an empty entry gives a full line.
    EXPECT_EQ(memberStatusLabel(Json::object()), u"连接中 · 已静音 · 摄像头关闭");
    // h = ((0 * 31 + 'a') * 31 + 'b') = 3105; 3105 mod 6 = 3.
    EXPECT_EQ(ambientAccentFor(QStringLiteral("ab")), 0xFFA78BFAU);
    EXPECT_EQ(ambientAccentFor(QString()), 0xFF38BDF8U);
    // The emoji takes two UTF-16 units; cutting after the first would leave half a character.
    EXPECT_EQ(avatarLetter(QStringLiteral("😀开心")), QStringLiteral("😀"));
    EXPECT_EQ(avatarLetter(QString()), u"?");
    EXPECT_EQ(avatarLetter(QStringLiteral("陈雨")), u"陈");
    EXPECT_EQ(clockText(0), u"00:00");
    // Minutes run on past the hour: 4503 seconds are 75 minutes and 3 seconds, not 1:15:03. Both
    // parts are padded to two digits.
    EXPECT_EQ(clockText(75 * 60 + 3), u"75:03");
    EXPECT_EQ(clockText(7 * 60 + 5), u"07:05");
}

}  // namespace
}  // namespace corvena::ui::meeting
