#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "core/calls/gst_webrtc_peer.h"
#include "core/calls/livekit_room.h"
#include "core/calls/published_media_options.h"

namespace corvena::calls {

// The sources a member publishes, chosen from its settings and this machine's devices.
struct ChosenMedia {
    PublishedMedia media;
    // The sound server's default source is captured (and wants echo cancelling).
    bool microphone = false;
    // Devices were asked for and this one is not there: silence or black goes out.
    bool missingMicrophone = false;
    bool missingCamera = false;
};

// `camera` is the V4L2 device to capture when devices are used.
ChosenMedia chooseMedia(const PublishedMediaOptions& options, const QString& camera);

// The room's simulcast settings for a camera's or screen's `media`: its
// smaller copy is the first of `layers` that fits inside the picture, scaled
// in the picture's shape (none without simulcast, or when no layer is
// smaller than the picture); the backup codec goes with simulcast only.
void applySimulcast(PublishedMedia& media, bool simulcast,
                    const std::vector<livekit::VideoParameters>& layers,
                    const livekit::BackupVideoCodec& backup);

// The loudspeaker that plays received audio: opened on first use where it is
// wanted and a sound server runs, none otherwise.
class SpeakerOnDemand {
public:
    explicit SpeakerOnDemand(bool wanted) : _wanted(wanted) {}

    GstSpeaker* get();
    // Takes a received stream's input off the speaker and clears it.
    void release(GstElement*& input);
    // Closes the speaker; the next use opens it again.
    void reset();

private:
    bool _wanted;
    bool _tried = false;
    std::unique_ptr<GstSpeaker> _speaker;
};

}  // namespace corvena::calls
