/*
 * Drives the contacts section: it turns the repository's groups into tile rows, holds the tab,
 * filter and search state, and opens chats and group pages. Once a scope is attached, each of its
 * changes runs rebuild(), which refreshes the repository pointer and the rows together. Actions on
 * a group look it up again by id instead of relying on the tile. Callbacks and coroutines hold
 * guarded pointers, because the panel can be destroyed before they run or resume.
 */
#include "ui/shell/groups_panel_state.h"

#include "core/repository/social_scope.h"
#include "ui/groups/create_group_state.h"
#include "ui/groups/group_admissions_opener.h"
#include "ui/groups/group_directory_opener.h"
#include "ui/groups/group_management_opener.h"
#include "ui/groups/group_profile_editor_state.h"
#include "ui/kit/quiet_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

QVariant GroupTilesModel::data(const QModelIndex& index, int role) const {
    const GroupTile* tile = rowAt(index);
    if (tile == nullptr) {
        return {};
    }
    switch (role) {
        case GroupIdRole:
            return tile->key;
        case NameRole:
            return tile->name;
        case InitialsRole:
            return tile->initials;
        case SubtitleRole:
            return tile->subtitle;
        case CanManageRole:
            return tile->canManage;
        default:
            return {};
    }
}

QHash<int, QByteArray> GroupTilesModel::roleNames() const {
    return {{GroupIdRole, "groupId"},
            {NameRole, "name"},
            {InitialsRole, "initials"},
            {SubtitleRole, "subtitle"},
            {CanManageRole, "canManage"}};
}

// Nothing is attached on this path until setShell() brings a scope.
GroupsPanelState::GroupsPanelState(QObject* parent) : GroupsPanelState(nullptr, {}, parent) {}

GroupsPanelState::GroupsPanelState(repository::SocialScope* scope, OpenChat openChat, QObject* parent)
    : QObject(parent), _openChat(std::move(openChat)), _groups(new GroupTilesModel(this)) {
    if (scope != nullptr) {
        attach(scope);
    }
}

void GroupsPanelState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    _shell = shell;
    emit shellChanged();
    if (shell == nullptr) {
        return;
    }
    const QPointer<AppShellState> target(shell);
    // Replaces an opener given at construction. The guarded copy makes it do nothing once the
    // shell is destroyed.
    _openChat = [target](const model::ChatPreview& chat) {
        if (target) {
            target->selectChat(chat);
        }
    };
    connect(this, &GroupsPanelState::notice, shell, &AppShellState::notice);
    // A scope that is already attached stays, so one passed to the constructor wins over the
    // shell's.
    if (_scope == nullptr && shell->scope() != nullptr) {
        attach(shell->scope());
    }
}

void GroupsPanelState::attach(repository::SocialScope* scope) {
    _scope = scope;
    connect(scope, &repository::SocialScope::changed, this, &GroupsPanelState::rebuild);
    // The signal reports only later changes, so the first fill is done by hand.
    rebuild();
}

void GroupsPanelState::rebuild() {
    repository::SocialRepository* repository = repository::SocialScope::maybeRead(_scope);
    if (repository != _repository) {
        // The pointer and the generation are set before the signal, so that handlers already read
        // the new values.
        _repository = repository;
        ++_repositoryGeneration;
        emit repositoryChanged();
    }
    std::vector<GroupTile> tiles;
    if (repository != nullptr) {
        for (const model::GroupSummary& group : repository->groups()) {
            // Groups the user has not joined get no tile, and under managedOnly neither do joined
            // groups the user can't manage.
            if (!group.isMember() || (_managedOnly && !group.canManage())) {
                continue;
            }
            tiles.push_back(
                {group.id(), group.name(), group.initials(),
                 QString::number(group.memberCount()) + QStringLiteral(" 位成员 · ") + group.description(),
                 group.canManage()});
        }
    }
    // Runs without a repository as well: the empty list then clears the old tiles.
    _groups->update(std::move(tiles));
    // Emitted even when the rows are the same, because the paging properties are read live from
    // the repository and share this signal.
    emit changed();
}

void GroupsPanelState::setTab(int tab) {
    // Any value but 1 means the groups tab: 2 and -1 both become 0.
    tab = tab == 1 ? 1 : 0;
    if (tab == _tab) {
        return;
    }
    _tab = tab;
    // The search belongs to the people tab, so leaving that tab closes it and gives up the focus.
    if (tab == 0 && _searching) {
        _searching = false;
        emit dropFocus();
    }
    emit changed();
}

void GroupsPanelState::setManagedOnly(bool managedOnly) {
    if (managedOnly == _managedOnly) {
        return;
    }
    _managedOnly = managedOnly;
    // No signal of its own is needed: rebuild() ends with changed(), which also covers emptyText.
    rebuild();
}

void GroupsPanelState::setAvailableWidth(qreal width) {
    // qFuzzyCompare doesn't work against zero, which is the initial width, so both sides are
    // shifted by one.
    if (qFuzzyCompare(width + 1, _width + 1)) {
        return;
    }
    _width = width;
    emit layoutChanged();
}

bool GroupsPanelState::canJoinGroups() const {
    return _repository != nullptr && _repository->supportsGroupAdmissions();
}

QString GroupsPanelState::emptyText() const {
    return QString::fromUtf8(_managedOnly ? kNoManaged : kNoGroups);
}

bool GroupsPanelState::hasMoreGroups() const {
    return _repository != nullptr && _repository->paginationFor(model::SocialCollection::groups).hasMore;
}

bool GroupsPanelState::loadingMoreGroups() const {
    return _repository != nullptr && _repository->paginationFor(model::SocialCollection::groups).loading;
}

QString GroupsPanelState::groupsError() const {
    return _repository != nullptr
               ? _repository->paginationFor(model::SocialCollection::groups).error.value_or(QString())
               : QString();
}

void GroupsPanelState::toggleSearch() {
    _tab = 1;
    // On the groups tab the search is already closed, since setTab(0) clears it; a toggle from
    // there therefore opens it.
    _searching = !_searching;
    if (!_searching) {
        emit dropFocus();
    }
    emit changed();
}

void GroupsPanelState::chooseMenu(const QString& value) {
    // Comes before the repository test, so the focus goes even when the choice opens nothing.
    emit dropFocus();
    if (_repository == nullptr) {
        return;
    }
    if (value == u"create") {
        const QPointer<GroupsPanelState> self(this);
        CreateGroupState::Services services;
        services.notify = [self](const QString& text) {
            if (self) {
                self->showNotice(text);
            }
        };
        // Unlike the other two entries, creating doesn't require a shell; the navigator is null
        // then.
        showCreateGroupDialog(_repository, _shell ? _shell->navigator() : nullptr, std::move(services),
                              [self](const model::GroupSummary& group) {
                                  if (self && self->_openChat) {
                                      self->_openChat(group.chat());
                                  }
                              });
    } else if (value == u"discover" && _shell) {
        // Fetched once when the page opens and kept by the callback below, which tests it because
        // the function may be empty.
        const auto preview = admissionServices(_shell).openGroupPreview;
        const QPointer<GroupsPanelState> self(this);
        GroupDiscoveryState::Services services;
        services.openGroupPreview = [self, preview](QString groupId) {
            if (self && preview) {
                detachQuietly(self.data(), preview(std::move(groupId), std::nullopt), "group preview");
            }
        };
        openGroupDiscovery(_repository, _shell->navigator(), std::move(services));
    } else if (value == u"join" && canJoinGroups() && _shell) {
        openGroupAdmissions(_repository, _shell->navigator(), QString(), QStringLiteral("加入群组与我的申请"),
                            admissionServices(_shell));
    }
}

// Returns a copy, so a caller's group stays valid if the repository's list changes while a page
// opens.
std::optional<model::GroupSummary> GroupsPanelState::groupById(const QString& groupId) const {
    if (_repository == nullptr) {
        return std::nullopt;
    }
    for (const model::GroupSummary& group : _repository->groups()) {
        if (group.id() == groupId) {
            return group;
        }
    }
    return std::nullopt;
}

void GroupsPanelState::openGroup(const QString& groupId) {
    const auto group = groupById(groupId);
    if (group && _openChat) {
        _openChat(group->chat());
    }
}

GroupManagementState::Services GroupsPanelState::groupServices() {
    GroupManagementState::Services services;
    const QPointer<GroupsPanelState> self(this);
    services.notify = [self](const QString& text) {
        if (self) {
            self->showNotice(text);
        }
    };
    // Without a shell only the notice callback and the shared invites are set.
    if (_shell) {
        services.navigator = _shell->navigator();
        services.chatNavigation = _shell->navigation();
        services.groupLink = groupLinkBuilder(_shell->linkOrigins());
        const QPointer<AppShellState> shell = _shell;
        // Built at each call rather than now, and from a guarded pointer, so admissionServices()
        // gets null if the shell is gone by then.
        services.admissionServices = [shell] { return admissionServices(shell.data()); };
        services.openReport = groupReportOpener(shell.data());
    }
    // Each call hands over the same map, so pages opened later see the links made in earlier ones.
    services.shareInvites = _shareInvites;
    return services;
}

void GroupsPanelState::manageGroup(const QString& groupId) {
    const auto group = groupById(groupId);
    // The right to manage is checked at the click, since it may have been withdrawn after the tile
    // was built; the click then does nothing.
    if (group && group->canManage()) {
        openGroupManagement(_repository, group->id(), group->name(), QStringLiteral("profile"),
                            groupServices());
    }
}

void GroupsPanelState::inviteToGroup(const QString& groupId) {
    const auto group = groupById(groupId);
    if (group && group->canManage() && _shell) {
        openGroupAdmissions(_repository, _shell->navigator(), group->id(),
                            QStringLiteral("邀请成员 · ") + group->name(), admissionServices(_shell));
    }
}

void GroupsPanelState::editGroup(const QString& groupId) {
    const auto group = groupById(groupId);
    if (group && group->canManage()) {
        editGroupProfile(_repository, group->id(), groupServices());
    }
}

void GroupsPanelState::loadMoreGroups() {
    QCoro::connect(loadMore(), this, [] {});
}

OwnedTask<void> GroupsPanelState::loadMore() {
    const QPointer<repository::SocialRepository> repository = _repository;
    if (repository == nullptr) {
        co_return;
    }
    try {
        auto loading = repository->loadMore(model::SocialCollection::groups);
        co_await std::move(loading);
    } catch (const std::exception&) {
        // The pagination status carries the error the control shows.
    }
}

void GroupsPanelState::openPerson(const QString& userId) {
    QCoro::connect(openPersonChat(userId), this, [] {});
}

// Asks the repository for the direct chat and opens it only if the panel still exists and the
// scope still holds that repository. A failed request shows a notice, while a replaced repository
// ends the task silently.
OwnedTask<void> GroupsPanelState::openPersonChat(QString userId) {
    const QPointer<repository::SocialRepository> repository = repository::SocialScope::maybeRead(_scope);
    if (repository == nullptr) {
        co_return;
    }
    const QPointer<GroupsPanelState> self(this);
    emit dropFocus();
    std::optional<model::ChatPreview> chat;
    try {
        auto creating = repository->createDirectChat(std::move(userId));
        chat.emplace(co_await std::move(creating));
    } catch (const std::exception&) {
        chat.reset();
    }
    // Must come before any member is touched, because the panel may have been destroyed during the
    // wait.
    if (!self) {
        co_return;
    }
    if (!chat) {
        showNotice(QString::fromUtf8(kOpenFailed));
        co_return;
    }
    // The chat belongs to the repository that was asked and must not open under another. The null
    // test is needed as well: a destroyed repository and an empty scope are both null and would
    // compare equal.
    if (repository == nullptr || repository::SocialScope::maybeRead(_scope) != repository) {
        co_return;
    }
    // The search closes only on success, so after a failure it stays open for another try.
    if (_searching) {
        _searching = false;
        emit changed();
    }
    if (_openChat) {
        _openChat(*chat);
    }
}

void GroupsPanelState::showNotice(const QString& text) {
    emit notice(text);
}

}  // namespace corvena::ui
