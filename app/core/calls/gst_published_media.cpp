/*
 * Decides what a participant sends and opens the loudspeaker when first needed. chooseMedia turns
 * options and the devices found into GStreamer source descriptions with size and bitrate;
 * applySimulcast then derives a smaller second layer from that result, so it has to run after the
 * size, frame rate and bitrate are set. SpeakerOnDemand stands apart and keeps one shared playback
 * object with the outcome of its first attempt.
 */
#include "core/calls/gst_published_media.h"

#include <QDebug>
#include <QFile>
#include <algorithm>
#include <cmath>

#include "core/calls/gst_pipeline.h"
#include "core/calls/rtc_engine.h"

namespace corvena::calls {

ChosenMedia chooseMedia(const PublishedMediaOptions& options, const QString& camera) {
    ChosenMedia chosen;
    PublishedMedia& media = chosen.media;
    // Both the running server and the pulsesrc element are needed; with either absent, the
    // microphone counts as missing.
    chosen.microphone = options.useDevices && gst::soundServerRunning() && gst::hasPlugin("pulsesrc");
    // Without the devices asked for, silence and black go out (the peer hears no
    // beep); the tone and the pattern are for runs told to use stand-ins.
    chosen.missingMicrophone = options.useDevices && !chosen.microphone;
    if (chosen.microphone) {
        media.audioSource = QStringLiteral("pulsesrc");
    } else if (chosen.missingMicrophone) {
        media.audioSource = QStringLiteral("audiotestsrc is-live=true wave=silence");
    } else {
        media.audioSource =
            QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.4").arg(options.toneHertz);
    }
    // A solid colour wins over the camera even when devices are wanted, and missingCamera is not
    // raised then. The OR makes the colour opaque: 0x00FF00 becomes 0xFF00FF00, passed in decimal
    // as 4278255360.
    if (options.solidColour) {
        media.videoSource =
            QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1")
                .arg(0xFF000000U | *options.solidColour);
    } else if (options.useDevices && QFile::exists(camera) && gst::hasPlugin("v4l2src")) {
        media.videoSource = QStringLiteral("v4l2src device=") + camera;
    } else if (options.useDevices) {
        chosen.missingCamera = true;
        media.videoSource = QStringLiteral("videotestsrc is-live=true pattern=black");
    } else {
        media.videoSource = QStringLiteral("videotestsrc is-live=true pattern=") + options.pattern;
    }
    media.width = options.width;
    media.height = options.height;
    media.framesPerSecond = options.framesPerSecond;
    // The bitrate grows with the picture area within limits: 640x360 gives 1536, 1280x720 would
    // give 6144 and is held at 2500, 160x120 would give 128 and is raised to 300.
    media.videoKilobits = std::clamp(options.width * options.height / 150, 300, 2500);
    return chosen;
}

void applySimulcast(PublishedMedia& media, bool simulcast,
                    const std::vector<livekit::VideoParameters>& layers,
                    const livekit::BackupVideoCodec& backup) {
    // Cleared first so that a repeated call leaves nothing of an earlier choice behind when
    // simulcast is now off.
    media.lowLayer.reset();
    media.backupCodec = false;
    if (!simulcast || !media.video) {
        return;
    }
    media.backupCodec = backup.enabled && backup.codec.compare(u"vp8", Qt::CaseInsensitive) == 0;
    for (const livekit::VideoParameters& layer : layers) {
        const auto& size = layer.dimensions;
        if (size.width <= 0 || size.height <= 0) {
            continue;
        }
        // The larger ratio makes the layer fit both bounds and keep the picture's shape. For
        // 640x360 and a 200x200 layer it is 3.2, giving 200x112: halving, rounding and doubling
        // keeps both sides even.
        const double down = std::max(double(media.width) / size.width, double(media.height) / size.height);
        if (down <= 1.0) {
            continue;  // as large as the picture: nothing to spare
        }
        VideoLayer low;
        low.width = std::max(2, int(std::lround(media.width / down / 2)) * 2);
        low.height = std::max(2, int(std::lround(media.height / down / 2)) * 2);
        const int rate = layer.encoding.maxFramerate;
        low.framesPerSecond = rate > 0 ? std::min(rate, media.framesPerSecond) : media.framesPerSecond;
        // The layer's bitrate is in bits per second, so 150000 becomes 150. Without one, the layer
        // gets a quarter of the main bitrate.
        low.kilobits = layer.encoding.maxBitrate > 0 ? std::max(1, layer.encoding.maxBitrate / 1000)
                                                     : std::max(1, media.videoKilobits / 4);
        // The first layer smaller than the picture wins, so the order of the list matters.
        media.lowLayer = low;
        return;
    }
}

GstSpeaker* SpeakerOnDemand::get() {
    if (!_tried) {
        // Set before the attempt, so a failure is remembered and later calls return null without
        // trying again until reset.
        _tried = true;
        if (_wanted && gst::soundServerRunning()) {
            try {
                _speaker = std::make_unique<GstSpeaker>();
            } catch (const RtcException& failure) {
                qWarning().noquote() << "[RuvexRTC] no loudspeaker:" << failure.what();
            }
        }
    }
    return _speaker.get();
}

// Nulls the caller's pointer even without a speaker, so a second call does nothing. Call it before
// reset, after which the input can no longer be removed from its speaker.
void SpeakerOnDemand::release(GstElement*& input) {
    if (input != nullptr && _speaker) {
        _speaker->removeInput(input);
    }
    input = nullptr;
}

void SpeakerOnDemand::reset() {
    _speaker.reset();
    // Lets the next get try again, for instance once a sound server has started.
    _tried = false;
}

}  // namespace corvena::calls
