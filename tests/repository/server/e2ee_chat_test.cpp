// End-to-end encrypted direct chats between two signed-in repositories (two
// users) on the local test server with the real Olm library: switching the
// mode, sending, decryption as the views show messages, refused forwards and
// senders, a changed peer key, timed decrypt retries, drafts and local clears.
#include "e2ee_chat_fixture.h"

namespace corvena::apitest {
namespace {

TEST_F(E2eeChatTest, TextsGoBothWaysEncryptedAndAreReadWhenShown) {
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    EXPECT_EQ(a.encryptionForChat(direct).version(), 1);

    testing::waitForTask(a.sendLocal(direct, QStringLiteral("hello bob")));
    const QString first = lastMessageId(direct);
    // The server only relays envelopes: no plain send, and an empty body.
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/v1/chats/") + direct + QStringLiteral("/messages")), 0U);
    EXPECT_TRUE(server->state().chat(direct)->messages.back().text.isEmpty());
    // The row is asserted to exist before `back()` reads it, because `back()` on an empty list is
    // undefined and would take down the whole test run.
    ASSERT_FALSE(a.held(direct).isEmpty());
    EXPECT_EQ(a.held(direct).back().text(), u"hello bob");

    testing::waitForTask(b.loadMessages(direct));
    // Loading brings the row, and naming its id in the viewport is what sets decryption going.
    // Without this call Bob would hold the message as a placeholder.
    b.setMessageViewport(QStringLiteral("view"), direct, {first});
    EXPECT_TRUE(shows(bob, first, QStringLiteral("hello bob")));

    // The third argument is the id replied to. Alice's copy of this answer must quote "hello bob"
    // in clear, which the loop below checks from her side.
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("hi alice"), first));
    const QString second = lastMessageId(direct);
    testing::waitForTask(a.loadMessages(direct));
    a.setMessageViewport(QStringLiteral("view"), direct, {first, second});
    EXPECT_TRUE(shows(alice, second, QStringLiteral("hi alice")));
    // The loop checks nothing if the id is absent, so it relies on the `shows` check above. The
    // reply is asserted before it is dereferenced.
    for (const Message& message : a.messagesFor(direct)) {
        if (message.id() == second) {
            ASSERT_TRUE(message.reply());
            EXPECT_EQ(message.reply()->body(), u"hello bob");
        }
    }
    // Each envelope is acknowledged once the plaintext is on disk.
    testing::waitForTask(a.flushHistory(direct));
    testing::waitForTask(b.flushHistory(direct));
    // Two messages crossed, so one acknowledgement from each reader is expected. They go out as
    // background tasks that can outlast `flushHistory`, hence the polling instead of a direct
    // count.
    EXPECT_TRUE(waitUntil([&] { return requestsEndingWith(QStringLiteral("/ack")) >= 2; }));

    // A reload keeps what was decrypted.
    testing::waitForTask(b.loadMessages(direct));
    EXPECT_TRUE(shows(bob, first, QStringLiteral("hello bob")));
}

TEST_F(E2eeChatTest, AnEnvelopeIsAcknowledgedOnceByTheFirstHistoryWriteThatSucceeds) {
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    // A file stands where Bob's history of the chat belongs: its writes fail.
    const QString folder = home.path() + QStringLiteral("/Ruvex/message-history/") +
                           crypto::sha256Hex(b.cacheNamespace().toUtf8()) + u'/' +
                           crypto::sha256Hex(direct.toUtf8());
    ASSERT_FALSE(QFileInfo::exists(folder));
    // Only the parent directories are made. The last component must stay free, because the file
    // that takes the folder's place is created there by the open below.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    testing::waitForTask(a.sendLocal(direct, QStringLiteral("keep me")));
    const QString id = lastMessageId(direct);
    const QString ack = id + QStringLiteral("/ack");
    testing::waitForTask(b.loadMessages(direct));
    b.setMessageViewport(QStringLiteral("view"), direct, {id});
    ASSERT_TRUE(shows(bob, id, QStringLiteral("keep me")));
    // The text was readable just before this, so decryption does not depend on the disk. The flush
    // is where the failed write surfaces, both as an exception and in `persistenceError`.
    EXPECT_THROW(testing::waitForTask(b.flushHistory(direct)), StateException);
    ASSERT_TRUE(b.persistenceError().has_value());
    // Counting zero acknowledgements means something only when no background task is left that
    // could still send one, so the test waits for them to end first.
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    // Not on disk: the envelope stays on the server.
    EXPECT_EQ(requestsEndingWith(ack), 0U);

    ASSERT_TRUE(QFile::remove(folder));
    // With the blocker gone the same flush call writes what is still owed. It also clears the
    // stored error and releases the acknowledgement that was held back.
    testing::waitForTask(b.flushHistory(direct));
    EXPECT_FALSE(b.persistenceError().has_value());
    EXPECT_TRUE(waitUntil([&] { return requestsEndingWith(ack) == 1; }));

    // Later writes of the chat do not acknowledge it again.
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("got it"), id));
    // Bob's reply gives the chat something new to write, so this flush is a real second write. The
    // tasks are again waited out before the count is compared with 1.
    testing::waitForTask(b.flushHistory(direct));
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    EXPECT_EQ(requestsEndingWith(ack), 1U);
}

TEST_F(E2eeChatTest, ARepositoryDestroyedWhileItsAcknowledgementIsUnansweredEndsQuietly) {
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("slow ack")));
    const QString id = lastMessageId(direct);
    const QString ack = id + QStringLiteral("/ack");
    constexpr milliseconds kHeld(1500);
    // The fault matches just this message's acknowledgement and is used once. The request is
    // recorded while its answer is held for 1500 ms, which leaves time to destroy the repository
    // in between.
    server->addFault(
        {.method = "POST", .pathPattern = QStringLiteral(".*/") + ack, .uses = 1, .delay = kHeld});

    testing::waitForTask(b.loadMessages(direct));
    b.setMessageViewport(QStringLiteral("view"), direct, {id});
    ASSERT_TRUE(shows(bob, id, QStringLiteral("slow ack")));
    testing::waitForTask(b.flushHistory(direct));
    ASSERT_TRUE(waitUntil([&] { return requestsEndingWith(ack) == 1; }));
    // The acknowledgement is the one task still running.
    ASSERT_EQ(b.detachedRunning(), 1);

    // The count of 1 above shows that the acknowledgement is still in flight at this point. If it
    // had already finished, the destruction would not exercise the late answer at all.
    bob.repo.reset();
    // The held answer comes back after the repository is gone.
    QElapsedTimer passes;
    passes.start();
    // Events are processed for 1500 + 500 = 2000 ms. The hold began before the timer did, so the
    // late answer falls within this window, and it can only be delivered while the event loop
    // runs.
    while (passes.elapsed() < kHeld.count() + 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // The failure was only logged; the next session still reads the message.
    auto& again = start(bob);
    testing::waitForTask(again.loadMessages(direct));
    again.setMessageViewport(QStringLiteral("view"), direct, {id});
    EXPECT_TRUE(shows(bob, id, QStringLiteral("slow ack")));
}

TEST_F(E2eeChatTest, TheModeSwitchIsSettledByOneFreshReadAfterAConflict) {
    auto& a = start(alice);
    // A group is refused on the client with the message that only direct chats support the
    // encryption. The request count that follows confirms that the server was not asked.
    EXPECT_EQ(failureOf<api::ApiException>(a.setChatEncryption(group, true)).message(),
              u"仅私聊支持端到端加密");
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/encryption")), 0U);

    // Another device switched first: the conflict shows the requested mode at a newer version.
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("e2ee"), 1};
    // Alice still holds the state from before the edit, so her request conflicts. The fresh read
    // shows the mode she asked for, and the call therefore succeeds with version 1 taken from the
    // server.
    testing::waitForTask(a.setChatEncryption(direct, true));
    EXPECT_TRUE(a.encryptionForChat(direct).enabled());
    EXPECT_EQ(a.encryptionForChat(direct).version(), 1);

    // It switched back meanwhile: the conflict stands.
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("standard"), 3};
    // Alice holds version 1 with encryption on, while the server is at version 3 in standard mode.
    // The fresh read disagrees with her request, so the 409 reaches the caller. What was read is
    // still kept, as the two checks after it show.
    const auto refused = failureOf<api::ApiException>(a.setChatEncryption(direct, true));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(a.encryptionForChat(direct).mode(), u"standard");
    EXPECT_EQ(a.encryptionForChat(direct).version(), 3);
}

TEST_F(E2eeChatTest, EncryptedMessagesAreNotForwarded) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("secret")));
    const QString secret = lastMessageId(direct);
    // The refusal has the form of a server conflict, status 409, but is made locally: no request
    // ending in `/forwards` is recorded.
    const auto refused = failureOf<api::ApiException>(
        a.forwardMessage(direct, secret, group, QStringLiteral("forward-1"), {secret}));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.message(), u"端到端加密消息暂不支持转发");
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/forwards")), 0U);

    // A plain message still goes.
    testing::waitForTask(a.sendLocal(group, QStringLiteral("plain")));
    const QString plain = lastMessageId(group);
    testing::waitForTask(a.forwardMessage(group, plain, group, QStringLiteral("forward-2"), {plain}));
    EXPECT_TRUE(a.held(group).back().forwarded());
}

TEST_F(E2eeChatTest, AChangedPeerKeyBlocksSendingUntilConfirmed) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("before")));

    // Bob's device comes back with a new account under the same device id.
    auto bobApi = client(server->httpOrigin(), bob.token);
    // This second cipher is built on Bob's own secret store, so `localAccount` yields the account
    // his repository registered. Its device id is what the replacement account has to reuse.
    e2ee::OlmMessageCipher reader(bobApi, bob.userId, bob.secrets.get());
    const auto library = reader.identity().binding();
    const e2ee::OlmLocalAccount old = testing::waitForTask(reader.identity().localAccount());
    const std::string pickleKey = std::string(43, 'A') + "=";
    // The new account is created in the library alone and is known to the server only after the
    // registration below. It keeps `old.deviceId`, since another id would make it an additional
    // device, not a changed key.
    const Json created = library->createAccount(old.deviceId, pickleKey, bob.userId);
    const Json keys = library->generateOneTimeKeys(created.at("accountPickle").get<std::string>(),
                                                   old.deviceId, 0, pickleKey, bob.userId);
    api::OlmDeviceRegistration registration{
        old.deviceId,
        QStringLiteral("desktop"),
        7,
        QString::fromStdString(keys.at("identityKey").get<std::string>()),
        QString::fromStdString(keys.at("curve25519Key").get<std::string>()),
        QString::fromStdString(keys.at("deviceKeySignature").get<std::string>()),
        {}};
    // The one-time keys come from the new account as well, so the registration is consistent in
    // itself and differs from the old one in its keys.
    for (const Json& key : keys.at("oneTimeKeys")) {
        registration.oneTimePreKeys.push_back(api::OlmOneTimeKey::fromJson(key));
    }
    // The server must report a changed identity here. Without that the refusal expected next would
    // have no cause.
    ASSERT_TRUE(testing::waitForTask(bobApi->registerOlmDevice(registration)).identityChanged);

    const auto refused = failureOf<api::ApiException>(a.sendLocal(direct, QStringLiteral("after")));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.message(), u"设备安全密钥已变化，请在聊天顶部核实新设备");
    // The change is kept as pending and scoped to the chat: the direct chat lists one entry with
    // the old device id and the new key, and the group lists none.
    const auto changes = a.pendingOlmIdentityChangesForChat(direct);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes.front().deviceId, old.deviceId);
    EXPECT_EQ(changes.front().newKey, registration.identityKey);
    EXPECT_TRUE(a.pendingOlmIdentityChangesForChat(group).empty());

    // A confirmation of another key is refused and keeps the change.
    auto stale = changes.front();
    // Putting the previous key in place of the new one imitates a confirmation given for a key
    // that is no longer the pending one. It must be refused, and the entry must stay so that the
    // user can check again.
    stale.newKey = stale.previousKey;
    EXPECT_EQ(failureOf<api::ApiException>(a.acceptOlmIdentityChange(direct, stale)).message(),
              u"设备安全密钥已再次变化，请重新核实");
    ASSERT_EQ(a.pendingOlmIdentityChangesForChat(direct).size(), 1U);

    // Accepting the entry exactly as it was reported removes it, and the text that was refused
    // before then goes out.
    testing::waitForTask(a.acceptOlmIdentityChange(direct, changes.front()));
    EXPECT_TRUE(a.pendingOlmIdentityChangesForChat(direct).empty());
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("after")));
    EXPECT_EQ(a.held(direct).back().text(), u"after");
}

TEST_F(E2eeChatTest, AMessageFromSomeoneOutsideTheDirectChatIsRefusedUnread) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    const QString forged = injectEncrypted(carol);
    testing::waitForTask(a.loadMessages(direct));
    a.setMessageViewport(QStringLiteral("view"), direct, {forged});
    // The 16 ms timer that starts decryption runs when the test fires it, so each poll fires it
    // again in case it was armed late. The emptiness check keeps `back()` off an empty list.
    EXPECT_TRUE(waitUntil([&] {
        fireIn(*alice.timers, milliseconds(16), milliseconds(17));
        const auto held = a.held(direct);
        return !held.isEmpty() && held.back().e2eeUnavailable();
    }));
    EXPECT_EQ(a.held(direct).back().text(), u"加密消息或附件格式异常");
    // The sender is rejected before the envelope is asked for, so a message from an outsider costs
    // no fetch.
    EXPECT_EQ(requestsEndingWith(forged + QStringLiteral("/envelope")), 0U);
}

TEST_F(E2eeChatTest, APrivateMessageIsReadOnlyInTheDirectChatOfItsSender) {
    const QString withCarol =
        server->state().addChat(QStringLiteral("direct"), QString(), {alice.userId, carol}).id;
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("meet at six")));
    // The message is taken by value, because it is inserted into other chats below and must not
    // depend on the list it came from.
    const testserver::ServerMessage sent = server->state().chat(direct)->messages.back();
    // The server sets Bob's private message where he never wrote it.
    const QStringList elsewhere{group, withCarol};
    for (const QString& chatId : elsewhere) {
        server->state().copyMessageInto(chatId, sent);
    }
    // The message as Alice's view of the chat leaves it once decryption settled.
    const auto settled = [&](const QString& chatId) {
        // Each call loads the chat and moves the same viewport to it, so that one helper serves
        // both the copies and the genuine message.
        testing::waitForTask(a.loadMessages(chatId));
        a.setMessageViewport(QStringLiteral("view"), chatId, {sent.id});
        std::optional<Message> found;
        EXPECT_TRUE(waitUntil([&] {
            fireIn(*alice.timers, milliseconds(16), milliseconds(17));
            for (const Message& message : a.held(chatId)) {
                // A row that is still pending has no outcome yet. It is taken only once decryption
                // has either produced text or refused the message.
                if (message.id() == sent.id && !message.e2eePending()) {
                    found = message;
                }
            }
            return found.has_value();
        }));
        // On a timeout an empty message is returned, so the caller's text checks fail normally and
        // no empty optional is dereferenced.
        return found.value_or(Message(Message::Fields{}));
    };
    const auto expectRefused = [&](const QString& chatId) {
        SCOPED_TRACE(chatId == group ? "group" : "direct chat with Carol");
        const Message refused = settled(chatId);
        EXPECT_TRUE(refused.e2eeUnavailable());
        EXPECT_EQ(refused.text(), u"加密消息或附件格式异常");
    };
    for (const QString& chatId : elsewhere) {
        expectRefused(chatId);
    }
    // Nothing was fetched for the copies: the envelope still opens where it belongs.
    EXPECT_EQ(requestsEndingWith(sent.id + QStringLiteral("/envelope")), 0U);
    // The genuine chat is read only after both copies were refused and no envelope request was
    // counted, so this is the first time the envelope is opened.
    const Message read = settled(direct);
    EXPECT_FALSE(read.e2eeUnavailable());
    EXPECT_EQ(read.text(), u"meet at six");
    // Once this device knows the text, the copies still show none of it.
    for (const QString& chatId : elsewhere) {
        expectRefused(chatId);
    }
}

TEST_F(E2eeChatTest, DecryptRetriesRunOnTheSchedulesOfTheirFailure) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    struct Case {
        const char* name;
        std::optional<int> envelopeStatus;  // none: no envelope for this device
        // Each retry is due between its step and the step plus the jitter. For the missing
        // envelope the first falls between 450 and 700 ms, and for status 425 between 2000 and
        // 3000 ms.
        milliseconds steps[3];
        milliseconds jitter;
        // After the three retries: given up on this device, or still waiting for more.
        bool notOnDevice;
    };
    const Case cases[] = {
        {"envelope not yet here",
         std::nullopt,
         {milliseconds(450), milliseconds(1500), milliseconds(4000)},
         milliseconds(250),
         true},
        {"server not ready",
         425,
         {milliseconds(2000), milliseconds(5000), milliseconds(15000)},
         milliseconds(1000),
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QString id = injectEncrypted(bob.userId);
        if (item.envelopeStatus) {
            // The fault has to answer the first attempt and all three retries, so it is left in
            // place until `clearFaults` at the end of the case.
            server->addFault(
                FaultRule{.method = "GET",
                          .pathPattern = QStringLiteral(".*/messages/") + id + QStringLiteral("/envelope"),
                          .status = *item.envelopeStatus});
        }
        const auto state = [&] {
            for (const Message& message : a.held(direct)) {
                if (message.id() == id) {
                    return message;
                }
            }
            // A missing row is reported as a failure, and an empty message is returned so that the
            // expression using it stays valid.
            ADD_FAILURE() << "message not held";
            return Message(Message::Fields{});
        };
        testing::waitForTask(a.loadMessages(direct));
        a.setMessageViewport(QStringLiteral("view"), direct, {id});
        // This fires the short timer behind the viewport change, which makes the first attempt.
        // The loop below then covers the three retries.
        ASSERT_TRUE(waitUntil([&] { return fireIn(*alice.timers, milliseconds(16), milliseconds(17)); }));
        for (const milliseconds step : item.steps) {
            // The attempt before has answered and armed its retry; the
            // history write's timers (450 ms, 2 s) may fire along, harmlessly.
            ASSERT_TRUE(waitUntil([&] { return a.retryArmed(id); }))
                << "no retry armed before " << step.count();
            // The wait for `retryArmed` matters here: the history timers of 450 ms and 2 s lie
            // inside the first window of the two cases, and firing one of them alone would satisfy
            // this check without any retry.
            ASSERT_TRUE(waitUntil([&] { return fireIn(*alice.timers, step, step + item.jitter); }))
                << "no retry after " << step.count() << " ms";
        }
        if (item.notOnDevice) {
            // After the third retry the row is marked as not on this device. It is still held,
            // which `state` needs, but `messagesFor` leaves it out.
            EXPECT_TRUE(waitUntil([&] { return state().e2eeNotOnDevice(); }));
            EXPECT_FALSE(a.messagesFor(direct).contains(state()));
        } else {
            // The fourth retry waits a minute; the message stays a placeholder meanwhile.
            EXPECT_TRUE(waitUntil([&] {
                // The longest window above ends at 16000 ms, so a live timer of 60000 ms or more
                // cannot be one of the first three retries.
                const auto live = alice.timers->live();
                return std::any_of(live.begin(), live.end(),
                                   [](const auto& timer) { return timer->delay >= milliseconds(60000); });
            }));
            EXPECT_TRUE(state().e2eePending());
        }
        // Both cases run in the same chat with the same repository. The fault and the viewport are
        // withdrawn so that the next case starts with its own message alone.
        server->clearFaults();
        a.clearMessageViewport(QStringLiteral("view"));
    }
}

TEST_F(E2eeChatTest, DraftsOfEncryptedChatsStayOffTheDisk) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    a.setDraft(direct, QStringLiteral("secret draft"));
    a.setDraft(group, QStringLiteral("plain draft"));
    EXPECT_EQ(a.draftFor(direct), u"secret draft");
    // Listeners hear of the memory draft once, after the burst.
    EXPECT_TRUE(fireIn(*alice.timers, milliseconds(350), milliseconds(351)));
    // The flush and the destruction of the repository come before the file is opened, so the bytes
    // read are the final ones.
    testing::waitForTask(a.flush());
    alice.repo.reset();

    QFile file(folder.filePath(QStringLiteral("alice.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Finding the group's draft proves that drafts do reach this file. Only then does the absence
    // of the encrypted chat's draft say anything.
    EXPECT_TRUE(stored.contains(QStringLiteral("plain draft").toUtf8()));
    EXPECT_FALSE(stored.contains(QStringLiteral("secret draft").toUtf8()));

    auto& again = start(alice);
    EXPECT_EQ(again.draftFor(direct), QString());
    EXPECT_EQ(again.draftFor(group), u"plain draft");
}

TEST_F(E2eeChatTest, ALocalClearTakesRowsAndEncryptedMedia) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    // The attachment is added to the server's copy of a message. It has to happen before
    // `loadMessages`, or the repository would not know which files belong to which row.
    const auto withFile = [&](const QString& messageId, const QString& fileId) {
        auto& chat = *server->state().chat(direct);
        for (auto& message : chat.messages) {
            if (message.id == messageId) {
                message.attachments.push_back(testserver::ServerAttachment{
                    fileId, QStringLiteral("a.bin"), QStringLiteral("file"),
                    QStringLiteral("application/octet-stream"), QString(64, u'a'), 3});
            }
        }
    };
    const QString sealedFile = testserver::ServerState::newId();
    const QString plainFile = testserver::ServerState::newId();
    withFile(injectEncrypted(bob.userId), sealedFile);
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("text")));
    withFile(server->state().addMessage(direct, bob.userId, QStringLiteral("plain")).id, plainFile);
    testing::waitForTask(a.loadMessages(direct));
    // Bob's sealed message, Alice's text and Bob's plain one, beside the service's line.
    const auto held = a.held(direct);
    // Switching the encryption on leaves a service line in the chat. It is counted apart, so four
    // held rows less that line give the three messages.
    const auto serviceLines = std::count_if(held.begin(), held.end(), [](const Message& message) {
        return message.systemEvent() == QStringLiteral("chat_encryption_changed");
    });
    EXPECT_EQ(serviceLines, 1);
    ASSERT_EQ(held.size() - serviceLines, 3);

    auto& cache = a.mediaCache();
    const QString thumbnails = direct + QStringLiteral(":thumbnails");
    // The sealed file is cached under its id and again with the ciphertext suffix, and its
    // thumbnail under a separate scope below. The clear has to find all three from the one
    // attachment.
    for (const QString& key : {sealedFile, sealedFile + QStringLiteral("-e2ee-ciphertext"), plainFile}) {
        testing::waitForTask(cache.put(direct, key, QByteArray("abc")));
    }
    testing::waitForTask(cache.put(thumbnails, sealedFile, QByteArray("png")));

    testing::waitForTask(a.clearLocalChat(direct));
    EXPECT_TRUE(a.held(direct).isEmpty());
    EXPECT_TRUE(a.messagesFor(direct).isEmpty());
    EXPECT_FALSE(testing::waitForTask(cache.get(direct, sealedFile)));
    EXPECT_FALSE(testing::waitForTask(cache.get(direct, sealedFile + QStringLiteral("-e2ee-ciphertext"))));
    EXPECT_FALSE(testing::waitForTask(cache.get(thumbnails, sealedFile)));
    // A plain message's media is not the encrypted history's to remove.
    EXPECT_TRUE(testing::waitForTask(cache.get(direct, plainFile)));

    // Nothing up to the clearing point comes back with a reload.
    testing::waitForTask(a.loadMessages(direct));
    EXPECT_TRUE(a.messagesFor(direct).isEmpty());
}

TEST_F(E2eeChatTest, RemarksCountTheCharactersTheUserSees) {
    auto& a = start(alice);
    // Five code points, one character.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString remarks = QStringLiteral("/v1/users/me/remarks/") + bob.userId;
    // Fifty families are 250 code points but 50 visible characters, so the limit cannot be
    // counting code points. The two leading spaces are trimmed and do not count.
    testing::waitForTask(a.setUserRemark(bob.userId, QStringLiteral("  ") + family.repeated(50)));
    EXPECT_EQ(a.userRemark(bob.userId), family.repeated(50));
    const std::size_t sent = requestsEndingWith(remarks);
    EXPECT_EQ(sent, 1U);
    EXPECT_EQ(failureOf<api::ApiException>(a.setUserRemark(bob.userId, family.repeated(51))).message(),
              u"备注最多 50 个字");
    // One character more is refused before a request is made, and the remark stored earlier stays
    // as it was.
    EXPECT_EQ(requestsEndingWith(remarks), sent);
    EXPECT_EQ(a.userRemark(bob.userId), family.repeated(50));
}

}  // namespace
}  // namespace corvena::apitest
