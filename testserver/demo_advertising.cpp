/*
 * Gives one user a past as an advertiser: an ended and a running campaign, the ledger entries
 * behind them, and the same movements in the coin wallet. The campaigns are filled in first,
 * because the later amounts are computed from their budgets and spendings instead of being written
 * a second time. Ad pictures are painted, put into the object store and referred to by URL. Two
 * more ads go straight to the advertising desk, outside the user's wallet.
 */
#include "demo_advertising.h"

#include <QDateTime>
#include <QUuid>

#include "advertiser_wallet.h"
#include "advertising_desk.h"
#include "demo_pictures.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "reward_desk.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Counts back from the current UTC time, so daysAgo(0, 2) is two hours ago. Each call reads the
// clock again; where two records must carry the same moment, the string is reused, as with a
// campaign's createdAt and its reserve entry.
QString daysAgo(int days, int hours = 0) {
    return QDateTime::currentDateTimeUtc().addDays(-days).addSecs(-hours * 3600).toString(Qt::ISODateWithMs);
}

// A painted cover in the object store, addressed as an uploaded ad picture is
// (the demo's download host is the object store's, set once the world is seeded).
QString storeCover(TestServer& server, Scene scene, unsigned seed) {
    // chopped(3) drops the three-letter extension and keeps the dot, so "jpg" takes its place and
    // matches the JPG encoding below.
    const QString path = MediaUploadDesk::of(server).newVideoPath().chopped(3) + QStringLiteral("jpg");
    ObjectStore::of(server).putObject(path, encode(paintScene(scene, QSize(1200, 675), seed), "JPG"));
    // Nothing is put between host and path, so the path has to begin with a slash.
    return QStringLiteral("https://") + ObjectStore::host() + path;
}

}  // namespace

void seedDemoAdvertising(TestServer& server, const QString& userId) {
    MediaUploadDesk::of(server).imageDownloadUrls = true;
    AdvertiserWallet& wallet = AdvertiserWallet::of(server);
    wallet.approveAtOnce = true;
    // Bound by reference: the figures set below land in the wallet's own account, not in a copy.
    AdvertiserWallet::Account& account = wallet.account(userId);
    account.impressions = 1842;
    account.clicks = 57;
    account.legacySpentUnits = 1250000;
    constexpr qint64 coin = AdvertiserWallet::kUnitsPerCoin;

    AdvertiserWallet::Campaign ended;
    ended.id = QStringLiteral("3c1d9e7b-2a4f-4b6c-9d8e-1f0a2b3c4d01");
    ended.userId = userId;
    ended.title = QStringLiteral("秋季读书会招募");
    ended.body = QStringLiteral("每周六下午，城西旧书市二楼。");
    ended.placement = QStringLiteral("group");
    ended.budgetUnits = 60 * coin;
    ended.spentUnits = 48 * coin + 250000;
    ended.state = QStringLiteral("stopped");
    ended.reviewStatus = QStringLiteral("approved");
    ended.createdAt = daysAgo(20);
    AdvertiserWallet::Campaign running;
    running.id = QStringLiteral("3c1d9e7b-2a4f-4b6c-9d8e-1f0a2b3c4d02");
    running.userId = userId;
    running.title = QStringLiteral("手作陶艺周末体验");
    running.body = QStringLiteral("两小时拉坯课，作品烧制后寄到家。");
    running.targetUrl = QStringLiteral("https://corvena.example/pottery");
    running.placement = QStringLiteral("group");
    running.coverUrl = storeCover(server, Scene::food, 7);
    // Looked up by placement, so the placement has to be set before this line.
    running.impressionUnits = wallet.impressionUnits(running.placement);
    running.budgetUnits = 120 * coin;
    running.spentUnits = 36 * coin + 500000;
    running.state = QStringLiteral("active");
    running.reviewStatus = QStringLiteral("approved");
    running.createdAt = daysAgo(3);
    // The wallet gets copies; the local campaigns live on as the source of the amounts below, and
    // later changes to them would not reach the wallet's list.
    wallet.campaigns.push_back(ended);
    wallet.campaigns.push_back(running);
    // The running campaign shows above the composer of group chats.
    wallet.deliver(running);
    // The service's own ad in the notification assistant.
    AdvertisingDesk::of(server).ads.push_back(
        {QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-2f0a9b8c7d71"), QStringLiteral("assistant"),
         QStringLiteral("会员季 · 开通 Plus 享群组扩容"), QStringLiteral("更大的群、更长的视频时长。"),
         storeCover(server, Scene::abstract, 3), QStringLiteral("https://corvena.example/membership")});
    // And in the coin hub.
    AdvertisingDesk::of(server).ads.push_back(
        {QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-2f0a9b8c7d72"), QStringLiteral("ecosystem"),
         QStringLiteral("金币好物节 · 兑换券限时加量"), QStringLiteral("奖励商城本周上新，金币兑换更划算。"),
         storeCover(server, Scene::city, 5), QStringLiteral("https://corvena.example/rewards")});

    // Amounts are signed units kept as decimal text, negative for what leaves the balance.
    // Currency and unitsPerMajor keep their defaults unless the caller sets them afterwards.
    const auto entry = [](const char* kind, qint64 delta, const QString& at) {
        AdvertiserWallet::LedgerEntry made;
        made.kind = QString::fromUtf8(kind);
        made.deltaUnits = std::to_string(delta);
        made.createdAt = at;
        return made;
    };
    // An entry in money instead of coins: 5000000 units at 100000 per major unit are 50 CNY.
    AdvertiserWallet::LedgerEntry legacy = entry("legacy_advertising_topup", 5000000, daysAgo(60));
    legacy.currency = QStringLiteral("CNY");
    legacy.unitsPerMajor = 100000;
    wallet.addLedgerEntry(userId, legacy);
    wallet.addLedgerEntry(userId, entry("advertising_migration", 50 * coin, daysAgo(45)));
    // The reserve takes the whole budget when the campaign is created, and the release returns
    // what was not spent: 60 coins less 48 coins and 250000 units leaves 12 coins less 250000
    // units.
    wallet.addLedgerEntry(userId, entry("advertising_reserve", -ended.budgetUnits, ended.createdAt));
    wallet.addLedgerEntry(userId, entry("advertising_spend", -ended.spentUnits, daysAgo(12)));
    wallet.addLedgerEntry(userId,
                          entry("advertising_release", ended.budgetUnits - ended.spentUnits, daysAgo(10)));
    // No release follows for this campaign, since it is still active and holds its budget.
    wallet.addLedgerEntry(userId, entry("advertising_reserve", -running.budgetUnits, running.createdAt));
    wallet.addLedgerEntry(userId, entry("advertising_spend", -running.spentUnits, daysAgo(0, 2)));
    // The same movements in the user's coin wallet.
    RewardDesk& coins = RewardDesk::of(server);
    // No spend is booked here: a reserve of -60 coins and the release of the rest already add up
    // to minus the amount spent. A spend row would take it twice.
    coins.creditUnits(userId, -ended.budgetUnits, QStringLiteral("advertising_reserve"), ended.title);
    coins.creditUnits(userId, ended.budgetUnits - ended.spentUnits, QStringLiteral("advertising_release"),
                      ended.title);
    coins.creditUnits(userId, -running.budgetUnits, QStringLiteral("advertising_reserve"), running.title);
}

}  // namespace corvena::testserver
