// The chat page over a chat of 1,000 and 10,000 held messages, offscreen:
// from loading the page to its first drawn frame, and one scroll step of
// 600 px towards older messages per frame (back to the latest at the top).
// Each case reports the process's peak resident size; the cases run
// smallest first so the peak of the larger one is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace {

using namespace corvena;

// A fixed moment, not the clock, so every run builds the same timestamps. The messages count back
// from it, and the last one lies two minutes before it.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);

// Holds one group chat with `count` messages, two minutes apart, from three
// people in turns of a few messages, some with replies.
class HeldChat final : public corvena::testing::ProbeRepository {
public:
    explicit HeldChat(int count) {
        model::ChatPreview::Fields chat;
        chat.id = QStringLiteral("g1");
        chat.title = QStringLiteral("长会话");
        chat.kind = QStringLiteral("group");
        _chats = {model::ChatPreview(std::move(chat))};
        const QStringList people = {QStringLiteral("me"), QStringLiteral("u-lin"), QStringLiteral("u-zhou")};
        for (int i = 0; i < count; ++i) {
            model::Message::Fields fields;
            fields.id = QStringLiteral("m%1").arg(i);
            // Turns of three messages each: 0 to 2 are from "me", 3 to 5 from "u-lin", 6 to 8 from
            // "u-zhou", and 9 starts again with "me". That id must equal accountId(), as isMine is
            // derived from it.
            const QString sender = people[(i / 3) % 3];
            fields.sender = model::MessageSender{sender, sender, sender, std::nullopt};
            fields.isMine = sender == u"me";
            // Oldest first: with 1,000 messages, message 0 is 2,000 minutes before kNow, at 05:40
            // on the day before, and message 999 is at 14:58. The sequence rises with the time,
            // from 1.
            fields.createdAt = kNow.addSecs(-120LL * (count - i)).toString(Qt::ISODate);
            fields.sequence = BigInt(i + 1);
            // Every seventh message is a long one, so the rows differ in text length and the list
            // can't treat them as uniform.
            fields.text = i % 7 == 0
                              ? QStringLiteral(
                                    "第 %1 条：周六早上七点地铁站集合，记得带水和午饭，山上没有卖吃的地方。"
                                    "路线发在 #周末徒步 里了。")
                                    .arg(i)
                              : QStringLiteral("消息 %1").arg(i);
            // Messages 5, 16, 27 and so on quote the one before them. The smallest such index is
            // 5, so the quoted id always belongs to a message already in the list.
            if (i % 11 == 5) {
                fields.reply = model::MessageReply(
                    model::MessageReply::Fields{QStringLiteral("m%1").arg(i - 1), sender, sender,
                                                QStringLiteral("上一条消息"), std::nullopt});
            }
            _messages.append(model::Message(std::move(fields)));
        }
    }

    std::optional<QString> accountId() const override { return QStringLiteral("me"); }
    QList<model::ChatPreview> chats() const override { return _chats; }
    QList<model::Message> messagesFor(const QString&) const override { return _messages; }
    bool canWriteChat(const QString&) const override { return true; }

private:
    QList<model::ChatPreview> _chats;
    QList<model::Message> _messages;
};

// A high-water mark of the whole process: it never falls when a Page is destroyed. On Linux
// ru_maxrss is in KiB, hence the division by 1024.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One window showing the chat page of the held chat.
struct Page {
    explicit Page(int count)
        : repository(count),
          scope(&repository),
          preferences(folder.filePath(QStringLiteral("p.json"))),
          theme(preferences) {
        ui::ThemeTokens::install(engine, &theme);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        ui::AppShellServices services;
        services.scope = &scope;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        // The chat is chosen here, outside the timed load(), and must be the same id that load()
        // hands to the page.
        shell->selectChatById(QStringLiteral("g1"));
        window.resize(760, 720);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; });
    }
    // The page has a visual parent only, which doesn't own it. It is deleted here, before the
    // members go, because it still uses the shell, engine and window. If load() never ran, root is
    // null and the delete does nothing.
    ~Page() { delete root; }

    // Creates the page in two phases, so that shell and chatId are already set when its bindings
    // are first evaluated in completeCreate(). The window is shown only once the page is in place
    // and sized, so the first frame already draws the page. Call it once per Page, since a second
    // call would overwrite root and lose the first item.
    void load() {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")));
        QObject* object = component.beginCreate(engine.rootContext());
        component.setInitialProperties(object, {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                                                {QStringLiteral("chatId"), QStringLiteral("g1")}});
        root = qobject_cast<QQuickItem*>(object);
        root->setParentItem(window.contentItem());
        component.completeCreate();
        root->setSize(window.size());
        window.show();
        nextFrame();
        list = root->findChild<QQuickItem*>(QStringLiteral("chat-timeline"));
    }

    // Asks for a redraw and waits until the window has swapped a frame. The connections are made
    // before update() so that the signal can't be missed, and the guard ends the wait after five
    // seconds if no frame comes.
    void nextFrame() {
        const int seen = frames;
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        guard.start(5000);
        window.update();
        // If the swap already happened inside update(), its quit() came before the loop ran and
        // had no effect. Entering the loop then would wait for the guard.
        if (frames == seen) {
            loop.exec();
        }
    }

    // The declaration order matters: folder, repository and scope are built before the members
    // that take them, and destruction runs the other way, so the shell goes before the engine and
    // the scope it points to.
    QTemporaryDir folder;
    HeldChat repository;
    repository::SocialScope scope;
    PreferencesStore preferences;
    session::ThemeController theme;
    QQmlEngine engine;
    std::unique_ptr<ui::AppShellState> shell;
    QQuickWindow window;
    QQuickItem* root = nullptr;
    QQuickItem* list = nullptr;
    int frames = 0;
};

// Only load() is on the clock. Building the messages, engine and shell, and tearing them down,
// happen while the timing is paused. Each pass has a new engine, so loading the page's QML is part
// of every figure.
void BM_OpenToFirstFrame(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<Page>(count);
        state.ResumeTiming();
        page->load();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_mib"] = peakResidentMiB();
}

void BM_ScrollStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Page page(count);
    page.load();
    int steps = 0;
    for (auto _ : state) {
        // Both values are read again on each step, since a view may shift its origin as it creates
        // rows and revises its estimate of the content size.
        const qreal y = page.list->property("contentY").toReal();
        const qreal top = page.list->property("originY").toReal();
        // With the origin at -5000, a view at -4300 moves to -4900, but one at -4500 would pass
        // the top (-5100), so it jumps back to the beginning and the scrolling can go on for all
        // iterations.
        if (y - 600 <= top) {
            QMetaObject::invokeMethod(page.list, "positionViewAtBeginning");
        } else {
            page.list->setProperty("contentY", y - 600);
        }
        page.nextFrame();
        ++steps;
    }
    state.counters["peak_rss_mib"] = peakResidentMiB();
    state.counters["steps"] = steps;
}

BENCHMARK(BM_OpenToFirstFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
// The same frames without moving: what drawing alone costs here.
void BM_StillFrame(benchmark::State& state) {
    Page page(static_cast<int>(state.range(0)));
    page.load();
    for (auto _ : state) {
        page.nextFrame();
    }
}

BENCHMARK(BM_StillFrame)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ScrollStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

// The platform is read when QGuiApplication is constructed, so it must be set first. The
// application in turn must exist before a benchmark makes a window, and it outlives them all, as
// each Page is local to its benchmark function.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
