// One member of a call as a program of its own, so that the network tests can
// put each member in a network namespace of its own: it joins the channel
// through the RTC service and prints what it receives, a line every 200 ms:
//   "status frames=<n> colour=<rrggbb> samples=<n> peak=<n>"
// and "joined <uid>", "offline <uid> <quit|dropped>", "failed <text>".
// The token comes on the first line of standard input, never on the command line.
// With --inject it sends plain RTP packets to the given ports for a while instead.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <cstdio>
#include <utility>

#include "core/calls/gst_webrtc_engine.h"
#include "picture_colours.h"

namespace {

using namespace corvena::calls;

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// RTP packets with a fixed header and payload, as a sender that knows no keys would send.
int inject(const QStringList& targets, int milliseconds) {
    QUdpSocket socket;
    QByteArray packet(172, '\xAB');
    packet[0] = '\x80';
    packet[1] = '\x60';
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    for (quint16 sequence = 0; clock.elapsed() < milliseconds; ++sequence) {
        packet[2] = static_cast<char>(sequence >> 8);
        packet[3] = static_cast<char>(sequence);
        for (const QString& target : targets) {
            if (socket.writeDatagram(packet, QHostAddress(target.section(u':', 0, 0)),
                                     target.section(u':', 1).toUShort()) > 0) {
                ++sent;
            }
        }
        QThread::usleep(2000);
    }
    say(QStringLiteral("injected %1").arg(sent));
    return 0;
}

QCoro::Task<> join(GstWebRtcEngine& engine, QString token, QString channel, std::uint32_t uid) {
    try {
        // The test server's app id.
        RtcEngineContext context{QStringLiteral("5f3c1d2e4b6a79808f1e2d3c4b5a6978")};
        co_await engine.initialize(std::move(context));
        co_await engine.enableAudio();
        co_await engine.enableVideo();
        co_await engine.startPreview();
        ChannelMediaOptions options;
        options.publishCameraTrack = true;
        options.publishMicrophoneTrack = true;
        options.clientRole = ClientRole::broadcaster;
        co_await engine.joinChannel(token, channel, uid, options);
    } catch (const std::exception& failure) {
        say(QStringLiteral("failed ") + QString::fromUtf8(failure.what()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption origin(QStringLiteral("origin"), QStringLiteral("the service"),
                                    QStringLiteral("url"));
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("channel"),
                                     QStringLiteral("name"));
    const QCommandLineOption uid(QStringLiteral("uid"), QStringLiteral("own media uid"),
                                 QStringLiteral("uid"));
    const QCommandLineOption peer(QStringLiteral("peer"), QStringLiteral("the peer's uid"),
                                  QStringLiteral("uid"));
    const QCommandLineOption colour(QStringLiteral("colour"), QStringLiteral("rrggbb"),
                                    QStringLiteral("hex"));
    const QCommandLineOption hertz(QStringLiteral("hertz"), QStringLiteral("tone"), QStringLiteral("hz"),
                                   "440");
    const QCommandLineOption targets(QStringLiteral("inject"), QStringLiteral("host:port,..."),
                                     QStringLiteral("list"));
    const QCommandLineOption lasting(QStringLiteral("for"), QStringLiteral("ms to inject"),
                                     QStringLiteral("ms"), "3000");
    parser.addOptions({origin, channel, uid, peer, colour, hertz, targets, lasting});
    parser.process(app);
    if (parser.isSet(targets)) {
        return inject(parser.value(targets).split(u',', Qt::SkipEmptyParts), parser.value(lasting).toInt());
    }

    const QString token = QTextStream(stdin).readLine().trimmed();
    GstWebRtcEngineOptions options;
    options.routes = serviceMediaRoutes(QUrl(parser.value(origin)));
    options.playAudio = false;
    options.useDevices = false;
    options.solidColour = parser.value(colour).toUInt(nullptr, 16);
    options.toneHertz = parser.value(hertz).toInt();
    GstWebRtcEngine engine(options);
    RtcEventHandler handler;
    handler.onUserJoined = [](std::uint32_t who) { say(QStringLiteral("joined %1").arg(who)); };
    handler.onUserOffline = [](std::uint32_t who, UserOfflineReason reason) {
        say(QStringLiteral("offline %1 %2")
                .arg(who)
                .arg(reason == UserOfflineReason::quit ? QStringLiteral("quit") : QStringLiteral("dropped")));
    };
    engine.registerEventHandler(handler);
    const std::uint32_t peerUid = parser.value(peer).toUInt();
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, &app, [&] {
        VideoFeed* feed = engine.remoteVideo(peerUid);
        const quint64 frames = feed ? feed->frameCount() : 0;
        const quint32 centre = frames > 0 ? centreColour(feed->frame()) : 0;
        say(QStringLiteral("status frames=%1 colour=%2 samples=%3 peak=%4")
                .arg(frames)
                .arg(centre, 6, 16, QLatin1Char('0'))
                .arg(engine.receivedAudioSamples())
                .arg(engine.receivedAudioPeak()));
    });
    status.start(200);
    auto running = join(engine, token, parser.value(channel), parser.value(uid).toUInt());
    return app.exec();
}
