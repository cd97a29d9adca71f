/*
 * Keeps the online state of users, direct peers and groups, and the message policy of direct
 * chats, in memory maps filled from server answers that come through hooks. A direct chat's
 * presence depends on its policy, which supplies the peer id, so the sweep awaits the policy first
 * and the presence after it. Tasks that store an answer note the privacy epoch before asking and
 * look at their weak life token before touching the object again, because the object may be
 * destroyed or the account's privacy may change while they wait. Bad answers are thrown as
 * exceptions and turned into unknown or offline values by the task that asked.
 */
#include "core/repository/server/chat_presence.h"

#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"

namespace corvena::repository::server {

namespace {

using model::textOf;

// A chat missing from _chatKinds reads as an empty text, so it counts as neither direct nor group.
bool isKind(const ChatReadingState& reading, const QString& chatId, const char* kind) {
    return reading._chatKinds.value(chatId) == QLatin1String(kind);
}

}  // namespace

ChatPresence::ChatPresence(const ChatReadingState& reading, const CollectionState& collections,
                           ChatPresenceHooks hooks)
    : _reading(reading), _collections(collections), _hooks(std::move(hooks)) {}

// Destroying _life here makes the weak pointers held by suspended tasks expire, which is how they
// learn not to touch the object.
ChatPresence::~ChatPresence() = default;

bool ChatPresence::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

void ChatPresence::notify() const {
    if (!disposed() && _hooks.notify) {
        _hooks.notify();
    }
}

// Without a hook the epoch stays 0, so a comparison of before and after holds every time.
qint64 ChatPresence::privacyEpoch() const {
    return _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0;
}

// Without the hook the epoch argument is ignored and only disposal is refused. Refusal is an
// exception, so callers must make the call inside the try block whose catch settles the value.
void ChatPresence::requirePrivacyEpoch(qint64 epochBefore) const {
    if (_hooks.requirePrivacyEpoch) {
        _hooks.requirePrivacyEpoch(epochBefore);
    } else if (disposed()) {
        throw StateException(guard_text::kDisposed);
    }
}

qint64 ChatPresence::revision(const QString& chatId) const {
    return _hooks.accessRevision ? _hooks.accessRevision(chatId) : 0;
}

// The test comes before the insert so that a user enters _trackedUsers once; a duplicate would be
// asked about twice in one rotation of the sweep. Storing a state for a new user therefore also
// signs that user up for later sweeps.
void ChatPresence::setUserOnline(const QString& userId, bool online) {
    if (!_userOnline.contains(userId)) {
        _trackedUsers.append(userId);
    }
    _userOnline.insert(userId, online);
}

// --- Chat presence ----------------------------------------------------------------

QCoro::Task<void> ChatPresence::refreshPresence(QString chatId) {
    auto refreshing = _presenceFlights.join(chatId, [this, chatId] { return _refreshPresence(chatId); });
    co_await std::move(refreshing);
}

// The first row of the chat decides. A matching row without a text id also gives none, and the
// caller then sends no request.
std::optional<QString> ChatPresence::groupIdOf(const QString& chatId) const {
    for (const Json& row : _collections._groupRows) {
        if (textOf(row, "chatId") == chatId) {
            return textOf(row, "id");
        }
    }
    return std::nullopt;
}

// Returning early leaves the stored values and skips notify; a stored answer or a handled failure
// reaches the notify at the end. A chat of another kind sends no request but still notifies.
QCoro::Task<void> ChatPresence::_refreshPresence(QString chatId) {
    if (disposed()) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const qint64 epochBefore = privacyEpoch();
    const bool direct = isKind(_reading, chatId, "direct");
    const bool group = isKind(_reading, chatId, "group");
    try {
        if (direct) {
            // None also when the stored policy belongs to an older access revision, so a revoked
            // chat's peer is not asked about.
            const auto policy = directPolicyFor(chatId);
            if (!policy) {
                co_return;
            }
            const QString peerId = policy->peerId();
            auto asking = _hooks.userPresence(peerId);
            const Json answer = co_await std::move(asking);
            // This must come before requirePrivacyEpoch, which already reads a member.
            if (life.expired()) {
                co_return;
            }
            // A changed epoch throws before the answer is stored, and the catch below settles the
            // value instead.
            requirePrivacyEpoch(epochBefore);
            storeDirectPresence(chatId, peerId, answer);
        } else if (group) {
            const auto groupId = groupIdOf(chatId);
            if (!groupId) {
                co_return;
            }
            auto asking = _hooks.groupPresence(*groupId);
            const Json answer = co_await std::move(asking);
            if (life.expired()) {
                co_return;
            }
            requirePrivacyEpoch(epochBefore);
            storeGroupPresence(chatId, *groupId, answer);
        }
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        if (direct) {
            int status = 0;
            try {
                // Rethrown only to read the HTTP status. Other exceptions, such as the
                // FormatException from storeDirectPresence, leave the status at 0 and count as
                // passing failures.
                throw;
            } catch (const api::ApiException& refused) {
                status = refused.statusCode();
            } catch (...) {
            }
            // An offline peer stays offline through a passing failure; the
            // server saying the peer is gone or hidden makes it unknown.
            const auto known = _directOnline.constFind(chatId);
            // Only a stored false counts as offline; an unknown entry does not equal false. Known
            // offline with status 500 stays offline, with 404 it becomes unknown, and known online
            // becomes unknown on either.
            const bool offline = known != _directOnline.cend() && *known == std::optional<bool>(false);
            if (!offline || status == 401 || status == 403 || status == 404) {
                _directOnline.insert(chatId, std::nullopt);
                _directLastSeen.insert(chatId, std::nullopt);
            }
        } else if (group) {
            _groupOnlineCounts.insert(chatId, std::nullopt);
        }
    }
    notify();
}

// Everything is checked before the first write, so a bad answer changes no map. A missing "online"
// is refused, while an explicit null is accepted as unknown.
void ChatPresence::storeDirectPresence(const QString& chatId, const QString& peerId, const Json& answer) {
    const auto online = answer.is_object() ? answer.find("online") : answer.end();
    if (textOf(answer, "userId") != peerId || online == answer.end() ||
        !(online->is_boolean() || online->is_null())) {
        throw FormatException("Invalid user presence");
    }
    if (online->is_null()) {
        _directOnline.insert(chatId, std::nullopt);
        _directLastSeen.insert(chatId, std::nullopt);
    } else {
        _directOnline.insert(chatId, online->get<bool>());
        const auto lastSeen = textOf(answer, "lastSeenAt");
        _directLastSeen.insert(chatId, lastSeen ? IsoTime::parse(lastSeen->toStdString()) : std::nullopt);
    }
    // The per-user map has only two states, so a peer whose state is null is unknown for the chat
    // but offline here.
    setUserOnline(peerId, online->is_boolean() && online->get<bool>());
}

// A missing or null count means unknown and 0 is a real count; -1 and 2.5 are refused. The absent
// test must stay first, since it keeps the end iterator from being dereferenced.
void ChatPresence::storeGroupPresence(const QString& chatId, const QString& groupId, const Json& answer) {
    const auto count = answer.is_object() ? answer.find("onlineCount") : answer.end();
    const bool absent = count == answer.end() || count->is_null();
    if (textOf(answer, "groupId") != groupId ||
        !(absent || (count->is_number_integer() && count->get<std::int64_t>() >= 0))) {
        throw FormatException("Invalid group presence");
    }
    _groupOnlineCounts.insert(chatId,
                              absent ? std::nullopt : std::optional<qint64>(count->get<std::int64_t>()));
}

// --- Users ---------------------------------------------------------------------------

QCoro::Task<void> ChatPresence::refreshUserPresence(QString userId) {
    if (disposed()) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const qint64 epochBefore = privacyEpoch();
    try {
        auto asking = _hooks.userPresence(userId);
        const Json answer = co_await std::move(asking);
        if (life.expired()) {
            co_return;
        }
        requirePrivacyEpoch(epochBefore);
        if (textOf(answer, "userId") != userId) {
            co_return;  // an answer about someone else changes nothing
        }
        const auto online = answer.find("online");
        setUserOnline(userId, online != answer.end() && online->is_boolean() && online->get<bool>());
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        // After a privacy change a late failure must not put the user back into the map and the
        // list that forgetPresence clears.
        if (!disposed() && privacyEpoch() == epochBefore) {
            setUserOnline(userId, false);
        }
    }
    notify();
}

void ChatPresence::_refreshChatPresence() {
    if (disposed()) {
        return;
    }
    const int tracked = static_cast<int>(_trackedUsers.size());
    if (tracked > 0) {
        // At most kUsersPerSweep users are asked per tick, going round the list. With 100 users
        // and the cursor at 80, the batch is 80 to 99 and then 0 to 19, and the cursor moves to
        // 20. With 25 users each tick asks all of them.
        const int count = std::min(tracked, kUsersPerSweep);
        QStringList batch;
        for (int i = 0; i < count; ++i) {
            batch.append(_trackedUsers.at((_presenceCursor + i) % tracked));
        }
        _presenceCursor = (_presenceCursor + count) % tracked;
        for (const auto& userId : batch) {
            runDetached(refreshUserPresence(userId), QStringLiteral("user presence"));
        }
    }
    // The ids are gathered first so that no task starts while the shared rows are being walked.
    QStringList directChats;
    for (const Json& row : _collections._chatRows) {
        if (textOf(row, "kind") == QLatin1String("direct")) {
            if (const auto id = textOf(row, "id")) {
                directChats.append(*id);
            }
        }
    }
    for (const auto& chatId : directChats) {
        // The lambda captures nothing and takes parameters instead: parameters are copied into the
        // coroutine frame, whereas captures would die with the temporary closure at the first
        // suspension.
        runDetached(
            [](ChatPresence* self, std::weak_ptr<int> life, QString id) -> QCoro::Task<void> {
                auto policy = self->refreshDirectPolicy(id);
                co_await std::move(policy);
                // The policy refresh swallows its own failures, so presence is still asked for
                // afterwards, using the previous policy if that one is valid.
                if (!life.expired()) {
                    auto presence = self->refreshPresence(id);
                    co_await std::move(presence);
                }
            }(this, _life, chatId),
            QStringLiteral("direct presence"));
    }
}

// --- Direct-message policy -----------------------------------------------------------

QCoro::Task<void> ChatPresence::refreshDirectPolicy(QString chatId) {
    if (disposed() || !isKind(_reading, chatId, "direct")) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const qint64 epochBefore = privacyEpoch();
    const qint64 revisionBefore = revision(chatId);
    try {
        auto asking = _hooks.directMessagePolicy(chatId);
        const model::DirectMessagePolicy fetched = co_await std::move(asking);
        if (life.expired()) {
            co_return;
        }
        requirePrivacyEpoch(epochBefore);
        // Membership may have ended during the request; a throw here leaves the stored policy as
        // it was.
        if (_hooks.requireMember) {
            _hooks.requireMember(chatId);
        }
        if (fetched.chatId() != chatId) {
            throw api::ApiException(502, QString::fromUtf8(kDirectPolicyMismatch));
        }
        model::DirectMessagePolicy::Fields fields{
            .chatId = fetched.chatId(),
            .peerId = fetched.peerId(),
            .handle = fetched.handle(),
            .displayName = fetched.displayName(),
            .avatarUrl = fetched.avatarUrl(),
            .isFriend = fetched.isFriend(),
            .dailyLimit = fetched.dailyLimit(),
            .used = fetched.used(),
            .remaining = fetched.remaining(),
            .resetsAt = fetched.resetsAt(),
        };
        if (_hooks.normalizeAvatarUrl) {
            fields.avatarUrl = _hooks.normalizeAvatarUrl(fields.avatarUrl);
        } else if (fields.avatarUrl) {
            // A blank URL such as two spaces becomes none rather than an empty text.
            fields.avatarUrl = fields.avatarUrl->trimmed();
            if (fields.avatarUrl->isEmpty()) {
                fields.avatarUrl.reset();
            }
        }
        // Stamped with the revision seen before the request: a revocation
        // meanwhile hides it.
        _directPolicies.insert(chatId, StoredPolicy{model::DirectMessagePolicy(fields), revisionBefore});
        if (_hooks.rememberUserAvatar) {
            _hooks.rememberUserAvatar(fields.peerId, fields.avatarUrl);
        }
        notify();
    } catch (...) {
        // Advisory: the previous policy stays.
        if (!life.expired()) {
            logMessageFailure(chatId, QStringLiteral("direct-policy"), std::current_exception());
        }
    }
}

// A policy stored under revision 3 is withheld once the revision is 4, although its entry stays in
// the map until it is replaced or forgotten.
std::optional<model::DirectMessagePolicy> ChatPresence::directPolicyFor(const QString& chatId) const {
    const auto found = _directPolicies.constFind(chatId);
    if (found == _directPolicies.cend() || found->revision != revision(chatId)) {
        return std::nullopt;
    }
    return found->policy;
}

// The cursor goes back to 0 together with the list it indexes. Group counts and direct policies
// are kept.
void ChatPresence::forgetPresence() {
    _userOnline.clear();
    _trackedUsers.clear();
    _presenceCursor = 0;
    _directOnline.clear();
    _directLastSeen.clear();
}

void ChatPresence::forgetChat(const QString& chatId) {
    _directPolicies.remove(chatId);
}

// Only raises the flag: later refreshes return at once and notify falls silent, while stored
// values remain readable.
void ChatPresence::dispose() {
    _disposed = true;
}

}  // namespace corvena::repository::server
