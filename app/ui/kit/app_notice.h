#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"

namespace corvena::ui {

// The button of a toast: its label and what pressing it does.
struct NoticeAction {
    QString label;
    std::function<void()> callback;
};

// What a caller asks to show. Only the text and the action are used: every
// toast lasts `AppNotice::kShownFor`, whatever duration the caller names.
struct NoticeDescription {
    QString text;
    std::optional<NoticeAction> action;
    std::optional<std::chrono::milliseconds> duration;
};

// The window's toast: one at a time, each shown for 2 s; a new one replaces
// the current one and starts its own 2 s. Controllers receive it from their
// parent screen and report the outcome of user actions through it; the view
// (ToastHost.qml) draws `text` and the action while `showing`.
class AppNotice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root view")
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    // Increases with every toast shown, so the view restarts its fade-in
    // even when the text repeats.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kShownFor{2000};

    explicit AppNotice(std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                       QObject* parent = nullptr);
    ~AppNotice() override;

    bool showing() const { return _current.has_value(); }
    QString text() const { return _current ? _current->text : QString(); }
    bool hasAction() const { return _current && _current->action.has_value(); }
    QString actionLabel() const { return hasAction() ? _current->action->label : QString(); }
    int serial() const { return _serial; }

    void show(NoticeDescription notice);
    Q_INVOKABLE void show(const QString& text);
    void show(const QString& text, const QString& actionLabel, std::function<void()> action);
    // Removes the current toast, if any.
    Q_INVOKABLE void hide();
    // The view's action button: hides the toast, then runs its action once.
    Q_INVOKABLE void activateAction();

signals:
    void changed();

private:
    std::shared_ptr<api::TimerSource> _timers;
    std::optional<NoticeDescription> _current;
    std::unique_ptr<api::TimerHandle> _timer;
    int _serial = 0;
};

}  // namespace corvena::ui
