// The enterprise plans page against the local test server: the inquiry form and what it
// sends, the reference cards, the plans and inquiries listed, and the official support entry.
#include <gtest/gtest.h>

#include "enterprise_desk.h"
#include "ui/kit/app_notice.h"
#include "ui/membership/enterprise_custom_state.h"
#include "ui/membership/membership_badge_fixture.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using testserver::EnterpriseDesk;
using ui::EnterpriseCustomState;

// Drives EnterpriseCustomState against the test server and checks both ends: what the page shows
// and what the server's EnterpriseDesk received. A test first fills the desk with support data,
// plans or inquiries, then calls open(), which builds the page and waits for its first load; desk
// data written later is not in that load. Forms are submitted by running the page's task to its
// end, after which the desk, the notice and the page's rows can be read at once. The page holds
// plain pointers to the fixture's repository and notice, so it must be gone before they are; the
// tests keep it as a local.
class EnterpriseCustomTest : public MembershipBadgeTest {
protected:
    std::unique_ptr<EnterpriseCustomState> open(Json support = Json::object()) {
        auto page = std::make_unique<EnterpriseCustomState>(
            EnterpriseCustomState::Services{
                .client = repo->client(),
                .repository = repo.get(),
                .notices = &notice,
                .showChat = [this](const model::ChatPreview& chat) { shownChats.push_back(chat.id()); }},
            std::move(support));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        // After a timeout the page is still returned and the test goes on.
        EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
        return page;
    }
    EnterpriseDesk& desk() { return EnterpriseDesk::of(*server); }
    // Flattens one role of the rows to text so that a whole column can be compared at once. A bool
    // becomes "true" or "false", and a role the row does not have becomes an empty string.
    static QStringList column(const ui::MapRowsModel* model, const char* role) {
        QStringList values;
        for (const QVariantMap& row : model->rows()) {
            values.append(row.value(QString::fromLatin1(role)).toString());
        }
        return values;
    }

    ui::AppNotice notice{std::make_shared<ManualTimers>()};
    std::vector<QString> shownChats;
};

TEST_F(EnterpriseCustomTest, SendsTheFormInSelectionOrderAndListsTheInquiry) {
    auto page = open();
    // Spaces alone count as no name: the submit ends with a notice and the desk stays empty.
    page->setOrganizationName(QStringLiteral("   "));
    run(page->runSubmit());
    EXPECT_EQ(notice.text(), QString::fromUtf8(EnterpriseCustomState::kNameMissing));
    EXPECT_TRUE(desk().inquiries[meId].empty()) << "nothing sent";

    // Two needs are selected from the start, without a toggle.
    EXPECT_EQ(page->needsSummary(), QStringLiteral("千人/万人高并发会议、不限时高清视频投屏"));
    // Off and on again moves large_meeting behind unlimited_screen in the selection. The summary
    // still names it first, while the request below carries the new order.
    page->toggleNeed(QStringLiteral("large_meeting"));
    page->toggleNeed(QStringLiteral("large_meeting"));
    EXPECT_EQ(page->needsSummary(), QStringLiteral("千人/万人高并发会议、不限时高清视频投屏"))
        << "the summary keeps table order";
    EXPECT_EQ(page->needsCounter(), QStringLiteral("已选 2 项"));
    // Opens the panel so that its closing after the submit can be seen.
    page->toggleNeedsPanel();
    page->setOrganizationName(QStringLiteral("  星河科技 "));
    page->setNotes(QStringLiteral("下月上线"));
    run(page->runSubmit());
    ASSERT_EQ(desk().inquiries[meId].size(), 1u);
    const Json& sent = desk().inquiries[meId].front();
    // The name is sent trimmed. The team size was not touched, so "500_1000" is the page's
    // default.
    EXPECT_EQ(sent["organizationName"].get<std::string>(), "星河科技");
    EXPECT_EQ(sent["teamSize"].get<std::string>(), "500_1000");
    EXPECT_EQ(sent["needs"], Json::array({"unlimited_screen", "large_meeting"}));
    EXPECT_EQ(sent["notes"].get<std::string>(), "下月上线");
    EXPECT_EQ(notice.text(), QString::fromUtf8(EnterpriseCustomState::kSubmitted));
    // A successful submit clears the name and folds the panel but keeps the selected needs in
    // their order.
    EXPECT_EQ(page->organizationName(), QString());
    EXPECT_FALSE(page->needsExpanded());
    EXPECT_EQ(page->selectedNeeds(),
              QStringList({QStringLiteral("unlimited_screen"), QStringLiteral("large_meeting")}));
    EXPECT_EQ(column(page->inquiries(), "title"), QStringList{QStringLiteral("星河科技")});
    EXPECT_EQ(column(page->inquiries(), "status"), QStringList{QStringLiteral("已提交 · 待跟进")});
    // The row lists the needs as they were sent, not in table order. The text after the prefix is
    // the submission date, which changes from run to run, so it is left out of the comparison.
    EXPECT_TRUE(
        column(page->inquiries(), "details")
            .front()
            .startsWith(QStringLiteral("500–1000 人 · 不限时高清视频投屏、千人/万人高并发会议 · 提交于 ")));
}

TEST_F(EnterpriseCustomTest, ServerCardsReplaceTheBuiltInOnesOnlyWhenUsable) {
    struct Case {
        Json cards;
        QStringList badges;
    };
    const QStringList builtIn{QStringLiteral("成长团队版"), QStringLiteral("旗舰集群版"),
                              QStringLiteral("私有化专享版")};
    // In the first case one card has a blank badge and the other has nothing but a blank point, so
    // neither is usable and the three built-in cards stay. A value that is not a list gives the
    // same result. In the last case the number 3 among the points does not spoil the card, since "
    // 快 " remains.
    const Case cases[] = {
        {Json::array(
             {{{"id", "a"}, {"badge", " "}, {"points", {"x"}}}, {{"badge", "B"}, {"points", {"  "}}}}),
         builtIn},
        {Json("not a list"), builtIn},
        {Json::array({{{"id", "startup"}, {"badge", "创业版"}, {"scale", "50 人"}, {"points", {" 快 ", 3}}}}),
         {QStringLiteral("创业版")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards.dump());
        desk().support = {{"planCards", c.cards}};
        auto page = open();
        EXPECT_EQ(column(page->planCards(), "badge"), c.badges);
    }
    // The desk still holds the last case, so this page has the "startup" card. Its id is accepted
    // as a team size although no chip stands for it, and it is sent unchanged.
    auto page = open();
    page->selectTeamSize(QStringLiteral("startup"));
    EXPECT_FALSE(column(page->teamScales(), "selected").contains(QStringLiteral("true")))
        << "no chip is selected for a card's own id";
    page->setOrganizationName(QStringLiteral("小队"));
    run(page->runSubmit());
    EXPECT_EQ(desk().inquiries[meId].front()["teamSize"].get<std::string>(), "startup");
}

TEST_F(EnterpriseCustomTest, ListsPlansAndInquiriesWithTheirLabels) {
    // The first plan has an empty label, so it gets the default title, and -1 seconds reads as
    // unlimited video. With no end date it counts as valid for good. The second has no participant
    // limit, and its details leave that part out.
    desk().plans[meId] = {
        {{"planLabel", ""}, {"maxParticipants", 1000}, {"monthlyVideoSeconds", -1}},
        {{"planLabel", "发布会"}, {"groupName", "产品群"}, {"endsAt", "2027-03-05T10:00:00+08:00"}}};
    // The first inquiry is full of gaps: no name gives the default title, the unknown size "9999"
    // is shown as it is, five needs are cut to the labels of the first two, and the unknown status
    // "archived" reads as being processed.
    desk().inquiries[meId] = {
        {{"teamSize", "9999"},
         {"needs", {"large_group", "private_deploy", "large_meeting", "custom_feature", "x"}},
         {"status", "archived"}},
        {{"organizationName", "甲"}, {"status", "closed_won"}}};
    auto page = open();
    EXPECT_EQ(column(page->plans(), "title"),
              QStringList({QStringLiteral("企业专属定制方案"), QStringLiteral("发布会")}));
    // The expected date goes through formatDate because the day depends on the local zone: 10:00
    // at +08:00 is 02:00 UTC, which is still 4 March far enough to the west.
    EXPECT_EQ(
        column(page->plans(), "details"),
        QStringList({QStringLiteral("会议上限：1000 人 · 不限时视频投屏 · 有效期至：长期有效"),
                     QStringLiteral("适用群组：产品群 · 有效期至：") +
                         EnterpriseCustomState::formatDate(QStringLiteral("2027-03-05T10:00:00+08:00"))}));
    EXPECT_EQ(column(page->inquiries(), "title"),
              QStringList({QStringLiteral("企业定制咨询"), QStringLiteral("甲")}));
    EXPECT_EQ(column(page->inquiries(), "details").front(),
              QStringLiteral("9999 · 万人超大群组、私有化/品牌定制 · 提交于 长期有效"));
    EXPECT_EQ(column(page->inquiries(), "status"),
              QStringList({QStringLiteral("处理中"), QStringLiteral("已开通")}));
    EXPECT_EQ(page->inquiries()->rows().front().value(QStringLiteral("statusColor")).value<QColor>(),
              QColor(QStringLiteral("#9A7432")));
    // Noon UTC is converted to local time on both sides, so the check holds in whatever zone the
    // test runs.
    EXPECT_EQ(EnterpriseCustomState::formatDate(QStringLiteral("2027-03-05T12:00:00Z")),
              QDateTime(QDate(2027, 3, 5), QTime(12, 0), Qt::UTC)
                  .toLocalTime()
                  .toString(QStringLiteral("yyyy/MM/dd")));
}

TEST_F(EnterpriseCustomTest, TheOfficialEntryOpensTheSupportChatOrSaysWhyNot) {
    const QString official =
        server->state().addUser(QStringLiteral("official"), QStringLiteral("官方客服")).id;
    struct Case {
        Json target;
        const char* toast;
        bool opens;
    };
    // A target must be of kind "direct", have an id that is not blank and belong to someone else.
    // The first two cases break the first two conditions and share a notice; the account's own id
    // has a notice of its own.
    const Case cases[] = {
        {Json{{"kind", "channel"}, {"id", official.toStdString()}}, EnterpriseCustomState::kNoTarget, false},
        {Json{{"kind", "direct"}, {"id", "  "}}, EnterpriseCustomState::kNoTarget, false},
        {Json{{"kind", "direct"}, {"id", meId.toStdString()}}, EnterpriseCustomState::kOwnOfficial, false},
        {Json{{"kind", "direct"}, {"id", official.toStdString()}}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.dump());
        // A marker text, so that a successful opening can be shown to leave the notice alone.
        notice.show(QStringLiteral("-"));
        shownChats.clear();
        desk().support = {{"resolvedTarget", c.target}};
        auto page = open();
        run(page->runOpenOfficial());
        EXPECT_FALSE(page->opening());
        if (c.opens) {
            ASSERT_EQ(shownChats.size(), 1u);
            EXPECT_EQ(notice.text(), QStringLiteral("-"));
        } else {
            EXPECT_TRUE(shownChats.empty());
            EXPECT_EQ(notice.text(), QString::fromUtf8(c.toast));
        }
    }
}

}  // namespace
}  // namespace corvena::apitest
