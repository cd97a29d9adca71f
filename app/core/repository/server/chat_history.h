#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/big_int.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "core/base/serial_queue.h"
#include "core/model/chat_models.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::e2ee {
class MessageHistoryStore;
class SecureHistoryCipher;
}  // namespace corvena::e2ee

namespace corvena::repository::server {

class ChatRowReader;
class MessageSync;

// What the history part needs of the rest of the repository. Empty hooks do
// the neutral thing noted beside them.
struct ChatHistoryHooks {
    std::function<bool()> isDisposed;                      // none: never
    std::function<bool(const QString&)> isKnown;           // none: every chat
    std::function<qint64(const QString&)> accessRevision;  // none: 0
    std::function<void()> notify;
    // The chat's list changed under the views' cached copy.
    std::function<void(const QString&)> dropVisible;
    // Runs a task without waiting; its failure is logged, never lost.
    std::function<void(QCoro::Task<void>, QString)> detach;
    // (chat id, phase, failure): one diagnostic line.
    std::function<void(const QString&, const QString&, std::exception_ptr)> logMessageFailure;
    // After a decrypted received message is on disk: acknowledge its envelope
    // and drop its receipt (none: nothing to commit).
    std::function<QCoro::Task<void>(QString chatId, QString messageId)> commitReceivedMessage;
    // Rows that leave the history at or below the cutoff (none: nothing to purge).
    std::function<QCoro::Task<void>(QString chatId, std::vector<json::Json> rows)> purgeEncryptedMedia;
    // The restore put rows in view that may wait for decryption.
    std::function<void(const QString&)> scheduleVisibleDecrypt;
    // Restored rows joined the chat's loaded messages (none: nothing to do).
    std::function<void(const QString&)> restoredRowsInstalled;
};

// The history part of the server-backed repository: writes every chat's
// loaded messages into the encrypted message history (450 ms after the last
// change, at most 2 s after the first, with a back-off after failures),
// restores a chat's newest page and its paging and sync positions on first
// use, pages older history from disk, and moves the history that earlier
// versions kept in the preferences into the store once. Runs on the
// repository's thread; row encoding runs on a worker.
class ChatHistory {
public:
    static constexpr std::chrono::milliseconds kDebounce{450};
    static constexpr std::chrono::milliseconds kDeadline{2000};
    static constexpr std::chrono::milliseconds kRestoreRetry{3000};
    static constexpr const char* kSaveError = "本地消息记录保存失败，将自动重试；请检查设备储存空间。";
    static constexpr const char* kManifestInvalid = "消息历史分页清单无效";
    static constexpr const char* kManifestDigest = "消息历史分页摘要不匹配";

    // Everything given must outlive this object.
    ChatHistory(e2ee::MessageHistoryStore& store, e2ee::SecureHistoryCipher& cipher, ChatRowReader& reader,
                MessageSync& sync, PreferencesStore& preferences, QString historyPrefix,
                std::shared_ptr<api::TimerSource> timers, std::shared_ptr<const Clock> clock,
                ChatHistoryHooks hooks = {});
    ~ChatHistory();
    ChatHistory(const ChatHistory&) = delete;
    ChatHistory& operator=(const ChatHistory&) = delete;

    // --- Writing ---------------------------------------------------------------
    void _markHistoryDirty(const QString& chatId);
    void _saveHistory();
    void _scheduleHistoryFlush(std::chrono::milliseconds delay);
    // Cancels both timers and chains one write pass; ends when that pass has
    // ended, never with an error.
    QCoro::Task<void> _flushHistory();
    // Writes the chat now when it has unwritten changes and ends once they are
    // on disk; throws StateException with the save error when the write
    // failed. Whoever must not act before a message is stored (read receipts,
    // envelope acknowledgements) waits for this.
    QCoro::Task<void> flushHistory(QString chatId);
    std::optional<QString> saveError() const { return _saveError; }
    int failureCount() const { return _failureCount; }
    bool isDirty(const QString& chatId) const { return _dirty.contains(chatId); }

    // --- Restoring -------------------------------------------------------------
    void _restoreHistory(const QString& chatId);
    // Ends when the chat's running restore (if any) has ended.
    QCoro::Task<void> waitForRestore(QString chatId);
    bool hasOlderPage(const QString& chatId) const { return _olderPages.contains(chatId); }
    bool isCursorKnown(const QString& chatId) const { return _cursorKnown.contains(chatId); }
    // Reads the next older page from disk into the loaded messages; false when
    // the chat has none left on disk.
    QCoro::Task<bool> loadOlderFromDisk(QString chatId);
    // Message loading asks for a restore at once after a failed one.
    void dropRetryTime(const QString& chatId) { _retryAt.remove(chatId); }
    // A local clear: no older page is read from disk again, and the stored
    // cursor counts as known (it is none from now on).
    void endOlderPaging(const QString& chatId) {
        _olderPages.remove(chatId);
        _cursorKnown.insert(chatId);
    }

    // Revocation: forgets the chat's dirty mark, written rows and restore state.
    void forgetChat(const QString& chatId);
    QCoro::Task<void> _clearPersistedHistoryPages(QString chatId);

    QString _historyPrefix() const { return _prefix; }
    QString _historyManifestKey(const QString& chatId) const;

    // Cancels the timers and starts the last write pass; nothing is scheduled after.
    void dispose();

private:
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    QCoro::Task<void> runPass();
    QCoro::Task<void> _writeHistory();
    QCoro::Task<void> _restoreDiskHistory(QString chatId, Flight flight);
    void _installRestoredHistory(const QString& chatId, const std::vector<json::Json>& rows,
                                 bool restoreCursors);
    QCoro::Task<void> _migrateHistory(QString chatId, std::function<bool()> current);
    QCoro::Task<void> moveLegacyText(QString chatId, QString text, std::optional<QString> cursor,
                                     bool cursorKnown, std::function<bool()> current);
    QCoro::Task<void> moveAside(QString chatId);
    void forgetSyncPositions(const QString& chatId);
    bool disposed() const;
    bool known(const QString& chatId) const;
    qint64 accessRevision(const QString& chatId) const;
    void notify() const;
    void log(const QString& chatId, const QString& phase, std::exception_ptr failure) const;
    void detach(QCoro::Task<void> task, const QString& what) const;
    std::string key(const QString& tail) const { return (_prefix + tail).toStdString(); }

    e2ee::MessageHistoryStore& _store;
    e2ee::SecureHistoryCipher& _cipher;
    ChatRowReader& _reader;
    MessageSync& _sync;
    PreferencesStore& _preferences;
    QString _prefix;
    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<const Clock> _clock;
    ChatHistoryHooks _hooks;

    QList<QString> _dirtyOrder;
    QSet<QString> _dirty;
    std::unique_ptr<api::TimerHandle> _flushTimer;
    std::unique_ptr<api::TimerHandle> _deadlineTimer;
    SerialQueue _writes;
    int _failureCount = 0;
    std::optional<QString> _saveError;
    // The message last handed to the store under each id, per chat.
    QHash<QString, QHash<QString, model::Message>> _written;

    QSet<QString> _restoreStarted;
    QHash<QString, std::chrono::milliseconds> _retryAt;
    QHash<QString, Flight> _runningRestores;
    QHash<QString, QString> _olderPages;
    QSet<QString> _cursorKnown;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server
