#pragma once

#include <QString>

#include "core/calls/livekit_room.h"

namespace corvena::calls {

// The screens and top-level windows of an X display: screens by number,
// windows from the window manager's client list with their titles. Ids are
// "screen:N" and "window:XID"; `captureDescription` turns one into the
// ximagesrc that captures it.
class X11DesktopCapturer final : public livekit::DesktopCapturer {
public:
    // The display of $DISPLAY when empty.
    explicit X11DesktopCapturer(QString display = {});

    QCoro::Task<std::vector<livekit::DesktopCapturerSource>> getSources(
        std::vector<livekit::DesktopSourceKind> kinds) override;

    // A GStreamer source element for a source id; empty for an unknown id.
    QString captureDescription(const QString& sourceId, double frameRate) const;

private:
    QString _display;
};

}  // namespace corvena::calls
