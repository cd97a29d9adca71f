#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/guards/shared_flights.h"
#include "core/base/iso_time.h"
#include "core/model/social_models.h"

namespace corvena::repository::server {

using Json = api::Json;
struct ChatReadingState;
struct CollectionState;

inline constexpr const char* kDirectPolicyMismatch = "私聊状态不匹配";

// What presence and the direct-message policy need of the rest of the
// repository. Empty hooks do the neutral thing noted beside them.
struct ChatPresenceHooks {
    std::function<bool()> isDisposed;  // none: never
    std::function<void()> notify;
    std::function<qint64()> privacyEpoch;  // none: 0
    // Throws unless active with this privacy epoch.
    std::function<void(qint64)> requirePrivacyEpoch;
    // Throws the membership failures (disposed, not a member of the chat).
    std::function<void(const QString&)> requireMember;
    // A per-chat revision that every revocation raises (none: 0); a policy
    // fetched before it moved is not shown.
    std::function<qint64(const QString&)> accessRevision;
    std::function<QCoro::Task<Json>(QString)> userPresence;
    std::function<QCoro::Task<Json>(QString)> groupPresence;
    std::function<QCoro::Task<model::DirectMessagePolicy>(QString)> directMessagePolicy;
    // An absolute avatar URL, or none for a blank one (none: trimmed as it is).
    std::function<std::optional<QString>(const std::optional<QString>&)> normalizeAvatarUrl;
    // (user id, avatar URL) learnt with authority (none: nothing remembered).
    std::function<void(const QString&, const std::optional<QString>&)> rememberUserAvatar;
};

// Who is online (direct peers, group members, tracked users) and the
// direct-message policy of each direct chat. Nothing here is saved; a
// failure leaves a value unknown rather than wrong. Runs on the repository's thread.
class ChatPresence {
public:
    static constexpr int kUsersPerSweep = 40;

    // `reading` and `collections` must outlive this object.
    ChatPresence(const ChatReadingState& reading, const CollectionState& collections,
                 ChatPresenceHooks hooks);
    ~ChatPresence();
    ChatPresence(const ChatPresence&) = delete;
    ChatPresence& operator=(const ChatPresence&) = delete;

    // One refresh per chat at a time; never fails.
    QCoro::Task<void> refreshPresence(QString chatId);
    // Never fails; not de-duplicated.
    QCoro::Task<void> refreshUserPresence(QString userId);
    // Never fails; the previous policy stays after a failure.
    QCoro::Task<void> refreshDirectPolicy(QString chatId);
    // One tick: the next tracked users in rotation, then each direct chat's
    // policy followed by its peer's presence.
    void _refreshChatPresence();

    bool userOnline(const QString& userId) const { return _userOnline.value(userId, false); }
    std::optional<bool> directOnline(const QString& chatId) const { return _directOnline.value(chatId); }
    std::optional<IsoTime> directLastSeen(const QString& chatId) const {
        return _directLastSeen.value(chatId);
    }
    std::optional<model::DirectMessagePolicy> directPolicyFor(const QString& chatId) const;
    std::optional<qint64> groupOnlineCount(const QString& chatId) const {
        return _groupOnlineCounts.value(chatId);
    }

    // A privacy change: user and direct presence become unknown.
    void forgetPresence();
    // Revocation: the chat's policy goes.
    void forgetChat(const QString& chatId);
    void dispose();

private:
    struct StoredPolicy {
        model::DirectMessagePolicy policy;
        qint64 revision = 0;
    };

    QCoro::Task<void> _refreshPresence(QString chatId);
    void storeDirectPresence(const QString& chatId, const QString& peerId, const Json& answer);
    void storeGroupPresence(const QString& chatId, const QString& groupId, const Json& answer);
    void setUserOnline(const QString& userId, bool online);
    std::optional<QString> groupIdOf(const QString& chatId) const;
    qint64 revision(const QString& chatId) const;
    qint64 privacyEpoch() const;
    void requirePrivacyEpoch(qint64 epochBefore) const;
    bool disposed() const;
    void notify() const;

    const ChatReadingState& _reading;
    const CollectionState& _collections;
    ChatPresenceHooks _hooks;

    QHash<QString, StoredPolicy> _directPolicies;
    QHash<QString, std::optional<bool>> _directOnline;
    QHash<QString, std::optional<IsoTime>> _directLastSeen;
    // Tracked users in the order they were first seen; the sweep walks it.
    QHash<QString, bool> _userOnline;
    QStringList _trackedUsers;
    int _presenceCursor = 0;
    QHash<QString, std::optional<qint64>> _groupOnlineCounts;
    SharedFlights<QString> _presenceFlights;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server
