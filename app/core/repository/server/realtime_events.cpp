/*
 * Applies server events to the chat rows, messages and read states held on this device and informs
 * the rest of the repository through optional hooks. One entry point routes each event by its
 * type, and a handler that throws is logged and answered with a resync request. A new message is
 * buffered and its chat moved to the front; then it is committed at once, handed to a decryption
 * hook, or held on a timer while the user's own encrypted send is running. The commit stores the
 * message and decides whether to announce it. The reader and the collections are held by
 * reference, so both must outlive this object.
 */
#include "core/repository/server/realtime_events.h"

#include <QDebug>
#include <QRegularExpression>
#include <typeinfo>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/model/identifiers.h"
#include "core/model/record_fields.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"

namespace corvena::repository::server {

namespace {

// The result points into `map`, so it may be used only as long as `map` lives. A throw from here
// or from the two helpers below ends the handler and leads to a resync.
const Json& member(const Json& map, const char* name) {
    if (!map.is_object()) {
        throw TypeException("realtime event is not a map");
    }
    const auto found = map.find(name);
    if (found == map.end()) {
        throw TypeException(std::string("missing ") + name);
    }
    return *found;
}

QString text(const Json& map, const char* name) {
    const Json& value = member(map, name);
    if (!value.is_string()) {
        throw TypeException(std::string(name) + " is not a string");
    }
    return QString::fromStdString(value.get<std::string>());
}

const Json& object(const Json& map, const char* name) {
    const Json& value = member(map, name);
    if (!value.is_object()) {
        throw TypeException(std::string(name) + " is not a map");
    }
    return value;
}

// A version-4 UUID in either case.
bool isChatId(const QString& id) {
    // The third group must start with 4 and the fourth with 8, 9, a or b:
    // 12345678-1234-4234-8234-123456789abc matches, while the same id with 1234 as its third group
    // does not. The pattern is static, so it is built once.
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89aAbB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
    return pattern.match(id).hasMatch();
}

// A row without an id, or with one that is not a string, counts as a mismatch instead of throwing,
// so a scan over many rows is not cut short by one of them.
bool rowHasId(const Json& row, const QString& id) {
    const auto found = row.find("id");
    return found != row.end() && found->is_string() &&
           QString::fromStdString(found->get<std::string>()) == id;
}

// Finds the type by rethrowing. The specific handlers stand before std::exception, which would
// otherwise take those of them that derive from it.
const char* failureName(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException&) {
        return "ApiException";
    } catch (const FormatException&) {
        return "FormatException";
    } catch (const TypeException&) {
        return "TypeException";
    } catch (const std::exception& other) {
        return typeid(other).name();
    } catch (...) {
        return "unknown";
    }
}

// A redacted message, or one without an id, is not held back for decryption and goes straight to
// the commit.
bool awaitsDecryption(const model::Message& message) {
    return message.e2ee() && message.e2eePending() && !message.redacted() && !message.id().isEmpty();
}

}  // namespace

RealtimeEvents::RealtimeEvents(ChatRowReader& reader, CollectionState& collections, QString signedInUserId,
                               std::shared_ptr<api::TimerSource> timers, RealtimeEventHooks hooks)
    : _reader(reader),
      _collections(collections),
      _userId(std::move(signedInUserId)),
      _timers(std::move(timers)),
      _hooks(std::move(hooks)) {}

bool RealtimeEvents::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

void RealtimeEvents::notify() const {
    if (_hooks.notify) {
        _hooks.notify();
    }
}

void RealtimeEvents::resync(std::optional<QStringList> chats) const {
    if (_hooks.requestResync) {
        _hooks.requestResync(std::move(chats));
    }
}

void RealtimeEvents::dispose() {
    // Set before the waits are dropped, so a wait callback that still runs finds the flag and
    // returns.
    _disposed = true;
    _ownEncryptedWaits.clear();
}

void RealtimeEvents::_onRealtimeEvent(const Json& event) {
    if (disposed()) {
        return;
    }
    try {
        dispatch(text(event, "type"), event);
    } catch (...) {
        // A handler may have changed part of the state before it threw, and nothing is rolled
        // back, so a resync is requested. The log gets the failure's type only, not its message or
        // the event.
        qWarning().noquote() << "Corvena realtime event rejected:" << failureName(std::current_exception());
        resync();
    }
}

// A type that matches no branch is ignored without an error, so it causes no resync.
void RealtimeEvents::dispatch(const QString& type, const Json& event) {
    if (type == QLatin1String("ready")) {
        onReady();
    } else if (type == QLatin1String("message.created")) {
        onMessageCreated(event);
    } else if (type == QLatin1String("message.recalled")) {
        onMessageRecalled(event);
    } else if (type == QLatin1String("chat.read")) {
        onChatRead(event);
    } else if (type == QLatin1String("chat.revoked")) {
        const QString chatId = text(event, "chatId");
        if (_hooks.revokeChat) {
            _hooks.revokeChat(chatId);
        }
        if (_hooks.raiseGroupRevision) {
            _hooks.raiseGroupRevision();
        }
        resync();
        notify();
    } else if (type == QLatin1String("chat.pins.changed")) {
        const QString chatId = text(event, "chatId");
        if (!isChatId(chatId)) {
            throw FormatException("chat id");
        }
        // Pins of a chat that is not known here are skipped; a malformed id, in contrast, rejects
        // the event.
        if (_collections._knownChats.contains(chatId) && _hooks.refreshPinnedMessage) {
            _hooks.refreshPinnedMessage(chatId);
        }
    } else if (type == QLatin1String("chat.encryption.changed")) {
        onEncryptionChanged(event);
    } else if (type == QLatin1String("group.changed")) {
        onGroupChanged(event);
    } else if (type == QLatin1String("call.changed")) {
        if (_hooks.signalCalls) {
            _hooks.signalCalls();
        }
    } else if (type == QLatin1String("notifications.changed")) {
        if (_hooks.invalidateNotifications) {
            _hooks.invalidateNotifications(false);
        }
    } else if (type == QLatin1String("relationships.changed")) {
        onRelationshipsChanged(event);
    } else if (type == QLatin1String("profile.updated")) {
        onProfileUpdated(event);
    }
}

// Refreshes what may have changed without an event reaching this device: pins, calls,
// notifications and revision counters. The resync at the end names the known chats, whereas the
// other resync requests here pass no list.
void RealtimeEvents::onReady() {
    if (_hooks.registerOlmDevice) {
        _hooks.registerOlmDevice();
    }
    if (_hooks.chatsWithPins && _hooks.refreshPinnedMessage) {
        for (const QString& chatId : _hooks.chatsWithPins()) {
            _hooks.refreshPinnedMessage(chatId);
        }
    }
    if (_hooks.signalCalls) {
        _hooks.signalCalls();
    }
    if (_hooks.invalidateNotifications) {
        _hooks.invalidateNotifications(true);
    }
    if (_hooks.raiseRevisionCounters) {
        _hooks.raiseRevisionCounters();
    }
    notify();
    const QList<QString> known = _collections._knownChats.values();
    resync(QStringList(known));
}

void RealtimeEvents::bringToFront(const QString& chatId, const Json& chatRow) {
    auto& rows = _collections._chatRows;
    // Every writer keeps one row per chat, so a burst into the chat in front
    // replaces that row without a pass over every chat.
    const std::string id = chatId.toStdString();
    // Compares in the rows' own string type, so the scan does not convert each id to a QString.
    const auto sameId = [&id](const Json& row) {
        const auto found = row.find("id");
        return found != row.end() && found->is_string() && found->get_ref<const std::string&>() == id;
    };
    // With rows A, B, C an event for C gives C, A, B; the next one for C only replaces the front
    // row.
    if (!rows.empty() && sameId(rows.front())) {
        rows.front() = chatRow;
    } else {
        std::erase_if(rows, sameId);
        rows.insert(rows.begin(), chatRow);
    }
    if (_hooks.raiseChatListVersion) {
        _hooks.raiseChatListVersion();
    }
}

void RealtimeEvents::buffer(const QString& chatId, const Json& messageRow) {
    // Keyed by message id, so the recall of a buffered message lands on the same key as its
    // creation.
    _reader.state()._realtimeRows[chatId].insert(text(messageRow, "id"), messageRow);
}

void RealtimeEvents::upsert(const QString& chatId, const model::Message& message) {
    _reader.state()._messagesByChat[chatId].upsert(message);
}

void RealtimeEvents::onMessageCreated(const Json& event) {
    const Json& messageRow = object(event, "message");
    const Json& chatRow = object(event, "chat");
    const QString chatId = text(messageRow, "chatId");
    // Both rows must name the same chat. This is checked before the first change, so a mismatched
    // pair leaves no trace in the state.
    if (!rowHasId(chatRow, chatId)) {
        throw api::ApiException(502, QStringLiteral("实时消息所属会话不匹配"));
    }
    // Called for its effect on the reader; the result is not used. A row it rejects by throwing
    // stops the event before anything is buffered.
    _reader._chatFromJson(chatRow);
    model::Message message = _reader._messageFromJson(messageRow);
    if (message.isMine() && _hooks.acknowledgePendingText) {
        _hooks.acknowledgePendingText(chatId, message.id());
    }
    buffer(chatId, messageRow);
    // A burst into one chat costs that chat one reload, not a pass over every chat.
    if (_reader.state()._realtimeRows[chatId].size() > kMaxBufferedRows) {
        // Only the buffer is given up; the message that went over the limit still continues
        // through the steps below.
        _reader.state()._realtimeRows.remove(chatId);
        if (_hooks.reloadChat) {
            _hooks.reloadChat(chatId);
        }
    }
    _collections._knownChats.insert(chatId);
    bringToFront(chatId, chatRow);
    if (awaitsDecryption(message) && message.isMine() && _hooks.applyCachedPayload) {
        // A failure here is ignored because the message is then still pending, and the branches
        // below deal with that.
        try {
            message = _hooks.applyCachedPayload(chatId, message);
        } catch (...) {
        }
    }
    // Asked again because the cached payload may have settled the message just above. While the
    // own send is running, the message waits instead of being shown undecrypted.
    if (awaitsDecryption(message) && message.isMine() && _hooks.ownEncryptedSendRunning &&
        _hooks.ownEncryptedSendRunning(chatId, message)) {
        startOwnWait(chatId, chatRow, message);
        notify();
        return;
    }
    if (awaitsDecryption(message) && _hooks.decryptThenCommit) {
        // The chat has already moved to the front, so listeners are told now; committing the
        // message is left to the hook.
        notify();
        _hooks.decryptThenCommit(chatId, chatRow, message);
        return;
    }
    // Reached by plain messages, by those the cached payload settled, and by pending ones when no
    // decryption hook is set.
    _commitRealtimeMessage(chatId, chatRow, message);
}

void RealtimeEvents::startOwnWait(const QString& chatId, const Json& chatRow, const model::Message& message) {
    const QString id = message.id();
    // A repeated event for the same message drops the old handle and starts the wait afresh, so
    // each id has one timer at most. The callback keeps copies of the row and the message because
    // the event is gone when it runs.
    _ownEncryptedWaits.remove(id);
    _ownEncryptedWaits.insert(id, _timers->start(kOwnEncryptedWait, false, [this, chatId, chatRow, message] {
        // Keeps the handle alive until this callback returns.
        const auto self = _ownEncryptedWaits.take(message.id());
        if (disposed()) {
            return;
        }
        // The message was stored by another path during the wait; committing it again would put
        // this older copy over it.
        if (_reader.state()._messagesByChat.value(chatId).contains(message.id())) {
            return;
        }
        // The payload may have been cached since the first try. If not, the message is committed
        // as it came, so that it still appears in the chat.
        model::Message shown = message;
        if (_hooks.applyCachedPayload) {
            try {
                shown = _hooks.applyCachedPayload(chatId, message);
            } catch (...) {
            }
        }
        _commitRealtimeMessage(chatId, chatRow, shown);
    }));
}

// Returns true the first time an id is seen and keeps the set and the queue in step. With a limit
// of 3 and a, b, c remembered, d pushes out a, and a would then count as new again.
bool RealtimeEvents::rememberNotified(const QString& messageId) {
    if (_notifiedMessageIds.contains(messageId)) {
        return false;
    }
    _notifiedMessageIds.insert(messageId);
    _notifiedOrder.push_back(messageId);
    while (_notifiedOrder.size() > static_cast<std::size_t>(kMaxNotifiedIds)) {
        _notifiedMessageIds.remove(_notifiedOrder.front());
        _notifiedOrder.pop_front();
    }
    return true;
}

void RealtimeEvents::_commitRealtimeMessage(const QString& chatId, const Json& chatRow,
                                            const model::Message& message) {
    if (disposed()) {
        return;
    }
    auto& state = _reader.state();
    // Must be read before the upsert, after which the message would count as held every time.
    const bool alreadyHeld = state._messagesByChat[chatId].contains(message.id());
    const bool joined = message.systemEvent() == QStringLiteral("group_member_joined");
    // With a cutoff of 40, sequence 40 stays quiet and 41 may be announced. A message without a
    // sequence is not announced.
    const bool aboveCutoff = message.sequence() && *message.sequence() > _reader._cutoff(chatId);
    // rememberNotified() stands last because it records the id: it runs only when the other
    // conditions hold, so a message that is not to be announced takes no place in the queue.
    const bool announce = !message.isMine() && !message.redacted() && !joined && aboveCutoff &&
                          !message.id().isEmpty() && !alreadyHeld && rememberNotified(message.id());

    upsert(chatId, message);
    state._messageRevisions[chatId] += 1;
    if (_hooks.markHistoryDirty) {
        _hooks.markHistoryDirty(chatId);
    }
    if (_hooks.afterCommit) {
        _hooks.afterCommit(chatId, message);
    }
    if (_hooks.isPinned && _hooks.refreshPinnedMessage && _hooks.isPinned(chatId, message.id())) {
        _hooks.refreshPinnedMessage(chatId);
    }
    notify();
    // Muting stops the announcement only; the message is already stored and listeners told. Its id
    // is remembered as well, so a repeat after unmuting stays quiet.
    if (!announce || !_hooks.announce || (_hooks.isMuted && _hooks.isMuted(chatId))) {
        return;
    }
    const bool direct = chatRow.value("kind", std::string()) == "direct";
    const QString rowTitle = model::textOf(chatRow, "title").value_or(QString());
    QString title;
    // A direct chat is titled by the sender's name, then the row's title, then a fixed text. Other
    // chats skip the sender: in a group titled "Team" a message from Ann is announced as "Team".
    if (direct) {
        const QString sender = message.sender() ? message.sender()->displayName : QString();
        title = !sender.isEmpty() ? sender : !rowTitle.isEmpty() ? rowTitle : QStringLiteral("新消息");
    } else {
        title = !rowTitle.isEmpty() ? rowTitle : QStringLiteral("群聊消息");
    }
    _hooks.announce(chatId, title, message);
}

void RealtimeEvents::onMessageRecalled(const Json& event) {
    const Json& messageRow = object(event, "message");
    const Json& chatRow = object(event, "chat");
    const QString chatId = text(messageRow, "chatId");
    if (!rowHasId(chatRow, chatId)) {
        throw api::ApiException(502, QStringLiteral("实时撤回消息所属会话不匹配"));
    }
    _reader._chatFromJson(chatRow);
    const model::Message message = _reader._messageFromJson(messageRow);
    buffer(chatId, messageRow);
    if (!message.redacted()) {
        throw api::ApiException(502, QStringLiteral("实时撤回消息状态无效"));
    }
    // Clears the notification of this one message; onChatRead passes no id instead.
    if (_hooks.clearDesktopNotifications) {
        _hooks.clearDesktopNotifications(chatId, message.id());
    }
    _collections._knownChats.insert(chatId);
    bringToFront(chatId, chatRow);
    upsert(chatId, message);
    auto& state = _reader.state();
    state._messageRevisions[chatId] += 1;
    if (_hooks.markHistoryDirty) {
        _hooks.markHistoryDirty(chatId);
    }
    // The stored visible list may still hold the message as it was before the recall.
    state._visibleMessages.remove(chatId);
    // The pin is fetched again only when the hook reports true for this message.
    if (_hooks.unpinRecalled && _hooks.unpinRecalled(chatId, message.id()) && _hooks.refreshPinnedMessage) {
        _hooks.refreshPinnedMessage(chatId);
    }
    notify();
}

void RealtimeEvents::onChatRead(const Json& event) {
    // Comes before the checks, so notifications are invalidated even for a chat that is not known
    // here.
    if (_hooks.invalidateNotifications) {
        _hooks.invalidateNotifications(false);
    }
    const Json& chatRow = object(event, "chat");
    const QString chatId = text(chatRow, "id");
    if (!_collections._knownChats.contains(chatId)) {
        return;
    }
    // Checked before the merge, so a row of another kind changes no read state and ends in a
    // resync.
    if (model::textOf(chatRow, "kind") != _reader.state()._chatKinds.value(chatId)) {
        throw FormatException("read chat kind");
    }
    _mergeReadState(chatId, chatRow);
    const auto readState = chatRow.find("readState");
    if (readState != chatRow.end() && readState->is_object()) {
        const auto unread = readState->find("unreadCount");
        // Only an integer 0 clears the notifications; a missing count, or one sent as text, leaves
        // them in place.
        if (unread != readState->end() && unread->is_number_integer() && unread->get<std::int64_t>() == 0 &&
            _hooks.clearDesktopNotifications) {
            _hooks.clearDesktopNotifications(chatId, std::nullopt);
        }
    }
    if (_hooks.raiseChatListVersion) {
        _hooks.raiseChatListVersion();
    }
    notify();
}

void RealtimeEvents::_mergeReadState(const QString& chatId, const Json& chatRow) {
    mergeChatReadState(_reader.state(), chatId, chatRow, _hooks.clearReadPositionError);
}

// Used for events and for the answers to read requests, which may arrive in either order. The two
// parts are independent: the others' sequence only rises, and the user's own state is replaced as
// a whole or left alone.
void mergeChatReadState(ChatReadingState& state, const QString& chatId, const Json& chatRow,
                        const std::function<void(const QString&)>& readRaised) {
    const auto others = chatRow.is_object() ? chatRow.find("othersReadSequence") : chatRow.end();
    // The sequence arrives as decimal text; when it is missing or gives no counter, the stored
    // value stays.
    const std::optional<BigInt> value =
        others != chatRow.end() && others->is_string()
            ? model::counterDecimal(QString::fromStdString(others->get<std::string>()))
            : std::nullopt;
    if (value) {
        const auto stored = state._othersReadSequences.find(chatId);
        if (stored == state._othersReadSequences.end() || *value > *stored) {
            state._othersReadSequences.insert(chatId, *value);
        }
    }
    const auto readJson = chatRow.is_object() ? chatRow.find("readState") : chatRow.end();
    if (readJson == chatRow.end() || !readJson->is_object()) {
        return;
    }
    const model::ChatReadState next = model::ChatReadState::fromJson(*readJson);
    const auto stored = state._readStates.find(chatId);
    // With message sequence 20 and read sequence 15 stored, a row with 21 and 14 is dropped whole,
    // although its first number is newer. Equal numbers pass, so the other fields of the state can
    // still be updated.
    if (stored != state._readStates.end() && (next.messageSequence() < stored->messageSequence() ||
                                              next.readSequence() < stored->readSequence())) {
        return;
    }
    // Worked out before the insert, which replaces the stored value it compares with. A first
    // state counts as raised.
    const bool raised = stored == state._readStates.end() || next.readSequence() > stored->readSequence();
    state._readStates.insert(chatId, next);
    if (raised && readRaised) {
        readRaised(chatId);
    }
}

void RealtimeEvents::onGroupChanged(const Json& event) {
    if (_hooks.clearLinkPreviews) {
        _hooks.clearLinkPreviews();
    }
    const QString groupId = text(event, "groupId");
    if (!isChatId(groupId)) {
        throw FormatException("group id");
    }
    const Json& chat = object(event, "chat");
    const auto canWrite = chat.find("canWrite");
    const auto chatId = model::textOf(chat, "id");
    if (model::textOf(chat, "kind") != QStringLiteral("group") || canWrite == chat.end() ||
        !canWrite->is_boolean() || !chatId || !isChatId(*chatId)) {
        throw FormatException("group chat");
    }
    // A held row that ties this group to another chat rejects the event before rows or revisions
    // change. A group with no row yet passes.
    for (const Json& group : _collections._groupRows) {
        if (rowHasId(group, groupId) && model::textOf(group, "chatId") != chatId) {
            throw FormatException("group mapping");
        }
    }
    _reader._chatFromJson(chat);
    if (_hooks.refreshPinnedMessage) {
        _hooks.refreshPinnedMessage(*chatId);
    }
    if (_hooks.raiseGroupRevision) {
        _hooks.raiseGroupRevision();
    }
    _collections._knownChats.insert(*chatId);
    auto& rows = _collections._chatRows;
    // Keeps one row per chat, which the shortcut in bringToFront() relies on. The new row goes to
    // the end of the list, not to the front.
    std::erase_if(rows, [&chatId](const Json& row) { return rowHasId(row, *chatId); });
    rows.push_back(chat);
    if (_hooks.raiseChatListVersion) {
        _hooks.raiseChatListVersion();
    }
    resync();
    notify();
}

void RealtimeEvents::onEncryptionChanged(const Json& event) {
    const Json& chat = object(event, "chat");
    const QString chatId = text(chat, "id");
    // Only a known direct chat is accepted; anything else throws and so ends in a resync.
    if (model::textOf(chat, "kind") != QStringLiteral("direct") ||
        !_collections._knownChats.contains(chatId)) {
        throw FormatException("encryption chat");
    }
    _reader._chatFromJson(chat);
    if (_hooks.clearEncryptionModePins) {
        _hooks.clearEncryptionModePins(chatId);
    }
    bringToFront(chatId, chat);
    notify();
}

void RealtimeEvents::onRelationshipsChanged(const Json& event) {
    const auto privacy = event.find("privacyChanged");
    // A missing flag, or one that is not a boolean, counts as no privacy change. Ids that are not
    // strings are skipped, and the hook runs even when the list stays empty.
    const bool privacyChanged = privacy != event.end() && privacy->is_boolean() && privacy->get<bool>();
    QStringList userIds;
    if (const auto ids = event.find("userIds"); ids != event.end() && ids->is_array()) {
        for (const Json& id : *ids) {
            if (id.is_string()) {
                userIds << QString::fromStdString(id.get<std::string>());
            }
        }
    }
    if (_hooks.invalidateRelationships) {
        _hooks.invalidateRelationships(privacyChanged, userIds);
    }
}

void RealtimeEvents::onProfileUpdated(const Json& event) {
    const auto userId = model::textOf(event, "userId");
    // An event without a usable user id is dropped quietly, with neither a resync nor a
    // notification.
    if (!userId || userId->trimmed().isEmpty()) {
        return;
    }
    ProfileUpdate update;
    update.userId = *userId;
    // A missing or blank avatar leaves the field unassigned; otherwise the trimmed address is
    // used, passed through the hook when there is one.
    if (auto avatar = model::textOf(event, "avatarUrl"); avatar && !avatar->trimmed().isEmpty()) {
        update.avatarUrl = _hooks.absoluteAvatarUrl ? _hooks.absoluteAvatarUrl(avatar->trimmed())
                                                    : std::optional<QString>(avatar->trimmed());
    }
    update.displayName = model::textOf(event, "displayName").value_or(QString()).trimmed();
    // Assigned only when the event carries the member, whereas a missing display name becomes an
    // empty string above.
    if (event.contains("backgroundUrl")) {
        update.backgroundUrl = model::textOf(event, "backgroundUrl");
    }
    if (_hooks.applyProfileUpdate) {
        _hooks.applyProfileUpdate(update);
    }
    notify();
}

}  // namespace corvena::repository::server
