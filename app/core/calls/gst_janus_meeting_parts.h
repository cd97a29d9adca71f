// The participants, tracks and publications of a meeting room on the media
// server, shared by the files of JanusMeetingRoom.
#pragma once

#include <QJsonDocument>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "core/calls/gst_janus_meeting_room.h"

namespace corvena::calls {

namespace janus_parts {

using namespace livekit;

// Any source other than the microphone and the screen share is named "camera".
inline QString sourceName(TrackSource source) {
    switch (source) {
        case TrackSource::microphone:
            return QStringLiteral("microphone");
        case TrackSource::screenShare:
            return QStringLiteral("screenShare");
        default:
            return QStringLiteral("camera");
    }
}

// A member's screen goes out as a publisher of its own, whose display names the member.
inline QString shareFeedOf(const QString& identity) {
    // The member "alice" shares as "alice~screen", so the two publishers of one member never have
    // the same name.
    return identity + QStringLiteral("~screen");
}

// The display is a JSON object with the owner's identity under "o": {"o":"alice"} gives "alice".
// Text that is not such an object gives an empty string, not an error.
inline QString shareOwnerOf(const QString& display) {
    return QJsonDocument::fromJson(display.toUtf8()).object().value(QStringLiteral("o")).toString();
}

inline TrackKind kindOf(TrackSource source) {
    return source == TrackSource::microphone ? TrackKind::audio : TrackKind::video;
}

// The video among a publisher's streams, as the media server lists them.
inline std::optional<JanusPublishedVideo> publishedVideoOf(const QJsonArray& streams) {
    // The first video stream decides; later ones are not looked at. A missing codec reads as an
    // empty string and a missing simulcast flag as false, while a publisher with audio alone gives
    // nullopt.
    for (const QJsonValue& stream : streams) {
        if (stream[QStringLiteral("type")].toString() == u"video") {
            return JanusPublishedVideo{stream[QStringLiteral("codec")].toString(),
                                       stream[QStringLiteral("simulcast")].toBool()};
        }
    }
    return std::nullopt;
}

inline QJsonObject sdpOf(const QString& type, const QString& sdp) {
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("sdp"), sdp}};
}

// A remote track: the subscription's pictures, held as long as the track is.
class JanusTrack : public Track {
public:
    JanusTrack(QString sid, TrackSource source, std::shared_ptr<VideoFeed> feed)
        : _sid(std::move(sid)), _source(source), _feed(std::move(feed)) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    bool isLocal() const override { return false; }
    // A microphone track answers null even when it was built with a feed, so callers must check.
    // The pointer is borrowed: it stays valid only while this track or another owner holds the
    // feed.
    VideoFeed* feed() override { return kind() == TrackKind::video ? _feed.get() : nullptr; }

private:
    QString _sid;
    TrackSource _source;
    std::shared_ptr<VideoFeed> _feed;
};

// Keeps the parameters last set so that they can be read back. It starts with one default
// encoding, so a caller that reads the parameters, edits the first encoding and sets them again
// finds one there.
class JanusRtpSender : public RtpSender {
public:
    RtpParameters parameters() const override { return _parameters; }
    QCoro::Task<> setParameters(RtpParameters parameters) override {
        _parameters = std::move(parameters);
        co_return;
    }

private:
    RtpParameters _parameters{{RtpEncoding{}}};
};

// The member's own track. Its feed is the local preview, shared with whoever passed it in, and
// both the feed and the sender are null for a microphone.
class JanusLocalTrack : public LocalVideoTrack {
public:
    JanusLocalTrack(QString sid, TrackSource source, std::shared_ptr<VideoFeed> preview)
        : _sid(std::move(sid)), _source(source), _preview(std::move(preview)) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    VideoFeed* feed() override { return kind() == TrackKind::video ? _preview.get() : nullptr; }
    QCoro::Task<> restartTrack(CameraCaptureOptions options) override {
        Q_UNUSED(options);  // one capture size per publisher
        co_return;
    }
    void setCameraPosition(CameraPosition position) override { Q_UNUSED(position); }
    // The sender is a member of the track, so the pointer must not outlive it.
    RtpSender* sender() override { return kind() == TrackKind::video ? &_rtp : nullptr; }

private:
    QString _sid;
    TrackSource _source;
    std::shared_ptr<VideoFeed> _preview;
    JanusRtpSender _rtp;
};

// What the member publishes, as seen by the interface. Muting goes through the room by source;
// `_muted` changes only in setMuted, so awaiting mute() does not by itself alter what muted()
// returns.
class JanusLocalPublication : public LocalTrackPublication {
public:
    JanusLocalPublication(JanusMeetingRoom* room, std::shared_ptr<JanusLocalTrack> track)
        : _room(room), _track(std::move(track)) {}
    QString sid() const override { return _track->sid(); }
    TrackKind kind() const override { return _track->kind(); }
    TrackSource source() const override { return _track->source(); }
    bool muted() const override { return _muted; }
    std::shared_ptr<Track> track() const override { return _track; }
    QCoro::Task<> mute() override {
        // The room may be destroyed while someone still holds the publication; the QPointer is
        // then null and the call ends without doing anything.
        if (_room) {
            auto muting = _room->setSourceMuted(source(), true);
            co_await std::move(muting);
        }
    }
    QCoro::Task<> unmute() override {
        if (_room) {
            auto unmuting = _room->setSourceMuted(source(), false);
            co_await std::move(unmuting);
        }
    }
    void setMuted(bool muted) { _muted = muted; }

private:
    QPointer<JanusMeetingRoom> _room;
    std::shared_ptr<JanusLocalTrack> _track;
    bool _muted = false;
};

// A remote member's publication, whose subscription state is the track pointer itself:
// subscribed() is true exactly while `_track` is set. Unsubscribing drops the track but keeps the
// feed, so a later track shows the same feed.
class JanusRemotePublication : public RemoteTrackPublication {
public:
    JanusRemotePublication(QString sid, TrackSource source, std::shared_ptr<VideoFeed> feed)
        : _sid(std::move(sid)), _source(source), _feed(std::move(feed)) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    bool muted() const override { return _muted; }
    std::shared_ptr<Track> track() const override { return _track; }
    bool subscribed() const override { return _track != nullptr; }
    bool subscriptionAllowed() const override { return true; }
    QCoro::Task<> setSubscribed(bool subscribed) override {
        // Asking for the state it already has keeps the existing track object and calls no change
        // handler.
        if (subscribed != (_track != nullptr)) {
            _track = subscribed ? std::make_shared<JanusTrack>(_sid, _source, _feed) : nullptr;
            // A change made before announced() is applied silently: the handler hears of changes
            // only once the publication is known.
            if (_onChange && _announced) {
                _onChange(subscribed);
            }
        }
        // The media server forwards a video only while it is subscribed.
        if (_forward) {
            // Runs even when the subscription did not change, and after `_track` is updated, since
            // JanusMeetingRoom::forward reads subscribed() to decide what to send.
            auto forwarding = _forward();
            co_await std::move(forwarding);
        }
    }
    void setMuted(bool muted) { _muted = muted; }
    void onSubscriptionChange(std::function<void(bool)> handler) { _onChange = std::move(handler); }
    void onForward(std::function<QCoro::Task<>()> forward) { _forward = std::move(forward); }
    // Received from the start, as a client subscribes on its own; the
    // listeners of its publication may turn it off before it is announced.
    void attach() { _track = std::make_shared<JanusTrack>(_sid, _source, _feed); }
    // Comes after attach(): from here on setSubscribed reports its changes to the handler.
    void announced() { _announced = true; }

private:
    QString _sid;
    TrackSource _source;
    std::shared_ptr<VideoFeed> _feed;
    std::shared_ptr<Track> _track;
    bool _muted = false;
    bool _announced = false;
    std::function<void(bool)> _onChange;
    std::function<QCoro::Task<>()> _forward;
};

}  // namespace janus_parts

using namespace janus_parts;

// All the room keeps about one other member: its names, feeds, publications and up to two
// subscriptions, one for the camera and microphone side and one for the shared screen. Most fields
// come in such pairs, and the room picks one of each pair by the TrackSource. Its coroutines start
// from a weak pointer, so they end early when the member is already gone.
class JanusMeetingRoom::Remote : public RemoteParticipant {
public:
    QString identity() const override { return _identity; }
    QString name() const override { return _name; }
    QString metadata() const override { return _metadata; }
    std::vector<std::shared_ptr<RemoteTrackPublication>> trackPublications() const override {
        std::vector<std::shared_ptr<RemoteTrackPublication>> out;
        for (const auto& [source, publication] : publications) {
            out.push_back(publication);
        }
        return out;
    }

    QString _identity, _name, _metadata;
    // Created with the member and not with a subscription, so adaptLayer can ask for the shown
    // size without a null check.
    std::shared_ptr<VideoFeed> camera = std::make_shared<VideoFeed>();
    // Keyed by source, so a member has at most one publication of each. An absent entry counts as
    // not wanted when forward() looks it up.
    std::map<TrackSource, std::shared_ptr<JanusRemotePublication>> publications;
    std::shared_ptr<VideoFeed> screen = std::make_shared<VideoFeed>();
    // 0 means no subscription yet: configureVideo sends nothing then. The handle also tells an old
    // subscription from a new one, as a late answer with another handle is ignored.
    qint64 handle = 0;
    GstElement* speakerInput = nullptr;  // owned by the speaker
    std::unique_ptr<GstWebRtcPeer> peer;
    bool publishing = false;
    // The camera's and the share's video in their subscriptions, and whether
    // the media server was last told to forward them (it starts forwarding).
    QString cameraMid, shareMid;
    // Passed by reference to configureVideo, which sets the flag before the message goes out and
    // turns it back if the message fails while the handle is still the same.
    bool cameraForwarded = true, shareForwarded = true;
    // What the media server says of the published videos, and whether the
    // smaller copy of each is wanted (and last asked for).
    std::optional<JanusPublishedVideo> cameraVideo, shareVideo;
    bool cameraLow = false, shareLow = false;
    // False stands for the full picture. With cameraLow true and cameraLowAsked false, chooseLayer
    // asks for substream 0; once both are true, it sends nothing more.
    bool cameraLowAsked = false, shareLowAsked = false;
    // The screen the member shares, through a subscription of its own.
    qint64 shareHandle = 0;
    // Separate from `peer`, so a share can start and stop without touching the camera's
    // connection; readQuality takes a reading from each that is connected.
    std::unique_ptr<GstWebRtcPeer> sharePeer;
    bool sharing = false;
    double level = 0;  // while the media server hears it talking
    double audioLevel() const override { return level; }
};

// The member itself. It holds the state the interface reads, while each switch for microphone,
// camera or screen is passed to the room's setSourceEnabled under its source.
class JanusMeetingRoom::Local : public LocalParticipant {
public:
    explicit Local(JanusMeetingRoom* room) : _room(room) {}
    QString identity() const override { return _identity; }
    QString name() const override { return _name; }
    QString metadata() const override { return _metadata; }
    std::optional<ParticipantPermissions> permissions() const override { return _permissions; }
    std::vector<std::shared_ptr<LocalTrackPublication>> trackPublications() const override {
        std::vector<std::shared_ptr<LocalTrackPublication>> out;
        for (const auto& [source, publication] : publications) {
            out.push_back(publication);
        }
        return out;
    }
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override {
        auto changing = room()->setSourceEnabled(TrackSource::microphone, enabled);
        co_await std::move(changing);
    }
    QCoro::Task<> setCameraEnabled(bool enabled, CameraCaptureOptions options) override {
        Q_UNUSED(options);
        auto changing = room()->setSourceEnabled(TrackSource::camera, enabled);
        co_await std::move(changing);
    }
    QCoro::Task<> setScreenShareEnabled(bool enabled, bool captureScreenAudio,
                                        ScreenShareCaptureOptions options) override {
        Q_UNUSED(captureScreenAudio);  // X11 capture has no audio of its own
        // Only the share passes a source id along, because it has to say which screen or window is
        // meant.
        auto changing = room()->setSourceEnabled(TrackSource::screenShare, enabled, options.sourceId);
        co_await std::move(changing);
    }

    // Unlike the mute calls of a publication, which end quietly, switching a source after the room
    // is destroyed fails with kNotReady. The callers are coroutines, so the exception reaches
    // whoever awaits them.
    JanusMeetingRoom* room() const {
        if (!_room) {
            throw RtcException(rtc_error::kNotReady, "the room is gone");
        }
        return _room;
    }

    QPointer<JanusMeetingRoom> _room;
    QString _identity, _name, _metadata;
    std::optional<ParticipantPermissions> _permissions;
    // The camera and the share have a preview each, so both can be shown at once.
    std::shared_ptr<VideoFeed> preview = std::make_shared<VideoFeed>();
    std::shared_ptr<VideoFeed> sharePreview = std::make_shared<VideoFeed>();
    double level = 0;  // while the media server hears it talking
    double audioLevel() const override { return level; }
    // One publication per source, listed by trackPublications in the order of the TrackSource
    // values, not in the order of publishing.
    std::map<TrackSource, std::shared_ptr<JanusLocalPublication>> publications;
};

}  // namespace corvena::calls
