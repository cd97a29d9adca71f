#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace corvena::ui {

// The timing of the compact layout's chat slide.
class CompactChatMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // How long the chat page takes to settle at 0 or 1 from `distance` away
    // (0..1), thrown at `velocity` logical pixels per second, when a full
    // slide takes `baseMs`: 0 at once (no motion, or already there), else
    // between 110 and 250 ms, shorter the faster the throw.
    Q_INVOKABLE static int settleDuration(double distance, double velocity, int baseMs);
};

}  // namespace corvena::ui
