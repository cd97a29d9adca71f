#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QClipboard;

namespace corvena::host::screenshot {

inline constexpr qsizetype kMaxPngBytes = 32 * 1024 * 1024;

// The picture as a PNG file of 1 byte to 32 MiB; empty when it cannot be.
QByteArray encodePng(const QImage& image);

// Puts the picture on the clipboard once as a bitmap (every image format the
// desktop asks for, BMP among them) and once as the given PNG bytes, which
// may be empty. True when the clipboard took it.
bool copyImageToClipboard(QClipboard& clipboard, const QImage& image, const QByteArray& png);

// The small "已复制" note: centred on the work area, 92 pixels above its bottom.
class CopiedToast final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 132;
    static constexpr int kHeight = 44;
    static constexpr int kLifetimeMs = 1800;
    static constexpr const char* kTitle = "Corvena.ScreenshotToastWindow";

    static QPoint positionOn(const QRect& workArea);

    explicit CopiedToast(const QRect& workArea);

    QString text() const { return _text; }
    const QTimer& lifetime() const { return _lifetime; }

signals:
    void expired();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QTimer _lifetime;
};

}  // namespace corvena::host::screenshot
