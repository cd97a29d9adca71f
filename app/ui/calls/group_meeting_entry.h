#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/api/api_values.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
class CallController;
}

namespace corvena::ui {

struct GroupMeetingEntryServices {
    // A snack bar with the failure's text.
    std::function<void(const QString&)> notice;
    // "前往会议权益": the entitlements page of that meeting, over the screen.
    std::function<void(calls::CallController&, const QString& callId)> openEntitlements;
};

// The way into a group chat's meeting from the chat and the group page:
// checks that the user is free and admitted, asks for confirmation in a
// sheet, then starts or joins through the call controller. One flow at a
// time; every failure ends in the full-meeting dialog or a notice.
class GroupMeetingEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY changed)
    Q_PROPERTY(bool running READ runningMeeting NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // Empty for a running meeting.
    Q_PROPERTY(QString info READ info NOTIFY changed)
    Q_PROPERTY(bool videoOffered READ videoOffered NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(bool fullDialogOpen READ fullDialogOpen NOTIFY changed)
    Q_PROPERTY(QString fullDialogText READ fullDialogText NOTIFY changed)
    Q_PROPERTY(bool mayExpand READ mayExpand NOTIFY changed)

public:
    explicit GroupMeetingEntry(GroupMeetingEntryServices services, QObject* parent = nullptr);

    // Runs the whole flow; never fails. `screen` is the calling screen: once
    // it is gone after a wait, the flow ends silently.
    OwnedTask<void> open(QPointer<QObject> screen, QPointer<calls::CallController> calls, QString chatId,
                         bool canManage);
    bool busy() const { return _busy; }

    bool sheetOpen() const { return _sheetOpen; }
    bool runningMeeting() const { return _meeting.has_value(); }
    QString title() const;
    QString subtitle() const;
    QString info() const;
    bool videoOffered() const { return _videoOffered; }
    bool locked() const;
    QString confirmText() const;
    bool fullDialogOpen() const { return _fullOpen; }
    QString fullDialogText() const;
    bool mayExpand() const { return _mayExpand; }

    // The sheet's button, and the sheet dragged or tapped away.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void dismiss();
    // The full-meeting dialog: "前往会议权益" (true) or "知道了".
    Q_INVOKABLE void closeFullDialog(bool expand);

signals:
    void changed();
    void sheetClosed(bool confirmed);
    void fullDialogClosed(bool expand);

private:
    OwnedTask<void> run(QPointer<QObject> screen, QPointer<calls::CallController> calls, QString chatId,
                        bool canManage);
    void closeSheet(bool confirmed);

    GroupMeetingEntryServices _services;
    bool _busy = false;
    // The group's call as read by the running flow.
    bool _read = false;
    std::optional<api::Json> _meeting;
    bool _videoOffered = false;
    bool _sheetOpen = false;
    bool _fullOpen = false;
    bool _mayExpand = false;
};

}  // namespace corvena::ui
