/*
 * Turns a group record or an invitation preview into one fixed GroupJoinTarget, then derives the
 * dialog's texts from that target and a few progress flags. join() starts joinAsync, which sends a
 * join or a request for a non-member and hands over to openChat for a member. openChat reads the
 * group again, closes the dialog and only then passes the group to the caller's service. Both
 * coroutines check after their request that the object is alive and still open before they touch
 * its members, so a late answer is dropped.
 */
#include "ui/groups/group_preview_state.h"

#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_join.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

GroupJoinTarget GroupJoinTarget::fromGroup(const model::GroupSummary& group) {
    GroupJoinTarget target;
    target.groupId = group.id();
    target.name = group.name();
    target.description = group.description();
    target.avatarUrl = group.chat().avatarUrl().value_or(QString());
    target.memberCount = group.memberCount();
    target.approvalRequired = group.joinRequiresApproval();
    target.isMember = group.isMember();
    return target;
}

GroupJoinTarget GroupJoinTarget::fromInvite(const model::GroupInvitePreview& preview, const QString& token,
                                            const QList<model::GroupSummary>& groups) {
    GroupJoinTarget target;
    target.groupId = preview.invite().groupId();
    target.name = preview.name();
    target.description = preview.description().value_or(QString());
    target.avatarUrl = preview.avatarUrl().value_or(QString());
    target.inviteToken = token;
    target.memberCount = preview.memberCount();
    target.approvalRequired = preview.invite().requiresApproval();
    // Needs the same id and membership in one entry. With an empty list, or a group the list
    // lacks, the target counts as a non-member and the dialog offers joining.
    target.isMember = std::any_of(groups.begin(), groups.end(), [&](const model::GroupSummary& group) {
        return group.id() == target.groupId && group.isMember();
    });
    return target;
}

GroupPreviewState::GroupPreviewState(repository::SocialRepository* repository, GroupJoinTarget target,
                                     Services services, QObject* parent)
    : QObject(parent), _repository(repository), _target(std::move(target)), _services(std::move(services)) {}

QString GroupPreviewState::memberLine() const {
    // Tests whether a count is present, not its value: a count of 0 gives "0 位成员", a missing one
    // gives an empty line.
    return _target.memberCount ? QString::number(*_target.memberCount) + QStringLiteral(" 位成员")
                               : QString();
}

QObject* GroupPreviewState::repositoryObject() const {
    return _repository.data();
}

QString GroupPreviewState::status() const {
    if (_requested) {
        return QStringLiteral("申请已提交，等待管理员审核。");
    }
    if (member()) {
        return QStringLiteral("你已加入此群组。");
    }
    return _target.approvalRequired ? QStringLiteral("申请通过后即可开始群聊。")
                                    : QStringLiteral("加入后即可开始群聊。");
}

// The order decides the label: running work hides the other states, and a sent request outranks
// membership, as it does in status().
QString GroupPreviewState::action() const {
    if (_busy) {
        return QStringLiteral("处理中…");
    }
    if (_requested) {
        return QStringLiteral("已申请");
    }
    if (member()) {
        return QStringLiteral("进入群聊");
    }
    return _target.approvalRequired ? QStringLiteral("申请加入") : QStringLiteral("加入群聊");
}

QString GroupPreviewState::actionIcon() const {
    if (_busy) {
        return QStringLiteral("progress");
    }
    return !_requested && member() ? QStringLiteral("chat") : QStringLiteral("group_add");
}

void GroupPreviewState::join() {
    detachQuietly(this, joinAsync(), "group preview join");
}

void GroupPreviewState::close() {
    if (!_open) {
        return;
    }
    // Cleared before the signal, so a handler that calls close() again returns at once and
    // closeRequested goes out a single time.
    _open = false;
    emit closeRequested();
}

// Rethrows the stored exception to sort it by type. It only sets the text; the caller emits
// changed().
void GroupPreviewState::fail(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        _error = error.message();
    } catch (...) {
        _error = QString::fromUtf8(kJoinFailed);
    }
}

OwnedTask<void> GroupPreviewState::joinAsync() {
    if (_busy || _requested || !_open || !_repository) {
        co_return;
    }
    // Left to openChat before _busy is set here, since openChat raises and clears that flag
    // itself.
    if (member()) {
        auto opening = openChat();
        co_await std::move(opening);
        co_return;
    }
    const QPointer<GroupPreviewState> self(this);
    // Set before the first suspension, so a second tap during the request ends at the guard above.
    _busy = true;
    _error.reset();
    emit changed();
    std::exception_ptr failure;
    std::optional<GroupJoinOutcome> outcome;
    try {
        auto joining =
            joinOrRequestGroup(*_repository, _target.groupId, _target.inviteToken, _target.approvalRequired);
        outcome = co_await std::move(joining);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_open) {
        co_return;
    }
    if (failure) {
        fail(failure);
    } else if (outcome == GroupJoinOutcome::requested) {
        _requested = true;
    } else {
        // An outcome other than requested counts as joined. After a failure neither flag is set,
        // so the button works again for another try.
        _joined = true;
    }
    _busy = false;
    emit changed();
}

OwnedTask<void> GroupPreviewState::openChat() {
    const QPointer<GroupPreviewState> self(this);
    _busy = true;
    _error.reset();
    emit changed();
    std::optional<model::GroupSummary> group;
    std::exception_ptr failure;
    try {
        // The group's current chat: a join may have made it only now.
        auto loading = _repository->previewGroup(_target.groupId);
        group = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_open) {
        co_return;
    }
    _busy = false;
    if (failure || !_services.openChat) {
        if (failure) {
            fail(failure);
        }
        emit changed();
        co_return;
    }
    emit changed();
    // Copied into the coroutine because a closeRequested handler may destroy this object; after
    // close() only locals are used.
    const auto open = _services.openChat;
    close();
    auto opening = open(*group);
    co_await std::move(opening);
}

}  // namespace corvena::ui
