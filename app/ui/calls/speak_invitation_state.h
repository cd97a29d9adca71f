#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "ui/calls/meeting_desktop_alert.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
class CallController;
}

namespace corvena::ui {

// What the invitation reaches of the app and the desktop; a missing one is skipped.
struct SpeakInvitationServices : MeetingDesktopAlert {
    QPointer<calls::CallController> controller;
    std::shared_ptr<api::TimerSource> timers;
    std::shared_ptr<const Clock> clock = Clock::system();
    // The meeting page is shown and not ending.
    std::function<bool()> alive;
    // The meeting's one-line notice.
    std::function<void(const QString&)> notice;
};

// The host's invitation to speak, as the invited member sees it: the message
// sound, a desktop notification while the window is away, and a dialog that
// counts down to the invitation's end and sends the member's answer.
class SpeakInvitationState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meeting")
    Q_PROPERTY(bool open READ open NOTIFY changed)
    Q_PROPERTY(QString remaining READ remainingText NOTIFY changed)
    Q_PROPERTY(bool answering READ answering NOTIFY changed)

public:
    // An invitation never counts down from more than this.
    static constexpr qint64 kLongestSeconds = 45;

    explicit SpeakInvitationState(SpeakInvitationServices services, QObject* parent = nullptr);
    ~SpeakInvitationState() override;

    bool open() const { return _open; }
    bool answering() const { return _answering; }
    // "邀请将在 N 秒 后自动失效".
    QString remainingText() const;
    // Whole seconds to the end, 0 to 45.
    qint64 remainingSeconds() const;

    // Shows the invitation that ends at `expiresAt`; nothing while one is open.
    void show(const QDateTime& expiresAt);
    // "同意上麦" (true) or "拒绝" (false).
    Q_INVOKABLE void answer(bool accept);

signals:
    void changed();

private:
    OwnedTask<void> alertDesktop();
    OwnedTask<void> send(QString decision);
    void close();

    SpeakInvitationServices _services;
    QDateTime _expiresAt;
    std::unique_ptr<api::TimerHandle> _tick;
    bool _open = false;
    bool _answering = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
