// Read positions against the local test server: one request in flight per
// chat for the newest shown message, never backwards, and the failure text
// kept per chat unless the chat or the privacy settings changed meanwhile.
#include "core/repository/server/read_positions.h"

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "presence_fixture.h"

namespace corvena::apitest {
namespace {

// The text the repository shows for a failure mapped as "server unavailable".
const QString kUnavailableText = QStringLiteral("服务暂时不可用，请稍后重试；未发送内容已保留。");

// Sequences travel as decimal strings and the unread count as a number: readState(5, 2) gives "5",
// "2" and 3.
Json readState(int messageSequence, int readSequence) {
    return Json{{"messageSequence", std::to_string(messageSequence)},
                {"readSequence", std::to_string(readSequence)},
                {"unreadCount", messageSequence - readSequence}};
}

class ReadPositionsTest : public PresenceServerTest {
protected:
    void SetUp() override {
        PresenceServerTest::SetUp();
        // Five messages fit the row scripted below, readState(5, 0), in which none of the five is
        // read yet. The chats come first because the scripted list needs their ids.
        chatId = addChatWithMessages(5);
        quietChatId = addChatWithMessages(1);
        // The list is scripted: the quiet chat's row carries no read state,
        // as a server that keeps none for it answers.
        serveChatList(
            {chatRow(chatId, "group", {{"readState", readState(5, 0)}}), chatRow(quietChatId, "group")});
        make();
        // Only messages the repository holds can be reported as read, so both chats are loaded
        // before a test begins. For the quiet chat this leaves the absent read state as the sole
        // reason for a refusal.
        for (const auto& id : {chatId, quietChatId}) {
            testing::waitForTask(repository->loadMessages(id));
        }
    }

    // A server chat with alice and bob and `count` messages of bob.
    QString addChatWithMessages(int count) {
        auto& state = server->state();
        const QString id =
            state.addChat(QStringLiteral("group"), QStringLiteral("Team"), {userId, peerId}).id;
        // Ids are kept in the order of creation, so that `message(n)` can find the nth one later.
        for (int n = 0; n < count; ++n) {
            messageIds[id].append(state.addMessage(id, peerId, QStringLiteral("hello")).id);
        }
        return id;
    }

    // Message n (from 1) of the chat.
    QString message(int n) const { return messageIds.value(chatId).at(n - 1); }

    // The returned task has already begun, since a QCoro task runs until its first suspension
    // without being awaited. Tests use this to have several reports under way at once. `n` must be
    // between 1 and 5 here, the messages that SetUp created.
    QCoro::Task<void> report(int n) { return repository->markVisibleMessageRead(chatId, message(n)); }

    // The message ids of every read request so far, in arrival order.
    QStringList posted() const {
        // Reads the message id out of each logged body, so a test can check both how many requests
        // were made and which position each one carried.
        QStringList ids;
        for (const auto& record : server->log().all()) {
            if (record.method == "POST" && record.path.endsWith(QStringLiteral("/read"))) {
                ids.append(QString::fromStdString(Json::parse(record.body.toStdString()).at("messageId")));
            }
        }
        return ids;
    }

    // Queues one scripted answer for the read request of the main chat. It is used up by the next
    // such request, after which the server answers by itself again, so a retry in the same test
    // can succeed.
    void answerNextRead(int status, const Json& body) {
        server->addFault(
            FaultRule{.method = "POST",
                      .pathPattern = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/read"),
                      .uses = 1,
                      .status = status,
                      .body = QByteArray::fromStdString(body.dump())});
    }

    QString chatId;
    QString quietChatId;
    QHash<QString, QStringList> messageIds;
};

TEST_F(ReadPositionsTest, ReportsDuringARequestBecomeOneMoreRequestForTheHighest) {
    // Message 2 goes out at once. The following reports are made before the event loop can deliver
    // its answer, so they find a request in flight.
    auto first = report(2);
    // While that request runs: rising reports, and one below the newest.
    auto second = report(3);
    auto third = report(5);
    auto fourth = report(4);
    // Each of the four tasks has to finish, including those whose report was absorbed by a later
    // request.
    for (auto* task : {&first, &second, &third, &fourth}) {
        testing::waitForTask(std::move(*task));
    }
    // Reports 3, 4 and 5 end as one request for 5. The highest position wins, not the latest
    // report, which was 4.
    EXPECT_EQ(posted(), (QStringList{message(2), message(5)}));
    // Reading one's own chat does not move the position kept for the other members.
    EXPECT_EQ(repository->othersReadSequenceFor(chatId), BigInt(0));
    EXPECT_TRUE(repository->supportsReadPositions());

    // Already confirmed: nothing is sent.
    testing::waitForTask(report(4));
    EXPECT_EQ(posted(), (QStringList{message(2), message(5)}));
}

TEST_F(ReadPositionsTest, AReportAtOrBelowTheConfirmedPositionSendsNothingAndClearsTheError) {
    // Confirms position 3, so that in both rounds below a report of 4 is new and gets sent, while
    // 3 and 1 are at or below what is confirmed.
    testing::waitForTask(report(3));
    for (const int shown : {3, 1}) {
        // The failed report of 4 leaves the confirmed position at 3, which is why the second round
        // can send 4 and fail in the same way.
        answerNextRead(500, Json{{"message", "down"}});
        EXPECT_THROW(testing::waitForTask(report(4)), std::exception);
        EXPECT_EQ(repository->readPositionErrorFor(chatId), kUnavailableText);
        // Taken after the failure, so it already includes the failed request and the comparison
        // below sees only what the next report adds.
        const QStringList before = posted();

        testing::waitForTask(report(shown));
        EXPECT_EQ(posted(), before) << shown;
        EXPECT_EQ(repository->readPositionErrorFor(chatId), std::nullopt) << shown;
    }
}

TEST_F(ReadPositionsTest, RefusesMessagesNeverShownAndChatsWithoutReadState) {
    // The cases are an unknown message in a loaded chat, a held message in the chat without a read
    // state, and a chat the user does not belong to. The last one gives 404, the first two 400.
    const struct {
        QString chat;
        QString message;
        int status;
        const char* text;
    } cases[] = {
        {chatId, newId(), 400, repository::server::read_text::kNotShown},
        {quietChatId, messageIds.value(quietChatId).at(0), 400, repository::server::read_text::kNotShown},
        {newId(), newId(), 404, repository::server::guard_text::kNotMember},
    };
    for (const auto& c : cases) {
        const auto failure =
            failureOf<api::ApiException>(repository->markVisibleMessageRead(c.chat, c.message));
        EXPECT_EQ(failure.statusCode(), c.status);
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.text));
    }
    // The refusals come from checks made before a request is built, so the server's log stays
    // empty.
    EXPECT_TRUE(posted().isEmpty());
}

TEST_F(ReadPositionsTest, RevocationOrAPrivacyChangeDuringTheRequestStoresNoError) {
    // The order of the cases matters: both use the same repository, and after the revocation the
    // chat is gone, so the privacy change has to run first.
    const struct {
        std::function<void(PresenceRepository&, const QString&)> change;
        int shown;
        int status;
        const char* text;
    } cases[] = {
        {[](PresenceRepository& repo, const QString&) { repo.changePrivacy(); }, 3, 409,
         repository::server::guard_text::kChatAccessChanged},
        {[](PresenceRepository& repo, const QString& chat) { repo.revoke(chat); }, 4, 404,
         repository::server::guard_text::kNotMember},
    };
    for (const auto& c : cases) {
        // The request is under way when this returns. The change on the next line therefore falls
        // between the request and its answer, and the answer is judged against the new state.
        auto marking = report(c.shown);
        c.change(*repository, chatId);
        const auto failure = failureOf<api::ApiException>(std::move(marking));
        EXPECT_EQ(failure.statusCode(), c.status);
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.text));
        // The report itself still fails for its caller, but no text is kept for the chat, because
        // the failure belongs to a state that no longer applies.
        EXPECT_EQ(repository->readPositionErrorFor(chatId), std::nullopt);
    }
}

// Answers that do not confirm the posted message fail the report and leave
// the mapped text; the next report tries again and clears it.
struct RefusedAnswer {
    // Becomes the suffix of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // A function and not a finished body, because the parameters are created before the fixture's
    // SetUp has made the chat id.
    std::function<Json(const QString& chatId)> body;
    const char* text;
};

class ReadAnswerTest : public ReadPositionsTest, public ::testing::WithParamInterface<RefusedAnswer> {};

TEST_P(ReadAnswerTest, FailsWithTheCheckAndKeepsTheMappedText) {
    answerNextRead(200, GetParam().body(chatId));
    // The answer has status 200, yet the report fails with 502: its content did not pass the
    // check. The caller gets the exact reason, while the chat keeps the general text for display.
    const auto failure = failureOf<api::ApiException>(report(3));
    EXPECT_EQ(failure.statusCode(), 502);
    EXPECT_EQ(failure.message(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(repository->readPositionErrorFor(chatId), kUnavailableText);

    testing::waitForTask(report(3));
    // The same message is posted twice, so a refused answer does not count as a confirmation.
    // Otherwise the second report would have sent nothing.
    EXPECT_EQ(posted(), (QStringList{message(3), message(3)}));
    EXPECT_EQ(repository->readPositionErrorFor(chatId), std::nullopt);
}

Json answerFor(const QString& id, const char* kind, int readSequence) {
    return Json{{"id", id.toStdString()}, {"kind", kind}, {"readState", readState(5, readSequence)}};
}

// Each answer is wrong in a single respect. The first two carry read sequence 5, enough for
// message 3, so only the id or the kind can fail them. The third names the right chat but confirms
// 2, which is below 3.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswerTest,
    ::testing::Values(RefusedAnswer{"OtherChat",
                                    [](const QString&) { return answerFor(newId(), "group", 5); },
                                    repository::server::read_text::kChatMismatch},
                      RefusedAnswer{"OtherKind",
                                    [](const QString& chat) { return answerFor(chat, "direct", 5); },
                                    repository::server::read_text::kChatMismatch},
                      RefusedAnswer{"BelowThePostedMessage",
                                    [](const QString& chat) { return answerFor(chat, "group", 2); },
                                    repository::server::read_text::kNotConfirmed}),
    [](const ::testing::TestParamInfo<RefusedAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvena::apitest
