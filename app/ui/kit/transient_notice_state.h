#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariant>
#include <chrono>
#include <memory>

#include "core/api/timer_source.h"

namespace corvena::ui {

// The clock of an inline notice: its content shows for 2 s after it is made
// and after every change of `message` (or of `persistent`), then gives way to
// the replacement; a persistent notice never times out. Setting the same
// message again changes nothing.
class TransientNoticeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool persistent READ persistent WRITE setPersistent NOTIFY persistentChanged)
    // Whether the content shows (else the replacement).
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    static constexpr std::chrono::milliseconds kShownFor{2000};

    explicit TransientNoticeState(QObject* parent = nullptr);
    explicit TransientNoticeState(std::shared_ptr<api::TimerSource> timers, QObject* parent = nullptr);
    ~TransientNoticeState() override;

    QVariant message() const { return _message; }
    void setMessage(const QVariant& message);
    bool persistent() const { return _persistent; }
    void setPersistent(bool persistent);
    bool shown() const { return _visible; }

signals:
    void messageChanged();
    void persistentChanged();
    void shownChanged();

private:
    void _arm();
    void setVisible(bool visible);

    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _timer;
    QVariant _message;
    bool _persistent = false;
    bool _visible = true;
};

}  // namespace corvena::ui
