// The failure texts shown to users, the redaction of logged failures, one
// mutation per key with its retry key, and durable keys on a failed write.
#include "core/api/guards/repository_guards.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/api/http_client.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "support/task_helpers.h"
#include "support/write_blocker.h"

namespace corvena::repository::server {
namespace {

// E is deduced from the argument, so the pointer holds exactly the type written at the call. The
// functions under test choose their texts by that type.
template <typename E>
std::exception_ptr failure(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Runs each failure through userFacingError() and compares the whole sentence. The type alone does
// not decide: an ApiTransportException without a status reads as a lost connection, while one with
// 502 gets the same sentence as an ApiException with 503. Of the API rows, only 429 passes the
// server's own text on; the "x" of the others must not show up.
TEST(UserFacingError, EachKindOfFailureHasItsSentence) {
    const std::vector<std::pair<std::exception_ptr, const char*>> cases = {
        {failure(api::HttpTimeoutException("slow")), "网络响应超时，请检查网络后重试。"},
        {failure(api::ApiTransportException("down")), "网络连接失败，请检查网络后重试。"},
        {failure(api::ApiTransportException("bad gateway", 502)),
         "服务暂时不可用，请稍后重试；未发送内容已保留。"},
        {failure(api::ApiException(429, QStringLiteral("慢一点"))), "慢一点"},
        {failure(api::ApiException(401, QStringLiteral("x"))), "登录已过期，请重新登录；未发送内容已保留。"},
        {failure(api::ApiException(403, QStringLiteral("x"))), "当前操作没有权限，未发送内容已保留。"},
        {failure(api::ApiException(404, QStringLiteral("x"))), "内容不存在或你已无权访问，请刷新后重试。"},
        {failure(api::ApiException(409, QStringLiteral("x"))), "请求参数或数据格式有误，请检查后重试。"},
        {failure(api::ApiException(503, QStringLiteral("x"))),
         "服务暂时不可用，请稍后重试；未发送内容已保留。"},
        {failure(StorageException("disk")), "本地储存读写失败，请检查设备空间后重试。"},
        {failure(FormatException("bad")), "收到的数据格式异常，请刷新后重试。"},
        {failure(TypeException("bad")), "收到的数据格式异常，请刷新后重试。"},
        {failure(PlatformException("missing_plugin", "")), "设备组件暂时不可用，请稍后重试。"},
        {failure(StateException("bad")), "本地处理消息时遇到异常，请刷新后重试；未发送内容已保留。"},
        {failure(std::out_of_range("index")), "本地处理消息时遇到异常，请刷新后重试；未发送内容已保留。"},
        {failure(std::runtime_error("other")), "本地处理暂时失败，请刷新后重试；未发送内容已保留。"},
    };
    for (const auto& [error, text] : cases) {
        // The expected sentence is printed on a mismatch, since the rows have no names.
        EXPECT_EQ(userFacingError(error), QString::fromUtf8(text)) << text;
    }
}

TEST(SafeMessageErrorText, MasksSecretsAndShortensLongTexts) {
    const QString fallback = QStringLiteral("fallback");
    // Masking comes before shortening: the 302 characters shrink to 24, so the " b" survives and
    // no "..." is added.
    EXPECT_EQ(safeMessageErrorText(failure(std::runtime_error(std::string(300, 'a') + " b")), fallback),
              QStringLiteral("[redacted-opaque-data] b"));
    // Five characters a round, so the loop ends after 60 rounds with exactly 300. The words are
    // short, so nothing is masked and only the length limit acts.
    const std::string words = [] {
        std::string text;
        while (text.size() < 300) {
            text += "word ";
        }
        return text;
    }();
    const QString cut = safeMessageErrorText(failure(std::runtime_error(words)), fallback);
    // The cut is made at 240 characters, here 48 whole "word " groups with the last blank kept,
    // and the dots come on top, for 243 in all.
    EXPECT_EQ(cut, QString::fromStdString(words).left(240) + QStringLiteral("..."));

    // Both words after the colon are replaced, and the line break becomes a blank, so the result
    // stays on one line.
    EXPECT_EQ(safeMessageErrorText(failure(std::runtime_error("authorization: Bearer abc.DEF-123=\nnext")),
                                   fallback),
              QStringLiteral("authorization: [redacted] [redacted] next"));
    // A quoted value is masked as a whole, with its quotes and the blank inside; stopping at the
    // blank would leave "y'" readable.
    EXPECT_EQ(safeMessageErrorText(failure(std::runtime_error("password='x y' token=1")), fallback),
              QStringLiteral("password=[redacted] token=1"));
    // The fallback is used when the exception has no text of its own.
    EXPECT_EQ(safeMessageErrorText(failure(FormatException("")), fallback), fallback);
}

TEST(MessageFailureLine, NamesChatPhaseTypeAndCategory) {
    // The slash makes the chat id unacceptable, so "invalid-id" is written in its place. The
    // category carries the HTTP status.
    EXPECT_EQ(
        messageFailureLine(QStringLiteral("chat/1"), QStringLiteral("sync"),
                           failure(api::ApiException(404, QStringLiteral("gone")))),
        QStringLiteral("Corvena chat=invalid-id phase=sync type=corvena::api::ApiException category=http-404 "
                       "error=Ruvex API 404: gone"));
    // A plain id is written as it is, and a failure without an HTTP status gets a category named
    // after its kind.
    EXPECT_EQ(messageFailureLine(QStringLiteral("c1"), QStringLiteral("history.restore"),
                                 failure(FormatException("Encrypted attachment count mismatch"))),
              QStringLiteral("Corvena chat=c1 phase=history.restore type=corvena::FormatException "
                             "category=invalid-format error=Encrypted attachment count mismatch"));
}

// Drives a MutationRunner whose two callbacks only count. Generated keys are numbered, "ruvex_1",
// then "ruvex_2", so equal keys in two attempts mean that the key was kept and different ones that
// a new key was made.
class MutationRunnerTest : public ::testing::Test {
protected:
    // Runs one attempt of the mutation that fails with `error` (none: succeeds)
    // and answers the idempotency key it was given.
    QString attempt(std::exception_ptr error = nullptr) {
        QString seen;
        try {
            // The wait ends before this function returns, so the action may write to the local
            // variable by reference.
            testing::waitForTask(
                runner.mutate(QStringLiteral("send:1"), [&seen, error](QString key) -> QCoro::Task<void> {
                    // Noted before the throw, so that a failed attempt reports its key too.
                    seen = key;
                    if (error) {
                        std::rethrow_exception(error);
                    }
                    co_return;
                }));
        } catch (...) {
        }
        return seen;
    }

    int made = 0;
    int notified = 0;
    // Declared after the counters because its callbacks use them.
    MutationRunner runner{[this] { return QStringLiteral("ruvex_%1").arg(++made); }, [this] { ++notified; }};
};

// The first three attempts run under ruvex_1: a lost connection and a 503 leave open whether the
// server acted, so the key stays. The 422 is a definite answer and retires it. The fourth attempt
// gets ruvex_2 and succeeds, which retires that one, so the fifth gets another.
TEST_F(MutationRunnerTest, KeyIsKeptAcrossRetriesUntilSuccessOrClientError) {
    const QString first = attempt(failure(api::ApiTransportException("down")));
    EXPECT_EQ(attempt(failure(api::ApiException(503, QStringLiteral("busy")))), first);
    EXPECT_EQ(attempt(failure(api::ApiException(422, QStringLiteral("bad")))), first);
    const QString afterClientError = attempt();
    EXPECT_NE(afterClientError, first);
    EXPECT_NE(attempt(), afterClientError);
    // One notification for each of the five attempts, whether it failed or succeeded.
    EXPECT_EQ(notified, 5);
}

TEST_F(MutationRunnerTest, ConcurrentCallsShareOneRun) {
    // Holds the first run open, so the second call surely arrives while it is still under way.
    auto gate = std::make_shared<api::AsyncResult<bool>>();
    int runs = 0;
    auto action = [&runs, gate](QString) -> QCoro::Task<int> {
        ++runs;
        auto waiting = api::AsyncResult<bool>::wait(gate);
        co_await waiting;
        co_return 7;
    };
    auto first = runner.mutate<int>(QStringLiteral("k"), action);
    auto second = runner.mutate<int>(QStringLiteral("k"), action);
    // Must come before the waits below, since neither task can finish while the gate is closed.
    gate->setValue(true);
    EXPECT_EQ(testing::waitForTask(std::move(first)), 7);
    EXPECT_EQ(testing::waitForTask(std::move(second)), 7);
    // Both callers got 7 from a single run, so the second received the first one's result.
    EXPECT_EQ(runs, 1);
}

// A key that was answered but not stored would be lost with the process, and a retry after a
// restart would then go out under another one. So key() has to throw when the write fails.
TEST(DurableIdempotencyKeys, FailedWriteKeepsNothing) {
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    DurableIdempotencyKeys keys(preferences, QStringLiteral("https://s:https://s:u1"), Clock::system(),
                                api::secureRandomUint32);
    {
        testing::WriteBlocker blocker(folder.path(), testing::WriteBlocker::Mode::fullDisk);
        // Without this check, a block that does not work on the machine would look like a fault of
        // key().
        ASSERT_TRUE(blocker.effective());
        try {
            keys.key(QStringLiteral("post"), QStringLiteral("draft"));
            FAIL() << "a key that cannot be stored was answered";
        } catch (const StateException& error) {
            EXPECT_STREQ(error.what(), "无法保存发布恢复信息，请检查设备储存空间后重试");
        }
    }
    // The failed write must leave no entry behind, neither on disk nor in the store's memory.
    EXPECT_FALSE(preferences.contains(keys.preferenceKey(QStringLiteral("post"), QStringLiteral("draft"))));
    // With writing possible again, one call makes and stores the key and the other finds it.
    EXPECT_EQ(keys.key(QStringLiteral("post"), QStringLiteral("draft")),
              keys.key(QStringLiteral("post"), QStringLiteral("draft")));
}

}  // namespace
}  // namespace corvena::repository::server
