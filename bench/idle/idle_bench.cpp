// An open chat left alone: the shell at full width with a group chat of 200
// messages shown and the sticker packs' covers still on their way (the emoji
// panel closed), measured for a window from one second after its timeline is
// made; the frames drawn and the process's CPU time are scaled to one idle minute. An
// empty window measured the same way is the reference.
//
//   bench_idle [seconds measured, default 10] [seconds of settling, default 1]
#include <qcoro/qcorotimer.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace {

using namespace corvena;
using api::Json;

// A fixed moment instead of the clock, so the messages carry the same timestamps in each run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

// Two chats, the first with 200 messages; installed sticker packs whose bytes never arrive.
class IdleRepository final : public corvena::testing::ProbeRepository {
public:
    IdleRepository() {
        for (const QString& id : {QStringLiteral("g1"), QStringLiteral("g2")}) {
            model::ChatPreview::Fields chat;
            chat.id = id;
            chat.title = QStringLiteral("周末徒步群 ") + id;
            chat.kind = QStringLiteral("group");
            chat.preview = QStringLiteral("集合地点改了");
            _chats.append(model::ChatPreview(std::move(chat)));
        }
        const QStringList people = {QStringLiteral("me"), QStringLiteral("u-lin"), QStringLiteral("u-zhou")};
        for (int i = 0; i < 200; ++i) {
            model::Message::Fields fields;
            fields.id = QStringLiteral("m%1").arg(i);
            // Senders change every three messages: 0 to 2 come from "me", 3 to 5 from "u-lin", 6
            // to 8 from "u-zhou", and 9 is "me" again. The timeline thus holds runs by one sender
            // as well as changes between own and others' messages.
            const QString sender = people[(i / 3) % 3];
            fields.sender = model::MessageSender{sender, sender, sender, std::nullopt};
            fields.isMine = sender == u"me";
            // Two minutes apart and ascending: message 0 lies 24,000 s before kNow, at 08:20, and
            // message 199 lies 120 s before it, at 14:58. The sequence below rises in the same
            // order, from 1 to 200.
            fields.createdAt = kNow.addSecs(-120LL * (200 - i)).toString(Qt::ISODate);
            fields.sequence = BigInt(i + 1);
            fields.text = QStringLiteral("消息 %1：周六早上七点地铁站集合。").arg(i);
            _messages.append(model::Message(std::move(fields)));
        }
        // The numbers passed in must differ, since id and hash derive from them: covers use 0 to 5
        // and the recent ones 10 to 12, so no two entries share a sticker.
        const auto sticker = [](int n) {
            const std::string id = "s" + std::to_string(n);
            return Json{
                {"id", id}, {"sha256", id + "-hash"}, {"byteSize", 64}, {"url", "https://s.invalid/" + id}};
        };
        Json packs = Json::array();
        for (int n = 0; n < 6; ++n) {
            packs.push_back({{"id", "pack-" + std::to_string(n)},
                             {"title", "贴纸 " + std::to_string(n)},
                             {"installed", true},
                             {"cover", sticker(n)}});
        }
        _catalog = Json{{"packs", packs},
                        {"recent", {sticker(10), sticker(11), sticker(12)}},
                        {"favorites", Json::array()}};
    }

    std::optional<QString> accountId() const override { return QStringLiteral("me"); }
    QString accountName() const override { return QStringLiteral("林晓"); }
    QList<model::ChatPreview> chats() const override { return _chats; }
    QList<model::Message> messagesFor(const QString& chatId) const override {
        return chatId == u"g1" ? _messages : QList<model::Message>();
    }
    bool canWriteChat(const QString&) const override { return true; }
    QCoro::Task<Json> stickerCatalog(QString) override { co_return _catalog; }
    QCoro::Task<QByteArray> stickerBytes(Json) override {
        // Not answered while measured: the covers keep their loading surface.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return QByteArray();
    }

private:
    QList<model::ChatPreview> _chats;
    QList<model::Message> _messages;
    Json _catalog;
};

// User plus system time of the whole process, all threads included. Only the difference between
// two calls says anything about a window.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits by running an event loop, so timers, animations and redraws go on as in a live program; a
// plain sleep would block them and no frames would be counted.
void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Idle {
    int frames = 0;
    double cpu = 0;
};

// Settles, then counts frames and CPU over `window`.
Idle measure(QQuickWindow& window, std::chrono::milliseconds settle, std::chrono::milliseconds window_) {
    int frames = 0;
    // The window is also the context object, so the counter is raised on the window's own thread
    // and needs no lock.
    const auto counting = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; });
    runFor(settle);
    // Frames drawn while settling are taken off here: 40 before the window and 100 at its end
    // count as 60.
    const int framesBefore = frames;
    const double cpuBefore = cpuSeconds();
    runFor(window_);
    Idle idle{frames - framesBefore, cpuSeconds() - cpuBefore};
    // The lambda holds a reference to the local counter, and the caller's window outlives this
    // call, so a later frame would write to a dead variable if the connection stayed.
    QObject::disconnect(counting);
    return idle;
}

void report(const char* what, const Idle& idle, double seconds) {
    // The scale comes from the requested length: for 10 s the factor is 6, so 30 frames print as
    // 180 per idle minute.
    const double perMinute = 60.0 / seconds;
    std::printf("%-28s frames %5d (%7.1f per idle minute), CPU %.3f s (%.3f s per idle minute)\n", what,
                idle.frames, idle.frames * perMinute, idle.cpu, idle.cpu * perMinute);
}

}  // namespace

int main(int argc, char** argv) {
    // Both variables must be set before the application object and the first window exist, because
    // Qt picks its platform plugin and render backend then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so the division in report never
    // meets a zero length.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    const auto window_ = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
    const double settling = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 1.0;
    const auto settle = std::chrono::milliseconds(static_cast<qint64>(settling * 1000));

    Idle reference;
    {
        // The block destroys the empty window before the shell is built, so none of its work falls
        // into the second measurement.
        QQuickWindow empty;
        empty.resize(1100, 720);
        empty.show();
        reference = measure(empty, settle, window_);
    }

    QTemporaryDir folder;
    IdleRepository repository;
    repository::SocialScope scope(&repository);
    PreferencesStore preferences(folder.filePath(QStringLiteral("p.json")));
    session::ThemeController theme(preferences);
    ui::Navigator navigator;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ui::ThemeTokens::install(engine, &theme);
    ui::AppShellServices services;
    services.scope = &scope;
    services.navigator = &navigator;
    services.preferences = &preferences;
    ui::AppShellState shell(std::move(services));
    QQuickWindow window;
    window.resize(1100, 720);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml")));
    // Creation is split so that the initial properties and the parent item are in place before
    // completeCreate finishes the bindings and runs completion handlers.
    QObject* object = component.beginCreate(engine.rootContext());
    if (object == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    component.setInitialProperties(object, {{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                            {QStringLiteral("navigator"), QVariant::fromValue(&navigator)}});
    // setParentItem sets only the visual parent; this pointer owns the item and, declared last,
    // destroys it before the window, the engine and the shell it uses.
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(object));
    root->setParentItem(window.contentItem());
    component.completeCreate();
    root->setSize(window.size());
    window.show();
    shell.selectChatById(QStringLiteral("g1"));
    // The one second of settling counts from the chat's timeline being there.
    for (int tries = 0;
         tries < 500 && root->findChild<QQuickItem*>(QStringLiteral("chat-timeline")) == nullptr; ++tries) {
        // Each turn lets the event loop build the interface; 500 turns of 10 ms bound the wait at
        // about five seconds.
        runFor(std::chrono::milliseconds(10));
    }
    const Idle chat = measure(window, settle, window_);

    std::printf("idle for %.1f s after %.1f s of settling, offscreen, software rendering\n", seconds,
                settling);
    report("empty window (reference)", reference, seconds);
    report("shell with a chat open", chat, seconds);
    // Both windows last equally long, so raw seconds compare directly: 0.6 s against 0.2 s prints
    // 3.00. A reference of zero prints 0.00 instead of dividing.
    std::printf("CPU ratio chat/reference: %.2f\n", reference.cpu > 0 ? chat.cpu / reference.cpu : 0.0);
    return 0;
}
