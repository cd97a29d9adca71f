// The connection quality a meeting member shows, from its link's figures.
#include "core/calls/meeting_link_quality.h"

#include <gtest/gtest.h>

#include "support/api_test_support.h"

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

// Peer connections answer in any order: the round ends with the last answer,
// once, and an answer to a round that ended counts for nothing.
class LinkReadingRoundTest : public ::testing::Test {
protected:
    static LinkReading received(std::uint64_t packets) {
        LinkReading reading;
        reading.packetsReceived = packets;
        return reading;
    }

    static std::vector<std::uint64_t> packetsOf(const std::vector<LinkReading>& readings) {
        std::vector<std::uint64_t> packets;
        for (const LinkReading& reading : readings) {
            packets.push_back(reading.packetsReceived);
        }
        return packets;
    }

    // A round whose deadline never comes in a test unless it waits for it.
    std::chrono::milliseconds deadline{std::chrono::hours(1)};
    std::vector<std::vector<std::uint64_t>> ended;
    LinkReadingRound round{
        deadline, [this](const std::vector<LinkReading>& readings) { ended.push_back(packetsOf(readings)); }};
};

TEST_F(LinkReadingRoundTest, EndsWithTheLastAnswerAndDropsLateOnes) {
    const std::uint64_t first = round.start(3);
    round.answer(first, received(30));
    round.answer(first, received(10));
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(round.out());
    round.answer(first, received(20));
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0], (std::vector<std::uint64_t>{30, 10, 20}));
    EXPECT_FALSE(round.out());
    round.answer(first, received(40));
    EXPECT_EQ(ended.size(), 1U) << "an answer after the round ended";

    // A round started while one is out ends that one with what it had.
    const std::uint64_t second = round.start(2);
    round.answer(second, received(5));
    const std::uint64_t third = round.start(1);
    ASSERT_EQ(ended.size(), 2U);
    EXPECT_EQ(ended[1], (std::vector<std::uint64_t>{5}));
    round.answer(second, received(6));
    EXPECT_EQ(ended.size(), 2U) << "the second round's answer in the third";
    round.answer(third, received(7));
    ASSERT_EQ(ended.size(), 3U);
    EXPECT_EQ(ended[2], (std::vector<std::uint64_t>{7}));
}

TEST_F(LinkReadingRoundTest, WithoutConnectionsEndsAtOnceAndCancelledNeverEnds) {
    round.start(0);
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_TRUE(ended[0].empty());

    const std::uint64_t ticket = round.start(2);
    round.answer(ticket, received(1));
    round.cancel();
    EXPECT_FALSE(round.out());
    round.answer(ticket, received(2));
    EXPECT_EQ(ended.size(), 1U);
}

// A connection that never answers counts as no figures once the deadline passes.
TEST(LinkReadingRoundDeadlineTest, EndsWithTheAnswersThatCameAtTheDeadline) {
    std::vector<std::size_t> ended;
    LinkReadingRound round(std::chrono::milliseconds(20), [&ended](const std::vector<LinkReading>& readings) {
        ended.push_back(readings.size());
    });
    const std::uint64_t ticket = round.start(2);
    round.answer(ticket, LinkReading{});
    ASSERT_TRUE(apitest::waitUntil([&] { return !ended.empty(); }));
    EXPECT_EQ(ended, std::vector<std::size_t>{1});
    round.answer(ticket, LinkReading{});
    EXPECT_EQ(ended.size(), 1U);
}

}  // namespace
}  // namespace corvena::calls
