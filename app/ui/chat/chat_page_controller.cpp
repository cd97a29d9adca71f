/*
 * Drives one open chat page: repository messages go in, timeline rows come out, and what the user
 * sees goes back as viewport and read reports. A repository change runs `rebuild`, which cuts the
 * held messages to a window, passes them through the cache and hands rows to the timeline model.
 * The view answers with `reportViewport`, which widens the window or loads an older page and then
 * runs the read check. The window fields, the visible ids and the chat generation are the shared
 * state; a chat switch resets the first two and raises the third, so late results of the old chat
 * are dropped.
 */
#include "ui/chat/chat_page_controller.h"

#include <qcoro/qcorotask.h>

#include <QDebug>
#include <QTimeZone>

#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

// These events show the message's own text as a system row. A member joining is left out because
// `rebuild` composes that text from the sender's name.
bool isNoticeEvent(const QString& event) {
    return event == u"chat_encryption_changed" || event == u"group_meeting_started" ||
           event == u"group_meeting_ended";
}

}  // namespace

// The minute timer runs for the controller's whole life, and `minuteTick` itself decides whether
// the page is seen. The highlight and recall timers are single shots and are not started here.
ChatPageController::ChatPageController(QObject* parent)
    : QObject(parent), _timeline(new ChatTimelineModel(this)) {
    applyDefaultTileServices();
    _minuteTimer.setInterval(std::chrono::minutes(1));
    connect(&_minuteTimer, &QTimer::timeout, this, &ChatPageController::minuteTick);
    _minuteTimer.start();
    _highlightTimer.setSingleShot(true);
    _highlightTimer.setInterval(kHighlightMs);
    connect(&_highlightTimer, &QTimer::timeout, this, [this] {
        _highlightedMessageId.clear();
        emit locateChanged();
    });
    _recallTimer.setSingleShot(true);
    connect(&_recallTimer, &QTimer::timeout, this, &ChatPageController::refreshRecallEntry);
    // The bar's tile follows this signal, so code that changes the shown pin has to emit
    // `pinsChanged` for the thumbnail to change with it.
    connect(this, &ChatPageController::pinsChanged, this, [this] { syncPinnedTile(); });
}

// The repository holds a viewport under this object's key and the shell holds a handler that
// captures `this`; both are withdrawn while the members they need still exist.
ChatPageController::~ChatPageController() {
    clearViewport();
    if (_shell) {
        _shell->removeTransientHandler(this);
    }
}

void ChatPageController::setShell(AppShellState* shell) {
    if (shell == _shell) {
        return;
    }
    if (_shell) {
        _shell->removeTransientHandler(this);
        // Drops the account and chat connections made below, so a shell that lives on no longer
        // reaches this page.
        disconnect(_shell, nullptr, this, nullptr);
    }
    _shell = shell;
    if (_shell) {
        // The media viewer, the open search, then the selection, close before the chat does.
        _shell->setTransientHandler(this, [this](bool apply) {
            // With `apply` false the handler only answers whether something is open; with `apply`
            // true it also closes it. Each branch returns, so one call closes one layer: with a
            // search open and messages selected, the first call ends the search and the second
            // clears the selection.
            if (_mediaViewerOpen) {
                if (apply) {
                    emit closeMediaViewerRequested();
                }
                return true;
            }
            if (_composer && _composer->panelOpen()) {
                if (apply) {
                    _composer->closePanel();
                }
                return true;
            }
            if (_search) {
                if (apply) {
                    closeSearch();
                }
                return true;
            }
            if (!_selected.isEmpty()) {
                if (apply) {
                    clearSelection();
                }
                return true;
            }
            return false;
        });
        connect(_shell, &AppShellState::accountChanged, this, &ChatPageController::attach);
        connect(_shell, &AppShellState::chatChanged, this,
                [this] { QTimer::singleShot(0, this, &ChatPageController::locateFocus); });
        // Must be set before `attach()` below, since `rebuild` shows no rows without `_dates`.
        _dates = std::make_shared<chat::ChatDates>(_shell->clock(), QTimeZone::systemTimeZone());
        _timeline->setTextParser(std::make_shared<links::SocialTextParser>(_shell->linkOrigins()));
        // The label function holds its own shared pointer to the dates, so it stays valid when
        // another shell replaces `_dates`.
        _timeline->setClockLabel(
            [dates = _dates](const model::Message& message) { return dates->messageClockLabel(message); });
    }
    attach();
    emit shellChanged();
}

void ChatPageController::setChatId(const QString& chatId) {
    if (chatId == _chatId) {
        return;
    }
    // Another chat: nothing of the old one carries over.
    clearViewport();
    // The viewport had to be cleared before this assignment, because `clearViewport` names the
    // chat by `_chatId`.
    _chatId = chatId;
    // An older-page load started for the previous chat compares this number when it finishes and
    // then leaves the new chat's state alone.
    ++_chatGeneration;
    _loadingOlder = false;
    _lastReadMessageId.reset();
    _visibleIds.clear();
    _offsetFromLatest = 0;
    _showJumpToLatest = false;
    _entries.clear();
    // An empty id with the default count makes the next `windowStart` take the newest 60 messages.
    _windowOldestId.clear();
    _windowFrom = 0;
    _windowCount = kTimelineWindow;
    _timeline->setRows({});
    _cache.reset();
    // The page's transient state belongs to the chat it showed.
    if (_mediaViewerOpen) {
        emit closeMediaViewerRequested();
    }
    ++_scrollGeneration;
    retireSearch();
    _locating = false;
    _highlightedMessageId.clear();
    _highlightTimer.stop();
    _menu.reset();
    _recallTimer.stop();
    _deleteCandidate.reset();
    _replyTo.reset();
    _reactionCounts.clear();
    _myReactions.clear();
    _recalledMessages.clear();
    _selected.clear();
    _pinnedMessage.reset();
    _pinnedSignature.clear();
    _pinBusy = false;
    if (_repository && !_chatId.isEmpty()) {
        _repository->openChat(_chatId);
    }
    rebuild();
    // The signals go out only after the fields are reset and the rows rebuilt, so a slot that
    // reads the properties doesn't find the old chat's values.
    emit chatIdChanged();
    emit searchChanged();
    emit locateChanged();
    emit menuChanged();
    emit replyChanged();
    emit selectionChanged();
    emit recalledChanged();
    emit pinsChanged();
    refreshPins();
    refreshPeerState();
    // Deferred to the event loop, so the code that is switching the chat finishes before a locate
    // job starts.
    QTimer::singleShot(0, this, &ChatPageController::locateFocus);
}

// A disposed repository can still exist as an object, so a live pointer alone is not enough.
// Callers get null in both cases and need only one test.
repository::SocialRepository* ChatPageController::repository() const {
    return _repository && !_repository->isDisposed() ? _repository.data() : nullptr;
}

void ChatPageController::attach() {
    repository::SocialRepository* current = _shell ? _shell->repository() : nullptr;
    if (current == _repository) {
        return;
    }
    clearViewport();
    // The old repository may outlive the switch; without this its changes would go on rebuilding
    // the page.
    disconnect(_repositoryChanged);
    _repository = current;
    // The new repository has not been told of a read yet, so the newest visible message counts as
    // unreported.
    _lastReadMessageId.reset();
    if (_repository) {
        _repositoryChanged =
            connect(_repository, &repository::SocialRepository::changed, this, &ChatPageController::rebuild);
        _timeline->setRepository(_repository);
        // The capture is a `QPointer` copy: once the repository is destroyed, the ratio falls back
        // to 4:3 instead of reaching a dead object.
        _timeline->setMediaRatio([repository = _repository](const model::MessageAttachment& attachment) {
            return repository ? repository->attachmentFrameRatio(attachment) : 4.0 / 3.0;
        });
        if (!_chatId.isEmpty()) {
            _repository->openChat(_chatId);
        }
    }
    // End-to-end controls of a server-backed account go to its repository.
    if (_encryption == nullptr || _encryption == _repositoryEncryption.get()) {
        // Reached only when no service is set or the current one was made here; a service set by
        // the host stays. `_encryption` does not own its target, so it is pointed at the new
        // object right after the old one is destroyed. Without a repository, or with a local one,
        // it becomes null.
        _repositoryEncryption = _repository && !_repository->isLocalMode()
                                    ? std::make_unique<RepositoryChatEncryption>(_repository)
                                    : nullptr;
        _encryption = _repositoryEncryption.get();
        emit encryptionChanged();
    }
    _pinnedSignature.clear();
    syncPinnedTile(true);
    rebuild();
    refreshPins();
    refreshPeerState();
}

void ChatPageController::refreshPeerState() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty()) {
        return;
    }
    // The header shows the peer's presence as it is now, not as the last sweep
    // of the chat list found it; the presence is asked by the peer id that the
    // policy names, so the policy comes first.
    auto refresh = [](QPointer<repository::SocialRepository> repository,
                      QString chatId) -> QCoro::Task<void> {
        // Repository and chat id come as parameters because a coroutine copies those into its
        // frame. Captures would live in the lambda object, which is gone once `refreshPeerState`
        // returns while the task still waits.
        auto policy = repository->refreshDirectPolicy(chatId);
        co_await std::move(policy);
        // The repository may have been destroyed or disposed during the wait above, so it is
        // checked again before use.
        if (repository && !repository->isDisposed()) {
            auto presence = repository->refreshPresence(chatId);
            co_await std::move(presence);
        }
    };
    detachQuietly(this, refresh(QPointer<repository::SocialRepository>(repo), _chatId), "peer presence");
}

void ChatPageController::refreshPins() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty() || chatKind() == u"channel") {
        return;
    }
    detachQuietly(this, repo->refreshGroupPinnedMessage(_chatId), "pinned messages");
}

void ChatPageController::locateFocus() {
    // A chat opened at a message (a notification, a link) shows that message.
    if (_shell && _shell->chatId() == _chatId && !_shell->focusMessageId().isEmpty() &&
        _shell->focusMessageId() != _focusLocated) {
        // Both `setChatId` and the shell's `chatChanged` queue this method. Remembering the id
        // lets the second call find nothing to do, so one focus does not start two locate jobs.
        _focusLocated = _shell->focusMessageId();
        locateMessage(_focusLocated);
    }
}

// Turns the held messages into timeline rows: window, visible messages, cached entries, then one
// row per day, upload or message. Without a repository, a chat or dates, the timeline is emptied.
// `stateChanged` is emitted on each way out, because properties such as `canWrite` can change
// while the rows do not.
void ChatPageController::rebuild() {
    // Runs before the early return so that the banner also follows the loss of the repository or
    // chat.
    syncMeetingBanner();
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty() || !_dates) {
        if (_timeline->rowCount() > 0) {
            _timeline->setRows({});
        }
        emit stateChanged();
        return;
    }
    if (!_cache) {
        _cache = std::make_unique<chat::ChatTimelineCache<PendingUploadEntry>>(_dates);
    }

    ChatBubbleContext context;
    for (const model::ChatPreview& chat : repo->chats()) {
        if (chat.id() == _chatId) {
            context.groupChat = chat.kind() == u"group";
            break;
        }
    }
    context.accountId = repo->accountId();
    if (const auto handle = repo->accountHandle()) {
        context.accountHandle = handle->toLower();
    }
    context.othersReadSequence = repo->othersReadSequenceFor(_chatId);
    // Set before the shortcut for unchanged entries, so a new read position of the others reaches
    // the model even when no row is rebuilt.
    _timeline->setContext(context);
    pinnedChanged();

    const QList<model::Message> held = repo->messagesFor(_chatId);
    const qsizetype from = windowStart(held);
    const QList<model::Message> messages = from == 0 ? held : held.mid(from);
    const QList<model::Message> visible = _cache->visibleMessages(messages, repo->pendingTextsFor(_chatId));
    _timeline->setUploadQueueAvailable(repo->attachmentUploadQueue() != nullptr);
    // The uploads are worked out against all held messages, not only those in the window.
    const QList<chat::ChatTimelineEntry<PendingUploadEntry>> entries =
        _cache->update(visible, pendingUploads(repo, held));
    // Remembered for `minuteTick`, which compares it with the clock to notice a new local day.
    _today = _dates->localDay(_shell->clock()->now());
    // Takes the flag and clears it in one step, so a day change forces one full pass, although the
    // entries are the same.
    const bool relabel = std::exchange(_relabelDays, false);
    // Compares buffer addresses, not contents: `QList` shares its data, so an unchanged list
    // handed out again has the same buffer. `_entries` keeps that buffer alive, so another list
    // cannot turn up at its address. An empty timeline is filled in any case.
    if (!relabel && entries.constData() == _entries.constData() && entries.size() == _entries.size() &&
        _timeline->rowCount() > 0) {
        emit stateChanged();
        return;
    }
    _entries = entries;

    std::vector<ChatTimelineRow> rows;
    rows.reserve(static_cast<std::size_t>(entries.size()));
    const auto messageAt = [&](qsizetype i) -> const model::Message* {
        if (i < 0 || i >= entries.size() || !entries.at(i).message) {
            return nullptr;
        }
        return &*entries.at(i).message;
    };
    // Whether entry i and the next one join one sender group; each pair is
    // asked once, with the times the entries were built from.
    std::vector<bool> joinsNextEntry(static_cast<std::size_t>(entries.size()), false);
    // One answer serves both rows of a pair, so they cannot disagree. If entries 0 and 1 join and
    // 1 and 2 do not, row 0 gets `joinsNext`, row 1 only `joinsPrevious`, row 2 neither. The last
    // entry has no successor and stays false.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        joinsNextEntry[static_cast<std::size_t>(i)] = chat::ChatDates::messagesShareSenderGroup(
            messageAt(i), entries.at(i).time, messageAt(i + 1), entries.at(i + 1).time);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto& entry = entries.at(i);
        ChatTimelineRow row;
        if (entry.day) {
            row.kind = ChatTimelineRow::Kind::day;
            row.key = QStringLiteral("date:") + chat::ChatDates::dayKey(*entry.day);
            row.dayLabel = _dates->chatDateLabel(*entry.day, QStringLiteral("zh"));
            rows.push_back(std::move(row));
            continue;
        }
        if (entry.upload) {
            row.kind = ChatTimelineRow::Kind::upload;
            row.key = QStringLiteral("pending-upload-") + entry.upload->item->key;
            row.upload = entry.upload;
            rows.push_back(std::move(row));
            continue;
        }
        if (!entry.message) {
            continue;
        }
        const model::Message& message = *entry.message;
        row.message = message;
        // A message without an id is keyed by window start plus entry index: start 40 and index 3
        // give `local_43`. If the window widens to 0 and the index grows by the same 40, the key
        // stays the same.
        row.key = message.id().isEmpty() ? QStringLiteral("local_") + QString::number(from + entry.index)
                                         : message.id();
        const QString event = message.systemEvent().value_or(QString());
        // Tested first, so a recalled message shows as recalled even when it carries a system
        // event.
        if (message.redacted()) {
            row.kind = ChatTimelineRow::Kind::recalled;
        } else if (isNoticeEvent(event)) {
            row.kind = ChatTimelineRow::Kind::system;
            row.systemText = message.text();
        } else if (event == u"group_member_joined") {
            row.kind = ChatTimelineRow::Kind::system;
            const QString name = message.sender() ? message.sender()->displayName.trimmed() : QString();
            row.systemText = (name.isEmpty() ? QStringLiteral("成员") : name) + QStringLiteral(" 加入了群组");
        } else {
            row.kind = ChatTimelineRow::Kind::message;
            row.joinsPrevious = i > 0 && joinsNextEntry[static_cast<std::size_t>(i - 1)];
            row.joinsNext = joinsNextEntry[static_cast<std::size_t>(i)];
            // In a group chat only the first bubble of a sender's run carries the name.
            row.showSenderName = context.groupChat && message.sender().has_value() && !row.joinsPrevious;
        }
        rows.push_back(std::move(row));
    }
    const int arrived = _timeline->setRows(std::move(rows));
    // `_offsetFromLatest` is from the last viewport report, so it tells where the list stood
    // before these rows arrived. A user who has scrolled 8 or more away is not pulled down.
    if (arrived > 0 && _offsetFromLatest < kFollowDistance) {
        emit followLatest();
    }
    emit stateChanged();
}

// Finds where the window starts, anchored to its oldest message by id so that arrivals extend it.
// With 200 held and no anchor it starts at 140; five arrivals leave the start at 140 and make the
// count 65. If the anchor is then gone, 205 - 65 gives 140 again. An empty list gives 0.
qsizetype ChatPageController::windowStart(const QList<model::Message>& messages) {
    qsizetype from = -1;
    if (!_windowOldestId.isEmpty()) {
        // Searched from where it stood: newer messages come after it, older pages before.
        const qsizetype guess = std::min(_windowFrom, messages.size() - 1);
        // Older pages put in front push the anchor to a higher index, so the search goes forward
        // first, then back for the case that messages before it were removed.
        for (qsizetype i = std::max<qsizetype>(guess, 0); from < 0 && i < messages.size(); ++i) {
            from = messages.at(i).id() == _windowOldestId ? i : from;
        }
        for (qsizetype i = guess - 1; from < 0 && i >= 0; --i) {
            from = messages.at(i).id() == _windowOldestId ? i : from;
        }
    }
    if (from < 0) {
        from = std::max<qsizetype>(0, messages.size() - _windowCount);
    }
    _windowFrom = from;
    // The floor keeps a short chat from shrinking the fallback: ten held messages still leave a
    // count of 60.
    _windowCount = std::max(messages.size() - from, kTimelineWindow);
    // An oldest message without an id leaves the anchor empty, and the next call falls back to the
    // count.
    _windowOldestId = from < messages.size() ? messages.at(from).id() : QString();
    return from;
}

// Moves only the window's fields; the caller has to run `rebuild` to show the result. The index is
// clamped, so a start of 30 less 60 becomes 0, and an empty list changes nothing.
void ChatPageController::widenWindowTo(const QList<model::Message>& messages, qsizetype index) {
    index = std::clamp<qsizetype>(index, 0, std::max<qsizetype>(messages.size() - 1, 0));
    if (index >= messages.size() || (messages.at(index).id() == _windowOldestId && index == _windowFrom)) {
        return;
    }
    _windowFrom = index;
    _windowCount = std::max(messages.size() - index, kTimelineWindow);
    _windowOldestId = messages.at(index).id();
}

// Shows up to 60 more messages that are already held. True means it did so, and callers then leave
// the server alone.
bool ChatPageController::widenWindow() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _windowFrom == 0) {
        return false;
    }
    widenWindowTo(repo->messagesFor(_chatId), _windowFrom - kTimelineWindow);
    rebuild();
    return true;
}

bool ChatPageController::loadingOlder() const {
    const repository::SocialRepository* repo = repository();
    return _loadingOlder || (repo && repo->messagePaginationFor(_chatId).loading);
}

bool ChatPageController::hasMoreOlder() const {
    const repository::SocialRepository* repo = repository();
    // Held messages above the window count as more, even when the server has no older page left.
    return repo && (_windowFrom > 0 || repo->messagePaginationFor(_chatId).hasMore);
}

QString ChatPageController::olderError() const {
    const repository::SocialRepository* repo = repository();
    return repo ? repo->messagePaginationFor(_chatId).error.value_or(QString()) : QString();
}

QString ChatPageController::readPositionError() const {
    const repository::SocialRepository* repo = repository();
    return repo ? repo->readPositionErrorFor(_chatId).value_or(QString()) : QString();
}

bool ChatPageController::canWrite() const {
    const repository::SocialRepository* repo = repository();
    return repo && !_chatId.isEmpty() && repo->canWriteChat(_chatId);
}

void ChatPageController::setObservable(bool observable) {
    if (observable == _observable) {
        return;
    }
    _observable = observable;
    if (_observable) {
        // Back on screen: the newest visible message is reported again.
        _lastReadMessageId.reset();
    }
    // Needed in both directions: going out of sight withdraws the viewport, coming back reports it
    // and the read position.
    runReadCheck();
    emit observableChanged();
}

void ChatPageController::setShowJumpToLatest(bool show) {
    if (show != _showJumpToLatest) {
        _showJumpToLatest = show;
        emit stateChanged();
    }
}

void ChatPageController::reportViewport(qreal offsetFromLatest, qreal distanceToOldest, bool userScroll,
                                        const QStringList& visibleIds) {
    _offsetFromLatest = offsetFromLatest;
    _visibleIds = visibleIds;
    // Has to come before `runReadCheck` below, which reads this flag: at an offset of 300 the
    // button shows and nothing is marked read.
    setShowJumpToLatest(offsetFromLatest > kReadDistance);
    // Held messages come in without a scroll of the user's: the view fills
    // up to its top; the server is asked only when the user scrolls there.
    if (distanceToOldest < kLoadOlderDistance && !widenWindow() && userScroll && olderError().isEmpty()) {
        // After a failed page, scrolling does not ask again while the error stands; a direct call
        // of `loadOlder` still can.
        loadOlder();
    }
    runReadCheck();
}

void ChatPageController::loadOlder() {
    repository::SocialRepository* repo = repository();
    // `widenWindow` acts as well as answers: held messages are shown first, and a request is made
    // only when none are left above the window.
    if (repo == nullptr || _loadingOlder || widenWindow()) {
        return;
    }
    const repository::PaginationStatus pagination = repo->messagePaginationFor(_chatId);
    if (!pagination.hasMore || pagination.loading) {
        return;
    }
    // Set before the task starts, so another call during the wait returns early.
    _loadingOlder = true;
    emit stateChanged();
    auto load = [](QPointer<ChatPageController> self, QPointer<repository::SocialRepository> repo,
                   QString chatId, int generation) -> QCoro::Task<void> {
        try {
            co_await repo->loadOlderMessages(chatId);
        } catch (const std::exception& failure) {
            // The repository keeps a failed page as the pagination's error.
            qDebug().noquote() << "Corvena chat page: older messages failed:" << failure.what();
        }
        // The page may be gone or show another chat by now. `setChatId` has already cleared the
        // flag for the new chat, where another load may be running.
        if (self && self->_chatGeneration == generation) {
            self->_loadingOlder = false;
            // The page the user asked for shows whole.
            if (repository::SocialRepository* held = self->repository()) {
                // Must come before `rebuild`: otherwise `windowStart` would stay at the old anchor
                // and leave the fetched page above the window.
                self->widenWindowTo(held->messagesFor(chatId), 0);
                self->rebuild();
            }
            emit self->stateChanged();
        }
    };
    QCoro::connect(load(this, repo, _chatId, _chatGeneration), this, [] {});
}

void ChatPageController::minuteTick() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty() || !_observable || !_dates) {
        return;
    }
    if (_dates->localDay(_shell->clock()->now()) != _today) {
        // The entries do not change at midnight, so without this flag `rebuild` would take its
        // shortcut and keep the old day labels.
        _relabelDays = true;
        rebuild();
    }
    detachQuietly(this, repo->refreshDirectPolicy(_chatId), "direct policy");
}

void ChatPageController::resyncReadPosition() {
    // Forgetting the last id lets the same message be reported a second time.
    _lastReadMessageId.reset();
    runReadCheck();
}

QString ChatPageController::viewKey() const {
    // The object's address in hex tells live controllers apart: address 0x1f40 gives
    // `chat-page-1f40`.
    return QStringLiteral("chat-page-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

// Goes to the repository that received the viewport, which after an account change is not the
// current one. Call it before `_chatId` changes, as the entry is named by key and chat.
void ChatPageController::clearViewport() {
    if (_viewportRepository && !_viewportRepository->isDisposed() && !_chatId.isEmpty()) {
        _viewportRepository->setMessageViewport(viewKey(), _chatId, {});
    }
    _viewportRepository = nullptr;
}

void ChatPageController::runReadCheck() {
    repository::SocialRepository* repo = repository();
    if (!_observable || repo == nullptr || _chatId.isEmpty()) {
        clearViewport();
        return;
    }
    if (_viewportRepository != repo) {
        clearViewport();
        _viewportRepository = repo;
    }
    QStringList seen;
    const model::Message* newest = nullptr;
    for (const QString& id : std::as_const(_visibleIds)) {
        const model::Message* message = _timeline->messageById(id);
        // Ids the timeline does not hold and recalled messages count neither as seen nor as read.
        if (message == nullptr || message->id().isEmpty() || message->redacted()) {
            continue;
        }
        seen.append(id);
        // The highest sequence decides, not the order of the ids. With sequences 12, none and 15
        // visible, all three are seen and the last is marked read. `newest` is only set to a
        // message with a sequence, so reading its value is valid.
        if (message->sequence() && (newest == nullptr || *message->sequence() > *newest->sequence())) {
            newest = message;
        }
    }
    // The viewport is reported even when the read position is not, for example far from the latest
    // message.
    repo->setMessageViewport(viewKey(), _chatId, seen);
    if (!repo->supportsReadPositions() || _showJumpToLatest || newest == nullptr ||
        _lastReadMessageId == newest->id()) {
        return;
    }
    // Stored before the request starts, so the reports of the following frames do not send it
    // again.
    _lastReadMessageId = newest->id();
    detachQuietly(this, repo->markVisibleMessageRead(_chatId, newest->id()), "read position");
}

void ChatPageController::sendText(const QString& text) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || text.trimmed().isEmpty() || !canWrite()) {
        return;
    }
    // Trimming serves only the blank test; the text goes out with its spaces as typed.
    detachQuietly(this, repo->sendPendingText(_chatId, text), "send text");
    // Emitted wherever the list stands, unlike in `rebuild`, so the user's own message comes into
    // view.
    emit followLatest();
}

void ChatPageController::retryText(const QString& messageId) {
    repository::SocialRepository* repo = repository();
    const model::Message* message = _timeline->messageById(messageId);
    if (repo == nullptr || message == nullptr) {
        return;
    }
    repository::PendingTextOptions options;
    // The id of the failed message goes along as the local id, which ties the new attempt to that
    // message.
    options.localId = messageId;
    detachQuietly(this, repo->sendPendingText(_chatId, message->text(), options), "retry text");
}

}  // namespace corvena::ui
