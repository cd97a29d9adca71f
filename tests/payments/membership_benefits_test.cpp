/*
 * Checks how membership data in JSON turns into what a user reads: benefit lists, the positioning
 * line, the group expansion summary, feature cards and the merged benefits of a pass. JSON
 * literals go through read() into the functions under test, and the results are compared with
 * exact texts, so a changed word or separator fails here. Malformed entries are mixed into the
 * inputs to pin down what is dropped and what falls back to a default. The tests share no state
 * and can run in any order.
 */
#include "core/payments/membership_benefits.h"

#include <gtest/gtest.h>

#include "core/base/json_reader.h"

namespace corvena::payments {
namespace {

Json read(const char* text) {
    return json::parse(text, "bad");
}

TEST(MembershipBenefitsTest, ListsTextsPositioningAndExpansion) {
    // Blank strings and non-strings are dropped, but a kept entry is not trimmed: " 二 " comes back
    // with its spaces.
    EXPECT_EQ(availableMembershipBenefits(read(R"(["一", "  ", 3, " 二 "])")), QStringList({"一", " 二 "}));
    // A bare string is not read as a list of one.
    EXPECT_TRUE(availableMembershipBenefits(read(R"("一")")).isEmpty());
    EXPECT_TRUE(availableMembershipBenefits(Json()).isEmpty());
    // A description of nothing but spaces counts as missing and gives the default sentence.
    EXPECT_EQ(membershipPositioning(read(R"({"description":"   "})")),
              QStringLiteral("查看当前会员等级与已开放权益"));
    EXPECT_EQ(membershipPositioning(read(R"({"description":" 进阶 "})")), QStringLiteral("进阶"));
    EXPECT_EQ(
        membershipExpansionSummary(
            read(R"({"groupExpansionOptions":[{"size":0,"costCoins":0},"x",{"size":100,"costCoins":500}]})")),
        QStringLiteral("群组扩容：+100 人（500 金币），可重复购买"));
    // The size 100.7 is cut to 100. Several options are joined with " / ", and the closing words
    // about repeat purchase come once, after the last.
    EXPECT_EQ(
        membershipExpansionSummary(read(
            R"({"groupExpansionOptions":[{"size":100.7,"costCoins":500},{"size":200,"costCoins":900}]})")),
        QStringLiteral("群组扩容：+100 人（500 金币） / +200 人（900 金币），可重复购买"));
    EXPECT_EQ(membershipExpansionSummary(read("{}")), QStringLiteral("群组扩容以群组权益页当前配置为准"));
}

TEST(MembershipBenefitsTest, FeatureCardsPutAvailableOnesFirst) {
    const auto cards = membershipFeatureCards(read(R"({"features":[
        {"id":"x","title":"X","status":"planned","description":"稍后"},
        {"id":"translation","title":"翻译","status":"available","description":""},
        "junk",
        {"id":"y","title":"Y","status":"hidden"},
        {"id":"group_bots","title":"机器人","status":"available","description":"群机器人"}]})"));
    // Five entries give four cards because "junk" is not an object. The two available ones move to
    // the front in their listed order, then x and y follow in theirs.
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].title, QStringLiteral("翻译"));
    // With an empty description the label stops after the status; otherwise "。" and the
    // description follow, as in the next card.
    EXPECT_EQ(cards[0].accessibleLabel, QStringLiteral("翻译，当前可用"));
    EXPECT_EQ(cards[0].icon, QStringLiteral("translate"));
    EXPECT_EQ(cards[1].accessibleLabel, QStringLiteral("机器人，当前可用。群机器人"));
    EXPECT_EQ(cards[2].statusWord, QStringLiteral("升级可用"));
    // A hidden feature still gets a card here, while membershipPassBenefits below leaves out one
    // that is hidden throughout.
    EXPECT_EQ(cards[3].title, QStringLiteral("Y"));
    EXPECT_TRUE(membershipFeatureCards(read(R"({"features":[]})")).empty());
}

using B = MembershipPassBenefit;

TEST(MembershipPassBenefitsTest, MergesTheCatalogueWithTheTier) {
    struct Case {
        const char* name;
        // Passed on as the first argument. When it is false, the expected rows keep their texts
        // but their flag is false.
        bool active;
        const char* catalog;
        const char* tier;
        std::vector<B> expected;
    };
    // Upload sizes: 1610612736 / 2^30 is 1.5 GB, 524288000 / 2^20 is 500 MB, and 100000000 / 2^20
    // is 95.37, shown as 95.4 MB. An ad limit of 0 gives a row with a false flag, while 2.5 gives
    // none. In the merge, the tier's own title and description win over the catalogue's, a feature
    // found only in the catalogue is marked as not included, and a planned one as not yet open,
    // even if another tier has it available.
    const Case cases[] = {
        {"limits and entitlements",
         true,
         "[]",
         R"({"id":"pro","entitlements":["高清通话"," ",7],"uploadLimitBytes":1610612736,"adDailyLimit":0,"publicGroupLimit":"3"})",
         {{"高清通话", "当前等级权益", true, "verified"},
          {"大文件上传", "单个文件 1.5 GB", true, "cloud_upload"},
          {"公开群组展示", "最多 3 个群组", true, "groups"},
          {"广告奖励额度", "每日最多 0 次", false, "smart_display"}}},
        {"sizes in megabytes, fractions dropped",
         false,
         "[]",
         R"({"id":"plus","uploadLimitBytes":524288000,"adDailyLimit":2.5,"publicGroupLimit":0})",
         {{"大文件上传", "单个文件 500 MB", false, "cloud_upload"}}},
        {"ten to the eighth bytes",
         true,
         "[]",
         R"({"id":"plus","uploadLimitBytes":100000000})",
         {{"大文件上传", "单个文件 95.4 MB", true, "cloud_upload"}}},
        {"no upload tile for nothing", true, "[]", R"({"id":"plus","uploadLimitBytes":-1})", {}},
        {"features merged",
         true,
         R"([{"id":"plus","features":[{"id":"translation","title":"翻译","status":"available","description":"甲"},
                                      {"id":"gone","title":"隐藏","status":"hidden"}]},
             {"id":"pro_x","features":[{"id":"group_bots","title":" 机器人 ","status":"available","description":"群机器人"},
                                       {"id":"voice_transcription","status":"available","description":"转写"},
                                       {"id":"translation","title":"翻译 Pro","status":"available","description":"中"},
                                       {"id":"chat_background","title":"背景","status":"available","description":"丙"}]}])",
         R"({"id":"pro","features":[{"id":"translation","title":"实时翻译","status":"available","description":"乙"},
                                    {"id":"voice_transcription","status":"planned"},
                                    {"id":"chat_background","status":"hidden"},
                                    {"id":"gone","status":"hidden"}]})",
         {{"实时翻译", "乙", true, "translate"},
          {"机器人", "当前等级未包含", false, "smart_toy"},
          {"voice_transcription", "尚未开放，购买不解锁", false, "graphic_eq"},
          {"背景", "丙", false, "wallpaper"}}},
        {"planned in the tier, available elsewhere",
         true,
         R"([{"id":"pro_x","features":[{"id":"animated_avatar","title":"动态头像","status":"available","description":"甲"}]}])",
         R"({"id":"pro","features":[{"id":"animated_avatar","title":"动态头像","status":"planned","description":"乙"}]})",
         {{"动态头像", "尚未开放，购买不解锁", false, "face_retouching_natural"}}},
        {"inactive keeps descriptions of own features",
         false,
         "[]",
         R"({"id":"pro","features":[{"id":"colored_nickname","title":"彩色昵称","status":"available","description":"甲"}]})",
         {{"彩色昵称", "甲", false, "palette"}}},
        {"nothing configured", true, "[]", R"({"id":"pro"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole vectors, so the order of the rows is checked along with their title,
        // text, flag and icon.
        EXPECT_EQ(membershipPassBenefits(c.active, read(c.catalog), read(c.tier)), c.expected);
    }
}

}  // namespace
}  // namespace corvena::payments
