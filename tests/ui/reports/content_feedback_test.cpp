// The moderation records against the local test server: the lists' paging,
// duplicates and "not configured" notice, a superseded load's late answer,
// the labels and times of the cards, and the appeal with its draft: the
// length rule in code points, the uncertain draft surviving a reopen under
// the same key, 409 keeping it uncertain and 400 unlocking it.
#include <gtest/gtest.h>

#include "support/social_server_fixture.h"
#include "ui/reports/content_feedback_state.h"
#include "ui/reports/report_editor_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using testserver::FaultRule;
using namespace std::chrono_literals;

// Runs the feedback lists and the appeal dialog through a signed-in client whose requests reach a
// test server. Each test queues its answers or faults first, then awaits the load or submit that
// meets them. List results are read back as records, cards and a detail map; appeals are checked
// through the dialog's state and the requests in the server's log. A dialog stores its draft in
// preferences under a key made of storage origin, user and review id, so destroying one dialog and
// building another for the same id plays a reopen.
class ContentFeedbackTest : public apitest::SocialServerTest {
protected:
    // A fatal assertion inside startWorld only returns from startWorld itself, so without the
    // check signIn would run against a world that failed to start.
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        signIn();
    }

    static model::Json review(const std::string& id, bool canAppeal = true) {
        return model::Json{{"id", id},
                           {"name", "晚霞.jpg"},
                           {"status", "restricted"},
                           {"publicReason", "画面包含他人可识别的面部信息"},
                           {"decidedAt", "2025-03-07T09:05:00+08:00"},
                           {"current", true},
                           {"canAppeal", canAppeal},
                           {"appealUntil", "2025-03-14T09:05:00+08:00"}};
    }

    // Restores before handing the dialog out, so a draft saved earlier for the same review id is
    // already in place when the test looks at it.
    std::unique_ptr<AppealDialogState> dialog(const QString& reviewId) {
        auto opened = std::make_unique<AppealDialogState>(
            repo->client(), preferences.get(),
            AppealDialogState::draftKeyFor(repo->storageOrigin(), me, reviewId), reviewId, Clock::system());
        opened->restore();
        return opened;
    }

    // The name is compared in lower case. A request without the header gives an empty string,
    // which then fails the comparison with a real key.
    static QString keyOf(const testserver::RecordedRequest& request) {
        for (const auto& [name, value] : request.headers) {
            if (name == "idempotency-key") {
                return QString::fromUtf8(value);
            }
        }
        return {};
    }

    const QString reviewsPath = u"/v1/media/reviews"_qs;
};

TEST_F(ContentFeedbackTest, MediaListPagingDuplicatesAndLabels) {
    FeedbackListState list(repo->client(), true);
    model::Json legacy = review("r-2", false);
    legacy["legacy"] = true;
    legacy["status"] = "approved";
    // Four items arrive: r-1, its repeat, the legacy r-2 and the bare number 7. Two survive in the
    // order sent, so cards[0] is r-1 and cards[1] is r-2.
    answerOnce(reviewsPath, "GET",
               model::Json{{"items", {review("r-1"), review("r-1"), legacy, 7}}, {"hasMore", true}});
    run(list.load(false));
    ASSERT_EQ(list.records().size(), 2U);  // the repeat and the non-object are skipped
    const auto& cards = list.cards()->rows();
    EXPECT_EQ(cards[0].status, u"限制展示"_qs);
    // The hour and minute go through local time, so the expected text follows the zone of the
    // machine: in UTC+8 it ends in 09:05.
    EXPECT_EQ(cards[0].time,
              u"2025/3/7 "_qs + QDateTime::fromString(u"2025-03-07T09:05:00+08:00"_qs, Qt::ISODate)
                                    .toLocalTime()
                                    .toString(u"HH:mm"_qs));
    EXPECT_TRUE(cards[0].canAppeal);
    // The legacy record also carries a decidedAt, yet its card shows the fixed text instead of
    // that time.
    EXPECT_EQ(cards[1].time, u"历史处理时间未保存"_qs);
    EXPECT_EQ(cards[1].status, u"审核通过"_qs);
    EXPECT_TRUE(list.hasMore());

    // "更多记录" twice quickly sends one request; an id already listed is not added again.
    FaultRule slow =
        answer(reviewsPath, 200,
               QByteArray::fromStdString(model::Json{{"items", {review("r-1"), review("r-3")}}}.dump()));
    // The delay keeps the first "more" request in flight while the second call is made, and one
    // use leaves later requests unaffected.
    slow.delay = 200ms;
    slow.uses = 1;
    server->addFault(slow);
    const auto before = server->log().withPath(reviewsPath).size();
    // The first load is held as a task and awaited after the second, so the two overlap instead of
    // running one after the other.
    auto first = list.load(true);
    run(list.load(true));
    run(std::move(first));
    EXPECT_EQ(server->log().withPath(reviewsPath).size(), before + 1);
    // r-1 and r-2 were listed already; of the new page only r-3 is added, which makes three. That
    // answer has no hasMore field, and the list then reports that nothing is left.
    EXPECT_EQ(list.records().size(), 3U);
    EXPECT_EQ(list.page(), 2);
    EXPECT_FALSE(list.hasMore());

    const QVariantMap detail = list.detail(u"r-1"_qs);
    EXPECT_EQ(detail.value(u"title"_qs).toString(), u"晚霞.jpg"_qs);
    EXPECT_TRUE(detail.value(u"appeal"_qs).toStringList().front().endsWith(u" 前提交一次复核申请。"_qs));
    EXPECT_EQ(feedbackDate(model::Json("not a time")), u"时间未知"_qs);
}

TEST_F(ContentFeedbackTest, NoticeAndASupersededLoad) {
    FeedbackListState list(repo->client(), true);
    answerOnce(reviewsPath, "GET", model::Json{{"items", model::Json::array()}, {"configured", false}});
    run(list.load(false));
    EXPECT_EQ(list.notice(), QString::fromUtf8(FeedbackListState::kNotConfigured));
    // With no items and the notice showing, the list does not count as empty, so the two states
    // never stand together here.
    EXPECT_FALSE(list.empty());

    // A reload during a slow "more" load supersedes it; the late answer is dropped.
    answerOnce(reviewsPath, "GET", model::Json{{"items", {review("late")}}, {"hasMore", false}}, 200, 300ms);
    auto slow = list.load(true);
    answerOnce(reviewsPath, "GET", model::Json{{"items", {review("fresh")}}});
    run(list.load(false));
    // The slow load is awaited last, so its answer has come in before the checks, and "fresh" must
    // still be the only record.
    run(std::move(slow));
    ASSERT_EQ(list.records().size(), 1U);
    EXPECT_EQ(list.records().front().at("id"), "fresh");
    // The reload's answer has no "configured" field, and that is enough to clear the notice left
    // by the first load.
    EXPECT_TRUE(list.notice().isEmpty());

    // The reports tab reads the reports the user filed.
    ReportEditorState editor(repo->client(), {u"post"_qs, ann, u"动态内容"_qs}, Clock::system());
    editor.chooseReason(u"spam"_qs);
    run(editor.submit());
    // The second argument picks the list: true read the media reviews above, false reads reports.
    // No answer is queued, so the card comes from the report the editor has just filed on the
    // server.
    FeedbackListState reports(repo->client(), false);
    run(reports.load(false));
    ASSERT_EQ(reports.cards()->rowCount(), 1);
    EXPECT_EQ(reports.cards()->rows().front().title, u"动态举报"_qs);
    EXPECT_EQ(reports.cards()->rows().front().status, u"待处理"_qs);
}

TEST_F(ContentFeedbackTest, AppealLengthInCodePoints) {
    auto appeal = dialog(u"5d1e0a8c-1b2f-4c3d-9e4f-0a1b2c3d4e51"_qs);
    // Submitting is possible even with no reason typed; the length is checked inside submit, which
    // answers with an error.
    EXPECT_TRUE(appeal->canSubmit());
    // The string is 13 characters long, but the two spaces on each side are not counted, leaving
    // 9, one short of the 10 that pass below.
    appeal->setReason(u"  一二三四五六七八九  "_qs);  // 9
    EXPECT_EQ(appeal->counter(), u"9/1000字"_qs);
    run(appeal->submit());
    EXPECT_EQ(appeal->error(), QString::fromUtf8(AppealDialogState::kLength));
    // The emoji takes two UTF-16 units, so QString::size() would give 11 here; the counter has to
    // show 10.
    appeal->setReason(u"一二三四五六七八九👍"_qs);  // 10, the emoji once
    EXPECT_EQ(appeal->counter(), u"10/1000字"_qs);
    bool accepted = false;
    QObject::connect(appeal.get(), &AppealDialogState::finished, [&](bool yes) { accepted = yes; });
    run(appeal->submit());
    EXPECT_TRUE(accepted);
    // An accepted appeal removes its stored draft, so a later dialog for this review has nothing
    // to restore.
    EXPECT_FALSE(preferences->contains(
        AppealDialogState::draftKeyFor(repo->storageOrigin(), me, u"5d1e0a8c-1b2f-4c3d-9e4f-0a1b2c3d4e51"_qs)
            .toStdString()));
}

TEST_F(ContentFeedbackTest, AnUncertainAppealSurvivesReopeningUnderItsKey) {
    const QString path = u"/v1/media/reviews/5d1e0a8c-1b2f-4c3d-9e4f-0a1b2c3d4e59/appeal"_qs;
    const QString reason = u"这是我自己拍摄的风景照片，画面中没有他人。"_qs;
    QString key;
    {
        auto appeal = dialog(u"5d1e0a8c-1b2f-4c3d-9e4f-0a1b2c3d4e59"_qs);
        appeal->setReason(reason);
        // Noted before the submit, to be compared with the reopened dialog and with the headers
        // the server logged.
        key = appeal->key();
        FaultRule dropped;
        dropped.pathPattern = path;
        dropped.dropConnection = true;
        dropped.uses = 1;
        server->addFault(dropped);
        run(appeal->submit());
        EXPECT_TRUE(appeal->uncertain());
        EXPECT_EQ(appeal->actionLabel(), u"确认原申请"_qs);
        EXPECT_FALSE(appeal->editable());
        EXPECT_EQ(appeal->error(), QString::fromUtf8(AppealDialogState::kFailed));
    }
    // The first dialog was destroyed at the end of its block, so its reason, key and uncertain
    // state can only come from the draft in preferences.
    auto reopened = dialog(u"5d1e0a8c-1b2f-4c3d-9e4f-0a1b2c3d4e59"_qs);
    EXPECT_TRUE(reopened->uncertain());
    EXPECT_EQ(reopened->reason(), reason);
    EXPECT_EQ(reopened->key(), key);

    // A 409 keeps it uncertain under the same key; a 400 unlocks it with the server's words and
    // ends that request, and an edit is a new one again.
    FaultRule conflict = answer(path, 409, R"({"message":"申请处理中"})");
    conflict.uses = 1;
    server->addFault(conflict);
    run(reopened->submit());
    EXPECT_TRUE(reopened->uncertain());
    FaultRule refused = answer(path, 400, R"({"message":"复核期已过"})");
    refused.uses = 1;
    server->addFault(refused);
    run(reopened->submit());
    EXPECT_FALSE(reopened->uncertain());
    EXPECT_EQ(reopened->error(), u"复核期已过"_qs);
    const QString afterRefusal = reopened->key();
    // The key changes twice: once when the 400 ends the old request, and again when the reason is
    // edited below.
    EXPECT_NE(afterRefusal, key);
    reopened->setReason(reason + u"补充说明。"_qs);
    EXPECT_NE(reopened->key(), afterRefusal);
    run(reopened->submit());
    const auto sent = server->log().withPath(path);
    // The four are the dropped request, the 409, the 400 and the final one. Entries 0 to 2 repeat
    // the first key, and entry 3 carries the key made by the edit.
    ASSERT_EQ(sent.size(), 4U);
    for (std::size_t at = 0; at < 3; ++at) {
        EXPECT_EQ(keyOf(sent[at]), key) << at;
    }
    EXPECT_EQ(keyOf(sent[3]), reopened->key());

    // An unreadable draft leaves the dialog unable to submit.
    ASSERT_TRUE(preferences->set(
        AppealDialogState::draftKeyFor(repo->storageOrigin(), me, u"r-8"_qs).toStdString(), "not json"));
    auto broken = dialog(u"r-8"_qs);
    EXPECT_EQ(broken->error(), QString::fromUtf8(AppealDialogState::kUnreadable));
    EXPECT_FALSE(broken->canSubmit());
}

}  // namespace
}  // namespace corvena::ui
