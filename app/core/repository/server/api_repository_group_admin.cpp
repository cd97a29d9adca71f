// Group administration: member roles, mutes and bans, ownership transfer,
// invitations and the lookup by handle. Every answer is compared with what
// was asked before anything changes; each change moves the group revision so
// that group work still waiting fails with 409.
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"

namespace corvena::repository::server {

namespace {

// Brings a handle to one form for comparison: " @Team " becomes "team". Trimming comes first,
// otherwise the leading space would hide the @. Only one @ is removed, so "@@a" becomes "@a".
QString bareHandle(QString handle) {
    handle = handle.trimmed();
    if (handle.startsWith(u'@')) {
        handle.remove(0, 1);
    }
    return handle.toLower();
}

}  // namespace

// Callers save the counter before their request and pass it here afterwards. Saved as 4 and now 5
// means another group change finished in between, and the answer is dropped. A disposed repository
// is reported first, ahead of the 409.
void ApiSocialRepository::_requireGroupRevision(qint64 revision) const {
    _requireActive();
    if (_groupRevisionCounter != revision) {
        throw api::ApiException(409, QString::fromUtf8(guard_text::kGroupChanged));
    }
}

QCoro::Task<model::GroupMember> ApiSocialRepository::setGroupRole(QString groupId, QString userId,
                                                                  QString role) {
    // This is a plain function, not a coroutine, so a wrong role throws at the call itself, before
    // a task exists. From here on the role travels as a bool, true for admin.
    if (role != u"admin" && role != u"member") {
        throw std::invalid_argument("角色只能设为管理员或成员");
    }
    return _groupPolicy(std::move(groupId), std::move(userId), GroupPolicy::role, role == u"admin");
}

QCoro::Task<model::GroupMember> ApiSocialRepository::setGroupMuted(QString groupId, QString userId,
                                                                   bool muted) {
    return _groupPolicy(std::move(groupId), std::move(userId), GroupPolicy::mute, muted);
}

QCoro::Task<model::GroupMember> ApiSocialRepository::setGroupBanned(QString groupId, QString userId,
                                                                    bool banned) {
    return _groupPolicy(std::move(groupId), std::move(userId), GroupPolicy::ban, banned);
}

// The shared path of role, mute and ban. No revision is saved at the start, unlike in
// transferGroupOwnership, so changes to different members can overlap and each can still succeed
// although the other raised the counter.
QCoro::Task<model::GroupMember> ApiSocialRepository::_groupPolicy(QString groupId, QString userId,
                                                                  GroupPolicy kind, bool value) {
    _requireActive();
    if (userId == _user.id()) {
        throw std::invalid_argument("不能对自己执行群管理操作");
    }
    // The key leaves out the kind of change: while "g1:u7" is being muted, a ban of the same
    // member in the same group is refused too.
    const QString key = groupId + u':' + userId;
    if (_groupPoliciesInFlight.contains(key)) {
        throw StateException("群管理操作正在进行");
    }
    _groupPoliciesInFlight.insert(key);
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    std::optional<model::GroupMember> member;
    std::exception_ptr failure;
    // Failures are kept instead of leaving at once, so that success and failure both pass the
    // removal of the key below. Without it one failed request would block this member from then
    // on.
    try {
        switch (kind) {
            case GroupPolicy::role: {
                auto request = client->setGroupRole(
                    groupId, userId, value ? QStringLiteral("admin") : QStringLiteral("member"));
                member = co_await std::move(request);
                break;
            }
            case GroupPolicy::mute: {
                auto request = client->setGroupMuted(groupId, userId, value);
                member = co_await std::move(request);
                break;
            }
            case GroupPolicy::ban: {
                auto request = client->setGroupBanned(groupId, userId, value);
                member = co_await std::move(request);
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before any member is touched, since the repository may have been destroyed during
    // the wait. In that case this error replaces the request's own failure.
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _groupPoliciesInFlight.remove(key);
    if (failure) {
        std::rethrow_exception(failure);
    }
    _requireActive();
    // The member is set here, because a request that failed was rethrown above. Only the field
    // that was asked to change is compared; for a mute, the role and ban in the answer are not
    // looked at.
    const bool matches = member->id() == userId &&
                         (kind == GroupPolicy::role   ? member->role() == (value ? u"admin" : u"member")
                          : kind == GroupPolicy::mute ? member->muted() == value
                                                      : member->banned() == value);
    if (!matches) {
        mismatch("群管理响应不匹配");
    }
    // Raised only after the answer matched, so a refused or wrong answer leaves other waiting
    // group work valid.
    ++_groupRevisionCounter;
    _requestResync();
    notifyRepo();
    co_return *member;
}

QCoro::Task<model::GroupOwnershipTransfer> ApiSocialRepository::transferGroupOwnership(QString groupId,
                                                                                       QString userId) {
    _requireActive();
    // Saved before the request starts; read after the wait, it would already include the changes
    // it is meant to detect.
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->transferGroupOwnership(groupId, userId);
    model::GroupOwnershipTransfer transfer = co_await std::move(request);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireGroupRevision(revision);
    // The chat id was not part of the question, so it can only be required to be present, not
    // compared.
    if (transfer.groupId() != groupId || transfer.ownerId() != userId || transfer.chatId().isEmpty()) {
        mismatch("群主转让响应不匹配");
    }
    ++_groupRevisionCounter;
    _requestResync();
    notifyRepo();
    co_return transfer;
}

QCoro::Task<model::CreatedGroupInvite> ApiSocialRepository::createGroupInvite(
    QString groupId, std::int64_t expiresInSeconds, bool requiresApproval, std::optional<QString> inviteeId) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->createGroupInvite(groupId, inviteeId, expiresInSeconds, requiresApproval);
    model::CreatedGroupInvite created = co_await std::move(request);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // The counter is checked but not raised: an invitation changes no membership, and other
    // waiting group work may go on.
    _requireGroupRevision(revision);
    // The approval rule must be the one asked for, also for a link without
    // expiry: a server that quietly adds or drops approval would hand out a
    // link that behaves otherwise than its owner chose.
    const model::GroupInvite& invite = created.invite();
    // The invitee is compared as an optional. An open link asked for without an invitee must come
    // back without one, and a personal one must name the same account.
    if (invite.groupId() != groupId || invite.inviterId() != _user.id() || invite.inviteeId() != inviteeId ||
        invite.status() != u"pending" || invite.requiresApproval() != requiresApproval) {
        mismatch("邀请响应不匹配");
    }
    co_return created;
}

QCoro::Task<model::GroupSummary> ApiSocialRepository::groupByHandle(QString handle) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupByHandle(handle);
    const Json answer = co_await std::move(request);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireActive();
    model::GroupSummary group = _collections->_groupFromJson(answer);
    // A group without a handle is refused. Both sides are normalised, so asking for "@Team"
    // accepts a group whose handle is "team", while the request itself carries the text as it was
    // typed.
    if (!group.handle() || bareHandle(*group.handle()) != bareHandle(handle)) {
        mismatch("群组响应不匹配");
    }
    co_return group;
}

}  // namespace corvena::repository::server
