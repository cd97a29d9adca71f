/*
 * Gives one user a coin history and fills the shop and the campaign list around it. Pictures are
 * painted, encoded and stored first, and the products and the campaign then carry only their
 * addresses. Products, ledger and orders live in the RewardDesk of the server, while campaigns go
 * into its state. The same redemption appears as a product, a debit and an order, which have to
 * agree.
 */
#include "demo_rewards.h"

#include <QDateTime>
#include <QUuid>

#include "demo_pictures.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "reward_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// A painted picture kept like an uploaded one, so the image route serves it.
QString storedPicture(TestServer& server, Scene scene, unsigned seed) {
    const QByteArray bytes = encode(paintScene(scene, QSize(750, 540), seed), "JPG");
    const QString id = ServerState::newId();
    const QString path = QStringLiteral("/demo/rewards/") + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".jpg");
    ObjectStore::of(server).putObject(path, bytes);
    ServerImage image{id,
                      QStringLiteral("post"),
                      QStringLiteral("product.jpg"),
                      QStringLiteral("image/jpeg"),
                      sha256Hex(bytes),
                      bytes.size()};
    // The address below carries only the id, so this entry is what ties it to the stored object's
    // path.
    MediaUploadDesk::of(server).images[id] = {image, path};
    return QStringLiteral("https://media.corvena.app/v1/media/images/") + id + QStringLiteral("/content");
}

// Json takes std::string here; toStdString converts to UTF-8.
std::string text(const QString& value) {
    return value.toStdString();
}

}  // namespace

void seedDemoRewards(TestServer& server, const QString& userId) {
    RewardDesk& desk = RewardDesk::of(server);
    // The assignment replaces any earlier catalogue. Prices are strings while stock is a number,
    // and the last product shows the sold-out case with stock 0 and no picture.
    desk.products = {
        Json{{"id", "2b9e4f10-6a3c-4d8e-9f21-7c5a0e3b1d42"},
             {"name", "Corvena 帆布托特包"},
             {"description", "加厚帆布，可装下 14 寸笔记本"},
             {"kind", "physical"},
             {"coinPrice", "800"},
             {"stock", 12},
             {"imageUrl", text(storedPicture(server, Scene::abstract, 11))}},
        Json{{"id", "9a4c2e71-5d3b-4f80-b6a2-3e1f7c9d0b64"},
             {"name", "手冲咖啡豆 · 云南小粒 250g"},
             {"description", "中度烘焙，坚果与焦糖的回甘"},
             {"kind", "physical"},
             {"coinPrice", "600"},
             {"stock", 30},
             {"imageUrl", text(storedPicture(server, Scene::food, 23))}},
        Json{{"id", "7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11"},
             {"name", "专属头像框 · 30 天"},
             {"description", "个人主页与聊天中展示的限定头像框"},
             {"kind", "perk"},
             {"coinPrice", "200"},
             {"stock", 50},
             {"imageUrl", text(storedPicture(server, Scene::sunset, 5))}},
        Json{{"id", "5c0d8a71-3e2f-4b69-8a14-9d7e6f2c0b53"},
             {"name", "表情包 · 晴天系列"},
             {"description", "24 枚动态表情"},
             {"kind", "perk"},
             {"coinPrice", "120"},
             {"stock", 0}},
    };
    // The ledger, oldest first (each entry goes on top).
    desk.account(userId);
    // The order of these calls is the order of the ledger. Together they add 3000 + 100 + 3 * 30 -
    // 120 - 200 = 2870 coins.
    desk.credit(userId, 3000, QStringLiteral("coin_recharge"), QStringLiteral("支付宝充值 ¥300"));
    desk.credit(userId, 100, QStringLiteral("membership_bonus"), QStringLiteral("Plus 会员月度赠币"));
    for (int i = 0; i < 3; ++i) {
        desk.credit(userId, 30, QStringLiteral("reward"), QStringLiteral("品牌视频奖励"));
    }
    desk.credit(userId, -120, QStringLiteral("post_boost_purchase"), QStringLiteral("动态加热 · 3 天"));
    desk.credit(userId, -200, QStringLiteral("debit"), QStringLiteral("专属头像框 · 30 天"));
    RewardDesk::Account& account = desk.account(userId);
    // The daily counters are set by hand, here to one reward of 30 coins, though the ledger above
    // holds three.
    account.todayCoins = 30;
    account.usedToday = 1;
    // The product id, name and 200 coins repeat the catalogue entry and the debit above; change
    // all three together. The order is dated two days before the moment of seeding.
    account.orders.push_back(
        Json{{"id", "6a1f0c3e-9b2d-4e7a-8c5f-1d3b7e9a2c40"},
             {"productId", "7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11"},
             {"productName", "专属头像框 · 30 天"},
             {"coins", "200"},
             {"status", "fulfilled"},
             {"fulfillment", "已发放到你的账号"},
             {"createdAt", text(QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate))}});

    server.state().setAppCampaigns(
        Json::array({Json{{"id", "summer-cold-brew"},
                          {"sponsor", "晴空咖啡"},
                          {"title", "夏日冷萃季：慢一点，更清爽"},
                          {"description", "十二小时低温萃取，一杯陪你度过午后。"},
                          {"imageUrl", text(storedPicture(server, Scene::food, 42))},
                          {"targetUrl", "https://corvena.example/brand/summer"}}}));
}

}  // namespace corvena::testserver
