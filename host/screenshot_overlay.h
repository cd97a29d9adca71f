#pragma once

#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "host/screenshot_session.h"

namespace corvena::host::screenshot {

// The frozen desktop under a borderless topmost window: it turns mouse and
// keys into the session's rules and paints the session. The capture's
// pixels map one to one onto the window's.
class ScreenshotOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Corvena.ScreenshotOverlayWindow";

    ScreenshotOverlay(ScreenshotSession& session, QImage capture, QRect virtualGeometry);
    ~ScreenshotOverlay() override;

    const QImage& capture() const { return _capture; }
    // The open text box, or null.
    QPlainTextEdit* textBox() const { return _textBox; }

signals:
    // The user asked for the copy; an open text box has been committed.
    void confirmed();
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void confirm();
    void undo();
    void openTextBox(QPoint at);
    void commitTextBox(bool refocus);
    void discardTextBox();
    void restyleTextBox();
    void updateCursor(QPoint p);

    void paintSelection(QPainter& painter);
    void paintHint(QPainter& painter);
    void paintToolbar(QPainter& painter, const ToolbarLayout& bar);

    ScreenshotSession& _session;
    QImage _capture;
    QRect _virtual;
    QPointer<QPlainTextEdit> _textBox;
    QPoint _textAnchor;
};

}  // namespace corvena::host::screenshot
