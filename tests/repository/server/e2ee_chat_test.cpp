// End-to-end encrypted direct chats between two signed-in repositories (two
// users) on the local test server with the real Olm library: switching the
// mode, sending, decryption as the views show messages, refused forwards and
// senders, a changed peer key, timed decrypt retries, drafts and local clears.
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_attachment_cipher.h"
#include "core/e2ee/jwe_compact.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/message_sync.h"
#include "core/repository/video_cache_progress.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/store_backed_server.h"

namespace corvena::apitest {
namespace {

using model::Message;
using repository::server::ApiSocialRepository;
using std::chrono::milliseconds;

class E2eeRepository final : public ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;

    QList<Message> held(const QString& chatId) const {
        return _reading._messagesByChat.value(chatId).items();
    }
    void setBoundary(const QString& chatId, const BigInt& sequence) {
        _setEncryptedHistoryBoundary(chatId, sequence);
    }
    bool retryArmed(const QString& messageId) const { return e2eeState().retryTimers.contains(messageId); }
    repository::server::ChatResync& resync() { return *_chatResync; }
    // As if this device had decrypted the message's envelope.
    void knowPayload(const QString& messageId, const e2ee::OlmPrivatePayload& payload) {
        _cachePrivatePayload(messageId, payload);
    }
    // What this device sent or read for the message.
    std::optional<e2ee::OlmPrivatePayload> payloadOf(const QString& messageId) const {
        return _cachedPrivatePayload(messageId);
    }
};

class E2eeChatTest : public StoreBackedAccountsTest<E2eeRepository> {
protected:
    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        carol = server->state().addUser(QStringLiteral("carol"), QStringLiteral("Carol")).id;
    }

    // `realtime`: the account also keeps the realtime link.
    E2eeRepository& start(Account& account, bool realtime = false) {
        auto& repo = signIn(account, SignIn{.realtime = realtime});
        // This device is registered before anything is decrypted.
        EXPECT_TRUE(waitUntil([&] { return repo.olmDeviceIdentityTime().has_value(); }));
        return repo;
    }

    void encryptDirectChat() {
        testing::waitForTask(alice.repo->setChatEncryption(direct, true));
        testing::waitForTask(bob.repo->refresh());
        ASSERT_TRUE(bob.repo->encryptionForChat(direct).enabled());
    }

    // Fires the live one-shot timers whose delay lies in [low, high); true when one did.
    static bool fireIn(ManualTimers& timers, milliseconds low, milliseconds high) {
        bool fired = false;
        for (const auto& timer : timers.live()) {
            if (!timer->repeating && timer->delay >= low && timer->delay < high) {
                ManualTimers::fire(timer);
                fired = true;
            }
        }
        return fired;
    }

    // The message as the account's views see it, once it shows this text.
    bool shows(Account& account, const QString& messageId, const QString& text) {
        return waitUntil([&] {
            fireIn(*account.timers, milliseconds(16), milliseconds(17));
            for (const Message& message : account.repo->messagesFor(direct)) {
                if (message.id() == messageId && message.text() == text && !message.e2eePending()) {
                    return true;
                }
            }
            return false;
        });
    }

    std::size_t requestsEndingWith(const QString& suffix) const {
        std::size_t count = 0;
        for (const auto& record : server->log().all()) {
            count += record.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }

    QString lastMessageId(const QString& chatId) { return server->state().chat(chatId)->messages.back().id; }

    // An encrypted message the server holds without anyone having sent an envelope for it.
    QString injectEncrypted(const QString& senderId) {
        testserver::ServerMessage& message = server->state().addMessage(direct, senderId, QString());
        message.e2ee = true;
        return message.id;
    }

    // An encrypted message of Alice's with one attachment whose sealed
    // container only the store holds; `reader` knows the message's payload.
    struct Sealed {
        QString messageId;
        QString fileId;
        QString objectPath;
        qint64 containerSize = 0;
    };
    Sealed sealOnServer(E2eeRepository& reader, const QByteArray& plain, const QString& name,
                        const QString& kind) {
        const auto seal = testing::waitForTask(e2ee::sealE2eeAttachmentBytes(
            repository::AttachmentDraft{.name = name, .kind = kind, .bytes = plain},
            QString::fromLatin1(e2ee::base64UrlNoPad(crypto::randomBytes(32)))));
        const QByteArray container = *seal.uploadDraft.bytes;
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(container, QCryptographicHash::Sha256).toHex());
        Sealed sealed;
        sealed.fileId = testserver::ServerState::newId();
        sealed.objectPath = QStringLiteral("/sealed/") + sealed.fileId;
        sealed.containerSize = container.size();
        store->putObject(sealed.objectPath, container);
        testserver::MediaUploadDesk::of(*server).attachmentObjects[sealed.fileId] = sealed.objectPath;
        sealed.messageId = injectEncrypted(alice.userId);
        server->state().chat(direct)->messages.back().attachments.push_back(
            testserver::ServerAttachment{sealed.fileId, seal.uploadDraft.name, QStringLiteral("file"),
                                         QStringLiteral("application/octet-stream"), sha, container.size()});
        const model::MessageAttachment uploaded({.id = sealed.fileId,
                                                 .chatId = direct,
                                                 .name = seal.uploadDraft.name,
                                                 .kind = QStringLiteral("file"),
                                                 .contentType = QStringLiteral("application/octet-stream"),
                                                 .sha256 = sha,
                                                 .byteSize = container.size()});
        reader.knowPayload(
            sealed.messageId,
            e2ee::OlmPrivatePayload{.text = QString(), .attachments = {seal.bind(uploaded).toJson()}});
        return sealed;
    }

    QString carol;
};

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
    ASSERT_FALSE(a.held(direct).isEmpty());
    EXPECT_EQ(a.held(direct).back().text(), u"hello bob");

    testing::waitForTask(b.loadMessages(direct));
    b.setMessageViewport(QStringLiteral("view"), direct, {first});
    EXPECT_TRUE(shows(bob, first, QStringLiteral("hello bob")));

    testing::waitForTask(b.sendLocal(direct, QStringLiteral("hi alice"), first));
    const QString second = lastMessageId(direct);
    testing::waitForTask(a.loadMessages(direct));
    a.setMessageViewport(QStringLiteral("view"), direct, {first, second});
    EXPECT_TRUE(shows(alice, second, QStringLiteral("hi alice")));
    for (const Message& message : a.messagesFor(direct)) {
        if (message.id() == second) {
            ASSERT_TRUE(message.reply());
            EXPECT_EQ(message.reply()->body(), u"hello bob");
        }
    }
    // Each envelope is acknowledged once the plaintext is on disk.
    testing::waitForTask(a.flushHistory(direct));
    testing::waitForTask(b.flushHistory(direct));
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
    EXPECT_THROW(testing::waitForTask(b.flushHistory(direct)), StateException);
    ASSERT_TRUE(b.persistenceError().has_value());
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    // Not on disk: the envelope stays on the server.
    EXPECT_EQ(requestsEndingWith(ack), 0U);

    ASSERT_TRUE(QFile::remove(folder));
    testing::waitForTask(b.flushHistory(direct));
    EXPECT_FALSE(b.persistenceError().has_value());
    EXPECT_TRUE(waitUntil([&] { return requestsEndingWith(ack) == 1; }));

    // Later writes of the chat do not acknowledge it again.
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("got it"), id));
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
    server->addFault(
        {.method = "POST", .pathPattern = QStringLiteral(".*/") + ack, .uses = 1, .delay = kHeld});

    testing::waitForTask(b.loadMessages(direct));
    b.setMessageViewport(QStringLiteral("view"), direct, {id});
    ASSERT_TRUE(shows(bob, id, QStringLiteral("slow ack")));
    testing::waitForTask(b.flushHistory(direct));
    ASSERT_TRUE(waitUntil([&] { return requestsEndingWith(ack) == 1; }));
    // The acknowledgement is the one task still running.
    ASSERT_EQ(b.detachedRunning(), 1);

    bob.repo.reset();
    // The held answer comes back after the repository is gone.
    QElapsedTimer passes;
    passes.start();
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
    EXPECT_EQ(failureOf<api::ApiException>(a.setChatEncryption(group, true)).message(),
              u"仅私聊支持端到端加密");
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/encryption")), 0U);

    // Another device switched first: the conflict shows the requested mode at a newer version.
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("e2ee"), 1};
    testing::waitForTask(a.setChatEncryption(direct, true));
    EXPECT_TRUE(a.encryptionForChat(direct).enabled());
    EXPECT_EQ(a.encryptionForChat(direct).version(), 1);

    // It switched back meanwhile: the conflict stands.
    server->state().chat(direct)->encryption = testserver::ServerEncryption{QStringLiteral("standard"), 3};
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
    e2ee::OlmMessageCipher reader(bobApi, bob.userId, bob.secrets.get());
    const auto library = reader.identity().binding();
    const e2ee::OlmLocalAccount old = testing::waitForTask(reader.identity().localAccount());
    const std::string pickleKey = std::string(43, 'A') + "=";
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
    for (const Json& key : keys.at("oneTimeKeys")) {
        registration.oneTimePreKeys.push_back(api::OlmOneTimeKey::fromJson(key));
    }
    ASSERT_TRUE(testing::waitForTask(bobApi->registerOlmDevice(registration)).identityChanged);

    const auto refused = failureOf<api::ApiException>(a.sendLocal(direct, QStringLiteral("after")));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.message(), u"设备安全密钥已变化，请在聊天顶部核实新设备");
    const auto changes = a.pendingOlmIdentityChangesForChat(direct);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes.front().deviceId, old.deviceId);
    EXPECT_EQ(changes.front().newKey, registration.identityKey);
    EXPECT_TRUE(a.pendingOlmIdentityChangesForChat(group).empty());

    // A confirmation of another key is refused and keeps the change.
    auto stale = changes.front();
    stale.newKey = stale.previousKey;
    EXPECT_EQ(failureOf<api::ApiException>(a.acceptOlmIdentityChange(direct, stale)).message(),
              u"设备安全密钥已再次变化，请重新核实");
    ASSERT_EQ(a.pendingOlmIdentityChangesForChat(direct).size(), 1U);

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
    EXPECT_TRUE(waitUntil([&] {
        fireIn(*alice.timers, milliseconds(16), milliseconds(17));
        const auto held = a.held(direct);
        return !held.isEmpty() && held.back().e2eeUnavailable();
    }));
    EXPECT_EQ(a.held(direct).back().text(), u"加密消息或附件格式异常");
    EXPECT_EQ(requestsEndingWith(forged + QStringLiteral("/envelope")), 0U);
}

TEST_F(E2eeChatTest, APrivateMessageIsReadOnlyInTheDirectChatOfItsSender) {
    const QString withCarol =
        server->state().addChat(QStringLiteral("direct"), QString(), {alice.userId, carol}).id;
    auto& a = start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(b.sendLocal(direct, QStringLiteral("meet at six")));
    const testserver::ServerMessage sent = server->state().chat(direct)->messages.back();
    // The server sets Bob's private message where he never wrote it.
    const QStringList elsewhere{group, withCarol};
    for (const QString& chatId : elsewhere) {
        server->state().copyMessageInto(chatId, sent);
    }
    // The message as Alice's view of the chat leaves it once decryption settled.
    const auto settled = [&](const QString& chatId) {
        testing::waitForTask(a.loadMessages(chatId));
        a.setMessageViewport(QStringLiteral("view"), chatId, {sent.id});
        std::optional<Message> found;
        EXPECT_TRUE(waitUntil([&] {
            fireIn(*alice.timers, milliseconds(16), milliseconds(17));
            for (const Message& message : a.held(chatId)) {
                if (message.id() == sent.id && !message.e2eePending()) {
                    found = message;
                }
            }
            return found.has_value();
        }));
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
            ADD_FAILURE() << "message not held";
            return Message(Message::Fields{});
        };
        testing::waitForTask(a.loadMessages(direct));
        a.setMessageViewport(QStringLiteral("view"), direct, {id});
        ASSERT_TRUE(waitUntil([&] { return fireIn(*alice.timers, milliseconds(16), milliseconds(17)); }));
        for (const milliseconds step : item.steps) {
            // The attempt before has answered and armed its retry; the
            // history write's timers (450 ms, 2 s) may fire along, harmlessly.
            ASSERT_TRUE(waitUntil([&] { return a.retryArmed(id); }))
                << "no retry armed before " << step.count();
            ASSERT_TRUE(waitUntil([&] { return fireIn(*alice.timers, step, step + item.jitter); }))
                << "no retry after " << step.count() << " ms";
        }
        if (item.notOnDevice) {
            EXPECT_TRUE(waitUntil([&] { return state().e2eeNotOnDevice(); }));
            EXPECT_FALSE(a.messagesFor(direct).contains(state()));
        } else {
            // The fourth retry waits a minute; the message stays a placeholder meanwhile.
            EXPECT_TRUE(waitUntil([&] {
                const auto live = alice.timers->live();
                return std::any_of(live.begin(), live.end(),
                                   [](const auto& timer) { return timer->delay >= milliseconds(60000); });
            }));
            EXPECT_TRUE(state().e2eePending());
        }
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
    testing::waitForTask(a.flush());
    alice.repo.reset();

    QFile file(folder.filePath(QStringLiteral("alice.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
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
    ASSERT_EQ(a.held(direct).size(), 3);

    auto& cache = a.mediaCache();
    const QString thumbnails = direct + QStringLiteral(":thumbnails");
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

TEST_F(E2eeChatTest, AnEncryptedFileOpensWithTheKeyOfItsMessage) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    const QByteArray plain = QByteArray("minutes of the meeting ").repeated(40);
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("notes.txt"), QStringLiteral("file"));

    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    ASSERT_EQ(shown.id(), sealed.messageId);
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee());
    EXPECT_EQ(shown.attachment()->name(), u"notes.txt");
    // The tile's bytes and the open button at once: one download, one opening.
    auto bytes = b.downloadAttachment(*shown.attachment());
    auto opened = b.attachmentPlaybackLocation(*shown.attachment());
    EXPECT_EQ(testing::waitForTask(std::move(bytes)), plain);
    QFile file(testing::waitForTask(std::move(opened)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), plain);
    EXPECT_EQ(store->requestsTo("GET", sealed.objectPath).size(), 1U);
    // What was opened is kept where only this user can read it.
    const auto permissions = QFileInfo(b.mediaCache().rootPath()).permissions();
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther));
}

TEST_F(E2eeChatTest, AnEncryptedReplyNamesTheQuotedAttachmentOnlyWhenThereIsOne) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    const Sealed file = sealOnServer(a, QByteArray("quarterly figures"), QStringLiteral("report.pdf"),
                                     QStringLiteral("file"));
    testing::waitForTask(a.sendLocal(direct, QStringLiteral("plain words")));
    const QString words = lastMessageId(direct);
    testing::waitForTask(a.loadMessages(direct));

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
            EXPECT_EQ(reply.value("body", std::string("-")), "");
            EXPECT_EQ(reply.value("attachmentName", std::string()), *attachmentName);
        } else {
            EXPECT_EQ(reply.value("body", std::string()), "plain words");
            EXPECT_FALSE(reply.contains("attachmentName")) << reply.dump();
        }
    }
}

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
    ASSERT_TRUE(waitUntil([&] {
        const auto& messages = server->state().chat(direct)->messages;
        return !messages.empty() && !messages.back().attachments.empty();
    }));
    const QString id = lastMessageId(direct);
    const QString object = testserver::MediaUploadDesk::of(*server).attachmentObjects.at(
        server->state().chat(direct)->messages.back().attachments.front().id);

    // Loading only shows the placeholder: nothing to fetch yet.
    testing::waitForTask(b.loadMessages(direct));
    ASSERT_TRUE(b.held(direct).back().e2eePending());
    b.setMessageViewport(QStringLiteral("view"), direct, {id});
    ASSERT_TRUE(waitUntil([&] {
        fireIn(*bob.timers, milliseconds(16), milliseconds(17));
        const Message shown = b.held(direct).back();
        return !shown.e2eePending() && shown.attachment().has_value();
    }));
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    const Message shown = b.held(direct).back();
    ASSERT_TRUE(shown.attachment()->e2ee());
    EXPECT_EQ(store->requestsTo("GET", object).size(), 1U);
    EXPECT_EQ(testing::waitForTask(b.restoreCachedAttachment(*shown.attachment())), png);

    // A reload finds it readable and fetches nothing again.
    testing::waitForTask(b.loadMessages(direct));
    ASSERT_TRUE(waitUntil([&] { return b.detachedRunning() == 0; }));
    EXPECT_EQ(store->requestsTo("GET", object).size(), 1U);
}

TEST_F(E2eeChatTest, ALargeEncryptedFileResumesItsContainerAndIsOpenedIntoThePrivateCache) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    // Several 512 KiB chunks.
    QByteArray plain(3 * 1048576 + 77, Qt::Uninitialized);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        plain[i] = char((i * 131) % 251);
    }
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("report.pdf"), QStringLiteral("file"));
    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee());

    // The first transfer breaks off halfway; the next one asks only for the rest.
    store->addFault(testserver::StoreFault{"GET", {}, 1, sealed.containerSize / 2, false, std::nullopt});
    EXPECT_THROW(testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment())),
                 api::ApiTransportException);
    const QString path = testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment()));
    const auto gets = store->requestsTo("GET", sealed.objectPath);
    ASSERT_EQ(gets.size(), 2U);
    bool ranged = false;
    for (const auto& [name, value] : gets.back().headers) {
        ranged = ranged || (name == "range" && value.startsWith("bytes=") && !value.startsWith("bytes=0-"));
    }
    EXPECT_TRUE(ranged) << "the second transfer resumes";

    QFile opened(path);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), plain);
    const QString root = b.mediaCache().rootPath();
    EXPECT_TRUE(QFileInfo(path).absoluteFilePath().startsWith(QFileInfo(root).absoluteFilePath()));
    EXPECT_EQ(QFileInfo(root).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                               QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    // Neither the container nor a half-opened copy is left behind.
    const QDir staging(home.filePath(QStringLiteral("Corvena/attachment-staging")));
    EXPECT_TRUE(staging.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(
        QDir(root + QStringLiteral("/.opened")).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QDir::temp().entryList({QStringLiteral("*report*")}).size() > 0);

    // Served from the cache from now on.
    EXPECT_EQ(testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment())), path);
    EXPECT_EQ(store->requestsTo("GET", sealed.objectPath).size(), 2U);
}

TEST_F(E2eeChatTest, AnEncryptedVideoBecomesAPlayableCopy) {
    start(alice);
    auto& b = start(bob);
    encryptDirectChat();
    const QByteArray plain = QByteArray("not really a movie, but its bytes ").repeated(30000);
    const Sealed sealed = sealOnServer(b, plain, QStringLiteral("clip.mp4"), QStringLiteral("video"));
    testing::waitForTask(b.loadMessages(direct));
    const Message shown = b.held(direct).back();
    ASSERT_TRUE(shown.attachment() && shown.attachment()->e2ee() && shown.attachment()->isVideo());

    const QString path = testing::waitForTask(b.attachmentPlaybackLocation(*shown.attachment()));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), plain);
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
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(
        b.videoCacheProgress().value().contains(media::PlayableVideos::flightKey(*shown.attachment())));
}

TEST_F(E2eeChatTest, RemarksCountTheCharactersTheUserSees) {
    auto& a = start(alice);
    // Five code points, one character.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString remarks = QStringLiteral("/v1/users/me/remarks/") + bob.userId;
    testing::waitForTask(a.setUserRemark(bob.userId, QStringLiteral("  ") + family.repeated(50)));
    EXPECT_EQ(a.userRemark(bob.userId), family.repeated(50));
    const std::size_t sent = requestsEndingWith(remarks);
    EXPECT_EQ(sent, 1U);
    EXPECT_EQ(failureOf<api::ApiException>(a.setUserRemark(bob.userId, family.repeated(51))).message(),
              u"备注最多 50 个字");
    EXPECT_EQ(requestsEndingWith(remarks), sent);
    EXPECT_EQ(a.userRemark(bob.userId), family.repeated(50));
}

TEST_F(E2eeChatTest, OlderEncryptedHistoryIsRevealedFortyAtATime) {
    auto& a = start(alice);
    for (int i = 0; i < 120; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    testing::waitForTask(a.loadMessages(direct));
    for (int page = 0; page < 2; ++page) {
        testing::waitForTask(a.messageSync().loadOlderMessages(direct));
    }
    ASSERT_EQ(a.held(direct).size(), 120);
    // Restored history shows from its 20 newest messages on.
    a.setBoundary(direct, *a.held(direct).at(100).sequence());
    EXPECT_EQ(a.messagesFor(direct).size(), 20);
    EXPECT_TRUE(a.messagePaginationFor(direct).hasMore);
    const std::size_t pagesBefore = requestsEndingWith(QStringLiteral("/messages"));
    for (const int shown : {60, 100, 120}) {
        testing::waitForTask(a.loadOlderMessages(direct));
        EXPECT_EQ(a.messagesFor(direct).size(), shown);
    }
    // Revealing asked the server for nothing.
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/messages")), pagesBefore);
    EXPECT_FALSE(a.messagePaginationFor(direct).hasMore);
}

TEST_F(E2eeChatTest, EncryptedHistoryOpensOnItsNewestMessagesAfterALoadAndAfterARestore) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 100; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    // The latest page shows; an older page from the server shows once merged.
    testing::waitForTask(a.loadMessages(direct));
    EXPECT_EQ(a.messagesFor(direct).size(), 40);
    testing::waitForTask(a.loadOlderMessages(direct));
    EXPECT_EQ(a.held(direct).size(), 80);
    EXPECT_EQ(a.messagesFor(direct).size(), 80);
    testing::waitForTask(a.flushHistory(direct));

    // From disk alone (the server refuses pages): the newest 40 of 80 show,
    // the rest come 40 at a time without a request.
    server->addFault(
        FaultRule{.method = "GET",
                  .pathPattern = QStringLiteral(".*/chats/") + direct + QStringLiteral("/messages.*"),
                  .status = 503});
    auto& again = start(alice);
    (void)again.messagesFor(direct);
    ASSERT_TRUE(waitUntil([&] { return again.held(direct).size() == 80; }));
    EXPECT_EQ(again.messagesFor(direct).size(), 40);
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
    auto& a = start(alice, true);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 100; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    server->state().addMessage(group, bob.userId, QStringLiteral("plain"));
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
        auto& link = *a.realtimeTransport();
        ASSERT_TRUE(server->realtime().drop());
        ASSERT_TRUE(waitUntil([&] { return link.status() == api::RealtimeStatus::reconnecting; }));
        server->state().addMessage(direct, bob.userId, missed);
        const int runs = a.resync().runsStarted();
        link.reconnect();
        ASSERT_TRUE(waitUntil([&] { return a.resync().runsStarted() > runs; }));
        testing::waitForTask(a.resync().idle());
    };

    a.setMessageViewport(QStringLiteral("view"), direct, {a.messagesFor(direct).back().id()});
    std::size_t directPages = pagesOf(direct);
    std::size_t groupPages = pagesOf(group);
    reconnect(QStringLiteral("while away"));
    EXPECT_GT(pagesOf(direct), directPages);
    EXPECT_GT(pagesOf(group), groupPages);
    ASSERT_EQ(a.messagesFor(direct).size(), 81);
    EXPECT_EQ(a.messagesFor(direct).front().text(), u"m20");
    EXPECT_EQ(a.messagesFor(direct).back().text(), u"while away");

    a.clearMessageViewport(QStringLiteral("view"));
    directPages = pagesOf(direct);
    groupPages = pagesOf(group);
    reconnect(QStringLiteral("unseen"));
    EXPECT_EQ(pagesOf(direct), directPages);
    EXPECT_GT(pagesOf(group), groupPages);
    EXPECT_EQ(a.messagesFor(direct).size(), 81);
    EXPECT_EQ(a.messagesFor(direct).front().text(), u"m20");
}

TEST_F(E2eeChatTest, ALocalClearEndsPagingIntoWhatWasCleared) {
    auto& a = start(alice);
    start(bob);
    encryptDirectChat();
    for (int i = 0; i < 60; ++i) {
        server->state().addMessage(direct, bob.userId, QStringLiteral("m%1").arg(i));
    }
    testing::waitForTask(a.loadMessages(direct));
    ASSERT_TRUE(a.messagePaginationFor(direct).hasMore);
    testing::waitForTask(a.clearLocalChat(direct));
    EXPECT_FALSE(a.messagePaginationFor(direct).hasMore);
    const std::size_t pages = requestsEndingWith(QStringLiteral("/messages"));
    testing::waitForTask(a.loadOlderMessages(direct));
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/messages")), pages);
    EXPECT_TRUE(a.messagesFor(direct).isEmpty());
}

TEST_F(E2eeChatTest, ARealtimeMessageThatStaysPendingIsReadAgainFromTheNewestRows) {
    auto& a = start(alice, true);
    auto& b = start(bob);
    encryptDirectChat();
    testing::waitForTask(a.loadMessages(direct));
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
    EXPECT_EQ(newestReads(), 1U);
    server->clearFaults();
}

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
    EXPECT_TRUE(shows(alice, sent.at(2), QStringLiteral("the backup plan")));
    EXPECT_TRUE(shows(alice, sent.at(1), QStringLiteral("the secret plan")));
    testing::waitForTask(a.flushHistory(direct));

    const QString space = a.cacheNamespace();
    // Which of the two plans the encrypted history on disk still holds.
    const auto plansOnDisk = [&] {
        e2ee::SecureHistoryCipher cipher(space, alice.secrets.get(),
                                         [](int count) { return crypto::randomBytes(count); });
        e2ee::MessageHistoryStore history(space, cipher);
        const auto page = testing::waitForTask(history.readPage(direct));
        QStringList plans;
        for (const api::Json& row : page ? page->rows : std::vector<api::Json>()) {
            for (const char* plan : {"secret plan", "backup plan"}) {
                if (row.dump().find(plan) != std::string::npos) {
                    plans << QString::fromUtf8(plan);
                }
            }
        }
        return plans;
    };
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
    testing::waitForTask(a.flushHistory(direct));
    EXPECT_EQ(plansOnDisk(), QStringList{"backup plan"});

    // Away: a recall that only the server's history tells the next session.
    alice.repo.reset();
    testing::waitForTask(b.recallMessage(direct, sent.at(2)));
    auto& again = signIn(alice, SignIn{.realtime = false});
    again.openChat(direct);
    testing::waitForTask(again.loadMessages(direct));
    {
        SCOPED_TRACE("from the history");
        expectRecalledInPlace(again.messagesFor(direct), {sent.at(1), sent.at(2)});
    }
    testing::waitForTask(again.flushHistory(direct));
    EXPECT_TRUE(plansOnDisk().isEmpty()) << plansOnDisk().join(u',').toStdString();
}

}  // namespace
}  // namespace corvena::apitest
