// The chat page's controller without a window over a probe repository that
// holds one direct chat, its messages, pins and scripted search pages, on a
// clock the tests move.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_scope.h"
#include "repository/probe_repository.h"
#include "support/gate.h"
#include "support/task_helpers.h"
#include "ui/chat/chat_encryption.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/message_actions.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

using model::Message;

// Flattens a menu into one list that a single comparison can check for order and grouping: a
// divider becomes "|" and its own result is ignored, so two entries, a divider and a third read as
// first, second, "|", third.
inline QStringList resultsOf(const QList<MessageActionEntry>& entries) {
    QStringList results;
    for (const MessageActionEntry& entry : entries) {
        results << (entry.strip ? QStringLiteral("|") : entry.result);
    }
    return results;
}

// Answers come straight from the public fields and ignore the chat id, so a second chat would see
// the same messages, pins and policy. Assigning a field tells nobody; of the methods here only
// setChatPinnedMessage notifies listeners.
class PageRepository final : public testing::ProbeRepository {
public:
    QList<model::ChatPreview> list;
    QList<Message> messages;
    std::vector<repository::GroupPinnedMessage> pins;
    QStringList recalled;
    // Search: each query's pages by cursor ("" for the first); a gate holds
    // the answer of a query until the test opens it.
    QHash<QString, QHash<QString, repository::ProfilePage<Message>>> pages;
    // Borrowed pointers: a gate has to outlive any search still waiting on it.
    QHash<QString, testing::Gate*> holds;
    // One "query@cursor" entry per call, so a first page ends in a bare "@".
    QStringList searches;

    QList<model::GroupSummary> groupList;
    // Empty until a test sets it, which reads as no policy known, not as a refusal.
    std::optional<model::DirectMessagePolicy> policy;
    std::optional<qint64> onlineCount;
    bool peerOnline = false;
    QStringList peerRefreshes;  // "policy:" or "presence:" and the chat id, in order
    QCoro::Task<void> refreshDirectPolicy(QString chatId) override {
        peerRefreshes << QStringLiteral("policy:") + chatId;
        co_return;
    }
    QCoro::Task<void> refreshPresence(QString chatId) override {
        peerRefreshes << QStringLiteral("presence:") + chatId;
        co_return;
    }
    bool connectionIssue = false;
    bool hasApiConnectionIssue() const override { return connectionIssue; }
    QList<bool> switched;
    QCoro::Task<void> setChatEncryption(QString, bool enabled) override {
        switched << enabled;
        co_return;
    }
    std::vector<repository::OlmPendingIdentityChange> changes;
    std::vector<repository::OlmPendingIdentityChange> pendingOlmIdentityChangesForChat(
        const QString&) const override {
        return changes;
    }

    QList<model::ChatPreview> chats() const override { return list; }
    QList<model::GroupSummary> groups() const override { return groupList; }
    std::optional<model::DirectMessagePolicy> directPolicyFor(const QString&) const override {
        return policy;
    }
    std::optional<qint64> groupOnlineCount(const QString&) const override { return onlineCount; }
    // The optional is always filled, so false means known to be offline; the unknown state can't
    // be produced here.
    std::optional<bool> directOnline(const QString&) const override { return peerOnline; }
    QList<Message> messagesFor(const QString&) const override { return messages; }
    bool canWriteChat(const QString&) const override { return true; }
    bool supportsRecall() const override { return true; }
    bool supportsReplies() const override { return true; }
    // Only records the id. The message stays in the list, so a test that needs it gone or changed
    // must edit messages itself.
    QCoro::Task<void> recallMessage(QString, QString messageId) override {
        recalled << messageId;
        co_return;
    }
    // A recalled attachment's rebuild: these progress reports, then the gate.
    std::vector<std::pair<std::int64_t, std::int64_t>> rebuildReports;
    testing::Gate* rebuildHold = nullptr;
    int rebuilds = 0;
    // The count and the progress reports come before the wait, so a test can look at the half-done
    // state while the gate is shut. Without a gate the draft is returned in the same run.
    QCoro::Task<std::optional<repository::AttachmentDraft>> recalledAttachmentDraft(
        model::MessageAttachment attachment, Progress onProgress) override {
        ++rebuilds;
        for (const auto& [received, total] : rebuildReports) {
            onProgress(received, total);
        }
        if (rebuildHold != nullptr) {
            co_await rebuildHold->wait();
        }
        repository::AttachmentDraft draft;
        draft.name = attachment.name();
        draft.kind = attachment.kind();
        draft.bytes = QByteArray("picture");
        co_return draft;
    }
    // The call is logged before the wait and the outcome is chosen after it, so a held query
    // already shows in searches, and "broken" can be held too and fail only once its gate opens.
    QCoro::Task<repository::ProfilePage<Message>> searchMessages(QString, QString query,
                                                                 std::optional<QString> cursor) override {
        searches << query + u'@' + cursor.value_or(QString());
        // value() gives a null pointer for a query without a gate, which then answers at once.
        if (testing::Gate* hold = holds.value(query)) {
            co_await hold->wait();
        }
        if (query == u"broken") {
            throw api::ApiException(503, QStringLiteral("搜索服务繁忙"));
        }
        // An unscripted query or cursor falls through both lookups to a default-constructed page
        // instead of an error.
        co_return pages.value(query).value(cursor.value_or(QString()));
    }
    std::vector<repository::GroupPinnedMessage> groupPinnedRecordsForChat(const QString&) const override {
        return pins;
    }
    // The playable copy of a video: a path, or a throw.
    std::function<QString()> playback;
    // Set playback before this runs, since calling an empty std::function throws
    // std::bad_function_call. A throw from it is kept in the task and reaches whoever awaits it.
    QCoro::Task<QString> attachmentPlaybackLocation(model::MessageAttachment) override {
        co_return playback();
    }
    QCoro::Task<void> setChatPinnedMessage(QString, QString messageId, bool pinned) override {
        // Erasing first serves both directions: it is the whole of an unpin, and it keeps a
        // repeated pin from appearing twice. With pins m1, m2, pinning m2 again gives m2, m1.
        std::erase_if(pins, [&](const auto& pin) { return pin.id == messageId; });
        if (pinned) {
            for (const Message& message : messages) {
                if (message.id() == messageId) {
                    // The newest pin goes to the front. An id that is not in messages never gets
                    // here, so pinning it adds nothing.
                    pins.insert(pins.begin(), {messageId, message, IsoTime(), std::nullopt});
                }
            }
        }
        notifyListeners();
        co_return;
    }
};

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

// Time and sequence both derive from secondsAgo, so they agree on the order: 600 gives 14:50:00
// UTC and sequence 99400, while 3600 gives 14:00:00 and 96400. Two messages of the same age share
// a sequence.
inline Message textMessage(const QString& id, bool mine, qint64 secondsAgo,
                           const QString& text = QStringLiteral("你好")) {
    Message::Fields fields;
    fields.id = id;
    fields.text = text;
    fields.isMine = mine;
    fields.createdAt = kNow.addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
    fields.sequence = BigInt(100'000 - secondsAgo);
    fields.sender = model::MessageSender{mine ? QStringLiteral("me") : QStringLiteral("bob"), QString(),
                                         mine ? QStringLiteral("我") : QStringLiteral("Bob"), std::nullopt};
    return Message(std::move(fields));
}

class ChatPageActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::ChatPreview::Fields chat;
        chat.id = QStringLiteral("c1");
        chat.title = QStringLiteral("Bob");
        chat.kind = QStringLiteral("direct");
        repo.list = {model::ChatPreview(chat)};
        repo.ownId = QStringLiteral("me");
        // Six messages, oldest first and ten minutes apart: m0 is an hour old and m5 ten minutes
        // old. Even numbers are the user's own, odd ones Bob's.
        for (int i = 0; i < 6; ++i) {
            repo.messages << textMessage(QStringLiteral("m%1").arg(i), i % 2 == 0, 3600 - i * 600,
                                         QStringLiteral("第 %1 条").arg(i));
        }
        scope = std::make_unique<repository::SocialScope>(&repo);
        AppShellServices services;
        services.scope = scope.get();
        services.clock = clock;
        shell = std::make_unique<AppShellState>(std::move(services));
        // The repository is filled and the chat selected before the page gets its shell and chat
        // id, so the page starts on complete data.
        shell->selectChatById(QStringLiteral("c1"));
        page.setShell(shell.get());
        page.setChatId(QStringLiteral("c1"));
        testing::drainEvents();
    }
    // Runs while the page, shell and repository still exist, because gtest destroys the fixture's
    // members only after TearDown.
    void TearDown() override { testing::drainEvents(); }

    QStringList menu() const { return resultsOf(page.menuRows()); }

    // Shared with the shell, so moving it in a test moves the shell's time. The member order below
    // matters: destruction runs in reverse, so the page goes before the shell, the shell before
    // the scope and the scope before the repository it points to.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    PageRepository repo;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<AppShellState> shell;
    ChatPageController page;
};

}  // namespace corvena::ui
