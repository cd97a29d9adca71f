#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace corvena::ui {

// One source's player as the video page drives it: made, initialised once,
// then played, paused, sought and turned down; its value is what it reports.
class VideoPlayback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes when the source is loaded and its length known; a source the
    // player cannot open fails with PlatformException.
    virtual QCoro::Task<void> initialise() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual void setVolume(double volume) = 0;

    virtual bool initialised() const = 0;
    virtual qint64 durationMs() const = 0;
    virtual qint64 positionMs() const = 0;
    virtual bool playing() const = 0;
    // Width over height; 0 while unknown.
    virtual double aspectRatio() const = 0;
    // Empty while the player has no error to tell.
    virtual QString errorDescription() const = 0;
    // What the view draws the pictures of (a QMediaPlayer: it takes a VideoOutput or a
    // VideoFrameView); may be null.
    virtual QObject* media() { return nullptr; }

signals:
    // Any part of the value changed.
    void valueChanged();
};

using VideoPlaybackFactory = std::function<std::shared_ptr<VideoPlayback>(const QString& source)>;

// Whether the trimmed source can be opened: an https address that parses (http
// only on loopback),
// or a file (also as "file://") that exists and is not empty.
QCoro::Task<bool> isVideoSourceUsable(QString source);

// A new, not yet initialised player of Qt Multimedia for the trimmed source:
// a network player for an http(s) address, else a file player. No request
// headers are sent.
std::shared_ptr<VideoPlayback> videoController(const QString& source);

}  // namespace corvena::ui
