/*
 * Puts an ad into the feed and a boost on one existing post. The post is chosen among those
 * already in the server state, so the posts have to be seeded first. The boost goes through the
 * desk's own purchase, in the name of the post's author.
 */
#include "demo_boosts.h"

#include <QUuid>

#include "advertising_desk.h"
#include "boost_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

void seedDemoBoosts(TestServer& server, const QString& userId) {
    // An advertiser's ad at the top of the plaza feed.
    AdvertisingDesk::of(server).ads.push_back({QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-2f0a9b8c7d61"),
                                               QStringLiteral("feed"),
                                               QStringLiteral("城市骑行季 · 周末报名开启"),
                                               QStringLiteral("报名即送骑行头盔，名额有限，先到先得。"),
                                               QString(), QStringLiteral("https://corvena.example/ride")});
    BoostDesk& desk = BoostDesk::of(server);
    // The newest public original by someone else wears a super boost for three days.
    const ServerPost* chosen = nullptr;
    // An empty sourcePostId marks an original. The comparison is strict, so of two posts with the
    // same time the first one met stays chosen.
    for (const ServerPost* post : server.state().posts()) {
        if (post->authorId != userId && post->visibility == u"public" && post->sourcePostId.isEmpty() &&
            (chosen == nullptr || post->createdAt > chosen->createdAt)) {
            chosen = post;
        }
    }
    if (chosen == nullptr) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Relies on the desk listing its super tier last. The figures point into desk.tiers, which
    // must not change before the purchase.
    const BoostDesk::Tier& super = desk.tiers.back();
    BoostDesk::Figures figures;
    figures.tier = &super;
    figures.plan = &super.plans.front();
    figures.coins = super.plans.front().coins;
    figures.expiresAt = now.addDays(3);
    // The author is given exactly the price on top of their balance first, so that the purchase is
    // covered.
    desk.setBalance(chosen->authorId, desk.balance(chosen->authorId) + figures.coins);
    desk.purchase(server.state(), chosen->authorId, chosen->id, figures, now.addSecs(-3600));
}

}  // namespace corvena::testserver
