/*
 * Decides what happens when a chat is opened and which of its loaded messages a view gets to see.
 * Opening records the chat and then, through optional hooks, starts a history restore, a
 * validation or a message load. Reading filters the shared reading state's messages and caches the
 * result per chat under that chat's message revision. Views also report which message ids are on
 * screen, and that drives decryption and, when a view empties, a history flush. An unset hook
 * skips its step or puts no limit on the filter.
 */
#include "core/repository/server/chat_message_views.h"

#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"

namespace corvena::repository::server {

namespace {

// Missing and unparsable text both give nullopt, so a caller has one case to handle and never
// compares an invalid time.
std::optional<QDateTime> parseTime(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

}  // namespace

// The reading and collection states are held by reference and shared with their owner, so both
// must outlive this object.
ChatMessageViews::ChatMessageViews(ChatReadingState& reading, CollectionState& collections,
                                   ChatViewHooks hooks)
    : _reading(reading), _collections(collections), _hooks(std::move(hooks)) {}

void ChatMessageViews::openChat(const QString& chatId) {
    _collections._openedChats.insert(chatId);
    _collections._openChatId = chatId;
    const bool known = _collections._knownChats.contains(chatId);
    // An unknown or still unvalidated chat ends here with a validation request and no message
    // load. Only a known one has its history restored first.
    if (!known || _collections._chatsAwaitingValidation.contains(chatId)) {
        if (known && _hooks.startHistoryRestore) {
            _hooks.startHistoryRestore(chatId);
        }
        if (_hooks.markOpened) {
            _hooks.markOpened(chatId);
        }
        if (_hooks.validateCachedChat) {
            _hooks.validateCachedChat(chatId, true);
        }
        return;
    }
    if (_hooks.startHistoryRestore) {
        _hooks.startHistoryRestore(chatId);
    }
    if (_hooks.markOpened) {
        _hooks.markOpened(chatId);
    }
    const auto kind = _reading._chatKinds.value(chatId);
    if (_reading._chatWritable.contains(chatId) && !_reading._chatWritable.value(chatId) &&
        kind != QStringLiteral("channel") && _hooks.validateCachedChat) {
        _hooks.validateCachedChat(chatId, false);
    }
    if (kind == QStringLiteral("direct") && _hooks.refreshDirectPolicy) {
        _hooks.refreshDirectPolicy(chatId);
    }
    // A message still waiting for decryption overrides the freshness check below, so the load
    // starts even right after the previous one.
    bool waitingForDecryption = false;
    for (const auto& message : _reading._messagesByChat.value(chatId)) {
        if (message.e2ee() && !message.redacted() && message.e2eePending()) {
            waitingForDecryption = true;
            break;
        }
    }
    if (!waitingForDecryption && _hooks.lastMessageLoad && _hooks.now) {
        const auto last = _hooks.lastMessageLoad(chatId);
        // An age equal to the limit still counts as fresh.
        if (last && last->secsTo(_hooks.now()) <= kFreshLoadSeconds) {
            return;
        }
    }
    if (_hooks.startLoad) {
        _hooks.startLoad(chatId);
    }
}

QList<model::Message> ChatMessageViews::messagesFor(const QString& chatId) {
    if (!_collections._knownChats.contains(chatId)) {
        return {};
    }
    if (_hooks.startHistoryRestore) {
        // Runs before the revision is read, so changes the hook makes at once are already covered
        // by the cache check.
        _hooks.startHistoryRestore(chatId);
    }
    const qint64 revision = _reading._messageRevisions.value(chatId, 0);
    const auto cached = _reading._visibleMessages.constFind(chatId);
    // The default of -1 differs from the revision default of 0, so a list without a recorded
    // revision is not taken as current.
    if (cached != _reading._visibleMessages.cend() &&
        _visibleMessagesRevision.value(chatId, -1) == revision) {
        return *cached;
    }
    const auto floor = _hooks.visibleFloor ? _hooks.visibleFloor(chatId) : std::nullopt;
    const BigInt cutoff = _hooks.cutoff ? _hooks.cutoff(chatId) : BigInt(0);
    const auto registeredAt = _hooks.deviceRegisteredAt ? _hooks.deviceRegisteredAt() : std::nullopt;
    QList<model::Message> visible;
    for (const auto& message : _reading._messagesByChat.value(chatId)) {
        if (keep(chatId, message, floor, cutoff, registeredAt)) {
            visible.append(message);
        }
    }
    _reading._visibleMessages.insert(chatId, visible);
    _visibleMessagesRevision.insert(chatId, revision);
    return visible;
}

// A message must pass every test to stay. The floor is exclusive and the cutoff inclusive: with
// both at 10, sequence 9 fails the floor, 10 passes it but fails the cutoff, and 11 passes both. A
// message without a sequence skips both tests.
bool ChatMessageViews::keep(const QString& chatId, const model::Message& message,
                            const std::optional<BigInt>& floor, const BigInt& cutoff,
                            const std::optional<QDateTime>& registeredAt) const {
    const auto& sequence = message.sequence();
    if (floor && sequence && *sequence < *floor) {
        return false;
    }
    if (message.e2eeNotOnDevice()) {
        return false;
    }
    if (message.e2ee() && registeredAt) {
        const auto created = parseTime(message.createdAt());
        // A creation time that is missing or unreadable does not hide the message.
        if (created && *created < *registeredAt) {
            return false;
        }
    }
    // Without a registration time the age test cannot run, so an encrypted message that is pending
    // and has no text is left out instead.
    if (!registeredAt && message.e2ee() && message.e2eePending() && message.text().isEmpty()) {
        return false;
    }
    if (sequence && *sequence <= cutoff) {
        return false;
    }
    return !(_hooks.hiddenHere && _hooks.hiddenHere(chatId, message));
}

void ChatMessageViews::setMessageViewport(const QString& viewKey, const QString& chatId,
                                          const QSet<QString>& visibleIds) {
    if (_hooks.isDisposed && _hooks.isDisposed()) {
        return;
    }
    // An empty id set means the view shows nothing any more. The hooks get the chat the view
    // showed before, which may differ from chatId; a view key that was never stored yields an
    // empty pair and calls neither.
    if (!_collections._knownChats.contains(chatId) || visibleIds.isEmpty()) {
        const auto previous = _messageViewports.take(viewKey);
        if (_hooks.scheduleVisibleDecryption && !previous.first.isEmpty()) {
            _hooks.scheduleVisibleDecryption(previous.first, {});
        }
        if (_hooks.flushHistory && !previous.first.isEmpty()) {
            _hooks.flushHistory(previous.first);
        }
        return;
    }
    _messageViewports.insert(viewKey, {chatId, visibleIds});
    if (_hooks.scheduleVisibleDecryption) {
        _hooks.scheduleVisibleDecryption(chatId, visibleIds);
    }
}

bool ChatMessageViews::_messageIsVisible(const QString& chatId, const QString& messageId) const {
    for (const auto& [viewChat, ids] : _messageViewports) {
        if (viewChat == chatId && ids.contains(messageId)) {
            return true;
        }
    }
    return false;
}

// Returns whether any view was showing the chat. Unlike emptying a viewport, this calls no
// decryption or flush hook.
bool ChatMessageViews::clearViewportsOf(const QString& chatId) {
    return _messageViewports.removeIf(
               [&chatId](const auto& entry) { return entry.value().first == chatId; }) > 0;
}

// Needed when something other than the messages changes what is visible, such as the floor or the
// cutoff, because the cache check compares only the message revision.
void ChatMessageViews::invalidate(const QString& chatId) {
    _reading._visibleMessages.remove(chatId);
    _visibleMessagesRevision.remove(chatId);
}

}  // namespace corvena::repository::server
