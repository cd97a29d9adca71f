#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/api/records/client_records.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/model/chat_models.h"
#include "core/model/repository_records.h"
#include "core/storage/record_seal.h"

namespace corvena {
class PreferencesStore;
class SecureStore;
}  // namespace corvena

namespace corvena::repository {

// Where the outbox of one account keeps its entries and how it tells an
// end-to-end encrypted chat.
struct TextOutboxEnvironment {
    // Must outlive the outbox.
    PreferencesStore* preferences = nullptr;
    // "local", or the cache namespace of the signed-in account.
    QString keySuffix;
    // Holds the key that seals the entries of encrypted chats. Without one
    // such entries are never stored.
    SecureStore* secureStore = nullptr;
    std::shared_ptr<const Clock> clock = Clock::system();
    // Qt timers when absent.
    std::shared_ptr<api::TimerSource> timers;
    api::RandomUint32 random = api::secureRandomUint32;
    // Whether the chat is in the chat list with end-to-end encryption.
    std::function<bool(const QString& chatId)> isEncryptedChat;
};

// What the repository does for the outbox: the send itself and the account
// details a reply record needs.
struct TextOutboxHooks {
    std::function<QString(const QString& chatId, const QString& pendingId)> pendingTextIdentity;
    std::function<QCoro::Task<void>(QString chatId, QString pendingId)> preparePendingMessage;
    std::function<QCoro::Task<void>(QString chatId, QString text, QString pendingId,
                                    std::optional<QString> replyToMessageId)>
        sendQueuedText;
    std::function<QCoro::Task<void>(QString chatId, model::Json sticker, QString pendingId,
                                    std::optional<QString> replyToMessageId)>
        sendQueuedSticker;
    std::function<QCoro::Task<void>(QString chatId, QString pendingId)> completePendingMessage;
    std::function<std::optional<QString>()> accountId;
    std::function<QString()> accountName;
    // Tells the repository's listeners at once.
    std::function<void()> notify;
};

// The account's outbox of pending texts and stickers: each entry is stored
// before it is sent, shown at the end of its chat while it is on its way,
// retried after transient failures and removed once the server has it. The
// pending id is also the idempotency key of every send of the entry, so a
// retry after a lost answer cannot post twice.
//
// Entries of encrypted chats never reach the preferences in the clear: their
// text and reply are sealed with AES-256-GCM under a per-account key kept in
// the secure store. A sealed record that cannot be opened (key missing,
// damaged blob) is kept as it is and written back on every save.
//
// Held through shared_ptr: a running send keeps it alive after its
// repository is gone, and finds it disposed. UI thread only.
class TextOutbox : public std::enable_shared_from_this<TextOutbox> {
public:
    static constexpr const char* kStorePrefix = "corvena_pending_texts_v1:";
    static constexpr const char* kKeyPrefix = "corvena_pending_texts_key_v1:";
    static constexpr const char* kSending = "发送中";
    static constexpr const char* kFailed = "发送失败";
    static constexpr const char* kSignedOut = "账号已退出";
    static constexpr const char* kSaveFailed = "待发送消息保存失败";
    static constexpr int kMaxRetries = 5;
    static constexpr int kReplyBodyLimit = 300;

    TextOutbox(TextOutboxEnvironment environment, TextOutboxHooks hooks);
    ~TextOutbox();
    TextOutbox(const TextOutbox&) = delete;
    TextOutbox& operator=(const TextOutbox&) = delete;

    // Removes the account's stored entries and their sealing key (sign-out).
    // Throws StorageException when either store cannot be written.
    static void forgetAccount(PreferencesStore& preferences, SecureStore* secureStore,
                              const QString& keySuffix);

    // Reads the stored form once; every later call answers the same outcome.
    // A stored value that is not a JSON array fails it.
    QCoro::Task<void> load();
    // The chat's entries in insertion order. Starts the load on the next
    // turn of the event loop when it has not run yet.
    QList<model::Message> pendingTextsFor(const QString& chatId);
    qint64 pendingTextRevisionFor(const QString& chatId) const;
    QCoro::Task<void> sendPendingText(QString chatId, QString text, PendingTextOptions options = {});
    QCoro::Task<void> cancelPendingText(QString chatId, QString id);
    // Removes the entries whose presented id is `messageId`. Does not notify:
    // the caller does once it has merged the message.
    void acknowledgePendingText(const QString& chatId, const QString& messageId);

    // Stops every retry and forgets the entries in memory; the stored form
    // stays for the next outbox of the account.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // The retry delay before automatic attempt `attempt` (1-based).
    static std::chrono::seconds retryDelay(int attempt);

private:
    struct Entry {
        QString pendingId;
        model::Message message;
    };
    using Entries = QList<Entry>;

    QString storeKey() const;
    static QString sendKey(const QString& chatId, const QString& pendingId);

    void _loadPendingTexts();
    void _restoreRecord(const model::Json& record);
    void _savePendingTexts();
    model::Json recordOf(const QString& chatId, const Entry& entry);
    bool _schedulePendingRetry(const QString& chatId, const QString& pendingId);
    void _pendingTextChanged(const QString& chatId);
    void _saveQuietly();
    void _notify();

    Entries* entriesOf(const QString& chatId);
    Entry* entryOf(const QString& chatId, const QString& pendingId);
    // The key of the entry stored under `id` or presented as `id`.
    std::optional<QString> keyFor(const QString& chatId, const QString& id);
    void putEntry(const QString& chatId, Entry entry);
    bool removeEntry(const QString& chatId, const QString& pendingId);
    model::Message presented(const QString& chatId, const QString& pendingId, const QString& text,
                             const QString& createdAt, const std::optional<model::MessageReply>& reply,
                             bool failed, bool e2ee) const;
    std::optional<model::MessageReply> replyRecordOf(const std::optional<model::Message>& reply) const;

    TextOutboxEnvironment _env;
    TextOutboxHooks _hooks;

    QStringList _chatOrder;
    QHash<QString, Entries> _pendingTexts;
    QHash<QString, model::Json> _pendingStickers;
    QSet<QString> _inFlight;
    std::map<QString, std::unique_ptr<api::TimerHandle>> _retryTimers;
    QHash<QString, int> _retryAttempts;
    QHash<QString, QList<model::Message>> _cachedLists;
    QHash<QString, qint64> _revisions;
    // Sealed records that could not be opened, written back unchanged.
    QList<model::Json> _unopened;
    // Seals the texts of encrypted chats under the account's key.
    RecordSeal _seal;

    bool _loadStarted = false;
    bool _loaded = false;
    std::exception_ptr _loadFailure;
    bool _disposed = false;
};

}  // namespace corvena::repository
