#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

#include "core/api/timer_source.h"

namespace corvena::ui {

// The full-screen view of one shared screen: zoom from 1x to 5x with pan,
// a tool bar and hint that hide 3 s after they appear, tap to show or hide
// them, double tap to return to the unzoomed size, Escape to leave.
class MeetingScreenViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY changed)
    Q_PROPERTY(double scale READ scale NOTIFY changed)
    Q_PROPERTY(double panX READ panX NOTIFY changed)
    Q_PROPERTY(double panY READ panY NOTIFY changed)
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY changed)
    Q_PROPERTY(double areaWidth READ areaWidth WRITE setAreaWidth NOTIFY changed)
    Q_PROPERTY(double areaHeight READ areaHeight WRITE setAreaHeight NOTIFY changed)

public:
    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 5.0;
    static constexpr std::chrono::milliseconds kAutoHide{3000};

    explicit MeetingScreenViewerState(QObject* parent = nullptr);
    ~MeetingScreenViewerState() override;

    // Tests give timers they fire themselves; before `open`.
    void setTimers(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }

    const QString& userId() const { return _userId; }
    // Another sharer: zoom reset, chrome shown again for 3 s.
    void setUserId(const QString& userId);
    double scale() const { return _scale; }
    double panX() const { return _panX; }
    double panY() const { return _panY; }
    bool chromeVisible() const { return _chromeVisible; }
    double areaWidth() const { return _width; }
    void setAreaWidth(double width);
    double areaHeight() const { return _height; }
    void setAreaHeight(double height);
    bool autoHidePending() const { return _autoHide != nullptr; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void tap();
    Q_INVOKABLE void reset();
    // A wheel or pinch step around (x, y) of the area; `factor` > 1 zooms in.
    Q_INVOKABLE void zoomBy(double factor, double x, double y);
    // Wheel degrees (120 per notch) around (x, y).
    Q_INVOKABLE void wheel(double angleDelta, double x, double y);
    Q_INVOKABLE void panBy(double dx, double dy);
    Q_INVOKABLE void close();

signals:
    void changed();
    void closeRequested();

private:
    void armAutoHide();
    void clampPan();

    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<api::TimerHandle> _autoHide;
    QString _userId;
    double _scale = 1.0;
    double _panX = 0;
    double _panY = 0;
    double _width = 0;
    double _height = 0;
    bool _chromeVisible = true;
    bool _opened = false;
};

}  // namespace corvena::ui
