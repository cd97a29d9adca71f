#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "ui/calls/meeting_desktop_alert.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// What the alerts reach of the desktop; a missing one is skipped.
struct RaisedHandAlertServices : MeetingDesktopAlert {
    std::shared_ptr<api::TimerSource> timers;
    std::shared_ptr<const Clock> clock = Clock::system();
    // "同意上麦": the meeting action "invite_speak" for that member, with its success text.
    std::function<void(const QString& userId, const QString& successText)> inviteSpeak;
    // Another meeting action is running.
    std::function<bool()> busy;
    // A toast with the invite's outcome.
    std::function<void(const QString&)> notice;
};

// Tells a meeting's manager about newly raised hands: every scan of the
// participant list alerts the hands not seen up before (only the first of
// those already up when the page opened), each with the message sound and,
// when the window is not in front or the page is minimised, a desktop
// notification; the newest alert shows for 12 s with "忽略" and "同意上麦".
class RaisedHandAlerts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call page")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool acceptEnabled READ acceptEnabled NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kAlertLife{12'000};

    struct Alert {
        QString userId;
        QString name;
        bool operator==(const Alert&) const = default;
    };

    explicit RaisedHandAlerts(RaisedHandAlertServices services, QObject* parent = nullptr);
    ~RaisedHandAlerts() override;

    // One pass over the call map; nothing unless the user manages the meeting.
    void scan(const api::Json& call, bool canManage);
    // The raised hands of a call map in list order (user id, name); a later
    // entry of the same user renames but keeps the first place.
    static std::vector<std::pair<QString, QString>> raisedHands(const api::Json& call);

    bool shown() const { return _alert.has_value() && _canManage; }
    QString text() const;
    bool acceptEnabled() const;
    const std::optional<Alert>& alert() const { return _alert; }

    Q_INVOKABLE void ignore();
    Q_INVOKABLE void accept();

signals:
    void changed();

private:
    void trigger(const QString& userId, const QString& name, const QString& chatId);
    void drop();
    OwnedTask<void> notify(QString userId, QString name, QString chatId);

    RaisedHandAlertServices _services;
    QSet<QString> _seen;
    bool _baseline = false;
    bool _canManage = false;
    std::optional<Alert> _alert;
    std::unique_ptr<api::TimerHandle> _timer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
