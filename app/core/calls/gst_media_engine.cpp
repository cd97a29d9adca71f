/*
 * Holds the microphone and camera switches that the engines have in common and passes changes on
 * to the subclass. A mute or camera call stores the switch, lets applyPublishing adjust the local
 * senders, then waits for announceMute to tell the channel. Most calls throw kNotInitialized
 * before the subclass has set the engine up and again after its release.
 */
#include "core/calls/gst_media_engine.h"

#include "core/calls/gst_pipeline.h"

namespace corvena::calls {

GstMediaEngine::GstMediaEngine(QObject* parent) : RtcEngine(parent) {}

void GstMediaEngine::startMedia(const QString& appId, std::initializer_list<const char*> elements) const {
    // Checks the release alone, because this runs while the engine is not yet initialised.
    if (_released) {
        throw RtcException(rtc_error::kNotInitialized, "the engine was released");
    }
    gst::startMediaFramework(appId, elements);
}

void GstMediaEngine::requireInitialized() const {
    if (!_initialized || _released) {
        throw RtcException(rtc_error::kNotInitialized, "the engine is not initialised");
    }
}

void GstMediaEngine::registerEventHandler(RtcEventHandler handler) {
    _handler = std::move(handler);
}

QCoro::Task<> GstMediaEngine::enableAudio() {
    requireInitialized();
    _audioEnabled = true;
    co_return;
}

QCoro::Task<> GstMediaEngine::muteLocalAudioStream(bool muted) {
    requireInitialized();
    _microphoneMuted = muted;
    applyPublishing();
    auto telling = announceMute(true, muted);
    co_await std::move(telling);
}

QCoro::Task<> GstMediaEngine::enableVideo() {
    requireInitialized();
    _videoEnabled = true;
    co_return;
}

QCoro::Task<> GstMediaEngine::startPreview() {
    requireInitialized();
    previewLocalMedia();
    co_return;
}

QCoro::Task<> GstMediaEngine::enableLocalVideo(bool enabled) {
    requireInitialized();
    _localVideoEnabled = enabled;
    applyPublishing();
    // The channel hears of muting, so the flag is turned round: enabled = false is announced as
    // muted = true.
    auto telling = announceMute(false, !enabled);
    co_await std::move(telling);
}

QCoro::Task<> GstMediaEngine::setDefaultAudioRouteToSpeakerphone(bool speaker) {
    Q_UNUSED(speaker);  // a desktop has one output
    co_return;
}

QCoro::Task<> GstMediaEngine::setEnableSpeakerphone(bool speaker) {
    requireInitialized();
    Q_UNUSED(speaker);
    co_return;
}

QCoro::Task<> GstMediaEngine::switchCamera() {
    requireInitialized();
    co_return;  // one camera on a desktop
}

VideoFeed* GstMediaEngine::remoteVideo(std::uint32_t uid) {
    // The first request for a uid inserts an empty entry, filled below; later requests get the
    // same feed, which the map owns.
    auto& feed = _remoteFeeds[uid];
    if (!feed) {
        feed = std::make_unique<VideoFeed>();
    }
    return feed.get();
}

}  // namespace corvena::calls
