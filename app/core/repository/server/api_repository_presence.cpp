// Read positions, presence, the direct-message policy and the writable flag
// of the server-backed repository.
#include "core/api/endpoints/endpoint_wire.h"
#include "core/api/guards/repository_guards.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_presence.h"
#include "core/repository/server/read_positions.h"
#include "core/social/notification_repository.h"

namespace corvena::repository::server {

namespace {

// The hooks below hand their captures to coroutines like this one as
// parameters: a capturing coroutine lambda would leave its frame pointing
// into a closure that the hook's owner may destroy while it waits.
QCoro::Task<Json> postRead(std::shared_ptr<api::RuvexApiClient> client, QString chatId, QString messageId) {
    // Both ids pass through api::_id before they are used, the chat's in the path and the
    // message's in the body.
    const QString path = QStringLiteral("/v1/chats/") + api::_id(chatId) + QStringLiteral("/read");
    api::RequestOptions options{.body = Json{{"messageId", api::_id(messageId).toStdString()}}};
    // The frame owns its client as a parameter, so the client outlives the request even if the
    // hook that started it is destroyed.
    auto posting = client->_request(api::wire::kPost, path, std::move(options));
    co_return co_await std::move(posting);
}

}  // namespace

// Gives ReadPositions and ChatPresence their view of the repository as hooks instead of a pointer
// to it. _reader and _collections are dereferenced here and must already exist; _messageViews and
// _notificationRepository are first needed when their hooks are called. The hooks that capture
// this hold it without owning it.
void ApiSocialRepository::_buildPresenceParts() {
    ReadPositionHooks reads;
    reads.isDisposed = [this] { return _disposed; };
    reads.notify = [this] { notifyRepo(); };
    reads.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    reads.messagesFor = [this](const QString& chatId) { return _messageViews->messagesFor(chatId); };
    // Epoch and access revision are hooks, not values, so a part can read them before and after a
    // wait and notice that they changed.
    reads.privacyEpoch = [this] { return _privacyEpoch; };
    reads.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    // A plain lambda, not a coroutine: it copies its captured client into the frame of postRead,
    // which then no longer depends on this closure.
    reads.postRead = [client = _client](QString chatId, QString messageId) {
        return postRead(client, std::move(chatId), std::move(messageId));
    };
    reads.raiseChatListVersion = [this] { _raiseChatListVersion(); };
    // Runs detached, so marking a message as read does not wait for the notification state.
    reads.refreshNotificationState = [this] {
        // The inbox may refuse until it is built; that is logged, not the read's failure.
        _detached.run(_notificationRepository->refreshState(), QStringLiteral("notification state"));
    };
    // The hooks are moved in, so they must be complete by this point; the same holds for the
    // presence hooks below.
    _readPositions = std::make_unique<ReadPositions>(*_reader, std::move(reads));

    ChatPresenceHooks presence;
    presence.isDisposed = [this] { return _disposed; };
    presence.notify = [this] { notifyRepo(); };
    presence.privacyEpoch = [this] { return _privacyEpoch; };
    presence.requirePrivacyEpoch = [this](qint64 epoch) { _requirePrivacyEpoch(epoch); };
    presence.requireMember = [this](const QString& chatId) { _requireMember(chatId); };
    presence.accessRevision = [this](const QString& chatId) { return _chatAccessRevision(chatId); };
    presence.userPresence = [client = _client](QString userId) {
        return client->userPresence(std::move(userId));
    };
    presence.groupPresence = [client = _client](QString groupId) {
        return client->groupPresence(std::move(groupId));
    };
    presence.directMessagePolicy = [client = _client](QString chatId) {
        return client->directMessagePolicy(std::move(chatId));
    };
    // No URL, an empty one and one of spaces alone all give none, so _absoluteApiUrl is called
    // with real text, already trimmed.
    presence.normalizeAvatarUrl = [client =
                                       _client](const std::optional<QString>& url) -> std::optional<QString> {
        const QString trimmed = url.value_or(QString()).trimmed();
        if (trimmed.isEmpty()) {
            return std::nullopt;
        }
        return client->_absoluteApiUrl(trimmed);
    };
    presence.rememberUserAvatar = [this](const QString& userId, const std::optional<QString>& url) {
        _rememberUserAvatar(userId, url, true);
    };
    _presence = std::make_unique<ChatPresence>(_reading, _collections->state(), std::move(presence));
}

// Disposes both parts but keeps the objects, so the forwarding methods further down still have
// something to call. Needs _buildPresenceParts to have run, as neither pointer is tested.
void ApiSocialRepository::_disposePresenceParts() {
    _readPositions->dispose();
    _presence->dispose();
}

void ApiSocialRepository::_refreshChatPresence() {
    _presence->_refreshChatPresence();
}

// --- Writable flag ----------------------------------------------------------------

namespace {

// A row without an id, or with one that is not a string, matches no chat; testing the type first
// keeps get from throwing on it.
bool hasId(const Json& row, const QString& chatId) {
    const auto id = row.find("id");
    return id != row.end() && id->is_string() && QString::fromStdString(id->get<std::string>()) == chatId;
}

// The member of the chat's cached row, when it has one of that type.
template <typename T>
std::optional<T> cachedFact(const std::vector<Json>& rows, const QString& chatId, const char* name) {
    // The first row with the chat's id decides. If its member is missing or of another type, the
    // search stops and gives none, which lets the caller's value_or supply the default.
    for (const Json& row : rows) {
        if (hasId(row, chatId)) {
            const auto found = row.find(name);
            // For bool the member must be a boolean, for any other T a string, so get is not
            // called on a value of the wrong kind.
            if (found != row.end() && (std::is_same_v<T, bool> ? found->is_boolean() : found->is_string())) {
                return found->get<T>();
            }
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

// Records the flag in two places: the map that canWriteChat asks first, and the chat's cached
// rows.
void ApiSocialRepository::_setChatWritable(const QString& chatId, bool writable) {
    const auto known = _reading._chatWritable.constFind(chatId);
    // The version rises for a first value or a changed one. Setting true on a chat already known
    // as true leaves it alone, so the chat list is not marked as changed for nothing.
    if (known == _reading._chatWritable.cend() || *known != writable) {
        _raiseChatListVersion();
    }
    _reading._chatWritable.insert(chatId, writable);
    // The chat-list snapshot saves these rows, so it keeps the flag too.
    for (Json& row : _collections->state()._chatRows) {
        if (hasId(row, chatId)) {
            row["canWrite"] = writable;
        }
    }
}

// Decides in a fixed order: an unknown chat is not writable, a channel is not writable, then the
// recorded flag counts, then the cached row, and without any of these the answer is true.
bool ApiSocialRepository::canWriteChat(const QString& chatId) const {
    const auto& collections = _collections->state();
    if (!collections._knownChats.contains(chatId)) {
        return false;
    }
    // A chat restored from the snapshot has no facts recorded yet; its cached row speaks for it.
    const auto kind = _reading._chatKinds.contains(chatId)
                          ? _reading._chatKinds.value(chatId).toStdString()
                          : cachedFact<std::string>(collections._chatRows, chatId, "kind").value_or("");
    // Stands before the flag, so a channel stays closed even if its flag was recorded as true. A
    // chat with no kind recorded or cached has the kind "" and passes on.
    if (kind == "channel") {
        return false;
    }
    if (const auto known = _reading._chatWritable.constFind(chatId); known != _reading._chatWritable.cend()) {
        return *known;
    }
    // A cached canWrite of false gives false. A row without the member, or with a string in its
    // place, gives true, so a missing fact does not lock the user out.
    return cachedFact<bool>(collections._chatRows, chatId, "canWrite").value_or(true);
}

// --- Read positions ------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::markVisibleMessageRead(QString chatId, QString messageId) {
    // Both ids arrive by value and are moved on, so the caller's strings need not live until the
    // task is done. The same pattern serves the refresh methods below.
    auto marking = _readPositions->markVisibleMessageRead(std::move(chatId), std::move(messageId));
    co_await std::move(marking);
}

// Reads from the part without waiting, as do the other const methods here; they can be called from
// code that is no coroutine.
std::optional<QString> ApiSocialRepository::readPositionErrorFor(const QString& chatId) const {
    return _readPositions->readPositionErrorFor(chatId);
}

std::optional<BigInt> ApiSocialRepository::othersReadSequenceFor(const QString& chatId) const {
    return _readPositions->othersReadSequenceFor(chatId);
}

bool ApiSocialRepository::supportsReadPositions() const {
    return _readPositions->supportsReadPositions();
}

// --- Presence and the direct-message policy ------------------------------------------

QCoro::Task<void> ApiSocialRepository::refreshPresence(QString chatId) {
    // Awaited here, so a failure in the part reaches the caller of this task instead of being
    // lost.
    auto refreshing = _presence->refreshPresence(std::move(chatId));
    co_await std::move(refreshing);
}

QCoro::Task<void> ApiSocialRepository::refreshUserPresence(QString userId) {
    auto refreshing = _presence->refreshUserPresence(std::move(userId));
    co_await std::move(refreshing);
}

bool ApiSocialRepository::userOnline(const QString& userId) const {
    return _presence->userOnline(userId);
}

// Asks by chat, where userOnline asks by user. The optional leaves room for "not known", which a
// caller must not read as offline.
std::optional<bool> ApiSocialRepository::directOnline(const QString& chatId) const {
    return _presence->directOnline(chatId);
}

std::optional<IsoTime> ApiSocialRepository::directLastSeen(const QString& chatId) const {
    return _presence->directLastSeen(chatId);
}

QCoro::Task<void> ApiSocialRepository::refreshDirectPolicy(QString chatId) {
    auto refreshing = _presence->refreshDirectPolicy(std::move(chatId));
    co_await std::move(refreshing);
}

// Returns what the part holds at this moment; refreshDirectPolicy is the call to await when a new
// answer is wanted.
std::optional<model::DirectMessagePolicy> ApiSocialRepository::directPolicyFor(const QString& chatId) const {
    return _presence->directPolicyFor(chatId);
}

// An empty result differs from 0: the first means there is no count to show, the second a count of
// nobody online.
std::optional<qint64> ApiSocialRepository::groupOnlineCount(const QString& chatId) const {
    return _presence->groupOnlineCount(chatId);
}

}  // namespace corvena::repository::server
