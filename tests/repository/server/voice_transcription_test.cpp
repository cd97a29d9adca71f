// Voice transcription through the signed-in repository against the local
// test server: a stored voice message gets the server's transcript, a
// refusal arrives with the server's words, and a lost answer is no answer.
#include <QRegularExpression>

#include "core/api/api_exceptions.h"
#include "core/repository/server/api_social_repository.h"
#include "signed_in_fixture.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using repository::server::ApiSocialRepository;

// Seeds a direct chat in which bob has sent one voice message and one text message, then builds
// the repository over it. Both message ids are kept, so a test can aim at a message with audio or
// at one without.
class VoiceTranscriptionTest : public SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        auto& state = server->state();
        const QString bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {userId, bob}).id;
        testserver::ServerAttachment recording;
        recording.id = testserver::ServerState::newId();
        recording.kind = QStringLiteral("audio");
        recording.name = QStringLiteral("voice.m4a");
        recording.contentType = QStringLiteral("audio/mp4");
        recording.sha256 = QString(64, u'b');
        recording.byteSize = 4096;
        // The first test expects a transcript that speaks of 7 seconds, so this value and that
        // sentence belong together.
        recording.durationSeconds = 7;
        auto& voice = state.addMessage(chatId, bob, QString());
        voice.attachments = {recording};
        // The id is copied out before the next addMessage call, after which the voice reference is
        // no longer used.
        voiceId = voice.id;
        textId = state.addMessage(chatId, bob, QStringLiteral("你好")).id;

        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        repo = std::make_unique<ApiSocialRepository>(
            api::RuvexApiClient::create(token, server->httpOrigin(), options(), false), user(), *preferences,
            settings);
        // The initial load runs to its end here, so every test body starts with a loaded
        // repository.
        run(repo->loadFuture());
    }

    void TearDown() override {
        // The repository was built on the fixture's preferences and timers, so it is released
        // before the base class takes the fixture down.
        repo.reset();
        SignedInServerTest::TearDown();
    }

    QString pathOf(const QString& messageId) const {
        return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/") + messageId +
               QStringLiteral("/transcription");
    }

    QString chatId;
    QString voiceId;
    QString textId;
    std::unique_ptr<ApiSocialRepository> repo;
};

TEST_F(VoiceTranscriptionTest, AStoredVoiceMessageGetsTheSameTranscriptEachTime) {
    EXPECT_EQ(run(repo->transcribeVoice(chatId, voiceId)), QStringLiteral("这是一段 7 秒的语音"));
    EXPECT_EQ(run(repo->transcribeVoice(chatId, voiceId)), QStringLiteral("这是一段 7 秒的语音"));
    // The log is read before the fault below is added, so the count covers the two calls above.
    // Two entries show that the second call also went to the server and was not answered from a
    // kept result.
    const auto asked = server->log().withPath(pathOf(voiceId));
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked.front().method, "POST");

    // An answer without words is an empty transcript, not a failure.
    server->addFault(answer(pathOf(voiceId), 200, R"({"status":"completed","text":null})"));
    EXPECT_EQ(run(repo->transcribeVoice(chatId, voiceId)), QString());
}

TEST_F(VoiceTranscriptionTest, RefusalsCarryTheServersWordsAndALostAnswerIsNoApiAnswer) {
    struct Case {
        const char* name;
        QString messageId;
        int status;
        QString message;
    };
    const std::vector<Case> cases = {
        {"a text message", textId, 422, QStringLiteral("只有语音消息可以转文字")},
        {"a message the chat does not hold", testserver::ServerState::newId(), 404,
         QStringLiteral("消息不存在")},
    };
    for (const Case& c : cases) {
        const auto refused = failureOf<api::ApiException>(repo->transcribeVoice(chatId, c.messageId));
        EXPECT_EQ(refused.statusCode(), c.status) << c.name;
        EXPECT_EQ(refused.message(), c.message) << c.name;
    }

    FaultRule dropped;
    // pathPattern is a regular expression, so the path is escaped to match as plain text.
    dropped.pathPattern = QRegularExpression::escape(pathOf(voiceId));
    dropped.dropConnection = true;
    server->addFault(dropped);
    // A dropped connection leaves no status code to read, so the expected type here is
    // ApiTransportException.
    failureOf<api::ApiTransportException>(repo->transcribeVoice(chatId, voiceId));
}

}  // namespace
}  // namespace corvena::apitest
