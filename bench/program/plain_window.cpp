// The reference of the program benchmark: a plain Qt Quick window on the same
// kind of display, doing what the program does in the case measured, measured
// from inside the same way the benchmark reads the program.
//
//   bench_plain_window rest|tick <seconds measured>
//
// "rest" draws one still page; "tick" adds a small seal whose look changes on a
// timer at the program's slow rate. Prints "frames N cpu S rss_kb K".
#include <sys/resource.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "program_probe.h"

namespace {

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
    component.setData(scene == "tick" ? kTick : kRest, QUrl());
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
    runFor(1000);
    const qint64 framesBefore = frames;
    const double cpuBefore = corvena::bench::cpuSeconds(0);
    runFor(int(seconds * 1000));
    std::printf("frames %lld cpu %.3f rss_kb %lld active %d\n", static_cast<long long>(frames - framesBefore),
                corvena::bench::cpuSeconds(0) - cpuBefore, static_cast<long long>(corvena::bench::rssKb(0)),
                window.isActive() ? 1 : 0);
    return 0;
}
