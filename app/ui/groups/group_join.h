#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

enum class GroupJoinOutcome { requested, joined };

// Joins a group the way its settings ask: a group that wants approval gets a
// join request (carrying the invitation's token when there is one); an
// invitation is accepted; otherwise the user joins directly. Failures go to
// the caller.
QCoro::Task<GroupJoinOutcome> joinOrRequestGroup(repository::SocialRepository& repository, QString groupId,
                                                 QString inviteToken, bool approvalRequired);

}  // namespace corvena::ui
