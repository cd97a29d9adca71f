// End-to-end encrypted direct chats, their media and their history: files,
// pictures and videos opened with the keys of their messages, and the
// encrypted history revealed, restored, resynced, cleared and recalled.
#include "e2ee_chat_fixture.h"

namespace corvena::apitest {
namespace {

// Bob is given the payload directly through the fixture, so this covers opening alone: no envelope
// has to be fetched or decrypted. The container exists in the object store, and the key to open it
// comes from the payload.
TEST_F(E2eeChatTest, AnEncryptedFileOpensWithTheKeyOfItsMessage) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    const QByteArray plain = QByteArray("minutes of the meeting ").repeated(40);
    // Sealing has to come before the load. The injected message has no envelope, so without the
    // payload already cached it would come back from the load as pending.
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("notes.txt"), QStringLiteral("file"));

    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    ASSERT_EQ(shown.id(), sealed.messageId);
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee());
    // The name checked is the one handed to the seal and carried in the payload. The server's row
    // holds the upload draft's name and the neutral kind "file".
    EXPECT_EQ(shown.attachment()->name(), u"notes.txt");
    // The tile's bytes and the open button at once: one download, one opening.
    auto bytes = b.downloadAttachment(*shown.attachment());
    // Both calls are made before either is awaited. Awaiting the download first would let the
    // second call find a finished result, and the count of one GET below would no longer prove
    // that the two share a transfer.
    auto opened = b.attachmentPlaybackLocation(*shown.attachment());
    EXPECT_EQ(testing::waitForTask(std::move(bytes)), plain);
    QFile file(testing::waitForTask(std::move(opened)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), plain);
    // The object path is built from a fresh file id, so this count covers each GET of the
    // container since the test began.
    EXPECT_EQ(store->requestsTo("GET", sealed.objectPath).size(), 1U);
    // What was opened is kept where only this user can read it.
    const auto permissions = QFileInfo(b.mediaCache().rootPath()).permissions();
    // A folder with mode 0700 passes; 0750 would fail on both ReadGroup and ExeGroup.
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther));
}

// Alice replies once to a text and once to a file, and the private payload she keeps for each
// reply is inspected. Reading her own copy avoids a decryption on Bob's side.
TEST_F(E2eeChatTest, AnEncryptedReplyNamesTheQuotedAttachmentOnlyWhenThereIsOne) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    // The file goes in before the text is sent, because lastMessageId below takes whatever is at
    // the end of the chat. In the other order it would return the file's message as the plain
    // words.
    const Sealed file = sealOnServer(a, QByteArray("quarterly figures"), QStringLiteral("report.pdf"),
                                     QStringLiteral("file"));
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("plain words")));
    const QString words = lastMessageId(direct);
    // The file's message was put straight into the server's state, so Alice has to load the chat
    // before she can quote it.
    testing::waitForTask(a.loadMessages(direct));

    // A missing name means that the reply must not mention an attachment at all.
    const std::vector<std::pair<QString, std::optional<std::string>>> quotes{{words, std::nullopt},
                                                                             {file.messageId, "report.pdf"}};
    for (const auto& [quoted, attachmentName] : quotes) {
        SCOPED_TRACE(attachmentName.value_or("no attachment"));
        testing::waitForTask(a.sendLocal(direct, QStringLiteral("noted"), quoted));
        const auto payload = a.payloadOf(lastMessageId(direct));
        ASSERT_TRUE(payload && payload->reply);
        const api::Json& reply = *payload->reply;
        EXPECT_EQ(reply.value("messageId", std::string()), quoted.toStdString());
        EXPECT_EQ(reply.value("senderId", std::string()), alice.userId.toStdString());
        EXPECT_EQ(reply.value("displayName", std::string()), "Alice");
        if (attachmentName) {
            // The default "-" tells a missing body from an empty one: without the key the value
            // would be "-" and the check would fail, so the body must be present and empty.
            EXPECT_EQ(reply.value("body", std::string("-")), "");
            EXPECT_EQ(reply.value("attachmentName", std::string()), *attachmentName);
        } else {
            EXPECT_EQ(reply.value("body", std::string()), "plain words");
            // The key itself must be absent; an attachmentName holding an empty string would fail
            // here.
            EXPECT_FALSE(reply.contains("attachmentName")) << reply.dump();
        }
    }
}

// Here the picture takes the whole route: Alice seals and uploads it, and Bob decrypts the message
// once it is in view. The picture's fetch can start no earlier than that, since the placeholder
// has no attachment to open.
TEST_F(E2eeChatTest, AnEncryptedPictureDecryptedAsItShowsIsFetchedBeforeItIsOpened) {
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    testing::waitForTask(a.sendAttachment(
        direct, repository::AttachmentDraft{
                    .name = QStringLiteral("photo.png"), .kind = QStringLiteral("image"), .bytes = png}));
    // The finished send task is not taken as proof that the message has its attachment on the
    // server, so the test polls for both before it reads their ids.
    ASSERT_TRUE(waitUntil([&] {
        const auto& messages = server->state().chat(direct)->messages;
        return !messages.empty() && !messages.back().attachments.empty();
    }));
    const QString id = lastMessageId(direct);
    // The upload desk maps the attachment's id to its path in the store, which is needed to count
    // downloads. A missing id makes at() throw instead of yielding an empty path that would match
    // no request.
    const QString object = testserver::MediaUploadDesk::of(*server).attachmentObjects.at(
        server->state().chat(direct)->messages.back().attachments.front().id);

    // Loading only shows the placeholder: nothing to fetch yet.
    testing::waitForTask(b.loadMessages(direct));
    ASSERT_TRUE(b.held(direct).back().e2eePending());
    // Reporting the message as visible is what sets its decryption going; the load before left it
    // pending.
    b.setMessageViewport(QStringLiteral("view"), direct, {id});
    // The timers are manual, so a delay passes when the test fires it. The range from 16 up to but
    // not including 17 picks the 16 ms one-shots, and firing on each poll also catches one that is
    // armed later.
    ASSERT_TRUE(waitUntil([&] {
        fireIn(*bob.timers, milliseconds(16), milliseconds(17));
        const Message shown = b.held(direct).back();
        return !shown.e2eePending() && shown.attachment().has_value();
    }));
    // The picture is fetched by detached work that no returned task stands for. Counting requests
    // before that work has ended could miss the GET, or a second one.
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    const Message shown = b.held(direct).back();
    ASSERT_TRUE(shown.attachment()->e2ee());
    EXPECT_EQ(store->requestsTo("GET", object).size(), 1U);
    // The bytes must equal the PNG as encoded before sending, which shows that the cache yields
    // the opened picture and not its sealed container.
    EXPECT_EQ(testing::waitForTask(b.restoreCachedAttachment(*shown.attachment())), png);

    // A reload finds it readable and fetches nothing again.
    testing::waitForTask(b.loadMessages(direct));
    // Waiting again gives a needless second fetch time to show up before the count is compared.
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    EXPECT_EQ(store->requestsTo("GET", object).size(), 1U);
}

// The first transfer is cut, the second resumes it, and a third request is answered from the
// cache. In between, the test looks through the folders where sealed or opened bytes might linger.
TEST_F(E2eeChatTest, ALargeEncryptedFileResumesItsContainerAndIsOpenedIntoThePrivateCache) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    // Several 512 KiB chunks.
    QByteArray plain(3 * 1048576 + 77, Qt::Uninitialized);
    // The size is 3,145,805 bytes: six full chunks of 524,288 and a seventh of 77, so a short last
    // chunk is covered too.
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // The values run 0, 131, 11 and so on, and repeat after 251 bytes. A chunk's length is not
        // a multiple of 251, so chunks swapped or written at a wrong offset would change the
        // result.
        plain[i] = char((i * 131) % 251);
    }
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("report.pdf"), QStringLiteral("file"));
    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee());

    // The first transfer breaks off halfway; the next one asks only for the rest.
    store->addFault(testserver::StoreFault{"GET", {}, 1, sealed.containerSize / 2, false, std::nullopt});
    // The broken transfer must reach the caller as an error, while the part already received stays
    // usable for the next call.
    EXPECT_THROW(testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment())),
                 api::ApiTransportException);
    const QString path = testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment()));
    const auto gets = store->requestsTo("GET", sealed.objectPath);
    // One GET is the broken transfer and one the resumed transfer; a silent retry inside either
    // call would raise the count.
    ASSERT_EQ(gets.size(), 2U);
    bool ranged = false;
    for (const auto& [name, value] : gets.back().headers) {
        // A range such as "bytes=1572864-" counts as resuming. "bytes=0-" does not, since it asks
        // for the container from its start again.
        ranged = ranged || (name == "range" && value.startsWith("bytes=") && !value.startsWith("bytes=0-"));
    }
    EXPECT_TRUE(ranged) << "the second transfer resumes";

    QFile opened(path);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), plain);
    const QString root = b.mediaCache().rootPath();
    EXPECT_TRUE(QFileInfo(path).absoluteFilePath().startsWith(QFileInfo(root).absoluteFilePath()));
    // All six permission bits of group and others must be clear, the write bits included.
    EXPECT_EQ(QFileInfo(root).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                               QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    // Neither the container nor a half-opened copy is left behind.
    const QDir staging(home.filePath(QStringLiteral("Corvena/attachment-staging")));
    // The sealed container is staged outside the media cache, so this folder is checked separately
    // from the cache's own ".opened" folder.
    EXPECT_TRUE(staging.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(
        QDir(root + QStringLiteral("/.opened")).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    // The wildcards also catch a copy with something added around the name, such as
    // "x-report-1.pdf".
    EXPECT_FALSE(QDir::temp().entryList({QStringLiteral("*report*.pdf")}).size() > 0);

    // Served from the cache from now on.
    EXPECT_EQ(testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment())), path);
    // The count stays at the two GETs from before, so the third call was answered without the
    // store.
    EXPECT_EQ(store->requestsTo("GET", sealed.objectPath).size(), 2U);
}

// The video is opened into a file that a player can use, played again from the cache and then
// removed with its chat. Its progress entry follows the same life: 1.0 once opened, gone after the
// clear.
TEST_F(E2eeChatTest, AnEncryptedVideoBecomesAPlayableCopy) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    // 34 bytes repeated 30,000 times make 1,020,000 bytes, a little under two chunks of 512 KiB,
    // so opening has to join more than one chunk.
    const QByteArray plain = QByteArray("not really a movie, but its bytes ").repeated(30000);
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("clip.mp4"), QStringLiteral("video"));
    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    // The server's row calls the attachment a plain file with a generic content type. That it
    // counts as a video here comes from the payload.
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee() && shown.attachment()->isVideo());

    const QString path = testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment()));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), plain);
    // An attachment without an entry would read as 0.0, so this also proves that progress was
    // recorded under the attachment's flight key.
    EXPECT_DOUBLE_EQ(
        b.videoCacheProgress().value().value(media::PlayableVideos::flightKey(*shown.attachment())), 1.0);
    // The opened copy went into the cache; the transport copy was only passing through.
    EXPECT_TRUE(QDir(b.mediaCache().rootPath() + QStringLiteral("/.opened"))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(QDir(b.mediaCache().rootPath() + QStringLiteral("/.tmp"))
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
    // Played again: no second transfer.
    EXPECT_EQ(testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment())), path);

    // Clearing the chat here takes the opened copy with the message.
    testing::waitForTask(b.clearLocalChat(direct));
    // The path was returned to a caller earlier, yet the clear still deletes the file: a location
    // is valid no longer than its message is kept.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(
        b.videoCacheProgress().value().contains(media::PlayableVideos::flightKey(*shown.attachment())));
}

// All 120 messages are brought into memory first and then hidden behind a boundary, so that paging
// afterwards can be seen to move the boundary and not to fetch.
TEST_F(E2eeChatTest, OlderEncryptedHistoryIsRevealedFortyAtATime) {
    auto& a = start(alice);
    for (int i = 0; i < 120; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    testing::waitForTask(a.loadMessages(direct));
    for (int page = 0; page < 2; ++page) {
        // This goes to the message sync directly, which fetches from the server. With the first
        // load it makes three pages of 40, or 120 messages.
        testing::waitForTask(a.messageSync().loadOlderMessages(direct));
    }
    ASSERT_EQ(a.held(direct).size(), 120);
    // Restored history shows from its 20 newest messages on.
    a.setBoundary(direct, *a.held(direct).at(100).sequence());
    // The boundary was set at index 100 and includes that message, so indexes 100 to 119 show: 20
    // messages.
    EXPECT_EQ(a.messagesFor(direct).size(), 20);
    // There is more to show although the server has nothing older, because hidden messages in
    // memory count as further history.
    EXPECT_TRUE(a.messagePaginationFor(direct).hasMore);
    const std::size_t pagesBefore = requestsEndingWith(QStringLiteral("/messages"));
    // Each step reveals 40 more: 20 becomes 60, then 100, and the last step stops at the 120 that
    // exist.
    for (const int shown : {60, 100, 120}) {
        testing::waitForTask(a.loadOlderMessages(direct));
        EXPECT_EQ(a.messagesFor(direct).size(), shown);
    }
    // Revealing asked the server for nothing.
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/messages")), pagesBefore);
    EXPECT_FALSE(a.messagePaginationFor(direct).hasMore);
}

// The same chat is opened twice: from the server, where a fetched older page shows in full, and
// from disk, where the window starts again at the newest 40 whatever was revealed before.
TEST_F(E2eeChatTest, EncryptedHistoryOpensOnItsNewestMessagesAfterALoadAndAfterARestore) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 100; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    // The latest page shows; an older page from the server shows once merged.
    testing::waitForTask(a.loadMessages(direct));
    // The newest 40 of 100 are m60 to m99; the older page then adds m20 to m59. The first twenty,
    // m0 to m19, are never fetched and so never reach the disk.
    EXPECT_EQ(a.messagesFor(direct).size(), 40);
    testing::waitForTask(a.loadOlderMessages(direct));
    EXPECT_EQ(a.held(direct).size(), 80);
    EXPECT_EQ(a.messagesFor(direct).size(), 80);
    // The second session can restore no more than what has been written, so the history is flushed
    // before that session starts.
    testing::waitForTask(a.flushHistory(direct));

    // From disk alone (the server refuses pages): the newest 40 of 80 show,
    // the rest come 40 at a time without a request.
    server->addFault(
        FaultRule{.method = "GET",
                  .pathPattern = QStringLiteral(".*/chats/") + direct + QStringLiteral("/messages.*"),
                  .status = 503});
    auto& again = start(alice);
    (void)again.messagesFor(direct);
    // The call to messagesFor returns before the stored history is in place, so the test polls
    // until all 80 rows are held.
    ASSERT_TRUE(waitUntil([&] { return again.held(direct).size() == 80; }));
    EXPECT_EQ(again.messagesFor(direct).size(), 40);
    // The rows from disk are m20 to m99, and the newest 40 of them begin at m60.
    EXPECT_EQ(again.messagesFor(direct).front().text(), u"m60");
    EXPECT_TRUE(again.messagePaginationFor(direct).hasMore);
    testing::waitForTask(again.loadOlderMessages(direct));
    EXPECT_EQ(again.messagesFor(direct).size(), 80);
    EXPECT_EQ(again.messagesFor(direct).front().text(), u"m20");
}

// When the link comes back, every opened chat is checked again: encrypted
// history that a view shows is reloaded and keeps the older messages the user
// revealed; encrypted history that no view shows is left as it is; plain
// chats are reloaded either way.

TEST_F(E2eeChatTest, TheRevealedWindowOutlastsTheResyncAfterAReconnect) {
    // Alice needs the realtime link, since its return is what starts the resync.
    auto& a = start(alice, true);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 100; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    server->state().addMessage(group, bob.userId, QStringLiteral("plain"));
    // Loading the group makes it an opened chat that the resync checks. It serves as the plain
    // counterpart to the encrypted chat.
    testing::waitForTask(a.loadMessages(group));
    testing::waitForTask(a.loadMessages(direct));
    testing::waitForTask(a.loadOlderMessages(direct));
    ASSERT_EQ(a.messagesFor(direct).size(), 80);
    ASSERT_EQ(a.messagesFor(direct).front().text(), u"m20");

    const auto pagesOf = [&](const QString& chatId) {
        return server->log()
            .withPath(QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"))
            .size();
    };
    // The link drops, a message arrives meanwhile, the link is back and the resync has run.
    const auto reconnect = [&](const QString& missed) {
        // The order matters: the message is added once the client has noticed the drop, so no live
        // event can deliver it and the resync has to find it.
        auto& link = *a.realtimeTransport();
        ASSERT_TRUE(server->realtime().drop());
        ASSERT_TRUE(waitUntil([&] { return link.status() == api::RealtimeStatus::reconnecting; }));
        server->state().addMessage(direct, bob.userId, missed);
        // The number of runs is read before reconnecting; read afterwards, it might already
        // include the new run, and the wait below would never end.
        const int runs = a.resync().runsStarted();
        link.reconnect();
        ASSERT_TRUE(waitUntil([&] { return a.resync().runsStarted() > runs; }));
        // A higher run count says that a resync has started, not that it has finished, so its end
        // is awaited separately.
        testing::waitForTask(a.resync().idle());
    };

    // One visible message is enough for the chat to count as shown by a view.
    a.setMessageViewport(QStringLiteral("view"), direct, {a.messagesFor(direct).back().id()});
    std::size_t directPages = pagesOf(direct);
    std::size_t groupPages = pagesOf(group);
    reconnect(QStringLiteral("while away"));
    EXPECT_GT(pagesOf(direct), directPages);
    EXPECT_GT(pagesOf(group), groupPages);
    // The window grows from 80 to 81 and still begins at m20. A window fixed at the newest 80
    // would have slid on to m21.
    ASSERT_EQ(a.messagesFor(direct).size(), 81);
    EXPECT_EQ(a.messagesFor(direct).front().text(), u"m20");
    EXPECT_EQ(a.messagesFor(direct).back().text(), u"while away");

    a.clearMessageViewport(QStringLiteral("view"));
    directPages = pagesOf(direct);
    groupPages = pagesOf(group);
    reconnect(QStringLiteral("unseen"));
    // With the viewport cleared, the encrypted chat gets no request at all, while the group is
    // still reloaded. The new message therefore stays unknown and the chat keeps its 81.
    EXPECT_EQ(pagesOf(direct), directPages);
    EXPECT_GT(pagesOf(group), groupPages);
    EXPECT_EQ(a.messagesFor(direct).size(), 81);
    EXPECT_EQ(a.messagesFor(direct).front().text(), u"m20");
}

// The server still has all 60 messages after a local clear, so paging has to be stopped on the
// client, or the cleared history would come back.
TEST_F(E2eeChatTest, ALocalClearEndsPagingIntoWhatWasCleared) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 60; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    testing::waitForTask(a.loadMessages(direct));
    // The first page brings 40 of the 60, which leaves 20 older ones on the server.
    ASSERT_TRUE(a.messagePaginationFor(direct).hasMore);
    testing::waitForTask(a.clearLocalChat(direct));
    EXPECT_FALSE(a.messagePaginationFor(direct).hasMore);
    // The count is taken after the clear, so a request made by the clear itself would not be
    // mistaken for paging.
    const std::size_t pages = requestsEndingWith(QStringLiteral("/messages"));
    testing::waitForTask(a.loadOlderMessages(direct));
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/messages")), pages);
    EXPECT_TRUE(a.messagesFor(direct).isEmpty());
}

// A live event brings a message whose envelope cannot be had. The client is expected to answer
// with one small read of the newest rows, recognised by its limit of 10.
TEST_F(E2eeChatTest, ARealtimeMessageThatStaysPendingIsReadAgainFromTheNewestRows) {
    auto& a = start(alice, true);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(a.loadMessages(direct));
    // Bob must not send before the link is up, or the message would not reach Alice as a live
    // event.
    ASSERT_TRUE(waitUntil([&] { return a.realtimeTransport()->status() == api::RealtimeStatus::connected; }));
    const auto newestReads = [&] {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count +=
                record.method == "GET" &&
                        record.path == QStringLiteral("/v1/chats/") + direct + QStringLiteral("/messages") &&
                        record.query.contains(QStringLiteral("limit=10"))
                    ? 1
                    : 0;
        }
        return count;
    };
    // No envelope yet for Alice's device: the event's message stays pending.
    server->addFault(FaultRule{.method = "GET", .pathPattern = QStringLiteral(".*/envelope"), .status = 404});
    // The fault for envelopes is in place before the send, because Alice may ask for hers as soon
    // as the event arrives.
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("while you wait")));
    const QString id = lastMessageId(direct);
    ASSERT_TRUE(waitUntil([&] {
        const auto held = a.held(direct);
        return std::any_of(held.begin(), held.end(),
                           [&](const Message& message) { return message.id() == id; });
    }));
    for (const Message& message : a.held(direct)) {
        if (message.id() == id) {
            EXPECT_TRUE(message.e2eePending());
        }
    }
    // Exactly one read is expected: zero would leave the pending message unchecked, and more would
    // mean repeated reads while the envelope is still refused.
    EXPECT_EQ(newestReads(), 1U);
    server->clearFaults();
}

// Two messages are recalled, one while Alice is connected and one while she has no session. After
// each, both the views and the decrypted rows on disk are checked, since clearing one would not
// prove the other.
TEST_F(E2eeChatTest, APeersRecallTakesTheEncryptedTextLiveAndFromTheHistoryOfALaterSession) {
    auto& a = start(alice, true);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(a.loadMessages(direct));
    QStringList sent;
    for (const char* text : {"before", "the secret plan", "the backup plan", "after"}) {
        testing::waitForTask(b.sendLocal(direct, QString::fromUtf8(text)));
        sent << lastMessageId(direct);
    }
    // Alice reads them as they arrive and show, and keeps them on disk.
    ASSERT_TRUE(waitUntil([&] { return a.held(direct).size() >= 4; }));
    a.setMessageViewport(QStringLiteral("view"), direct, sent);
    // The helper waits until the text is decrypted and no longer pending. Both plans must get that
    // far before the flush, or the disk would have no plaintext whose removal could be tested.
    EXPECT_TRUE(shows(alice, sent.at(2), QStringLiteral("the backup plan")));
    EXPECT_TRUE(shows(alice, sent.at(1), QStringLiteral("the secret plan")));
    testing::waitForTask(a.flushHistory(direct));

    // The namespace is copied out because the lambda below still needs it after this repository
    // has been destroyed.
    const QString space = a.cacheNamespace();
    // Which of the two plans the encrypted history on disk still holds.
    const auto plansOnDisk = [&] {
        // The history is read through a separate cipher and store built on the same namespace and
        // secrets, so the answer comes from the disk and not from the repository's memory.
        e2ee::SecureHistoryCipher cipher(space, alice.secrets.get(),
                                         [](int count) { return crypto::randomBytes(count); });
        e2ee::MessageHistoryStore history(space, cipher);
        const auto page = testing::waitForTask(history.readPage(direct));
        QStringList plans;
        // A page that cannot be read counts as having no rows.
        for (const api::Json& row : page ? page->rows : std::vector<api::Json>()) {
            for (const char* plan : {"secret plan", "backup plan"}) {
                // The whole row is searched, not just its text field, so a copy of the plan left
                // in another field would be found as well.
                if (row.dump().find(plan) != std::string::npos) {
                    plans << QString::fromUtf8(plan);
                }
            }
        }
        return plans;
    };
    // This baseline gives the later checks their meaning: an empty result after the recalls would
    // prove nothing if the plans had never been stored.
    ASSERT_EQ(plansOnDisk(), (QStringList{"secret plan", "backup plan"}));

    // The recalled messages keep their place in the chat, without their text.
    const auto expectRecalledInPlace = [&](const QList<Message>& shown, const QStringList& recalled) {
        QStringList ids;
        for (const Message& message : shown) {
            if (sent.contains(message.id())) {
                ids << message.id();
            }
            EXPECT_EQ(message.redacted(), recalled.contains(message.id())) << message.id().toStdString();
            if (message.redacted()) {
                EXPECT_TRUE(message.text().isEmpty()) << message.text().toStdString();
            }
        }
        // Comparing the complete list of ids catches a recalled message that was dropped as well
        // as one that changed its place.
        EXPECT_EQ(ids, sent);
    };
    // Live: the realtime recall.
    testing::waitForTask(b.recallMessage(direct, sent.at(1)));
    ASSERT_TRUE(waitUntil([&] {
        const auto held = a.held(direct);
        return std::any_of(held.begin(), held.end(), [&](const Message& message) {
            return message.id() == sent.at(1) && message.redacted();
        });
    }));
    {
        SCOPED_TRACE("live");
        expectRecalledInPlace(a.messagesFor(direct), {sent.at(1)});
    }
    // The recall changes memory first; without the flush the disk might still hold the old row
    // when it is read.
    testing::waitForTask(a.flushHistory(direct));
    EXPECT_EQ(plansOnDisk(), QStringList{"backup plan"});

    // Away: a recall that only the server's history tells the next session.
    alice.repo.reset();
    // Alice's repository is already gone, so this recall cannot reach her live.
    testing::waitForTask(b.recallMessage(direct, sent.at(2)));
    // The new session has no realtime link, which leaves the loaded history as its source for the
    // second recall.
    auto& again = signIn(alice, SignIn{.realtime = false});
    again.openChat(direct);
    testing::waitForTask(again.loadMessages(direct));
    {
        SCOPED_TRACE("from the history");
        // The first recall has to survive the change of session as well, so both messages must now
        // be without text.
        expectRecalledInPlace(again.messagesFor(direct), {sent.at(1), sent.at(2)});
    }
    testing::waitForTask(again.flushHistory(direct));
    EXPECT_TRUE(plansOnDisk().isEmpty()) << plansOnDisk().join(u',').toStdString();
}

}  // namespace
}  // namespace corvena::apitest
