/*
 * Drives the chat list panel: it filters the repository's chats into rows, looks up people and
 * groups in the directory and opens what the user picks. Changes of the shell's query, the
 * repository scope, the filters or the folders all lead to rebuild, which works out the rows and
 * counters afresh. Typed text takes two paths, one through the shell to that rebuild and one
 * through a delayed directory lookup whose answer counts only if no newer text came in. Requests
 * run as coroutines that hold weak pointers, since the panel or the repository can go away while
 * one is waiting.
 */
#include "ui/shell/chat_list_panel_state.h"

#include <QVariantMap>

#include "core/base/json_reader.h"
#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/me/scan_friend_opener.h"
#include "ui/notifications/notification_routes.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

namespace {

// A missing key and a value of another type both read as empty, so one malformed field doesn't
// throw and lose the whole list.
QString textAt(const model::Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) {
        return {};
    }
    return QString::fromStdString(object.at(key).get<std::string>());
}

// Ids may arrive as text or as another JSON value: "g7" stays g7, the number 42 becomes "42", and
// a missing or null id gives an empty string, which openDirectoryGroup ignores.
QString groupId(const model::Json& group) {
    if (!group.is_object() || !group.contains("id")) {
        return {};
    }
    const model::Json& id = group.at("id");
    return id.is_string() ? QString::fromStdString(id.get<std::string>())
                          : (id.is_null() ? QString() : QString::fromStdString(id.dump()));
}

// The "items" of one list of a directory answer; an absent list is empty.
std::vector<model::Json> itemsOf(const model::Json& answer, const char* list) {
    std::vector<model::Json> items;
    if (!answer.is_object() || !answer.contains(list)) {
        return items;
    }
    const model::Json& part = answer.at(list);
    if (!part.is_object() || !part.contains("items") || !part.at("items").is_array()) {
        return items;
    }
    for (const model::Json& item : part.at("items")) {
        if (item.is_object()) {
            items.push_back(item);
        }
    }
    return items;
}

QString initialOf(const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

}  // namespace

ChatListPanelState::ChatListPanelState(QObject* parent) : QObject(parent), _model(new ChatListModel(this)) {}

ChatListPanelState::~ChatListPanelState() = default;

void ChatListPanelState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    if (_shell) {
        // The old shell and its scope are cut off first, or their signals would go on rebuilding
        // this panel.
        disconnect(_shell, nullptr, this, nullptr);
        if (_shell->scope() != nullptr) {
            disconnect(_shell->scope(), nullptr, this, nullptr);
        }
    }
    _shell = shell;
    // The store was made on the old shell's preferences, so it goes even when the new shell brings
    // none; reloadFolders then finds no folders.
    _folderStore.reset();
    if (_shell) {
        connect(_shell, &AppShellState::chatChanged, this, &ChatListPanelState::selectedChatChanged);
        connect(_shell, &AppShellState::chatQueryChanged, this, [this] {
            emit queryChanged();
            rebuild();
        });
        if (PreferencesStore* preferences = _shell->devicePreferences()) {
            _folderStore = std::make_unique<chat::ChatFolderStore>(*preferences);
        }
        repository::SocialScope::maybeWatch(_shell->scope(), this, &ChatListPanelState::rebuild);
    }
    emit shellChanged();
    emit queryChanged();
    emit selectedChatChanged();
    reloadFolders();
    rebuild();
}

// Looked up afresh on each call, since a repository kept from an earlier call may have been
// disposed. Callers take null to mean there is nothing to show or ask.
repository::SocialRepository* ChatListPanelState::repository() const {
    if (!_shell) {
        return nullptr;
    }
    repository::SocialRepository* current = repository::SocialScope::maybeRead(_shell->scope());
    return current != nullptr && !current->isDisposed() ? current : nullptr;
}

QString ChatListPanelState::query() const {
    return _shell ? _shell->chatQuery() : QString();
}

QString ChatListPanelState::selectedChatId() const {
    return _shell && _shell->selectedChat() ? _shell->selectedChat()->id() : QString();
}

QVariantList ChatListPanelState::folders() const {
    QVariantList list;
    for (const chat::ChatFolder& folder : _folders) {
        list.append(
            QVariantMap{{QStringLiteral("id"), folder.id()}, {QStringLiteral("name"), folder.name()}});
    }
    return list;
}

void ChatListPanelState::rebuild() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        _model->update({});
        return;
    }
    const QList<model::ChatPreview> ordered = chat_list::orderedChats(*repo);
    // Stays null when no folder is selected or the selected id is not among the folders; either
    // way the folder filter is off.
    const chat::ChatFolder* folder = nullptr;
    for (const chat::ChatFolder& candidate : _folders) {
        if (_selectedFolderId == candidate.id()) {
            folder = &candidate;
            break;
        }
    }
    const QString text = query();
    int unread = 0;
    std::vector<ChatListRow> rows;
    rows.reserve(static_cast<size_t>(ordered.size()));
    for (const model::ChatPreview& chat : ordered) {
        // Counted before the filters and per chat, not per message: unread counts 5, 0 and 2 add
        // up to 2, whichever filter is on.
        unread += chat.unreadCount() > 0 ? 1 : 0;
        if ((folder != nullptr && !folder->contains(chat.id())) || !chat_list::matches(*repo, chat, text) ||
            (_unreadOnly && chat.unreadCount() < 1)) {
            continue;
        }
        rows.push_back(ChatListRow::of(*repo, chat));
    }
    _model->update(std::move(rows));
    _unreadChats = unread;
    _paging = repo->paginationFor(model::SocialCollection::chats);
    // An empty result is not called empty while more pages remain, because a later page can still
    // hold a matching chat.
    _showEmpty = _model->count() == 0 && !_paging.hasMore;
    _loading = repo->isLoading();
    _connectionIssue = !repo->isLocalMode() && repo->hasApiConnectionIssue();
    _persistenceError = repo->localPersistenceError().value_or(QString());
    // Sent last, so listeners read the counters and flags that belong to the new rows.
    emit listChanged();
}

QStringList ChatListPanelState::visibleIds() const {
    QStringList ids;
    for (const ChatListRow& row : _model->rows()) {
        ids.append(row.id);
    }
    return ids;
}

// --- Filters and folders ----------------------------------------------------------------

void ChatListPanelState::showAll() {
    // The unread filter and the folder filter exclude each other: choosing one clears the other,
    // and this clears both.
    _unreadOnly = false;
    _selectedFolderId.reset();
    emit filterChanged();
    rebuild();
}

void ChatListPanelState::showUnread() {
    _unreadOnly = true;
    _selectedFolderId.reset();
    emit filterChanged();
    rebuild();
}

void ChatListPanelState::selectFolder(const QString& folderId) {
    _selectedFolderId = folderId;
    _unreadOnly = false;
    emit filterChanged();
    rebuild();
}

void ChatListPanelState::reloadFolders() {
    _folders = _folderStore ? _folderStore->load() : std::vector<chat::ChatFolder>{};
    // A selection whose folder was deleted falls back to all chats. Without a store the list is
    // empty, so any selection is dropped here as well.
    if (_selectedFolderId &&
        std::none_of(_folders.begin(), _folders.end(),
                     [&](const chat::ChatFolder& folder) { return folder.id() == *_selectedFolderId; })) {
        _selectedFolderId.reset();
        emit filterChanged();
    }
    emit foldersChanged();
    rebuild();
}

// --- Search and the directory -----------------------------------------------------------

void ChatListPanelState::setQuery(const QString& text) {
    // The shell announces the new query, and the connection made in setShell rebuilds the rows
    // from it; only the directory lookup is started directly.
    if (_shell) {
        _shell->setChatQuery(text);
    }
    searchDirectory(text);
}

void ChatListPanelState::clearQuery() {
    setQuery(QString());
}

// Results of an earlier text stay listed while a new search runs, so the card doesn't vanish
// between keystrokes; a blank query hides it at once.
bool ChatListPanelState::directoryVisible() const {
    return !query().trimmed().isEmpty() &&
           (_directorySearching || !_directoryUsers.empty() || !_directoryGroups.empty());
}

QVariantList ChatListPanelState::directoryUsers() const {
    QVariantList list;
    repository::SocialRepository* repo = repository();
    for (const model::DirectoryUser& user : _directoryUsers) {
        const QString name =
            repo != nullptr ? repo->userName(user.id(), user.displayName()) : user.displayName();
        list.append(
            QVariantMap{{QStringLiteral("id"), user.id()},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("initial"), initialOf(name)},
                        {QStringLiteral("avatarUrl"), user.avatarUrl().value_or(QString())},
                        {QStringLiteral("subtitle"), u'@' + user.handle() + QStringLiteral(" · 用户")}});
    }
    return list;
}

QVariantList ChatListPanelState::directoryGroups() const {
    QVariantList list;
    for (const model::Json& group : _directoryGroups) {
        QString name = textAt(group, "name");
        if (name.isEmpty()) {
            name = QStringLiteral("群组");
        }
        const QString handle = textAt(group, "handle");
        list.append(QVariantMap{
            {QStringLiteral("id"), groupId(group)},
            {QStringLiteral("name"), name},
            {QStringLiteral("initial"), initialOf(name)},
            {QStringLiteral("avatarUrl"), textAt(group, "avatarUrl")},
            {QStringLiteral("subtitle"),
             handle.isEmpty() ? QStringLiteral("群组") : u'@' + handle + QStringLiteral(" · 群组")}});
    }
    return list;
}

void ChatListPanelState::searchDirectory(const QString& text) {
    _directoryTimer.reset();
    // Every call takes a new number, a blank text too, so that answers still on their way become
    // stale. Typing "a" takes 1 and "an" takes 2; when the answer for 1 arrives, 1 differs from 2
    // and it is dropped.
    const int generation = ++_directoryGeneration;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        _directoryUsers.clear();
        _directoryGroups.clear();
        _directorySearching = false;
        emit directoryChanged();
        return;
    }
    _directorySearching = true;
    emit directoryChanged();
    const QPointer<ChatListPanelState> self(this);
    // The text is captured trimmed, with its number, so the callback doesn't depend on what is
    // typed during the pause.
    _directoryTimer = _timers->start(kDirectoryPause, false, [self, trimmed, generation] {
        if (self) {
            self->runDirectorySearch(trimmed, generation);
        }
    });
}

void ChatListPanelState::runDirectorySearch(QString text, int generation) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || !repo->supportsUserDirectory()) {
        // Nothing to ask: the card goes away instead of spinning.
        _directorySearching = false;
        emit directoryChanged();
        return;
    }
    QCoro::connect(fetchDirectory(std::move(text), generation), this, [] {});
}

// Takes the text by value: a reference could dangle once the coroutine is suspended and its caller
// has returned. After the wait, members are reached through self alone, because this may be
// destroyed by then.
OwnedTask<void> ChatListPanelState::fetchDirectory(QString text, int generation) {
    const QPointer<ChatListPanelState> self(this);
    const QPointer<repository::SocialRepository> repo(repository());
    // Gathered locally and published together at the end. If reading an entry throws, both lists
    // come out empty rather than half filled.
    std::vector<model::DirectoryUser> users;
    std::vector<model::Json> groups;
    bool failed = false;
    try {
        const model::Json answer = co_await repo->chatDirectory(text);
        for (const model::Json& item : itemsOf(answer, "users")) {
            if (users.size() < static_cast<size_t>(kDirectoryLimit)) {
                users.push_back(model::DirectoryUser::fromJson(item));
            }
        }
        for (model::Json& item : itemsOf(answer, "groups")) {
            if (groups.size() < static_cast<size_t>(kDirectoryLimit)) {
                groups.push_back(std::move(item));
            }
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // An answer to an older text is dropped.
    if (!self || self->_directoryGeneration != generation) {
        co_return;
    }
    self->_directoryUsers = failed ? std::vector<model::DirectoryUser>{} : std::move(users);
    self->_directoryGroups = failed ? std::vector<model::Json>{} : std::move(groups);
    self->_directorySearching = false;
    emit self->directoryChanged();
}

// --- Opening chats ------------------------------------------------------------------------

void ChatListPanelState::openChat(const QString& chatId) {
    if (!_shell) {
        return;
    }
    // The notification assistant's chats open through their own list.
    const repository::SocialRepository* repo = repository();
    // The list is searched only when there is a navigator; otherwise even an assistant chat is
    // selected like any other.
    if (repo != nullptr && _shell->navigator() != nullptr) {
        for (const model::ChatPreview& chat : repo->chats()) {
            if (chat.id() == chatId && chat.isNotificationAssistant()) {
                openServiceNotifications(*_shell);
                return;
            }
        }
    }
    _shell->selectChatById(chatId);
}

void ChatListPanelState::openDirectoryUser(const QString& userId) {
    if (repository() != nullptr && !userId.isEmpty()) {
        QCoro::connect(createDirect(userId), this, [] {});
    }
}

OwnedTask<void> ChatListPanelState::createDirect(QString userId) {
    const QPointer<ChatListPanelState> self(this);
    const QPointer<repository::SocialRepository> repo(repository());
    try {
        const model::ChatPreview chat = co_await repo->createDirectChat(userId);
        // Checked after the wait, as the panel or its shell may be gone; the chat is then created
        // but not selected.
        if (self && self->_shell) {
            self->_shell->selectChat(chat);
        }
    } catch (const std::exception&) {
        if (self) {
            self->notice(QString::fromUtf8(kUserOpenFailed));
        }
    }
}

void ChatListPanelState::openDirectoryGroup(const QString& groupId) {
    if (repository() != nullptr && !groupId.isEmpty()) {
        QCoro::connect(openGroup(groupId), this, [] {});
    }
}

// Looks for the chat in three steps: the known groups by group id, then the known chats by chat
// id, then a preview requested for the id. Only the last step waits, so a group already known is
// opened without a request.
OwnedTask<void> ChatListPanelState::openGroup(QString groupId) {
    const QPointer<ChatListPanelState> self(this);
    const QPointer<repository::SocialRepository> repo(repository());
    try {
        std::optional<model::ChatPreview> chat;
        for (const model::GroupSummary& group : repo->groups()) {
            if (group.id() == groupId) {
                chat = group.chat();
                break;
            }
        }
        // A directory that names the group by its chat opens that chat.
        for (const model::ChatPreview& known : repo->chats()) {
            if (!chat && known.id() == groupId) {
                chat = known;
            }
        }
        if (!chat) {
            const model::GroupSummary preview = co_await repo->previewGroup(groupId);
            chat = preview.chat();
        }
        if (self && self->_shell) {
            self->_shell->selectChat(*chat);
        }
    } catch (const std::exception&) {
        if (self) {
            self->notice(QString::fromUtf8(kGroupOpenFailed));
        }
    }
}

// --- Row menu, paging and the new chat -------------------------------------------------

void ChatListPanelState::setPinned(const QString& chatId, bool pinned) {
    if (repository::SocialRepository* repo = repository()) {
        // Not awaited: a refusal leaves the row as it was.
        QCoro::connect(repo->setChatPinned(chatId, pinned), this, [] {});
    }
}

void ChatListPanelState::setMuted(const QString& chatId, bool muted) {
    if (repository::SocialRepository* repo = repository()) {
        QCoro::connect(repo->setChatMuted(chatId, muted), this, [] {});
    }
}

void ChatListPanelState::loadMore() {
    // Calls made while pagingBusy holds do nothing, so scrolling at the end of the list can't
    // stack up requests.
    if (repository() != nullptr && !pagingBusy()) {
        QCoro::connect(requestMore(), this, [] {});
    }
}

OwnedTask<void> ChatListPanelState::requestMore() {
    const QPointer<ChatListPanelState> self(this);
    const QPointer<repository::SocialRepository> repo(repository());
    try {
        co_await repo->loadMore(model::SocialCollection::chats);
    } catch (const std::exception&) {
        if (self) {
            self->notice(QString::fromUtf8(kLoadMoreFailed));
        }
    }
}

void ChatListPanelState::newChat() {
    repository::SocialRepository* repo = repository();
    // While the flag is set, further calls return at once, so one opening sends one
    // newChatRequested. It is set only after the directory check, so a refused call doesn't block
    // the next.
    if (_openingNewChat || repo == nullptr) {
        return;
    }
    if (!repo->supportsUserDirectory()) {
        notice(QString::fromUtf8(kNoDirectory));
        return;
    }
    _openingNewChat = true;
    emit newChatRequested();
}

void ChatListPanelState::openScanner() {
    if (_shell) {
        openScanFriendPage(_shell, _shell->navigator(), _shell->notices(), _shell->linkOrigins(),
                           repository());
    }
}

// The result tells the caller whether the key was taken. Ctrl must be held without Alt or Meta;
// Shift then separates the cases, so Ctrl+Shift+N starts a new chat and plain Ctrl+N is left
// alone.
bool ChatListPanelState::shortcut(int key, int modifiers) {
    const auto mods = Qt::KeyboardModifiers(modifiers);
    if (!mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::AltModifier) ||
        mods.testFlag(Qt::MetaModifier)) {
        return false;
    }
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    if (key == Qt::Key_F) {
        // With a chat open, Ctrl+F is passed on while Ctrl+Shift+F still goes to the list's search
        // field.
        if (!shift && _shell && _shell->chatOpen()) {
            return false;  // the open chat's own search
        }
        emit focusSearchRequested();
        return true;
    }
    if (key == Qt::Key_N && shift) {
        newChat();
        return true;
    }
    return false;
}

// Shown through the shell's own notice signal; without a shell the text is dropped.
void ChatListPanelState::notice(const QString& text) {
    if (_shell) {
        emit _shell->notice(text);
    }
}

}  // namespace corvena::ui
