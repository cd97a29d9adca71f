#pragma once

#include <QString>
#include <memory>

#include "core/calls/gst_webrtc_peer.h"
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
