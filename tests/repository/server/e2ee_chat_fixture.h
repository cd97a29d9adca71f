// The fixture of the end-to-end encrypted chat tests: two signed-in
// repositories on the local test server with the real Olm library, and
// helpers that fire their timers, wait for what the views show and seal
// attachments the way a sender does.
#pragma once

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
#include "core/model/video_cache_progress.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/e2ee_state.h"
#include "core/repository/server/message_sync.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/store_backed_server.h"

namespace corvena::apitest {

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

}  // namespace corvena::apitest
