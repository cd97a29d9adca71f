// The chat page's message actions, pins and in-chat search without a window:
// the entries each kind of message offers, the recall entry's 120 s window on
// the page's clock, pins cycling and going, search answers stepping and
// arriving late, and a repository that cannot transcribe voice messages.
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
namespace {

using model::Message;

QStringList resultsOf(const QList<MessageActionEntry>& entries) {
    QStringList results;
    for (const MessageActionEntry& entry : entries) {
        results << (entry.strip ? QStringLiteral("|") : entry.result);
    }
    return results;
}

TEST(MessageActionEntries, EachKindOfMessageOffersItsEntriesInOrder) {
    const auto facts = [](auto edit) {
        MessageActionFacts f;
        f.hasText = true;
        f.hasId = true;
        f.canReply = true;
        f.canPin = true;
        f.canForward = true;
        edit(f);
        return f;
    };
    struct Case {
        const char* name;
        MessageActionFacts facts;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"another's text",
         facts([](auto&) {}),
         {"reply", "copy", "pin", "forward", "report", "local-delete", "|", "select"}},
        {"own text in its recall window",
         facts([](auto& f) {
             f.mine = true;
             f.canRecall = true;
             f.pinned = true;
         }),
         {"reply", "copy", "unpin", "forward", "local-delete", "recall", "|", "select"}},
        {"pending text", facts([](auto& f) { f.pending = true; }), {"copy", "cancel-send"}},
        {"pending text without text",
         facts([](auto& f) {
             f.pending = true;
             f.hasText = false;
         }),
         {"cancel-send"}},
        {"recalled message", facts([](auto& f) { f.recalled = true; }), {}},
        {"voice message",
         facts([](auto& f) {
             f.hasText = false;
             f.attachmentKind = QStringLiteral("audio");
         }),
         {"voice-transcription", "reply", "pin", "forward", "report", "local-delete", "|", "select"}},
        {"picture",
         facts([](auto& f) {
             f.hasText = false;
             f.attachmentKind = QStringLiteral("image");
         }),
         {"reply", "pin", "forward", "report", "copy-image", "save-sticker", "local-delete", "|", "select"}},
        {"sticker",
         facts([](auto& f) {
             f.hasText = false;
             f.attachmentKind = QStringLiteral("sticker");
         }),
         {"reply", "pin", "forward", "report", "favorite-sticker", "local-delete", "|", "select"}},
        {"video",
         facts([](auto& f) {
             f.hasText = false;
             f.attachmentKind = QStringLiteral("video");
         }),
         {"reply", "pin", "forward", "report", "save-video", "local-delete", "|", "select"}},
        {"video still encrypted",
         facts([](auto& f) {
             f.hasText = false;
             f.attachmentKind = QStringLiteral("video");
             f.awaitingDecryption = true;
         }),
         {"reply", "pin", "forward", "report", "local-delete", "|", "select"}},
        {"system event, no rights (local repository)",
         facts([](auto& f) {
             f.systemEvent = true;
             f.canReply = false;
             f.canPin = false;
             f.canForward = false;
         }),
         {"copy", "local-delete", "|", "select"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resultsOf(messageActionEntries(c.facts)), c.expected) << c.name;
    }
    // Labels and keys that change with the state.
    const auto transcribing = messageActionEntries(facts([](auto& f) {
        f.attachmentKind = QStringLiteral("audio");
        f.transcription = QStringLiteral("running");
    }));
    EXPECT_EQ(transcribing.front().label, QStringLiteral("正在转写…"));
    const auto pinned = messageActionEntries(facts([](auto& f) { f.pinned = true; }));
    EXPECT_EQ(pinned.at(2).label, QStringLiteral("取消置顶"));
    EXPECT_EQ(pinned.at(2).key, QStringLiteral("message-action-unpin"));
    const auto pending = messageActionEntries(facts([](auto& f) { f.pending = true; }));
    EXPECT_TRUE(pending.back().destructive);
    EXPECT_FALSE(pending.back().divider);
}

TEST(MessageActionEntries, StickerIdNeedsANameAroundIt) {
    const auto sticker = [](const QString& name) {
        Message::Fields fields;
        fields.id = QStringLiteral("m1");
        fields.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
            QStringLiteral("a1"), QStringLiteral("c1"), name, QStringLiteral("sticker"),
            QStringLiteral("image/webp"), QString(), 10, std::nullopt, std::nullopt, std::nullopt});
        return Message(std::move(fields));
    };
    EXPECT_EQ(stickerIdOf(sticker(QStringLiteral("sticker-cat.webp"))), QStringLiteral("cat"));
    EXPECT_EQ(stickerIdOf(sticker(QStringLiteral("sticker-.webp"))), QString());
    EXPECT_EQ(stickerIdOf(sticker(QStringLiteral("cat.webp"))), QString());
}

// A repository of one chat whose search answers the test scripts and whose
// pins live in memory.
class PageRepository final : public testing::ProbeRepository {
public:
    QList<model::ChatPreview> list;
    QList<Message> messages;
    std::vector<repository::GroupPinnedMessage> pins;
    QStringList recalled;
    // Search: each query's pages by cursor ("" for the first); a gate holds
    // the answer of a query until the test opens it.
    QHash<QString, QHash<QString, repository::ProfilePage<Message>>> pages;
    QHash<QString, testing::Gate*> holds;
    QStringList searches;

    QList<model::GroupSummary> groupList;
    std::optional<model::DirectMessagePolicy> policy;
    std::optional<qint64> onlineCount;
    bool peerOnline = false;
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
    std::optional<bool> directOnline(const QString&) const override { return peerOnline; }
    QList<Message> messagesFor(const QString&) const override { return messages; }
    bool canWriteChat(const QString&) const override { return true; }
    bool supportsRecall() const override { return true; }
    bool supportsReplies() const override { return true; }
    QCoro::Task<void> recallMessage(QString, QString messageId) override {
        recalled << messageId;
        co_return;
    }
    // A recalled attachment's rebuild: these progress reports, then the gate.
    std::vector<std::pair<std::int64_t, std::int64_t>> rebuildReports;
    testing::Gate* rebuildHold = nullptr;
    int rebuilds = 0;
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
    QCoro::Task<repository::ProfilePage<Message>> searchMessages(QString, QString query,
                                                                 std::optional<QString> cursor) override {
        searches << query + u'@' + cursor.value_or(QString());
        if (testing::Gate* hold = holds.value(query)) {
            co_await hold->wait();
        }
        if (query == u"broken") {
            throw api::ApiException(503, QStringLiteral("搜索服务繁忙"));
        }
        co_return pages.value(query).value(cursor.value_or(QString()));
    }
    std::vector<repository::GroupPinnedMessage> groupPinnedRecordsForChat(const QString&) const override {
        return pins;
    }
    // The playable copy of a video: a path, or a throw.
    std::function<QString()> playback;
    QCoro::Task<QString> attachmentPlaybackLocation(model::MessageAttachment) override {
        co_return playback();
    }
    QCoro::Task<void> setChatPinnedMessage(QString, QString messageId, bool pinned) override {
        std::erase_if(pins, [&](const auto& pin) { return pin.id == messageId; });
        if (pinned) {
            for (const Message& message : messages) {
                if (message.id() == messageId) {
                    pins.insert(pins.begin(), {messageId, message, IsoTime(), std::nullopt});
                }
            }
        }
        notifyListeners();
        co_return;
    }
};

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

Message textMessage(const QString& id, bool mine, qint64 secondsAgo,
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
        for (int i = 0; i < 6; ++i) {
            repo.messages << textMessage(QStringLiteral("m%1").arg(i), i % 2 == 0, 3600 - i * 600,
                                         QStringLiteral("第 %1 条").arg(i));
        }
        scope = std::make_unique<repository::SocialScope>(&repo);
        AppShellServices services;
        services.scope = scope.get();
        services.clock = clock;
        shell = std::make_unique<AppShellState>(std::move(services));
        shell->selectChatById(QStringLiteral("c1"));
        page.setShell(shell.get());
        page.setChatId(QStringLiteral("c1"));
        testing::drainEvents();
    }
    void TearDown() override { testing::drainEvents(); }

    QStringList menu() const { return resultsOf(page.menuRows()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    PageRepository repo;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<AppShellState> shell;
    ChatPageController page;
};

TEST_F(ChatPageActionsTest, RecallEntryFollowsTheWindowOnThePagesClock) {
    repo.messages << textMessage(QStringLiteral("fresh"), true, 119)
                  << textMessage(QStringLiteral("old"), true, 121);
    repo.notifyListeners();

    page.openMessageActions(QStringLiteral("old"), {});
    EXPECT_FALSE(menu().contains(QStringLiteral("recall")));
    page.dismissMessageActions();

    page.openMessageActions(QStringLiteral("fresh"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("recall")));
    // The window closes while the menu is open: the entry goes at once, and
    // a tap in that last instant recalls nothing.
    clock->advance(std::chrono::seconds(2));
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    EXPECT_TRUE(page.menuOpen());
    EXPECT_FALSE(menu().contains(QStringLiteral("recall")));
    EXPECT_TRUE(repo.recalled.isEmpty());

    // Within the window the recall goes out and the page keeps the message.
    page.dismissMessageActions();
    repo.messages << textMessage(QStringLiteral("new"), true, -1);
    repo.notifyListeners();
    page.openMessageActions(QStringLiteral("new"), {});
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    EXPECT_EQ(repo.recalled, QStringList{QStringLiteral("new")});
    EXPECT_TRUE(page.recalledMessages().contains(QStringLiteral("new")));
    EXPECT_FALSE(page.menuOpen());
}

TEST_F(ChatPageActionsTest, ReplyReactionsSelectionAndDeleteChangeThePage) {
    page.openMessageActions(QStringLiteral("m1"), {});
    EXPECT_TRUE(page.menuReactions());
    page.chooseMessageAction(QStringLiteral("reply"));
    testing::drainEvents();
    EXPECT_EQ(page.replyToId(), QStringLiteral("m1"));

    // One reaction per user and message: picking another moves it, picking
    // the same withdraws it.
    const QString heart = messageReactions().front();
    page.toggleReaction(QStringLiteral("m1"), heart);
    page.toggleReaction(QStringLiteral("m1"), QStringLiteral("👍"));
    ASSERT_EQ(page.reactionsFor(QStringLiteral("m1")).size(), 1);
    EXPECT_EQ(page.reactionsFor(QStringLiteral("m1")).front().toMap().value("emoji"), QStringLiteral("👍"));
    page.toggleReaction(QStringLiteral("m1"), QStringLiteral("👍"));
    EXPECT_TRUE(page.reactionsFor(QStringLiteral("m1")).isEmpty());

    page.openMessageActions(QStringLiteral("m2"), {});
    page.chooseMessageAction(QStringLiteral("select"));
    page.toggleSelection(QStringLiteral("m3"));
    testing::drainEvents();
    EXPECT_EQ(page.selectedIds(), (QStringList{QStringLiteral("m2"), QStringLiteral("m3")}));
    // Escape ends the selection before it closes the chat.
    EXPECT_TRUE(shell->escape());
    EXPECT_TRUE(page.selectedIds().isEmpty());

    // Deleting the replied-to message asks first and then clears the reply.
    page.openMessageActions(QStringLiteral("m1"), {});
    page.chooseMessageAction(QStringLiteral("local-delete"));
    testing::drainEvents();
    EXPECT_EQ(page.deleteCandidateId(), QStringLiteral("m1"));
    page.confirmDelete(true);
    testing::drainEvents();
    EXPECT_TRUE(page.deleteCandidateId().isEmpty());
    EXPECT_TRUE(page.replyToId().isEmpty());
}

TEST_F(ChatPageActionsTest, ForwardingTakesTimelineOrderAndEndsTheSelectionOnceQueued) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    EXPECT_FALSE(page.canForward());
    QList<QStringList> forwarded;
    bool answer = false;
    page.setForwarder([&](QString chatId, QStringList ids) -> QCoro::Task<bool> {
        EXPECT_EQ(chatId, QStringLiteral("c1"));
        forwarded << ids;
        co_return answer;
    });
    EXPECT_TRUE(page.canForward());

    Message::Fields recalled;
    recalled.id = QStringLiteral("m1");
    recalled.redacted = true;
    recalled.createdAt = repo.messages[1].createdAt();
    recalled.sequence = repo.messages[1].sequence();
    repo.messages[1] = Message(std::move(recalled));
    repo.notifyListeners();
    // Selected newest first, one recalled and one no longer shown.
    for (const char* id : {"m4", "m1", "m2", "gone"}) {
        page.toggleSelection(QString::fromLatin1(id));
    }
    // The user leaves the picker: the selection stays.
    page.forwardSelected();
    testing::drainEvents();
    ASSERT_EQ(forwarded.size(), 1);
    EXPECT_EQ(forwarded.front(), (QStringList{QStringLiteral("m2"), QStringLiteral("m4")}));
    EXPECT_TRUE(page.selecting());
    EXPECT_EQ(notices.count(), 0);

    answer = true;
    page.forwardSelected();
    testing::drainEvents();
    EXPECT_FALSE(page.selecting());
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("正在转发"));

    // Only recalled messages: nothing to pick targets for.
    page.toggleSelection(QStringLiteral("m1"));
    page.forwardSelected();
    testing::drainEvents();
    EXPECT_EQ(forwarded.size(), 2);
}

TEST_F(ChatPageActionsTest, ARecalledTextGoesBackToTheComposer) {
    repo.messages << textMessage(QStringLiteral("fresh"), true, 30, QStringLiteral("说错了"));
    repo.notifyListeners();
    QSignalSpy restored(&page, &ChatPageController::restoreComposerText);
    page.openMessageActions(QStringLiteral("fresh"), {});
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    EXPECT_EQ(page.reeditableIds(), QStringList{QStringLiteral("fresh")});
    page.reeditRecalled(QStringLiteral("fresh"));
    page.reeditRecalled(QStringLiteral("m0"));  // not recalled here: nothing
    ASSERT_EQ(restored.count(), 1);
    EXPECT_EQ(restored.at(0).at(0).toString(), QStringLiteral("说错了"));
    // Another chat forgets what this one kept.
    page.setChatId(QStringLiteral("c2"));
    EXPECT_TRUE(page.reeditableIds().isEmpty());
}

TEST_F(ChatPageActionsTest, ARecalledAttachmentsProgressOnlyMovesForwardAndIsDroppedByAnotherChat) {
    Message::Changes changes;
    changes.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("山顶.jpg"), QStringLiteral("image"),
        QStringLiteral("image/jpeg"), QString(64, u'a'), 2048, std::nullopt, std::nullopt, std::nullopt});
    repo.messages << textMessage(QStringLiteral("pic"), true, 30, QStringLiteral("看这个")).copyWith(changes);
    repo.notifyListeners();
    page.openMessageActions(QStringLiteral("pic"), {});
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    ASSERT_EQ(page.reeditableIds(), QStringList{QStringLiteral("pic")});

    QSignalSpy notices(shell.get(), &AppShellState::notice);
    QSignalSpy restored(&page, &ChatPageController::restoreComposerText);
    testing::Gate hold;
    repo.rebuildHold = &hold;
    repo.rebuildReports = {{0, 200}, {101, 200}, {50, 200}, {10, 0}, {300, 200}};
    QStringList lines;
    QObject::connect(&page, &ChatPageController::reeditChanged, &page,
                     [&] { lines << page.reeditProgressLine(); });
    page.reeditRecalled(QStringLiteral("pic"));
    EXPECT_TRUE(page.reediting());
    // A smaller report and one without a total change nothing; past the end is 100 %.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("优先使用本机缓存"), QStringLiteral("0%"),
                                  QStringLiteral("50%"), QStringLiteral("100%")}));
    page.reeditRecalled(QStringLiteral("pic"));
    EXPECT_EQ(repo.rebuilds, 1);

    // Without a preview to open (no composer region), the text comes back with the notice.
    hold.open();
    testing::drainEvents();
    EXPECT_FALSE(page.reediting());
    ASSERT_EQ(restored.count(), 1);
    EXPECT_EQ(restored.at(0).at(0).toString(), QStringLiteral("看这个"));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("原附件暂时无法恢复，已保留可编辑文字"));

    // Another chat while it runs: the result is dropped without a word.
    testing::Gate second;
    repo.rebuildHold = &second;
    repo.rebuildReports = {};
    page.reeditRecalled(QStringLiteral("pic"));
    EXPECT_EQ(page.reeditProgressLine(), QStringLiteral("优先使用本机缓存"));
    page.setChatId(QStringLiteral("c2"));
    second.open();
    testing::drainEvents();
    EXPECT_FALSE(page.reediting());
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(ChatPageActionsTest, CopiesAPictureDownloadingItFirst) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    Message::Changes picture;
    picture.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("山顶.png"), QStringLiteral("image"),
        QStringLiteral("image/png"), QString(), 64, std::nullopt, std::nullopt, std::nullopt});
    picture.text = QString();
    repo.messages << textMessage(QStringLiteral("pic"), false, 30).copyWith(picture);
    repo.notifyListeners();
    bool broken = true;
    repo.download = [&broken] {
        if (broken) {
            return QByteArray("not a picture");
        }
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    for (const bool fails : {true, false}) {
        broken = fails;
        page.openMessageActions(QStringLiteral("pic"), {});
        ASSERT_TRUE(menu().contains(QStringLiteral("copy-image")));
        page.chooseMessageAction(QStringLiteral("copy-image"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }));
        EXPECT_EQ(notices.takeFirst().at(0).toString(),
                  fails ? QStringLiteral("图片复制失败，请重试") : QStringLiteral("图片已复制"));
    }
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(8, 6));
}

// The save dialog's answer as the test scripts it: a path, a cancel, or the host's error.
class ScriptedSavePrompt final : public SavePathPrompt {
public:
    std::function<std::optional<QString>()> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) override {
        asked << title + u'|' + proposedName;
        co_return answer();
    }
};

TEST_F(ChatPageActionsTest, SavesAVideoThroughTheSaveDialog) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray bytes = QByteArray("playable video ").repeated(4096);
    const QString source = folder.filePath(QStringLiteral("playable.mp4"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    Message::Changes video;
    video.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("v1"), QStringLiteral("c1"), QStringLiteral("徒步.mp4"), QStringLiteral("video"),
        QStringLiteral("video/mp4"), QString(), bytes.size(), std::nullopt, 12, std::nullopt});
    video.text = QString();
    repo.messages << textMessage(QStringLiteral("clip"), false, 30).copyWith(video);
    repo.notifyListeners();
    const auto prompt = std::make_shared<ScriptedSavePrompt>();
    AttachmentTileServices services;
    services.io = std::make_shared<DialogAttachmentIO>(prompt);
    page.setTileServices(std::move(services));
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    const QString target = folder.filePath(QStringLiteral("saved.mp4"));

    using Answer = std::function<std::optional<QString>()>;
    const auto refuse = [](std::string message) -> Answer {
        return
            [message]() -> std::optional<QString> { throw PlatformException("attachmentSavePath", message); };
    };
    const struct {
        const char* name;
        Answer answer;
        bool playable;
        QString outcome;  // the notice after "正在保存视频…", none for a cancel
    } cases[] = {
        {"saved", [&] { return std::optional(target); }, true, QStringLiteral("视频已保存")},
        {"cancelled", [] { return std::optional<QString>(); }, true, QString()},
        {"folder gone", [&] { return std::optional(folder.filePath(QStringLiteral("gone/saved.mp4"))); },
         true, QStringLiteral("视频保存失败，请重试")},
        {"host says why", refuse("没有可以写入的位置"), true, QStringLiteral("没有可以写入的位置")},
        {"host says nothing", refuse(""), true, QStringLiteral("视频保存失败，请重试")},
        {"no playable copy", [&] { return std::optional(target); }, false,
         QStringLiteral("视频保存失败，请重试")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        notices.clear();
        prompt->asked.clear();
        prompt->answer = c.answer;
        repo.playback = [&, playable = c.playable] {
            if (!playable) {
                throw api::ApiException(507, QStringLiteral("视频无法保存到本地，请检查储存空间后重试"));
            }
            return source;
        };
        page.openMessageActions(QStringLiteral("clip"), {});
        ASSERT_TRUE(menu().contains(QStringLiteral("save-video")));
        testing::waitForTask(page.carryOut(QStringLiteral("save-video")));
        QStringList shown;
        for (const QList<QVariant>& notice : notices) {
            shown << notice.at(0).toString();
        }
        EXPECT_EQ(shown, QStringList{QStringLiteral("正在保存视频…")} +
                             (c.outcome.isEmpty() ? QStringList() : QStringList{c.outcome}));
        // The dialog proposes the video's own name, and only a playable copy is offered.
        EXPECT_EQ(prompt->asked,
                  c.playable ? QStringList{QStringLiteral("保存附件|徒步.mp4")} : QStringList());
        QFile saved(target);
        EXPECT_EQ(saved.exists(), c.outcome == u"视频已保存");
        if (saved.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(saved.readAll(), bytes);
        }
    }
}

TEST_F(ChatPageActionsTest, ARepositoryWithoutTranscriptionSaysSoAndNothingRuns) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    Message::Changes voice;
    voice.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
        QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("voice.m4a"), QStringLiteral("audio"),
        QStringLiteral("audio/mp4"), QString(), 2048, std::nullopt, 3, std::nullopt});
    voice.text = QString();
    repo.messages << textMessage(QStringLiteral("voice"), false, 30).copyWith(voice);
    repo.notifyListeners();
    AttachmentTileState* tile =
        page.timeline()->tileFor(*page.timeline()->messageById(QStringLiteral("voice")));
    ASSERT_NE(tile, nullptr);
    bool opened = false;
    QObject::connect(tile, &AttachmentTileState::changed, tile,
                     [&] { opened = opened || tile->transcribing() || tile->transcriptVisible(); });

    page.openMessageActions(QStringLiteral("voice"), {});
    ASSERT_EQ(page.menuRows().value(0).label, QStringLiteral("语音转文字"));
    page.chooseMessageAction(QStringLiteral("voice-transcription"));
    testing::drainEvents();
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("当前数据源不支持语音转文字"));
    // The box never opened, not even for a moment, and the button stays.
    EXPECT_FALSE(opened);
    EXPECT_FALSE(tile->transcriptVisible());
    EXPECT_TRUE(tile->canToggleTranscript());
    page.openMessageActions(QStringLiteral("voice"), {});
    EXPECT_EQ(page.menuRows().value(0).label, QStringLiteral("语音转文字"));
}

TEST_F(ChatPageActionsTest, PinsCycleThroughTheBarAndUnpinAll) {
    QSignalSpy positioned(&page, &ChatPageController::positionRow);
    page.openMessageActions(QStringLiteral("m1"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("pin")));
    page.chooseMessageAction(QStringLiteral("pin"));
    testing::drainEvents();
    EXPECT_EQ(page.pinnedMessageId(), QStringLiteral("m1"));
    page.setMessagePinned(QStringLiteral("m3"), true);
    testing::drainEvents();
    page.setMessagePinned(QStringLiteral("m5"), true);
    testing::drainEvents();
    // Newest pin first: m5, m3, m1; the bar shows the one just pinned.
    EXPECT_EQ(page.pinnedCount(), 3);
    EXPECT_EQ(page.pinnedMessageId(), QStringLiteral("m5"));
    page.openMessageActions(QStringLiteral("m3"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("unpin")));
    page.dismissMessageActions();

    // Each tap locates the pin shown and moves the bar on.
    QStringList located;
    QStringList shown;
    for (int tap = 0; tap < 3; ++tap) {
        page.tapPinnedBar();
        testing::drainEvents();
        located << page.highlightedMessageId();
        shown << page.pinnedMessageId();
    }
    EXPECT_EQ(located, (QStringList{QStringLiteral("m5"), QStringLiteral("m3"), QStringLiteral("m1")}));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("m3"), QStringLiteral("m1"), QStringLiteral("m5")}));
    EXPECT_EQ(positioned.size(), 3);
    EXPECT_EQ(page.pinnedIndex(), 0);

    page.unpinAll();
    QTest::qWaitFor([&] { return repo.pins.empty() && !page.pinBusy(); });
    EXPECT_TRUE(repo.pins.empty());
    EXPECT_TRUE(page.pinnedMessageId().isEmpty());
}

repository::ProfilePage<Message> pageOf(const QList<Message>& oldestFirst, std::optional<QString> next) {
    repository::ProfilePage<Message> page;
    page.items.assign(oldestFirst.begin(), oldestFirst.end());
    page.nextCursor = std::move(next);
    return page;
}

TEST_F(ChatPageActionsTest, SearchStepsThroughPagesAndDropsStaleAnswers) {
    const auto& m = repo.messages;
    // Newest first across pages: m5, m4, m3, then m1 and m0 (m2 is already listed).
    repo.pages[QStringLiteral("条")][QString()] = pageOf({m[3], m[4], m[5]}, QStringLiteral("p2"));
    repo.pages[QStringLiteral("条")][QStringLiteral("p2")] = pageOf({m[0], m[1], m[3]}, QStringLiteral("p2"));
    page.openSearch();
    ChatMessageSearch* search = page.search();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->status(), QStringLiteral("输入关键词"));

    search->change(QStringLiteral(" 条 "));
    EXPECT_EQ(search->status(), QStringLiteral("正在搜索…"));
    EXPECT_TRUE(repo.searches.isEmpty());  // the debounce runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    EXPECT_EQ(repo.searches, QStringList{QStringLiteral("条@")});
    EXPECT_EQ(search->status(), QStringLiteral("1 / 3+"));
    EXPECT_EQ(page.highlightedMessageId(), QStringLiteral("m5"));
    EXPECT_FALSE(search->canNewer());

    testing::waitForTask(search->moveAsync(1));
    testing::waitForTask(search->moveAsync(1));
    EXPECT_EQ(search->status(), QStringLiteral("3 / 3+"));
    // Past the last loaded match: the next page; a cursor seen before ends the paging.
    testing::waitForTask(search->moveAsync(1));
    EXPECT_EQ(search->status(), QStringLiteral("4 / 5"));
    EXPECT_EQ(search->currentMessageId(), QStringLiteral("m1"));
    testing::waitForTask(search->moveAsync(1));
    EXPECT_FALSE(search->canOlder());
    testing::waitForTask(search->moveAsync(-1));
    EXPECT_EQ(search->status(), QStringLiteral("4 / 5"));

    // A query answered after a newer one changes nothing.
    testing::Gate hold;
    repo.holds[QStringLiteral("第 1")] = &hold;
    repo.pages[QStringLiteral("第 1")][QString()] = pageOf({m[1]}, std::nullopt);
    repo.pages[QStringLiteral("第 2")][QString()] = pageOf({m[2]}, std::nullopt);
    search->change(QStringLiteral("第 1"), true);
    search->change(QStringLiteral("第 2"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 1 && !search->selecting(); }));
    hold.open();
    testing::drainEvents();
    EXPECT_EQ(search->currentMessageId(), QStringLiteral("m2"));
    EXPECT_EQ(search->status(), QStringLiteral("1 / 1"));

    // A failure shows in the footer for 2 s; an empty query sends nothing.
    search->change(QStringLiteral("broken"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->error().isEmpty(); }));
    EXPECT_EQ(search->error(), QStringLiteral("搜索服务繁忙"));
    const qsizetype sent = repo.searches.size();
    search->change(QStringLiteral("   "));
    EXPECT_EQ(search->status(), QStringLiteral("输入关键词"));
    QTest::qWait(ChatMessageSearch::kDebounceMs + 50);
    EXPECT_EQ(repo.searches.size(), sent);

    // The results sheet searches on its own, 240 ms after an edit, and pages
    // on demand without selecting anything.
    search->change(QStringLiteral("条"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    const QString current = search->currentMessageId();
    ChatMessageSearch* sheet = page.openResultsSearch();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->loading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->count() == 3; }));
    EXPECT_EQ(sheet->currentIndex(), -1);
    sheet->loadMore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->count() == 5; }));
    EXPECT_FALSE(sheet->hasMore());
    EXPECT_EQ(search->currentMessageId(), current);
    EXPECT_EQ(search->count(), 3);

    // Escape closes the search first.
    EXPECT_TRUE(shell->escape());
    EXPECT_EQ(page.search(), nullptr);
}

TEST_F(ChatPageActionsTest, SearchResultsRunNewestFirstWhicheverWayTheirPagesAreOrdered) {
    const auto& m = repo.messages;
    // An encrypted chat's pages come newest first, a server's oldest first.
    repo.pages[QStringLiteral("条")][QString()] = pageOf({m[5], m[4], m[3]}, QStringLiteral("p2"));
    repo.pages[QStringLiteral("条")][QStringLiteral("p2")] = pageOf({m[0], m[1], m[2]}, std::nullopt);
    page.openSearch();
    ChatMessageSearch* search = page.search();
    ASSERT_NE(search, nullptr);
    search->change(QStringLiteral("条"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 3 && !search->selecting(); }));
    EXPECT_EQ(page.highlightedMessageId(), QStringLiteral("m5"));
    search->loadMore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->count() == 6 && !search->loading(); }));
    QStringList ids;
    for (const Message& message : search->results()) {
        ids << message.id();
    }
    EXPECT_EQ(ids, (QStringList{"m5", "m4", "m3", "m2", "m1", "m0"}));
}

TEST_F(ChatPageActionsTest, HeaderVariantsForFriendsStrangersGroupsAndChannels) {
    const auto policy = [](bool isFriend, qint64 remaining) {
        model::DirectMessagePolicy::Fields fields;
        fields.chatId = QStringLiteral("c1");
        fields.peerId = QStringLiteral("bob");
        fields.displayName = QStringLiteral("Bob Lee");
        fields.isFriend = isFriend;
        fields.dailyLimit = 5;
        fields.remaining = remaining;
        fields.used = 5 - remaining;
        fields.resetsAt = IsoTime::fromDateTime(kNow.addSecs(3600));
        return model::DirectMessagePolicy(fields);
    };
    const auto setKind = [&](const QString& kind) {
        model::ChatPreview::Fields chat;
        chat.id = QStringLiteral("c1");
        chat.title = QStringLiteral("徒步群");
        chat.kind = kind;
        repo.list = {model::ChatPreview(chat)};
    };

    // Before the policy arrives: no call menu, no banner, the preview's title.
    ChatHeaderView view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("Bob"));
    EXPECT_TRUE(view.settingsMenu);
    EXPECT_FALSE(view.searchButton);
    EXPECT_FALSE(view.callMenu);
    EXPECT_FALSE(view.strangerBanner);
    EXPECT_FALSE(view.connectionIssue);
    // The API keeps failing: the ring.
    repo.connectionIssue = true;
    EXPECT_TRUE(page.header().connectionIssue);
    repo.connectionIssue = false;

    repo.policy = policy(true, 5);
    repo.peerOnline = true;
    view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("Bob Lee"));
    EXPECT_EQ(view.status, QStringLiteral("在线"));
    EXPECT_TRUE(view.statusOnline);
    EXPECT_TRUE(view.wideLeading);
    EXPECT_TRUE(view.callMenu && view.callEnabled);
    EXPECT_TRUE(view.canManageEncryption);
    EXPECT_FALSE(view.strangerBanner);
    page.startCall(QStringLiteral("video"));
    ASSERT_EQ(page.recordedCalls().requests.size(), 1);
    EXPECT_EQ(page.recordedCalls().requests.front().kind, QStringLiteral("video"));

    repo.policy = policy(false, 3);
    view = page.header();
    EXPECT_TRUE(view.callMenu);
    EXPECT_FALSE(view.callEnabled);
    EXPECT_FALSE(view.canManageEncryption);
    EXPECT_TRUE(view.strangerBanner);
    EXPECT_EQ(view.strangerText, QStringLiteral("今天还可向非好友发送 3 条消息 · 互相关注后不受该限制"));
    page.startCall(QStringLiteral("audio"));
    EXPECT_EQ(page.recordedCalls().requests.size(), 1);
    repo.policy = policy(false, 0);
    EXPECT_EQ(page.header().strangerText, QStringLiteral("今日额度已用完；互相关注成为好友后可继续聊天。"));

    setKind(QStringLiteral("group"));
    repo.policy.reset();
    // A group the user is not among: the preview's title and no taps.
    view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("徒步群"));
    EXPECT_FALSE(view.titleTappable);
    model::ChatPreview::Fields groupChat;
    groupChat.id = QStringLiteral("c1");
    groupChat.kind = QStringLiteral("group");
    model::GroupSummary::Fields group{.chat = model::ChatPreview(groupChat)};
    group.id = QStringLiteral("g1");
    group.name = QStringLiteral("周末徒步");
    group.isMember = true;
    group.memberCount = 20;
    repo.groupList = {model::GroupSummary(group)};
    view = page.header();
    EXPECT_EQ(view.title, QStringLiteral("周末徒步"));
    EXPECT_EQ(view.status, QStringLiteral("20 成员"));
    repo.onlineCount = 3;
    view = page.header();
    EXPECT_EQ(view.status, QStringLiteral("在线 3 人 · 20 成员"));
    EXPECT_TRUE(view.titleTappable);
    EXPECT_FALSE(view.wideLeading || view.searchButton || view.callMenu || view.settingsMenu);
    EXPECT_TRUE(view.meetingBanner);

    setKind(QStringLiteral("channel"));
    view = page.header();
    EXPECT_TRUE(view.searchButton);
    EXPECT_FALSE(view.settingsMenu || view.callMenu || view.meetingBanner || view.titleTappable);
}

TEST(MessageSearchSnippet, CutsAroundTheFirstMatch) {
    const auto text = [](const QString& body) {
        Message::Fields fields;
        fields.id = QStringLiteral("m");
        fields.text = body;
        return Message(std::move(fields));
    };
    const QString filler = QString(50, u'x');
    struct Case {
        QString body;
        QString query;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("明天七点集合"), QStringLiteral("七点"), QStringLiteral("明天七点集合")},
        // 36 code units before the match, "…" where the text goes on.
        {filler + QStringLiteral("Route") + filler + filler + filler, QStringLiteral(" route "),
         QStringLiteral("…") + QString(36, u'x') + QStringLiteral("Route") + QString(100, u'x') +
             QStringLiteral("…")},
        // No match: the first 160.
        {QString(200, u'y'), QStringLiteral("zz"), QString(160, u'y') + QStringLiteral("…")},
        {QStringLiteral("   "), QStringLiteral("a"), QStringLiteral("附件消息")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageSearchSnippet(text(c.body), c.query), c.expected) << c.body.toStdString();
    }
}

TEST(MessageSearchTime, ReadsTheCreationTimeInLocalTimeElseTheMessagesOwnLabel) {
    const auto at = [](std::optional<QString> createdAt, const QString& label) {
        Message::Fields fields;
        fields.id = QStringLiteral("m");
        fields.createdAt = std::move(createdAt);
        fields.time = label;
        return Message(std::move(fields));
    };
    // The same instants written in UTC, as the server writes them.
    const auto utc = [](int year, int month, int day, int hour, int minute) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime)
            .toUTC()
            .toString(Qt::ISODateWithMs);
    };
    struct Case {
        std::optional<QString> createdAt;
        QString label;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("2024-03-07T09:05:00"), QStringLiteral("09:05"), QStringLiteral("2024/3/7 09:05")},
        {utc(2024, 3, 7, 9, 5), QString(), QStringLiteral("2024/3/7 09:05")},
        {utc(2025, 12, 25, 23, 59), QString(), QStringLiteral("2025/12/25 23:59")},
        {QStringLiteral("2024-11-05 18:30:12.123456"), QString(), QStringLiteral("2024/11/5 18:30")},
        // Unreadable or missing: the message's own label, as it stands.
        {QStringLiteral("2024-02-30T10:00:00Z"), QStringLiteral("昨天 18:20"), QStringLiteral("昨天 18:20")},
        {QStringLiteral("not a time"), QStringLiteral("09:05"), QStringLiteral("09:05")},
        {std::nullopt, QStringLiteral("发送中"), QStringLiteral("发送中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.createdAt.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(messageSearchTime(at(c.createdAt, c.label)).toStdString(), c.expected.toStdString());
    }
}

TEST(ChatEncryptionTexts, KeysInGroupsOfEightAndShortDeviceIds) {
    EXPECT_EQ(formatOlmIdentityKey(QStringLiteral("abcd efgh\nijklmnop\tqrst")),
              QStringLiteral("abcdefgh ijklmnop qrst"));
    EXPECT_EQ(formatOlmIdentityKey(QStringLiteral("  ")), QString());
    EXPECT_EQ(shortOlmDeviceId(QStringLiteral(" ABCDEFGHIJKLMNOPQR ")), QStringLiteral("ABCDEFGHIJKLMNOPQR"));
    EXPECT_EQ(shortOlmDeviceId(QStringLiteral("ABCDEFGHIJKLMNOPQRS")),
              QStringLiteral("ABCDEFGHI\u2026MNOPQRS"));

    struct Case {
        std::function<void()> raise;
        QString text;
    };
    const std::vector<Case> failures = {
        {[] { throw api::ApiException(400, QStringLiteral("仅私聊支持端到端加密")); },
         QStringLiteral("仅私聊支持端到端加密")},
        {[] { throw api::ApiTransportException(QStringLiteral("无法连接服务")); },
         QStringLiteral("无法连接服务")},
        {[] { throw StateException("no device"); }, QStringLiteral("本机加密设备初始化失败：no device")},
        {[] { throw FormatException("bad pickle"); }, QStringLiteral("本机加密设备数据无效：bad pickle")},
        {[] { throw PlatformException("KEYRING", "locked"); },
         QStringLiteral("系统安全存储初始化失败：locked")},
        {[] { throw PlatformException("KEYRING", ""); }, QStringLiteral("系统安全存储初始化失败：KEYRING")},
        {[] { throw std::runtime_error("other"); }, QStringLiteral("加密状态更新失败，请稍后重试")},
    };
    for (const Case& failure : failures) {
        try {
            failure.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(encryptionFailureText(error), failure.text);
        }
    }
}

// The end-to-end layer as the controls see it: a mode per chat and pending
// identity changes; a scripted failure for the next switch.
class FakeEncryption final : public ChatEncryptionService {
public:
    QHash<QString, bool> modes;
    QList<PendingIdentityChange> changes;
    std::function<void()> failNext;
    QCoro::Task<void> setChatEncryption(QString chatId, bool enabled) override {
        if (auto fail = std::exchange(failNext, nullptr)) {
            fail();
        }
        modes.insert(chatId, enabled);
        co_return;
    }
    QList<PendingIdentityChange> pendingIdentityChanges(const QString&) const override { return changes; }
    QCoro::Task<void> acceptIdentityChange(QString, PendingIdentityChange change) override {
        changes.removeAll(change);
        co_return;
    }
};

TEST_F(ChatPageActionsTest, EncryptionSwitchAndIdentityReviewReportTheirOutcome) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    // Without a service of the host's, the controls go to the signed-in repository.
    ASSERT_TRUE(page.encryptionAvailable());
    repo.changes = {{QStringLiteral("bob"), QStringLiteral("r1"), QStringLiteral("PHONE"),
                     QStringLiteral("old"), QStringLiteral("new")}};
    EXPECT_EQ(page.identityChangeCount(), 1);
    testing::waitForTask(page.switchEncryption(true));
    EXPECT_EQ(repo.switched, QList<bool>{true});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.takeFirst().at(0).toString(), QStringLiteral("已开启，对方和你的其他设备会同步此状态"));
    repo.changes.clear();

    FakeEncryption encryption;
    page.setEncryptionService(&encryption);
    ASSERT_TRUE(page.encryptionAvailable());

    testing::waitForTask(page.switchEncryption(true));
    EXPECT_TRUE(encryption.modes.value(QStringLiteral("c1")));
    encryption.failNext = [] { throw PlatformException("KEYRING", "locked"); };
    testing::waitForTask(page.switchEncryption(false));
    testing::waitForTask(page.switchEncryption(false));
    ASSERT_EQ(notices.size(), 3);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("已开启，对方和你的其他设备会同步此状态"));
    EXPECT_EQ(notices.at(1).at(0).toString(), QStringLiteral("系统安全存储初始化失败：locked"));
    EXPECT_EQ(notices.at(2).at(0).toString(), QStringLiteral("已关闭，仅影响之后发送的消息"));

    encryption.changes = {{QStringLiteral("bob"), QStringLiteral("r1"), QStringLiteral("DEVICE0123456789XYZ"),
                           QStringLiteral("aaaaaaaabbbbbbbb"), QStringLiteral("cccc cccc dddddddd ee")},
                          {QStringLiteral("me"), QStringLiteral("r2"), QStringLiteral("LAPTOP"),
                           QStringLiteral("k1"), QStringLiteral("k2")}};
    EXPECT_EQ(page.identityChangeCount(), 2);
    const QVariantMap review = page.identityReview();
    EXPECT_FALSE(review.value("own").toBool());
    EXPECT_EQ(review.value("device").toString(), QStringLiteral("DEVICE012\u20266789XYZ"));
    EXPECT_EQ(review.value("newKey").toString(), QStringLiteral("cccccccc dddddddd ee"));
    testing::waitForTask(page.acceptFirstIdentityChange());
    EXPECT_EQ(page.identityChangeCount(), 1);
    EXPECT_TRUE(page.identityReview().value("own").toBool());
    EXPECT_FALSE(page.reviewingIdentity());
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("设备安全密钥已更新，加密会话将重新建立"));
}

}  // namespace
}  // namespace corvena::ui
