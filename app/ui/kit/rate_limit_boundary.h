#pragma once

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

#include "core/base/clock.h"

namespace corvena::api {
class RateLimitEvents;
}

namespace corvena::ui {

// Decides when the window tells the user that the server turned a request
// down as too frequent: on a rate-limit notice, at most once per 5 s and never
// while the dialog is still open. The dialog (RateLimitDialog.qml) shows
// while `showing` and reports its closing through `closed`. Nothing shows
// while no dialog view is attached, so a notice that nobody could see does
// not hold the next one back.
class RateLimitBoundary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root view")
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)

public:
    static constexpr std::chrono::milliseconds kMinimumGap{5000};

    explicit RateLimitBoundary(std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~RateLimitBoundary() override;

    // Follows `events` (none: follows nothing), instead of any earlier source.
    void subscribe(api::RateLimitEvents* events);

    bool showing() const { return _showing; }

    // The dialog view, as it appears and goes.
    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    // The dialog closed, by its button or otherwise.
    Q_INVOKABLE void closed();

    // One rate-limit notice.
    void _show();

signals:
    void showingChanged();

private:
    void setShowing(bool showing);

    std::shared_ptr<const Clock> _clock;
    QMetaObject::Connection _subscription;
    // Monotonic time of the last dialog opened.
    std::optional<std::chrono::milliseconds> _lastShown;
    bool _showing = false;
    int _views = 0;
};

}  // namespace corvena::ui
