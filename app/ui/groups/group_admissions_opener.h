#pragma once

#include <QString>
#include <functional>

#include "ui/groups/group_admissions_state.h"

namespace corvena::ui {

class AppShellState;
class Navigator;

// Pushes the admissions page: for a group (managers) or, with an empty group
// id, the user's own. Nothing when the repository offers no admissions.
// Answers the page's state, or nullptr.
GroupAdmissionsState* openGroupAdmissions(repository::SocialRepository* repository, Navigator* navigator,
                                          const QString& groupId, const QString& title,
                                          GroupAdmissionsState::Services services);

// The page's services from the shell: its toast, clipboard, profiles and chats.
GroupAdmissionsState::Services admissionServices(AppShellState* shell);

// The group page's report entry from the shell: the report page for the group.
std::function<QCoro::Task<void>(QString groupId, QString name)> groupReportOpener(AppShellState* shell);

}  // namespace corvena::ui
