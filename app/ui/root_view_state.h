#pragma once

#include <QtQml/qqml.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "ui/me/account_deletion_pending_state.h"
#include "ui/shell/windows_title_bar_state.h"

namespace corvena::ui {

// The root state as the views see it.
struct RootStateForeign {
    Q_GADGET
    QML_FOREIGN(corvena::session::RootState)
    QML_NAMED_ELEMENT(RootState)
    QML_UNCREATABLE("made by the app")
};

// What the root view binds to: the app's root state, and the pending-deletion
// view's controller while the root holds an account behind it.
class RootViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(corvena::session::RootState* root READ root CONSTANT)
    Q_PROPERTY(corvena::ui::AccountDeletionPendingState* pendingDeletion READ pendingDeletion NOTIFY
                   pendingDeletionChanged)
    // The window's title bar; null where there is no host window (tests).
    Q_PROPERTY(corvena::ui::WindowsTitleBarState* titleBar READ titleBar CONSTANT)
    // "progress", "error", "shell" or "welcome".
    Q_PROPERTY(QString home READ home NOTIFY homeChanged)

public:
    // `titleBar` stays the caller's and outlives this object.
    explicit RootViewState(session::RootState& root, WindowsTitleBarState* titleBar = nullptr,
                           QObject* parent = nullptr);

    session::RootState* root() const { return &_root; }
    // What the views below the root use to switch and add accounts.
    session::ConnectionScope& connection() { return _connection; }
    AccountDeletionPendingState* pendingDeletion() const { return _pending.get(); }
    QString home() const;
    WindowsTitleBarState* titleBar() const { return _titleBar; }

signals:
    void pendingDeletionChanged();
    void homeChanged();

private:
    void follow();

    session::RootState& _root;
    session::ConnectionScope _connection;
    QPointer<WindowsTitleBarState> _titleBar;
    std::unique_ptr<AccountDeletionPendingState, void (*)(QObject*)> _pending{nullptr, nullptr};
};

}  // namespace corvena::ui
