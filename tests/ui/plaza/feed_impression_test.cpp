// The impression rule of feed cards: a list scrolled by steps, the app's
// state and the page on top, retries, and the report reaching the server.
#include "ui/plaza/feed_impression.h"

#include <gtest/gtest.h>

#include "core/repository/social_scope.h"
#include "support/social_server_fixture.h"

namespace corvena::apitest {
namespace {

using namespace std::chrono_literals;
using ui::FeedImpressionState;
using ui::ImpressionGeometry;

// A vertical list 600 high at the top of an 800 × 900 window, whose items
// follow each other; `scroll` moves them up.
struct ScrolledList {
    std::vector<double> heights;
    double scroll = 0;
    static constexpr double kTop = 100;
    static constexpr double kHeight = 600;

    ImpressionGeometry geometryOf(std::size_t index) const {
        double top = kTop - scroll;
        for (std::size_t i = 0; i < index; ++i) {
            top += heights[i];
        }
        return ImpressionGeometry{QRectF(0, top, 400, heights[index]), QRectF(0, kTop, 400, kHeight),
                                  QSizeF(800, 900)};
    }
};

TEST(FeedImpressionRuleTest, ThirtyFivePercentOfTheSmallerOfItemAndViewport) {
    // Items of 200: the fourth starts at the viewport's bottom edge.
    ScrolledList list{{200, 200, 200, 200, 1000}};
    struct Case {
        double scroll;
        std::size_t item;
        bool seen;
    };
    for (const Case& c : {Case{0, 3, false}, Case{68, 3, false}, Case{70, 3, true}, Case{200, 3, true},
                          // The tall item needs 35 % of the viewport (210), not of itself.
                          Case{400, 4, false}, Case{409, 4, false}, Case{410, 4, true},
                          // Scrolled past: the first item is out at the top.
                          Case{200, 0, false}, Case{130, 0, true}, Case{131, 0, false}}) {
        list.scroll = c.scroll;
        EXPECT_EQ(ui::impressionSeen(list.geometryOf(c.item)), c.seen)
            << "scroll " << c.scroll << " item " << c.item;
    }
    // No window, or a list outside it, sees nothing.
    ImpressionGeometry outside = list.geometryOf(1);
    outside.window = QSizeF(0, 0);
    EXPECT_FALSE(ui::impressionSeen(outside));
}

class FeedImpressionTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        postId = server->state().addPost(ann, QStringLiteral("看见我")).id;
        signIn();
        impression.setTimerSource(ticks);
        impression.setGeometrySource(
            [this] { return std::optional<ImpressionGeometry>(list.geometryOf(3)); });
        impression.setAction([this]() -> QCoro::Task<void> {
            ++calls;
            co_await repo->recordPostImpression(postId, QStringLiteral("post-view-key-1"));
        });
    }

    void TearDown() override {
        impression.setAction({});
        SocialServerTest::TearDown();
    }

    // Scrolls 10 at a time to `to`, one tick after each step.
    void scrollTo(double to) {
        while (list.scroll < to) {
            list.scroll = std::min(to, list.scroll + 10);
            tick();
        }
    }

    void tick() {
        for (const auto& timer : ticks->live()) {
            if (timer->delay == FeedImpressionState::kTick) {
                ManualTimers::fire(timer);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return !impression.inFlight(); }));
    }

    // A card that reports through the window's services, as QML sets it up.
    struct ServicesCard {
        ServicesCard(FeedImpressionTest& test, const QString& id, const QString& key)
            : scope(test.repo.get()),
              services(&scope, nullptr, links::SocialLinks(links::LinkOrigins{}), Clock::system(), {}) {
            state.setTimerSource(test.ticks);
            state.setGeometrySource(
                [&test] { return std::optional<ImpressionGeometry>(test.list.geometryOf(3)); });
            state.setServices(&services);
            state.setPostId(id);
            state.setImpressionKey(key);
        }
        repository::SocialScope scope;
        ui::PostActionServices services;
        FeedImpressionState state;
    };

    std::size_t serverViews() { return server->state().post(postId)->impressionKeys.size(); }

    QString postId;
    std::shared_ptr<ManualTimers> ticks = std::make_shared<ManualTimers>();
    ScrolledList list{{200, 200, 200, 200}};
    FeedImpressionState impression;
    int calls = 0;
};

TEST_F(FeedImpressionTest, ReportsOnceWhenScrolledToThirtyFivePercent) {
    scrollTo(60);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(impression.phase(), QStringLiteral("checking"));
    scrollTo(70);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(impression.recorded());
    EXPECT_EQ(impression.phase(), QStringLiteral("recorded"));
    EXPECT_TRUE(ticks->live().empty());
    EXPECT_EQ(serverViews(), 1U);

    // Scrolling on and back, or becoming active again, reports nothing more.
    impression.setAppResumed(false);
    impression.setAppResumed(true);
    scrollTo(300);
    EXPECT_EQ(calls, 1);
}

TEST_F(FeedImpressionTest, WaitsWhileTheAppIsAwayOrAnotherPageCovers) {
    impression.setAppResumed(false);
    EXPECT_TRUE(ticks->live().empty());
    list.scroll = 200;
    tick();
    EXPECT_EQ(calls, 0);
    impression.setAppResumed(true);
    impression.setRouteCurrent(false);
    EXPECT_TRUE(ticks->live().empty());
    impression.setRouteCurrent(true);
    impression.setEnabled(false);
    EXPECT_TRUE(ticks->live().empty());
    impression.setEnabled(true);
    tick();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(serverViews(), 1U);
}

TEST_F(FeedImpressionTest, AFailedReportIsTriedAgainAfterFiveSeconds) {
    FaultRule refuse = answer(QStringLiteral("/v1/feed/posts/") + postId + QStringLiteral("/impressions"),
                              500, R"({"message":"忙"})");
    refuse.uses = 1;
    server->addFault(refuse);
    list.scroll = 200;
    tick();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(impression.recorded());
    EXPECT_EQ(impression.phase(), QStringLiteral("retrying"));
    ticks->fireOnly(FeedImpressionState::kRetry);
    EXPECT_EQ(impression.phase(), QStringLiteral("checking"));
    tick();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(impression.recorded());
    EXPECT_EQ(serverViews(), 1U);
}

TEST_F(FeedImpressionTest, AnActionThatThrowsAtOnceCountsAsAFailure) {
    impression.setAction([this]() -> QCoro::Task<void> {
        ++calls;
        throw std::runtime_error("no report");
    });
    list.scroll = 200;
    tick();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(impression.phase(), QStringLiteral("retrying"));
}

// A list that reuses its cards hands a card another post: that post is watched from
// the start, and a report still on its way answers for the post before.
TEST_F(FeedImpressionTest, ACardGivenAnotherPostReportsThatPostToo) {
    const QString other = server->state().addPost(ann, QStringLiteral("另一条")).id;
    impression.setEnabled(false);
    ServicesCard reused(*this, postId, QStringLiteral("post-view-key-1"));
    FeedImpressionState& card = reused.state;
    list.scroll = 200;
    tick();
    ASSERT_TRUE(waitUntil([&] { return card.recorded(); }));

    card.setPostId(other);
    card.setImpressionKey(QStringLiteral("post-view-key-2"));
    EXPECT_FALSE(card.recorded());
    EXPECT_EQ(card.phase(), QStringLiteral("checking"));
    tick();
    ASSERT_TRUE(waitUntil([&] { return card.recorded(); }));
    EXPECT_EQ(server->state().post(other)->impressionKeys.size(), 1U);
    EXPECT_EQ(serverViews(), 1U);

    // The fixture's card reports; before the answer comes, it is given the other post.
    impression.setEnabled(true);
    for (const auto& timer : ticks->live()) {
        if (timer->delay == FeedImpressionState::kTick) {
            ManualTimers::fire(timer);
        }
    }
    ASSERT_TRUE(impression.inFlight());
    impression.setPostId(other);
    ASSERT_TRUE(waitUntil([&] { return !impression.inFlight(); }));
    EXPECT_FALSE(impression.recorded());
    EXPECT_EQ(impression.phase(), QStringLiteral("checking"));
    tick();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(impression.recorded());
}

TEST_F(FeedImpressionTest, TheSameKeyCountsOneViewOnTheServer) {
    list.scroll = 200;
    tick();
    // A second card of the post.
    ServicesCard again(*this, postId, QStringLiteral("post-view-key-1"));
    tick();
    ASSERT_TRUE(waitUntil([&] { return again.state.recorded(); }));
    EXPECT_EQ(serverViews(), 1U);
}

}  // namespace
}  // namespace corvena::apitest
