// The running program as a user has it: Corvena against the test server's demo
// world on a virtual display, signed in, its window active, driven through the
// app's test driver. Each figure stands beside its reference, a plain Qt Quick
// window measured the same way on the same kind of display:
//  - at rest in the chat list (higher-tier members' seals among the rows) and on
//    the plaza (boosted posts among the cards): frames a second and cores;
//  - the plaza of 1,000 posts scrolled by a steady wheel, against a plain list of
//    1,000 text posts scrolled by the same wheel: frames a second, the time a
//    frame takes and cores;
//  - resident memory at rest after sign-in, after opening and leaving eight chats,
//    and after visiting the sections and coming back to the chats, with what
//    grew by mapping (files, the main heap, anonymous memory);
//  - opening a chat of 10 and of 10,000 messages from the chat list, from the press to
//    the first frame that shows its newest message, against a plain ListView of as
//    many rows made to its first frame (medians of several openings).
//
//   bench_program [seconds measured per case, default 5]
//   CORVENA_BENCH_HOLD=seconds: waits at rest, back in the chats and before the chats
//   are opened (for a profiler)
//   CORVENA_BENCH_ONLY=open: only the chat openings, CORVENA_BENCH_ROUNDS rounds of
//   them (default 7), going on after a chat that did not open and counting those
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "program_probe.h"
#include "scenario_world.h"
#include "support/median.h"
#include "xvfb_session.h"

namespace {

using namespace corvena::testing;
using corvena::bench::cpuSeconds;
using corvena::bench::median;
using corvena::bench::printMappingChange;
using corvena::bench::residentByMapping;
using corvena::bench::rssKb;

struct Rest {
    double framesPerSecond = 0;
    double cores = 0;
    double frameMs = 0;  // a frame's time, on average
};

struct Drawn {
    qint64 frames = 0;
    double frameMs = 0;
};

Drawn drawnOf(AppUnderTest& app) {
    const QJsonObject window = app.send({{QStringLiteral("do"), QStringLiteral("window")}});
    return {window[QStringLiteral("frames")].toInteger(), window[QStringLiteral("frameMs")].toDouble()};
}

// The window's figures over `seconds`, while `during` (given the milliseconds since
// the start) gives its input; without input, at rest.
Rest measure(AppUnderTest& app, double seconds, const std::function<void(qint64)>& during = {}) {
    const Drawn before = drawnOf(app);
    const double cpu = cpuSeconds(app.processId());
    QElapsedTimer clock;
    clock.start();
    if (during) {
        while (clock.elapsed() < qint64(seconds * 1000)) {
            during(clock.elapsed());
        }
    } else {
        pause(int(seconds * 1000));
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const Drawn after = drawnOf(app);
    const qint64 frames = after.frames - before.frames;
    return {double(frames) / elapsed, (cpuSeconds(app.processId()) - cpu) / elapsed,
            frames > 0 ? (after.frameMs - before.frameMs) / double(frames) : 0};
}

enum class PlainRenderer { QtDefault, Software };

// What the plain window printed, run with `arguments` on the display; nothing when it failed.
std::optional<QString> runPlainWindow(const QString& display, const QStringList& arguments, int timeoutMs,
                                      PlainRenderer renderer = PlainRenderer::QtDefault) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.remove(QStringLiteral("QMLSCENE_DEVICE"));
    if (renderer == PlainRenderer::Software) {
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    process.setProcessEnvironment(env);
    process.start(binDir() + QStringLiteral("/bench_plain_window"), arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

struct Plain {
    Rest rest;
    qint64 rssKb = 0;
};

// The plain window's figures for `scene`, from a process of its own.
std::optional<Plain> plainWindow(const QString& display, const char* scene, double seconds,
                                 PlainRenderer renderer = PlainRenderer::QtDefault) {
    const std::optional<QString> output =
        runPlainWindow(display, {QString::fromLatin1(scene), QString::number(seconds)},
                       int(seconds * 1000) + 30000, renderer);
    if (!output) {
        return std::nullopt;
    }
    const QStringList fields = output->simplified().split(u' ');
    if (fields.size() < 10) {
        return std::nullopt;
    }
    const double frames = fields[1].toDouble();
    return Plain{
        {frames / seconds, fields[3].toDouble() / seconds, frames > 0 ? fields[9].toDouble() / frames : 0},
        fields[5].toLongLong()};
}

bool signIn(AppUnderTest& app) {
    if (!app.waitShown(QStringLiteral("legal-consent-checkbox"), 90000) ||
        !app.click(QStringLiteral("legal-consent-checkbox")) ||
        !app.waitEnabled(QStringLiteral("legal-consent-accept")) ||
        !app.click(QStringLiteral("legal-consent-accept")) ||
        !app.waitEnabled(QStringLiteral("welcome-login"), 30000) ||
        !app.click(QStringLiteral("welcome-login")) || !app.waitShown(QStringLiteral("chat-list"), 60000)) {
        return false;
    }
    if (app.waitShown(QStringLiteral("official-announcement-ack"), 15000)) {
        app.click(QStringLiteral("official-announcement-ack"));
        app.waitHidden(QStringLiteral("official-announcement"), 10000);
    }
    return true;
}

bool section(AppUnderTest& app, int index, const char* shown) {
    const QString rail = QStringLiteral("rail-%1").arg(index);
    return app.click(app.shown(rail) ? rail : QStringLiteral("capsule-%1").arg(index)) &&
           app.waitShown(QString::fromLatin1(shown), 30000);
}

void row(const char* what, double value, double reference, const char* unit) {
    std::printf("%-46s %10.2f %-9s reference %10.2f   ratio %s\n", what, value, unit, reference,
                reference > 0 ? qPrintable(QString::number(value / reference, 'f', 2)) : "-");
}

// The font files the process has mapped, with the resident KiB of each mapping.
void printFonts(qint64 pid) {
    QMap<QString, qint64> fonts;
    QMap<QString, int> mappings;
    QString current;
    for (const QString& line : corvena::bench::procFile(pid, "smaps").split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && line.front().isDigit() == false && line.contains(QLatin1Char(':')) &&
            !line.contains(QLatin1Char('-'))) {
            if (!current.isEmpty() && line.startsWith(QLatin1String("Rss:"))) {
                fonts[current] += line.mid(4).trimmed().split(QLatin1Char(' ')).value(0).toLongLong();
            }
            continue;
        }
        const qsizetype at = line.indexOf(QLatin1String(" /"));
        const QString path = at < 0 ? QString() : line.mid(at + 1).trimmed();
        current = path.contains(QLatin1String("/fonts/")) ? path : QString();
        if (!current.isEmpty()) {
            fonts[current] += 0;
            ++mappings[current];
        }
    }
    for (auto it = fonts.cbegin(); it != fonts.cend(); ++it) {
        std::printf("  font mapped: %-70s %6lld KiB resident, %d mappings\n", qPrintable(it.key()),
                    static_cast<long long>(it.value()), mappings.value(it.key()));
    }
}

// The program's own figures: its window's items and its allocator's.
struct Held {
    QString line;
    QJsonObject itemTypes;
};

Held heldOf(AppUnderTest& app) {
    const QJsonObject held = app.send({{QStringLiteral("do"), QStringLiteral("memory")}});
    return {QStringLiteral("items %1, malloc used %2 MiB, free in its heaps %3 MiB")
                .arg(held[QStringLiteral("items")].toInteger())
                .arg(double(held[QStringLiteral("mallocUsedKb")].toInteger()) / 1024.0, 0, 'f', 1)
                .arg(double(held[QStringLiteral("mallocFreeKb")].toInteger()) / 1024.0, 0, 'f', 1),
            held[QStringLiteral("itemTypes")].toObject()};
}

// The kinds of items that `after` holds more of than `before`, most first.
void printItemChange(const char* what, const Held& before, const Held& after) {
    std::vector<std::pair<qint64, QString>> grown;
    for (auto it = after.itemTypes.constBegin(); it != after.itemTypes.constEnd(); ++it) {
        const qint64 more = it.value().toInteger() - before.itemTypes.value(it.key()).toInteger();
        if (more > 0) {
            grown.emplace_back(more, it.key());
        }
    }
    std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList shown;
    for (std::size_t i = 0; i < grown.size() && i < 12; ++i) {
        shown.append(QStringLiteral("%1 +%2").arg(grown[i].second).arg(grown[i].first));
    }
    std::printf("  items %s: %s\n", what, qPrintable(shown.join(QStringLiteral(", "))));
}

// With CORVENA_BENCH_HOLD=seconds the run waits at the named point, so that a
// profiler can attach to the program or read it there.
void holdAt(AppUnderTest& app, const char* point) {
    const int seconds = qEnvironmentVariableIntValue("CORVENA_BENCH_HOLD");
    if (seconds > 0) {
        std::fprintf(stderr, "bench_program: %s, program %lld, held %d s\n", point,
                     static_cast<long long>(app.processId()), seconds);
        pause(seconds * 1000);
    }
}

// Brings a chat's row into view (rows below the window come up by the wheel, a notch
// at a time); its name.
QString chatRowShown(AppUnderTest& app, const QString& chatId) {
    const QString rowName = QStringLiteral("chat-row:") + chatId;
    for (int notch = 0; notch < 20 && !app.shown(rowName); ++notch) {
        app.send({{QStringLiteral("do"), QStringLiteral("wheel")},
                  {QStringLiteral("name"), QStringLiteral("chat-list")},
                  {QStringLiteral("delta"), -120}});
        pause(100);
    }
    return rowName;
}

// One of the seeded long chats, by its title: its id and its newest message's.
struct LongChat {
    QString id;
    QString newestId;
    int messages = 0;
};

std::optional<LongChat> longChat(const DemoServer& server, const QString& title, int messages) {
    for (const QJsonValue& chat :
         server.userGet(QStringLiteral("/v1/chats"))[QStringLiteral("items")].toArray()) {
        if (chat[QStringLiteral("title")].toString() == title) {
            const QString id = chat[QStringLiteral("id")].toString();
            const QJsonArray newest =
                server
                    .userGet(QStringLiteral("/v1/chats/%1/messages?limit=1").arg(id))[QStringLiteral("items")]
                    .toArray();
            if (newest.isEmpty()) {
                return std::nullopt;
            }
            return LongChat{id, newest[0][QStringLiteral("id")].toString(), messages};
        }
    }
    return std::nullopt;
}

struct Opening {
    double ms = 0;      // from the press to the swap of the first frame showing the newest message
    double frames = 0;  // frames swapped until then, that one included
    QString swaps;      // how long the click took, and when the first frames after it were swapped (ms)
};

// Clicks the chat's row and waits for the first frame that shows its newest message;
// nothing (and why) when none came.
std::optional<Opening> openChat(AppUnderTest& app, const LongChat& chat, QString* why) {
    const QString rowName = chatRowShown(app, chat.id);
    const QString newest = QStringLiteral("bubble-") + chat.newestId;
    const QJsonValue rowRect = app.find(rowName)[QStringLiteral("rect")];
    const QJsonObject clicked = app.send({{QStringLiteral("do"), QStringLiteral("click")},
                                          {QStringLiteral("name"), rowName},
                                          {QStringLiteral("watch"), newest}});
    if (!clicked[QStringLiteral("ok")].toBool()) {
        *why = QStringLiteral("its row was not clicked: ") + clicked[QStringLiteral("error")].toString();
        return std::nullopt;
    }
    QJsonObject watched;
    const bool shown = waitUntil(
        [&] {
            watched = app.send({{QStringLiteral("do"), QStringLiteral("watched")}});
            return watched[QStringLiteral("shown")].toBool();
        },
        30000);
    if (!shown) {
        const QJsonArray rows = app.rows(QStringLiteral("chat-timeline"), {QStringLiteral("messageId")});
        *why = QStringLiteral(
                   "its newest message %1 was not drawn within 30 s (page %2, %3 rows in its "
                   "timeline, %4 frames drawn; shown: %5)")
                   .arg(chat.newestId, app.shown(QStringLiteral("chat-page-") + chat.id)
                                           ? QStringLiteral("shown")
                                           : QStringLiteral("not shown"))
                   .arg(rows.size())
                   .arg(watched[QStringLiteral("frames")].toInteger())
                   .arg(app.names(QStringLiteral("bubble-")).mid(0, 4).join(QStringLiteral(", ")));
        // What the press met and what the window shows now.
        const auto json = [](const auto& value) {
            return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
        };
        *why += QStringLiteral("\n  the row before the press at %1, now at %2; the press: %3")
                    .arg(json(rowRect.toArray()), json(app.find(rowName)[QStringLiteral("rect")].toArray()),
                         json(clicked));
        *why += QStringLiteral("\n  pages shown: %1; row selected: %2; list contentY %3, moving %4")
                    .arg(app.names(QStringLiteral("chat-page-")).join(QStringLiteral(", ")),
                         app.property(rowName, QStringLiteral("selected")).toBool() ? QStringLiteral("yes")
                                                                                    : QStringLiteral("no"))
                    .arg(app.property(QStringLiteral("chat-list"), QStringLiteral("contentY")).toDouble())
                    .arg(app.property(QStringLiteral("chat-list"), QStringLiteral("moving")).toBool());
        *why += QStringLiteral("\n  rows shown: ") +
                app.names(QStringLiteral("chat-row:")).join(QStringLiteral(", "));
        if (const QByteArray shot = qgetenv("CORVENA_BENCH_SHOT"); !shot.isEmpty()) {
            const QString path = QString::fromLocal8Bit(shot) + QStringLiteral(".unopened.png");
            app.grab(path);
            *why += QStringLiteral("\n  the window: ") + path;
        }
        return std::nullopt;
    }
    // The page settles (its fade, the pictures and older rows it asks for) before the next chat.
    pause(700);
    QStringList swaps;
    for (const QJsonValue& swap : watched[QStringLiteral("swaps")].toArray()) {
        swaps.append(QString::number(swap.toDouble(), 'f', 1));
    }
    return Opening{watched[QStringLiteral("ms")].toDouble(),
                   double(watched[QStringLiteral("frames")].toInteger()),
                   QStringLiteral("click handled in %1, frames at ")
                           .arg(watched[QStringLiteral("handledMs")].toDouble(), 0, 'f', 1) +
                       swaps.join(QLatin1Char(' '))};
}

// The plain window's openings of a list of `rows`: the first, and the others' median.
std::optional<std::pair<double, double>> plainOpenings(const QString& display, int rows, int openings) {
    const std::optional<QString> output = runPlainWindow(
        display, {QStringLiteral("open"), QString::number(rows), QString::number(openings)}, 60000);
    if (!output) {
        return std::nullopt;
    }
    // "first F openings T1 T2 ..."
    const QStringList fields = output->simplified().split(u' ');
    std::vector<double> times;
    for (qsizetype i = 3; i < fields.size(); ++i) {
        times.push_back(fields[i].toDouble());
    }
    if (fields.size() < 4 || fields[1].toDouble() < 0 ||
        std::any_of(times.begin(), times.end(), [](double ms) { return ms < 0; })) {
        return std::nullopt;
    }
    return std::pair{fields[1].toDouble(), median(times)};
}

// Opens a chat of 10 and of 10,000 messages from the chat list, a first time and then
// `rounds` times each, and prints the figures; whether every opening came. The two
// alternate, so that each opening leaves the other chat; the first of each (the page's
// making, the history's first page from the server) stands apart from the medians.
// With `goOn` a chat that did not open is counted and the next one is tried.
bool openingsRun(AppUnderTest& app, const DemoServer& server, const QString& display, int rounds, bool goOn) {
    const std::optional<LongChat> shortChat = longChat(server, QStringLiteral("设计组小群"), 10);
    const std::optional<LongChat> longOne = longChat(server, QStringLiteral("老同学群"), 10000);
    if (!shortChat || !longOne) {
        std::fprintf(stderr, "bench_program: the test server holds no long chats to open\n");
        return false;
    }
    // The plain list's figures settle within a few openings.
    const auto plainShort = plainOpenings(display, shortChat->messages, std::min(rounds, 7));
    const auto plainLong = plainOpenings(display, longOne->messages, std::min(rounds, 7));
    if (!plainShort || !plainLong) {
        std::fprintf(stderr, "bench_program: the plain window's list did not open\n");
        return false;
    }
    if (!section(app, 0, "chat-list")) {
        std::fprintf(stderr, "bench_program: the chat list did not come back\n");
        return false;
    }
    pause(1000);
    holdAt(app, "before the chats are opened");
    std::vector<double> shortTimes;
    std::vector<double> longTimes;
    std::vector<double> frames;
    int unopened = 0;
    QString shortSwaps;
    QString longSwaps;
    Opening shortFirst;
    Opening longFirst;
    for (int round = 0; round <= rounds; ++round) {
        for (const LongChat* chat : {&*shortChat, &*longOne}) {
            QString why;
            const std::optional<Opening> opening = openChat(app, *chat, &why);
            if (!opening) {
                std::fprintf(stderr, "bench_program: the chat of %d messages did not open (round %d): %s\n",
                             chat->messages, round, qPrintable(why));
                ++unopened;
                if (!goOn || !app.running()) {
                    return false;
                }
                continue;
            }
            const bool isShort = chat == &*shortChat;
            if (round == 0) {
                (isShort ? shortFirst : longFirst) = *opening;
            } else {
                (isShort ? shortTimes : longTimes).push_back(opening->ms);
                frames.push_back(opening->frames);
                (isShort ? shortSwaps : longSwaps) = opening->swaps;
            }
        }
    }
    const double shortMs = median(shortTimes);
    const double longMs = median(longTimes);
    std::printf("%-46s %10.2f ms  of 10,000: %.2f ms  (plain list %.2f, %.2f ms)\n",
                "opening a chat the first time, of 10", shortFirst.ms, longFirst.ms, plainShort->first,
                plainLong->first);
    std::printf("  frames from the press to the newest message: first %.0f and %.0f, then %.0f (median)\n",
                shortFirst.frames, longFirst.frames, median(frames));
    std::printf("  the last opening (ms after the press): of 10: %s; of 10,000: %s\n", qPrintable(shortSwaps),
                qPrintable(longSwaps));
    row("opening a chat of 10 messages: ms", shortMs, plainShort->second, "ms");
    row("opening a chat of 10,000 messages: ms", longMs, plainLong->second, "ms");
    row("opening a chat: 10,000 against 10", longMs, shortMs, "ms");
    std::printf("  chats opened %d times of %d\n", 2 * (rounds + 1) - unopened, 2 * (rounds + 1));
    return unopened == 0;
}

double mib(qint64 kb) {
    return double(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    // The programs it starts stand beside it.
    if (qEnvironmentVariableIsEmpty("CORVENA_BIN_DIR")) {
        qputenv("CORVENA_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());
    }
    QTemporaryDir root;
    DemoServer server(root.path(), {QStringLiteral("--demo"), QStringLiteral("--approve-logins"),
                                    QStringLiteral("--demo-posts"), QStringLiteral("1000"),
                                    QStringLiteral("--demo-long-chats")});
    if (!server.problem().isEmpty()) {
        std::fprintf(stderr, "bench_program: %s\n", qPrintable(server.problem()));
        return 1;
    }
    AppUnderTest app(root.path(), QStringLiteral("bench"), server);
    if (!app.problem().isEmpty() || !signIn(app)) {
        std::fprintf(stderr, "bench_program: the program did not sign in: %s\n%s\n",
                     qPrintable(app.problem()), qPrintable(app.errors().right(4000)));
        return 1;
    }
    const bool active = waitUntil(
        [&] {
            return app.send({{QStringLiteral("do"), QStringLiteral("window")}})[QStringLiteral("active")]
                .toBool();
        },
        10000);
    // The first pictures and lists come in; then the chat list is left alone.
    pause(3000);
    if (const QByteArray shot = qgetenv("CORVENA_BENCH_SHOT"); !shot.isEmpty()) {
        app.grab(QString::fromLocal8Bit(shot));
    }

    VirtualDisplay display;
    if (qgetenv("CORVENA_BENCH_ONLY") == "open") {
        const int rounds = qEnvironmentVariableIsSet("CORVENA_BENCH_ROUNDS")
                               ? std::max(1, qEnvironmentVariableIntValue("CORVENA_BENCH_ROUNDS"))
                               : 7;
        const bool opened = openingsRun(app, server, display.name(), rounds, true);
        return app.quit() == std::optional<int>(0) && opened ? 0 : 1;
    }
    const std::optional<Plain> plainRest = plainWindow(display.name(), "rest", seconds);
    const std::optional<Plain> plainTick = plainWindow(display.name(), "tick", seconds);
    const std::optional<Plain> plainRing = plainWindow(display.name(), "ring", seconds);
    const std::optional<Plain> plainScroll = plainWindow(display.name(), "scroll", seconds);
    const std::optional<Plain> plainSoftwareRest =
        plainWindow(display.name(), "rest", seconds, PlainRenderer::Software);
    if (!plainRest || !plainTick || !plainRing || !plainScroll || !plainSoftwareRest) {
        std::fprintf(stderr, "bench_program: the plain window did not run\n");
        return 1;
    }
    const bool software =
        app.send({{QStringLiteral("do"), QStringLiteral("window")}})[QStringLiteral("software")].toBool();
    std::printf("window active: %s; every figure per second over %.0f s\n", active ? "yes" : "NO", seconds);

    const Rest chats = measure(app, seconds);
    const qint64 restKb = rssKb(app.processId());
    const QMap<QString, qint64> restMapped = residentByMapping(app.processId());
    const Held restHeld = heldOf(app);
    holdAt(app, "at rest");
    printFonts(app.processId());
    row("at rest, chat list: frames/s", chats.framesPerSecond, plainRest->rest.framesPerSecond, "frames/s");
    row("at rest, chat list: cores", chats.cores, plainRest->rest.cores, "cores");
    row("plain window, a seal at the slow tick: frames/s", plainTick->rest.framesPerSecond, 0, "frames/s");
    row("plain window, a seal at the slow tick: cores", plainTick->rest.cores, 0, "cores");

    if (const QByteArray shot = qgetenv("CORVENA_BENCH_SHOT"); !shot.isEmpty()) {
        app.grab(QString::fromLocal8Bit(shot) + ".2.png");
    }
    // Eight chats opened one after the other, then the chats left for the contacts. The
    // service's notification assistant opens as a page of its own and is left out.
    const QJsonArray chatRows =
        app.rows(QStringLiteral("chat-list"), {QStringLiteral("chatId"), QStringLiteral("assistant")});
    int opened = 0;
    qint64 firstChatKb = 0;  // with the first chat open: the chat screens' one-time making
    QMap<QString, qint64> firstChatMapped;
    Held firstChatHeld;
    for (const QJsonValue& chat : chatRows) {
        const QString id = chat[QStringLiteral("chatId")].toString();
        if (chat[QStringLiteral("assistant")].toBool()) {
            continue;
        }
        if (opened == 8) {
            break;
        }
        const QString rowName = chatRowShown(app, id);
        if (!app.click(rowName)) {
            break;
        }
        opened += app.waitShown(QStringLiteral("chat-page-") + id) ? 1 : 0;
        pause(500);
        if (opened == 1) {
            firstChatKb = rssKb(app.processId());
            firstChatMapped = residentByMapping(app.processId());
            firstChatHeld = heldOf(app);
        }
    }
    section(app, 1, "contact-query");
    pause(2000);
    const qint64 chatsKb = rssKb(app.processId());
    const QMap<QString, qint64> chatsMapped = residentByMapping(app.processId());
    const Held chatsHeld = heldOf(app);

    if (section(app, 2, "plaza-open-search")) {
        pause(3000);
        const int boosted = int(app.names(QStringLiteral("post-boost-frame")).size());
        const Rest plaza = measure(app, seconds);
        std::printf("plaza: %d boosted cards made\n", boosted);
        row("at rest, plaza: frames/s", plaza.framesPerSecond, plainRing->rest.framesPerSecond, "frames/s");
        row("at rest, plaza: cores (reference: a ring)", plaza.cores, plainRing->rest.cores, "cores");
    } else {
        std::printf("plaza: did not open\n");
    }
    section(app, 3, "my-settings");
    pause(1000);
    if (app.click(QStringLiteral("my-settings"))) {
        app.waitShown(QStringLiteral("settings-page"), 10000);
        pause(1000);
    }
    const qint64 visitedKb = rssKb(app.processId());
    const QMap<QString, qint64> visitedMapped = residentByMapping(app.processId());
    const Held visitedHeld = heldOf(app);
    // The settings page covers the sections' rail until it is left.
    if (app.shown(QStringLiteral("settings-page")) && app.click(QStringLiteral("page-back"))) {
        app.waitHidden(QStringLiteral("settings-page"), 10000);
    }
    section(app, 0, "chat-list");
    pause(3000);
    const qint64 backKb = rssKb(app.processId());
    const QMap<QString, qint64> backMapped = residentByMapping(app.processId());
    const Held backHeld = heldOf(app);
    holdAt(app, "back in the chats");

    row("RSS at rest after sign-in (MiB)", mib(restKb), mib(plainRest->rssKb), "MiB");
    std::printf("%-46s %10.2f MiB (the program draws with %s)\n",
                "  the plain window under the software renderer", mib(plainSoftwareRest->rssKb),
                software ? "the software renderer" : "OpenGL");
    std::printf("%-46s %10.2f MiB (%d chats opened)\n", "RSS kept after opening and leaving chats",
                mib(chatsKb - restKb), opened);
    std::printf("%-46s %10.2f MiB\n", "  of which with the first chat open", mib(firstChatKb - restKb));
    row("RSS after the sections, against at rest (MiB)", mib(visitedKb), mib(restKb), "MiB");
    row("RSS back in the chats, against at rest (MiB)", mib(backKb), mib(restKb), "MiB");
    std::printf("%-46s %10.2f MiB\n", "  kept after the sections were left", mib(backKb - restKb));
    std::printf(
        "  held at rest: %s\n  with the first chat: %s\n  chats left: %s\n  in the sections: %s\n"
        "  back: %s\n",
        qPrintable(restHeld.line), qPrintable(firstChatHeld.line), qPrintable(chatsHeld.line),
        qPrintable(visitedHeld.line), qPrintable(backHeld.line));
    printItemChange("kept after the chats", restHeld, chatsHeld);
    printItemChange("kept after the sections", restHeld, backHeld);
    // Where it went, by mapping.
    printMappingChange("first chat open", restMapped, firstChatMapped);
    printMappingChange("chats left", restMapped, chatsMapped);
    printMappingChange("sections", restMapped, visitedMapped);
    printMappingChange("back", restMapped, backMapped);

    // The long plaza, scrolled by the plain window's wheel (after the memory figures,
    // which it would change).
    QString feed;
    if (section(app, 2, "plaza-open-search")) {
        pause(2000);
        for (const QString& name : app.names(QStringLiteral("plaza-feed-"))) {
            feed = feed.isEmpty() && app.shown(name) ? name : feed;
        }
    }
    if (!feed.isEmpty()) {
        const double top = app.property(feed, QStringLiteral("contentY")).toDouble();
        qint64 notches = 0;
        const Rest scrolled = measure(app, seconds, [&](qint64 elapsedMs) {
            if (elapsedMs >= notches * corvena::bench::kWheelIntervalMs) {
                ++notches;
                app.send({{QStringLiteral("do"), QStringLiteral("wheel")},
                          {QStringLiteral("name"), feed},
                          {QStringLiteral("delta"), corvena::bench::kWheelDelta}});
            } else {
                pause(1);
            }
        });
        std::printf("plaza scrolled by %lld notches: %.0f px\n", static_cast<long long>(notches),
                    app.property(feed, QStringLiteral("contentY")).toDouble() - top);
        row("scrolling the plaza: frames/s", scrolled.framesPerSecond, plainScroll->rest.framesPerSecond,
            "frames/s");
        row("scrolling the plaza: ms a frame", scrolled.frameMs, plainScroll->rest.frameMs, "ms");
        row("scrolling the plaza: cores", scrolled.cores, plainScroll->rest.cores, "cores");
    } else {
        std::printf("plaza: did not open to scroll\n");
    }
    // The chat openings come last: the long history would change the memory figures.
    if (!openingsRun(app, server, display.name(), 7, false)) {
        app.quit();
        return 1;
    }

    const std::optional<int> exit = app.quit();
    return exit == std::optional<int>(0) ? 0 : 1;
}
