/*
 * Picks one of three repository calls for entering a group and reports whether the user is now in
 * it or still waiting for approval.
 */
#include "ui/groups/group_join.h"

#include "core/repository/social_repository.h"

namespace corvena::ui {

QCoro::Task<GroupJoinOutcome> joinOrRequestGroup(repository::SocialRepository& repository, QString groupId,
                                                 QString inviteToken, bool approvalRequired) {
    // Tested before the token, so an invitation alone does not replace approval: with both, the
    // outcome is requested.
    if (approvalRequired) {
        auto asking = repository.createGroupJoinRequest(groupId, inviteToken);
        co_await std::move(asking);
        co_return GroupJoinOutcome::requested;
    }
    if (!inviteToken.isEmpty()) {
        auto accepting = repository.acceptGroupInvite(inviteToken);
        co_await std::move(accepting);
        co_return GroupJoinOutcome::joined;
    }
    auto joining = repository.joinGroup(groupId);
    co_await std::move(joining);
    co_return GroupJoinOutcome::joined;
}

}  // namespace corvena::ui
