#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTimer>

namespace corvena::ui {

// Gives memory back once a page has been left: the shells call `pageLeft()`
// when a page goes away, and a moment later, when the page's objects are
// gone, the windows drop the scene caches they no longer draw, the
// allocator returns its free pages to the system and the font files' pages
// read for glyphs are dropped. Leaving several pages in a
// row releases once. The script heap is left to its own collector: a forced
// collection while a chat shows took objects its tiles still used.
class MemoryRelease : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int delay READ delay WRITE setDelay NOTIFY delayChanged)

public:
    explicit MemoryRelease(QObject* parent = nullptr);

    int delay() const { return _timer.interval(); }
    void setDelay(int ms);

    Q_INVOKABLE void pageLeft();

signals:
    void delayChanged();
    // After each release, for tests.
    void released();

private:
    void release();

    QTimer _timer;
};

}  // namespace corvena::ui
