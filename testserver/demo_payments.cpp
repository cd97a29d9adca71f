/*
 * Sets up what the membership, coin and enterprise pages show: a catalogue of four tiers, the coin
 * purchase settings, paid tiers for some demo users, and one user's enterprise inquiry and plan.
 * The users have to exist first, as they are matched by handle. A separate function points the
 * checkout at this server's own address.
 */
#include "demo_payments.h"

#include <QUrl>

#include "enterprise_desk.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

// Prices are in the minor unit of the currency: 1990 is 19.90 CNY.
Json period(const char* code, qint64 priceMinor, int days) {
    return Json{{"periodCode", code},
                {"enabled", true},
                {"priceMinor", priceMinor},
                {"currency", "CNY"},
                {"durationDays", days}};
}

// The catalogue uses two statuses, "available" and "planned"; group_bots is planned in Plus and
// available from Pro on.
Json feature(const char* id, const char* title, const char* status, const char* description) {
    return Json{{"id", id}, {"title", title}, {"status", status}, {"description", description}};
}

// Tiers run from the free one to the largest. A key is simply left out where a tier has no such
// value, so readers must cope with missing ones: the free tier has neither prices nor features.
Json catalogue() {
    Json tiers = Json::array();
    // 104857600 bytes are 100 * 1024 * 1024, the 100 MB the entitlement text promises; keep the
    // two in step.
    tiers.push_back({{"id", "free"},
                     {"displayName", "免费"},
                     {"enabled", true},
                     {"uploadLimitBytes", 104857600},
                     {"meetingParticipantLimit", 8},
                     {"adDailyLimit", 3},
                     {"entitlements", {"聊天、动态与群组", "单个文件 100 MB"}}});
    // 2147483648 bytes are the 2 GB of the text, one more than a signed 32-bit integer holds.
    // 36000 seconds are ten hours, the same figure that opens the quotas seedDemoMeetingQuotas
    // gives to tester and chenyu, both Plus members below. A quarter costs 54.90 against 59.70 for
    // three single months, a year 199.00 against 238.80.
    tiers.push_back(
        {{"id", "plus"},
         {"displayName", "Plus"},
         {"enabled", true},
         {"description", "绿色身份标识，大文件与会议都更宽裕。"},
         {"uploadLimitBytes", 2147483648LL},
         {"meetingParticipantLimit", 50},
         {"meetingVideoEnabled", true},
         {"meetingScreenEnabled", true},
         {"meetingVideoSeconds", 36000},
         {"meetingVideoOverageCoins", 20},
         {"standardVideoPerPersonCoins", 30},
         {"meetingExtraHourCoins", 60},
         {"standardExtraHourCoins", 80},
         {"publicGroupLimit", 1},
         {"adDailyLimit", 5},
         {"groupExpansionOptions", {{{"size", 100}, {"costCoins", 500}}}},
         {"entitlements", {"绿色会员标识", "单个文件 2 GB", "群会议 50 人"}},
         {"features",
          {feature("translation", "消息翻译", "available", "一键翻译聊天消息"),
           feature("group_bots", "群机器人", "planned", "群组自动化助手")}},
         {"prices", {period("month", 1990, 30), period("quarter", 5490, 90), period("year", 19900, 365)}}});
    // 5368709120 bytes are 5 GiB and 180000 seconds 50 hours. This tier and the next offer a month
    // and a year but no quarter, so a period must be looked up by its code and not by its
    // position.
    tiers.push_back({{"id", "pro"},
                     {"displayName", "Pro"},
                     {"enabled", true},
                     {"description", "蓝色动态标识与更大的会议。"},
                     {"uploadLimitBytes", 5368709120LL},
                     {"meetingParticipantLimit", 200},
                     {"meetingVideoEnabled", true},
                     {"meetingScreenEnabled", true},
                     {"meetingVideoSeconds", 180000},
                     {"meetingVideoOverageCoins", 10},
                     {"standardVideoPerPersonCoins", 30},
                     {"publicGroupLimit", 3},
                     {"adDailyLimit", 8},
                     {"entitlements", {"蓝色动态标识", "优先客服"}},
                     {"features",
                      {feature("translation", "消息翻译", "available", "一键翻译聊天消息"),
                       feature("group_bots", "群机器人", "available", "群组自动化助手")}},
                     {"prices", {period("month", 3990, 30), period("year", 39900, 365)}}});
    // 10737418240 bytes are 10 GiB and 360000 seconds 100 hours. The coin prices for further video
    // time, present in the two tiers above, are absent here.
    tiers.push_back({{"id", "pro_x"},
                     {"displayName", "Pro X"},
                     {"enabled", true},
                     {"description", "金色动态标识，给最常组织活动的人。"},
                     {"uploadLimitBytes", 10737418240LL},
                     {"meetingParticipantLimit", 500},
                     {"meetingVideoEnabled", true},
                     {"meetingScreenEnabled", true},
                     {"meetingVideoSeconds", 360000},
                     {"publicGroupLimit", 10},
                     {"adDailyLimit", 10},
                     {"entitlements", {"金色动态标识", "专属客服", "群组扩容折扣"}},
                     {"features",
                      {feature("translation", "消息翻译", "available", "一键翻译聊天消息"),
                       feature("group_bots", "群机器人", "available", "群组自动化助手"),
                       feature("animated_avatar", "动态头像", "available", "让头像动起来")}},
                     {"prices", {period("month", 9990, 30), period("year", 99900, 365)}}});
    return tiers;
}

}  // namespace

namespace {

// The official support account the enterprise page leads to, one inquiry of the tester's
// that an adviser answered, and one custom plan in force.
void seedDemoEnterprise(TestServer& server, const QString& testerId, const QDateTime& now) {
    // The id is copied out at once, so nothing here holds on to the user record. The account and
    // the contact that leads to it are made even when there is no tester.
    const QString support =
        server.state().addUser(QStringLiteral("corvena_support"), QStringLiteral("Corvena 官方客服")).id;
    EnterpriseDesk& desk = EnterpriseDesk::of(server);
    desk.support = {{"title", "企业定制化方案"},
                    {"resolvedTarget", {{"kind", "direct"}, {"id", support.toStdString()}}}};
    // Empty when no user has the handle "tester"; the inquiry and the plan need an id to be filed
    // under.
    if (testerId.isEmpty()) {
        return;
    }
    // Assigned, not appended: whatever the tester had before is replaced by this single inquiry.
    // Times go in as ISO text, converted to std::string for the JSON value.
    desk.inquiries[testerId] = {{{"organizationName", "星河科技有限公司"},
                                 {"teamSize", "1000_5000"},
                                 {"needs", {"large_meeting", "dedicated_cluster", "custom_feature"}},
                                 {"status", "contacted"},
                                 {"createdAt", now.addDays(-6).toString(Qt::ISODateWithMs).toStdString()}}};
    // The end is counted from the start of the server, 300 days ahead, so the plan is in force
    // whenever the demo runs.
    desk.plans[testerId] = {{{"planLabel", "星河科技 · 千人会议专享"},
                             {"groupName", "产品发布会"},
                             {"maxParticipants", 1000},
                             {"maxActiveVideoStreams", 6},
                             {"monthlyVideoSeconds", -1},
                             {"endsAt", now.addDays(300).toString(Qt::ISODateWithMs).toStdString()}}};
}

}  // namespace

void seedDemoMemberships(TestServer& server) {
    ServerState& state = server.state();
    state.setMembershipCatalog(catalogue());
    // Amounts are in minor units: purchases range from 1 to 5000 CNY, and the presets of 6 to 198
    // CNY lie within that. At 10 coins per CNY, the 3000 preset buys 300 coins before any bonus.
    // The bonus keys are amounts too, written as strings because JSON object keys have to be.
    state.setCoinConfig(
        Json{{"enabled", true},
             {"methods", {{{"id", "alipay"}, {"name", "支付宝"}}, {{"id", "wxpay"}, {"name", "微信支付"}}}},
             {"coinsPerCny", 10},
             {"bonus", {{"3000", 20}, {"9800", 80}}},
             {"minMinor", 100},
             {"maxMinor", 500000},
             {"presetsMinor", {600, 3000, 9800, 19800}},
             {"revision", 1}});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Handle and tier id; the ids must be ones from the catalogue. A handle that no user has is
    // passed over silently, and users not listed get no membership here.
    const std::pair<const char*, const char*> members[] = {
        {"zhou_min", "pro"}, {"emily_w", "plus"}, {"jack_t", "pro_x"}, {"chenyu", "plus"},
        {"sophie_l", "pro"}, {"xu_lin", "plus"},  {"tester", "plus"},
    };
    QString testerId;
    for (const ServerUser& user : state.users()) {
        // Keeps the id found earlier when the handle differs, so a later user does not clear it.
        testerId = user.handle == QLatin1String("tester") ? user.id : testerId;
        for (const auto& [handle, tier] : members) {
            if (user.handle == QLatin1String(handle)) {
                state.setMembership(user.id, QString::fromLatin1(tier), now.addDays(180));
            }
        }
    }
    // Called after the loop because it adds a user, and the list of users must not grow while it
    // is being walked.
    seedDemoEnterprise(server, testerId, now);
}

void pointDemoCheckoutHere(TestServer& server) {
    const QString origin = server.tlsOrigin().isEmpty() ? server.httpOrigin() : server.tlsOrigin();
    server.state().setCheckoutHost(QUrl(origin).authority());
}

}  // namespace corvena::testserver
