/*
 * Runs the host's notification object against fakes for the window, tray, sink and sound. Calls
 * from the app cross an in-process link and end in one of the fakes; events raised on the fakes
 * travel the other way and reach the app as notificationTap calls. The object under test does not
 * exist until a test calls open(), which leaves room to set up what construction reads, such as
 * whether the tray icon can be added. Replies are compared as text, and callbacks to the app need
 * settle() before they can be seen.
 */
#include "host/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "channel_harness.h"
#include "host/ffmpeg_media_io.h"
#include "host/shell_thumbnail.h"
#include "host_fakes.h"

namespace {

using corvena::embedding::EncodableList;
using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using corvena::host::DesktopNotifications;
using corvena::host::NotificationLog;
using corvena::host::ShellThumbnailer;
using namespace corvena::testing;

constexpr const char* kChannel = "ruvex/desktop-notifications";

// Reads the UTF-16LE log back as lines.
QStringList logLines(const QString& path) {
    QFile file(path);
    // An unreadable log and an empty one both give no lines, so a test that expects lines fails in
    // either case.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Two bytes make one UTF-16 unit, so the 6 bytes of "a" with CR LF become 3 units. The buffer
    // can start uninitialized because the conversion fills every unit of it.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), text.size(), text.data());
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Each line is closed by CR LF, so the split leaves an empty piece after the last one; "a"
    // with its line end splits into "a" and "", and only "a" is kept.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // Listening starts before open() builds the host's object, so no call it makes to the app can
    // go unrecorded.
    DesktopNotificationsTest() { app.listen(kChannel); }

    // Passing false hands over a null window or sink, which stands for a host without one; the
    // tray is there in either case, and quitting only counts. A second call would build the new
    // object before the old one is destroyed, with both on the same channel, so call it once per
    // test.
    DesktopNotifications& open(bool withWindow = true, bool withSink = true) {
        notifications =
            std::make_unique<DesktopNotifications>(&link.host(), DesktopNotifications::Services{
                                                                     .window = withWindow ? &window : nullptr,
                                                                     .tray = tray,
                                                                     .sink = withSink ? &sink : nullptr,
                                                                     .sound = sound,
                                                                     .log = log,
                                                                     .thumbnailer = thumbnailer,
                                                                     .quit = [this] { ++quits; },
                                                                 });
        return *notifications;
    }

    std::string show(const EncodableValue& arguments) {
        return app.callText(kChannel, "showMessage", arguments);
    }

    static EncodableMap message(const std::string& chatId, const std::string& messageId) {
        return EncodableMap{
            {"chatId", chatId}, {"messageId", messageId}, {"title", "Ada"}, {"body", "hello"}};
    }

    // Returns the arguments of all taps since the test began, not just the new ones, and checks on
    // the way that the host called nothing else on this channel.
    std::vector<EncodableValue> taps() {
        std::vector<EncodableValue> found;
        for (const auto& call : app.received(kChannel)) {
            EXPECT_EQ(call.method, "notificationTap");
            found.push_back(call.arguments);
        }
        return found;
    }

    // The order of these members matters. The log lies in the folder, the thumbnailer uses the
    // log, and the notifications object is given nearly all the others, so it comes last and is
    // destroyed first.
    QTemporaryDir folder;
    NotificationLog log{folder.filePath(QStringLiteral("corvena-thumb.log"))};
    ShellThumbnailer thumbnailer{log, corvena::host::media::ffmpegBackend()};
    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
    FakeWindow window;
    FakeTray tray;
    FakeSink sink;
    FakeSound sound;
    int quits = 0;
    std::unique_ptr<DesktopNotifications> notifications;
};

// An empty optional means that nothing is shown or played; a pair of empty strings means that a
// notification does appear, with empty texts.
struct ShowCase {
    const char* label;
    EncodableValue arguments;
    std::string reply;
    // What the notification shows; nothing when it must not show.
    std::optional<std::pair<QString, QString>> shown;
};
// GoogleTest finds this overload by argument lookup and prints the label; without it a failure
// would dump the struct's raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) {
    *os << c.label;
}

class ShowMessageTest : public DesktopNotificationsTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowMessageTest, ShowsTheTextsCutToTheirLimits) {
    const ShowCase& c = GetParam();
    open();
    EXPECT_EQ(show(c.arguments), c.reply);
    if (c.shown) {
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown.front().title, c.shown->first);
        EXPECT_EQ(sink.shown.front().body, c.shown->second);
        EXPECT_EQ(sink.shown.front().timeoutMs, 6000);
        EXPECT_EQ(sound.plays, 1);
    } else {
        EXPECT_TRUE(sink.shown.empty());
        EXPECT_EQ(sound.plays, 0);
    }
    // A working sink takes the message alone; a bubble in the tray as well would show it twice.
    EXPECT_TRUE(tray.messages.empty());
}

const std::string kHundred(100, 't');
const std::string kLongBody(300, 'b');
// 62 letters then a character outside the basic plane (two UTF-16 units).
const std::string kPairAtTheCut = std::string(62, 'x') + "\xF0\x9F\x98\x80" + "tail";

// Limits count UTF-16 units: 63 for the title and 255 for the body, so 100 letters become 63 and
// 300 become 255. In pairNotSplit the character after 62 letters fills units 63 and 64; a cut at
// 63 would leave half of it, so the title ends at 62. A text that is not valid UTF-8 or not a
// string counts as empty and does not spoil the other one, but an argument that is no map is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ShowMessageTest,
    ::testing::Values(
        ShowCase{"full",
                 EncodableMap{{"chatId", "c1"}, {"messageId", "m1"}, {"title", "Ada"}, {"body", "你好"}},
                 "null", std::pair{QStringLiteral("Ada"), QStringLiteral("你好")}},
        ShowCase{"emptyMap", EncodableMap{}, "null", std::pair{QString(), QString()}},
        ShowCase{"cutToLimits", EncodableMap{{"title", kHundred}, {"body", kLongBody}}, "null",
                 std::pair{QString(63, QLatin1Char('t')), QString(255, QLatin1Char('b'))}},
        ShowCase{"pairNotSplit", EncodableMap{{"title", kPairAtTheCut}}, "null",
                 std::pair{QString(62, QLatin1Char('x')), QString()}},
        ShowCase{"notUtf8", EncodableMap{{"title", "\xFF\xFE"}, {"body", "ok"}}, "null",
                 std::pair{QString(), QStringLiteral("ok")}},
        ShowCase{"wrongKinds", EncodableMap{{"title", std::int32_t{5}}, {"body", EncodableList{"x"}}}, "null",
                 std::pair{QString(), QString()}},
        ShowCase{"noArgument", EncodableValue(), "error:bad_arguments (Missing notification arguments)",
                 std::nullopt},
        ShowCase{"text", "hello", "error:bad_arguments (Missing notification arguments)", std::nullopt},
        ShowCase{"list", EncodableList{"a", "b"}, "error:bad_arguments (Missing notification arguments)",
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct RouteCase {
    const char* label;
    bool withSink;
    bool sinkAvailable;
    // Whether adding the icon works during construction; the next field is the outcome of a later
    // attempt, made while a message is being shown.
    bool trayAdded;
    bool trayAddSucceeds;
    bool viaSink;
    bool viaTray;
};
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.label;
}

class DeliveryRouteTest : public DesktopNotificationsTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DeliveryRouteTest, UsesTheServiceThenTheTrayAndSoundsOnlyWhenShown) {
    const RouteCase& c = GetParam();
    // Construction already tries to add the icon, so the first outcome must be set before open()
    // and the second one after it, ahead of the message.
    tray.addSucceeds = c.trayAdded;
    open(true, c.withSink);
    tray.addSucceeds = c.trayAddSucceeds;
    sink.available = c.sinkAvailable;
    ASSERT_EQ(show(message("c1", "m1")), "null");
    EXPECT_EQ(sink.shown.size(), c.viaSink ? 1u : 0u);
    ASSERT_EQ(tray.messages.size(), c.viaTray ? 1u : 0u);
    if (c.viaTray) {
        EXPECT_EQ(tray.messages.front().title, QStringLiteral("Ada"));
        EXPECT_EQ(tray.messages.front().body, QStringLiteral("hello"));
    }
    // The sound follows the delivery: one play when either route took the message, none when both
    // failed.
    EXPECT_EQ(sound.plays, (c.viaSink || c.viaTray) ? 1 : 0);
    // The target is kept even when nothing could be shown.
    EXPECT_EQ(notifications->pendingTapTarget().chatId, "c1");
}

// In trayAddedLater the sink is unavailable and the icon could not be added at first; showing the
// message tries again, succeeds, and gives one bubble and one sound. In serviceWithoutTray the
// missing icon does not matter, because the sink comes first.
INSTANTIATE_TEST_SUITE_P(Routes, DeliveryRouteTest,
                         ::testing::Values(RouteCase{"service", true, true, true, true, true, false},
                                           RouteCase{"serviceWithoutTray", true, true, false, false, true,
                                                     false},
                                           RouteCase{"noServiceTray", true, false, true, true, false, true},
                                           RouteCase{"noSinkTray", false, false, true, true, false, true},
                                           RouteCase{"trayAddedLater", true, false, false, true, false, true},
                                           RouteCase{"nowhere", true, false, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DesktopNotificationsTest, TheTrayIconIsAddedAtConstruction) {
    open();
    EXPECT_EQ(tray.addAttempts, 1);
    EXPECT_TRUE(tray.isAdded());
}

TEST_F(DesktopNotificationsTest, ARefusedNotificationFallsBackToTheTray) {
    tray.added = true;
    open();
    ASSERT_EQ(show(message("c1", "m1")), "null");
    // An empty callback would throw when called, so the test stops here if the host did not
    // register one.
    ASSERT_TRUE(sink.events.failed);
    sink.events.failed();
    ASSERT_EQ(tray.messages.size(), 1u);
    EXPECT_EQ(tray.messages.front().title, QStringLiteral("Ada"));
    // The sound was played when the message went to the sink. The refusal comes after the reply,
    // and moving the text to the tray must not play it a second time.
    EXPECT_EQ(sound.plays, 1);
}

TEST_F(DesktopNotificationsTest, AClickBringsTheWindowAndReportsTheLatestMessage) {
    open();
    ASSERT_EQ(show(message("c1", "m1")), "null");
    ASSERT_EQ(show(message("c2", "m2")), "null");
    const EncodableValue latest = EncodableMap{{"chatId", "c2"}, {"messageId", "m2"}};

    // The click carries no message of its own, so the host answers it from the target it kept
    // last: c2 and m2, although c1 was shown too.
    sink.events.clicked();
    AppSide::settle();
    EXPECT_EQ(window.actions, std::vector<std::string>{"bringForward"});
    EXPECT_EQ(taps(), std::vector<EncodableValue>{latest});

    // The target stays: a later click on the tray bubble reports it again.
    tray.events.messageClicked();
    AppSide::settle();
    EXPECT_EQ(taps(), (std::vector<EncodableValue>{latest, latest}));
}

// Without a chatId there is no chat to open, so the app hears nothing, but the message is still
// accepted and the click still raises the window.
TEST_F(DesktopNotificationsTest, AClickWithoutAChatOnlyBringsTheWindow) {
    open();
    ASSERT_EQ(show(EncodableMap{{"messageId", "m1"}}), "null");
    sink.events.clicked();
    AppSide::settle();
    EXPECT_EQ(window.actions, std::vector<std::string>{"bringForward"});
    EXPECT_TRUE(taps().empty());
}

TEST_F(DesktopNotificationsTest, TrayIconAndMenuShowTheWindowOrQuit) {
    open();
    tray.events.activated();
    tray.events.showChosen();
    EXPECT_EQ(window.actions, (std::vector<std::string>{"bringForward", "bringForward"}));
    EXPECT_EQ(quits, 0);
    tray.events.quitChosen();
    EXPECT_EQ(quits, 1);
}

// toggleFullscreen answers the new state, and exitFullscreen acts only when the window is
// fullscreen. Of the five calls here the first finds nothing to leave, so the window sees four
// actions.
TEST_F(DesktopNotificationsTest, FullscreenTogglesAndExits) {
    open();
    EXPECT_EQ(app.callText(kChannel, "exitFullscreen"), "null");
    EXPECT_TRUE(window.actions.empty());
    EXPECT_EQ(app.callText(kChannel, "toggleFullscreen"), "true");
    EXPECT_EQ(app.callText(kChannel, "toggleFullscreen"), "false");
    EXPECT_EQ(app.callText(kChannel, "toggleFullscreen"), "true");
    EXPECT_EQ(app.callText(kChannel, "exitFullscreen"), "null");
    EXPECT_FALSE(notifications->isFullscreen());
    EXPECT_EQ(window.actions, (std::vector<std::string>{"enterFullscreen", "leaveFullscreen",
                                                        "enterFullscreen", "leaveFullscreen"}));
}

struct WindowlessCase {
    const char* method;
    bool withWindow;
    bool foreground;
    const char* reply;
};
void PrintTo(const WindowlessCase& c, std::ostream* os) {
    *os << c.method << (c.withWindow ? "" : " without window");
}

class WindowStateTest : public DesktopNotificationsTest,
                        public ::testing::WithParamInterface<WindowlessCase> {};

TEST_P(WindowStateTest, AnswersFromTheWindowWhenThereIsOne) {
    const WindowlessCase& c = GetParam();
    open(c.withWindow);
    // Set even when the host was given no window: the third case has a foreground window that the
    // host cannot know of, and the answer must be false.
    window.foreground = c.foreground;
    EXPECT_EQ(app.callText(kChannel, c.method), c.reply);
}

// The cases keep GoogleTest's numbered names, since isForeground occurs three times and test names
// must be unique.
INSTANTIATE_TEST_SUITE_P(States, WindowStateTest,
                         ::testing::Values(WindowlessCase{"isForeground", true, true, "true"},
                                           WindowlessCase{"isForeground", true, false, "false"},
                                           WindowlessCase{"isForeground", false, true, "false"},
                                           WindowlessCase{"toggleFullscreen", false, false, "false"}));

TEST_F(DesktopNotificationsTest, ClearRemovesWhatIsShown) {
    tray.addSucceeds = false;
    open();
    EXPECT_EQ(app.callText(kChannel, "clear"), "null");
    EXPECT_EQ(sink.clears, 1);
    EXPECT_TRUE(tray.messages.empty());  // no icon, no bubble to remove

    // With an icon present, clearing sends the tray a message with empty title and body in place
    // of the old bubble.
    tray.added = true;
    EXPECT_EQ(app.callText(kChannel, "clear"), "null");
    ASSERT_EQ(tray.messages.size(), 1u);
    EXPECT_TRUE(tray.messages.front().title.isEmpty());
    EXPECT_TRUE(tray.messages.front().body.isEmpty());
}

// The sound can be asked for without a notification. ShowMessage differs from the real method only
// in case and must have no effect.
TEST_F(DesktopNotificationsTest, PlaysTheSoundAndRefusesUnknownMethods) {
    open();
    EXPECT_EQ(app.callText(kChannel, "playMessageSound"), "null");
    EXPECT_EQ(sound.plays, 1);
    EXPECT_EQ(app.callText(kChannel, "ShowMessage", EncodableMap{}), "not_implemented");
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(DesktopNotificationsTest, LogsEveryCallBeforeAnsweringIt) {
    open();
    app.callText(kChannel, "isForeground");
    app.callText(kChannel, "noSuchMethod");
    app.callText(kChannel, "showMessage", "not a map");
    // Construction writes two lines, then each call adds one, even when the method is unknown or
    // its argument is refused.
    EXPECT_EQ(logLines(log.path()),
              (QStringList{QStringLiteral("desktop-notifications constructed"),
                           QStringLiteral("messenger=ready"), QStringLiteral("method=isForeground"),
                           QStringLiteral("method=noSuchMethod"), QStringLiteral("method=showMessage")}));

    // Appended, never truncated: a second object adds to the same file.
    DesktopNotifications withoutChannel(
        nullptr, {.tray = tray, .sound = sound, .log = log, .thumbnailer = thumbnailer});
    // Five lines from before and two from the second construction make seven; without a messenger
    // the last one says null.
    const QStringList lines = logLines(log.path());
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.last(), QStringLiteral("messenger=null"));
}

}  // namespace
