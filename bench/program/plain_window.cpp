// The reference of the program benchmark: a plain Qt Quick window on the same
// kind of display, doing what the program does in the case measured, measured
// from inside the same way the benchmark reads the program.
//
//   bench_plain_window rest|tick|ring|scroll <seconds measured>
//   bench_plain_window open <rows> <openings>
//
// "rest" draws one still page; "tick" adds a small seal whose look changes on a
// timer at the program's slow rate; "ring" a boosted card's ring turning at
// that rate; "scroll" is a list of 1,000 text posts scrolled by the
// program benchmark's wheel; a path to a .qml file measures that scene (to try
// a variant of an item). Prints "frames N cpu S rss_kb K active A frame_ms M"
// (M: the frames' time from their start to their swap, summed).
// "open" makes a plain message list of that many rows, newest at the bottom,
// to the first frame that shows its newest row, and lets it go, once to warm
// up and then `openings` times; prints "first F openings T1 T2 ..." (ms).
#include <sys/resource.h>

#include <QAbstractListModel>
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
#include <vector>

#include "program_probe.h"
#include "support/plain_message_list.h"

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

// A chat's messages as a plain model: text, time and side, newest first.
class PlainMessages final : public QAbstractListModel {
public:
    explicit PlainMessages(int rows) : _rows(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _rows; }
    QVariant data(const QModelIndex& index, int role) const override {
        static const char* const kLines[] = {
            "好",
            "在吗？",
            "这周六还去吗？天气预报说有雨",
            "晚上七点老地方见，别迟到啊",
            "我可能要晚半小时，公司临时开会，你们先点菜",
            "周末谁有空一起去看展？美术馆新开了一个版画展，听说很不错",
            "照片我晚点整理好发群里，拍得有点多，要挑一挑",
            "哈哈哈哈",
        };
        const int row = index.row();
        switch (role) {
            case Qt::UserRole:
                return QString::fromUtf8(kLines[row * 7 % int(std::size(kLines))]);
            case Qt::UserRole + 1:
                return QStringLiteral("%1:%2")
                    .arg(row / 60 % 24, 2, 10, QLatin1Char('0'))
                    .arg(row % 60, 2, 10, QLatin1Char('0'));
            default:
                return row % 4 == 0;
        }
    }
    QHash<int, QByteArray> roleNames() const override {
        return {{Qt::UserRole, "text"}, {Qt::UserRole + 1, "time"}, {Qt::UserRole + 2, "mine"}};
    }

private:
    int _rows;
};

void runFor(int ms);

// Makes the list in the shown window and times it to the swap of the first frame
// whose scene holds its newest row, as the program's driver times a chat.
class ListOpening {
public:
    ListOpening(QQuickWindow& window, QQmlEngine& engine, int rows)
        : _window(window), _component(&engine), _messages(rows) {
        _component.setData(corvena::bench::kPlainMessageList, QUrl());
        _clock.start();
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &_connections,
            [this] {
                // The GUI thread waits while the scene is synchronised.
                QQuickItem* newest = nullptr;
                if (_list != nullptr && _armed) {
                    QMetaObject::invokeMethod(_list.get(), "itemAtIndex", Qt::DirectConnection,
                                              Q_RETURN_ARG(QQuickItem*, newest), Q_ARG(int, 0));
                }
                if (newest != nullptr && newest->isVisible() && newest->height() > 0) {
                    _synced = true;
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &_connections,
            [this] {
                if (_armed && _synced.exchange(false)) {
                    _shownNs = _clock.nsecsElapsed();
                    _armed = false;
                }
            },
            Qt::DirectConnection);
    }
    bool ready() const { return _component.isReady(); }
    QString error() const { return _component.errorString(); }

    // Milliseconds to the first frame showing the newest row; negative when none came.
    double open() {
        _shownNs = -1;
        _synced = false;
        const qint64 start = _clock.nsecsElapsed();
        _armed = true;
        QObject* object = _component.beginCreate(_component.engine()->rootContext());
        _component.setInitialProperties(object,
                                        {{QStringLiteral("messages"), QVariant::fromValue(&_messages)}});
        _list.reset(qobject_cast<QQuickItem*>(object));
        _list->setParentItem(_window.contentItem());
        _component.completeCreate();
        _list->setSize(_window.size());
        QElapsedTimer waited;
        waited.start();
        while (_shownNs < 0 && waited.elapsed() < 10000) {
            runFor(1);
        }
        const double ms = _shownNs >= 0 ? double(_shownNs - start) / 1e6 : -1;
        // Let go and settled before the next opening.
        _armed = false;
        _list.reset();
        runFor(300);
        return ms;
    }

private:
    QQuickWindow& _window;
    QQmlComponent _component;
    PlainMessages _messages;
    std::unique_ptr<QQuickItem> _list;
    QElapsedTimer _clock;
    std::atomic<bool> _armed{false};
    std::atomic<bool> _synced{false};
    std::atomic<qint64> _shownNs{-1};
    QObject _connections;  // goes first, with the window's calls into this object
};

int openings(QQuickWindow& window, QQmlEngine& engine, int rows, int count) {
    ListOpening opening(window, engine, rows);
    if (!opening.ready()) {
        std::fprintf(stderr, "the list did not load: %s\n", qPrintable(opening.error()));
        return 1;
    }
    std::printf("first %.3f openings", opening.open());
    for (int i = 0; i < count; ++i) {
        std::printf(" %.3f", opening.open());
    }
    std::printf("\n");
    return 0;
}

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
    if (scene == "open") {
        QQuickWindow window;
        window.resize(1100, 720);
        window.show();
        window.requestActivate();
        runFor(1000);
        return openings(window, engine, argc > 2 ? std::max(1, std::atoi(argv[2])) : 10,
                        argc > 3 ? std::max(1, std::atoi(argv[3])) : 7);
    }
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
