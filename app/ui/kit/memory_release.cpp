#include "memory_release.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvena::ui {

namespace {

// Long enough for a page's closing transition and its deferred deletions.
constexpr int kDefaultDelayMs = 1500;

}  // namespace

MemoryRelease::MemoryRelease(QObject* parent) : QObject(parent) {
    _timer.setSingleShot(true);
    _timer.setInterval(kDefaultDelayMs);
    connect(&_timer, &QTimer::timeout, this, &MemoryRelease::release);
}

void MemoryRelease::setDelay(int ms) {
    if (ms != _timer.interval()) {
        _timer.setInterval(std::max(0, ms));
        emit delayChanged();
    }
}

void MemoryRelease::pageLeft() {
    _timer.start();
}

void MemoryRelease::release() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            quick->releaseResources();
        }
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    emit released();
}

}  // namespace corvena::ui
