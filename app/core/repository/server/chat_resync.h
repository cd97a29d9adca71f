#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/realtime/realtime_transport.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::repository::server {

using Json = api::Json;
class ChatRowReader;
struct CollectionState;

// What the resynchronisation, revocation and link-status work needs of the
// rest of the repository. Empty hooks do the neutral thing noted beside them.
struct ChatResyncHooks {
    std::function<bool()> isDisposed;  // none: never
    std::function<void()> notify;

    // Collections: whether a refresh runs, and a refresh (joins a running one).
    std::function<bool()> collectionsRefreshing;
    std::function<QCoro::Task<void>()> refreshCollections;
    // Reloads the article page when a "ready" asked for it (none: nothing).
    std::function<QCoro::Task<void>()> reloadArticlesIfAsked;
    std::function<QCoro::Task<Json>(QString)> fetchChat;
    // Revisions an answer is checked against after its wait.
    std::function<qint64(const QString&)> loadGeneration;
    std::function<qint64()> privacyEpoch;
    std::function<qint64()> groupRevision;
    std::function<void()> saveHistory;
    // A chat with lazy encrypted history that no view shows (none: never).
    std::function<bool(const QString&)> lazyAndHidden;
    // Full load or sync; joins the chat's running latest load.
    std::function<QCoro::Task<void>(QString)> loadMessages;

    // Revocation: the message part forgets the chat's loads, cursors, anchor
    // and stored paging/sync/after entries and raises its load generation.
    std::function<void(const QString&)> forgetMessageState;
    // Revocation: encryption, media, notification and view clean-ups of other
    // parts; each ignores its own failures.
    std::function<void(const QString&)> forgetChatServices;
    std::function<void(const QString&)> raiseAccessRevision;
    std::function<void()> raiseChatListVersion;
    std::function<void(const QString&)> forgetReadPosition;

    // Link status.
    std::function<void(const QString&)> recordReconnectAnchor;
    std::function<void()> onUnauthorized;
    std::function<void()> refreshRemarks;
    std::function<void()> networkRecovered;
};

// Recovery of one account's repository: one resynchronisation of the known
// chats at a time after the link came back or an event failed its checks,
// the removal of everything held about a chat the account lost, and the
// connection-issue flag fed by request outcomes. Runs on the repository's thread.
class ChatResync {
public:
    static constexpr std::chrono::milliseconds kConnectionIssueDelay{12000};
    static constexpr std::chrono::seconds kRecentSuccess{20};
    // Chats a resync checks at the same time.
    static constexpr int kConcurrentChecks = 8;

    // `reader`, `collections` and `preferences` must outlive this object;
    // `historyKeyPrefix` names the stored history of a chat (prefix + chat id).
    // `connectionIssue` is the repository's flag, set and cleared here.
    ChatResync(ChatRowReader& reader, CollectionState& collections, PreferencesStore& preferences,
               QString historyKeyPrefix, bool& connectionIssue, std::shared_ptr<const Clock> clock,
               std::shared_ptr<api::TimerSource> timers, ChatResyncHooks hooks = {});
    ~ChatResync();
    ChatResync(const ChatResync&) = delete;
    ChatResync& operator=(const ChatResync&) = delete;

    // Sets the request flag, then starts a run when none runs.
    void requestResync(std::optional<QStringList> chatsToValidate = std::nullopt);
    void _startResync(std::optional<QStringList> chatsToValidate = std::nullopt);
    bool isResyncing() const { return static_cast<bool>(_resync); }
    // Ends when the running resync (if any) and any follow-up run have ended.
    QCoro::Task<void> idle();
    int runsStarted() const { return _runsStarted; }

    // Synchronous; tolerates a chat it knows nothing about. Callers notify.
    void _revokeChat(const QString& chatId);

    void _onRealtimeStatus(api::RealtimeStatus status);
    void _onTransportOutcome(bool success);

    void dispose();

private:
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    QCoro::Task<void> _resyncAfterConnect(std::optional<QStringList> chatsToValidate, Flight flight);
    QCoro::Task<void> pass(std::optional<QStringList> chatsToValidate);
    // The chats still to check and the workers checking them.
    struct CheckBatch {
        QStringList order;
        qsizetype next = 0;
        int running = 0;
        bool stopped = false;
        Flight done = std::make_shared<api::AsyncResult<bool>>();
    };

    // Each returns false when the whole resync must stop.
    QCoro::Task<bool> checkChats(QStringList order);
    QCoro::Task<bool> checkChat(QString chatId);
    QCoro::Task<void> checkWorker(std::shared_ptr<CheckBatch> batch);
    void onConnectionIssueTimer();
    bool disposed() const;
    void notify() const;

    ChatRowReader& _reader;
    CollectionState& _collections;
    PreferencesStore& _preferences;
    QString _historyKeyPrefix;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<api::TimerSource> _timers;
    ChatResyncHooks _hooks;

    bool _resyncRequested = false;
    Flight _resync;
    int _runsStarted = 0;

    int _transportFailures = 0;
    std::optional<QDateTime> _firstTransportFailureAt;
    std::optional<QDateTime> _lastTransportSuccessAt;
    std::unique_ptr<api::TimerHandle> _connectionIssueTimer;
    bool& _connectionIssue;

    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server
