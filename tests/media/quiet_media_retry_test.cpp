// The quiet retry of failed pictures, through the managed image view's
// controller: a repository that fails several times before it serves, timers
// fired by hand, the view taken off screen and the app sent to the background.

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <chrono>

#include "image_fakes.h"
#include "support/realtime_test_timers.h"
#include "ui/kit/image_byte_source.h"
#include "ui/kit/image_decoding.h"
#include "ui/kit/social_image_view_state.h"

namespace corvena::ui {
namespace {

using namespace std::chrono_literals;
using Phase = SocialImageViewState::Phase;
using mediatest::ImageRepository;

// Drives a picture view through failing loads and checks which pauses it arms, when it asks again
// and when it stops. The fixture gives the view manual timers, a fake repository and a visibility
// flag. A test sets how often the fake fails, sets a source, then fires the armed timer and reads
// the phase and the request list. The pauses cost no real time, but decoding and some fakes answer
// through the event loop, which settle runs. Timers, probe and repository go in before the source,
// because setting the source starts the load. The last test checks the decode functions on their
// own.
const QString kRoute = QStringLiteral("/v1/media/images/0f8fad5b-d9cb-469f-a165-70867728950e/content");

// Runs the event loop until the condition holds or 5 s have passed. The condition is asked once
// more at the end, so a change made by the last round of events still counts.
bool settle(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

class QuietRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.setTimerSource(timers);
        view.setVisibilityProbe([this] { return onScreen; });
        view.setEdge(120);
        view.setRepository(&repository);
    }

    // The one armed retry timer: its pause, then fired.
    std::chrono::milliseconds fireRetry() {
        const auto live = timers->live();
        EXPECT_EQ(live.size(), 1U);
        // EXPECT_EQ does not leave the function, so this guard keeps front() off an empty list.
        // The -1 ms it returns is below every base, so expectPause fails as well.
        if (live.size() != 1) {
            return -1ms;
        }
        // Taken before the fire, which may arm the next timer; the caller gets the pause that has
        // just ended, not the one that follows.
        const auto delay = live.front()->delay;
        apitest::ManualTimers::fire(live.front());
        QCoreApplication::processEvents();
        return delay;
    }

    // A pause is its base plus 0 to 749 ms, both ends included. For 2 s that is 2000 to 2749 ms,
    // which stays below the next base of 4 s, so a passing check also tells which step of the
    // growth was reached.
    static void expectPause(std::chrono::milliseconds delay, std::chrono::seconds base) {
        EXPECT_GE(delay, base);
        EXPECT_LE(delay, base + 749ms);
    }

    // The view holds a raw pointer to the repository, and its probe reads onScreen through this.
    // The view is declared last so that it is destroyed first, while both still exist.
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    ImageRepository repository;
    bool onScreen = true;
    SocialImageViewState view;
};

TEST_F(QuietRetryTest, PauseGrowsFromTwoToSixtySecondsThenThePictureShows) {
    // The first load and the first six retries use up the seven failures; the seventh retry is
    // served, which makes eight requests.
    repository.failuresLeft = 7;
    view.setSource(kRoute);
    ASSERT_EQ(view.phase(), Phase::Waiting);
    EXPECT_EQ(repository.requests, QStringList{QStringLiteral("social:") + kRoute});

    // The base doubles with each failure: 2, 4, 8, 16, 32. The next doubling would give 64 and is
    // held at 60, and the second 60 shows that it stays there.
    for (const auto base : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        SCOPED_TRACE(base.count());
        expectPause(fireRetry(), base);
    }
    ASSERT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
    EXPECT_EQ(repository.requests.size(), 8);
    // The width follows the edge of 120 given in SetUp, at a pixel ratio of 1.
    EXPECT_EQ(view.image().width(), imageDecodeWidth(120, 1));
    EXPECT_TRUE(timers->live().empty());
    EXPECT_EQ(view.retry()->attempts(), 0);
    EXPECT_FALSE(view.retry()->isPending());

    // A later failure starts again at 2 s.
    repository.failuresLeft = 1;
    // A changed epoch makes the view load again. Success had put the attempt count back to 0, so
    // this failure owes 2 s and not another 60 s.
    repository.epoch = 1;
    repository.notifyListeners();
    EXPECT_EQ(view.phase(), Phase::Waiting);
    expectPause(fireRetry(), 2s);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
}

TEST_F(QuietRetryTest, NoRetryOffScreenUntilItComesBack) {
    repository.failuresLeft = 1;
    view.setSource(kRoute);
    onScreen = false;
    // Off screen the timer fires, asks nothing and waits the same pause again.
    for (int round = 0; round < 3; ++round) {
        // The base stays at 2 s in all three rounds because a skipped retry is not a failed
        // attempt; only a request that fails makes the pause grow.
        expectPause(fireRetry(), 2s);
        EXPECT_EQ(repository.requests.size(), 1);
    }
    onScreen = true;
    view.viewportMoved();  // a running timer is left alone
    ASSERT_EQ(timers->live().size(), 1U);
    expectPause(fireRetry(), 2s);
    EXPECT_EQ(repository.requests.size(), 2);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
}

TEST_F(QuietRetryTest, BackgroundCancelsTheTimerAndTheForegroundArmsItAgain) {
    repository.failuresLeft = 3;
    view.setSource(kRoute);
    expectPause(fireRetry(), 2s);  // second failure: 4 s owed
    view.didChangeAppLifecycleState(AppLifecycle::State::hidden);
    EXPECT_TRUE(timers->live().empty());
    // Pending means that a retry is owed, not that a timer runs. This is what lets the foreground
    // arm it again.
    EXPECT_TRUE(view.retry()->isPending());
    view.viewportMoved();  // a scroll in the background arms nothing
    EXPECT_TRUE(timers->live().empty());

    // A window that lost the focus is still on screen: retries go on.
    view.didChangeAppLifecycleState(AppLifecycle::State::inactive);
    // The owed pause starts again in full at 4 s. Its retry is the third failure, so 8 s are owed
    // when the app is paused.
    expectPause(fireRetry(), 4s);
    view.didChangeAppLifecycleState(AppLifecycle::State::paused);
    EXPECT_TRUE(timers->live().empty());
    view.didChangeAppLifecycleState(AppLifecycle::State::resumed);
    expectPause(fireRetry(), 8s);
    EXPECT_EQ(repository.requests.size(), 4);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
}

// Another program took the focus: the owed retry waits without a timer and
// is armed again when the application is active once more.
TEST_F(QuietRetryTest, AnInactiveApplicationHoldsTheTimerUntilItIsActiveAgain) {
    repository.failuresLeft = 2;
    view.setSource(kRoute);
    ASSERT_EQ(timers->live().size(), 1U);
    // The signal is emitted by hand, so no real focus change is needed. Unlike the inactive
    // lifecycle state in the test above, this one does stop the timer.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(timers->live().empty());
    EXPECT_TRUE(view.retry()->isPending());
    view.viewportMoved();
    EXPECT_TRUE(timers->live().empty());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    expectPause(fireRetry(), 2s);
    EXPECT_EQ(repository.requests.size(), 2);
    // The next pause, owed across another trip to the background.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Going away and coming back does not count as a failure: the pause is still the 4 s owed
    // after the second request.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    expectPause(fireRetry(), 4s);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
    EXPECT_EQ(repository.requests.size(), 3);
}

TEST_F(QuietRetryTest, CorruptBytesLeaveTheCacheBeforeTheRetry) {
    repository.bytes = QByteArray("not a picture at all");
    view.setSource(kRoute);
    // The request itself succeeds and only the decoding fails, so Waiting is reached through the
    // event loop and not inside setSource.
    ASSERT_TRUE(settle([&] { return view.phase() == Phase::Waiting; }));
    // The bad bytes are not discarded at the moment of failure but when the retry fires, before it
    // asks again.
    EXPECT_TRUE(repository.discards.isEmpty());

    // The removal fails: the retry is only postponed.
    repository.discardFails = true;
    expectPause(fireRetry(), 2s);
    EXPECT_EQ(repository.discards, QStringList{kRoute});
    // No request goes out while the bad bytes could not be removed, as it might be answered with
    // the same bytes. The fake lists the failed discard too, hence one discard and still one
    // request.
    EXPECT_EQ(repository.requests.size(), 1);

    repository.discardFails = false;
    repository.bytes = mediatest::pictureBytes();
    fireRetry();
    EXPECT_EQ(repository.discards.size(), 2);
    EXPECT_EQ(repository.requests.size(), 2);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
}

TEST_F(QuietRetryTest, AddressesThatCannotLoadNeverRetry) {
    for (const QString& address : {QString(), QStringLiteral("https://user@cdn.example/a.png"),
                                   QStringLiteral("file:///v1/media/images/abc/content"),
                                   QStringLiteral("http://cdn.example/a.png")}) {
        SCOPED_TRACE(address.toStdString());
        // Another source goes in first, so that each address arrives as a change and cannot pass
        // on the Unavailable left by the round before.
        view.setSource(QStringLiteral("/v1/media/images/placeholder/content"));
        view.setSource(address);
        // Checked without running events: the address is refused inside setSource, before anything
        // is loaded.
        EXPECT_EQ(view.phase(), Phase::Unavailable);
        EXPECT_TRUE(timers->live().empty());
    }
}

TEST_F(QuietRetryTest, PlainWebPicturesRetryWithoutTheRepository) {
    auto network = std::make_shared<mediatest::TableNetworkSource>();
    network->failuresLeft = 2;
    view.setNetworkSource(network);
    view.setSource(QStringLiteral("https://cdn.example/a.png"));
    ASSERT_TRUE(settle([&] { return view.phase() == Phase::Waiting; }));
    expectPause(fireRetry(), 2s);
    // This source fails through the event loop, so the next timer exists only after the view is
    // back in Waiting.
    ASSERT_TRUE(settle([&] { return view.phase() == Phase::Waiting; }));
    expectPause(fireRetry(), 4s);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
    EXPECT_EQ(network->requests.size(), 3);
    EXPECT_TRUE(repository.requests.isEmpty());
}

TEST_F(QuietRetryTest, ReloadTokenReloadsEveryViewAvatarRevisionOnlyWhatItMust) {
    SocialImageViewState avatar;
    avatar.setTimerSource(timers);
    avatar.setVisibilityProbe([] { return true; });
    avatar.setAvatar(true);
    avatar.setRepository(&repository);
    avatar.setSource(kRoute);
    view.setSource(kRoute);
    // Both loads must be over before the serials are read, so that later differences come from the
    // notifications alone.
    ASSERT_TRUE(settle([&] { return view.phase() == Phase::Shown && avatar.phase() == Phase::Shown; }));
    const int viewSerial = view.loadSerial();
    const int avatarSerial = avatar.loadSerial();

    // The avatar is still in the avatar memory: nothing to do.
    repository.memory = mediatest::pictureBytes();
    repository.notifyAvatarChanged();
    EXPECT_EQ(avatar.loadSerial(), avatarSerial);
    // Gone from memory: the avatar view loads again, the other view does not.
    repository.memory.reset();
    repository.notifyAvatarChanged();
    EXPECT_EQ(avatar.loadSerial(), avatarSerial + 1);
    EXPECT_EQ(view.loadSerial(), viewSerial);

    repository.epoch = 5;
    repository.notifyListeners();
    EXPECT_EQ(view.loadSerial(), viewSerial + 1);
    // One reload came from the lost avatar and one from the new epoch, so the avatar is two loads
    // ahead while the other view is one ahead.
    EXPECT_EQ(avatar.loadSerial(), avatarSerial + 2);
    EXPECT_TRUE(repository.requests.contains(QStringLiteral("avatar:") + kRoute));
}

TEST_F(QuietRetryTest, AvatarLoadsGiveUpAfterTwentySeconds) {
    // A repository whose avatar loader answers only after the view gave up.
    class SlowRepository : public ImageRepository {
    public:
        // Set just before the bytes are returned, so that the test can tell when the late answer
        // is on its way.
        bool answered = false;
        QCoro::Task<QByteArray> avatarImageBytes(QString) override {
            // This is a real 60 ms sleep outside the manual timers, so the live list holds only
            // what the view armed.
            co_await QCoro::sleepFor(60ms);
            answered = true;
            co_return QByteArray(bytes);
        }
    } slow;
    SocialImageViewState avatar;
    avatar.setTimerSource(timers);
    avatar.setVisibilityProbe([] { return true; });
    avatar.setAvatar(true);
    avatar.setRepository(&slow);
    avatar.setSource(kRoute);
    EXPECT_EQ(avatar.phase(), Phase::Loading);
    const auto live = timers->live();
    ASSERT_EQ(live.size(), 1U);
    // The limit is exact, with no random part added as for a retry pause.
    EXPECT_EQ(live.front()->delay, 20s);
    apitest::ManualTimers::fire(live.front());
    EXPECT_EQ(avatar.phase(), Phase::Waiting);
    // The late answer of the abandoned load is dropped.
    ASSERT_TRUE(settle([&] { return slow.answered; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(avatar.phase(), Phase::Waiting);
    ASSERT_EQ(timers->live().size(), 1U);
    // Still the first pause: the late answer neither showed a picture nor counted as a second
    // failure.
    expectPause(timers->live().front()->delay, 2s);
}

TEST_F(QuietRetryTest, MessageImagesLoadThroughTheirAttachment) {
    const model::MessageAttachment attachment({QStringLiteral("a1"), QStringLiteral("c1"),
                                               QStringLiteral("p.png"), QStringLiteral("image"),
                                               QStringLiteral("image/png"), QString(64, u'0'), 2048});
    int downloads = 0;
    repository.download = [&] {
        // Calls 1 and 2 throw and call 3 serves, which matches the pauses of 2 s and 4 s below.
        if (++downloads <= 2) {
            throw std::runtime_error("offline");
        }
        return mediatest::pictureBytes();
    };
    AttachmentImageSource source(&repository, attachment);
    view.setSource(QStringLiteral("ignored: the source wins"));
    view.setByteSource(&source);
    EXPECT_EQ(view.phase(), Phase::Waiting);
    expectPause(fireRetry(), 2s);
    expectPause(fireRetry(), 4s);
    EXPECT_TRUE(settle([&] { return view.phase() == Phase::Shown; }));
    EXPECT_EQ(downloads, 3);
    // The bytes came through the download function alone, so neither the ignored source nor the
    // social route was asked.
    EXPECT_TRUE(repository.requests.isEmpty());
}

// The width is edge times pixel ratio, rounded up and held between 64 and 2048. 100.2 at 1.5 gives
// 150.3 and so 151, where rounding to the nearest would give 150; 1000 at 3 gives 3000 and is cut
// to 2048.
TEST(ImageDecodeWidth, ClampedToTheUsefulRange) {
    EXPECT_EQ(imageDecodeWidth(10, 1), 64);
    EXPECT_EQ(imageDecodeWidth(1000, 3), 2048);
    EXPECT_EQ(imageDecodeWidth(100.2, 1.5), 151);
    EXPECT_EQ(imageDecodeWidth(0, 2), 64);
    // Never scaled up beyond the picture's own width.
    EXPECT_EQ(decodeImageAtWidth(mediatest::pictureBytes(QSize(100, 50)), 400).size(), QSize(100, 50));
    // The height follows the width: 1000 by 500 becomes 200 by 100.
    EXPECT_EQ(decodeImageAtWidth(mediatest::pictureBytes(QSize(1000, 500)), 200).size(), QSize(200, 100));
    EXPECT_TRUE(decodeImageAtWidth(QByteArray("junk"), 200).isNull());
}

}  // namespace
}  // namespace corvena::ui
