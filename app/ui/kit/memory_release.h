#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTimer>

class QQuickWindow;

namespace corvena::ui {

// Gives memory back once a page has been left: the shells call `pageLeft()`
// when a page goes away, and a moment later, when the page's objects are
// gone, the windows drop the scene caches they no longer draw, the engine
// the types no object uses, the allocator returns its free pages to the
// system and the font files' pages read for glyphs are dropped. Leaving
// several pages in a row releases once. The script heap is left to its own
// collector: a forced collection while a chat shows took objects its tiles
// still used.
//
// `sectionLeft()` also has the windows build their scenes again, which is
// the only way a shown window gives back the glyph caches and the
// renderer's buffers the section grew. That costs the next frame a whole
// scene, so it waits until the window is left alone: no input, no button
// held and nothing flicking for the whole delay.
class MemoryRelease : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int delay READ delay WRITE setDelay NOTIFY delayChanged)

public:
    explicit MemoryRelease(QObject* parent = nullptr);
    ~MemoryRelease() override;

    int delay() const { return _timer.interval(); }
    void setDelay(int ms);

    Q_INVOKABLE void pageLeft();
    Q_INVOKABLE void sectionLeft();

signals:
    void delayChanged();
    // After each release, for tests; `scenesRebuilt` counts the windows whose
    // scenes were built again.
    void released(int scenesRebuilt);
    // A scene rebuild put off because the window was in use, for tests.
    void deferred();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();
    bool inUse() const;

    QTimer _timer;
    bool _rebuildDue = false;
};

}  // namespace corvena::ui
