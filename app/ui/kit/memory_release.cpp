#include "memory_release.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

#include "scene_rebuild.h"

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

bool isInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletMove:
        case QEvent::NativeGesture:
            return true;
        default:
            return false;
    }
}

// A list still gliding after the finger or the wheel has stopped.
bool flicking(const QQuickItem* item) {
    if (item->inherits("QQuickFlickable") && item->property("moving").toBool()) {
        return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), flicking);
}

QList<QQuickWindow*> quickWindows() {
    QList<QQuickWindow*> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            windows.append(quick);
        }
    }
    return windows;
}

// The engine behind a window's items: the window itself when QML made it,
// else its first item that QML made.
QQmlEngine* engineOf(const QQuickWindow& window) {
    if (QQmlEngine* engine = qmlEngine(&window)) {
        return engine;
    }
    const QList<QQuickItem*> items = window.contentItem()->childItems();
    for (const QQuickItem* item : items) {
        if (QQmlEngine* engine = qmlEngine(item)) {
            return engine;
        }
    }
    return nullptr;
}

}  // namespace

MemoryRelease::MemoryRelease(QObject* parent) : QObject(parent) {
    _timer.setSingleShot(true);
    _timer.setInterval(kDefaultDelayMs);
    connect(&_timer, &QTimer::timeout, this, &MemoryRelease::release);
}

MemoryRelease::~MemoryRelease() {
    if (_rebuildDue && qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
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

void MemoryRelease::sectionLeft() {
    if (!_rebuildDue && qApp != nullptr) {
        // Watched only until the rebuild: every event of the program passes here.
        qApp->installEventFilter(this);
    }
    _rebuildDue = true;
    _timer.start();
}

bool MemoryRelease::eventFilter(QObject* watched, QEvent* event) {
    // Each input starts the wait again.
    if (_rebuildDue && isInput(event->type())) {
        _timer.start();
    }
    return QObject::eventFilter(watched, event);
}

bool MemoryRelease::inUse() const {
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        return true;
    }
    const QList<QQuickWindow*> windows = quickWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](const QQuickWindow* window) { return flicking(window->contentItem()); });
}

void MemoryRelease::release() {
    if (_rebuildDue && inUse()) {
        _timer.start();
        emit deferred();
        return;
    }
    const QList<QQuickWindow*> windows = quickWindows();
    int rebuilt = 0;
    if (_rebuildDue) {
        _rebuildDue = false;
        qApp->removeEventFilter(this);
        for (QQuickWindow* window : windows) {
            rebuilt += rebuildScene(*window) ? 1 : 0;
        }
    }
    QList<QQmlEngine*> trimmed;
    for (QQuickWindow* window : windows) {
        window->releaseResources();
        // The engine keeps the types of every page it ever loaded; those no object uses go.
        if (QQmlEngine* engine = engineOf(*window); engine != nullptr && !trimmed.contains(engine)) {
            engine->trimComponentCache();
            trimmed.append(engine);
        }
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    dropFontFilePages();
    emit released(rebuilt);
}

}  // namespace corvena::ui
