#include "memory_release.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace corvena::ui {

namespace {

// Long enough for a page's closing transition and its deferred deletions.
constexpr int kDefaultDelayMs = 1500;

// FreeType reads font files through read-only mappings of its own, one per
// thread that draws text, and the kernel maps 64 KiB of file around each glyph
// read: the large CJK faces end up tens of MiB resident. Those pages are clean
// copies of the files; dropping them keeps them in the system's file cache,
// and the next glyph read brings them back.
void dropFontFilePages() {
#if defined(Q_OS_LINUX)
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // "start-end perms offset device inode path"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "r--p") {
            continue;
        }
        const QByteArray& path = fields[5];
        if (!path.endsWith(".ttf") && !path.endsWith(".ttc") && !path.endsWith(".otf")) {
            continue;
        }
        const QList<QByteArray> range = fields[0].split('-');
        bool startOk = false;
        bool endOk = false;
        const quintptr start = range.value(0).toULongLong(&startOk, 16);
        const quintptr end = range.value(1).toULongLong(&endOk, 16);
        if (startOk && endOk && end > start) {
            madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        }
    }
#endif
}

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
    dropFontFilePages();
    emit released();
}

}  // namespace corvena::ui
