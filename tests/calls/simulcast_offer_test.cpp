// What a publisher tells the media server of its video in a large meeting:
// the smaller copy it sends beside the picture, and the offer text that
// names both copies as one simulcast stream and VP8 as the backup codec.
#include "core/calls/simulcast_offer.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "core/calls/gst_published_media.h"

namespace corvena::calls {
namespace {

// An offer as webrtcbin writes it: audio, then video with a retransmission payload on 96.
const QString kOffer = QStringLiteral(
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 video1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=rtpmap:111 OPUS/48000/2\r\n"
    "a=ssrc:1111 cname:member@host\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\na=mid:video1\r\na=rtpmap:102 H264/90000\r\n"
    "a=rtpmap:96 rtx/90000\r\na=ssrc:2222 cname:member@host\r\n");

QStringList videoSection(const QString& sdp) {
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u"m=video ")) {
            return lines.mid(i);
        }
    }
    return {QString()};
}

TEST(SimulcastOfferTest, NamesBothCopiesLowestFirstAndListsVp8OnAFreePayload) {
    const QString sdp = simulcastOffer(kOffer, SimulcastSsrcs{20, 10}, true);
    const QStringList video = videoSection(sdp);
    ASSERT_FALSE(video.isEmpty());
    EXPECT_EQ(video[0], "m=video 9 UDP/TLS/RTP/SAVPF 102 96 97");
    EXPECT_TRUE(video.contains("a=rtpmap:97 VP8/90000"));
    EXPECT_TRUE(video.contains("a=rtcp-fb:97 nack pli"));
    EXPECT_TRUE(video.contains("a=ssrc-group:SIM 20 10"));
    EXPECT_TRUE(video.contains("a=ssrc:20 cname:member@host"));
    EXPECT_TRUE(video.contains("a=ssrc:10 cname:member@host"));
    EXPECT_FALSE(video.contains("a=ssrc:2222 cname:member@host")) << "the one stream's SSRC gives way";
    EXPECT_TRUE(sdp.contains("a=ssrc:1111 cname:member@host\r\nm=video")) << "the audio stays as it was";
    EXPECT_TRUE(sdp.endsWith("\r\n"));
}

TEST(SimulcastOfferTest, LayersAndBackupCodecEachComeOnlyWhenAsked) {
    const QStringList layersOnly = videoSection(simulcastOffer(kOffer, SimulcastSsrcs{20, 10}, false));
    EXPECT_EQ(layersOnly[0], "m=video 9 UDP/TLS/RTP/SAVPF 102 96");
    EXPECT_FALSE(layersOnly.join(u'\n').contains("VP8"));

    const QStringList backupOnly = videoSection(simulcastOffer(kOffer, std::nullopt, true));
    EXPECT_EQ(backupOnly[0], "m=video 9 UDP/TLS/RTP/SAVPF 102 96 97");
    EXPECT_TRUE(backupOnly.contains("a=ssrc:2222 cname:member@host"));
    EXPECT_FALSE(backupOnly.join(u'\n').contains("SIM"));
}

struct LayerCase {
    int width, height, framesPerSecond;
    livekit::VideoParameters layer;
    std::optional<VideoLayer> expected;
};

TEST(SimulcastLayerTest, TheSmallerCopyFitsInsideThePictureInItsShapeOrIsNotSent) {
    const livekit::VideoParameters camera{{640, 360}, {15, 220'000}};
    const std::vector<LayerCase> cases = {
        {1280, 720, 5, camera, VideoLayer{640, 360, 5, 220}},
        {1920, 1080, 30, camera, VideoLayer{640, 360, 15, 220}},
        // A 4:3 camera keeps its shape: 480x360 inside the 640x360 layer.
        {640, 480, 20, camera, VideoLayer{480, 360, 15, 220}},
        {320, 240, 15, camera, std::nullopt},
        // A share already at the layer's size has nothing smaller to send.
        {1280, 720, 10, livekit::VideoParameters{{1280, 720}, {10, 900'000}}, std::nullopt},
    };
    const livekit::BackupVideoCodec vp8{QStringLiteral("vp8"), true, true};
    for (const LayerCase& row : cases) {
        PublishedMedia media;
        media.width = row.width;
        media.height = row.height;
        media.framesPerSecond = row.framesPerSecond;
        applySimulcast(media, true, {row.layer}, vp8);
        EXPECT_EQ(media.lowLayer, row.expected) << row.width << "x" << row.height;
        EXPECT_TRUE(media.backupCodec);
    }
}

TEST(SimulcastLayerTest, WithoutSimulcastOneStreamGoesOutWithoutBackupCodec) {
    PublishedMedia media;
    media.width = 1280;
    media.height = 720;
    applySimulcast(media, false, {livekit::VideoParameters{{640, 360}, {15, 220'000}}},
                   livekit::BackupVideoCodec{QStringLiteral("vp8"), true, true});
    EXPECT_EQ(media.lowLayer, std::nullopt);
    EXPECT_FALSE(media.backupCodec);
}

}  // namespace
}  // namespace corvena::calls
