// Resident memory of the signed-in shell, offscreen with software rendering.
// Every figure is read in a process of its own (this program started again
// with a mode), the runs alternate, and the medians are compared:
//   - the shell at rest with its chat list against a plain Qt Quick window of
//     the same size;
//   - a chat of many messages open against the same chat of few, per message;
//   - eight chats opened and left in turn, against the shell before them.
// Each run reports its peak and its settled resident size.
//
//   bench_memory [runs of each, default 3] [messages, default 5000]
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "repository/probe_repository.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace {

using namespace corvena;

// A fixed moment, so that the message times are the same in each process and run. Messages are
// dated backwards from it.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-12T15:00:00Z"), Qt::ISODate);
const QSize kWindow(1100, 720);
// The chat ids run from g0 to g11, and messagesFor uses this count as its upper bound.
constexpr int kChats = 12;
// Has to stay below kChats: leftChats opens g0 to g7 for the figure and uses g11, the last chat,
// to warm up. With the two equal, the warm-up chat would also be one of the chats measured.
constexpr int kLeftChats = 8;

// Twelve group chats; chat "g0" holds `first` messages, the others `others` each.
class HeldChats final : public corvena::testing::ProbeRepository {
public:
    // Fills _chats and _messages in step, so the number in a chat's id is also its index in both
    // lists.
    HeldChats(int first, int others) {
        for (int c = 0; c < kChats; ++c) {
            model::ChatPreview::Fields chat;
            chat.id = QStringLiteral("g%1").arg(c);
            chat.title = QStringLiteral("周末徒步群 %1").arg(c);
            chat.kind = QStringLiteral("group");
            chat.preview = QStringLiteral("集合地点改了");
            _chats.append(model::ChatPreview(std::move(chat)));
            _messages.append(messages(c == 0 ? first : others, c));
        }
    }

    std::optional<QString> accountId() const override { return QStringLiteral("me"); }
    QString accountName() const override { return QStringLiteral("林晓"); }
    QList<model::ChatPreview> chats() const override { return _chats; }
    // The digits after the "g" are the index: "g3" gives the fourth list, while "g12" is out of
    // range and gives an empty one. The returned QList shares its data with the held one, so a
    // call does not duplicate the messages.
    QList<model::Message> messagesFor(const QString& chatId) const override {
        const int index = chatId.mid(1).toInt();
        return chatId.startsWith(u'g') && index >= 0 && index < kChats ? _messages.at(index)
                                                                       : QList<model::Message>();
    }
    bool canWriteChat(const QString&) const override { return true; }

private:
    static QList<model::Message> messages(int count, int chat) {
        QList<model::Message> held;
        const QStringList people = {QStringLiteral("me"), QStringLiteral("u-lin"), QStringLiteral("u-zhou")};
        for (int i = 0; i < count; ++i) {
            model::Message::Fields fields;
            fields.id = QStringLiteral("c%1-m%2").arg(chat).arg(i);
            // Senders change every three messages: 0 to 2 are from "me", 3 to 5 from "u-lin", 6 to
            // 8 from "u-zhou", and 9 is from "me" again.
            const QString sender = people[(i / 3) % 3];
            fields.sender = model::MessageSender{sender, sender, sender, std::nullopt};
            fields.isMine = sender == u"me";
            // Messages are two minutes apart and rise in time with i. With a count of 20, message
            // 0 is 40 minutes before kNow and message 19 is two minutes before it.
            fields.createdAt = kNow.addSecs(-120LL * (count - i)).toString(Qt::ISODate);
            fields.sequence = BigInt(i + 1);
            // Messages 0, 7, 14 and so on get the long text, the rest a short one.
            fields.text = i % 7 == 0
                              ? QStringLiteral("第 %1 条：周六早上七点地铁站集合，记得带水和午饭。").arg(i)
                              : QStringLiteral("消息 %1").arg(i);
            held.append(model::Message(std::move(fields)));
        }
        return held;
    }

    QList<model::ChatPreview> _chats;
    QList<QList<model::Message>> _messages;
};

// Both figures stay zero when they cannot be read.
struct Resident {
    double settledMiB = 0;
    double peakMiB = 0;
};

// Reads the kernel's own account of this process from /proc, so it gives figures on Linux and
// zeros where that file cannot be opened.
Resident resident() {
    QFile status(QStringLiteral("/proc/self/status"));
    Resident now;
    if (!status.open(QIODevice::ReadOnly)) {
        return now;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Takes the second field of a line after collapsing its white space, and turns kB into
        // MiB: "VmRSS:   102400 kB" gives 100.0.
        const auto kib = [&line] { return line.simplified().split(' ').value(1).toDouble() / 1024.0; };
        if (line.startsWith("VmRSS:")) {
            now.settledMiB = kib();
        } else if (line.startsWith("VmHWM:")) {
            // The high-water mark covers the whole life of the process and does not fall when
            // memory is given back. That is why a peak can be compared only between separate
            // processes.
            now.peakMiB = kib();
        }
    }
    return now;
}

// Waits in a nested event loop, so that loading, timers and rendering go on meanwhile. A plain
// sleep on this thread would hold them up, and the memory read afterwards would be that of an
// unfinished window.
void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The time given to start-up work and deferred deletion before a figure is read.
constexpr std::chrono::milliseconds kSettle(1500);

// This line is what child() reads back by position, settled first and then peak. Standard output
// must carry nothing else in a child run, so errors go to stderr.
void print(const Resident& figure) {
    std::printf("%.2f %.2f\n", figure.settledMiB, figure.peakMiB);
}

// The baseline: the same window size, engine and import path as the shell, with one rectangle and
// one text. Returns 1 when the item cannot be made, which child() takes as a failed run.
int plainWindow() {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(kWindow);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
Rectangle {
    color: "#f5f5f5"
    Text { anchors.centerIn: parent; text: "Corvena" }
})",
                      QUrl(QStringLiteral("bench:/Plain.qml")));
    // Gives up after 500 waits of 10 ms, about five seconds. A component still not ready then
    // yields no item below.
    for (int tries = 0; tries < 500 && component.isLoading(); ++tries) {
        runFor(std::chrono::milliseconds(10));
    }
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Sets the visual parent only. The unique_ptr still owns the item and, being declared last,
    // destroys it before the window and the engine.
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    window.show();
    runFor(kSettle);
    print(resident());
    return 0;
}

// The shell in a window, as the app shows it.
class ShellWindow {
public:
    // The scope holds a pointer to the repository and the theme is built from the preferences,
    // whose file lies in the temporary folder. The initialisers therefore depend on the order in
    // which the members are declared.
    ShellWindow(int first, int others)
        : _repository(first, others),
          _scope(&_repository),
          _preferences(_folder.filePath(QStringLiteral("p.json"))),
          _theme(_preferences) {
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The import path and the theme tokens go into the engine before AppShell.qml is created
        // on it.
        ui::ThemeTokens::install(_engine, &_theme);
        ui::AppShellServices services;
        services.scope = &_scope;
        services.navigator = &_navigator;
        services.preferences = &_preferences;
        _shell = std::make_unique<ui::AppShellState>(std::move(services));
        _window.resize(kWindow);
        QQmlComponent component(&_engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml")));
        // Creation is split in two so that the shell and navigator properties are set before the
        // bindings are first evaluated. Returning early here leaves _root null, which ready()
        // reports.
        QObject* object = component.beginCreate(_engine.rootContext());
        if (object == nullptr) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return;
        }
        component.setInitialProperties(object,
                                       {{QStringLiteral("shell"), QVariant::fromValue(_shell.get())},
                                        {QStringLiteral("navigator"), QVariant::fromValue(&_navigator)}});
        _root.reset(qobject_cast<QQuickItem*>(object));
        // Done before completeCreate, so that whatever looks at the parent on completion already
        // finds the window's content item.
        _root->setParentItem(_window.contentItem());
        component.completeCreate();
        _root->setSize(_window.size());
        _window.show();
    }

    bool ready() const { return _root != nullptr; }

    // Selects the chat and runs the event loop until an item named "chat-timeline" exists under
    // the root, for about five seconds at most. It needs ready() to be true, since it searches
    // _root.
    void open(int chat) {
        _shell->selectChatById(QStringLiteral("g%1").arg(chat));
        for (int tries = 0;
             tries < 500 && _root->findChild<QQuickItem*>(QStringLiteral("chat-timeline")) == nullptr;
             ++tries) {
            runFor(std::chrono::milliseconds(10));
        }
    }

    void leave() { _shell->closeChat(); }

private:
    // Members are destroyed from the bottom up: the root item and the window go first, then the
    // shell state and the engine, and the services they use last.
    QTemporaryDir _folder;
    HeldChats _repository;
    repository::SocialScope _scope;
    PreferencesStore _preferences;
    session::ThemeController _theme;
    ui::Navigator _navigator;
    QQmlEngine _engine;
    std::unique_ptr<ui::AppShellState> _shell;
    QQuickWindow _window;
    std::unique_ptr<QQuickItem> _root;
};

// The shell at rest, or with chat g0 of `messages` open.
int shellWindow(int messages, bool openChat) {
    // The other chats hold no messages, so between two runs only the size of g0 differs.
    ShellWindow shell(messages, 0);
    if (!shell.ready()) {
        return 1;
    }
    runFor(kSettle);
    if (openChat) {
        shell.open(0);
    }
    // The second wait also takes place when no chat is opened, so the figures at rest and with a
    // chat open are read after at least the same two settling times.
    runFor(kSettle);
    print(resident());
    return 0;
}

// The shell at rest, then after eight chats of 500 messages opened and left in turn.
int leftChats() {
    ShellWindow shell(500, 500);
    if (!shell.ready()) {
        return 1;
    }
    runFor(kSettle);
    // A first chat opened and left makes the page's types once, as any use of the app does.
    shell.open(kChats - 1);
    shell.leave();
    runFor(kSettle);
    // Read after the warm-up chat, so the one-time cost of the chat page is in this figure and not
    // in the growth measured from it.
    const Resident before = resident();
    for (int chat = 0; chat < kLeftChats; ++chat) {
        shell.open(chat);
        // Leaves each chat open long enough for its page to be built and shown before it is
        // closed.
        runFor(std::chrono::milliseconds(300));
        shell.leave();
    }
    runFor(kSettle);
    const Resident after = resident();
    // Four columns, which compare() reads by index: 0 and 1 before the chats, 2 and 3 after them.
    std::printf("%.2f %.2f %.2f %.2f\n", before.settledMiB, before.peakMiB, after.settledMiB, after.peakMiB);
    return 0;
}

// Runs this program in `mode`; returns the numbers it printed, or nothing when it failed.
std::vector<double> child(const QStringList& mode) {
    QProcess process;
    // The child's error text goes straight to this program's stderr, while its standard output is
    // kept to be parsed.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), mode);
    // A run may take three minutes. One that does not start, takes longer or returns non-zero
    // gives an empty row, which adds nothing to the medians.
    if (!process.waitForFinished(180000) || process.exitCode() != 0) {
        std::fprintf(stderr, "the run \"%s\" failed\n", qPrintable(mode.join(u' ')));
        return {};
    }
    std::vector<double> numbers;
    for (const QByteArray& part : process.readAllStandardOutput().simplified().split(' ')) {
        numbers.push_back(part.toDouble());
    }
    return numbers;
}

// Takes a copy, because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3. No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The medians of each column over the runs.
struct Figures {
    std::vector<std::vector<double>> columns;
    // The table grows to the widest row seen and never shrinks, so the empty row of a failed run
    // leaves the columns as they were.
    void add(const std::vector<double>& row) {
        columns.resize(std::max(columns.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            columns[i].push_back(row[i]);
        }
    }
    double at(std::size_t column) const { return column < columns.size() ? median(columns[column]) : 0; }
};

// Each round starts every kind of run once, so a slow drift of the machine touches them all alike
// instead of falling on one kind.
int compare(int runs, int messages) {
    Figures plain, rest, held, few, many, left;
    const int fewMessages = 20;
    for (int run = 0; run < runs; ++run) {
        plain.add(child({QStringLiteral("plain")}));
        rest.add(child({QStringLiteral("shell"), QString::number(fewMessages), QStringLiteral("0")}));
        // Holds the many messages without opening the chat. Its difference from the shell at rest
        // is therefore what the repository itself keeps.
        held.add(child({QStringLiteral("shell"), QString::number(messages), QStringLiteral("0")}));
        few.add(child({QStringLiteral("shell"), QString::number(fewMessages), QStringLiteral("1")}));
        many.add(child({QStringLiteral("shell"), QString::number(messages), QStringLiteral("1")}));
        left.add(child({QStringLiteral("left")}));
    }
    std::printf("resident size, offscreen, software rendering, median of %d runs (settled / peak MiB)\n",
                runs);
    std::printf("plain window:                 %7.1f / %7.1f\n", plain.at(0), plain.at(1));
    std::printf("shell at rest:                %7.1f / %7.1f\n", rest.at(0), rest.at(1));
    std::printf("ratio shell/plain window: %.2f (goal at most 1.6)\n",
                plain.at(0) > 0 ? rest.at(0) / plain.at(0) : 0.0);
    std::printf("chat of %5d messages open:  %7.1f / %7.1f\n", fewMessages, few.at(0), few.at(1));
    std::printf("chat of %5d messages open:  %7.1f / %7.1f\n", messages, many.at(0), many.at(1));
    // The growth in KiB spread over the extra messages: 130 MiB with 20 messages and 150 MiB with
    // 5000 give 20 * 1024 / 4980, about 4.11. main() keeps the count at 100 or more, so the
    // divisor is at least 80.
    const double perMessage = (many.at(0) - few.at(0)) * 1024.0 / (messages - fewMessages);
    std::printf(
        "per message held in an open chat: %.2f KiB (goal at most 4), of which %.2f KiB the "
        "repository's copy\n",
        perMessage, (held.at(0) - rest.at(0)) * 1024.0 / (messages - fewMessages));
    std::printf("before %d chats opened and left: %7.1f / %7.1f\n", kLeftChats, left.at(0), left.at(1));
    std::printf("after them:                      %7.1f / %7.1f\n", left.at(2), left.at(3));
    std::printf("kept after leaving them: %.1f MiB (goal at most 20)\n", left.at(2) - left.at(0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both variables must be set before QGuiApplication is built, because it picks its platform
    // plugin then. The child processes inherit them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // An index past the end gives an empty string, so a start without arguments falls through to
    // the comparison with its defaults.
    const QString mode = arguments.value(0);
    if (mode == u"plain") {
        return plainWindow();
    }
    if (mode == u"shell") {
        return shellWindow(arguments.value(1).toInt(), arguments.value(2) == u"1");
    }
    if (mode == u"left") {
        return leftChats();
    }
    // A first argument that is not one of the modes is read as the number of runs. Text that is no
    // number reads as 0 and is raised to one run.
    const int runs = std::max(1, mode.isEmpty() ? 3 : mode.toInt());
    const int messages = std::max(100, arguments.size() > 1 ? arguments.at(1).toInt() : 5000);
    return compare(runs, messages);
}
