/*
 * Builds the GStreamer pipelines that carry meeting media as RTP over loopback ports, Opus for
 * sound and VP8 for pictures. A MediaSender captures one source, encodes it and sends it to the
 * ports given to setTargets; a MediaReceiver binds three ports and decodes what arrives into two
 * video feeds and a count and peak of the audio. Samples come on GStreamer's streaming threads:
 * frames are queued to the feed's own thread, audio figures go through atomics. requireMedia
 * initialises GStreamer, so it has to succeed before either class is built.
 */
#include "core/calls/gst_meeting_media.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#pragma pop_macro("signals")

#include <QMetaObject>
#include <algorithm>
#include <cstdlib>

#include "core/calls/gst_pipeline.h"

namespace corvena::calls::meeting_media {

namespace {

// Both ends take these numbers from here: the payloader writes them as pt and the receiver's
// udpsrc caps name the same ones, so they have to change together.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

using gst::bindLoopback;
using gst::child;
using gst::frameOf;
using gst::hasPlugin;
using gst::parse;
using gst::play;
using gst::readFrom;

// Hands the frames of the named appsink to the feed. GStreamer gets the feed as a plain pointer
// without ownership, so the pipeline has to stop before the feed is destroyed.
void feedFrom(GstElement* pipeline, const char* sinkName, VideoFeed* feed) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_OK;
        }
        VideoFrame frame = frameOf(sample);
        gst_sample_unref(sample);
        auto* target = static_cast<VideoFeed*>(data);
        // The feed is the context: a call still queued when it goes is dropped.
        QMetaObject::invokeMethod(
            target, [target, frame = std::move(frame)]() mutable { target->push(std::move(frame)); },
            Qt::QueuedConnection);
        return GST_FLOW_OK;
    };
    GstElement* sink = child(pipeline, sinkName);
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feed, nullptr);
    gst_object_unref(sink);
}

// Picks the source by priority: a description, then a solid colour, then a test pattern. Only a
// described source gets the scaler and rate converter, because a real device may not offer the
// size and rate that the caps after it demand.
QString videoSource(const SendSource& source, SendKind kind) {
    if (!source.description.isEmpty()) {
        return source.description + QStringLiteral(" ! videoconvert ! videoscale ! videorate");
    }
    if (source.solidColour) {
        // The alpha byte is set because foreground-color is ARGB: 0x112233 becomes 0xFF112233,
        // written in decimal as 4279312947.
        return QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1")
            .arg(0xFF000000U | *source.solidColour);
    }
    return QStringLiteral("videotestsrc is-live=true pattern=") +
           (kind == SendKind::screen && source.pattern == u"ball" ? QStringLiteral("smpte") : source.pattern);
}

}  // namespace

void requireMedia() {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string text = error != nullptr ? error->message : "gst_init";
        g_clear_error(&error);
        throw RtcException(rtc_error::kNotReady, "media framework: " + text);
    }
    for (const char* needed :
         {"opusenc", "opusdec", "rtpopuspay", "vp8enc", "vp8dec", "rtpvp8pay", "udpsrc", "multiudpsink",
          "appsink", "audiotestsrc", "videotestsrc", "rtpjitterbuffer"}) {
        if (!hasPlugin(needed)) {
            throw RtcException(rtc_error::kNotReady, std::string("missing media element ") + needed);
        }
    }
}

// --- Sender ---------------------------------------------------------------------------

MediaSender::MediaSender(SendKind kind, SendSource source, VideoFeed* preview) : _kind(kind) {
    if (kind == SendKind::microphone) {
        const QString capture = !source.description.isEmpty()
                                    ? source.description
                                    : QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.4")
                                          .arg(source.toneHertz);
        // The arg call binds to the literal alone, so a percent sign in the capture description is
        // left as it is. setMuted finds the volume element by the name mute, and setTargets finds
        // the sink by the name out.
        _pipeline =
            parse(capture + QStringLiteral(" ! audioconvert ! audioresample ! "
                                           "audio/x-raw,rate=48000,channels=1 ! volume name=mute ! "
                                           "opusenc ! rtpopuspay pt=%1 ! multiudpsink name=out sync=false")
                                .arg(kOpusPayload));
    } else {
        // The tee splits the capture before the valve, so closing the gate stops the encoded
        // stream while the local preview goes on. Each branch has its own leaky queue of two
        // buffers, so a slow branch loses frames instead of holding up the other. A key frame
        // comes at least every 15 frames, once a second at 15 frames per second, which lets a
        // subscriber who joins late start decoding.
        _pipeline =
            parse(videoSource(source, kind) +
                  QStringLiteral(
                      " ! video/x-raw,width=%1,height=%2,framerate=%3/1 ! tee name=t "
                      "t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                      "video/x-raw,format=RGBA ! appsink name=preview sync=false max-buffers=2 drop=true "
                      "t. ! queue leaky=downstream max-size-buffers=2 ! valve name=gate ! videoconvert ! "
                      "vp8enc name=enc deadline=1 cpu-used=8 keyframe-max-dist=15 target-bitrate=%4 ! "
                      "rtpvp8pay pt=%5 ! multiudpsink name=out sync=false")
                      .arg(source.width)
                      .arg(source.height)
                      .arg(source.frameRate)
                      .arg(source.bitrate)
                      .arg(kVp8Payload));
        if (preview != nullptr) {
            feedFrom(_pipeline.get(), "preview", preview);
        }
    }
    play(_pipeline.get());
}

MediaSender::~MediaSender() = default;

// A muted microphone goes on sending, but silence; a muted camera or screen sends no new frames,
// as the valve drops them before the encoder.
void MediaSender::setMuted(bool muted) {
    _muted = muted;
    if (_kind == SendKind::microphone) {
        GstElement* mute = child(_pipeline.get(), "mute");
        g_object_set(mute, "mute", muted ? TRUE : FALSE, nullptr);
        gst_object_unref(mute);
    } else {
        GstElement* gate = child(_pipeline.get(), "gate");
        g_object_set(gate, "drop", muted ? TRUE : FALSE, nullptr);
        gst_object_unref(gate);
    }
}

// Applies only the difference, so a subscriber in both sets is not interrupted: going from {5004,
// 5006} to {5006, 5008} removes 5004 and adds 5008.
void MediaSender::setTargets(const std::set<quint16>& ports) {
    GstElement* out = child(_pipeline.get(), "out");
    for (const quint16 port : _targets) {
        if (!ports.contains(port)) {
            g_signal_emit_by_name(out, "remove", "127.0.0.1", static_cast<gint>(port));
        }
    }
    for (const quint16 port : ports) {
        if (!_targets.contains(port)) {
            g_signal_emit_by_name(out, "add", "127.0.0.1", static_cast<gint>(port));
        }
    }
    gst_object_unref(out);
    _targets = ports;
}

void MediaSender::setBitrate(int bitsPerSecond) {
    // The microphone pipeline has no element named enc, so it must return before the lookup.
    if (_kind == SendKind::microphone || bitsPerSecond <= 0) {
        return;
    }
    GstElement* encoder = child(_pipeline.get(), "enc");
    g_object_set(encoder, "target-bitrate", bitsPerSecond, nullptr);
    gst_object_unref(encoder);
}

// Drains the bus and keeps the last error text, so a second call gives nothing until a new error
// comes. gst_bus_pop_filtered also discards the other messages it passes.
std::optional<QString> MediaSender::takeError() {
    GstBus* bus = gst_element_get_bus(_pipeline.get());
    std::optional<QString> text;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = QString::fromUtf8(error != nullptr ? error->message : "media error");
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// --- Receiver -------------------------------------------------------------------------

MediaReceiver::MediaReceiver() {
    // The sockets are bound before the pipelines exist, so the ports are known when the
    // constructor returns and can be announced at once.
    GSocket* audioSocket = bindLoopback(_ports.audioPort);
    GSocket* videoSocket = bindLoopback(_ports.videoPort);
    GSocket* screenSocket = bindLoopback(_ports.screenPort);
    _audio =
        parse(QStringLiteral("udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=48000,"
                             "encoding-name=OPUS,payload=%1\" ! rtpjitterbuffer latency=60 ! rtpopusdepay ! "
                             "opusdec plc=true ! audioconvert ! audioresample ! "
                             "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                             "appsink name=sink sync=false emit-signals=false")
                  .arg(kOpusPayload));
    const QString video = QStringLiteral(
                              "udpsrc name=src caps=\"application/x-rtp,media=video,clock-rate=90000,"
                              "encoding-name=VP8,payload=%1\" ! rtpjitterbuffer latency=60 ! rtpvp8depay ! "
                              "vp8dec ! videoconvert ! video/x-raw,format=RGBA ! "
                              "appsink name=sink sync=false max-buffers=2 drop=true")
                              .arg(kVp8Payload);
    _video = parse(video);
    _screenVideo = parse(video);
    for (auto [pipeline, socket] :
         {std::pair{_audio.get(), audioSocket}, std::pair{_video.get(), videoSocket},
          std::pair{_screenVideo.get(), screenSocket}}) {
        readFrom(pipeline, socket);
    }
    GstAppSinkCallbacks audioCallbacks{};
    audioCallbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_OK;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The size is in bytes and the caps fix mono S16LE: 1920 bytes are 960 samples, 20 ms
            // at 48 kHz.
            static_cast<MediaReceiver*>(data)->audioArrived(reinterpret_cast<const qint16*>(map.data),
                                                            map.size / sizeof(qint16));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    GstElement* audioSink = child(_audio.get(), "sink");
    gst_app_sink_set_callbacks(GST_APP_SINK(audioSink), &audioCallbacks, this, nullptr);
    gst_object_unref(audioSink);
    feedFrom(_video.get(), "sink", &_camera);
    feedFrom(_screenVideo.get(), "sink", &_screen);
    play(_audio.get());
    play(_video.get());
    play(_screenVideo.get());
}

MediaReceiver::~MediaReceiver() {
    // Stop the streams before the feeds they write into go.
    _audio.reset();
    _video.reset();
    _screenVideo.reset();
}

void MediaReceiver::audioArrived(const qint16* samples, std::size_t count) {
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    _samples += count;
    // takeAudioPeak may reset the peak from another thread in between. A failed exchange reloads
    // seen, and the loop ends once the stored peak is at least this buffer's: 900 against a stored
    // 1200 changes nothing.
    int seen = _peak.load();
    while (peak > seen && !_peak.compare_exchange_weak(seen, peak)) {
    }
}

}  // namespace corvena::calls::meeting_media
