/*
 * Searches a directory for users and groups as text is typed and opens the chosen result through
 * the chat list panel. An edit clears the old results and starts a timer, which leads through
 * search() to the coroutine fetch(); submit() goes to search() directly. Each edit, submit and
 * close raises _generation, and work that carries an older number ends without touching the state.
 * Results are stored raw and turned into display rows on each read.
 */
#include "ui/shell/new_chat_dialog_state.h"

#include <QVariantMap>

#include "core/repository/social_repository.h"
#include "ui/shell/chat_list_panel_state.h"

namespace corvena::ui {

namespace {

// Reads answer[list].items leniently: a missing or misshapen list gives an empty vector and
// non-object entries are skipped, so such an answer counts as nothing found, not as a failed
// search.
std::vector<json::Json> itemsOf(const json::Json& answer, const char* list) {
    std::vector<json::Json> items;
    if (answer.is_object() && answer.contains(list) && answer.at(list).is_object() &&
        answer.at(list).contains("items") && answer.at(list).at("items").is_array()) {
        for (const json::Json& item : answer.at(list).at("items")) {
            if (item.is_object()) {
                items.push_back(item);
            }
        }
    }
    return items;
}

// A missing key or null gives an empty string, and other non-string values their JSON text, so a
// numeric id 42 becomes "42".
QString textAt(const json::Json& object, const char* key) {
    if (!object.contains(key)) {
        return {};
    }
    const json::Json& value = object.at(key);
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : (value.is_null() ? QString() : QString::fromStdString(value.dump()));
}

QString initialOf(const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

}  // namespace

NewChatDialogState::NewChatDialogState(QObject* parent) : QObject(parent) {}

NewChatDialogState::~NewChatDialogState() = default;

void NewChatDialogState::setPanel(ChatListPanelState* panel) {
    if (_panel != panel) {
        _panel = panel;
        emit panelChanged();
    }
}

// Trimming comes first so that the "@" is found: " @Alice " gives "alice". Only one is removed, so
// "@@bob" gives "@bob".
QString NewChatDialogState::normalized(const QString& text) {
    QString result = text.trimmed();
    if (result.startsWith(u'@')) {
        result.remove(0, 1);
    }
    return result.toLower();
}

bool NewChatDialogState::valid(const QString& text) {
    const qsizetype length = normalized(text).size();
    return length >= kMinLength && length <= kMaxLength;
}

// The order matters: a finished search without results is reported before the length is looked at,
// and the waiting text is left for a valid query whose search has not begun.
QString NewChatDialogState::hint() const {
    if (_searching || _error || (_searched && (!_users.empty() || !_groups.empty()))) {
        return {};
    }
    if (_searched) {
        return QString::fromUtf8(kNothingFound);
    }
    const qsizetype length = normalized(_query).size();
    if (length < kMinLength) {
        return QString::fromUtf8(kTooShort);
    }
    if (length > kMaxLength) {
        return QString::fromUtf8(kTooLong);
    }
    return QString::fromUtf8(kWaiting);
}

QVariantList NewChatDialogState::users() const {
    QVariantList list;
    repository::SocialRepository* repo = _panel ? _panel->repository() : nullptr;
    for (const model::DirectoryUser& user : _users) {
        // A name that is blank after trimming falls back to the handle, so the row and its initial
        // are not empty.
        QString name =
            (repo != nullptr ? repo->userName(user.id(), user.displayName()) : user.displayName()).trimmed();
        if (name.isEmpty()) {
            name = user.handle();
        }
        list.append(QVariantMap{{QStringLiteral("id"), user.id()},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("initial"), initialOf(name)},
                                {QStringLiteral("subtitle"), u'@' + user.handle()}});
    }
    return list;
}

QVariantList NewChatDialogState::groups() const {
    QVariantList list;
    for (const json::Json& group : _groups) {
        QString name = textAt(group, "name");
        if (name.isEmpty()) {
            name = QStringLiteral("群组");
        }
        const QString handle = textAt(group, "handle");
        list.append(QVariantMap{
            {QStringLiteral("id"), textAt(group, "id")},
            {QStringLiteral("name"), name},
            {QStringLiteral("initial"), initialOf(name)},
            {QStringLiteral("subtitle"),
             handle.isEmpty() ? QStringLiteral("群组") : u'@' + handle + QStringLiteral(" · 群组")}});
    }
    return list;
}

// Emits nothing; both callers emit changed() afterwards, and raise _generation first so that a
// running fetch() cannot refill what is cleared here.
void NewChatDialogState::reset() {
    _users.clear();
    _groups.clear();
    _searching = false;
    _searched = false;
    _error.reset();
}

void NewChatDialogState::setQuery(const QString& text) {
    if (_closing) {
        return;
    }
    _timer.reset();
    const int generation = ++_generation;
    _query = text;
    reset();
    emit changed();
    if (valid(text)) {
        const QPointer<NewChatDialogState> self(this);
        // The text and generation are captured by value, so a callback that comes after a further
        // edit carries the old number and search() turns it away.
        _timer = _timers->start(kPause, false, [self, text, generation] {
            if (self) {
                self->search(text, generation);
            }
        });
    }
}

// Searches the text of the last setQuery(). Dropping the timer keeps the same query from being
// sent a second time after the pause.
void NewChatDialogState::submit() {
    if (_closing) {
        return;
    }
    _timer.reset();
    const int generation = ++_generation;
    reset();
    emit changed();
    search(_query, generation);
}

void NewChatDialogState::search(QString text, int generation) {
    repository::SocialRepository* repo = _panel ? _panel->repository() : nullptr;
    if (_closing || generation != _generation || !valid(text) || repo == nullptr) {
        return;
    }
    _searching = true;
    emit changed();
    QCoro::connect(fetch(normalized(text), generation), this, [] {});
}

// The parameters are taken by value because the coroutine outlives its caller's arguments.
// search() must have checked the panel and repository first.
OwnedTask<void> NewChatDialogState::fetch(QString text, int generation) {
    const QPointer<NewChatDialogState> self(this);
    const QPointer<repository::SocialRepository> repo(_panel->repository());
    std::vector<model::DirectoryUser> users;
    std::vector<json::Json> groups;
    bool failed = false;
    try {
        const json::Json answer = co_await repo->chatDirectory(text);
        for (const json::Json& item : itemsOf(answer, "users")) {
            users.push_back(model::DirectoryUser::fromJson(item));
        }
        groups = itemsOf(answer, "groups");
    } catch (const std::exception&) {
        failed = true;
    }
    // The dialog may be gone after the await, so self is tested first. If "ann" was search 3 and
    // "anna" is now 4, the answer to 3 ends here and leaves _searching to the newer search.
    if (!self || self->_closing || self->_generation != generation) {
        co_return;
    }
    self->_searching = false;
    self->_searched = true;
    if (failed) {
        self->_error = QString::fromUtf8(kSearchFailed);
    } else {
        self->_users = std::move(users);
        self->_groups = std::move(groups);
    }
    emit self->changed();
}

void NewChatDialogState::openUser(const QString& userId) {
    if (_closing || !_panel) {
        return;
    }
    _panel->openDirectoryUser(userId);
    close();
    emit done();
}

void NewChatDialogState::openGroup(const QString& groupId) {
    if (_closing || !_panel) {
        return;
    }
    _panel->openDirectoryGroup(groupId);
    close();
    emit done();
}

// _closing is never set back, so a closed object ignores further queries and choices, including a
// second click on a result.
void NewChatDialogState::close() {
    _closing = true;
    _timer.reset();
    ++_generation;
}

}  // namespace corvena::ui
