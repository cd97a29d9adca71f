// Calls on WebRTC through the media server, measured in one run against
// their goals: accept to first remote frame (goal 1 s), the CPU of a 720p
// one-to-one call per side (goal half a core; the stand-in camera's drawn
// test pattern is measured apart and left out), and meetings of 2, 4 and 8
// engines in one room, where each member's upload must stay one stream and
// its CPU grow at most with the streams it receives.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#pragma pop_macro("signals")

#include "core/calls/gst_webrtc_engine.h"
#include "support/median.h"
#include "test_server.h"

namespace {

using namespace corvena;
using calls::GstWebRtcEngine;
using corvena::bench::median;

constexpr const char* kAppId = "5f3c1d2e4b6a79808f1e2d3c4b5a6978";

// Runs the event loop until `done` holds or `limitMs` passed; false on time-out.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        // The nested loop sleeps between checks while events are still handled, so waiting adds
        // little to the CPU time being measured. A condition may be noticed about 5 ms late, which
        // the timings include.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Blocks the caller but keeps the event loop running until the task ends; unlike runUntil() it has
// no time limit.
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// User plus system time of all threads in this process, so engines that run side by side are
// counted together. Other processes are not included.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// What the engines' moving test pattern costs by itself: a camera hands its
// pictures over for nearly nothing, the pattern is drawn on the CPU.
double standInCameraCores(int width, int height, int framesPerSecond) {
    // The live source paces itself by the frame rate, so three times the rate in buffers, 90 at 30
    // frames/s, runs for about 3 s.
    const QString description = QStringLiteral(
                                    "videotestsrc is-live=true pattern=ball num-buffers=%1 ! "
                                    "video/x-raw,format=I420,width=%2,height=%3,framerate=%4/1 ! fakesink")
                                    .arg(framesPerSecond * 3)
                                    .arg(width)
                                    .arg(height)
                                    .arg(framesPerSecond);
    // GStreamer must be initialised by now; main() calls this only after the first engines have
    // been made. A result of 0 means that nothing is subtracted for the camera.
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (pipeline == nullptr) {
        return 0;
    }
    const double cpuAtStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // An error ends the wait as well as the end of the stream does, and after 10 s the result is
    // null, hence the check before the unref.
    GstMessage* done =
        gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Taken before the teardown so that stopping the pipeline does not count. 1.5 CPU seconds over
    // 3 s of wall time would be 0.5 cores.
    const double cores = (cpuSeconds() - cpuAtStart) / (double(clock.nsecsElapsed()) / 1e9);
    if (done != nullptr) {
        gst_message_unref(done);
    }
    gst_object_unref(bus);
    // GStreamer requires an element to be back in the NULL state before its last reference is
    // dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return cores;
}

// One room on the media server and the tokens of its members. member() has to run before join()
// for the same uid, because it stores the token that join() looks up.
struct Room {
    testserver::MediaRooms& rooms;
    QString name;
    int seats;

    // Admits the room with a fresh token, valid for 600 s, and returns an engine that is
    // initialised but has not joined. This lets callers keep engine set-up out of their timings. A
    // refusal ends the whole program.
    std::unique_ptr<GstWebRtcEngine> member(std::uint32_t uid, int width, int height) {
        const QString token = rooms.signToken(QDateTime::currentDateTimeUtc().addSecs(600));
        if (const auto refused = rooms.admit(name, seats, token)) {
            std::fprintf(stderr, "room refused: %s\n", qPrintable(*refused));
            std::exit(1);
        }
        calls::GstWebRtcEngineOptions options;
        const QUrl url(rooms.url());
        options.routes = [url](QString channel, QString) -> QCoro::Task<calls::MediaRoute> {
            co_return calls::MediaRoute{url, channel, {}, {}};
        };
        options.playAudio = false;
        options.useDevices = false;
        options.width = width;
        options.height = height;
        // The camera cost in main() is measured at the same 30 frames/s; change both together or
        // the subtraction no longer fits.
        options.framesPerSecond = 30;
        auto engine = std::make_unique<GstWebRtcEngine>(options);
        await(engine->initialize({QString::fromLatin1(kAppId)}));
        await(engine->enableAudio());
        await(engine->enableVideo());
        tokens[uid] = token;
        return engine;
    }

    void join(GstWebRtcEngine& engine, std::uint32_t uid) {
        await(engine.joinChannel(tokens[uid], name, uid, {}));
    }

    std::map<std::uint32_t, QString> tokens;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A machine without the media server skips the benchmark with exit code 0, while a server that
    // is installed but does not start is an error.
    if (QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty()) {
        std::printf("bench_calls: janus is not installed (scripts/setup)\n");
        return 0;
    }
    testserver::MediaRooms rooms;
    if (!rooms.available()) {
        std::printf("bench_calls: the media server did not start: %s\n", qPrintable(rooms.failure()));
        return 1;
    }

    // Accept to first remote frame, both ways, five calls; with where the time
    // goes: the media server's join (the engine has joined), the publishing
    // connection's ICE and DTLS (it is connected), and the first decoded frame.
    std::vector<double> firstFrames, joins, connects;
    for (int pass = 0; pass < 5; ++pass) {
        // Each pass has its own room name, so no pass meets members of an earlier one.
        Room room{rooms, QStringLiteral("first-frame-%1").arg(pass), 2, {}};
        auto caller = room.member(1, 320, 240);
        auto callee = room.member(2, 320, 240);
        // Started once per pass and never reset, so the three figures are cumulative: joined 0.2
        // s, connected 0.5 s and first frame 0.7 s mean that the frame took 0.2 s after
        // connecting. The two joins run one after the other and are both included.
        QElapsedTimer clock;
        clock.start();
        room.join(*caller, 1);
        room.join(*callee, 2);
        joins.push_back(double(clock.nsecsElapsed()) / 1e9);
        const auto connected = [](const GstWebRtcEngine& engine) {
            return engine.publisherState() == calls::PeerState::connected;
        };
        if (!runUntil([&] { return connected(*caller) && connected(*callee); }, 15000)) {
            std::printf("first frame: the publishers did not connect within 15 s\n");
            return 1;
        }
        connects.push_back(double(clock.nsecsElapsed()) / 1e9);
        // Each side asks for the other's uid, and both need a decoded frame, so the slower
        // direction sets the figure.
        if (!runUntil(
                [&] {
                    return caller->remoteVideo(2)->frameCount() > 0 &&
                           callee->remoteVideo(1)->frameCount() > 0;
                },
                15000)) {
            std::printf("first frame: none within 15 s\n");
            return 1;
        }
        firstFrames.push_back(double(clock.nsecsElapsed()) / 1e9);
        await(caller->release());
        await(callee->release());
    }
    // The three medians are taken separately and may come from different passes, so their
    // differences need not match any single call.
    const double firstFrame = median(firstFrames);
    std::printf(
        "accept -> first remote frame (both sides), median of 5: %.3f s (joined %.3f s, publishers "
        "connected %.3f s); ratio to the 1 s goal: %.2f\n",
        firstFrame, median(joins), median(connects), firstFrame / 1.0);

    // A 720p one-to-one call, 10 s of media.
    {
        // Measured before this call's engines exist, as cpuSeconds() would otherwise mix their
        // work into the pattern's cost.
        const double camera = standInCameraCores(1280, 720, 30);
        Room room{rooms, QStringLiteral("hd-call"), 2, {}};
        auto caller = room.member(1, 1280, 720);
        auto callee = room.member(2, 1280, 720);
        room.join(*caller, 1);
        room.join(*callee, 2);
        // Waiting for both pictures first leaves joining and connecting out of the 10 s sample.
        runUntil(
            [&] {
                return caller->remoteVideo(2)->frameCount() > 0 && callee->remoteVideo(1)->frameCount() > 0;
            },
            15000);
        const double cpuAtStart = cpuSeconds();
        const std::uint64_t framesAtStart = caller->remoteVideo(2)->frameCount();
        QElapsedTimer clock;
        clock.start();
        // A condition that never holds makes runUntil() a 10 s pause in which the event loop keeps
        // serving the engines.
        runUntil([] { return false; }, 10000);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        // Both sides run in this process, hence the half. With 12 CPU seconds over 10 s it is 0.6
        // cores per side; a pattern cost of 0.15 leaves 0.45, a ratio of 0.9 to the goal. The
        // pattern is subtracted once because each side draws one.
        const double perSide = (cpuSeconds() - cpuAtStart) / wall / 2.0;
        std::printf(
            "720p call: %.2f cores per side (%.0f frames/s received), of which the stand-in camera's "
            "test pattern %.2f; without it %.2f cores, ratio to the 0.5 core goal: %.2f\n",
            perSide, double(caller->remoteVideo(2)->frameCount() - framesAtStart) / wall, camera,
            perSide - camera, (perSide - camera) / 0.5);
        await(caller->release());
        await(callee->release());
    }

    // Meetings: each member publishes one stream and receives the others'.
    double cpuPerStreamOfTwo = 0;
    // The size 2 has to come first: it sets the baseline by which the later ratios are divided.
    for (int size : {2, 4, 8}) {
        Room room{rooms, QStringLiteral("meeting-%1").arg(size), size, {}};
        std::vector<std::unique_ptr<GstWebRtcEngine>> members;
        for (int uid = 1; uid <= size; ++uid) {
            members.push_back(room.member(std::uint32_t(uid), 320, 240));
        }
        for (int uid = 1; uid <= size; ++uid) {
            room.join(*members[uid - 1], std::uint32_t(uid));
        }
        // Checks every ordered pair, 56 for eight members. A time-out does not stop the run but is
        // named in the printed line.
        const bool allSee = runUntil(
            [&] {
                for (int me = 1; me <= size; ++me) {
                    for (int other = 1; other <= size; ++other) {
                        if (other != me &&
                            members[me - 1]->remoteVideo(std::uint32_t(other))->frameCount() == 0) {
                            return false;
                        }
                    }
                }
                return true;
            },
            30000);
        // Counted from the server's own list, so one publishing entry per member gives 1.00
        // streams up. An entry without the field counts as not publishing.
        const testserver::Json listed = rooms.listParticipants(room.name);
        int publishers = 0;
        for (const auto& participant : listed.value("participants", testserver::Json::array())) {
            publishers += participant.value("publisher", false) ? 1 : 0;
        }
        const double cpuAtStart = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runUntil([] { return false; }, 5000);
        // For four members, 6 CPU seconds over 5 s are 1.2 cores, 0.3 per member and, with three
        // streams received each, 0.1 per stream. The test pattern's cost stays included here,
        // unlike in the 720p call.
        const double perMember = (cpuSeconds() - cpuAtStart) / (double(clock.nsecsElapsed()) / 1e9) / size;
        const double perReceived = perMember / (size - 1);
        if (size == 2) {
            cpuPerStreamOfTwo = perReceived;
        }
        std::printf(
            "meeting of %d: %s; streams up per member: %.2f; CPU per member %.3f cores, per received stream "
            "%.3f (ratio to the meeting of 2: %.2f)\n",
            size, allSee ? "every member sees every other" : "NOT every member sees every other",
            double(publishers) / size, perMember, perReceived, perReceived / cpuPerStreamOfTwo);
        for (auto& member : members) {
            await(member->release());
        }
    }
    return 0;
}
