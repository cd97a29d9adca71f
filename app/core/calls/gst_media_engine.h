#pragma once

#include <initializer_list>
#include <map>
#include <memory>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

// What both media engines keep of this member's own media: whether the
// engine runs, the microphone and camera switches, the channel it joined
// and the feeds it shows. The engines differ in how the media travel; they
// apply the switches and tell the channel through the two hooks below.
class GstMediaEngine : public RtcEngine {
    Q_OBJECT

public:
    void registerEventHandler(RtcEventHandler handler) final;

    QCoro::Task<> enableAudio() final;
    QCoro::Task<> muteLocalAudioStream(bool muted) final;
    QCoro::Task<> enableVideo() final;
    QCoro::Task<> startPreview() final;
    QCoro::Task<> enableLocalVideo(bool enabled) final;
    QCoro::Task<> setDefaultAudioRouteToSpeakerphone(bool speaker) final;
    QCoro::Task<> setEnableSpeakerphone(bool speaker) final;
    QCoro::Task<> switchCamera() final;

    VideoFeed* localVideo() final { return &_localFeed; }
    VideoFeed* remoteVideo(std::uint32_t uid) final;

protected:
    explicit GstMediaEngine(QObject* parent);

    // Starts the media framework with these elements, unless the engine was
    // released; the engine counts as initialised once the subclass says so.
    void startMedia(const QString& appId, std::initializer_list<const char*> elements) const;
    void requireInitialized() const;

    // Starts, pauses or stops the local senders after a switch changed.
    virtual void applyPublishing() = 0;
    // Builds the local senders for a preview before joining.
    virtual void previewLocalMedia() = 0;
    // Tells the channel that the microphone (audio) or camera is now muted.
    virtual QCoro::Task<> announceMute(bool audio, bool muted) = 0;

    RtcEventHandler _handler;
    bool _initialized = false;
    bool _released = false;
    bool _audioEnabled = false;
    bool _videoEnabled = false;
    bool _localVideoEnabled = true;
    bool _microphoneMuted = false;
    bool _joined = false;
    ChannelMediaOptions _media;
    QString _channel;
    std::uint32_t _uid = 0;
    VideoFeed _localFeed;
    std::map<std::uint32_t, std::unique_ptr<VideoFeed>> _remoteFeeds;
};

}  // namespace corvena::calls
