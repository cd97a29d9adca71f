// The member list of a group page: search, paging, the member sheet and the
// moderation actions with their busy set.
#include <QPointer>
#include <exception>

#include "core/api/api_failure_status.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_management_state.h"

namespace corvena::ui {

namespace {

// Answers an empty label for a plain member, so ordinary rows carry no badge. A role outside the
// three known strings is still labelled, as 成员.
QString roleLabel(const QString& role) {
    if (role == u"owner") {
        return QStringLiteral("群主");
    }
    if (role == u"admin") {
        return QStringLiteral("管理员");
    }
    if (role == u"member") {
        return {};
    }
    return QStringLiteral("成员");
}

// The ban is tested before the mute, so a member who is both reads as 已封禁. The @handle appears
// when neither applies.
QString subtitleOf(const model::GroupMember& member) {
    if (member.banned()) {
        return QStringLiteral("已封禁");
    }
    if (member.muted()) {
        return QStringLiteral("已禁言");
    }
    return QStringLiteral("@") + member.handle();
}

// The action string is what act() later receives back, so a value used here must be one that act()
// or actAsync() tells apart.
QVariantMap sheetRow(const QString& key, const QString& label, const QString& tone, const QString& action) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("label"), label},
            {QStringLiteral("tone"), tone},
            {QStringLiteral("action"), action}};
}

}  // namespace

// The viewer's own remark wins over the display name, and the handle is the last resort. The
// remark is trimmed first, so one made of spaces counts as absent: remark "  ", display name ""
// and handle "anna" give "anna".
QString GroupManagementState::nameOf(const model::GroupMember& member) const {
    const auto remark = _repository ? _repository->userRemark(member.id()) : std::nullopt;
    if (remark && !remark->trimmed().isEmpty()) {
        return remark->trimmed();
    }
    return member.displayName().isEmpty() ? member.handle() : member.displayName();
}

// Rebuilds the whole row model from _members, with the busy mark taken from _busyMembers. Callers
// reach it through tick(), so a change to either container becomes visible at the next tick().
void GroupManagementState::showRows() {
    std::vector<GroupMemberListModel::Row> rows;
    for (const model::GroupMember& member : _members) {
        // The filter works on members already loaded, not in the request. A page of 50 plain
        // members therefore adds no row here while _nextCursor may still be set, which is why
        // emptyText() asks the user to keep loading in this mode.
        if (_mode == u"admins" && member.role() == u"member") {
            continue;
        }
        const QString name = nameOf(member);
        rows.push_back({member.id(), name, subtitleOf(member), roleLabel(member.role()),
                        member.avatarUrl().value_or(QString()), name.left(1),
                        _busyMembers.contains(member.id())});
    }
    _model->setRows(std::move(rows));
}

// Answers a copy, so the result stays valid when _members is cleared or replaced while a coroutine
// waits.
std::optional<model::GroupMember> GroupManagementState::memberById(const QString& id) const {
    for (const model::GroupMember& member : _members) {
        if (member.id() == id) {
            return member;
        }
    }
    return std::nullopt;
}

// Puts a server answer into the loaded list without a reload. A member who is now banned is taken
// out instead of updated, and an id that is not loaded changes nothing.
void GroupManagementState::replaceMember(const model::GroupMember& member) {
    for (auto it = _members.begin(); it != _members.end(); ++it) {
        if (it->id() == member.id()) {
            if (member.banned()) {
                // erase() invalidates the iterator, so the loop must not go on after it; the
                // return below ends it.
                _members.erase(it);
            } else {
                *it = member;
            }
            return;
        }
    }
}

// Nobody manages themselves or the owner. Beyond that the owner manages everyone, while another
// manager reaches plain members: an admin looking at an admin gets false, at a member true.
// Without a loaded _access the answer is false.
bool GroupManagementState::canManageMember(const model::GroupMember& member) const {
    if (!_access || !_access->canManage() || _repository == nullptr) {
        return false;
    }
    if (_repository->accountId() == member.id() || member.role() == u"owner") {
        return false;
    }
    if (_access->role() == u"owner") {
        return true;
    }
    return member.role() == u"member";
}

// Normalises before comparing, so " @Anna " and "anna" are the same query and the second one
// neither clears the list nor restarts the timer. A real change empties the list at once and shows
// loading, then waits kSearchDelay before asking the server.
void GroupManagementState::searchMembers(const QString& text) {
    QString normalised = text.trimmed();
    if (normalised.startsWith(u'@')) {
        normalised.remove(0, 1);
    }
    normalised = normalised.toLower();
    if (normalised == _query) {
        return;
    }
    // Dropping the old timer makes a run of key presses end in one load, for the last text typed.
    _searchTimer.reset();
    // _generation stays as it is here, so a request already under way still passes that check when
    // it answers. load() and moreAsync() therefore also compare their own copy of the query with
    // _query.
    _query = normalised;
    _members.clear();
    _usedCursors.clear();
    _error.reset();
    _nextCursor.reset();
    _loadingMore = false;
    _loading = true;
    tick();
    const QPointer<GroupManagementState> self(this);
    _searchTimer = _services.timers->start(kSearchDelay, false, [self] {
        if (self && self->_open) {
            self->runQuietly(self->load(true));
        }
    });
}

void GroupManagementState::more() {
    runQuietly(moreAsync());
}

// Fetches the page behind _nextCursor and appends it. It refuses to start during a load or another
// page fetch, and copies the generation, query and cursor so that after the wait it can tell
// whether its answer still belongs to the list.
OwnedTask<void> GroupManagementState::moreAsync() {
    if (_leaving || !_nextCursor || _loadingMore || _loading || !_access || _repository == nullptr) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    const int generation = _generation;
    const QString query = _query;
    const QString cursor = *_nextCursor;
    _loadingMore = true;
    _error.reset();
    emit changed();
    bool reloadWhole = false;
    try {
        const QString groupId = _groupId;
        const bool banned = _showBanned;
        const std::optional<QString> sentQuery =
            query.isEmpty() ? std::nullopt : std::optional<QString>(query);
        const std::optional<QString> sentCursor = cursor;
        auto page = co_await _repository->groupMembers(groupId, sentQuery, banned, sentCursor);
        if (!self || !_open || _leaving || _generation != generation) {
            // This inner branch is taken when _leaving is the sole reason to stop. With an
            // unchanged generation no newer load has reset _loadingMore, so it has to be cleared
            // here.
            if (self && _open && _generation == generation) {
                _loadingMore = false;
                emit changed();
            }
            co_return;
        }
        // Covers the delay between typing and the search load, when _query is already new but the
        // generation is not. Without it, results for the old text would be appended to the emptied
        // list.
        if (_query != query) {
            _loadingMore = false;
            emit changed();
            co_return;
        }
        // Guards against paging in circles. If cursor "b" answers with next cursor "a", and "a"
        // was already used, the page is refused. The throw comes before anything is appended, so
        // _members and _nextCursor stay as they were.
        if (page.nextCursor && (*page.nextCursor == cursor || _usedCursors.contains(*page.nextCursor))) {
            throw FormatException("Repeated group cursor");
        }
        for (model::GroupMember& member : page.items) {
            // The membership can shift between two page requests and bring the same person twice;
            // the copy already in the list is kept, so ids stay unique in _members.
            if (!memberById(member.id())) {
                _members.push_back(std::move(member));
            }
        }
        _nextCursor = page.nextCursor;
        _usedCursors.insert(cursor);
    } catch (...) {
        const auto failure = std::current_exception();
        // The failure of an outdated request is dropped silently, because a newer load now owns
        // the error text and the loading flags.
        if (!self || !_open || _generation != generation) {
            co_return;
        }
        const auto status = api::failureStatus(failure);
        // These statuses are answered with a complete reload instead of a retry of the same
        // cursor. The flag carries the decision out of the handler, since C++ does not allow
        // co_await inside a catch block.
        if (status == 403 || status == 404 || status == 409) {
            reloadWhole = true;
        } else {
            _error = QStringLiteral("加载更多失败，可以重试。");
        }
    }
    _loadingMore = false;
    tick();
    if (reloadWhole) {
        co_await load();
    }
}

// Answers which surface was chosen: "sheet" for a member the viewer can manage, "profile" where
// the repository supports public profiles, and an empty string when there is nothing to open or an
// action on this member is still running.
QString GroupManagementState::openMember(const QString& memberId) {
    const auto member = memberById(memberId);
    if (!member || _busyMembers.contains(memberId)) {
        return {};
    }
    if (canManageMember(*member)) {
        // Keeps a snapshot for the sheet, as a new search or a ban can remove the member from
        // _members while the sheet is open. It is stored before the signal, because the sheet may
        // ask for its data while the signal is being handled.
        _sheetMembers.insert_or_assign(memberId, *member);
        emit memberSheetRequested(memberId);
        return QStringLiteral("sheet");
    }
    if (_repository && _repository->supportsPublicProfiles()) {
        if (_services.openProfile) {
            _services.openProfile(memberId, _groupId);
        }
        return QStringLiteral("profile");
    }
    return {};
}

// Prefers the loaded member, so role and mute labels follow the latest state, and falls back to
// the snapshot from openMember(). An id found in neither gives an empty map.
QVariantMap GroupManagementState::memberSheet(const QString& memberId) const {
    std::optional<model::GroupMember> member = memberById(memberId);
    if (!member) {
        const auto first = _sheetMembers.find(memberId);
        if (first == _sheetMembers.end()) {
            return {};
        }
        member = first->second;
    }
    const bool manage = canManageMember(*member);
    const bool busy = _busyMembers.contains(memberId);
    QVariantList rows;
    if (_repository && _repository->supportsPublicProfiles()) {
        rows.append(sheetRow({}, QStringLiteral("查看个人主页"), QStringLiteral("default"),
                             QStringLiteral("profile")));
    }
    // The row conditions mirror the checks in actAsync() and transferAsync(), which test again
    // before sending. Change both sides together, or a visible row will do nothing when tapped.
    if (manage && member->active() && canSetRoles()) {
        rows.append(
            sheetRow(QStringLiteral("group-role-") + memberId,
                     member->role() == u"admin" ? QStringLiteral("取消管理员") : QStringLiteral("设为管理员"),
                     QStringLiteral("green"), QStringLiteral("role")));
    }
    if (manage && member->active()) {
        rows.append(sheetRow(QStringLiteral("group-mute-") + memberId,
                             member->muted() ? QStringLiteral("解除禁言") : QStringLiteral("禁言"),
                             QStringLiteral("orange"), QStringLiteral("mute")));
    }
    if (manage) {
        rows.append(sheetRow(QStringLiteral("group-ban-") + memberId,
                             member->banned() ? QStringLiteral("解除封禁") : QStringLiteral("移出并封禁"),
                             QStringLiteral("red"), QStringLiteral("ban")));
    }
    if (manage && member->active() && isOwner()) {
        rows.append(sheetRow(QStringLiteral("group-transfer-") + memberId, QStringLiteral("转让群主"),
                             QStringLiteral("amber"), QStringLiteral("transfer")));
    }
    const QString name = nameOf(*member);
    return {{QStringLiteral("id"), memberId},
            {QStringLiteral("name"), name},
            {QStringLiteral("initial"), name.left(1)},
            {QStringLiteral("avatarUrl"), member->avatarUrl().value_or(QString())},
            {QStringLiteral("busy"), busy},
            {QStringLiteral("rows"), rows}};
}

// Transfer and profile have their own paths; any other action goes to actAsync().
void GroupManagementState::act(const QString& memberId, const QString& action) {
    if (action == u"transfer") {
        transfer(memberId);
    } else if (action == u"profile") {
        if (_services.openProfile) {
            _services.openProfile(memberId, _groupId);
        }
    } else {
        runQuietly(actAsync(memberId, action));
    }
}

void GroupManagementState::transfer(const QString& memberId) {
    runQuietly(transferAsync(memberId));
}

// Runs role, mute and ban changes. The arguments are taken by value because the coroutine outlives
// the caller's strings once it suspends. From the insert into _busyMembers on, each path on a
// live, open page must reach the removal near the end, or the member stays locked and blocked()
// holds back reloads.
OwnedTask<void> GroupManagementState::actAsync(QString memberId, QString action) {
    auto found = memberById(memberId);
    if (!found) {
        const auto first = _sheetMembers.find(memberId);
        if (first == _sheetMembers.end()) {
            co_return;
        }
        found = first->second;
    }
    const model::GroupMember member = *found;
    if (_busyMembers.contains(memberId) || !canManageMember(member) || _repository == nullptr) {
        co_return;
    }
    if (action == u"role" && !canSetRoles()) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    const int generation = _generation;
    // Marked before the question is shown, so a second tap on the same member is refused while the
    // dialog is open, and repositoryChanged() postpones its reload instead of starting one.
    _busyMembers.insert(memberId);
    tick();
    bool proceed = true;
    if (action == u"ban") {
        const QString name = nameOf(member);
        Question question;
        if (member.banned()) {
            question = {QStringLiteral("解除封禁"),
                        QStringLiteral("解除 ") + name +
                            QStringLiteral(" 的封禁后，对方仍不在群内，需要自行重新加入。"),
                        QStringLiteral("确认解封"), true, false};
        } else {
            question = {QStringLiteral("移出并封禁"),
                        QStringLiteral("将 ") + name +
                            QStringLiteral(" 移出群组，并禁止重新加入。对方将失去此群消息和附件的访问权限。"),
                        QStringLiteral("确认移出"), true, false};
        }
        proceed = co_await ask(question);
        if (!self) {
            co_return;
        }
    }
    // Rights and group may have changed while the question was open. A new group revision in that
    // time raises _generation, so the confirmed action is not sent and the postponed reload runs
    // below.
    if (proceed && _open && _generation == generation && canManageMember(member)) {
        try {
            const QString groupId = _groupId;
            // Starts as the unchanged member, so an action that matches no branch sends no request
            // and writes the same data back.
            model::GroupMember updated = member;
            if (action == u"role") {
                const QString role =
                    member.role() == u"admin" ? QStringLiteral("member") : QStringLiteral("admin");
                updated = co_await _repository->setGroupRole(groupId, memberId, role);
            } else if (action == u"mute") {
                // The wanted state is sent, computed from the member as it was when the action
                // began: a member who was not muted gives true.
                const bool muted = !member.muted();
                updated = co_await _repository->setGroupMuted(groupId, memberId, muted);
            } else if (action == u"ban") {
                const bool banned = !member.banned();
                updated = co_await _repository->setGroupBanned(groupId, memberId, banned);
            }
            if (self && _open) {
                replaceMember(updated);
                tick();
            }
        } catch (...) {
            const auto failure = std::current_exception();
            if (self && _open) {
                notify(failureText(failure, QStringLiteral("操作未完成，请稍后重试")));
            }
        }
    }
    if (!self || !_open) {
        co_return;
    }
    // The order matters. The id must be gone before tick() so the row loses its busy mark, and
    // before flushReload(), because blocked() stays true while any member is busy. A refused
    // question passes through here as well.
    _busyMembers.remove(memberId);
    tick();
    flushReload();
}

// Unlike actAsync(), this asks first and marks the member busy after the confirmation. A reload
// can therefore run while the question is open; it raises _generation, and the confirmation for
// the older state is then ignored.
OwnedTask<void> GroupManagementState::transferAsync(QString memberId) {
    const auto found = memberById(memberId);
    if (!found || _busyMembers.contains(memberId) || !isOwner() || !found->active() || found->banned() ||
        _repository == nullptr || _repository->accountId() == memberId) {
        co_return;
    }
    const model::GroupMember member = *found;
    const QPointer<GroupManagementState> self(this);
    const int generation = _generation;
    const QString name = nameOf(member);
    Question question{QStringLiteral("转让群主"),
                      QStringLiteral("确认将群主转让给 ") + name +
                          QStringLiteral("？你将自动降为管理员，不能撤销这次操作。"),
                      QStringLiteral("确认转让"), true, false};
    const bool confirmed = co_await ask(question);
    if (!self || !confirmed || !_open || _generation != generation || !isOwner()) {
        co_return;
    }
    _busyMembers.insert(memberId);
    tick();
    try {
        const QString groupId = _groupId;
        const model::GroupOwnershipTransfer result =
            co_await _repository->transferGroupOwnership(groupId, memberId);
        if (self && _open) {
            // Applies both role changes to the loaded rows at once: the new owner becomes "owner"
            // and the previous one "admin", as the question announced. Each row is rebuilt from
            // its fields with just the role changed, and either person may be absent from the
            // loaded pages.
            for (model::GroupMember& row : _members) {
                if (row.id() == memberId || row.id() == result.previousOwnerId()) {
                    model::GroupMember::Fields fields{
                        row.id(),
                        row.handle(),
                        row.displayName(),
                        row.id() == memberId ? QStringLiteral("owner") : QStringLiteral("admin"),
                        row.avatarUrl(),
                        row.muted(),
                        row.active(),
                        row.banned()};
                    row = model::GroupMember(std::move(fields));
                }
            }
            notify(QStringLiteral("群主已转让给 ") + name);
        }
    } catch (...) {
        const auto failure = std::current_exception();
        if (self && _open) {
            notify(failureText(failure, QStringLiteral("群主转让未完成，请稍后重试")));
        }
    }
    if (!self || !_open) {
        co_return;
    }
    _busyMembers.remove(memberId);
    tick();
    flushReload();
}

// Gives the loaded members as plain maps. Unlike showRows() it ignores _mode, so plain members are
// included in "admins" mode too.
QVariantList GroupManagementState::memberRows() const {
    QVariantList rows;
    for (const model::GroupMember& member : _members) {
        const QString name = nameOf(member);
        rows.append(QVariantMap{{QStringLiteral("memberId"), member.id()},
                                {QStringLiteral("title"), name},
                                {QStringLiteral("subtitle"), subtitleOf(member)},
                                {QStringLiteral("roleLabel"), roleLabel(member.role())},
                                {QStringLiteral("initial"), name.left(1)},
                                {QStringLiteral("busy"), _busyMembers.contains(member.id())}});
    }
    return rows;
}

// Opens the "members" mode under an admin title on purpose: the "admins" mode hides plain members,
// and those are the ones to be promoted.
void GroupManagementState::openAdmins() {
    if (_services.subpage) {
        _services.subpage(QStringLiteral("members"), QStringLiteral("选择管理员"));
    }
}

// The "banned" mode is what makes start() set _showBanned, so the new page requests banned members
// from its first load.
void GroupManagementState::openBanned() {
    if (_services.subpage) {
        _services.subpage(QStringLiteral("banned"), QStringLiteral("已封禁"));
    }
}

}  // namespace corvena::ui
