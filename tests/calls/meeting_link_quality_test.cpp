// The connection quality a meeting member shows, from its link's figures.
#include "core/calls/meeting_link_quality.h"

#include <gtest/gtest.h>

namespace corvena::calls {
namespace {

using livekit::ConnectionQuality;

TEST(LinkQualityTest, FiguresMapToLevels) {
    struct Case {
        LinkFigures figures;
        ConnectionQuality quality;
    };
    const Case cases[] = {
        {{}, ConnectionQuality::unknown},
        {{0.0, 1.0, 0.5}, ConnectionQuality::excellent},
        {{0.019, 149.0, 29.0}, ConnectionQuality::excellent},
        // Each limit on its own makes the level below.
        {{0.02, 20.0, 5.0}, ConnectionQuality::good},
        {{0.0, 150.0, 5.0}, ConnectionQuality::good},
        {{0.0, 20.0, 30.0}, ConnectionQuality::good},
        {{0.049, 299.0, 99.0}, ConnectionQuality::good},
        {{0.05, 20.0, 5.0}, ConnectionQuality::poor},
        {{0.0, 300.0, 5.0}, ConnectionQuality::poor},
        {{0.0, 20.0, 100.0}, ConnectionQuality::poor},
        {{0.4, 900.0, 250.0}, ConnectionQuality::poor},
        // A figure not measured yet counts for nothing.
        {{std::nullopt, 40.0, std::nullopt}, ConnectionQuality::excellent},
        {{0.08, std::nullopt, std::nullopt}, ConnectionQuality::poor},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linkQuality(c.figures), c.quality)
            << c.figures.loss.value_or(-1) << " " << c.figures.roundTripMs.value_or(-1) << " "
            << c.figures.jitterMs.value_or(-1);
    }
}

// The received loss is that of the packets since the last reading, so that a
// burst is forgotten once it is over; the media server's report counts as well.
TEST(LinkQualityTest, TheMeterTakesTheLossSinceTheLastReadingAndTheWorseOfBothSides) {
    LinkQualityMeter meter;
    const auto reading = [](std::uint64_t received, std::uint64_t lost) {
        LinkReading r;
        r.packetsReceived = received;
        r.packetsLost = lost;
        return r;
    };
    EXPECT_EQ(meter.read({}), LinkFigures{}) << "nothing read yet";
    EXPECT_DOUBLE_EQ(*meter.read({reading(90, 10)}).loss, 0.10);
    EXPECT_DOUBLE_EQ(*meter.read({reading(190, 10)}).loss, 0.0) << "the burst is over";
    // Two subscriptions add up; one more starting raises the totals.
    EXPECT_DOUBLE_EQ(*meter.read({reading(190, 10), reading(95, 5)}).loss, 5.0 / 100);
    // A subscription that ended lowers them: no received loss this time.
    EXPECT_EQ(meter.read({reading(200, 10)}).loss, std::nullopt);
    EXPECT_DOUBLE_EQ(*meter.read({reading(300, 10)}).loss, 0.0);

    LinkReading sent = reading(400, 10);
    sent.sentFractionLost = 0.07;
    sent.roundTripSeconds = 0.012;
    sent.sentJitterSeconds = 0.004;
    sent.receivedJitterSeconds = 0.009;
    const LinkFigures figures = meter.read({sent});
    EXPECT_DOUBLE_EQ(*figures.loss, 0.07) << "the media server's report is worse";
    EXPECT_DOUBLE_EQ(*figures.roundTripMs, 12.0);
    EXPECT_DOUBLE_EQ(*figures.jitterMs, 9.0);

    meter.reset();
    EXPECT_DOUBLE_EQ(*meter.read({reading(450, 50)}).loss, 0.10) << "from the start again";
}

}  // namespace
}  // namespace corvena::calls
