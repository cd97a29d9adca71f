#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <array>
#include <atomic>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QQuickItem;

namespace corvena::ui {

// Lets the whole-app scenario test drive the window from its own process, as
// a user would: a local socket that takes one JSON command a line and answers
// each with one JSON line. Items are found by objectName; input goes through
// the window as synthetic mouse, key, input-method and drop events, so it
// takes the same road as a user's. It exists only when the environment names
// its socket (CORVENA_TEST_DRIVER); without that variable nothing of it runs.
//
// Commands ("do"): find, list, get, rows, click, link, hover, wheel, type, key,
// drop, grab, window, watched, openedLinks, quit; README.md lists their fields.
//
// While it runs, the https links the app hands to the system's browser are
// kept instead of opened (a test has no browser, and a checkout page it pays
// needs the link): "openedLinks" answers them in the order they came.
class TestDriver final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kVariable = "CORVENA_TEST_DRIVER";

    // The driver the environment asks for, listening on `window`; nullptr when
    // the variable is not set. Throws std::runtime_error when it cannot listen.
    static std::unique_ptr<TestDriver> fromEnvironment(QQuickWindow* window);

    TestDriver(QQuickWindow* window, const QString& socketPath);
    ~TestDriver() override;

    // Runs one command; public so that a test can drive a window in-process.
    QJsonObject run(const QJsonObject& command);

    // The URL handler of the https scheme while the driver runs.
    Q_INVOKABLE void keepOpenedLink(const QUrl& url);

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);

    // The items named `name`, those on screen first.
    QList<QObject*> named(const QString& name) const;
    QQuickItem* shownItem(const QJsonObject& command, QString* error) const;
    QObject* object(const QJsonObject& command, QString* error) const;

    QJsonObject find(const QJsonObject& command) const;
    QJsonObject list(const QJsonObject& command) const;
    QJsonObject get(const QJsonObject& command) const;
    QJsonObject rows(const QJsonObject& command) const;
    QJsonObject click(const QJsonObject& command);
    // Clicks the first visible link of a text item whose address contains `href`.
    QJsonObject clickLink(const QJsonObject& command);
    // `watch`: the item whose first shown frame the press is timed to (see "watched").
    QJsonObject pressAt(QQuickItem* item, QPointF at, Qt::MouseButton button, const QString& name,
                        const QString& watch = {});
    QJsonObject hover(const QJsonObject& command);
    QJsonObject wheel(const QJsonObject& command);
    QJsonObject type(const QJsonObject& command);
    QJsonObject key(const QJsonObject& command);
    QJsonObject drop(const QJsonObject& command);
    QJsonObject grab(const QJsonObject& command);
    // Answers the page's open save dialog with the file `path`.
    QJsonObject answerSaveDialog(const QJsonObject& command);

    void sendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons);
    // Runs at each frame's sync, on the render thread while the GUI thread waits.
    void checkWatched();

    QPointer<QQuickWindow> _window;
    std::unique_ptr<QLocalServer> _server;
    QElapsedTimer _clock;
    QStringList _openedLinks;
    // Frames drawn since the driver started: benchmarks count what the window draws at rest.
    qint64 _frames = 0;
    // How long the window took for its frames so far, from the frame's start (its animations
    // stepped) to its swap, in nanoseconds on `_clock`; the swap may come on the render thread.
    std::atomic<qint64> _frameStartNs{-1};
    std::atomic<qint64> _frameNs{0};
    // A click's "watch": the time from its press to the swap of the first frame whose
    // scene showed the named item. The name and start change only on the GUI thread
    // between frames; the sync reads them while the GUI thread waits for it.
    QString _watchName;
    qint64 _watchStartNs = 0;
    qint64 _watchPressedNs = 0;  // the press and release handled, on the same clock
    std::atomic<bool> _watchArmed{false};
    std::atomic<bool> _watchSynced{false};
    std::atomic<qint64> _watchShownNs{-1};
    std::atomic<qint64> _watchFrames{0};
    // The swaps of the first frames after the press, for telling where an opening's time went.
    std::array<std::atomic<qint64>, 8> _watchSwapNs{};
};

}  // namespace corvena::ui
