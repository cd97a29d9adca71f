/*
 * Runs each peer connection as one GStreamer pipeline around a webrtcbin, and plays received audio
 * through a separate mixing pipeline. A publisher's whole send chain is parsed in the constructor,
 * while a subscriber starts with a bare webrtcbin and gains a decoder and an appsink as streams
 * appear. Negotiation blocks the caller: offer() and later acceptAnswer() for a publisher,
 * answer() for a subscriber, with candidates travelling separately in both directions. Candidates,
 * states and pictures are posted from GStreamer's threads to the peer's thread; decoded audio goes
 * straight from the streaming thread into the speaker's appsrc, so that input must outlive the
 * peer.
 */
#include "core/calls/gst_webrtc_peer.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSize>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace corvena::calls {

namespace {

// Both numbers lie in RTP's dynamic range (96 to 127) and must differ, because max-bundle carries
// audio and video over one transport. The video number stands for whichever codec encoderChain
// picks, H.264 or VP8.
constexpr int kOpusPayload = 111;
constexpr int kVideoPayload = 102;
// Each audio packet carries its level, so that the media server tells who is talking.
constexpr int kAudioLevelExtension = 1;
// Ends up in the audio caps as extmap-1, so the number above and this URI reach the offer
// together.
constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

using gst::child;
using gst::hasPlugin;

// Runs on the peer's thread; the pipeline is stopped (and its threads
// joined) before the peer goes, so `peer` outlives every call posted here.
template <typename Function>
void post(GstWebRtcPeer* peer, Function function) {
    // Queued even if the caller is already on the peer's thread, so a callback never runs inside
    // the GStreamer call that caused it. It needs a running event loop on that thread.
    QMetaObject::invokeMethod(peer, std::move(function), Qt::QueuedConnection);
}

// The reply of a webrtcbin action that is waited for at once.
const GstStructure* waitFor(GstPromise* promise) {
    // Blocks the calling thread until the promise is settled. The reply stays owned by the
    // promise, so callers take what they need from it before they unref the promise.
    gst_promise_wait(promise);
    return gst_promise_get_reply(promise);
}

// Parses SDP text into a description that the caller must free. Text that does not parse ends in
// an exception, with nothing left allocated.
GstWebRTCSessionDescription* descriptionOf(GstWebRTCSDPType type, const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                     static_cast<guint>(text.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw RtcException(rtc_error::kFailed, "the media server's session description does not parse");
    }
    // The description takes over the message, which is why only the failed parse above frees the
    // message itself.
    return gst_webrtc_session_description_new(type, message);
}

QString textOf(GstWebRTCSessionDescription* description) {
    gchar* text = gst_sdp_message_as_text(description->sdp);
    // fromUtf8 copies the text, so GLib's buffer can be freed right after.
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    return sdp;
}

// Waits until webrtcbin has dealt with the description, so that createLocal hands out its text
// only afterwards. The description remains the caller's to free.
void setLocal(GstElement* webrtc, GstWebRTCSessionDescription* description) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", description, promise);
    waitFor(promise);
    gst_promise_unref(promise);
}

void setRemote(GstElement* webrtc, GstWebRTCSessionDescription* description) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
    const GstStructure* reply = waitFor(promise);
    GError* error = nullptr;
    // webrtcbin reports a refused description as an "error" field of the reply. gst_structure_get
    // hands out a copy of it, which outlives the promise and has to be cleared here.
    if (reply != nullptr && gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    }
    gst_promise_unref(promise);
    if (error != nullptr) {
        // Copied first, because g_clear_error frees the message that the exception needs.
        const std::string text = error->message;
        g_clear_error(&error);
        throw RtcException(rtc_error::kFailed, "remote description: " + text);
    }
}

// create-offer or create-answer, set as the local description.
QString createLocal(GstElement* webrtc, const char* action, const char* field, GstWebRTCSDPType) {
    // `action` names the webrtcbin signal and `field` the entry of its reply that holds the
    // description: "create-offer" goes with "offer", "create-answer" with "answer".
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, action, nullptr, promise);
    const GstStructure* reply = waitFor(promise);
    GstWebRTCSessionDescription* description = nullptr;
    if (reply != nullptr) {
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
    gst_promise_unref(promise);
    // Stays null when there is no reply or the reply lacks the field, as it does when webrtcbin
    // answers with an error.
    if (description == nullptr) {
        throw RtcException(rtc_error::kMediaPipeline, std::string("webrtc: no ") + field);
    }
    // Setting the local description starts ICE gathering. The text returned below was created
    // before that, so the candidates found from here on reach the other side through onCandidate.
    setLocal(webrtc, description);
    QString sdp = textOf(description);
    gst_webrtc_session_description_free(description);
    return sdp;
}

// `ssrc` fixes the stream's SSRC when not 0 (each copy of a simulcast video has its own).
QString encoderChain(int kilobits, int keyInterval, quint32 ssrc = 0) {
    // The leading space matters, since the text is glued to the payload number: "pt=%1%2" becomes
    // "pt=102" without an SSRC and "pt=102 ssrc=7" with 7.
    const QString fixedSsrc = ssrc != 0 ? QStringLiteral(" ssrc=%1").arg(ssrc) : QString();
    // config-interval=-1 repeats the H.264 parameter sets with every key frame, so a member who
    // joins late can start decoding at any of them. The closing caps let webrtcbin know codec and
    // payload before a packet flows.
    const QString h264 =
        QStringLiteral(
            " ! video/x-h264,profile=constrained-baseline ! rtph264pay config-interval=-1 "
            "aggregate-mode=zero-latency pt=%1%2 ! application/x-rtp,media=video,encoding-name=H264,"
            "clock-rate=90000,payload=%1")
            .arg(kVideoPayload)
            .arg(fixedSsrc);
    // H.264 is preferred and VP8 is what remains. videoEncoder() must test the plugins in this
    // same order, because the constructor relies on its answer to know which codec is sent.
    if (hasPlugin("x264enc")) {
        // Two threads: x264's own choice (one and a half per core, sliced)
        // costs more than twice the CPU for a call-sized picture.
        return QStringLiteral(
                   "x264enc tune=zerolatency speed-preset=ultrafast threads=2 bitrate=%1 key-int-max=%2 "
                   "bframes=0")
                   .arg(kilobits)
                   .arg(keyInterval) +
               h264;
    }
    // x264enc counts its bitrate in kilobits, openh264enc and vp8enc in bits: 1200 stays 1200
    // above and becomes 1200000 here and below.
    if (hasPlugin("openh264enc")) {
        return QStringLiteral("openh264enc bitrate=%1 gop-size=%2").arg(kilobits * 1000).arg(keyInterval) +
               h264;
    }
    return QStringLiteral(
               "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=%2 target-bitrate=%1 ! rtpvp8pay pt=%3%4 ! "
               "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=%3")
        .arg(kilobits * 1000)
        .arg(keyInterval)
        .arg(kVideoPayload)
        .arg(fixedSsrc);
}

// What goes from the camera's gate into webrtcbin: one encoder, or with a
// low layer two, whose streams share the one video pad through a funnel.
QString sentVideo(const PublishedMedia& media, const std::optional<SimulcastSsrcs>& simulcast) {
    // The key frame interval is given in pictures, so twice the frame rate means at most two
    // seconds between key frames: 60 at 30 frames a second. Without a low layer no SSRC is fixed
    // and the payloader chooses one.
    if (!simulcast || !media.lowLayer) {
        return encoderChain(media.videoKilobits, media.framesPerSecond * 2) + QStringLiteral(" ! webrtc. ");
    }
    // Each branch has its own leaky queue, so an encoder that falls behind loses its oldest
    // waiting pictures instead of stalling the tee and the other layer. Each layer gets its own
    // SSRC, the only thing that tells the two apart after the funnel. preferSentCodec looks the
    // funnel up by its name.
    const VideoLayer& low = *media.lowLayer;
    return QStringLiteral(
               "tee name=layers rtpfunnel name=funnel ! webrtc. "
               "layers. ! queue leaky=downstream max-size-buffers=4 ! %1 ! funnel. "
               "layers. ! queue leaky=downstream max-size-buffers=4 ! videoscale ! videorate ! "
               "video/x-raw,width=%3,height=%4,framerate=%5/1 ! %2 ! funnel. ")
        .arg(encoderChain(media.videoKilobits, media.framesPerSecond * 2, simulcast->high),
             encoderChain(low.kilobits, low.framesPerSecond * 2, simulcast->low))
        .arg(low.width)
        .arg(low.height)
        .arg(low.framesPerSecond);
}

// At most 360 lines, in the sent picture's shape (even sides for I420).
QSize previewSize(const PublishedMedia& media) {
    // 1280x720 becomes 1280 * 360 / 720 = 640 by 360. For 1000x710 the division gives 507, and "/
    // 2 * 2" lowers it to 506. A picture of 360 lines or fewer keeps its size, so nothing is
    // scaled up.
    constexpr int kLines = 360;
    if (media.height <= kLines) {
        return {media.width, media.height};
    }
    return {media.width * kLines / media.height / 2 * 2, kLines};
}

// Serves both the publisher's preview and a subscriber's received video; either way the user data
// must be the GstWebRtcPeer. The appsink copies the struct, so callers may pass a local one.
GstAppSinkCallbacks frameCallbacks() {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        // Null at end of stream or once the sink is stopping, which is no error for the stream.
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_OK;
        }
        VideoFrame frame = gst::frameOf(sample);
        gst_sample_unref(sample);
        auto* peer = static_cast<GstWebRtcPeer*>(data);
        // onFrame is looked at only inside the posted call, on the peer's thread, so it can be set
        // or cleared there without a lock.
        post(peer, [peer, frame = std::move(frame)]() mutable {
            if (peer->onFrame) {
                peer->onFrame(std::move(frame));
            }
        });
        return GST_FLOW_OK;
    };
    return callbacks;
}

}  // namespace

// Names the encoder that encoderChain will pick, so the order of the checks must stay the same in
// both.
QString GstWebRtcPeer::videoEncoder() {
    return hasPlugin("x264enc")
               ? QStringLiteral("x264enc")
               : (hasPlugin("openh264enc") ? QStringLiteral("openh264enc") : QStringLiteral("vp8enc"));
}

// webrtcdsp finds its echo probe by element name, so the object's address in hexadecimal keeps two
// speakers in one process apart. The probe sits behind the mixer, right before the output, and so
// hears the sum of all members as it is played. _probe must be initialised before _pipeline, whose
// description contains it.
GstSpeaker::GstSpeaker()
    : _probe(QStringLiteral("corvena-probe-%1").arg(reinterpret_cast<quintptr>(this), 0, 16)),
      _pipeline(gst::parse(QStringLiteral("audiomixer name=mix ! audioconvert ! audioresample ! "
                                          "webrtcechoprobe name=%1 ! pulsesink sync=false")
                               .arg(_probe))) {
    gst::play(_pipeline.get());
}

GstSpeaker::~GstSpeaker() = default;

// Adds one member's input to the running mixer. The pipeline owns the returned element; the
// pointer is borrowed and valid until removeInput() is called with it.
GstElement* GstSpeaker::addInput() {
    GstElement* input = gst_element_factory_make("appsrc", nullptr);
    // Must equal the audio format that decodedPad's appsink asks for, because buffers are pushed
    // from there without conversion.
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    // At 48000 samples of two bytes a second, 48000 bytes are half a second of sound. With "block"
    // off a push does not wait at that mark, so a slow speaker cannot hold up the thread that
    // receives.
    g_object_set(input, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
                 "max-bytes", guint64(48000), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(_pipeline.get()), input);
    GstElement* mix = child(_pipeline.get(), "mix");
    // A requested pad lives in the mixer until it is released, which removeInput() does; the unref
    // below gives up only the local reference.
    GstPad* sink = gst_element_request_pad_simple(mix, "sink_%u");
    GstPad* source = gst_element_get_static_pad(input, "src");
    gst_pad_link(source, sink);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(mix);
    // A new element starts out stopped even inside a playing bin, and would pass no sound without
    // this.
    gst_element_sync_state_with_parent(input);
    return input;
}

// Undoes addInput() without stopping the other inputs. No peer may push into `input` any more when
// this is called, because the pipeline's reference to it goes at the end.
void GstSpeaker::removeInput(GstElement* input) {
    GstPad* source = gst_element_get_static_pad(input, "src");
    // The mixer's pad is looked up while the two are still linked; after the unlink there would be
    // no way from the input to the pad that has to be released.
    GstPad* sink = gst_pad_get_peer(source);
    // Stopped first, so that the input's streaming thread is no longer pushing when its pad is
    // unlinked.
    gst_element_set_state(input, GST_STATE_NULL);
    if (sink != nullptr) {
        gst_pad_unlink(source, sink);
        GstElement* mix = child(_pipeline.get(), "mix");
        gst_element_release_request_pad(mix, sink);
        gst_object_unref(mix);
        gst_object_unref(sink);
    }
    gst_object_unref(source);
    gst_bin_remove(GST_BIN(_pipeline.get()), input);
}

// webrtcbin answers on a thread of its own, maybe while the peer is being
// destroyed on its thread: the answer is posted to the peer only under the
// lock, and the peer clears itself from here under the same lock before it
// goes (a QPointer may not be read across threads). An answer posted before
// that is dropped with the peer's pending events.
struct GstWebRtcPeer::StatisticsRelay {
    std::mutex lock;
    GstWebRtcPeer* peer = nullptr;
};

// Leaves the pipeline playing. Handlers such as onState may still be set right after construction,
// since everything posted to them waits until the peer's thread returns to its event loop.
// `speakerInput` may be null: received audio is then measured but not played.
GstWebRtcPeer::GstWebRtcPeer(Role role, const WebRtcIce& ice, const PublishedMedia& media,
                             GstElement* speakerInput, QObject* parent)
    : QObject(parent),
      _role(role),
      _speakerInput(speakerInput),
      // VP8 backs up H.264; a VP8 encoder sends it anyway.
      _backupCodec(role == Role::publisher && media.video && media.backupCodec &&
                   videoEncoder() != u"vp8enc"),
      _statisticsRelay(std::make_shared<StatisticsRelay>()) {
    // Set before anyone can ask for statistics; the destructor sets it back to null under the
    // relay's lock.
    _statisticsRelay->peer = this;
    if (role == Role::publisher && media.video && media.lowLayer) {
        // Fixed, distinct and not 0, so that the offer can name them before a packet flows.
        auto* random = QRandomGenerator::global();
        // bounded() excludes its upper limit, so the draw lies between 1 and 0x7FFFFFFE and one
        // more is at most 0x7FFFFFFF: no overflow, no zero, no equal pair. A zero would mean "not
        // fixed" to encoderChain.
        const quint32 high = random->bounded(1U, 0x7FFFFFFFU);
        _simulcast = SimulcastSsrcs{high + 1, high};
    }
    // Only the publisher's pipeline text uses this. The subscriber sets the same bundle policy and
    // the same 80 ms of jitter buffer by hand below, so a change belongs in both places.
    const QString webrtc = QStringLiteral("webrtcbin name=webrtc bundle-policy=max-bundle latency=80");
    if (role == Role::subscriber) {
        // A lone element parses to itself, not to a bin: the pipeline is made here.
        GstElement* pipeline = gst_pipeline_new(nullptr);
        // Must bear the name "webrtc", by which both roles look the element up further down.
        GstElement* element = gst_element_factory_make("webrtcbin", "webrtc");
        gst_util_set_object_arg(G_OBJECT(element), "bundle-policy", "max-bundle");
        g_object_set(element, "latency", 80, nullptr);
        gst_bin_add(GST_BIN(pipeline), element);
        _pipeline = gst::Pipeline(pipeline);
    } else {
        // Echo cancelling needs the name of a speaker's probe as well as the plugin. If either is
        // missing the text is empty and the microphone goes straight on to the volume element.
        const QString microphone =
            !media.echoProbe.isEmpty() && hasPlugin("webrtcdsp")
                ? QStringLiteral(
                      " ! webrtcdsp probe=%1 echo-cancel=true noise-suppression=true gain-control=true")
                      .arg(media.echoProbe)
                : QString();
        // The names in this text are what other methods hold on to: "webrtc", "mute", "preview"
        // and "gate". The level is measured after the volume element, so a muted microphone
        // reports silence to the media server. The preview branches off before the gate and keeps
        // showing the camera while black goes out.
        _pipeline = gst::parse(
            webrtc +
            QStringLiteral(" %1 ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1%2 ! "
                           "volume name=mute ! level audio-level-meta=true post-messages=false ! "
                           "opusenc inband-fec=true packet-loss-percentage=10 ! "
                           "rtpopuspay pt=%3 ! application/x-rtp,media=audio,encoding-name=OPUS,"
                           "clock-rate=48000,payload=%3,useinbandfec=(string)1,"
                           "extmap-%4=(string)<\"\",\"%5\",\"vad=on\"> ! "
                           "webrtc. ")
                .arg(media.audioSource, microphone)
                .arg(kOpusPayload)
                .arg(kAudioLevelExtension)
                .arg(QLatin1String(kAudioLevelUri)) +
            (!media.video
                 ? QString()
                 // One conversion to the encoder's I420 (a test source would otherwise
                 // draw in 64-bit RGBA); the preview is a small tile, so it is
                 // scaled down before it becomes RGBA.
                 : QStringLiteral(
                       " %1 ! videoconvert ! videoscale ! videorate ! "
                       "video/x-raw,format=I420,width=%2,height=%3,framerate=%4/1 ! tee name=t "
                       "t. ! queue leaky=downstream max-size-buffers=2 ! videoscale ! "
                       "video/x-raw,width=%6,height=%7 ! videoconvert ! "
                       "video/x-raw,format=RGBA ! appsink name=preview sync=false max-buffers=2 drop=true "
                       "t. ! queue leaky=downstream max-size-buffers=4 ! videoconvert ! "
                       "video/x-raw,format=I420 ! "
                       "identity name=gate ! %5")
                       .arg(media.videoSource)
                       .arg(media.width)
                       .arg(media.height)
                       .arg(media.framesPerSecond)
                       .arg(sentVideo(media, _simulcast))
                       .arg(previewSize(media).width())
                       .arg(previewSize(media).height())));
        // The preview's callbacks and the gate's probe are installed before the pipeline plays, so
        // that the first picture already passes through both.
        if (media.video) {
            GstElement* preview = child(_pipeline.get(), "preview");
            GstAppSinkCallbacks callbacks = frameCallbacks();
            gst_app_sink_set_callbacks(GST_APP_SINK(preview), &callbacks, this, nullptr);
            gst_object_unref(preview);
            blackWhileStopped();
        }
    }
    _webrtc = child(_pipeline.get(), "webrtc");
    gst_object_unref(_webrtc);  // the pipeline keeps it
    // Must come before offer() or answer(), whose local description starts the gathering that uses
    // these settings.
    applyIce(ice);
    if (role == Role::publisher) {
        // The transceivers exist already, one for each stream linked to webrtcbin while the text
        // was parsed. Send-only keeps the offer from asking for media back, and do-nack lets lost
        // packets be sent again on request.
        GArray* transceivers = nullptr;
        g_signal_emit_by_name(_webrtc, "get-transceivers", &transceivers);
        for (guint i = 0; transceivers != nullptr && i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack",
                         TRUE, nullptr);
        }
        if (transceivers != nullptr) {
            g_array_unref(transceivers);
        }
    }
    // Connected before the pipeline plays, so that no state change or pad goes by unnoticed.
    connectSignals();
    gst::play(_pipeline.get());
}

GstWebRtcPeer::~GstWebRtcPeer() {
    {
        // Waits for a statistics answer that is just being posted. Any later one finds null and is
        // dropped.
        const std::lock_guard held(_statisticsRelay->lock);
        _statisticsRelay->peer = nullptr;
    }
    onCandidate = nullptr;
    onState = nullptr;
    onFrame = nullptr;
    // Stopped while the pipeline is still held: a stream that arrives during
    // the stop adds its decoder to the pipeline, not to nothing.
    if (_pipeline) {
        // Streaming threads call padAdded, decodedPad and audioArrived directly on this object, so
        // they must have ended before its members are destroyed.
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);  // joins the streaming threads
    }
    _pipeline.reset();
}

void GstWebRtcPeer::applyIce(const WebRtcIce& ice) {
    if (!ice.stunServer.isEmpty()) {
        g_object_set(_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    }
    // The "turn-server" property holds a single server, whereas this signal adds one at a time, so
    // the whole list can be used.
    for (const QString& turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    // Only relayed candidates are used then, so without a reachable TURN server no connection
    // comes about.
    if (ice.relayOnly) {
        g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    }
    // Once an address is added, the ICE agent gathers on the added ones alone instead of on every
    // interface. An empty list therefore keeps the usual behaviour.
    if (!ice.localAddresses.isEmpty()) {
        GObject* agent = nullptr;
        g_object_get(_webrtc, "ice-agent", &agent, nullptr);
        for (const QString& address : ice.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(), &added);
        }
        // g_object_get returned a reference of its own, which has to be given back.
        g_object_unref(agent);
    }
}

// The handlers run on webrtcbin's threads with this peer as user data. The plus sign turns each
// lambda into the plain function pointer that GLib's C interface takes.
void GstWebRtcPeer::connectSignals() {
    g_signal_connect(_webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                         auto* peer = static_cast<GstWebRtcPeer*>(data);
                         // The candidate's text is GLib's and lasts only as long as the signal, so
                         // a copy travels with the posted call.
                         post(peer, [peer, mline, text = QString::fromUtf8(candidate)] {
                             if (peer->onCandidate) {
                                 peer->onCandidate(static_cast<int>(mline), text);
                             }
                         });
                     }),
                     this);
    g_signal_connect(_webrtc, "notify::connection-state",
                     G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                         GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                         // The notification carries no value, so the state is read here. Two quick
                         // changes may both read the later one; stateArrived ignores the
                         // repetition.
                         g_object_get(webrtc, "connection-state", &state, nullptr);
                         auto* peer = static_cast<GstWebRtcPeer*>(data);
                         post(peer, [peer, state] { peer->stateArrived(static_cast<int>(state)); });
                     }),
                     this);
    if (_role == Role::subscriber) {
        // Called directly and not posted: the new pad has to be linked before this returns, or its
        // first packets would meet an unlinked pad.
        g_signal_connect(_webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                             static_cast<GstWebRtcPeer*>(data)->padAdded(pad);
                         }),
                         this);
    }
}

// Runs on the peer's thread. webrtcbin's "new" and "connecting" both count as connecting, and a
// value outside the enumeration changes nothing because `next` starts as the present state.
void GstWebRtcPeer::stateArrived(int connectionState) {
    PeerState next = _state;
    switch (static_cast<GstWebRTCPeerConnectionState>(connectionState)) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            next = PeerState::connecting;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            next = PeerState::connected;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            next = PeerState::disconnected;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            next = PeerState::failed;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            next = PeerState::closed;
            break;
    }
    if (next == _state) {
        return;
    }
    // Stored before the handler is called, so that a handler asking for the state gets the new
    // one.
    _state = next;
    if (onState) {
        onState(next);
    }
}

// Streaming thread: each stream of the media server goes through its decoder.
void GstWebRtcPeer::padAdded(GstPad* pad) {
    // pad-added fires for pads of either direction; only source pads carry received media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
        return;
    }
    // A pad without caps yet is still decoded below; its bytes are just not counted as video.
    if (GstCaps* caps = gst_pad_get_current_caps(pad); caps != nullptr) {
        const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
        if (media != nullptr && std::strcmp(media, "video") == 0) {
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                    // Counted at webrtcbin's output, before depayloading, so the figure covers
                    // whole RTP packets with their headers.
                    static_cast<GstWebRtcPeer*>(data)->_videoBytes +=
                        gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
                    return GST_PAD_PROBE_OK;
                },
                this, nullptr);
        }
        gst_caps_unref(caps);
    }
    // decodebin finds the depayloader and decoder from the caps and shows its output pad only
    // later. Its handler is therefore connected before it starts, and the incoming pad is linked
    // last, when the decoder is ready to take data.
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* decoded, gpointer data) {
                         static_cast<GstWebRtcPeer*>(data)->decodedPad(decoded);
                     }),
                     this);
    gst_bin_add(GST_BIN(_pipeline.get()), decoder);
    gst_element_sync_state_with_parent(decoder);
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void GstWebRtcPeer::decodedPad(GstPad* pad) {
    // The pad may not have settled on caps yet. The caps it could produce are enough then, as only
    // the media type's name is read.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const QString name = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    gst_caps_unref(caps);
    const bool audio = name.startsWith(u"audio/");
    if (!audio && !name.startsWith(u"video/")) {
        return;
    }
    // The audio format is fixed because audioArrived reads 16-bit samples and the speaker's input
    // expects exactly this. Video keeps at most two pictures and drops older ones, so a slow
    // consumer loses pictures instead of delaying the decoder.
    const QString description =
        audio ? QStringLiteral(
                    "queue ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,"
                    "channels=1,layout=interleaved ! appsink name=audio sync=false emit-signals=false")
              : QStringLiteral(
                    "queue ! videoconvert ! video/x-raw,format=RGBA ! appsink name=video sync=false "
                    "max-buffers=2 drop=true");
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for its unlinked end, the "sink" pad that is linked at the
    // end of this method.
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (bin == nullptr) {
        qWarning().noquote() << "[RuvexRTC] receive branch:" << (error != nullptr ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), audio ? "audio" : "video");
    if (audio) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (sample == nullptr) {
                return GST_FLOW_OK;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            auto* peer = static_cast<GstWebRtcPeer*>(data);
            if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // Bytes become samples here: a 20 ms buffer of 1920 bytes holds 960.
                peer->audioArrived(reinterpret_cast<const qint16*>(map.data), map.size / sizeof(qint16));
                gst_buffer_unmap(buffer, &map);
            }
            if (buffer != nullptr && peer->_speakerInput != nullptr) {
                // The push takes over one reference, while the sample still owns its own until the
                // unref below; hence the extra one.
                gst_app_src_push_buffer(GST_APP_SRC(peer->_speakerInput), gst_buffer_ref(buffer));
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    } else {
        GstAppSinkCallbacks callbacks = frameCallbacks();
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    gst_object_unref(sink);
    // The callbacks are in place by now. The branch is added and started before it is linked, so
    // the first decoded buffer finds it running.
    gst_bin_add(GST_BIN(_pipeline.get()), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* input = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, input);
    gst_object_unref(input);
}

void GstWebRtcPeer::audioArrived(const qint16* samples, std::size_t count) {
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Widened to int before abs, because 16 bits cannot hold the absolute value of -32768. The
        // peak thus ranges from 0 to 32768.
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    _audioSamples += count;
    int seen = _audioPeak.load();
    // Raises the stored peak without a lock, even if several streams report at once. A failed
    // exchange reloads `seen`, and the loop ends as soon as the stored value is at least this one:
    // with 500 stored, a peak of 300 leaves it alone.
    while (peak > seen && !_audioPeak.compare_exchange_weak(seen, peak)) {
    }
}

// Blocks until every stream going into webrtcbin has its caps (payload type
// and SSRC, which the offer must name for the media server to match the
// packets), or until `limit` passed. A pad holds its caps once webrtcbin has
// taken them in: a probe sees the caps event before webrtcbin does, and an
// offer made then leaves the stream's SSRC out. Returns whether all arrived.
static bool waitForSinkCaps(GstElement* webrtc, std::chrono::milliseconds limit) {
    struct Settled {
        std::mutex mutex;
        std::condition_variable changed;
    };
    // The pads are listed once, so one added later is not waited for. With no pads at all the wait
    // succeeds immediately.
    auto settled = std::make_shared<Settled>();
    std::vector<GstPad*> pads;
    GstIterator* iterator = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        // An own reference keeps each pad alive until its handler is disconnected below.
        pads.push_back(GST_PAD(gst_object_ref(pad)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    std::vector<gulong> handlers;
    for (GstPad* pad : pads) {
        // The closure owns a share of the state: a notification running on a
        // streaming thread while this returns still finds it.
        handlers.push_back(g_signal_connect_data(
            pad, "notify::caps", G_CALLBACK(+[](GstPad*, GParamSpec*, gpointer data) {
                auto& state = **static_cast<std::shared_ptr<Settled>*>(data);
                // Without the lock, a notification could fall between the waiter's check of the
                // pads and its going to sleep, and be lost.
                std::lock_guard lock(state.mutex);
                state.changed.notify_all();
            }),
            new std::shared_ptr<Settled>(settled),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Settled>*>(data); },
            GConnectFlags(0)));
    }
    bool arrived = false;
    {
        std::unique_lock lock(settled->mutex);
        // The condition is checked before the first sleep, and the handlers are connected by then:
        // caps that came earlier are seen at once, later ones wake the wait.
        arrived = settled->changed.wait_for(lock, limit, [&] {
            return std::all_of(pads.begin(), pads.end(),
                               [](GstPad* pad) { return gst_pad_has_current_caps(pad); });
        });
    }
    for (std::size_t i = 0; i < pads.size(); ++i) {
        g_signal_handler_disconnect(pads[i], handlers[i]);
        gst_object_unref(pads[i]);
    }
    return arrived;
}

QString GstWebRtcPeer::offer() {
    // Blocks the calling thread for up to five seconds, and preferSentCodec may wait as long
    // again. Running out of time here only logs, and the offer is made all the same.
    if (!waitForSinkCaps(_webrtc, std::chrono::seconds(5))) {
        qWarning().noquote() << "[RuvexRTC] a stream has no caps yet: the offer leaves its SSRC out";
    }
    // Has to precede create-offer, which reads the transceiver's codec preferences.
    if (_simulcast) {
        preferSentCodec();
    }
    const QString own = createLocal(_webrtc, "create-offer", "offer", GST_WEBRTC_SDP_TYPE_OFFER);
    // webrtcbin keeps its own description; the media server reads the layers
    // and the backup codec from the text it is sent.
    return _simulcast || _backupCodec ? simulcastOffer(own, _simulcast, _backupCodec) : own;
}

// The funnel hands webrtcbin bare RTP caps: the video transceiver is told the
// codec the encoders send (their payloader's caps, without the one stream's
// SSRC and offsets), as webrtcbin would have read it off a lone stream.
void GstWebRtcPeer::preferSentCodec() {
    // Only to be called with _simulcast set: the funnel is part of the pipeline only then, and the
    // search below compares against the high layer's SSRC.
    GstElement* funnel = child(_pipeline.get(), "funnel");
    if (!waitForSinkCaps(funnel, std::chrono::seconds(5))) {
        qWarning().noquote() << "[RuvexRTC] a copy of the video has no caps yet";
    }
    GstCaps* sent = nullptr;
    GstIterator* iterator = gst_element_iterate_sink_pads(funnel);
    GValue item = G_VALUE_INIT;
    // Stops at the pad whose SSRC is the high layer's. The caps are copied because those on the
    // pad are shared and fields are removed from them below.
    while (sent == nullptr && gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        GstCaps* caps = gst_pad_get_current_caps(GST_PAD(g_value_get_object(&item)));
        guint ssrc = 0;
        if (caps != nullptr && gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc) &&
            ssrc == _simulcast->high) {
            sent = gst_caps_copy(caps);
        }
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    // The pad behind the funnel's output is webrtcbin's video pad, and its "transceiver" property
    // leads to the transceiver to configure.
    GstPad* output = gst_element_get_static_pad(funnel, "src");
    GstPad* input = gst_pad_get_peer(output);
    gst_object_unref(output);
    gst_object_unref(funnel);
    // Either may be missing after a wait that ran out. Whichever was found is released before the
    // exception.
    if (sent == nullptr || input == nullptr) {
        if (sent != nullptr) {
            gst_caps_unref(sent);
        }
        if (input != nullptr) {
            gst_object_unref(input);
        }
        throw RtcException(rtc_error::kMediaPipeline, "webrtc: the video's codec is not known yet");
    }
    gst_structure_remove_fields(gst_caps_get_structure(sent, 0), "ssrc", "timestamp-offset", "seqnum-offset",
                                nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(input, "transceiver", &transceiver, nullptr);
    gst_object_unref(input);
    if (transceiver != nullptr) {
        // The transceiver keeps a reference of its own to the caps, so the copy can be let go
        // below.
        g_object_set(transceiver, "codec-preferences", sent, nullptr);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(sent);
}

// Completes what offer() began. An answer that does not parse or that webrtcbin refuses throws,
// and the description is freed on either path.
void GstWebRtcPeer::acceptAnswer(const QString& sdp) {
    GstWebRTCSessionDescription* description = descriptionOf(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    try {
        setRemote(_webrtc, description);
    } catch (...) {
        gst_webrtc_session_description_free(description);
        throw;
    }
    gst_webrtc_session_description_free(description);
}

// The subscriber's whole negotiation in one blocking call. The remote offer has to be applied
// first, because create-answer answers whatever remote description is set.
QString GstWebRtcPeer::answer(const QString& offerSdp) {
    GstWebRTCSessionDescription* description = descriptionOf(GST_WEBRTC_SDP_TYPE_OFFER, offerSdp);
    try {
        setRemote(_webrtc, description);
    } catch (...) {
        gst_webrtc_session_description_free(description);
        throw;
    }
    gst_webrtc_session_description_free(description);
    return createLocal(_webrtc, "create-answer", "answer", GST_WEBRTC_SDP_TYPE_ANSWER);
}

void GstWebRtcPeer::addRemoteCandidate(int mline, const QString& candidate) {
    // `mline` is the index of the media section in the session description, the same numbering
    // that onCandidate reports.
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", static_cast<guint>(mline),
                          candidate.toUtf8().constData());
}

namespace {

// A statistics figure whatever its integer or floating type.
std::optional<double> figureOf(const GstStructure* stats, const char* name) {
    // A missing or non-numeric figure gives nullopt, which keeps "not measured" distinct from a
    // measured 0.
    const GValue* value = gst_structure_get_value(stats, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    GValue number = G_VALUE_INIT;
    g_value_init(&number, G_TYPE_DOUBLE);
    std::optional<double> figure;
    if (g_value_transform(value, &number)) {
        figure = g_value_get_double(&number);
    }
    g_value_unset(&number);
    return figure;
}

std::uint64_t count(std::optional<double> figure) {
    // Negative figures count as 0: RTP's lost-packet count can drop below zero when duplicates
    // arrive, and converting a negative double to an unsigned type is undefined.
    return figure && *figure > 0 ? static_cast<std::uint64_t>(*figure) : 0;
}

// What a get-stats answer says; nothing measured when it holds an error.
PeerStatistics statisticsOf(const GstStructure* reply) {
    PeerStatistics out;
    if (reply == nullptr) {
        return out;
    }
    // Each statistics object is a structure nested in a field of the reply. Fields that hold
    // something else, an error for instance, are skipped, as are structures without a type.
    for (int i = 0; i < gst_structure_n_fields(reply); ++i) {
        const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (value == nullptr || !GST_VALUE_HOLDS_STRUCTURE(value)) {
            continue;
        }
        const GstStructure* stats = gst_value_get_structure(value);
        GstWebRTCStatsType type{};
        if (!gst_structure_get_enum(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                    reinterpret_cast<gint*>(&type))) {
            continue;
        }
        switch (type) {
            // Remote-inbound entries are the other side's reports on what this peer sends; inbound
            // entries are measured here on what arrives. Audio and video have entries of their
            // own, so counters are added up while loss, delay and jitter go through keepWorse.
            case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
                keepWorse(out.link.sentFractionLost, figureOf(stats, "fraction-lost"));
                keepWorse(out.link.roundTripSeconds, figureOf(stats, "round-trip-time"));
                keepWorse(out.link.sentJitterSeconds, figureOf(stats, "jitter"));
                break;
            case GST_WEBRTC_STATS_OUTBOUND_RTP:
                // PLI and FIR are the two RTCP messages by which a receiver asks for a key frame,
                // so their sum is the number of requests.
                out.keyFramesAsked +=
                    count(figureOf(stats, "pli-count")) + count(figureOf(stats, "fir-count"));
                break;
            case GST_WEBRTC_STATS_INBOUND_RTP:
                out.link.packetsReceived += count(figureOf(stats, "packets-received"));
                out.link.packetsLost += count(figureOf(stats, "packets-lost"));
                keepWorse(out.link.receivedJitterSeconds, figureOf(stats, "jitter"));
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace

// Returns at once. `done` runs later on the peer's thread, or not at all if the peer is destroyed
// first.
void GstWebRtcPeer::readStatistics(std::function<void(const PeerStatistics&)> done) {
    struct Asked {
        std::shared_ptr<StatisticsRelay> relay;
        std::function<void(const PeerStatistics&)> done;
    };
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* asked = static_cast<Asked*>(data);
            // The promise has already been settled when this function runs, so the wait only reads
            // the outcome. One without a reply still reaches `done`, with empty statistics.
            const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                            ? gst_promise_get_reply(promise)
                                            : nullptr;
            const PeerStatistics statistics = statisticsOf(reply);
            // Taken only after the reply has been read, so the destructor never waits for that
            // work.
            const std::lock_guard held(asked->relay->lock);
            if (asked->relay->peer != nullptr && asked->done) {
                post(asked->relay->peer, [done = std::move(asked->done), statistics] { done(statistics); });
            }
        },
        // Owned by the promise, whichever thread lets go of it last.
        new Asked{_statisticsRelay, std::move(done)},
        [](gpointer data) { delete static_cast<Asked*>(data); });
    // The null pad asks for the statistics of all streams.
    g_signal_emit_by_name(_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstWebRtcPeer::setAudioMuted(bool muted) {
    // A subscriber's pipeline has no element named "mute" to look up.
    if (_role != Role::publisher) {
        return;
    }
    GstElement* mute = child(_pipeline.get(), "mute");
    // The volume element then puts out silence instead of stopping, so the audio stream and its
    // SSRC stay alive and unmuting needs no new offer.
    g_object_set(mute, "mute", muted ? TRUE : FALSE, nullptr);
    gst_object_unref(mute);
}

void GstWebRtcPeer::setVideoSending(bool sending) {
    // The gate's probe reads this flag for each picture, so a switch takes effect with the next
    // one and the pipeline is not touched.
    _videoStopped = !sending;
}

// A stopped camera sends black pictures, as a disabled WebRTC track does: the
// stream has its caps and SSRC from the start, so the offer names it and the
// media server forwards it as soon as the camera turns on, without a new offer.
void GstWebRtcPeer::blackWhileStopped() {
    GstElement* gate = child(_pipeline.get(), "gate");
    // The source side of "gate" lies behind the conversion to I420 and before the encoders, so one
    // probe covers both simulcast layers.
    GstPad* pad = gst_element_get_static_pad(gate, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            if (!static_cast<GstWebRtcPeer*>(data)->_videoStopped.load()) {
                return GST_PAD_PROBE_OK;
            }
            GstCaps* caps = gst_pad_get_current_caps(pad);
            GstVideoInfo video;
            const bool known = caps != nullptr && gst_video_info_from_caps(&video, caps);
            if (caps != nullptr) {
                gst_caps_unref(caps);
            }
            // Without a known layout the picture cannot be painted over. It is dropped, so that no
            // camera picture leaves while the video is stopped; a failed map below is handled the
            // same way.
            if (!known) {
                return GST_PAD_PROBE_DROP;
            }
            // The tee may share this buffer with the preview, so painting it in place could
            // blacken that too. gst_buffer_make_writable copies a shared buffer and gives up the
            // old reference, which is why the probe must be handed the result.
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE)) {
                return GST_PAD_PROBE_DROP;
            }
            // I420 black: luma 16, chroma 128.
            for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
                // I420 keeps one component in each plane, so the plane's index also serves as the
                // component's. For 1280x720 that is 720 rows of luma and 360 of each chroma.
                // Filling the whole stride covers the padding at the end of the rows as well.
                const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
                std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), plane == 0 ? 16 : 128,
                            static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) * rows);
            }
            gst_video_frame_unmap(&frame);
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(gate);
}

}  // namespace corvena::calls
