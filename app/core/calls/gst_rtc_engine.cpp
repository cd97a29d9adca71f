/*
 * Runs a call over up to four GStreamer pipelines: one receiver and one sender each for Opus audio
 * and VP8 video, as RTP on loopback UDP. joinChannel builds the receivers first, because the ports
 * they bind are what signalling announces to the others. Peers reported by signalling become
 * destinations on the senders' multiudpsink elements. Sample callbacks run on GStreamer's
 * streaming threads: audio goes into atomic counters, while video frames are queued to the thread
 * of the object that takes them. stopAll tears the pipelines down and is shared by leaving,
 * releasing and destruction.
 */
#include "core/calls/gst_rtc_engine.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "core/calls/gst_pipeline.h"

namespace corvena::calls {

namespace {

// Both numbers lie in RTP's dynamic range (96 to 127) and identify no codec by themselves. The
// sender's pt and the receiver's caps must therefore use the same constant, or the packets do not
// match what the receiver expects.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

using gst::bindLoopback;
using gst::child;
using gst::frameOf;
using gst::hasPlugin;
using gst::parse;
using gst::Pipeline;
using gst::play;
using gst::readFrom;

}  // namespace

// "In" pipelines receive and "out" pipelines send. An empty handle means not built, and the build
// methods, the bus polling and runningPipelines all rely on that. The two ports belong to the
// receivers and are handed to signalling on joining.
struct GstRtcEngine::Pipelines {
    Pipeline audioIn;
    Pipeline videoIn;
    Pipeline audioOut;
    Pipeline videoOut;
    quint16 audioPort = 0;
    quint16 videoPort = 0;
    // Drives pollBuses every 100 ms, so a pipeline error reaches the handlers about that much
    // later at worst while the event loop is free. It is started whenever a pipeline is played and
    // stopped by stopAll.
    QTimer busTimer;
};

GstRtcEngine::GstRtcEngine(GstRtcEngineOptions options, QObject* parent)
    : GstMediaEngine(parent), _options(std::move(options)), _pipes(std::make_unique<Pipelines>()) {
    _pipes->busTimer.setInterval(100);
    connect(&_pipes->busTimer, &QTimer::timeout, this, &GstRtcEngine::pollBuses);
}

// The callbacks hold plain pointers to this engine and its local feed, so the pipelines must stop
// before either is destroyed.
GstRtcEngine::~GstRtcEngine() {
    stopAll();
}

QCoro::Task<> GstRtcEngine::initialize(RtcEngineContext context) {
    startMedia(context.appId, {"opusenc", "opusdec", "rtpopuspay", "vp8enc", "vp8dec", "rtpvp8pay", "udpsrc",
                               "multiudpsink", "appsink", "audiotestsrc", "videotestsrc", "rtpjitterbuffer"});
    // joinChannel calls this factory without testing it, and calling an empty std::function
    // throws. Checking before _initialized is set keeps an engine without signalling from being
    // marked ready.
    if (!_options.signalling) {
        throw RtcException(rtc_error::kNotReady, "no signalling for the engine");
    }
    _initialized = true;
    co_return;
}

// The flag lets buildSenders make the video pipeline before a channel is joined. Audio still waits
// for the join, and without _videoEnabled nothing is built.
void GstRtcEngine::previewLocalMedia() {
    _previewing = true;
    buildSenders();
}

QCoro::Task<> GstRtcEngine::announceMute(bool audio, bool muted) {
    // Before the join has completed, this sends nothing and finishes at once.
    if (_joined && _signalling) {
        auto telling = _signalling->announceMute(audio, muted);
        co_await std::move(telling);
    }
}

// --- Pipelines ----------------------------------------------------------------------

void GstRtcEngine::audioArrived(const qint16* samples, std::size_t count) {
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Widening to int comes before abs, since -32768 becomes 32768, which a qint16 cannot
        // hold.
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    _audioSamples += count;
    int seen = _audioPeak.load();
    // Raises the stored peak without a lock. A failed exchange reloads seen, so the loop ends once
    // the stored value is at least as high. With 500 stored and a peak of 900, 900 is written; if
    // 1000 got in first, seen becomes 1000 and nothing is written.
    while (peak > seen && !_audioPeak.compare_exchange_weak(seen, peak)) {
    }
}

void GstRtcEngine::buildReceivers() {
    // The two receivers are built together, so the audio handle stands for both and a repeated
    // call changes nothing.
    if (_pipes->audioIn) {
        return;
    }
    GSocket* audioSocket = bindLoopback(_pipes->audioPort);
    GSocket* videoSocket = bindLoopback(_pipes->videoPort);
    // Without playback the tee below has a single branch, to the appsink, so received audio is
    // still decoded and counted on a machine with no sound server.
    const bool playing = _options.playAudio && gst::soundServerRunning();
    // The caps have to be spelled out because bare RTP over UDP does not describe its codec. The
    // jitter buffer holds packets for 60 ms to put them back in order, and plc lets the decoder
    // fill gaps left by lost ones. The S16LE mono format before the tee is what audioArrived
    // depends on when it reads the bytes as qint16. Each tee branch has its own queue, so one does
    // not block the other.
    const QString audio = QStringLiteral(
                              "udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=48000,"
                              "encoding-name=OPUS,payload=%1\" ! rtpjitterbuffer latency=60 ! rtpopusdepay ! "
                              "opusdec plc=true ! audioconvert ! audioresample ! "
                              "audio/x-raw,format=S16LE,rate=48000,channels=1 ! tee name=t "
                              "t. ! queue ! appsink name=sink sync=false emit-signals=false")
                              .arg(kOpusPayload) +
                          (playing ? QStringLiteral(" t. ! queue ! pulsesink sync=false") : QString());
    // The appsink keeps at most two decoded pictures and drops the oldest when they are not taken
    // in time, which bounds delay and memory.
    const QString video =
        QStringLiteral(
            "udpsrc name=src caps=\"application/x-rtp,media=video,clock-rate=90000,"
            "encoding-name=VP8,payload=%1\" ! rtpjitterbuffer latency=60 ! rtpvp8depay ! vp8dec ! "
            "videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false max-buffers=2 "
            "drop=true")
            .arg(kVp8Payload);
    _pipes->audioIn = parse(audio);
    _pipes->videoIn = parse(video);
    // Each source gets its already bound socket before it plays, so it listens on the very port
    // that joinChannel announces.
    for (auto [pipeline, socket] :
         {std::pair{_pipes->audioIn.get(), audioSocket}, std::pair{_pipes->videoIn.get(), videoSocket}}) {
        readFrom(pipeline, socket);
    }

    GstAppSinkCallbacks audioCallbacks{};
    // Runs on the pipeline's streaming thread, so it touches only the atomics behind audioArrived.
    // A pull can return null when the stream is ending. The byte size is halved to count samples:
    // 1920 bytes are 960 samples, or 20 ms at 48 kHz. The buffer must be unmapped before its
    // sample is released.
    audioCallbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_OK;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            static_cast<GstRtcEngine*>(data)->audioArrived(reinterpret_cast<const qint16*>(map.data),
                                                           map.size / sizeof(qint16));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    GstElement* audioSink = child(_pipes->audioIn.get(), "sink");
    // GStreamer copies the callbacks structure, so the local one may go out of scope; the engine
    // pointer passed with it must stay valid until the pipeline stops.
    gst_app_sink_set_callbacks(GST_APP_SINK(audioSink), &audioCallbacks, this, nullptr);
    gst_object_unref(audioSink);

    GstAppSinkCallbacks videoCallbacks{};
    videoCallbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_OK;
        }
        VideoFrame frame = frameOf(sample);
        gst_sample_unref(sample);
        auto* engine = static_cast<GstRtcEngine*>(data);
        // Moves the frame from the streaming thread to the engine's thread, where the feeds and
        // handlers are used. With the engine as context, Qt discards a call still queued when the
        // engine is destroyed.
        QMetaObject::invokeMethod(
            engine,
            [engine, frame = std::move(frame)]() mutable { engine->remoteFrameArrived(std::move(frame)); },
            Qt::QueuedConnection);
        return GST_FLOW_OK;
    };
    GstElement* videoSink = child(_pipes->videoIn.get(), "sink");
    gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &videoCallbacks, this, nullptr);
    gst_object_unref(videoSink);

    play(_pipes->audioIn.get());
    play(_pipes->videoIn.get());
    _pipes->busTimer.start();
}

// Can be called repeatedly: it adds whichever sender is wanted and still absent, then reapplies
// the switches and the destinations. After a preview, for example, joining adds the audio pipeline
// and keeps the video one that already runs.
void GstRtcEngine::buildSenders() {
    const bool wantAudio = _audioEnabled && _joined;
    const bool wantVideo = _videoEnabled && (_joined || _previewing);
    if (wantAudio && !_pipes->audioOut) {
        // A tone replaces the microphone unless devices are wanted, a sound server runs and the
        // pulsesrc plugin exists.
        const bool microphone = _options.useDevices && gst::soundServerRunning() && hasPlugin("pulsesrc");
        const QString source = microphone
                                   ? QStringLiteral("pulsesrc")
                                   : QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.4")
                                         .arg(_options.toneHertz);
        // The names "mute" and "out" are looked up later, by applyPublishing and by the code that
        // manages destinations, so they must stay as they are. The sink starts with no
        // destination; the loop at the end of this method adds the peers.
        _pipes->audioOut = parse(
            source + QStringLiteral(" ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                                    "volume name=mute ! opusenc ! rtpopuspay pt=%1 ! "
                                    "multiudpsink name=out sync=false")
                         .arg(kOpusPayload));
        play(_pipes->audioOut.get());
        _pipes->busTimer.start();
    }
    if (wantVideo && !_pipes->videoOut) {
        QString source;
        // A solid colour takes precedence over the camera, and the test pattern is the fallback.
        // The OR sets the alpha byte to opaque: 0x102030 becomes 0xFF102030, written into the
        // description as decimal 4279246896.
        if (_options.solidColour) {
            source = QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1")
                         .arg(0xFF000000U | *_options.solidColour);
        } else if (_options.useDevices && QFile::exists(QStringLiteral("/dev/video0")) &&
                   hasPlugin("v4l2src")) {
            source = QStringLiteral("v4l2src device=/dev/video0 ! videoconvert ! videoscale ! videorate");
        } else {
            source = QStringLiteral("videotestsrc is-live=true pattern=") + _options.pattern;
        }
        // The tee splits before the valve, so closing the valve stops sending while the local
        // preview keeps running. Both queues leak old frames, so a slow branch skips pictures
        // instead of holding up the source. At 15 frames a second, a key frame at least every 15
        // frames lets a peer who joins midway start decoding within about a second.
        _pipes->videoOut = parse(
            source + QStringLiteral(" ! video/x-raw,width=320,height=240,framerate=15/1 ! tee name=t "
                                    "t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                                    "video/x-raw,format=RGBA ! appsink name=preview sync=false max-buffers=2 "
                                    "drop=true "
                                    "t. ! queue leaky=downstream max-size-buffers=2 ! valve name=gate ! "
                                    "videoconvert ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=15 "
                                    "target-bitrate=400000 ! rtpvp8pay pt=%1 ! multiudpsink name=out "
                                    "sync=false")
                         .arg(kVp8Payload));
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(sink);
            if (sample == nullptr) {
                return GST_FLOW_OK;
            }
            VideoFrame frame = frameOf(sample);
            gst_sample_unref(sample);
            auto* feed = static_cast<VideoFeed*>(data);
            // The preview goes straight to the local feed, queued to the feed's own thread rather
            // than pushed from the streaming thread.
            QMetaObject::invokeMethod(
                feed, [feed, frame = std::move(frame)]() mutable { feed->push(std::move(frame)); },
                Qt::QueuedConnection);
            return GST_FLOW_OK;
        };
        GstElement* preview = child(_pipes->videoOut.get(), "preview");
        gst_app_sink_set_callbacks(GST_APP_SINK(preview), &callbacks, &_localFeed, nullptr);
        gst_object_unref(preview);
        play(_pipes->videoOut.get());
        _pipes->busTimer.start();
    }
    // New elements start with their own defaults, so the stored mute and publish switches are
    // applied again on each pass.
    applyPublishing();
    // Peers that signalling reported while the join was still under way were only stored; this
    // loop is where they become destinations.
    for (const auto& [uid, endpoint] : _peers) {
        for (auto [pipeline, port] : {std::pair{_pipes->audioOut.get(), endpoint.audioPort},
                                      std::pair{_pipes->videoOut.get(), endpoint.videoPort}}) {
            if (pipeline == nullptr) {
                continue;
            }
            GstElement* out = child(pipeline, "out");
            // Removing first keeps one entry per peer however often this runs.
            g_signal_emit_by_name(out, "remove", "127.0.0.1", static_cast<gint>(port));
            g_signal_emit_by_name(out, "add", "127.0.0.1", static_cast<gint>(port));
            gst_object_unref(out);
        }
    }
}

void GstRtcEngine::applyPublishing() {
    // Options left unset count as broadcaster and as publishing, so default options send both
    // media.
    const bool broadcaster = _media.clientRole.value_or(ClientRole::broadcaster) == ClientRole::broadcaster;
    if (_pipes->audioOut) {
        const bool sending = broadcaster && _media.publishMicrophoneTrack.value_or(true) && !_microphoneMuted;
        GstElement* mute = child(_pipes->audioOut.get(), "mute");
        // Muting keeps the audio pipeline and its packets going, with silence in them.
        g_object_set(mute, "mute", sending ? FALSE : TRUE, nullptr);
        gst_object_unref(mute);
    }
    if (_pipes->videoOut) {
        const bool sending = broadcaster && _media.publishCameraTrack.value_or(true) && _localVideoEnabled;
        GstElement* gate = child(_pipes->videoOut.get(), "gate");
        // Unlike the audio mute, a closed valve drops the frames before they reach the encoder, so
        // no video is sent at all.
        g_object_set(gate, "drop", sending ? FALSE : TRUE, nullptr);
        gst_object_unref(gate);
    }
}

void GstRtcEngine::remoteFrameArrived(VideoFrame frame) {
    // A frame queued earlier can arrive after the peer has left or the engine was released; it is
    // dropped here.
    if (!_remoteUid || _released) {
        return;
    }
    remoteVideo(*_remoteUid)->push(std::move(frame));
    // Reports decoding once per remote user, on the first frame. addPeer and removePeer clear the
    // flag when the shown user changes.
    if (!_remoteDecoding) {
        _remoteDecoding = true;
        if (_handler.onRemoteVideoStateChanged) {
            _handler.onRemoteVideoStateChanged(*_remoteUid, RemoteVideoState::decoding, 0);
        }
    }
}

void GstRtcEngine::pollBuses() {
    for (GstElement* pipeline :
         {_pipes->audioIn.get(), _pipes->videoIn.get(), _pipes->audioOut.get(), _pipes->videoOut.get()}) {
        if (pipeline == nullptr) {
            continue;
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        // Empties the bus of errors on each tick; the filtered pop discards messages of other
        // types that it passes on the way.
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = QString::fromUtf8(error != nullptr ? error->message : "media error");
            g_clear_error(&error);
            gst_message_unref(message);
            qWarning().noquote() << "[RuvexRTC] pipeline error:" << text;
            if (_handler.onError) {
                _handler.onError(rtc_error::kMediaPipeline, text);
            }
            // A failed audio sender is reported twice, as a general error and as a local audio
            // state, so a page watching only the microphone also learns of it.
            if (pipeline == _pipes->audioOut.get() && _handler.onLocalAudioStateChanged) {
                _handler.onLocalAudioStateChanged(LocalAudioState::failed, rtc_error::kMediaPipeline);
            }
        }
        gst_object_unref(bus);
    }
}

// Counts handles that are set, without asking GStreamer for their state, so a pipeline that has
// reported an error still counts until stopAll.
int GstRtcEngine::runningPipelines() const {
    int count = 0;
    for (const Pipeline* pipeline :
         {&_pipes->audioIn, &_pipes->videoIn, &_pipes->audioOut, &_pipes->videoOut}) {
        count += *pipeline ? 1 : 0;
    }
    return count;
}

// Leaves _joined and _peers alone, so callers clear those themselves. The emptied handles make the
// next join bind new sockets and build new receivers.
void GstRtcEngine::stopAll() {
    _pipes->busTimer.stop();
    // Setting a pipeline to NULL joins its streaming threads, so no callback outlives this.
    _pipes->audioOut.reset();
    _pipes->videoOut.reset();
    _pipes->audioIn.reset();
    _pipes->videoIn.reset();
    _previewing = false;
}

// --- The channel --------------------------------------------------------------------

QCoro::Task<> GstRtcEngine::joinChannel(QString token, QString channel, std::uint32_t uid,
                                        ChannelMediaOptions options) {
    requireInitialized();
    if (_joined) {
        throw RtcException(rtc_error::kFailed, "already in a channel");
    }
    if (channel.isEmpty() || uid == 0) {
        throw RtcException(rtc_error::kInvalidArgument, "channel and uid are required");
    }
    _media = options;
    _channel = channel;
    _uid = uid;
    if (_handler.onConnectionStateChanged) {
        _handler.onConnectionStateChanged(ConnectionState::connecting, ConnectionReason::connecting);
    }
    // Must come before signalling's join, which announces the ports bound here.
    buildReceivers();
    _signalling = _options.signalling();
    // Connected before the join request goes out, so that peers announced while it is still
    // pending are not missed.
    connect(_signalling.get(), &RtcSignalling::peerJoined, this,
            [this](std::uint32_t peer, MediaEndpoint endpoint) { addPeer(peer, endpoint); });
    connect(_signalling.get(), &RtcSignalling::peerLeft, this,
            [this](std::uint32_t peer, bool quit) { removePeer(peer, quit); });
    connect(_signalling.get(), &RtcSignalling::peerMuted, this,
            [this](std::uint32_t peer, bool audio, bool muted) {
                const auto& event = audio ? _handler.onUserMuteAudio : _handler.onUserMuteVideo;
                if (event) {
                    event(peer, muted);
                }
            });
    // The engine may be destroyed while the join waits; this pointer then turns null and tells the
    // resumed coroutine not to touch members.
    const QPointer<GstRtcEngine> self(this);
    try {
        auto joining =
            _signalling->join(channel, token, uid, MediaEndpoint{_pipes->audioPort, _pipes->videoPort});
        co_await std::move(joining);
    } catch (const RtcException&) {
        if (self && _handler.onConnectionStateChanged) {
            _handler.onConnectionStateChanged(ConnectionState::failed, ConnectionReason::invalidToken);
        }
        throw;
    }
    if (!self || _released) {
        co_return;
    }
    // Set before buildSenders, which makes no audio sender without it.
    _joined = true;
    buildSenders();
    // Success is reported from the event loop, after this coroutine has had the chance to finish.
    // The flag is tested again because a leave may come first.
    QTimer::singleShot(0, this, [this] {
        if (!_joined) {
            return;
        }
        if (_handler.onConnectionStateChanged) {
            _handler.onConnectionStateChanged(ConnectionState::connected, ConnectionReason::joinSuccess);
        }
        if (_handler.onJoinChannelSuccess) {
            _handler.onJoinChannelSuccess(_channel, _uid);
        }
    });
}

void GstRtcEngine::addPeer(std::uint32_t uid, MediaEndpoint endpoint) {
    // A peer is accepted during joining too, when _signalling is already set and _joined is not.
    if (!_joined && !_signalling) {
        return;
    }
    _peers[uid] = endpoint;
    // The first peer takes the single remote slot to which all received video is credited; later
    // peers become destinations without replacing it.
    if (!_remoteUid) {
        _remoteUid = uid;
        _remoteDecoding = false;
    }
    if (_joined) {
        buildSenders();
    }
    if (_handler.onUserJoined) {
        _handler.onUserJoined(uid);
    }
}

void GstRtcEngine::removePeer(std::uint32_t uid, bool quit) {
    const auto found = _peers.find(uid);
    if (found == _peers.end()) {
        return;
    }
    // The destinations are removed while the stored ports are still at hand. An unknown uid has
    // already returned above, so a repeated departure gives no second event.
    for (auto [pipeline, port] : {std::pair{_pipes->audioOut.get(), found->second.audioPort},
                                  std::pair{_pipes->videoOut.get(), found->second.videoPort}}) {
        if (pipeline != nullptr) {
            GstElement* out = child(pipeline, "out");
            g_signal_emit_by_name(out, "remove", "127.0.0.1", static_cast<gint>(port));
            gst_object_unref(out);
        }
    }
    _peers.erase(found);
    // The slot then stays empty until the next addPeer, even if other peers remain.
    if (_remoteUid == uid) {
        _remoteUid.reset();
        _remoteDecoding = false;
    }
    if (_handler.onUserOffline) {
        _handler.onUserOffline(uid, quit ? UserOfflineReason::quit : UserOfflineReason::dropped);
    }
}

QCoro::Task<> GstRtcEngine::updateChannelMediaOptions(ChannelMediaOptions options) {
    requireInitialized();
    // Replaces the whole set, so an option the caller leaves unset goes back to its default
    // instead of keeping its earlier value.
    _media = options;
    applyPublishing();
    co_return;
}

QCoro::Task<> GstRtcEngine::renewToken(QString token) {
    requireInitialized();
    if (!_signalling) {
        throw RtcException(rtc_error::kNotReady, "not in a channel");
    }
    auto renewing = _signalling->renew(token);
    co_await std::move(renewing);
}

QCoro::Task<> GstRtcEngine::leaveChannel() {
    if (!_signalling) {
        co_return;
    }
    // Moving the link into a local keeps it alive through the wait below, and makes a second leave
    // return at once.
    auto signalling = std::move(_signalling);
    _joined = false;
    _peers.clear();
    _remoteUid.reset();
    stopAll();
    // A failed leave is held back until the disconnected state has been reported, then thrown on
    // to the caller. The pipelines have stopped by then either way.
    std::exception_ptr failure;
    try {
        auto leaving = signalling->leave();
        co_await std::move(leaving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_handler.onConnectionStateChanged) {
        _handler.onConnectionStateChanged(ConnectionState::disconnected, ConnectionReason::leaveChannel);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> GstRtcEngine::release() {
    if (_released) {
        co_return;
    }
    // Set first, so a second release returns at once and frames still queued are dropped. Clearing
    // the handlers next means the owner hears no events from the teardown.
    _released = true;
    _handler = {};
    _joined = false;
    stopAll();
    if (_signalling) {
        auto signalling = std::move(_signalling);
        try {
            auto leaving = signalling->leave();
            co_await std::move(leaving);
        } catch (const std::exception& failure) {
            qDebug().noquote() << "[RuvexRTC] leave on release failed:" << failure.what();
        }
    }
}

// --- Names for the debug lines ------------------------------------------------------

QString toString(ConnectionState state) {
    // The state's numeric value is the index, so the names must stay in the enum's order, with one
    // for each value. The two tables below follow the same rule.
    static const char* const names[] = {"DISCONNECTED", "CONNECTING", "CONNECTED", "RECONNECTING", "FAILED"};
    return QString::fromLatin1(names[static_cast<int>(state)]);
}

QString toString(ConnectionReason reason) {
    static const char* const names[] = {"CONNECTING",       "JOIN_SUCCESS",  "INTERRUPTED",
                                        "BANNED_BY_SERVER", "JOIN_FAILED",   "LEAVE_CHANNEL",
                                        "INVALID_TOKEN",    "TOKEN_EXPIRED", "LOST"};
    return QString::fromLatin1(names[static_cast<int>(reason)]);
}

QString toString(LocalAudioState state) {
    static const char* const names[] = {"STOPPED", "RECORDING", "ENCODING", "FAILED"};
    return QString::fromLatin1(names[static_cast<int>(state)]);
}

}  // namespace corvena::calls
