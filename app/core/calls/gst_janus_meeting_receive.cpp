// What a member of a meeting room on the media server receives: which remote
// videos the media server forwards to it, and the connection quality its
// peer connections' statistics show.
#include <QDebug>

#include "core/calls/gst_janus_meeting_parts.h"

namespace corvena::calls {

// --- Forwarding -------------------------------------------------------------------------

// The subscription is up: the media server forwards every stream of it until
// told otherwise, so a video not wanted meanwhile is stopped now.
void JanusMeetingRoom::subscriptionStarted(const QString& id, bool share, qint64 handle,
                                           const QJsonObject& answer) {
    const auto found = _remotes.find(id);
    if (found == _remotes.end()) {
        return;
    }
    const std::shared_ptr<Remote> remote = found->second;
    QString mid;
    for (const QJsonValue& stream : answer.value(QStringLiteral("streams")).toArray()) {
        if (stream[QStringLiteral("type")].toString() == u"video") {
            mid = stream[QStringLiteral("mid")].toString();
            break;
        }
    }
    if (share ? remote->shareHandle != handle : remote->handle != handle) {
        return;
    }
    (share ? remote->shareMid : remote->cameraMid) = mid;
    (share ? remote->shareForwarded : remote->cameraForwarded) = true;
    (share ? remote->shareLowAsked : remote->cameraLowAsked) = false;
    const TrackSource source = share ? TrackSource::screenShare : TrackSource::camera;
    auto forwarding = forward(remote, source);
    Q_UNUSED(forwarding);
    auto choosing = chooseLayer(remote, source);
    Q_UNUSED(choosing);
}

std::optional<JanusPublishedVideo> JanusMeetingRoom::publishedVideo(const QString& identity,
                                                                    TrackSource source) const {
    const auto found = _remotes.find(identity);
    if (found == _remotes.end()) {
        return std::nullopt;
    }
    return source == TrackSource::screenShare ? found->second->shareVideo : found->second->cameraVideo;
}

QCoro::Task<> JanusMeetingRoom::setReceivedLayer(QString identity, TrackSource source, bool low) {
    const auto found = _remotes.find(identity);
    if (found == _remotes.end() || kindOf(source) != TrackKind::video) {
        co_return;
    }
    (source == TrackSource::screenShare ? found->second->shareLow : found->second->cameraLow) = low;
    auto choosing = chooseLayer(found->second, source);
    co_await std::move(choosing);
}

// Adaptive stream: a camera whose views all fit inside the smaller copy (the
// size this meeting's publishers send it at) takes that copy, a larger view
// the full picture.
void JanusMeetingRoom::adaptLayer(const std::shared_ptr<Remote>& remote) {
    const auto& layers = _roomOptions.defaultVideoPublishOptions.videoSimulcastLayers;
    if (!_roomOptions.adaptiveStream || layers.empty() || !remote->cameraVideo ||
        !remote->cameraVideo->simulcast) {
        return;
    }
    const QSize shown = remote->camera->shownSize();
    if (shown.isEmpty()) {
        return;  // between views (a grid laid out again): the last choice stands
    }
    const QSize smaller(layers.front().dimensions.width, layers.front().dimensions.height);
    const bool low = shown.width() <= smaller.width() && shown.height() <= smaller.height();
    if (low != remote->cameraLow) {
        remote->cameraLow = low;
        auto choosing = chooseLayer(remote, TrackSource::camera);
        Q_UNUSED(choosing);
    }
}

// Asks the media server for the wanted copy of a simulcast video. Janus
// numbers the copies from the smallest: 0 the smaller, 1 the full picture.
QCoro::Task<> JanusMeetingRoom::chooseLayer(std::weak_ptr<Remote> weak, TrackSource source) {
    const auto remote = weak.lock();
    if (!remote) {
        co_return;
    }
    const bool share = source == TrackSource::screenShare;
    const bool low = share ? remote->shareLow : remote->cameraLow;
    auto telling = configureVideo(remote, source, share ? remote->shareLowAsked : remote->cameraLowAsked, low,
                                  QJsonObject{{QStringLiteral("substream"), low ? 0 : 1}});
    co_await std::move(telling);
}

// Tells the media server to forward the video of the publication's
// subscription, or to stop, as its subscription stands. The media server asks
// the sender for a keyframe when a video comes back, so the picture is whole at once.
QCoro::Task<> JanusMeetingRoom::forward(std::weak_ptr<Remote> weak, TrackSource source) {
    const auto remote = weak.lock();
    if (!remote) {
        co_return;
    }
    const bool share = source == TrackSource::screenShare;
    const auto publication = remote->publications.find(source);
    const bool wanted = publication != remote->publications.end() && publication->second->subscribed();
    auto telling = configureVideo(remote, source, share ? remote->shareForwarded : remote->cameraForwarded,
                                  wanted, QJsonObject{{QStringLiteral("send"), wanted}});
    co_await std::move(telling);
}

// One setting of a subscription's video, sent when `wanted` differs from what
// the media server was last `told`; a subscription still starting applies it
// once it is up. When the media server was not told, the next change asks again.
QCoro::Task<> JanusMeetingRoom::configureVideo(std::shared_ptr<Remote> remote, TrackSource source, bool& told,
                                               bool wanted, QJsonObject setting) {
    if (!_janus || _remotes.find(remote->_identity) == _remotes.end()) {
        co_return;
    }
    const bool share = source == TrackSource::screenShare;
    const qint64 handle = share ? remote->shareHandle : remote->handle;
    const QString mid = share ? remote->shareMid : remote->cameraMid;
    if (handle == 0 || mid.isEmpty() || told == wanted) {
        co_return;
    }
    told = wanted;
    setting.insert(QStringLiteral("mid"), mid);
    try {
        auto configuring =
            _janus->message(handle, QJsonObject{{QStringLiteral("request"), QStringLiteral("configure")},
                                                {QStringLiteral("streams"), QJsonArray{setting}}});
        co_await std::move(configuring);
    } catch (const RtcException& failure) {
        qDebug().noquote() << "[RuvexRTC] meeting subscription setting:" << failure.what();
        if ((share ? remote->shareHandle : remote->handle) == handle) {
            told = !wanted;
        }
    }
}

std::uint64_t JanusMeetingRoom::receivedVideoBytes(const QString& identity, TrackSource source) const {
    const auto found = _remotes.find(identity);
    if (found == _remotes.end()) {
        return 0;
    }
    const auto& peer = source == TrackSource::screenShare ? found->second->sharePeer : found->second->peer;
    return peer ? peer->videoBytes() : 0;
}

void JanusMeetingRoom::readKeyFramesAsked(std::function<void(std::uint64_t)> done) {
    if (!_publisher) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(0); });
        return;
    }
    _publisher->readStatistics(
        [done = std::move(done)](const PeerStatistics& statistics) { done(statistics.keyFramesAsked); });
}

// --- Connection quality -------------------------------------------------------------------

namespace {

bool down(const std::unique_ptr<GstWebRtcPeer>& peer) {
    return peer && (peer->state() == PeerState::disconnected || peer->state() == PeerState::failed);
}

}  // namespace

// The publisher's receiver reports (what the media server gets of this
// member) and the subscriptions' own loss (what this member gets of the
// others); lost while the room reconnects or the publisher's link is down.
// The connections answer through the event loop, so a busy pipeline never
// holds up the interface.
void JanusMeetingRoom::readQuality() {
    if (_state == livekit::ConnectionState::disconnected || _state == livekit::ConnectionState::connecting) {
        return;
    }
    if (_state == livekit::ConnectionState::reconnecting || down(_publisher)) {
        _linkReadings.cancel();
        _linkMeter.reset();
        noteQuality(ConnectionQuality::lost);
        return;
    }
    std::vector<GstWebRtcPeer*> peers;
    const auto connected = [&peers](const std::unique_ptr<GstWebRtcPeer>& peer) {
        if (peer && peer->state() == PeerState::connected) {
            peers.push_back(peer.get());
        }
    };
    connected(_publisher);
    connected(_sharePublisher);
    for (const auto& [id, remote] : _remotes) {
        connected(remote->peer);
        connected(remote->sharePeer);
    }
    const std::uint64_t ticket = _linkReadings.start(peers.size());
    for (GstWebRtcPeer* peer : peers) {
        // The room owns its peers: an answer that arrives finds it.
        peer->readStatistics([this, ticket](const PeerStatistics& statistics) {
            _linkReadings.answer(ticket, statistics.link);
        });
    }
}

// A reading that ends after the room began to reconnect or left says nothing.
void JanusMeetingRoom::qualityRead(const std::vector<LinkReading>& readings) {
    if (_state != livekit::ConnectionState::connected || down(_publisher)) {
        return;
    }
    noteQuality(linkQuality(_linkMeter.read(readings)));
}

void JanusMeetingRoom::noteQuality(ConnectionQuality quality) {
    if (quality == _quality) {
        return;
    }
    _quality = quality;
    emitEvent(ParticipantConnectionQualityUpdatedEvent{_local->_identity, quality});
}

}  // namespace corvena::calls
