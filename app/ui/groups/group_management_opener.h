#pragma once

#include <QString>
#include <functional>

#include "core/links/link_origins.h"
#include "ui/groups/group_management_state.h"

namespace corvena::ui {

// Opens a group's page on the navigator in one of its modes ("profile",
// "members", "admins", "permissions", "banned"), with the member sheet pushed
// above it on request. A repository without group management gets the notice
// and no page. Answers the page's state, or nullptr.
GroupManagementState* openGroupManagement(repository::SocialRepository* repository, const QString& groupId,
                                          const QString& groupName, const QString& mode,
                                          GroupManagementState::Services services);

// The group's public link on the app's web hosts; empty for a malformed id.
std::function<QString(QString handle, QString groupId)> groupLinkBuilder(const links::LinkOrigins& origins);

class GroupProfileEditorState;
// Opens the group's profile editor on the services' navigator; its rows open
// the group's pages with the same services. Answers the editor, or nullptr
// when the group is not among the repository's groups.
GroupProfileEditorState* editGroupProfile(repository::SocialRepository* repository, const QString& groupId,
                                          GroupManagementState::Services services);

}  // namespace corvena::ui
