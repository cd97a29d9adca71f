// The reference of the program benchmark: a plain Qt Quick window on the same
// kind of display, doing what the program does in the case measured, measured
// from inside the same way the benchmark reads the program.
//
//   bench_plain_window rest|tick|ring|scroll <seconds measured>
//
// "rest" draws one still page; "tick" adds a small seal whose look changes on a
// timer at the program's slow rate; "ring" a boosted card's ring turning at
// that rate; "scroll" is a list of 1,000 text posts scrolled by the
// program benchmark's wheel; a path to a .qml file measures that scene (to try
// a variant of an item). Prints "frames N cpu S rss_kb K active A frame_ms M"
// (M: the frames' time from their start to their swap, summed).
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <cstdio>
#include <memory>

#include "program_probe.h"

namespace {

// The time a window's frames take, from each frame's start (its animations
// stepped) to its swap, which may come on the render thread; the program's test
// driver measures its window the same way.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow& window) {
        _clock.start();
        QObject::connect(&window, &QQuickWindow::afterAnimating, &window,
                         [this] { _startNs = _clock.nsecsElapsed(); });
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [this] {
                if (const qint64 start = _startNs.exchange(-1); start >= 0) {
                    _totalNs += _clock.nsecsElapsed() - start;
                }
            },
            Qt::DirectConnection);
    }
    double totalMs() const { return double(_totalNs.load()) / 1e6; }

private:
    QElapsedTimer _clock;
    std::atomic<qint64> _startNs{-1};
    std::atomic<qint64> _totalNs{0};
};

const char* const kRest = R"(
import QtQuick
Rectangle {
    color: "#f6f7f9"
    Column {
        x: 24; y: 24; spacing: 12
        Repeater {
            model: 12
            Rectangle { width: 420; height: 56; radius: 8; color: "white"
                Text { x: 16; anchors.verticalCenter: parent.verticalCenter; text: "会话 " + index } }
        }
    }
}
)";

const char* const kTick = R"(
import QtQuick
Rectangle {
    color: "#f6f7f9"
    Rectangle {
        id: seal
        x: 24; y: 24; width: 18; height: 18; radius: 9
        color: "#1d9bf0"
        property real phase: 0
        opacity: 0.7 + 0.3 * Math.sin(2 * Math.PI * phase)
        Timer { interval: 90; repeat: true; running: true; onTriggered: seal.phase = (seal.phase + 90 / 2400) % 1 }
    }
}
)";

// The boosted card's ring as the program draws it: a canvas repainted on each
// step of a 10 s turn, in the super tier's colours.
const char* const kRing = R"(
import QtQuick
Rectangle {
    color: "#f6f7f9"
    QtObject {
        id: look
        property real ringWidth: 1.15
        property color sheen: "#b8ffffff"
        property var ringColors: ["#88cfb991", "#b8c09b57", "#ffe2c588", "#b8c09b57", "#88cfb991"]
    }
    Canvas {
        id: ring
        objectName: "post-boost-ring"
        x: 24; y: 24; width: 620; height: 300
        antialiasing: true
        property real turnPhase: 0
        readonly property real turn: turnPhase
        Timer { interval: 90; repeat: true; running: true; onTriggered: ring.turnPhase = (ring.turnPhase + 90 / 10000) % 1 }
        onTurnChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width
            const h = height
            if (w <= 0 || h <= 0)
                return
            const stroke = look.ringWidth
            const r = 16
            const rounded = (inset, radius) => {
                const x = inset, y = inset, rw = w - 2 * inset, rh = h - 2 * inset
                const rr = Math.max(0, Math.min(radius, rw / 2, rh / 2))
                ctx.beginPath()
                ctx.moveTo(x + rr, y)
                ctx.arcTo(x + rw, y, x + rw, y + rh, rr)
                ctx.arcTo(x + rw, y + rh, x, y + rh, rr)
                ctx.arcTo(x, y + rh, x, y, rr)
                ctx.arcTo(x, y, x + rw, y, rr)
                ctx.closePath()
            }
            // The sheen: a hairline whose light fades out within the top fifth.
            const sheen = look.sheen
            const clear = Qt.rgba(sheen.r, sheen.g, sheen.b, 0)
            const fade = ctx.createLinearGradient(0, 0, 0, h)
            fade.addColorStop(0, sheen)
            fade.addColorStop(0.22, clear)
            fade.addColorStop(1, clear)
            ctx.save()
            rounded(stroke / 2, r)
            ctx.clip()
            ctx.lineWidth = 1
            ctx.strokeStyle = fade
            rounded(stroke / 2 + 0.8, r - 0.8)
            ctx.stroke()
            ctx.restore()
            // The ring, its colours turned by the motion.
            const colors = look.ringColors
            const sweep = ctx.createConicalGradient(w / 2, h / 2, -ring.turnPhase * 2 * Math.PI)
            const stops = [0, 0.34, 0.5, 0.66, 1]
            for (let i = 0; i < stops.length; ++i)
                sweep.addColorStop(stops[i], colors[i])
            ctx.lineWidth = stroke
            ctx.strokeStyle = sweep
            rounded(stroke / 2, r)
            ctx.stroke()
        }
    }
}
)";

const char* const kScroll = R"(
import QtQuick
ListView {
    objectName: "plain-list"
    clip: true
    model: 1000
    delegate: Rectangle {
        required property int index
        width: ListView.view.width
        height: column.implicitHeight + 28
        color: "white"
        Column {
            id: column
            x: 16; y: 14; width: parent.width - 32; spacing: 6
            Text { text: "用户 " + index + "  ·  " + (index % 23 + 1) + " 小时前"; font.pixelSize: 15; font.bold: true }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 15
                lineHeight: 1.55
                text: "第 " + index + " 条帖子：周末去山里走了一圈，风很大，云很低，回来的路上看到一片金黄的稻田。"
                      + (index % 3 === 0 ? "下次想带上相机，再约几个朋友一起去，顺便尝尝山脚下那家面馆。" : "")
            }
            Text { text: "评论 " + (index % 7) + "   转帖 " + (index % 5) + "   赞 " + (index * 3 % 41); color: "#667085"; font.pixelSize: 13 }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#e4e7ec" }
    }
}
)";

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QByteArray scene = argc > 1 ? QByteArray(argv[1]) : QByteArray("rest");
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 5.0;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    if (scene.endsWith(".qml")) {
        component.loadUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(scene)));
    } else {
        component.setData(scene == "tick"     ? kTick
                          : scene == "ring"   ? kRing
                          : scene == "scroll" ? kScroll
                                              : kRest,
                          QUrl());
    }
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (item == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 720);
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    window.show();
    window.requestActivate();
    qint64 frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; });
    FrameClock frameClock(window);
    runFor(1000);
    // The program benchmark's wheel, one notch at a time.
    QTimer wheel;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QObject::connect(&wheel, &QTimer::timeout, &window, [&] {
        const QPointF at(window.width() / 2.0, window.height() / 2.0);
        QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, corvena::bench::kWheelDelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setTimestamp(static_cast<quint64>(sinceStart.elapsed()));
        QGuiApplication::sendEvent(&window, &event);
    });
    if (scene == "scroll") {
        wheel.start(corvena::bench::kWheelIntervalMs);
    }
    const qint64 framesBefore = frames;
    const double frameMsBefore = frameClock.totalMs();
    const double cpuBefore = corvena::bench::cpuSeconds(0);
    runFor(int(seconds * 1000));
    std::printf("frames %lld cpu %.3f rss_kb %lld active %d frame_ms %.3f\n",
                static_cast<long long>(frames - framesBefore), corvena::bench::cpuSeconds(0) - cpuBefore,
                static_cast<long long>(corvena::bench::rssKb(0)), window.isActive() ? 1 : 0,
                frameClock.totalMs() - frameMsBefore);
    return 0;
}
