// A peer connection's statistics are asked for without waiting: webrtcbin
// answers on its own thread and the answer comes back through the peer's
// event loop, or not at all once the peer is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <memory>

#include "core/calls/gst_pipeline.h"
#include "core/calls/gst_webrtc_peer.h"
#include "server_state_calls.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using apitest::waitUntil;

class GstWebRtcPeerStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        gst::startMediaFramework(QString::fromLatin1(testserver::CallDesk::kAppId), {"webrtcbin"});
        media.audioSource = QStringLiteral("audiotestsrc is-live=true");
        media.videoSource = QStringLiteral("videotestsrc is-live=true");
    }

    std::unique_ptr<GstWebRtcPeer> publisher() const {
        return std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::publisher, WebRtcIce{}, media);
    }

    PublishedMedia media;
};

TEST_F(GstWebRtcPeerStatistics, TheAnswerArrivesThroughTheEventLoopAfterTheCallReturned) {
    for (const auto role : {GstWebRtcPeer::Role::publisher, GstWebRtcPeer::Role::subscriber}) {
        GstWebRtcPeer peer(role, WebRtcIce{}, media);
        int answers = 0;
        QThread* answeredOn = nullptr;
        peer.readStatistics([&](const PeerStatistics&) {
            ++answers;
            answeredOn = QThread::currentThread();
        });
        EXPECT_EQ(answers, 0) << "answered inside the call";
        ASSERT_TRUE(waitUntil([&] { return answers > 0; }));
        EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
        EXPECT_EQ(answers, 1);
    }
}

// Released with answers on their way, in the pipeline or already posted, the
// peer is never called back: under AddressSanitizer a posted answer to a
// freed peer shows here.
TEST_F(GstWebRtcPeerStatistics, APeerReleasedWhileItsStatisticsAreReadNeitherCrashesNorReports) {
    auto afterRelease = std::make_shared<int>(0);
    for (int round = 0; round < 12; ++round) {
        std::unique_ptr<GstWebRtcPeer> peer = publisher();
        auto released = std::make_shared<bool>(false);
        auto first = std::make_shared<bool>(false);
        peer->readStatistics([first](const PeerStatistics&) { *first = true; });
        // Answered after the first: on their way when the peer goes.
        for (int more = 0; more < 4; ++more) {
            peer->readStatistics([released, afterRelease](const PeerStatistics&) {
                if (*released) {
                    ++*afterRelease;
                }
            });
        }
        if (round % 2 == 0) {
            ASSERT_TRUE(waitUntil([&] { return *first; }));
        }
        *released = true;
        peer.reset();
    }
    // A peer that stays answers, and what was posted to the others went with them.
    std::unique_ptr<GstWebRtcPeer> staying = publisher();
    bool answered = false;
    staying->readStatistics([&answered](const PeerStatistics&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(*afterRelease, 0);
}

}  // namespace
}  // namespace corvena::calls
