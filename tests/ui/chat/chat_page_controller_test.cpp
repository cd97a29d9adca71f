// The chat page's controller against the seeded local test server: the
// timeline of an opened chat, older pages, arrivals while the user reads
// history, reads reported only near the latest message, a chat taken away
// while it is open, and the transcripts of voice messages.
#include "ui/chat/chat_page_controller.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <memory>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/stored_attachment.h"
#include "support/task_helpers.h"
#include "ui/chat/viewer/image_album_viewer.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {
namespace {

using ui::ChatPageController;
using ui::ChatTimelineModel;
using ui::ChatTimelineRow;

class SignedInRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    repository::server::ChatResync& resync() { return *_chatResync; }
};

class ChatPageControllerTest : public ApiServerTest {
protected:
    static constexpr int kSeeded = 130;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {alice, bob}).id;
        // Two days of messages, one every ten minutes, ending now.
        const QDateTime now = clock->now();
        for (int i = 0; i < seedCount; ++i) {
            auto& message =
                state.addMessage(chatId, i % 3 == 0 ? alice : bob, QStringLiteral("第 %1 条消息").arg(i + 1));
            message.createdAt = now.addSecs(-600LL * 3 * (seedCount - i));
        }
        seedMore();

        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        auto client = api::RuvexApiClient::create(state.createSession(alice).token, server->httpOrigin(),
                                                  options(), true);
        repository = std::make_unique<SignedInRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, repository::server::ApiSocialRepositoryOptions{});
        ASSERT_TRUE(waitUntil(
            [&] { return repository->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        testing::waitForTask(repository->homeLoadFuture());
        // The check of known chats that the socket's greeting starts.
        testing::waitForTask(repository->resync().idle());
        scope = std::make_unique<repository::SocialScope>(repository.get());
        ui::AppShellServices services;
        services.scope = scope.get();
        services.clock = clock;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        shell->selectChatById(chatId);

        controller = std::make_unique<ChatPageController>();
        controller->setShell(shell.get());
        controller->setChatId(chatId);
        // The latest page that opening the chat loads, and any check after it.
        testing::waitForTask(repository->loadMessages(chatId));
        testing::waitForTask(repository->resync().idle());
        ASSERT_TRUE(waitUntil([&] { return messageRows() > 0 && !controller->loadingOlder(); }));
    }

    virtual void seedMore() {}

    void TearDown() override {
        controller.reset();
        shell.reset();
        scope.reset();
        repository.reset();
        ApiServerTest::TearDown();
    }

    int messageRows() const {
        int count = 0;
        for (const ChatTimelineRow& row : controller->timeline()->rows()) {
            count += row.kind == ChatTimelineRow::Kind::message ? 1 : 0;
        }
        return count;
    }
    // The newest message rows, newest first.
    QStringList newestIds(int count) const {
        QStringList ids;
        for (const ChatTimelineRow& row : controller->timeline()->rows()) {
            if (row.kind == ChatTimelineRow::Kind::message && ids.size() < count) {
                ids << row.message->id();
            }
        }
        return ids;
    }
    qint64 readByAlice() { return server->state().chat(chatId)->readSequenceOf(alice); }
    QString sendAsBob(const QString& text) {
        auto bobClient = client(server->httpOrigin(), server->state().createSession(bob).token);
        const Json sent =
            run(bobClient->sendMessage(chatId, text, 0, QUuid::createUuid().toString(QUuid::WithoutBraces)));
        return QString::fromStdString(sent.at("id").get<std::string>());
    }
    void settle() {
        testing::waitForTask(repository->detachedIdle());
        QCoreApplication::processEvents();
    }

    int seedCount = kSeeded;
    QTemporaryDir folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    TestServer* server = nullptr;
    QString alice;
    QString bob;
    QString chatId;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<SignedInRepository> repository;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<ChatPageController> controller;
};

TEST_F(ChatPageControllerTest, OpensTheChatNewestFirstWithDaySeparators) {
    const auto& rows = controller->timeline()->rows();
    ASSERT_FALSE(rows.empty());
    const auto& held = repository->messagesFor(chatId);
    EXPECT_EQ(rows.front().message->id(), held.back().id());
    // The oldest row of what is held is the separator of its day, and every
    // day of the held messages has exactly one.
    EXPECT_EQ(rows.back().kind, ChatTimelineRow::Kind::day);
    QSet<QString> days;
    for (const ChatTimelineRow& row : rows) {
        if (row.kind == ChatTimelineRow::Kind::day) {
            EXPECT_FALSE(days.contains(row.key)) << row.key.toStdString();
            days.insert(row.key);
            EXPECT_FALSE(row.dayLabel.isEmpty());
        }
    }
    EXPECT_GE(days.size(), 1);
    EXPECT_TRUE(controller->canWrite());
    // Each row's key finds it again.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        EXPECT_EQ(controller->timeline()->indexOfKey(rows[static_cast<std::size_t>(i)].key), i);
    }
}

TEST_F(ChatPageControllerTest, LoadsOlderPagesOnlyNearTheTopOfAUserScroll) {
    ASSERT_TRUE(controller->hasMoreOlder());
    const int before = messageRows();
    ASSERT_LT(before, kSeeded);

    // Far from the top, or a move that the user did not make: nothing loads.
    controller->reportViewport(400, 181, true, {});
    controller->reportViewport(400, 20, false, {});
    EXPECT_FALSE(controller->loadingOlder());
    settle();
    EXPECT_EQ(messageRows(), before);

    // Within 180 px of the oldest loaded message: one page, with no second
    // start while it runs.
    controller->reportViewport(400, 179, true, {});
    EXPECT_TRUE(controller->loadingOlder());
    controller->reportViewport(400, 10, true, {});
    ASSERT_TRUE(waitUntil([&] { return !controller->loadingOlder(); }));
    // The rows follow on the repository's next notification.
    EXPECT_TRUE(waitUntil([&] { return messageRows() > before; }));
    // The rows of the first page kept their order under the older ones.
    EXPECT_EQ(controller->timeline()->rows().front().message->id(),
              repository->messagesFor(chatId).back().id());

    // Scrolling on to the top loads the rest, then stops.
    for (int page = 0; page < 10 && controller->hasMoreOlder(); ++page) {
        controller->reportViewport(400, 0, true, {});
        ASSERT_TRUE(waitUntil([&] { return !controller->loadingOlder(); }));
    }
    EXPECT_TRUE(waitUntil([&] { return messageRows() == kSeeded; })) << messageRows();
}

TEST_F(ChatPageControllerTest, ArrivalsFollowOnlyAtTheLatestMessage) {
    QSignalSpy follow(controller.get(), &ChatPageController::followLatest);

    // Reading history: the new message is added below without moving the view.
    controller->reportViewport(600, 400, true, {});
    EXPECT_TRUE(controller->showJumpToLatest());
    const QString first = sendAsBob(QStringLiteral("新消息一"));
    ASSERT_TRUE(waitUntil([&] { return newestIds(1).value(0) == first; }));
    EXPECT_EQ(follow.count(), 0);

    // At the latest message: the view follows the arrival.
    controller->reportViewport(0, 400, false, {});
    EXPECT_FALSE(controller->showJumpToLatest());
    const QString second = sendAsBob(QStringLiteral("新消息二"));
    ASSERT_TRUE(waitUntil([&] { return newestIds(1).value(0) == second; }));
    EXPECT_GE(follow.count(), 1);
}

TEST_F(ChatPageControllerTest, ReportsReadsOnlyNearTheLatestWhileSeen) {
    const QStringList ids = newestIds(3);
    const qint64 newest = server->state().chat(chatId)->lastSequence();
    const qint64 start = readByAlice();
    ASSERT_LT(start, newest);

    // Not seen: nothing is read.
    controller->reportViewport(0, 500, false, ids);
    settle();
    EXPECT_EQ(readByAlice(), start);

    // Seen but more than 240 px above the latest message: still nothing.
    controller->setObservable(true);
    controller->reportViewport(241, 500, true, ids);
    settle();
    EXPECT_EQ(readByAlice(), start);

    // Near the latest: the newest visible message is read.
    controller->reportViewport(240, 500, true, ids);
    ASSERT_TRUE(waitUntil([&] { return readByAlice() == newest; }));

    // Only messages actually visible count: a newer message below the
    // viewport is not read until it shows.
    const QString fresh = sendAsBob(QStringLiteral("还没看到"));
    ASSERT_TRUE(waitUntil([&] { return newestIds(1).value(0) == fresh; }));
    controller->reportViewport(0, 500, false, ids);
    settle();
    EXPECT_EQ(readByAlice(), newest);
    controller->reportViewport(0, 500, false, QStringList{fresh} + ids);
    ASSERT_TRUE(waitUntil([&] { return readByAlice() == newest + 1; }));
}

TEST_F(ChatPageControllerTest, AChatRevokedWhileOpenEmptiesThePage) {
    controller->setObservable(true);
    controller->reportViewport(0, 500, false, newestIds(2));
    settle();

    server->state().removeChat(chatId);
    ASSERT_TRUE(server->realtime().sendEvent(QStringLiteral("chat.revoked"), QStringLiteral("revoke-1"),
                                             {{"chatId", chatId.toStdString()}}));
    ASSERT_TRUE(waitUntil([&] { return controller->timeline()->rowCount() == 0; }));
    EXPECT_FALSE(controller->canWrite());
    EXPECT_FALSE(controller->hasMoreOlder());
    // Reports about what the page showed before find nothing to report.
    controller->reportViewport(0, 500, true, QStringList{QStringLiteral("gone")});
    controller->loadOlder();
    controller->sendText(QStringLiteral("还在吗"));
    settle();
    EXPECT_EQ(controller->timeline()->rowCount(), 0);
}

TEST_F(ChatPageControllerTest, TheMinuteTickRelabelsTheDaysOnlyWhileThePageIsSeen) {
    const auto newestDayLabel = [&] {
        for (const ChatTimelineRow& row : controller->timeline()->rows()) {
            if (row.kind == ChatTimelineRow::Kind::day) {
                return row.dayLabel;
            }
        }
        return QString();
    };
    // The day of the newest message becomes today, whatever the hour now.
    const auto newest = chat::ChatDates(clock, QTimeZone::systemTimeZone())
                            .messageLocalDate(repository->messagesFor(chatId).back());
    ASSERT_TRUE(newest.has_value());
    clock->set(newest->toUTC());
    controller->setObservable(true);
    controller->minuteTick();
    ASSERT_EQ(newestDayLabel(), QStringLiteral("今天"));

    controller->setObservable(false);
    clock->advance(std::chrono::hours(24));
    controller->minuteTick();
    EXPECT_EQ(newestDayLabel(), QStringLiteral("今天")) << "a page nobody sees keeps its labels";

    controller->setObservable(true);
    controller->minuteTick();
    EXPECT_EQ(newestDayLabel(), QStringLiteral("昨天"));
    settle();
}

// Eleven pages of history: locating, searching and pinning against the server.
class ChatPageLongHistoryTest : public ChatPageControllerTest {
protected:
    ChatPageLongHistoryTest() { seedCount = 440; }
    QString seededId(int number) {
        const auto& messages = server->state().chat(chatId)->messages;
        return messages.at(static_cast<std::size_t>(number - 1)).id;
    }
};

TEST_F(ChatPageLongHistoryTest, LocatesAMessageTenPagesBackAndHighlightsItForAMoment) {
    QSignalSpy positioned(controller.get(), &ChatPageController::positionRow);
    const QString target = seededId(20);
    ASSERT_EQ(controller->timeline()->messageById(target), nullptr);
    testing::waitForTask(controller->locate(target));
    EXPECT_NE(controller->timeline()->messageById(target), nullptr);
    ASSERT_EQ(positioned.size(), 1);
    EXPECT_EQ(positioned.front().at(0).toInt(), controller->timeline()->indexOfKey(target));
    EXPECT_EQ(controller->highlightedMessageId(), target);
    EXPECT_FALSE(controller->locating());
    // The mark goes after 1600 ms.
    EXPECT_TRUE(waitUntil([&] { return controller->highlightedMessageId().isEmpty(); }));

    // A message that is nowhere in the history: a notice with "重试", and no jump.
    QStringList notices;
    std::function<void()> retry;
    QObject::connect(shell.get(), &ui::AppShellState::actionNotice,
                     [&](const QString& text, const QString& label, std::function<void()> action) {
                         notices << text + QStringLiteral(" · ") + label;
                         retry = std::move(action);
                     });
    testing::waitForTask(controller->locate(QStringLiteral("no-such-message")));
    ASSERT_EQ(notices, QStringList{QStringLiteral("这条消息已不可访问或不在当前可见记录中 · 重试")});
    EXPECT_EQ(positioned.size(), 1);
    // The action locates the same message again.
    retry();
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices.back(), notices.front());
}

TEST_F(ChatPageLongHistoryTest, AReopenedLongHistoryShowsItsNewestMessagesAndWidensFromWhatIsHeld) {
    testing::waitForTask(controller->locate(seededId(20)));
    const QList<model::Message> held = repository->messagesFor(chatId);
    ASSERT_GT(held.size(), 3 * ChatPageController::kTimelineWindow);
    // The message rows, newest first, are the newest held messages in order.
    const auto showsNewestHeld = [&] {
        qsizetype at = held.size();
        for (const ChatTimelineRow& row : controller->timeline()->rows()) {
            if (row.kind == ChatTimelineRow::Kind::message && row.message->id() != held.at(--at).id()) {
                return false;
            }
        }
        return true;
    };

    // The chat opened again, as by another chat's page: its newest messages only.
    controller->setChatId(QString());
    controller->setChatId(chatId);
    EXPECT_EQ(messageRows(), ChatPageController::kTimelineWindow);
    EXPECT_TRUE(showsNewestHeld());
    EXPECT_TRUE(controller->hasMoreOlder());

    // Near the top, with or without a scroll of the user's: the next held
    // messages, no page asked of the server.
    controller->reportViewport(400, 20, false, {});
    EXPECT_FALSE(controller->loadingOlder());
    EXPECT_EQ(messageRows(), 2 * ChatPageController::kTimelineWindow);
    controller->reportViewport(400, 20, true, {});
    EXPECT_FALSE(controller->loadingOlder());
    EXPECT_EQ(messageRows(), 3 * ChatPageController::kTimelineWindow);
    EXPECT_TRUE(showsNewestHeld());
    // An arrival keeps what is shown and adds itself.
    const QString arrived = sendAsBob(QStringLiteral("新消息"));
    ASSERT_TRUE(waitUntil([&] { return newestIds(1) == QStringList{arrived}; }));
    EXPECT_EQ(messageRows(), 3 * ChatPageController::kTimelineWindow + 1);

    // A message far back comes into the rows with its neighbours.
    testing::waitForTask(controller->locate(seededId(30)));
    EXPECT_NE(controller->timeline()->messageById(seededId(30)), nullptr);
    EXPECT_NE(controller->timeline()->messageById(seededId(25)), nullptr);
    EXPECT_FALSE(controller->loadingOlder());
}

TEST_F(ChatPageLongHistoryTest, SearchesPinsAndUnpinsThroughTheServer) {
    controller->openSearch();
    ui::ChatMessageSearch* search = controller->search();
    ASSERT_NE(search, nullptr);
    // "第 3 条消息" and its tens: 3, 30..39, 300..399 - newest first, paged.
    search->change(QStringLiteral("第 3"), true);
    ASSERT_TRUE(waitUntil([&] { return search->count() > 0 && !search->selecting() && !search->loading(); }));
    EXPECT_EQ(search->currentMessageId(), seededId(399));
    EXPECT_TRUE(search->hasMore());
    EXPECT_EQ(controller->highlightedMessageId(), seededId(399));
    controller->closeSearch();

    const QString older = seededId(430);
    const QString newer = seededId(438);
    testing::waitForTask(controller->setPinned(*controller->timeline()->messageById(older), true));
    testing::waitForTask(controller->setPinned(*controller->timeline()->messageById(newer), true));
    // What the server holds, read afresh.
    auto bobClient = client(server->httpOrigin(), server->state().createSession(bob).token);
    EXPECT_EQ(run(bobClient->chatPinnedMessages(chatId)).size(), 2u);
    EXPECT_EQ(controller->pinnedMessageId(), newer);
    EXPECT_EQ(controller->pinnedCount(), 2);
    EXPECT_EQ(controller->pinnedLabel(), QStringLiteral("第 438 条消息"));

    testing::waitForTask(controller->unpinAllAsync());
    EXPECT_TRUE(run(bobClient->chatPinnedMessages(chatId)).empty());
    EXPECT_TRUE(controller->pinnedMessageId().isEmpty());
}

// Two groups where alice is a plain member; only the first lets members pin.
class ChatPageGroupPinTest : public ChatPageControllerTest {
protected:
    void seedMore() override {
        auto& state = server->state();
        for (const bool grants : {true, false}) {
            const QString name = grants ? QStringLiteral("可置顶的群") : QStringLiteral("普通群");
            auto& group = state.addGroup(name, {alice, bob});
            group.ownerId = bob;
            group.memberPermissions = Json{{"pinMessages", grants}};
            group.chatId = state.addChat(QStringLiteral("group"), name, {alice, bob}).id;
            state.addMessage(group.chatId, bob, QStringLiteral("群里的第一条"));
            (grants ? granting : plain) = group.chatId;
        }
    }

    QString granting;
    QString plain;
};

TEST_F(ChatPageGroupPinTest, AMemberPinsOnlyWhereTheGroupLetsMembersPin) {
    auto bobClient = client(server->httpOrigin(), server->state().createSession(bob).token);
    for (const bool grants : {true, false}) {
        SCOPED_TRACE(grants ? "pinning granted" : "no pin permission");
        const QString group = grants ? granting : plain;
        controller->setChatId(group);
        // Until the chat's pin refresh has read the group's access, nobody but a manager pins.
        EXPECT_FALSE(controller->canManagePins());
        QSignalSpy pins(controller.get(), &ChatPageController::pinsChanged);
        testing::waitForTask(repository->loadMessages(group));
        testing::waitForTask(repository->refreshGroupPinnedMessage(group));
        settle();
        ASSERT_TRUE(waitUntil([&] { return messageRows() > 0; }));
        EXPECT_EQ(controller->canManagePins(), grants);
        // A new right shows at once, though no pinned record changed.
        EXPECT_EQ(pins.count() > 0, grants);

        const QString messageId = newestIds(1).value(0);
        controller->openMessageActions(messageId, {});
        QStringList results;
        for (const ui::MessageActionEntry& entry : controller->menuRows()) {
            results << entry.result;
        }
        EXPECT_EQ(results.contains(QStringLiteral("pin")), grants) << results.join(u',').toStdString();
        controller->dismissMessageActions();

        testing::waitForTask(controller->setPinned(*controller->timeline()->messageById(messageId), true));
        EXPECT_EQ(run(bobClient->chatPinnedMessages(group)).size(), grants ? 1u : 0u);
        EXPECT_EQ(controller->pinnedMessageId(), grants ? messageId : QString());
    }
    settle();
}

// The newest message is a video whose bytes no player can play.
class ChatPageVideoTest : public ChatPageControllerTest {
protected:
    void seedMore() override {
        testserver::ServerAttachment video =
            storedAttachment(*server, QStringLiteral("video"), QStringLiteral("clip.mp4"),
                             QStringLiteral("video/mp4"), QByteArray("not a video at all ").repeated(64));
        video.durationSeconds = 3;
        auto& message = server->state().addMessage(chatId, bob, QString());
        message.attachments = {video};
    }

    ui::AttachmentTileState* videoTile() const {
        for (const ChatTimelineRow& row : controller->timeline()->rows()) {
            if (row.kind == ChatTimelineRow::Kind::message && !row.message->attachments().empty() &&
                row.message->attachments().front().isVideo()) {
                return controller->timeline()->tileFor(*row.message);
            }
        }
        return nullptr;
    }
};

TEST_F(ChatPageVideoTest, EscapeClosesTheAlbumFirstAndTheVideoGetsItsSource) {
    ui::AttachmentTileState* tile = videoTile();
    ASSERT_NE(tile, nullptr);
    ui::ImageAlbumViewerState album;
    album.setRepository(repository.get());
    album.setChatId(chatId);
    QObject::connect(controller.get(), &ChatPageController::closeMediaViewerRequested, &album,
                     &ui::ImageAlbumViewerState::close);
    QObject::connect(&album, &ui::ImageAlbumViewerState::changed, controller.get(),
                     [&] { controller->setMediaViewerOpen(album.isOpen()); });

    ASSERT_TRUE(album.openAttachment(tile->attachmentId()));
    ASSERT_TRUE(controller->mediaViewerOpen());
    // Escape: the album goes, the chat stays.
    EXPECT_TRUE(shell->escape());
    EXPECT_FALSE(album.isOpen());
    EXPECT_TRUE(shell->chatOpen());

    ASSERT_TRUE(album.openAttachment(tile->attachmentId()));
    ASSERT_TRUE(waitUntil([&] { return !album.videoSource().isEmpty(); }));
    // A video that does not play gets its one replacement from the player the album attaches
    // (the video page's own tests).
    EXPECT_FALSE(album.videoFailed());
    EXPECT_TRUE(shell->chatOpen());
    settle();
}

// The newest message is a voice message of Bob's.
class ChatPageVoiceTest : public ChatPageControllerTest {
protected:
    void seedMore() override {
        testserver::ServerAttachment recording;
        recording.id = testserver::ServerState::newId();
        recording.kind = QStringLiteral("audio");
        recording.name = QStringLiteral("voice.m4a");
        recording.contentType = QStringLiteral("audio/mp4");
        recording.sha256 = QString(64, u'b');
        recording.byteSize = 2048;
        recording.durationSeconds = 4;
        auto& message = server->state().addMessage(chatId, bob, QString());
        message.attachments = {recording};
        voiceId = message.id;
    }

    ui::AttachmentTileState* voiceTile() const {
        const model::Message* message = controller->timeline()->messageById(voiceId);
        return message ? controller->timeline()->tileFor(*message) : nullptr;
    }
    QString transcriptionPath() const {
        return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/") + voiceId +
               QStringLiteral("/transcription");
    }
    std::size_t transcriptionRequests() const { return server->log().withPath(transcriptionPath()).size(); }
    // What the actions menu says of the transcript: "expanded", "running" or "".
    QString menuFact() const {
        return controller->actionFacts(*controller->timeline()->messageById(voiceId)).transcription;
    }

    QString voiceId;
};

TEST_F(ChatPageVoiceTest, TheTranscriptIsAskedOnceThenHiddenAndShownFromWhatTheDeviceKeeps) {
    ui::AttachmentTileState* tile = voiceTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->canToggleTranscript());
    EXPECT_EQ(menuFact(), QString());

    // The tile's button: the box opens at once and says it runs; the button goes.
    tile->toggleTranscript();
    EXPECT_TRUE(tile->transcribing());
    EXPECT_TRUE(tile->transcriptVisible());
    EXPECT_FALSE(tile->canToggleTranscript());
    // A second tap while it runs asks nothing more.
    controller->toggleVoiceTranscription(voiceId);
    ASSERT_TRUE(waitUntil([&] { return !tile->transcribing(); }));
    EXPECT_EQ(tile->transcript(), QStringLiteral("这是一段 4 秒的语音"));
    EXPECT_TRUE(tile->transcriptVisible());
    EXPECT_EQ(transcriptionRequests(), 1U);
    settle();
    EXPECT_TRUE(repository->voiceTranscribed(chatId, voiceId));
    EXPECT_EQ(repository->voiceTranscriptCache(chatId, voiceId),
              (chat::VoiceTranscript{QStringLiteral("这是一段 4 秒的语音"), true}));

    // The menu entry hides it and the device remembers it hidden.
    EXPECT_EQ(menuFact(), QStringLiteral("expanded"));
    controller->openMessageActions(voiceId, {});
    controller->chooseMessageAction(QStringLiteral("voice-transcription"));
    settle();
    EXPECT_FALSE(tile->transcriptVisible());
    EXPECT_FALSE(repository->voiceTranscriptCache(chatId, voiceId)->visible);
    EXPECT_EQ(menuFact(), QString());

    // Shown again from the kept text, without a request; the button stays away.
    controller->toggleVoiceTranscription(voiceId);
    settle();
    EXPECT_TRUE(tile->transcriptVisible());
    EXPECT_EQ(tile->transcript(), QStringLiteral("这是一段 4 秒的语音"));
    EXPECT_FALSE(tile->canToggleTranscript());
    EXPECT_EQ(transcriptionRequests(), 1U);
    EXPECT_TRUE(repository->voiceTranscriptCache(chatId, voiceId)->visible);
}

TEST_F(ChatPageVoiceTest, AFailedTranscriptionSaysWhyClosesTheBoxAndMayBeAskedAgain) {
    ui::AttachmentTileState* tile = voiceTile();
    ASSERT_NE(tile, nullptr);
    QSignalSpy notices(shell.get(), &ui::AppShellState::notice);
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"the server refuses: its words",
         [&] { server->state().chat(chatId)->message(voiceId)->redacted = true; },
         QStringLiteral("消息不存在")},
        {"no answer at all",
         [&] {
             server->state().chat(chatId)->message(voiceId)->redacted = false;
             FaultRule dropped;
             dropped.pathPattern = QRegularExpression::escape(transcriptionPath());
             dropped.dropConnection = true;
             server->addFault(dropped);
         },
         QStringLiteral("语音转写暂未完成，请稍后重试")},
    };
    for (const Case& c : cases) {
        c.breakIt();
        notices.clear();
        tile->toggleTranscript();
        ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); })) << c.name;
        EXPECT_EQ(notices.first().at(0).toString(), c.notice) << c.name;
        EXPECT_FALSE(tile->transcribing()) << c.name;
        EXPECT_FALSE(tile->transcriptVisible()) << c.name;
        EXPECT_TRUE(tile->canToggleTranscript()) << c.name;
        EXPECT_EQ(menuFact(), QString()) << c.name;
    }
    server->clearFaults();
    tile->toggleTranscript();
    ASSERT_TRUE(waitUntil([&] { return !tile->transcript().isEmpty(); }));
    EXPECT_EQ(transcriptionRequests(), 3U);
    settle();
}

}  // namespace
}  // namespace corvena::apitest
