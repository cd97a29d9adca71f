// The chat page's message actions and pins without a window: the entries each
// kind of message offers, the recall entry's 120 s window on the page's clock,
// replies, forwarding, copying and saving media, pins cycling and going, and a
// repository that cannot transcribe voice messages.
#include "chat_page_fixture.h"

namespace corvena::ui {
namespace {

// Each case compares the whole result list, so a missing, extra or moved entry fails it. The
// checks after the loop cover labels, keys and flags, which those lists don't hold.
TEST(MessageActionEntries, EachKindOfMessageOffersItsEntriesInOrder) {
    // Starts from a message with text, an id and the rights to reply, pin and forward, then lets
    // edit change it. A case therefore states just what sets it apart, and facts not set here keep
    // their defaults.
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
             // Three facts change three entries: report goes, recall comes in after local-delete,
             // and pin becomes unpin in the same place.
             f.mine = true;
             f.canRecall = true;
             f.pinned = true;
         }),
         {"reply", "copy", "unpin", "forward", "local-delete", "recall", "|", "select"}},
        {"pending text", facts([](auto& f) { f.pending = true; }), {"copy", "cancel-send"}},
        {"pending text without text",
         facts([](auto& f) {
             // The rights from the helper are still set here, yet reply, pin and forward are not
             // expected: pending outweighs them. With the text gone too, copy drops out and
             // cancel-send is all that is left.
             f.pending = true;
             f.hasText = false;
         }),
         {"cancel-send"}},
        {"recalled message", facts([](auto& f) { f.recalled = true; }), {}},
        {"voice message",
         facts([](auto& f) {
             // Having no text removes copy, while the audio kind puts voice-transcription ahead of
             // reply.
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
             // Compared with the video case above, this one fact takes away save-video and leaves
             // the other entries and their order alone.
             f.awaitingDecryption = true;
         }),
         {"reply", "pin", "forward", "report", "local-delete", "|", "select"}},
        {"system event, no rights (local repository)",
         facts([](auto& f) {
             // hasText is still true, so copy stays. Report is missing although the message is not
             // marked as the user's own, which sets a system event apart from another's text.
             f.systemEvent = true;
             f.canReply = false;
             f.canPin = false;
             f.canForward = false;
         }),
         {"copy", "local-delete", "|", "select"}},
    };
    for (const Case& c : cases) {
        // The case name is printed on failure, since every case fails at this same line.
        EXPECT_EQ(resultsOf(messageActionEntries(c.facts)), c.expected) << c.name;
    }
    // Labels and keys that change with the state.
    const auto transcribing = messageActionEntries(facts([](auto& f) {
        f.attachmentKind = QStringLiteral("audio");
        f.transcription = QStringLiteral("running");
    }));
    // The helper's text is kept here, so copy is in this menu as well. front() still finds the
    // transcription entry because it comes before reply.
    EXPECT_EQ(transcribing.front().label, QStringLiteral("正在转写…"));
    const auto pinned = messageActionEntries(facts([](auto& f) { f.pinned = true; }));
    // Position 2 follows from the helper's facts: reply is 0, copy is 1, unpin is 2. Changing the
    // helper's text or reply right would shift it.
    EXPECT_EQ(pinned.at(2).label, QStringLiteral("取消置顶"));
    EXPECT_EQ(pinned.at(2).key, QStringLiteral("message-action-unpin"));
    const auto pending = messageActionEntries(facts([](auto& f) { f.pending = true; }));
    // For a pending message the last entry is cancel-send, with copy before it.
    EXPECT_TRUE(pending.back().destructive);
    EXPECT_FALSE(pending.back().divider);
}

// The id is what stands between "sticker-" and the extension: "sticker-cat.webp" gives "cat". With
// nothing between them, or without the prefix, the result is an empty string and not a guess from
// the name.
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

TEST_F(ChatPageActionsTest, RecallEntryFollowsTheWindowOnThePagesClock) {
    // The two ages lie one second on either side of the 120 s limit, so a limit that is off by
    // more than a second fails here.
    repo.messages << textMessage(QStringLiteral("fresh"), true, 119)
                  << textMessage(QStringLiteral("old"), true, 121);
    // The test edits the repository's list directly, so it has to announce the change itself
    // before it asks the page about the new messages.
    repo.notifyListeners();

    page.openMessageActions(QStringLiteral("old"), {});
    EXPECT_FALSE(menu().contains(QStringLiteral("recall")));
    page.dismissMessageActions();

    page.openMessageActions(QStringLiteral("fresh"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("recall")));
    // The window closes while the menu is open: the entry goes at once, and
    // a tap in that last instant recalls nothing.
    clock->advance(std::chrono::seconds(2));
    // "fresh" is now 119 + 2 = 121 s old. The entry was there when the menu opened, so the page
    // has to check the age again at the moment of the choice.
    page.chooseMessageAction(QStringLiteral("recall"));
    // An action may finish in the event loop, so its effects, and the absence of any, are checked
    // after the queued events have run.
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
    // The list must hold exactly this one id, which also shows that the late choice for "fresh"
    // was not sent afterwards.
    EXPECT_EQ(repo.recalled, QStringList{QStringLiteral("new")});
    EXPECT_TRUE(page.recalledMessages().contains(QStringLiteral("new")));
    EXPECT_FALSE(page.menuOpen());
}

// The steps share one page and build on each other: the reply to m1 set first is what the deletion
// at the end has to clear, so it must survive the reactions and the selection in between.
TEST_F(ChatPageActionsTest, ReplyReactionsSelectionAndDeleteChangeThePage) {
    page.openMessageActions(QStringLiteral("m1"), {});
    EXPECT_TRUE(page.menuReactions());
    page.chooseMessageAction(QStringLiteral("reply"));
    testing::drainEvents();
    EXPECT_EQ(page.replyToId(), QStringLiteral("m1"));

    // One reaction per user and message: picking another moves it, picking
    // the same withdraws it.
    const QString heart = messageReactions().front();
    // The first reaction on offer must differ from the thumbs-up used next. If they were the same,
    // the second call would withdraw it and the size check would find 0 instead of 1.
    page.toggleReaction(QStringLiteral("m1"), heart);
    page.toggleReaction(QStringLiteral("m1"), QStringLiteral("👍"));
    ASSERT_EQ(page.reactionsFor(QStringLiteral("m1")).size(), 1);
    EXPECT_EQ(page.reactionsFor(QStringLiteral("m1")).front().toMap().value("emoji"), QStringLiteral("👍"));
    page.toggleReaction(QStringLiteral("m1"), QStringLiteral("👍"));
    EXPECT_TRUE(page.reactionsFor(QStringLiteral("m1")).isEmpty());

    page.openMessageActions(QStringLiteral("m2"), {});
    // Choosing select puts m2 itself in the selection, so a single toggle for m3 makes two.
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
    // Choosing the entry just names a candidate. The deletion waits for confirmDelete, and the
    // candidate is cleared once that is done.
    EXPECT_EQ(page.deleteCandidateId(), QStringLiteral("m1"));
    page.confirmDelete(true);
    testing::drainEvents();
    EXPECT_TRUE(page.deleteCandidateId().isEmpty());
    EXPECT_TRUE(page.replyToId().isEmpty());
}

TEST_F(ChatPageActionsTest, ForwardingTakesTimelineOrderAndEndsTheSelectionOnceQueued) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    // The right to forward depends on a forwarder being set, so the same question gets the other
    // answer after setForwarder.
    EXPECT_FALSE(page.canForward());
    QList<QStringList> forwarded;
    // The forwarder captures this by reference, so changing it later changes the next answer
    // without setting a new forwarder. False stands for a picker that was left, true for messages
    // that were queued.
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
    // The recalled copy takes over the time and sequence of the message it replaces, so m1 keeps
    // its place in the timeline and nothing but its recalled state differs.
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
    // Of m4, m1, m2 and "gone", the recalled m1 and the unknown id fall out, and the other two are
    // handed over oldest first, not in the order they were picked.
    EXPECT_EQ(forwarded.front(), (QStringList{QStringLiteral("m2"), QStringLiteral("m4")}));
    EXPECT_TRUE(page.selecting());
    EXPECT_EQ(notices.count(), 0);

    answer = true;
    // Nothing is selected again before this call: it works on the selection that the abandoned
    // picker left in place.
    page.forwardSelected();
    testing::drainEvents();
    EXPECT_FALSE(page.selecting());
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("正在转发"));

    // Only recalled messages: nothing to pick targets for.
    page.toggleSelection(QStringLiteral("m1"));
    page.forwardSelected();
    testing::drainEvents();
    // Still the two calls from before, so the forwarder was not asked a third time.
    EXPECT_EQ(forwarded.size(), 2);
}

TEST_F(ChatPageActionsTest, EncryptedMessagesAreNeitherOfferedNorSentToThePicker) {
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    // Counts the forwarder's calls. It must stay 0, as the page has to refuse before any picker
    // would open.
    int picked = 0;
    page.setForwarder([&](QString, QStringList) -> QCoro::Task<bool> {
        ++picked;
        co_return true;
    });
    // Returns a copy marked as end-to-end encrypted, with a picture attached on request. The two
    // forms are needed because the refusal notice differs for text and for media.
    const auto encrypted = [](const Message& message, bool withFile) {
        Message::Changes changes;
        changes.e2ee = true;
        if (withFile) {
            changes.attachment = model::MessageAttachment(model::MessageAttachment::Fields{
                QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("a.png"), QStringLiteral("image"),
                QStringLiteral("image/png"), QString(), 10, std::nullopt, std::nullopt, std::nullopt});
        }
        return message.copyWith(std::move(changes));
    };
    repo.messages[2] = encrypted(repo.messages[2], false);
    repo.messages[3] = encrypted(repo.messages[3], true);
    repo.notifyListeners();
    for (const char* id : {"m2", "m3"}) {
        page.openMessageActions(QString::fromLatin1(id), {});
        EXPECT_FALSE(menu().contains(QStringLiteral("forward"))) << id;
        page.dismissMessageActions();
    }
    page.openMessageActions(QStringLiteral("m1"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("forward")));
    page.dismissMessageActions();

    struct Case {
        QStringList selected;
        QString notice;
    };
    // One encrypted message blocks the whole selection: m1 alone could be forwarded, but with m2
    // it is refused. When encrypted text and media are selected together, as m2 and m3 are, the
    // media notice is the one shown.
    const std::vector<Case> cases = {
        {{"m1", "m2"}, QStringLiteral("端到端加密消息暂不支持转发")},
        {{"m2", "m3"}, QStringLiteral("无法转发端到端加密媒体")},
    };
    for (const Case& c : cases) {
        notices.clear();
        for (const QString& id : c.selected) {
            page.toggleSelection(id);
        }
        page.forwardSelected();
        testing::drainEvents();
        EXPECT_EQ(picked, 0) << c.selected.join(u',').toStdString();
        ASSERT_EQ(notices.count(), 1);
        EXPECT_EQ(notices.at(0).at(0).toString(), c.notice);
        EXPECT_TRUE(page.selecting());
        // A refusal keeps the selection, so it is cleared by hand. Otherwise the next case would
        // toggle m2 off and end up with m1 and m3.
        page.clearSelection();
    }
}

TEST_F(ChatPageActionsTest, ARecalledTextGoesBackToTheComposer) {
    // At 30 s the message is well inside the recall window. Its own text lets the check below tell
    // that this message came back and not another.
    repo.messages << textMessage(QStringLiteral("fresh"), true, 30, QStringLiteral("说错了"));
    repo.notifyListeners();
    QSignalSpy restored(&page, &ChatPageController::restoreComposerText);
    page.openMessageActions(QStringLiteral("fresh"), {});
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    EXPECT_EQ(page.reeditableIds(), QStringList{QStringLiteral("fresh")});
    page.reeditRecalled(QStringLiteral("fresh"));
    page.reeditRecalled(QStringLiteral("m0"));  // not recalled here: nothing
    // No events are drained before this check, so the text has to be handed over during the call
    // itself. The count of one also covers the second call, which must emit nothing.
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
    // The copy changes the attachment alone and keeps the text, so there is something to fall back
    // on when the file cannot be restored.
    repo.messages << textMessage(QStringLiteral("pic"), true, 30, QStringLiteral("看这个")).copyWith(changes);
    repo.notifyListeners();
    page.openMessageActions(QStringLiteral("pic"), {});
    page.chooseMessageAction(QStringLiteral("recall"));
    testing::drainEvents();
    ASSERT_EQ(page.reeditableIds(), QStringList{QStringLiteral("pic")});

    QSignalSpy notices(shell.get(), &AppShellState::notice);
    QSignalSpy restored(&page, &ChatPageController::restoreComposerText);
    // The gate keeps the rebuild from finishing, so the running state can be looked at and a
    // second tap can be tried.
    testing::Gate hold;
    repo.rebuildHold = &hold;
    // Traced in order: 0/200 is 0 %, 101/200 is shown as 50 %, 50/200 would be 25 % and is dropped
    // as a step back, 10/0 has no total and is dropped, and 300/200 is capped at 100 %.
    repo.rebuildReports = {{0, 200}, {101, 200}, {50, 200}, {10, 0}, {300, 200}};
    QStringList lines;
    // Records the line at each change signal. Five reports and the opening text leave four lines,
    // so a dropped report must not emit the signal either, or a line would appear twice.
    QObject::connect(&page, &ChatPageController::reeditChanged, &page,
                     [&] { lines << page.reeditProgressLine(); });
    page.reeditRecalled(QStringLiteral("pic"));
    EXPECT_TRUE(page.reediting());
    // A smaller report and one without a total change nothing; past the end is 100 %.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("优先使用本机缓存"), QStringLiteral("0%"),
                                  QStringLiteral("50%"), QStringLiteral("100%")}));
    // A second tap while the first rebuild runs must not start another one.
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
    // The first gate is already open, so the second run gets its own to wait at. That it can run
    // at all shows that a failed restore leaves the message open to re-editing.
    repo.rebuildHold = &second;
    repo.rebuildReports = {};
    page.reeditRecalled(QStringLiteral("pic"));
    EXPECT_EQ(page.reeditProgressLine(), QStringLiteral("优先使用本机缓存"));
    // The chat has to change before the gate opens, so that the result arrives at a page which has
    // moved on.
    page.setChatId(QStringLiteral("c2"));
    second.open();
    testing::drainEvents();
    EXPECT_FALSE(page.reediting());
    // Both counts still stand at one from the first run, so the dropped result brought back no
    // text and showed no notice.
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
    // The download function reads this through a reference, so the loop below can switch from
    // unreadable bytes to a real picture for the same message.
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
    // The failure comes first, which shows that a failed copy doesn't stand in the way of the next
    // try.
    for (const bool fails : {true, false}) {
        broken = fails;
        page.openMessageActions(QStringLiteral("pic"), {});
        ASSERT_TRUE(menu().contains(QStringLiteral("copy-image")));
        page.chooseMessageAction(QStringLiteral("copy-image"));
        // Waits for the notice itself because it marks the end of the attempt, good or bad.
        // takeFirst then empties the spy, so the next round can't be satisfied by an old notice.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }));
        EXPECT_EQ(notices.takeFirst().at(0).toString(),
                  fails ? QStringLiteral("图片复制失败，请重试") : QStringLiteral("图片已复制"));
    }
    // 8 by 6 is the size of the picture drawn above, so the clipboard holds the decoded download.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(8, 6));
}

// The save dialog's answer as the test scripts it: a path, a cancel, or the host's error.
class ScriptedSavePrompt final : public SavePathPrompt {
public:
    // Must be set before the prompt is asked, as calling an empty std::function throws. It runs
    // inside the coroutine, so an exception it throws reaches whoever awaits the task.
    std::function<std::optional<QString>()> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) override {
        // Noted before the answer is fetched, so a prompt that ends in a cancel or an error is
        // recorded too.
        asked << title + u'|' + proposedName;
        co_return answer();
    }
};

TEST_F(ChatPageActionsTest, SavesAVideoThroughTheSaveDialog) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 15 bytes repeated 4096 times make 61440, and the saved file is later compared with all of
    // them.
    const QByteArray bytes = QByteArray("playable video ").repeated(4096);
    const QString source = folder.filePath(QStringLiteral("playable.mp4"));
    {
        // The inner block closes the file at its end, which flushes the bytes to disk before
        // anything copies them.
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
    // The dialog-backed IO is used as it is and just its prompt is scripted, so the cases go
    // through its handling of paths and errors.
    services.io = std::make_shared<DialogAttachmentIO>(prompt);
    page.setTileServices(std::move(services));
    QSignalSpy notices(shell.get(), &AppShellState::notice);
    const QString target = folder.filePath(QStringLiteral("saved.mp4"));

    using Answer = std::function<std::optional<QString>()>;
    // Builds an answer that throws as the host would. The message is captured by value because the
    // answer is called long after this function has returned.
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
        // The "saved" case leaves a file at the target. Without this, the later cases would find
        // it and fail the check that nothing was written.
        QFile::remove(target);
        notices.clear();
        prompt->asked.clear();
        prompt->answer = c.answer;
        repo.playback = [&, playable = c.playable] {
            if (!playable) {
                // This error carries words of its own, yet the case expects the general failure
                // notice, unlike the prompt's error, whose words are shown.
                throw api::ApiException(507, QStringLiteral("视频无法保存到本地，请检查储存空间后重试"));
            }
            return source;
        };
        page.openMessageActions(QStringLiteral("clip"), {});
        ASSERT_TRUE(menu().contains(QStringLiteral("save-video")));
        // Awaits the action directly, so the save has ended, dialog and file included, before the
        // notices are read.
        testing::waitForTask(page.carryOut(QStringLiteral("save-video")));
        QStringList shown;
        for (const QList<QVariant>& notice : notices) {
            shown << notice.at(0).toString();
        }
        // The "saving" notice comes first in each case, even for a cancel or a missing copy. The
        // outcome follows as a second notice, except after a cancel, which says nothing more.
        EXPECT_EQ(shown, QStringList{QStringLiteral("正在保存视频…")} +
                             (c.outcome.isEmpty() ? QStringList() : QStringList{c.outcome}));
        // The dialog proposes the video's own name, and only a playable copy is offered.
        EXPECT_EQ(prompt->asked,
                  c.playable ? QStringList{QStringLiteral("保存附件|徒步.mp4")} : QStringList());
        QFile saved(target);
        EXPECT_EQ(saved.exists(), c.outcome == u"视频已保存");
        // In the cases that save nothing there is no file to open, so the contents are compared
        // for the "saved" case alone.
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
    // Once true it stays true. Looking at the tile on each change catches a box that opens and
    // closes again before the checks at the end could see it.
    bool opened = false;
    QObject::connect(tile, &AttachmentTileState::changed, tile,
                     [&] { opened = opened || tile->transcribing() || tile->transcriptVisible(); });

    page.openMessageActions(QStringLiteral("voice"), {});
    // value(0) gives a default entry when the menu is empty, so a missing entry fails the
    // comparison and doesn't read out of range.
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
    // The menu offers the same label again, so the failed request has left no running or expanded
    // state behind.
    EXPECT_EQ(page.menuRows().value(0).label, QStringLiteral("语音转文字"));
}

TEST_F(ChatPageActionsTest, PinsCycleThroughTheBarAndUnpinAll) {
    // The spy is in place before the first pin, so the count at the end also shows that pinning
    // alone doesn't move the view.
    QSignalSpy positioned(&page, &ChatPageController::positionRow);
    page.openMessageActions(QStringLiteral("m1"), {});
    EXPECT_TRUE(menu().contains(QStringLiteral("pin")));
    page.chooseMessageAction(QStringLiteral("pin"));
    testing::drainEvents();
    EXPECT_EQ(page.pinnedMessageId(), QStringLiteral("m1"));
    page.setMessagePinned(QStringLiteral("m3"), true);
    // Draining after each pin finishes it before the next one starts, which fixes the order that
    // the checks below rely on.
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
        // The highlight names the pin that was just located, while the bar already shows the
        // following one. On the first tap that is m5 located and m3 shown.
        located << page.highlightedMessageId();
        shown << page.pinnedMessageId();
    }
    EXPECT_EQ(located, (QStringList{QStringLiteral("m5"), QStringLiteral("m3"), QStringLiteral("m1")}));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("m3"), QStringLiteral("m1"), QStringLiteral("m5")}));
    EXPECT_EQ(positioned.size(), 3);
    // The third tap located m1, the oldest pin, and the bar wrapped around to m5 at index 0.
    EXPECT_EQ(page.pinnedIndex(), 0);

    page.unpinAll();
    // Unpinning runs on after the call returns, so this waits for the pins to be gone and the page
    // to be idle. The result isn't checked here because the next two lines fail if the wait ran
    // out.
    QTest::qWaitFor([&] { return repo.pins.empty() && !page.pinBusy(); });
    EXPECT_TRUE(repo.pins.empty());
    EXPECT_TRUE(page.pinnedMessageId().isEmpty());
}

}  // namespace
}  // namespace corvena::ui
