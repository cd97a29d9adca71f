#pragma once

#include <QObject>
#include <QPointer>

#include "core/repository/social_scope.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// Points `held` at `shell` and calls `follow` on the receiver now and each
// time the shell's scope moves to another account's repository. Returns
// false, and changes nothing, when `shell` is already the one held.
template <typename Receiver>
bool followShell(QPointer<AppShellState>& held, QMetaObject::Connection& connection, AppShellState* shell,
                 Receiver* receiver, void (Receiver::*follow)()) {
    if (shell == held) {
        return false;
    }
    QObject::disconnect(connection);
    held = shell;
    if (shell != nullptr && shell->scope() != nullptr) {
        connection =
            QObject::connect(shell->scope(), &repository::SocialScope::repositoryChanged, receiver, follow);
    }
    (receiver->*follow)();
    return true;
}

}  // namespace corvena::ui
