// The meeting session against the scripted room: room options by meeting
// size, the subscription policy, grants, uids, encodings, events, dispose.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/calls/livekit_meeting_session.h"
#include "support/fake_livekit_room.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::calls {
namespace {

using namespace std::chrono_literals;
using apitest::ManualTimers;
using testing::FakeLiveKit;
using testing::waitForTask;
namespace lk = livekit;

// A task started now whose end the test waits for by firing timers.
struct Running {
    bool done = false;
    std::exception_ptr error;
};

// Runs the task at once up to its first suspension and returns while it may still be pending. The
// outcome lives in a shared state, so a test can look at it after firing timers or releasing a
// held call.
std::shared_ptr<Running> start(QCoro::Task<> task) {
    auto running = std::make_shared<Running>();
    // The lambda captures nothing on purpose: a coroutine lambda's captures live in the lambda
    // object, which is gone when start() returns. Parameters taken by value are kept in the
    // coroutine frame, so the task and the shared state last as long as the coroutine does.
    auto body = [](QCoro::Task<> inner, std::shared_ptr<Running> out) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            // The exception is kept rather than rethrown, since nobody awaits this wrapper; a test
            // reads it from `error`.
            out->error = std::current_exception();
        }
        // Set last and on both outcomes, so drive() also stops for a task that failed, and `error`
        // is already in place when `done` turns true.
        out->done = true;
    };
    // The handle is dropped at the end of this function. The coroutine goes on without it, resumed
    // by whatever it is waiting for.
    QCoro::Task<> started = body(std::move(task), running);
    Q_UNUSED(started);
    return running;
}

// Each test gets its own scripted room, hand-fired timers and recorded callbacks. Nothing connects
// until connected() or connect() is called, so a test can change the script or the callbacks
// first.
class MeetingSessionTest : public ::testing::Test {
protected:
    // The callbacks write into `events` in the order they arrive, which lets a test compare a
    // whole sequence at once. onChanged is only counted, because it carries no data.
    MeetingSessionTest() {
        callbacks.onConnected = [this] { events << QStringLiteral("connected"); };
        callbacks.onReconnecting = [this] { events << QStringLiteral("reconnecting"); };
        callbacks.onReconnected = [this] { events << QStringLiteral("reconnected"); };
        callbacks.onDisconnected = [this](const QString& reason) {
            events << QStringLiteral("disconnected ") + reason;
        };
        callbacks.onChanged = [this] { ++changes; };
        callbacks.onScreenShareEnded = [this] { events << QStringLiteral("screen ended"); };
    }
    // Disposing here runs while all members are still alive. `events` and `changes` are declared
    // after `session` and so are destroyed before it, and a callback that came later would write
    // into a dead list.
    ~MeetingSessionTest() override {
        if (session) {
            waitForTask(session->dispose());
        }
    }

    // Builds a session without connecting it, for tests about the state before a connect or about
    // the connect itself. Callbacks have to be filled in before this call, which hands them over.
    // A session still held here would be destroyed by the assignment, so tests that need a second
    // one dispose and reset the first.
    LiveKitMeetingSession& make() {
        session = std::make_unique<LiveKitMeetingSession>(kit.client(), callbacks, timers);
        return *session;
    }
    // Returns only after the connect has ended, so `kit.last` is ready to use afterwards. The
    // participant count is the announced meeting size that selects the room options; it adds no
    // remote participants to the fake room.
    LiveKitMeetingSession& connected(int participants = 3, std::optional<api::Json> profile = {}) {
        make();
        waitForTask(session->connect(participants, false, QStringLiteral("tok"),
                                     QStringLiteral("wss://media.example.test:7880/rtc"),
                                     std::move(profile)));
        return *session;
    }
    // Fires the live timers one by one until `running` ends; gives their delays.
    std::vector<std::chrono::milliseconds> drive(const std::shared_ptr<Running>& running) {
        std::vector<std::chrono::milliseconds> fired;
        while (!running->done) {
            // Read anew on each pass, because firing a timer can resume the task, which may then
            // start the next one.
            const auto live = timers->live();
            if (live.empty()) {
                // With no live timer left, nothing in this loop could ever finish the task, so it
                // fails the test and stops instead of spinning forever.
                ADD_FAILURE() << "the task waits for something other than a timer";
                break;
            }
            // The delay is noted before the timer fires, while it is still at the front of the
            // live list.
            fired.push_back(live.front()->delay);
            ManualTimers::fire(live.front());
        }
        return fired;
    }
    QStringList subscriptions() const { return kit.script->calls.filter(QStringLiteral("subscribe ")); }

    // Declared first and therefore destroyed last, so the fake room outlives the session that uses
    // it.
    FakeLiveKit kit;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    LiveKitMeetingCallbacks callbacks;
    std::unique_ptr<LiveKitMeetingSession> session;
    QStringList events;
    int changes = 0;
};

// Six and seven participants are the two sides of the limit: six still gets a single stream, seven
// is the first size with simulcast.
TEST_F(MeetingSessionTest, SmallMeetingsSendOneStreamAndLargerOnesSimulcastWithABackupCodec) {
    connected(6);
    ASSERT_EQ(kit.script->options.size(), 1U);
    // This refers into the script's own list, so it is read only before the second connect, which
    // changes that list.
    const auto& small = kit.script->options.back();
    EXPECT_FALSE(small.defaultVideoPublishOptions.simulcast);
    EXPECT_TRUE(small.defaultVideoPublishOptions.videoSimulcastLayers.empty());
    EXPECT_FALSE(small.defaultVideoPublishOptions.backupVideoCodec.enabled);
    EXPECT_EQ(small.defaultVideoPublishOptions.videoCodec, u"h264");
    EXPECT_EQ(small.defaultVideoPublishOptions.degradationPreference,
              lk::DegradationPreference::maintainResolution);
    EXPECT_EQ(small.defaultAudioPublishOptions.audioBitrate, 24'000);
    EXPECT_TRUE(small.adaptiveStream && small.dynacast);
    EXPECT_EQ(small.defaultCameraCaptureOptions.params.dimensions, (lk::VideoDimensions{640, 480}));
    EXPECT_FALSE(session->simulcast());
    EXPECT_EQ(events, QStringList{QStringLiteral("connected")});
    EXPECT_TRUE(session->isConnected());
    // The first session is fully ended before the next is made, as both share the same kit and
    // script.
    waitForTask(session->dispose());
    session.reset();

    connected(7);
    const auto& large = kit.script->options.back();
    EXPECT_TRUE(large.defaultVideoPublishOptions.simulcast);
    // ASSERT rather than EXPECT, because the next check indexes element 0 and must not run on an
    // empty list.
    ASSERT_EQ(large.defaultVideoPublishOptions.videoSimulcastLayers.size(), 1U);
    // The pair holds frames per second first and then bits per second: 15 frames at 220,000. The
    // RtpEncoding values in the profile test have the opposite order, bitrate first.
    EXPECT_EQ(large.defaultVideoPublishOptions.videoSimulcastLayers[0],
              (lk::VideoParameters{{640, 360}, {15, 220'000}}));
    ASSERT_EQ(large.defaultVideoPublishOptions.screenShareSimulcastLayers.size(), 1U);
    EXPECT_EQ(large.defaultVideoPublishOptions.screenShareSimulcastLayers[0],
              (lk::VideoParameters{{1280, 720}, {10, 900'000}}));
    EXPECT_EQ(large.defaultVideoPublishOptions.backupVideoCodec.codec, u"vp8");
    EXPECT_TRUE(large.defaultVideoPublishOptions.backupVideoCodec.enabled);
    EXPECT_TRUE(large.defaultVideoPublishOptions.backupVideoCodec.simulcast);
}

TEST_F(MeetingSessionTest, ARoomTokenTravelsOnlyOverTlsOrToThisMachine) {
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("wss://media.example.test/rtc"), true}, {QStringLiteral("ws://127.0.0.1:7880"), true},
        {QStringLiteral("ws://localhost:7880"), true},          {QStringLiteral("ws://[::1]:7880"), true},
        {QStringLiteral("ws://media.example.test"), false},     {QStringLiteral("ws://10.0.0.2:7880"), false},
        {QStringLiteral("https://media.example.test"), false},  {QStringLiteral("not a url"), false},
    };
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ(LiveKitMeetingSession::acceptableUrl(url), accepted) << url.toStdString();
    }
    make();
    // connect() applies the same URL rule itself and throws before it creates a room, so the token
    // never reaches one.
    EXPECT_THROW(waitForTask(session->connect(2, false, QStringLiteral("tok"),
                                              QStringLiteral("ws://media.example.test"), std::nullopt)),
                 FormatException);
    EXPECT_EQ(kit.script->rooms, 0) << "no room is made for a refused URL";
}

// The order of publishing below matters: microphone, camera, screen become publications 0, 1 and
// 2, and the later checks address them by these indexes.
TEST_F(MeetingSessionTest, AFocusReceivesOnlyThatScreenAndAPauseNoVideoWhileAudioStaysSubscribed) {
    connected(3);
    auto& fake = *kit.last;
    for (const QString identity : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        auto participant = fake.addRemote(identity, QStringLiteral(R"({"uid": 1})"));
        participant->publish(identity + QStringLiteral("-mic"), lk::TrackKind::audio,
                             lk::TrackSource::microphone);
        participant->publish(identity + QStringLiteral("-cam"), lk::TrackKind::video,
                             lk::TrackSource::camera);
        participant->publish(identity + QStringLiteral("-screen"), lk::TrackKind::video,
                             lk::TrackSource::screenShare);
        // Joining comes after publishing, so the session has to apply its policy to tracks that
        // already exist when the participant appears.
        fake.join(participant);
    }
    // Looks the participant up by identity and reads one publication's state. An identity that is
    // not in the room gives false as well.
    auto subscribed = [&](const QString& identity, int index) {
        for (const auto& remote : fake.remotes) {
            if (remote->identity() == identity) {
                return remote->publications[index]->subscribed();
            }
        }
        return false;
    };
    // No focus: every camera, no screen.
    EXPECT_TRUE(subscribed(QStringLiteral("alice"), 1));
    EXPECT_FALSE(subscribed(QStringLiteral("alice"), 2));
    // The first argument is the pause, the second the identity whose screen is in focus.
    session->updateSubscriptionPolicy(false, QStringLiteral("bob"));
    // Focus on bob turns off his own camera too: of the four video tracks only bob's screen
    // remains, while both microphones stay on.
    const std::vector<std::tuple<QString, int, bool>> focused = {
        {QStringLiteral("alice"), 0, true},  {QStringLiteral("alice"), 1, false},
        {QStringLiteral("alice"), 2, false}, {QStringLiteral("bob"), 0, true},
        {QStringLiteral("bob"), 1, false},   {QStringLiteral("bob"), 2, true},
    };
    for (const auto& [identity, index, wanted] : focused) {
        EXPECT_EQ(subscribed(identity, index), wanted) << identity.toStdString() << " " << index;
    }
    // A pause wins over a focus: bob is still named, yet his screen goes off with the rest of the
    // video.
    session->updateSubscriptionPolicy(true, QStringLiteral("bob"));
    for (const auto& remote : fake.remotes) {
        EXPECT_TRUE(remote->publications[0]->subscribed());
        EXPECT_FALSE(remote->publications[1]->subscribed());
        EXPECT_FALSE(remote->publications[2]->subscribed());
    }
    EXPECT_EQ(session->diagnosticSummary()[3].second, u"已暂停（省流听会/后台 0 视频流量）");

    // A track the server does not let through yet is asked for again, and a
    // newly published one is treated at once.
    fake.remotes[0]->publications[0]->allowed = false;
    // Cleared so that the request found below can only come from the next policy update, not from
    // the join.
    kit.script->calls.clear();
    session->updateSubscriptionPolicy(true, std::nullopt);
    EXPECT_TRUE(subscriptions().contains(QStringLiteral("subscribe alice/alice-mic true")));
    auto late =
        fake.remotes[1]->publish(QStringLiteral("bob-cam2"), lk::TrackKind::video, lk::TrackSource::camera);
    // Lifts the pause with no focus set, the state in which cameras are wanted. The publish event
    // is raised by hand afterwards, so the session handles it under this policy.
    session->updateSubscriptionPolicy(false, std::nullopt);
    fake.raise(lk::TrackPublishedEvent{fake.remotes[1], late});
    EXPECT_TRUE(late->subscribed());
}

TEST_F(MeetingSessionTest, OnlyAPositiveNumericUidInTheMetadataIsCached) {
    connected(3);
    auto& fake = *kit.last;
    // A fraction is cut, not rounded, so 7.9 gives 7. A number written as a string does not count,
    // and broken JSON, an array or empty metadata gives no uid instead of an error.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {QStringLiteral(R"({"uid": 42})"), 42},
        {QStringLiteral(R"({"uid": 7.9})"), 7},
        {QStringLiteral(R"({"uid": "42"})"), {}},
        {QStringLiteral(R"({"uid": 0})"), {}},
        {QStringLiteral(R"({"uid": -3})"), {}},
        {QString(), {}},
        {QStringLiteral("{broken"), {}},
        {QStringLiteral("[42]"), {}},
        {QStringLiteral("{}"), {}},
    };
    int index = 0;
    for (const auto& [metadata, uid] : cases) {
        const QString identity = QStringLiteral("p%1").arg(index++);
        auto participant = fake.addRemote(identity, metadata);
        fake.join(participant);
        const auto uids = session->remoteUids();
        if (uid) {
            EXPECT_TRUE(uids.contains(*uid)) << metadata.toStdString();
        }
        // The exact size works because every participant leaves before the next one joins; a uid
        // left over from an earlier case would show up here.
        EXPECT_EQ(uids.size(), uid ? 1 : 0) << metadata.toStdString();
        fake.leave(participant);
        EXPECT_TRUE(session->remoteUids().isEmpty());
        EXPECT_FALSE(session->isUserConnected(identity));
    }
    auto stays = fake.addRemote(QStringLiteral("stays"), QStringLiteral(R"({"uid": 42})"));
    fake.join(stays);
    EXPECT_TRUE(session->isUserConnected(QStringLiteral("stays")));
    // "me" is the local participant. It counts as connected, but remoteIdentities() below leaves
    // it out.
    EXPECT_TRUE(session->isUserConnected(QStringLiteral("me")));
    EXPECT_FALSE(session->isUserConnected(QString()));
    EXPECT_EQ(session->remoteIdentities(), QSet<QString>{QStringLiteral("stays")});
}

TEST_F(MeetingSessionTest, AProfileChangeHoldsLowerLayersBelowTheTopAndRestartsTheCamera) {
    connected(3);
    auto& fake = *kit.last;
    // Both publishes come first because applyVideoProfile works on local tracks that are already
    // there.
    waitForTask(session->setCameraEnabled(true, 3));
    waitForTask(session->startScreenShare(false, QStringLiteral("screen:0"), 3, std::nullopt));
    auto camera = std::dynamic_pointer_cast<testing::FakeLocalVideoTrack>(
        fake.local->find(QStringLiteral("cam"))->track());
    auto screen = std::dynamic_pointer_cast<testing::FakeLocalVideoTrack>(
        fake.local->find(QStringLiteral("screen"))->track());
    // Three camera layers from lowest to top: one low enough to keep, one above what the new top
    // allows, and a top without any limits yet.
    camera->rtp.current.encodings = {
        {150'000, std::nullopt}, {500'000, std::nullopt}, {std::nullopt, std::nullopt}};
    screen->rtp.current.encodings = {{800'000, 30.0}};
    kit.script->calls.clear();
    // No profile is passed, so the defaults for three participants apply. The camera's top layer
    // becomes 420,000 at 20 frames. The middle layer drops from 500,000 to 189,000, which is 45
    // percent of the top, and the lowest stays at 150,000 since it is already under that. The
    // screen's single layer is its top and goes from 800,000 at 30 to 500,000 at 8.
    waitForTask(session->applyVideoProfile(std::nullopt, 3));
    const std::vector<lk::RtpEncoding> cameraLayers = {
        {150'000, std::nullopt}, {189'000, std::nullopt}, {420'000, 20.0}};
    EXPECT_EQ(camera->rtp.current.encodings, cameraLayers);
    EXPECT_EQ(screen->rtp.current.encodings, (std::vector<lk::RtpEncoding>{{500'000, 8.0}}));
    // Only the camera is restarted; the screen share gets its new limits without a restart.
    EXPECT_EQ(kit.script->calls, QStringList{QStringLiteral("restart cam 420000")});

    // A failing restart or sender is skipped; the other tracks go on.
    kit.script->failures = {QStringLiteral("restartTrack"), QStringLiteral("setParameters")};
    screen->hasSender = true;
    // Earlier steps may already have raised the count, so only the difference is checked: one
    // notification for the whole profile change, even though parts of it fail.
    const int before = changes;
    waitForTask(session->applyVideoProfile(api::Json{{"screen", {{"maxBitrate", 700'000}}}}, 3));
    EXPECT_EQ(changes, before + 1);
    // The requested 700,000 never arrives because setParameters fails, so the sender keeps the
    // values from the previous profile.
    EXPECT_EQ(screen->rtp.current.encodings, (std::vector<lk::RtpEncoding>{{500'000, 8.0}}));
}

TEST_F(MeetingSessionTest, ALateGrantIsWaitedForAskedForAndThePublishGoesAheadAnyway) {
    int asked = 0;
    // Assigned before connected(), which passes the callbacks to the session.
    callbacks.onPublishPermissionNeeded = [&asked]() -> QCoro::Task<> {
        ++asked;
        co_return;
    };
    connected(3);
    auto& fake = *kit.last;
    // Publishing is allowed in general but only for the microphone, so turning on the camera has
    // to wait for a grant that never comes here.
    fake.local->grants = lk::ParticipantPermissions{true, true, {QStringLiteral("MICROPHONE")}};
    auto running = start(session->setCameraEnabled(true, 3));
    const auto fired = drive(running);
    EXPECT_EQ(asked, 1);
    // Guards the begin() + 6 below, which would run past the end of a shorter list.
    ASSERT_GE(fired.size(), 6U);
    // The first wait is six steps of 75 ms, 450 ms together. Only after it is the permission asked
    // for, once.
    EXPECT_EQ(std::vector(fired.begin(), fired.begin() + 6), std::vector<std::chrono::milliseconds>(6, 75ms));
    // The second wait is checked by its total, 1800 ms, so its step length is free to change. With
    // both waits used up, 2250 ms have passed and the camera is published anyway.
    std::chrono::milliseconds second{0};
    for (std::size_t i = 6; i < fired.size(); ++i) {
        second += fired[i];
    }
    EXPECT_EQ(second, 1800ms);
    EXPECT_TRUE(kit.script->calls.contains(QStringLiteral("camera on 640x480")));
    EXPECT_FALSE(running->error);

    // The grant arriving during the first wait ends it early, without help.
    asked = 0;
    // The task runs up to its first timer. The first fire finds no grant and starts another step;
    // the grant is added before the second, which sees it and ends the wait after two steps of the
    // possible six.
    auto early = start(session->startScreenShare(true, QStringLiteral("window:9"), 3, std::nullopt));
    ManualTimers::fire(timers->live().front());
    fake.local->grants->canPublishSources.push_back(QStringLiteral("SCREEN_SHARE"));
    ManualTimers::fire(timers->live().front());
    EXPECT_TRUE(early->done);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(kit.script->calls.contains(QStringLiteral("screen on window:9 8 audio")));

    // No publishing at all: the wait ends and the room's own refusal reaches the caller.
    fake.local->grants = lk::ParticipantPermissions{false, true, {}};
    // The refusal is scripted in the fake room. The session does not turn the missing grant into
    // an error of its own; it tries the publish and passes the failure on.
    kit.script->failures = {QStringLiteral("setMicrophoneEnabled")};
    auto refused = start(session->setMicrophoneEnabled(true));
    // The task is parked on its grant timers, so they have to be fired before the error can exist.
    drive(refused);
    EXPECT_TRUE(refused->error);
}

// The rows are addressed by position, so their order is part of what is tested: engine, node, own
// quality, subscription policy, sending mode, connected ends, what is sent.
TEST_F(MeetingSessionTest, DiagnosticsDescribeTheRoomAndWhatThisMachineSends) {
    make();
    auto empty = session->diagnosticSummary();
    ASSERT_EQ(empty.size(), 7U);
    EXPECT_EQ(empty[0], std::make_pair(QStringLiteral("媒体引擎"),
                                       QStringLiteral("自建 LiveKit SFU（H264 硬编优先）")));
    EXPECT_EQ(empty[1].second, u"默认自建节点");
    EXPECT_EQ(empty[2].second, u"检测中");
    EXPECT_EQ(empty[3].second, u"按需拉取画面");
    // The local machine counts as one end even before any connect.
    EXPECT_EQ(empty[5].second, u"1 端已联通");
    EXPECT_EQ(empty[6].second, u"仅听会（未推流）");
    waitForTask(session->dispose());
    session.reset();

    // Eight is above the simulcast limit, which sets the large-room text in row 4. The row for
    // connected ends ignores this number and counts who is there: two remotes and this machine, so
    // 3.
    connected(8);
    auto& fake = *kit.last;
    fake.join(fake.addRemote(QStringLiteral("a")));
    fake.join(fake.addRemote(QStringLiteral("b")));
    waitForTask(session->setMicrophoneEnabled(true));
    waitForTask(session->startScreenShare(false, QStringLiteral("screen:0"), 8, std::nullopt));
    fake.raise(
        lk::ParticipantConnectionQualityUpdatedEvent{QStringLiteral("me"), lk::ConnectionQuality::poor});
    // A remote participant's quality arrives last and is excellent, yet the row must go on showing
    // the local "poor".
    fake.raise(
        lk::ParticipantConnectionQualityUpdatedEvent{QStringLiteral("a"), lk::ConnectionQuality::excellent});
    session->updateSubscriptionPolicy(false, QStringLiteral("a"));
    const auto summary = session->diagnosticSummary();
    // Only the host of the connected URL is shown, without scheme, port and path.
    EXPECT_EQ(summary[1].second, u"media.example.test");
    EXPECT_EQ(summary[2].second, u"较弱（自动降码率保流畅）");
    EXPECT_EQ(summary[3].second, u"仅拉取当前投屏（1 路）");
    EXPECT_EQ(summary[4].second, u"多层自适应 Simulcast（大房模式）");
    EXPECT_EQ(summary[5].second, u"3 端已联通");
    EXPECT_EQ(summary[6].second, u"麦克风 + 屏幕共享");
    // A paused share is no longer listed as sent, while the microphone stays in the row.
    waitForTask(session->setScreenSharePaused(true));
    EXPECT_EQ(session->diagnosticSummary()[6].second, u"麦克风");
}

TEST_F(MeetingSessionTest, SpeakersNotifyOnlyWhenTheSetOrTheFirstNameChanges) {
    connected(3);
    auto& fake = *kit.last;
    auto alice = fake.addRemote(QStringLiteral("alice"), {}, QStringLiteral("Alice"));
    auto bob = fake.addRemote(QStringLiteral("bob"), {}, QStringLiteral("Bob"));
    int sets = 0;
    QStringList names;
    QObject::connect(session.get(), &LiveKitMeetingSession::activeSpeakersChanged,
                     [&sets](const auto&) { ++sets; });
    // A missing name is recorded as "-", so that the end of speaking can be told apart from no
    // signal at all.
    QObject::connect(
        session.get(), &LiveKitMeetingSession::speakerNameChanged,
        [&names](const std::optional<QString>& name) { names << name.value_or(QStringLiteral("-")); });
    alice->level = 0.5;
    bob->level = 0.2;
    fake.raise(lk::ActiveSpeakersChangedEvent{{alice, bob}});
    // An identical event must raise neither signal again.
    fake.raise(lk::ActiveSpeakersChangedEvent{{alice, bob}});
    EXPECT_EQ(sets, 1);
    // The name comes from the first audible speaker in the event's order, not from the loudest:
    // bob is at 0.2 and alice at 0.5, yet the name changes to Bob. The set is compared without
    // order and stays quiet.
    fake.raise(lk::ActiveSpeakersChangedEvent{{bob, alice}});
    EXPECT_EQ(sets, 1) << "the same speakers in another order";
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")}));
    fake.raise(lk::ActiveSpeakersChangedEvent{});
    EXPECT_EQ(sets, 2);
    EXPECT_EQ(names.back(), u"-");
    EXPECT_TRUE(session->activeSpeakerIds().isEmpty());
}

// The indicator follows what the media heard: a listed speaker whose level is
// silence (an open microphone that hears nothing, or none at all) is no speaker.
TEST_F(MeetingSessionTest, OnlyAnAudibleLevelMakesASpeaker) {
    // Both participants are listed in every event below, so only their levels can decide who
    // counts as a speaker.
    connected(3);
    auto& fake = *kit.last;
    auto alice = fake.addRemote(QStringLiteral("alice"), {}, QStringLiteral("Alice"));
    auto bob = fake.addRemote(QStringLiteral("bob"), {}, QStringLiteral("Bob"));
    // The threshold itself is audible: alice at exactly kSpeakingLevel counts and, being listed
    // first, gives the name. At 0.01 she does not, which leaves the set empty and the name unset.
    struct Case {
        double alice;
        double bob;
        QSet<QString> speakers;
        QString name;
    } cases[] = {
        {0, 0.3, {"bob"}, "Bob"},
        {lk::kSpeakingLevel, 0.3, {"alice", "bob"}, "Alice"},
        {0.01, 0, {}, ""},
    };
    for (const Case& c : cases) {
        alice->level = c.alice;
        bob->level = c.bob;
        fake.raise(lk::ActiveSpeakersChangedEvent{{alice, bob}});
        EXPECT_EQ(session->activeSpeakerIds(), c.speakers) << c.alice << " " << c.bob;
        EXPECT_EQ(session->speakerName().value_or(QString()), c.name);
    }
}

TEST_F(MeetingSessionTest, RoomEventsReachTheCallbacksAndAnEndedLocalShareIsReported) {
    connected(3);
    auto& fake = *kit.last;
    fake.raise(lk::RoomReconnectingEvent{});
    fake.raise(lk::RoomReconnectedEvent{});
    waitForTask(session->startScreenShare(false, QStringLiteral("screen:0"), 3, std::nullopt));
    // Stopping the share through the session reports its end too, so the callback is not limited
    // to shares ended from outside.
    waitForTask(session->stopScreenShare());
    fake.raise(lk::RoomDisconnectedEvent{lk::DisconnectReason::roomDeleted});
    EXPECT_EQ(events, (QStringList{QStringLiteral("connected"), QStringLiteral("reconnecting"),
                                   QStringLiteral("reconnected"), QStringLiteral("screen ended"),
                                   QStringLiteral("disconnected roomDeleted")}));
    // No camera is on yet, and the call still has to end without an error. The session is
    // disconnected but not disposed, so the camera calls that follow still reach the fake room.
    waitForTask(session->switchCamera());
    waitForTask(session->setCameraEnabled(true, 3));
    waitForTask(session->switchCamera());
    EXPECT_TRUE(kit.script->calls.contains(QStringLiteral("position front")));
}

TEST_F(MeetingSessionTest, DisposeReleasesTheRoomOnceAndEndsTheSessionForGood) {
    connected(3);
    // A failing disconnect must neither escape from dispose() nor keep the room itself from being
    // released.
    kit.script->failures = {QStringLiteral("disconnect")};
    waitForTask(session->dispose());
    // The second call has to be harmless; the counts below show that it neither disconnects nor
    // releases again.
    waitForTask(session->dispose());
    EXPECT_EQ(kit.script->calls.filter(QStringLiteral("disconnect")).size(), 1);
    EXPECT_EQ(kit.script->calls.filter(QStringLiteral("dispose room")).size(), 1);
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(session->diagnosticSummary()[5].second == u"1 端已联通");
    // Written out instead of EXPECT_THROW because the message is checked as well as the type.
    try {
        waitForTask(
            session->connect(3, false, QStringLiteral("tok"), QStringLiteral("wss://x.test"), std::nullopt));
        ADD_FAILURE() << "connect after dispose";
    } catch (const StateException& error) {
        EXPECT_STREQ(error.what(), "livekit-session-disposed");
    }
    // Operations after dispose do nothing.
    kit.script->calls.clear();
    // The script was just cleared, so any request that still got through to the room would show in
    // the final check.
    waitForTask(session->setMicrophoneEnabled(true));
    session->updateSubscriptionPolicy(true, std::nullopt);
    EXPECT_TRUE(kit.script->calls.isEmpty());
}

TEST_F(MeetingSessionTest, ADisposeDuringTheConnectReleasesTheRoomAndCallsNothing) {
    // Has to be set before the connect starts; it keeps the fake connect pending until the test
    // gives it a value.
    kit.script->holdConnect = std::make_shared<api::AsyncResult<bool>>();
    make();
    auto running = start(
        session->connect(3, false, QStringLiteral("tok"), QStringLiteral("wss://x.test"), std::nullopt));
    // This wait ends although the connect is still held, so dispose() must not wait for a pending
    // connect.
    waitForTask(session->dispose());
    // Resumes the connect on a session that is already disposed. It has to notice this and finish
    // quietly: no exception, no onConnected and no onChanged.
    kit.script->holdConnect->setValue(true);
    EXPECT_TRUE(running->done);
    EXPECT_FALSE(running->error);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(kit.script->calls.contains(QStringLiteral("dispose room")));
}

TEST_F(MeetingSessionTest, DeviceListsFailToEmptyAndSelectionsGoToTheRoom) {
    // One device of each kind, so a size of 1 below shows that each list is filtered by kind.
    kit.script->devices = {{QStringLiteral("m1"), QStringLiteral("Mic"), QStringLiteral("audioinput")},
                           {QStringLiteral("c1"), QStringLiteral("Cam"), QStringLiteral("videoinput")}};
    connected(3);
    EXPECT_EQ(waitForTask(session->audioInputs()).size(), 1U);
    EXPECT_EQ(waitForTask(session->videoInputs()).size(), 1U);
    // Only the audio listing fails. The caller gets an empty list instead of an exception.
    kit.script->failures = {QStringLiteral("devices audioinput")};
    EXPECT_TRUE(waitForTask(session->audioInputs()).empty());
    waitForTask(session->selectVideoInput(kit.script->devices[1]));
    EXPECT_EQ(session->selectedVideoInputId(), QStringLiteral("c1"));
}

}  // namespace
}  // namespace corvena::calls
