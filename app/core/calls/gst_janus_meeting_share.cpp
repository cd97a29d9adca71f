// Sharing the screen in a meeting room on the media server: a second
// publisher of this member, and the others' shares as their screenShare tracks.
#include <QDebug>
#include <algorithm>

#include "core/calls/gst_janus_meeting_parts.h"

namespace corvena::calls {

// --- Sharing the screen -------------------------------------------------------------------

PublishedMedia JanusMeetingRoom::sharedScreen(const std::optional<QString>& sourceId) const {
    PublishedMedia media;
    // The share's publisher sends no sound of its own: its audio stays muted.
    media.audioSource = QStringLiteral("audiotestsrc is-live=true wave=silence");
    const auto& params = _roomOptions.defaultScreenShareCaptureOptions.params;
    // Width and height are capped separately: 1920x1080 is sent as 1280x720, and a side that is
    // not set falls back to 960 or 540.
    media.width = params.dimensions.width > 0 ? std::min(params.dimensions.width, 1280) : 960;
    media.height = params.dimensions.height > 0 ? std::min(params.dimensions.height, 720) : 540;
    media.framesPerSecond = 10;
    // The bitrate follows the picture area: 960x540 gives 518400 / 300 = 1728 kbit/s, while
    // 1280x720 would give 3072 and is held at 2500.
    media.videoKilobits = std::clamp(media.width * media.height / 300, 300, 2500);
    // Both the id and the callback must be present, since calling an empty std::function throws.
    const QString capture = sourceId && _options.screenCapture
                                ? _options.screenCapture(*sourceId, media.framesPerSecond)
                                : QString();
    // An unknown source shares the stand-in pattern.
    media.videoSource =
        capture.isEmpty() ? QStringLiteral("videotestsrc is-live=true pattern=smpte") : capture;
    const auto& video = _roomOptions.defaultVideoPublishOptions;
    applySimulcast(media, video.simulcast, video.screenShareSimulcastLayers, video.backupVideoCodec);
    return media;
}

QCoro::Task<> JanusMeetingRoom::startShare(std::optional<QString> sourceId) {
    // Sharing twice is not an error; the running share is kept, even if the new source id differs.
    if (_local->publications.contains(TrackSource::screenShare)) {
        co_return;
    }
    if (!mayPublish(TrackSource::screenShare)) {
        throw RtcException(rtc_error::kFailed, "no permission to share the screen");
    }
    JanusClient* janus = _janus.get();
    const QPointer<JanusMeetingRoom> self(this);
    // Run after each wait below. `self` is tested first because the room may have been destroyed
    // meanwhile, and the raw client pointer is compared so that a share begun on one connection
    // does not go on over another.
    const auto current = [&] {
        return self && _janus.get() == janus && _state != livekit::ConnectionState::disconnected;
    };
    // The room service checks the grant and shows the share in the meeting.
    auto telling =
        post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), QStringLiteral("screenShare")},
                                                  {QStringLiteral("published"), true},
                                                  {QStringLiteral("muted"), false}});
    // Nothing has been stored locally yet, so if this throws there is nothing to undo.
    co_await std::move(telling);
    // Another startShare may have entered its publication while this one waited.
    if (!current() || _local->publications.contains(TrackSource::screenShare)) {
        co_return;
    }
    const QString sid = QStringLiteral("TR_%1_screenShare").arg(_local->_identity);
    const auto publication = std::make_shared<JanusLocalPublication>(
        this, std::make_shared<JanusLocalTrack>(sid, TrackSource::screenShare, _local->sharePreview));
    // Entered before the handle exists, as the mark that a share is under way: a second start
    // returns early, and a stop during one of the waits removes it, which stillSharing then
    // notices.
    _local->publications[TrackSource::screenShare] = publication;
    // The handle is compared as well, so that a start whose share was ended and replaced during a
    // wait does not carry on with the newer share's handle.
    const auto stillSharing = [&](qint64 handle) {
        return current() && _local->publications.contains(TrackSource::screenShare) && _shareHandle == handle;
    };
    try {
        auto attaching = janus->attach();
        const qint64 handle = co_await std::move(attaching);
        // No handle is stored yet, hence the 0. If the share was stopped meanwhile, endShare could
        // not know this new handle, so it is released here, but not through a client that has been
        // replaced.
        if (!stillSharing(0)) {
            if (current()) {
                janus->detach(handle);
            }
            co_return;
        }
        _shareHandle = handle;
        // The share joins under a feed id derived from the identity, and its display is compact
        // JSON such as {"o":"anna"}, which ties the feed to its member.
        auto entering = janus->message(
            handle,
            QJsonObject{
                {QStringLiteral("request"), QStringLiteral("join")},
                {QStringLiteral("ptype"), QStringLiteral("publisher")},
                {QStringLiteral("room"), _route.room},
                {QStringLiteral("id"), shareFeedOf(_local->_identity)},
                {QStringLiteral("display"),
                 QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("o"), _local->_identity}})
                                       .toJson(QJsonDocument::Compact))},
                {QStringLiteral("token"), _mediaToken}});
        co_await std::move(entering);
        // No detach is needed here: the handle was stored before this wait, so endShare has
        // already let it go.
        if (!stillSharing(handle)) {
            co_return;
        }
        _sharePublisher =
            std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::publisher, ice(), sharedScreen(sourceId));
        _sharePublisher->onFrame = [preview = _local->sharePreview](VideoFrame frame) {
            preview->push(std::move(frame));
        };
        // Set before offer() so that candidates found from then on have somewhere to go; those of
        // an ended share are dropped by the handle check.
        _sharePublisher->onCandidate = [this, handle](int mline, const QString& candidate) {
            if (_janus && _shareHandle == handle) {
                _janus->trickle(handle, mline, candidate);
            }
        };
        _sharePublisher->setAudioMuted(true);
        _sharePublisher->setVideoSending(true);
        const QString offer = _sharePublisher->offer();
        auto publishing =
            janus->message(handle, QJsonObject{{QStringLiteral("request"), QStringLiteral("publish")}},
                           sdpOf(QStringLiteral("offer"), offer));
        const JanusReply reply = co_await std::move(publishing);
        if (!stillSharing(handle) || !_sharePublisher) {
            co_return;
        }
        _sharePublisher->acceptAnswer(reply.jsep.value(QStringLiteral("sdp")).toString());
    } catch (...) {
        // A failure at any step after the publication was entered takes back whatever exists by
        // then, and the caller still gets the error. The room itself may be gone, in which case
        // there is nothing left to clear.
        if (self) {
            endShare();
        }
        throw;
    }
    // Announced last, once the server's answer has been handed to the peer.
    emitEvent(LocalTrackPublishedEvent{publication});
}

QCoro::Task<> JanusMeetingRoom::stopShare() {
    // The local share ends before the service is told, so a failing request cannot keep the screen
    // going out.
    const auto publication = endShare();
    if (!publication) {
        co_return;
    }
    emitEvent(LocalTrackUnpublishedEvent{publication});
    auto telling =
        post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), QStringLiteral("screenShare")},
                                                  {QStringLiteral("published"), false}});
    co_await std::move(telling);
}

// Leaving with the share's handle takes its publisher out of the room.
std::shared_ptr<LocalTrackPublication> JanusMeetingRoom::endShare() {
    // Peer, handle and publication may each be missing, because startShare can fail or be stopped
    // halfway.
    _sharePublisher.reset();
    if (_shareHandle != 0 && _janus) {
        _janus->detach(_shareHandle);
    }
    // Back to 0, which also makes a startShare still waiting with the old handle give up.
    _shareHandle = 0;
    const auto found = _local->publications.find(TrackSource::screenShare);
    if (found == _local->publications.end()) {
        return nullptr;
    }
    const std::shared_ptr<LocalTrackPublication> publication = found->second;
    _local->publications.erase(found);
    return publication;
}

void JanusMeetingRoom::shareListed(const JanusMember& share, const QString& owner) {
    const QString& feed = share.id;
    const auto found = _remotes.find(owner);
    // A share listed again while it is running is ignored, so it is not subscribed twice.
    if (found == _remotes.end() || found->second->sharing) {
        return;
    }
    const std::shared_ptr<Remote> remote = found->second;
    remote->sharing = true;
    remote->shareVideo = publishedVideoOf(share.streams);
    // shareGone is given just the feed, and finds the member through this entry.
    _shareOwners[feed] = owner;
    QString mid;
    for (const QJsonValue& stream : share.streams) {
        if (stream[QStringLiteral("type")].toString() == u"video") {
            mid = stream[QStringLiteral("mid")].toString();
        }
    }
    addPublication(remote, TrackSource::screenShare, false);
    // Not awaited: a QCoro task starts at once and runs on after its Task object is destroyed.
    auto subscribing = subscribe(owner, feed, mid);
    Q_UNUSED(subscribing);
}

void JanusMeetingRoom::shareGone(const QString& feed) {
    const auto owner = _shareOwners.find(feed);
    if (owner == _shareOwners.end()) {
        return;
    }
    // Looked up before the erase, which destroys the owner's name held in the entry.
    const auto found = _remotes.find(owner->second);
    _shareOwners.erase(owner);
    if (found == _remotes.end()) {
        return;
    }
    const std::shared_ptr<Remote> remote = found->second;
    remote->sharing = false;
    if (remote->shareHandle != 0 && _janus) {
        _janus->detach(remote->shareHandle);
    }
    remote->shareHandle = 0;
    remote->sharePeer.reset();
    remote->shareMid.clear();
    // Back to the starting values, so the member's next share begins forwarded and without the
    // smaller copy asked for.
    remote->shareForwarded = true;
    remote->shareVideo.reset();
    remote->shareLowAsked = false;
    if (const auto share = remote->publications.find(TrackSource::screenShare);
        share != remote->publications.end()) {
        // The copy keeps the publication alive past the erase; it leaves the map first, so
        // listeners told below no longer find it there.
        const auto publication = share->second;
        remote->publications.erase(share);
        if (publication->subscribed()) {
            auto leaving = publication->setSubscribed(false);
            Q_UNUSED(leaving);
        }
        emitEvent(TrackUnpublishedEvent{remote, publication});
    }
}

}  // namespace corvena::calls
