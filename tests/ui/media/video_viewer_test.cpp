// The video page's controller: a scripted player for the start-up limit,
// the one replacement source, looping, the background and the stage record;
// Qt Multimedia's player on a real MP4 made by ffmpeg and on an empty file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include "core/api/async_result.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/desktop/windows_window.h"
#include "core/storage/preferences_store.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/realtime_test_timers.h"
#include "ui/media/video_fullscreen_host.h"
#include "ui/media/video_viewer_state.h"

namespace corvena::ui {
namespace {

using apitest::ManualTimers;

// Runs the event loop until the condition holds and returns false once 60 seconds have passed. The
// condition is tested first, so one that already holds returns without handling an event. Each
// pass spends at most 20 ms on events, so a steady flow of them cannot keep the deadline from
// being looked at.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A player whose initialisation ends when the test says so.
class ScriptedPlayback final : public VideoPlayback {
public:
    explicit ScriptedPlayback(QString source) : source(std::move(source)) {}

    // Suspends on the shared result until succeed() or fail() settles it. After fail() the
    // co_await throws the stored PlatformException, so ready stays false and the caller of
    // initialise() gets the error.
    QCoro::Task<void> initialise() override {
        auto waiting = api::AsyncResult<bool>::wait(loading);
        co_await waiting;
        ready = true;
    }
    // The count tells a second start from the first, which isPlaying alone could not show. State
    // changes before the signal, because a directly connected listener reads it during the emit.
    void play() override {
        ++plays;
        isPlaying = true;
        emit valueChanged();
    }
    void pause() override {
        isPlaying = false;
        emit valueChanged();
    }
    // The position moves before the signal goes out, so a listener that rewinds at the end finds 0
    // and not the end again.
    void seek(qint64 ms) override {
        seeks.push_back(ms);
        position = ms;
        emit valueChanged();
    }
    void setVolume(double value) override { volume = value; }
    bool initialised() const override { return ready; }
    qint64 durationMs() const override { return duration; }
    qint64 positionMs() const override { return position; }
    bool playing() const override { return isPlaying; }
    double aspectRatio() const override { return 0; }
    QString errorDescription() const override { return error; }

    // TearDown calls this on each player still in the list, also on those a test already settled,
    // so the result has to accept a second value.
    void succeed() { loading->setValue(true); }
    void fail() { loading->setError(std::make_exception_ptr(PlatformException("player", "cannot open"))); }

    QString source;
    std::shared_ptr<api::AsyncResult<bool>> loading = std::make_shared<api::AsyncResult<bool>>();
    bool ready = false;
    bool isPlaying = false;
    // The looping test puts the position at this same 3200 to stand at the end; change both
    // together.
    qint64 duration = 3200;
    qint64 position = 0;
    // Outside the 0 to 1 the tests expect, so a volume of 1 proves that the controller set it.
    double volume = -1;
    int plays = 0;
    std::vector<qint64> seeks;
    QString error;
};

// Gives each test a controller with hand-driven timers and clock, its own preferences file and a
// factory that lists the players in the order they were made. The size of that list is the number
// of attempts so far, which the tests use to follow retries.
class VideoViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        video = folder.filePath(QStringLiteral("clip.mp4"));
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file must hold something, since an empty one is refused before a player is made.
        // What it holds does not matter here: ScriptedPlayback never opens it.
        file.write("not really a video, but not empty");
        file.close();
        viewer = std::make_unique<VideoViewerState>();
        // With manual timers the start-up limit passes only when a test fires it, however long
        // waitUntil takes.
        viewer->setTimers(timers);
        viewer->setPreferences(&preferences);
        viewer->setClock(clock);
        // The list shares ownership with the controller, so a player the controller has dropped
        // stays readable until the test lets go of it too.
        viewer->setPlayerFactory([this](const QString& source) {
            auto player = std::make_shared<ScriptedPlayback>(source);
            players.push_back(player);
            return player;
        });
    }
    void TearDown() override {
        // Every start-up still waiting ends before the test does.
        for (const auto& player : players) {
            player->succeed();
        }
        for (const auto& timer : timers->live()) {
            timer->live = false;
        }
        // The controller goes first and the events run after it, so whatever is still queued is
        // handled while the preferences and the folder exist.
        viewer.reset();
        QCoreApplication::processEvents();
    }

    // Reads back the record the controller wrote: a time, a blank and the stage, as in
    // "2026-01-01T00:00:00.000Z initialize". With nothing stored the result is an empty string,
    // which matches none of the endings the tests look for.
    QString stage() const {
        const auto text = preferences.getString(VideoViewerState::kStageKey);
        return text ? QString::fromStdString(*text) : QString();
    }
    // The list must not be empty, so tests wait for a player first. The newest player is looked up
    // at each call, so the result changes once the controller makes another.
    ScriptedPlayback& last() { return *players.back(); }

    QTemporaryDir folder;
    QString video;
    // Needs the folder declared above it, whose path it takes while being built. It also stands
    // before the viewer, which holds a plain pointer to it and so has to be destroyed earlier.
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<std::shared_ptr<ScriptedPlayback>> players;
    std::unique_ptr<VideoViewerState> viewer;
};

TEST_F(VideoViewerTest, ReadyPlayerAutoplaysLoopsAtItsEndAndRecordsTheStages) {
    viewer->setAutoplay(true);
    // The blanks around the path have to be gone by the time the factory sees it.
    viewer->setSource(QStringLiteral("  ") + video + QStringLiteral(" "));
    viewer->start();
    ASSERT_TRUE(waitUntil([&] { return !players.empty(); }));
    EXPECT_EQ(last().source, video);
    EXPECT_TRUE(viewer->loading());
    EXPECT_TRUE(stage().endsWith(QStringLiteral(" initialize")));
    EXPECT_TRUE(stage().startsWith(QStringLiteral("2026-01-01T00:00:00.000Z"))) << stage().toStdString();
    last().succeed();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->errorText(), QString());
    EXPECT_TRUE(last().isPlaying);
    EXPECT_DOUBLE_EQ(last().volume, 1);
    // Autoplay is not the user's play.
    EXPECT_TRUE(stage().endsWith(QStringLiteral(" ready")));

    // Imitates a clip that ran out: stopped, with the position equal to the duration of 3200. The
    // checks follow without a wait, so the seek to 0 and the new play have to happen inside the
    // emit. Autoplay was the first play, the loop makes it 2.
    last().isPlaying = false;
    last().position = 3200;
    emit last().valueChanged();
    EXPECT_EQ(last().seeks, std::vector<qint64>{0});
    EXPECT_TRUE(last().isPlaying);
    EXPECT_EQ(last().plays, 2);

    viewer->togglePlay();
    EXPECT_FALSE(last().isPlaying);
    // This second toggle starts the clip again and, unlike autoplay, records the stage "play".
    viewer->togglePlay();
    EXPECT_TRUE(last().isPlaying);
    EXPECT_TRUE(stage().endsWith(QStringLiteral(" play")));
}

TEST_F(VideoViewerTest, UnusableSourcesFailAtOnceWithoutAPlayer) {
    QFile empty(folder.filePath(QStringLiteral("empty.mp4")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // An empty file as a path and as a file URL, no source at all, a missing file and an http
    // address all end with the same text.
    for (const QString& source :
         {empty.fileName(), QStringLiteral("file://") + empty.fileName(), QString(),
          folder.filePath(QStringLiteral("missing.mp4")), QStringLiteral("http://media.example.com/a.mp4")}) {
        VideoViewerState page;
        page.setPreferences(&preferences);
        page.setPlayerFactory([this](const QString& s) {
            auto player = std::make_shared<ScriptedPlayback>(s);
            players.push_back(player);
            return player;
        });
        page.setSource(source);
        page.start();
        ASSERT_TRUE(waitUntil([&] { return !page.loading(); })) << source.toStdString();
        EXPECT_EQ(page.errorText(), QString::fromUtf8(VideoViewerState::kUnplayable)) << source.toStdString();
        EXPECT_TRUE(stage().endsWith(QStringLiteral(" failed:FormatException")));
    }
    // Still empty after all five sources: each was turned down before the factory was asked.
    EXPECT_TRUE(players.empty());
}

TEST_F(VideoViewerTest, SlowStartShowsTheTimeOutAndTheLatePlayerIsDropped) {
    viewer->setSource(video);
    viewer->start();
    ASSERT_TRUE(waitUntil([&] { return !players.empty(); }));
    // A weak pointer watches the player without keeping it alive.
    const std::weak_ptr<ScriptedPlayback> late = players.back();
    timers->fireOnly(VideoViewerState::kStartLimit);
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->errorText(), QString::fromUtf8(VideoViewerState::kTimeout));
    EXPECT_FALSE(viewer->hasPlayer());
    // A time-out keeps the last stage.
    EXPECT_TRUE(stage().endsWith(QStringLiteral(" initialize")));
    // The start-up that nobody waits for any more now succeeds. Its coroutine has to end and the
    // list has to let go before the player can be freed; the late success must not replace the
    // time-out text.
    players.back()->succeed();
    players.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.expired());
    EXPECT_EQ(viewer->errorText(), QString::fromUtf8(VideoViewerState::kTimeout));
}

TEST_F(VideoViewerTest, OneReplacementSourceThenTheErrorAndRetryKeepsTheReplacement) {
    int asked = 0;
    const QString replacement = folder.filePath(QStringLiteral("clip.mp4"));
    // The trailing blank checks that the replacement is trimmed as the first source is. The
    // counter shows that it is asked for once, even across a retry.
    viewer->setFallback([&]() -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_return replacement + QStringLiteral(" ");
    });
    viewer->setSource(QStringLiteral("file://") + video);
    viewer->start();
    // The first failure gets a fresh player for the same source, the second the replacement.
    ASSERT_TRUE(waitUntil([&] { return players.size() == 1; }));
    players[0]->fail();
    ASSERT_TRUE(waitUntil([&] { return players.size() == 2; }));
    EXPECT_EQ(players[1]->source, players[0]->source);
    EXPECT_EQ(asked, 0);
    players[1]->fail();
    ASSERT_TRUE(waitUntil([&] { return players.size() == 3; }));
    EXPECT_EQ(viewer->errorText(), QString());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(players[2]->source, replacement);
    players[2]->fail();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->errorText(), QString::fromUtf8(VideoViewerState::kUnplayable));
    EXPECT_TRUE(stage().endsWith(QStringLiteral(" failed:PlatformException")));

    // A retry starts from the replacement already found, so the fourth player has its path and the
    // counter stays at 1.
    viewer->retry();
    ASSERT_TRUE(waitUntil([&] { return players.size() == 4; }));
    EXPECT_EQ(players[3]->source, replacement);
    EXPECT_EQ(asked, 1);
    players[3]->succeed();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->errorText(), QString());
    EXPECT_TRUE(viewer->hasPlayer());
}

// A player that stops with an error after it started is made again once for the same
// source, as one that fails while it opens is; the next failure is shown.
TEST_F(VideoViewerTest, AStoppedPlayerIsMadeAgainOnceForItsSource) {
    // Sets the stopped state and the error before the signal, so the controller sees both when it
    // reacts.
    const auto stop = [](ScriptedPlayback& player) {
        player.isPlaying = false;
        player.error = QStringLiteral("Internal data stream error.");
        emit player.valueChanged();
    };
    viewer->setAutoplay(true);
    viewer->setSource(video);
    viewer->start();
    ASSERT_TRUE(waitUntil([&] { return players.size() == 1; }));
    players[0]->succeed();
    ASSERT_TRUE(waitUntil([&] { return viewer->playing(); }));
    stop(*players[0]);
    ASSERT_TRUE(waitUntil([&] { return players.size() == 2; }));
    EXPECT_EQ(players[1]->source, video);
    EXPECT_EQ(viewer->playerErrorText(), QString());
    players[1]->succeed();
    ASSERT_TRUE(waitUntil([&] { return viewer->playing(); }));
    EXPECT_EQ(viewer->errorText(), QString());

    // The one new try for this source is used up, so the failure shows at once and no third player
    // is made. The page shows its own fixed text, not the player's message.
    stop(*players[1]);
    EXPECT_EQ(viewer->playerErrorText(), QString::fromUtf8(VideoViewerState::kPlayerFailed));
    EXPECT_EQ(players.size(), 2U);

    // Another source starts with its own fresh try.
    const QString other = folder.filePath(QStringLiteral("other.mp4"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("another clip");
    file.close();
    // The controller is already started, so a new source opens without another start(). With no
    // replacement set, two failures end it: two players for each source, four in all.
    viewer->setSource(other);
    ASSERT_TRUE(waitUntil([&] { return players.size() == 3; }));
    players[2]->fail();
    ASSERT_TRUE(waitUntil([&] { return players.size() == 4; }));
    EXPECT_EQ(players[3]->source, other);
    players[3]->fail();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->errorText(), QString::fromUtf8(VideoViewerState::kUnplayable));
    EXPECT_EQ(players.size(), 4U);
}

TEST_F(VideoViewerTest, BackgroundPausesAndResumesOnlyWhatWasPlaying) {
    viewer->setAutoplay(true);
    viewer->setSource(video);
    viewer->start();
    ASSERT_TRUE(waitUntil([&] { return !players.empty(); }));
    last().succeed();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    viewer->setForeground(false);
    EXPECT_FALSE(last().isPlaying);
    viewer->setForeground(true);
    EXPECT_TRUE(last().isPlaying);

    // Paused by the user before the page leaves the foreground, so coming back must not start it.
    viewer->togglePlay();
    viewer->setForeground(false);
    viewer->setForeground(true);
    EXPECT_FALSE(last().isPlaying);
}

TEST_F(VideoViewerTest, MuteSeekBarAndTimeLabels) {
    viewer->setSource(video);
    // More than the whole, to check that the buffered part is cut to the end of the bar.
    viewer->setCacheProgress([] { return 1.5; });
    viewer->start();
    ASSERT_TRUE(waitUntil([&] { return !players.empty(); }));
    // While the length is unknown the bar still gets a range of 0 to 1, but it is disabled and
    // shows nothing buffered.
    last().duration = 0;
    EXPECT_DOUBLE_EQ(viewer->seekMaximum(), 1);
    EXPECT_FALSE(viewer->seekEnabled());
    EXPECT_DOUBLE_EQ(viewer->bufferedValue(), 0);
    // 75 * 60 + 3 is 4503 seconds, or 4503000 ms, which reads 75:03.
    last().duration = (75 * 60 + 3) * 1000;
    last().position = 7000;
    last().succeed();
    ASSERT_TRUE(waitUntil([&] { return !viewer->loading(); }));
    EXPECT_EQ(viewer->timeText(), QStringLiteral("0:07 / 75:03"));
    EXPECT_DOUBLE_EQ(viewer->bufferedValue(), viewer->seekMaximum());

    viewer->toggleMute();
    EXPECT_TRUE(viewer->muted());
    EXPECT_DOUBLE_EQ(last().volume, 0);
    viewer->toggleMute();
    EXPECT_DOUBLE_EQ(last().volume, 1);

    viewer->beginDrag();
    // During a drag the label follows the finger and not the player: 65400.4 ms is 65 whole
    // seconds, so 1:05, while the player stays at 7000.
    viewer->dragTo(65400.4);
    EXPECT_EQ(viewer->timeText(), QStringLiteral("1:05 / 75:03"));
    EXPECT_DOUBLE_EQ(viewer->seekValue(), 65400.4);
    // Far past the end, so the value is held at the maximum of 4503000.
    viewer->dragTo(1e12);
    EXPECT_DOUBLE_EQ(viewer->seekValue(), viewer->seekMaximum());
    viewer->dragTo(65400.4);
    // Only the end of the drag seeks, once and in whole milliseconds: the three moves before it
    // leave no entry in the list.
    viewer->endDrag();
    EXPECT_EQ(last().seeks, std::vector<qint64>{65400});
}

TEST_F(VideoViewerTest, TapsActionsAndTheTopBarFollowTheMode) {
    int forwarded = 0;
    viewer->setForwardAction([&]() -> QCoro::Task<void> {
        ++forwarded;
        co_return;
    });
    viewer->setCanSave(true);
    ASSERT_EQ(viewer->actions().size(), 2);
    EXPECT_EQ(viewer->actions()[0].toMap()[QStringLiteral("label")], QStringLiteral("转发"));
    EXPECT_EQ(viewer->actions()[1].toMap()[QStringLiteral("label")], QStringLiteral("保存到相册"));
    // Actions are run by their key, not by the label shown.
    viewer->runAction(QStringLiteral("forward"));
    EXPECT_EQ(forwarded, 1);

    EXPECT_TRUE(viewer->topBarShown());
    viewer->tap();
    EXPECT_FALSE(viewer->controlsShown());
    EXPECT_FALSE(viewer->topBarShown());

    int taps = 0;
    QObject::connect(viewer.get(), &VideoViewerState::tapped, [&] { ++taps; });
    // Embedded, a tap is handed on as a signal and leaves the controls as they are; the top bar
    // stays hidden even while the controls show.
    viewer->setEmbedded(true);
    viewer->setControlsVisible(true);
    viewer->tap();
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(viewer->controlsShown());
    EXPECT_FALSE(viewer->topBarShown());
}

TEST(VideoViewerLabels, MinutesAreNotPaddedAndHaveNoHours) {
    // Seconds are cut, not rounded: 59999 ms is still 0:59.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {0, "0:00"}, {7000, "0:07"}, {59999, "0:59"}, {60000, "1:00"}, {(75 * 60 + 3) * 1000, "75:03"}};
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(VideoViewerState::timeLabel(ms), QString::fromLatin1(text));
    }
}

// Qt Multimedia on real files.
class VideoViewerMediaTest : public ::testing::Test {
protected:
    // Makes one clip for the whole suite: 1.2 seconds at 160x90, the source of the 1200 ms and
    // 16:9 expected below. If ffmpeg cannot be started, fails or needs over two minutes, ready
    // stays false and the test that plays the clip fails at its first line.
    static void SetUpTestSuite() {
        clipFolder = new QTemporaryDir;
        clip = clipFolder->filePath(QStringLiteral("clip.mp4"));
        QProcess process;
        process.start(QStringLiteral("ffmpeg"),
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25",
                       "-t", "1.2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip});
        ready = process.waitForFinished(120000) && process.exitCode() == 0;
    }
    static void TearDownTestSuite() { delete clipFolder; }

    static inline QTemporaryDir* clipFolder = nullptr;
    static inline QString clip;
    static inline bool ready = false;
};

TEST_F(VideoViewerMediaTest, PlaysARealClipAndStartsAgainAtItsEnd) {
    ASSERT_TRUE(ready);
    VideoViewerState page;
    page.setAutoplay(true);
    page.setSource(clip);
    page.start();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    ASSERT_EQ(page.errorText(), QString());
    ASSERT_TRUE(page.hasPlayer());
    EXPECT_NEAR(static_cast<double>(page.player()->durationMs()), 1200.0, 100.0);
    EXPECT_NEAR(page.aspectRatio(), 16.0 / 9.0, 0.01);
    EXPECT_TRUE(waitUntil([&] { return page.player()->positionMs() > 0; }));
    // Past its end the clip runs again from the start.
    qint64 highest = 0;
    // The highest position seen proves that the clip got past its middle; a position under 400
    // after that means it went back. Seen at 1150 and then at 40, it has looped. Asking for
    // playing as well rules out a clip that was rewound but stands still.
    EXPECT_TRUE(waitUntil([&] {
        const qint64 now = page.player()->positionMs();
        highest = std::max(highest, now);
        return highest > 600 && now < 400 && page.playing();
    }));
}

TEST_F(VideoViewerMediaTest, AFileThatIsNoVideoShowsThePlayersFailure) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("broken.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Not empty, so the file gets past the check for empty ones and the player itself has to
    // refuse it.
    file.write(QByteArray(4096, 'x'));
    file.close();
    VideoViewerState page;
    page.setAutoplay(true);
    page.setSource(path);
    page.start();
    ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
    EXPECT_EQ(page.errorText(), QString::fromUtf8(VideoViewerState::kUnplayable));
    EXPECT_FALSE(page.hasPlayer());
}

// The window of a page with the host's full screen: the host program is
// asked (and its answer kept), the window itself is left alone, and leaving
// the page leaves full screen too.
TEST(VideoViewerFullscreen, GoesThroughTheHostProgramWhereTheWindowHasIt) {
    // Joins two ends in one process: the test answers as the host program on one, WindowsWindow
    // calls from the other.
    embedding::LocalMessengerLink link;
    embedding::MethodChannel host(link.host(), desktop::WindowsWindow::kNotificationsChannel);
    std::vector<std::string> calls;
    bool hostFullscreen = false;
    host.setMethodCallHandler(
        [&](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
            calls.push_back(call.method);
            if (call.method == "toggleFullscreen") {
                hostFullscreen = !hostFullscreen;
                // Answers with the new state, which is what the page then reports as fullscreen().
                result->success(hostFullscreen);
            } else {
                hostFullscreen = false;
                result->success();
            }
        });
    desktop::WindowsWindow windows(link.app());
    QWindow window;
    VideoFullscreenHost::install(&window, windows);
    {
        // The inner block destroys the page while the window and its host still exist, so that
        // leaving can still send its call.
        VideoViewerState page;
        page.setWindow(&window);
        page.toggleFullscreen();
        ASSERT_TRUE(waitUntil([&] { return page.fullscreen(); }));
        EXPECT_NE(window.visibility(), QWindow::FullScreen);
        page.toggleFullscreen();
        ASSERT_TRUE(waitUntil([&] { return !page.fullscreen(); }));
        // Full screen is left on here on purpose: the page then has something to leave when it is
        // destroyed, which gives the fourth call, "exitFullscreen".
        page.toggleFullscreen();
        ASSERT_TRUE(waitUntil([&] { return page.fullscreen(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"toggleFullscreen", "toggleFullscreen", "toggleFullscreen",
                                               "exitFullscreen"}));
    EXPECT_FALSE(hostFullscreen);
    // The host's answer to the last call is queued: let the leaving end.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // Taken away again: a page of the window no longer reaches the host.
    VideoFullscreenHost::uninstall(&window);
    EXPECT_EQ(VideoFullscreenHost::of(&window), nullptr);
    // The handler refers to calls and hostFullscreen, which are destroyed before the channel, so
    // it is removed first.
    host.setMethodCallHandler({});
}

}  // namespace
}  // namespace corvena::ui
