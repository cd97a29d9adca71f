#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>

namespace corvena::ui {

class AppShellState;

// Pushes the inbox over the shell; answers the route's id, or 0 when nothing
// opened (no navigator, or a repository without an inbox, as in the
// signed-out state). A second call while the inbox is open brings it back.
int openNotifications(AppShellState& shell);
// Pushes "服务通知", the list of the notification assistant's chats; 0 when
// nothing opened.
int openServiceNotifications(AppShellState& shell);

// Opens a user's public profile from the notification screens; completes when
// the profile closes (at once without the shell's profile pages).
QCoro::Task<void> openPublicProfile(QPointer<AppShellState> shell, QString userId);

}  // namespace corvena::ui
