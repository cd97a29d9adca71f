/*
 * Runs a LiveKit-style room against an HTTP room service, with the media itself going over
 * loopback ports. connect joins and starts a timer; the answers to poll go through applyState,
 * which compares the service's list with the remotes held here, emits events for the differences
 * and refreshes where the local senders send. Local changes go the other way: setSourceEnabled and
 * setSourceMuted change the local maps and tell the service. teardown is the common end, reached
 * from disconnect, the destructor, a lost service or a removal. Requests are asynchronous, so the
 * room's state may have changed when an answer comes.
 */
#include "core/calls/gst_meeting_room.h"

#include <qcoro/qcoronetworkreply.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <algorithm>

namespace corvena::calls {

using namespace livekit;
using meeting_media::MediaReceiver;
using meeting_media::MediaSender;
using meeting_media::SendKind;

namespace {

// Received audio above this peak counts as speech (a tone or a voice, not noise).
constexpr int kSpeakingPeak = 1500;
// Failed reads of the room service before the room counts as reconnecting.
constexpr int kReconnectAfter = 3;
// Failed reads before the room counts as lost: the meeting then joins again.
constexpr int kGiveUpAfter = 10;

QString sourceName(TrackSource source) {
    switch (source) {
        case TrackSource::microphone:
            return QStringLiteral("microphone");
        case TrackSource::camera:
            return QStringLiteral("camera");
        case TrackSource::screenShare:
            return QStringLiteral("screenShare");
        default:
            return {};
    }
}

// Reads back the names sourceName writes. Any other name becomes unknown, which applyState skips,
// so a kind of track not listed here is ignored.
TrackSource sourceOf(const QString& name) {
    if (name == u"microphone") {
        return TrackSource::microphone;
    }
    if (name == u"camera") {
        return TrackSource::camera;
    }
    if (name == u"screenShare") {
        return TrackSource::screenShare;
    }
    return TrackSource::unknown;
}

TrackKind kindOf(TrackSource source) {
    return source == TrackSource::microphone || source == TrackSource::screenShareAudio ? TrackKind::audio
                                                                                        : TrackKind::video;
}

// A track as the room hands it out. A remote track keeps its receiver, so the
// feed it gives stays valid as long as the track is held.
class RoomTrack : public Track {
public:
    RoomTrack(QString sid, TrackSource source, std::shared_ptr<MediaReceiver> receiver)
        : _sid(std::move(sid)), _source(source), _receiver(std::move(receiver)) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    bool isLocal() const override { return false; }
    // Null for sound, so a caller must test it. A picture comes from the receiver's screen feed
    // for screenShare and from its camera feed otherwise.
    VideoFeed* feed() override {
        if (!_receiver || kind() != TrackKind::video) {
            return nullptr;
        }
        return _source == TrackSource::screenShare ? _receiver->screen() : _receiver->camera();
    }

private:
    QString _sid;
    TrackSource _source;
    std::shared_ptr<MediaReceiver> _receiver;
};

// Holds the sender weakly: once it is gone, new parameters are only stored. Only the first
// encoding's maxBitrate has an effect, and an absent one leaves the encoder as it is.
class RoomRtpSender : public RtpSender {
public:
    explicit RoomRtpSender(std::weak_ptr<MediaSender> sender) : _sender(std::move(sender)) {}
    RtpParameters parameters() const override { return _parameters; }
    QCoro::Task<> setParameters(RtpParameters parameters) override {
        _parameters = std::move(parameters);
        if (const auto sender = _sender.lock(); sender && !_parameters.encodings.empty()) {
            if (const auto bitrate = _parameters.encodings.front().maxBitrate) {
                sender->setBitrate(*bitrate);
            }
        }
        co_return;
    }

private:
    std::weak_ptr<MediaSender> _sender;
    // Starts with one empty encoding, so a caller can read the parameters, fill in the front one
    // and set them back.
    RtpParameters _parameters{{RtpEncoding{}}};
};

// The preview feed is declared before the sender because members are destroyed in reverse: when
// the track holds the last reference, the sender that writes into the feed goes first. The same
// order lets _rtp be built from a _sender that is already set.
class LocalTrack : public LocalVideoTrack {
public:
    LocalTrack(QString sid, TrackSource source, std::shared_ptr<MediaSender> sender)
        : _sid(std::move(sid)), _source(source), _sender(std::move(sender)), _rtp(_sender) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    VideoFeed* feed() override { return kind() == TrackKind::video ? &_preview : nullptr; }
    QCoro::Task<> restartTrack(CameraCaptureOptions options) override {
        Q_UNUSED(options);  // one capture size on this layer
        co_return;
    }
    void setCameraPosition(CameraPosition position) override { Q_UNUSED(position); }
    RtpSender* sender() override { return kind() == TrackKind::video ? &_rtp : nullptr; }
    VideoFeed* preview() { return &_preview; }
    // Second half of the construction: the sender needs the preview feed, which lives in this
    // track, so the track is made first with a null sender. _rtp is replaced by one bound to the
    // new sender, which also resets its parameters.
    void attach(std::shared_ptr<MediaSender> sender) {
        _sender = sender;
        _rtp = RoomRtpSender(sender);
    }

private:
    QString _sid;
    TrackSource _source;
    VideoFeed _preview;
    std::shared_ptr<MediaSender> _sender;
    RoomRtpSender _rtp;
};

// mute and unmute go through the room, which sets this flag together with the sender, emits the
// event and tells the service. setMuted changes the flag alone and is meant for the room. When the
// room is gone the QPointer is null and both calls do nothing.
class LocalPublication : public LocalTrackPublication {
public:
    LocalPublication(GstMeetingRoom* room, std::shared_ptr<LocalTrack> track)
        : _room(room), _track(std::move(track)) {}
    QString sid() const override { return _track->sid(); }
    TrackKind kind() const override { return _track->kind(); }
    TrackSource source() const override { return _track->source(); }
    bool muted() const override { return _muted; }
    std::shared_ptr<Track> track() const override { return _track; }
    QCoro::Task<> mute() override {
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
    const std::shared_ptr<LocalTrack>& localTrack() const { return _track; }

private:
    QPointer<GstMeetingRoom> _room;
    std::shared_ptr<LocalTrack> _track;
    bool _muted = false;
};

// Subscribing makes a RoomTrack around the shared receiver and unsubscribing lets it go. Asking
// for the state it already has does nothing, so the handler runs once per real change, and for a
// new subscription it runs after _track is set, when a listener can already read track().
class RemotePublication : public RemoteTrackPublication {
public:
    RemotePublication(QString sid, TrackSource source, std::shared_ptr<MediaReceiver> receiver)
        : _sid(std::move(sid)), _source(source), _receiver(std::move(receiver)) {}
    QString sid() const override { return _sid; }
    TrackKind kind() const override { return kindOf(_source); }
    TrackSource source() const override { return _source; }
    bool muted() const override { return _muted; }
    std::shared_ptr<Track> track() const override { return _track; }
    bool subscribed() const override { return _track != nullptr; }
    bool subscriptionAllowed() const override { return true; }
    QCoro::Task<> setSubscribed(bool subscribed) override {
        // The media keeps arriving; a subscription decides whether it is handed out.
        if (subscribed && !_track) {
            _track = std::make_shared<RoomTrack>(_sid, _source, _receiver);
            if (_onChange) {
                _onChange(true);
            }
        } else if (!subscribed && _track) {
            _track.reset();
            if (_onChange) {
                _onChange(false);
            }
        }
        co_return;
    }
    void setMuted(bool muted) { _muted = muted; }
    void onSubscriptionChange(std::function<void(bool)> handler) { _onChange = std::move(handler); }

private:
    QString _sid;
    TrackSource _source;
    std::shared_ptr<MediaReceiver> _receiver;
    std::shared_ptr<Track> _track;
    bool _muted = false;
    std::function<void(bool)> _onChange;
};

}  // namespace

// One receiver serves all publications of the participant and is shared with them. applyState
// fills the identity, the publications and sendTo; updateSpeakers writes level, so audioLevel is
// as fresh as its last run.
class GstMeetingRoom::Remote : public RemoteParticipant {
public:
    QString identity() const override { return _identity; }
    QString name() const override { return _name; }
    QString metadata() const override { return _metadata; }
    double audioLevel() const override { return level; }
    std::vector<std::shared_ptr<RemoteTrackPublication>> trackPublications() const override {
        std::vector<std::shared_ptr<RemoteTrackPublication>> out;
        for (const auto& [source, publication] : publications) {
            out.push_back(publication);
        }
        return out;
    }

    QString _identity, _name, _metadata;
    std::shared_ptr<MediaReceiver> receiver;
    std::map<TrackSource, std::shared_ptr<RemotePublication>> publications;
    // Where this participant receives the local media; none until it said so.
    std::optional<meeting_media::ReceivePorts> sendTo;
    bool speaking = false;
    double level = 0;  // the received audio's last peak, 0 to 1
};

// Forwards changes to the room, where the rules on permission and state are kept. publications and
// senders are keyed by the same source, and the room fills and clears them together.
class GstMeetingRoom::Local : public LocalParticipant {
public:
    explicit Local(GstMeetingRoom* room) : _room(room) {}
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
        auto changing = room()->setSourceEnabled(TrackSource::screenShare, enabled, options.sourceId);
        co_await std::move(changing);
    }

    // Throws instead of returning null, because a caller may hold the participant longer than the
    // room lives.
    GstMeetingRoom* room() const {
        if (!_room) {
            throw RtcException(rtc_error::kNotReady, "the room is gone");
        }
        return _room;
    }

    QPointer<GstMeetingRoom> _room;
    QString _identity, _name, _metadata;
    std::optional<ParticipantPermissions> _permissions;
    std::map<TrackSource, std::shared_ptr<LocalPublication>> publications;
    std::map<TrackSource, std::shared_ptr<MediaSender>> senders;
};

GstMeetingRoom::GstMeetingRoom(RoomOptions roomOptions, GstMeetingRoomOptions options, QObject* parent)
    : QObject(parent),
      _roomOptions(std::move(roomOptions)),
      _options(std::move(options)),
      _local(std::make_shared<Local>(this)) {
    _poller.setInterval(_options.pollInterval);
    QObject::connect(&_poller, &QTimer::timeout, this, &GstMeetingRoom::poll);
}

GstMeetingRoom::~GstMeetingRoom() {
    _poller.stop();
    teardown();
}

// The room keeps only a weak pointer, so the caller must hold the returned listener; when it lets
// go, emitEvent drops the entry.
std::shared_ptr<RoomListener> GstMeetingRoom::createListener() {
    auto listener = std::make_shared<RoomListener>();
    _listeners.push_back(listener);
    return listener;
}

std::shared_ptr<LocalParticipant> GstMeetingRoom::localParticipant() const {
    return _local;
}

std::vector<std::shared_ptr<RemoteParticipant>> GstMeetingRoom::remoteParticipants() const {
    std::vector<std::shared_ptr<RemoteParticipant>> out;
    for (const auto& [identity, remote] : _remotes) {
        out.push_back(remote);
    }
    return out;
}

std::uint64_t GstMeetingRoom::receivedAudioSamples(const QString& identity) const {
    const auto found = _remotes.find(identity);
    return found == _remotes.end() ? 0 : found->second->receiver->audioSamples();
}

void GstMeetingRoom::emitEvent(const RoomEvent& event) {
    // Works on a copy, since a listener may add or drop listeners while it handles the event,
    // which would upset a loop over the member. Dead and disposed entries are removed only
    // afterwards.
    const auto listeners = _listeners;
    for (const auto& weak : listeners) {
        if (const auto listener = weak.lock(); listener && !listener->disposed()) {
            listener->deliver(event);
        }
    }
    std::erase_if(_listeners, [](const auto& weak) {
        const auto listener = weak.lock();
        return !listener || listener->disposed();
    });
}

// --- The room service ---------------------------------------------------------------

QUrl GstMeetingRoom::endpoint(const QString& action) const {
    // The action is one more path segment: a service at /rtc gives /rtc/join for join.
    QUrl target = _service;
    target.setPath(_service.path() + u'/' + action);
    return target;
}

// Sends the body with the token added and gives the JSON object of the answer, or throws. The
// arguments are taken by value because the coroutine can outlive the caller's expressions, and
// after the await it uses only its locals, no member of the room.
QCoro::Task<QJsonObject> GstMeetingRoom::post(QString action, QJsonObject body) {
    body.insert(QStringLiteral("token"), _token);
    QNetworkRequest request(endpoint(action));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(5000);
    QNetworkReply* reply = _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await reply;
    // With no HTTP answer, as after the 5 second timeout, the attribute is invalid and toInt gives
    // 0, so the range check below turns it into kFailed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    if (status == 401) {
        throw RtcException(rtc_error::kInvalidToken, "the room service refused the token");
    }
    if (status == 403) {
        throw RtcException(rtc_error::kFailed, "the room service refused: no permission");
    }
    if (status < 200 || status >= 300) {
        throw RtcException(rtc_error::kFailed, "the room service answered " + std::to_string(status));
    }
    // An answer that is not a JSON object becomes an empty object, so callers see their defaults
    // instead of an error.
    co_return QJsonDocument::fromJson(answer).object();
}

// A request whose answer nobody waits for; the reply goes with the room.
void GstMeetingRoom::send(const QString& action, QJsonObject body) {
    body.insert(QStringLiteral("token"), _token);
    QNetworkRequest request(endpoint(action));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(5000);
    QNetworkReply* reply = _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// The checks that can fail come first: a bad url or a missing media element throws while the state
// is still disconnected, so connect can be called again.
QCoro::Task<> GstMeetingRoom::connect(QString url, QString token) {
    if (_disposed) {
        throw RtcException(rtc_error::kNotInitialized, "the room was disposed");
    }
    if (_state != livekit::ConnectionState::disconnected) {
        throw RtcException(rtc_error::kFailed, "the room is connected already");
    }
    QUrl parsed(url);
    if (parsed.scheme() == u"wss") {
        parsed.setScheme(QStringLiteral("https"));
    } else if (parsed.scheme() == u"ws") {
        parsed.setScheme(QStringLiteral("http"));
    } else {
        throw RtcException(rtc_error::kInvalidArgument, "the room url must be ws:// or wss://");
    }
    meeting_media::requireMedia();
    _service = parsed;
    _token = token;
    // Set before the first await, so a second connect during the join is refused.
    _state = livekit::ConnectionState::connecting;
    // The room can be deleted while the join is under way; the QPointer shows that after the
    // await, before a member is touched.
    const QPointer<GstMeetingRoom> self(this);
    QJsonObject joined;
    try {
        auto joining = post(QStringLiteral("join"), QJsonObject{});
        joined = co_await std::move(joining);
    } catch (...) {
        if (self) {
            _state = livekit::ConnectionState::disconnected;
        }
        throw;
    }
    if (!self || _disposed) {
        co_return;
    }
    // Identity and permissions are in place before the state turns connected, so applyPermissions
    // emits nothing here and the first poll can already tell the local participant from the
    // others.
    _local->_identity = joined.value(QStringLiteral("identity")).toString();
    _local->_name = joined.value(QStringLiteral("name")).toString();
    _local->_metadata = joined.value(QStringLiteral("metadata")).toString();
    applyPermissions(joined.value(QStringLiteral("permissions")).toObject());
    _state = livekit::ConnectionState::connected;
    _failedPolls = 0;
    _poller.start();
    // Fetches the first state at once instead of after one interval.
    poll();
}

// Starts one read of the room state. _polling holds back further ticks while a request is out, so
// a slow service gets one read at a time and its answers are applied in order.
void GstMeetingRoom::poll() {
    if (_polling || _state == livekit::ConnectionState::disconnected || _disposed) {
        return;
    }
    _polling = true;
    QUrl target = endpoint(QStringLiteral("state"));
    QUrlQuery query;
    // addQueryItem would leave a plus sign as it stands, and servers commonly read that as a
    // space; encoding first turns it into %2B.
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(_token)));
    target.setQuery(query);
    QNetworkRequest request(target);
    request.setTransferTimeout(5000);
    QNetworkReply* reply = _network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        _polling = false;
        // teardown may have run while the request was out; the late answer must not fill the maps
        // again.
        if (_state == livekit::ConnectionState::disconnected || _disposed) {
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the reply's error, because Qt reports a 401 as an error too and it would
        // otherwise count as a failed read.
        if (status == 401) {
            // The token's room is gone: the meeting ended.
            teardown();
            emitEvent(RoomDisconnectedEvent{DisconnectReason::roomDeleted});
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // Counts failures in a row. The third changes the state to reconnecting, and the
            // equality test makes that happen once; the fourth to ninth emit nothing and the tenth
            // ends the room.
            if (++_failedPolls >= kGiveUpAfter) {
                teardown();
                emitEvent(RoomDisconnectedEvent{DisconnectReason::unknown});
                return;
            }
            if (_failedPolls == kReconnectAfter) {
                _state = livekit::ConnectionState::reconnecting;
                emitEvent(RoomReconnectingEvent{});
                emitEvent(
                    ParticipantConnectionQualityUpdatedEvent{_local->_identity, ConnectionQuality::lost});
            }
            return;
        }
        // The state has to be connected again before applyState runs, because applyPermissions
        // reports a changed grant only in that state.
        if (_state == livekit::ConnectionState::reconnecting) {
            _state = livekit::ConnectionState::connected;
            emitEvent(RoomReconnectedEvent{});
        }
        // A success after failures reports good quality once and clears the count, so two failures
        // and a success give this event without a reconnecting event before it.
        if (_failedPolls > 0 || status == 200) {
            const ConnectionQuality quality =
                _failedPolls > 0 ? ConnectionQuality::good : ConnectionQuality::excellent;
            if (_failedPolls > 0) {
                emitEvent(ParticipantConnectionQualityUpdatedEvent{_local->_identity, quality});
            }
            _failedPolls = 0;
        }
        applyState(QJsonDocument::fromJson(reply->readAll()).object());
    });
}

// Absent fields grant: a missing canPublish or canSubscribe is true, and an empty source list sets
// no limit, as mayPublish reads it.
void GstMeetingRoom::applyPermissions(const QJsonObject& permissions) {
    ParticipantPermissions next;
    next.canPublish = permissions.value(QStringLiteral("canPublish")).toBool(true);
    next.canSubscribe = permissions.value(QStringLiteral("canSubscribe")).toBool(true);
    for (const QJsonValue& source : permissions.value(QStringLiteral("canPublishSources")).toArray()) {
        next.canPublishSources.push_back(source.toString());
    }
    const bool changed = !_local->_permissions || _local->_permissions->canPublish != next.canPublish ||
                         _local->_permissions->canPublishSources != next.canPublishSources;
    // Stored before the loop below, because mayPublish reads the stored grant.
    _local->_permissions = next;
    if (!changed || _state != livekit::ConnectionState::connected) {
        return;
    }
    // A source the grant no longer covers stops sending at once, as the service
    // stops forwarding it; the track stays published, muted.
    const auto publications = _local->publications;  // listeners may change the map
    for (const auto& [source, publication] : publications) {
        // The loop only mutes. A grant that comes back unmutes nothing; that takes a call to
        // setSourceMuted, which checks the grant again.
        if (publication->muted() || mayPublish(source)) {
            continue;
        }
        publication->setMuted(true);
        if (const auto sender = _local->senders.find(source); sender != _local->senders.end()) {
            sender->second->setMuted(true);
        }
        const std::shared_ptr<TrackPublication> silenced = publication;
        emitEvent(TrackMutedEvent{_local->_identity, silenced});
    }
    emitEvent(ParticipantPermissionsUpdatedEvent{_local->_identity});
}

// Brings the room in line with one full answer: permissions first, then the listed participants
// with their tracks, then those no longer listed, and last the send targets and speakers, which
// depend on all of the above.
void GstMeetingRoom::applyState(const QJsonObject& state) {
    // A missing field counts as true, so only an explicit false removes the local participant.
    if (!state.value(QStringLiteral("present")).toBool(true)) {
        teardown();
        emitEvent(RoomDisconnectedEvent{DisconnectReason::participantRemoved});
        return;
    }
    // The service renews the token before it runs out; later requests carry the new one.
    if (const QString renewed = state.value(QStringLiteral("token")).toString(); !renewed.isEmpty()) {
        _token = renewed;
    }
    applyPermissions(state.value(QStringLiteral("permissions")).toObject());
    std::set<QString> seen;
    for (const QJsonValue& item : state.value(QStringLiteral("participants")).toArray()) {
        const QJsonObject entry = item.toObject();
        const QString identity = entry.value(QStringLiteral("identity")).toString();
        if (identity.isEmpty() || identity == _local->_identity) {
            continue;
        }
        seen.insert(identity);
        auto& remote = _remotes[identity];
        if (!remote) {
            remote = std::make_shared<Remote>();
            remote->_identity = identity;
            // The receiver binds its ports first, then the service is told where this side listens
            // for that sender. Name and metadata are set before the event so that a listener can
            // read them from the participant.
            remote->receiver = std::make_shared<MediaReceiver>();
            const auto ports = remote->receiver->ports();
            send(QStringLiteral("ports"), QJsonObject{{QStringLiteral("sender"), identity},
                                                      {QStringLiteral("audioPort"), ports.audioPort},
                                                      {QStringLiteral("videoPort"), ports.videoPort},
                                                      {QStringLiteral("screenPort"), ports.screenPort}});
            remote->_name = entry.value(QStringLiteral("name")).toString();
            remote->_metadata = entry.value(QStringLiteral("metadata")).toString();
            emitEvent(ParticipantConnectedEvent{remote});
        }
        // Without this field the ports known so far stay. A missing port inside it reads as 0,
        // which updateTargets leaves out.
        if (entry.contains(QStringLiteral("receives"))) {
            const QJsonObject ports = entry.value(QStringLiteral("receives")).toObject();
            remote->sendTo = meeting_media::ReceivePorts{
                static_cast<quint16>(ports.value(QStringLiteral("audioPort")).toInt()),
                static_cast<quint16>(ports.value(QStringLiteral("videoPort")).toInt()),
                static_cast<quint16>(ports.value(QStringLiteral("screenPort")).toInt())};
        }
        // Gathered first so that both passes below can compare with it: one removes publications
        // that are not in it, the other adds or updates.
        std::map<TrackSource, bool> tracks;
        for (const QJsonValue& track : entry.value(QStringLiteral("tracks")).toArray()) {
            const QJsonObject value = track.toObject();
            const TrackSource source = sourceOf(value.value(QStringLiteral("source")).toString());
            if (source != TrackSource::unknown) {
                tracks[source] = value.value(QStringLiteral("muted")).toBool();
            }
        }
        const std::shared_ptr<Remote> participant = remote;
        for (auto it = participant->publications.begin(); it != participant->publications.end();) {
            if (tracks.contains(it->first)) {
                ++it;
                continue;
            }
            const auto publication = it->second;
            // Erased before the events, so a listener that reads trackPublications no longer finds
            // it; the local copy keeps the publication alive until they are delivered.
            it = participant->publications.erase(it);
            if (publication->subscribed()) {
                // setSubscribed has no suspension point and a QCoro task starts at once, so its
                // unsubscribed event has gone out when the call returns, before the unpublished
                // event.
                auto leaving = publication->setSubscribed(false);
                Q_UNUSED(leaving);
            }
            emitEvent(TrackUnpublishedEvent{participant, publication});
        }
        for (const auto& [source, muted] : tracks) {
            auto& publication = participant->publications[source];
            if (!publication) {
                // The id is made from identity and source, as in TR_u7_camera, so it stays the
                // same when a track is unpublished and comes back.
                publication = std::make_shared<RemotePublication>(
                    QStringLiteral("TR_%1_%2").arg(identity, sourceName(source)), source,
                    participant->receiver);
                publication->setMuted(muted);
                // Weak pointers, since the handler is stored in the publication itself and the
                // participant owns the publication; shared ones would form a cycle that keeps both
                // alive.
                const std::weak_ptr<RemotePublication> weak = publication;
                const std::weak_ptr<Remote> owner = participant;
                publication->onSubscriptionChange([this, weak, owner](bool subscribed) {
                    const auto held = weak.lock();
                    const auto who = owner.lock();
                    if (!held || !who) {
                        return;
                    }
                    if (subscribed) {
                        emitEvent(TrackSubscribedEvent{who, held});
                    } else {
                        emitEvent(TrackUnsubscribedEvent{who, held});
                    }
                });
                const auto added = publication;
                emitEvent(TrackPublishedEvent{participant, added});
                // Tracks are received unless the listener turns them off.
                auto subscribing = added->setSubscribed(true);
                Q_UNUSED(subscribing);
                continue;
            }
            if (publication->muted() != muted) {
                publication->setMuted(muted);
                const std::shared_ptr<TrackPublication> changed = publication;
                if (muted) {
                    emitEvent(TrackMutedEvent{identity, changed});
                } else {
                    emitEvent(TrackUnmutedEvent{identity, changed});
                }
            }
        }
    }
    // Collected first, because dropRemote erases from the map this loop walks.
    std::vector<QString> gone;
    for (const auto& [identity, remote] : _remotes) {
        if (!seen.contains(identity)) {
            gone.push_back(identity);
        }
    }
    for (const QString& identity : gone) {
        dropRemote(identity);
    }
    updateTargets();
    updateSpeakers();
}

// The participant leaves the map before the first event, while the local pointer keeps it whole
// for the listeners. Events go from the inside out: tracks unsubscribed and unpublished, then the
// participant disconnected.
void GstMeetingRoom::dropRemote(const QString& identity) {
    const auto found = _remotes.find(identity);
    if (found == _remotes.end()) {
        return;
    }
    const std::shared_ptr<Remote> remote = found->second;
    _remotes.erase(found);
    for (const auto& [source, publication] : remote->publications) {
        if (publication->subscribed()) {
            emitEvent(TrackUnsubscribedEvent{remote, publication});
        }
        emitEvent(TrackUnpublishedEvent{remote, publication});
    }
    emitEvent(ParticipantDisconnectedEvent{remote});
}

// Recomputes the full port set of every sender and leaves it to setTargets to find what changed.
// Port 0 stands for no receiver, so two participants with audio ports 5004 and 0 give the
// microphone {5004}.
void GstMeetingRoom::updateTargets() {
    for (const auto& [source, sender] : _local->senders) {
        std::set<quint16> ports;
        for (const auto& [identity, remote] : _remotes) {
            if (!remote->sendTo) {
                continue;
            }
            const quint16 port = source == TrackSource::microphone ? remote->sendTo->audioPort
                                 : source == TrackSource::camera   ? remote->sendTo->videoPort
                                                                   : remote->sendTo->screenPort;
            if (port != 0) {
                ports.insert(port);
            }
        }
        sender->setTargets(ports);
    }
}

// The local participant counts as speaking whenever its microphone is published and unmuted, as no
// level is measured for it. A remote one needs a peak above kSpeakingPeak since the last run.
void GstMeetingRoom::updateSpeakers() {
    std::vector<QString> speakers;
    std::vector<std::shared_ptr<Participant>> participants;
    const auto mic = _local->publications.find(TrackSource::microphone);
    if (mic != _local->publications.end() && !mic->second->muted()) {
        speakers.push_back(_local->_identity);
        participants.push_back(_local);
    }
    for (const auto& [identity, remote] : _remotes) {
        const auto track = remote->publications.find(TrackSource::microphone);
        const bool live = track != remote->publications.end() && !track->second->muted();
        // Taken even when muted, because reading resets it and an old peak must not count after
        // unmuting. A peak of 16384 gives a level of about 0.5; speech starts above 1500, about
        // 0.046.
        const int peak = remote->receiver->takeAudioPeak();
        remote->level = live ? peak / 32767.0 : 0;
        if (live && peak > kSpeakingPeak) {
            speakers.push_back(identity);
            participants.push_back(remote);
        }
    }
    // Only a change in who speaks emits the event; a new level alone does not.
    if (speakers != _speakers) {
        _speakers = speakers;
        emitEvent(ActiveSpeakersChangedEvent{participants});
    }
}

// --- Local media --------------------------------------------------------------------

bool GstMeetingRoom::mayPublish(TrackSource source) const {
    const auto& permissions = _local->_permissions;
    // Without a grant nothing may be published. With one, an empty source list allows every
    // source.
    if (!permissions || !permissions->canPublish) {
        return false;
    }
    return permissions->canPublishSources.empty() ||
           std::find(permissions->canPublishSources.begin(), permissions->canPublishSources.end(),
                     grantName(source)) != permissions->canPublishSources.end();
}

meeting_media::SendSource GstMeetingRoom::captureOf(TrackSource source,
                                                    const std::optional<QString>& screenSourceId) const {
    if (source == TrackSource::microphone) {
        auto capture = _options.microphone;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Looks for the sound server's socket first, because pulsesrc without a server would fail
        // when the pipeline starts.
        if (capture.description.isEmpty() && _options.useDevices && !runtime.isEmpty() &&
            QFile::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/pulse/native"))) {
            capture.description = QStringLiteral("pulsesrc");
        }
        return capture;
    }
    if (source == TrackSource::camera) {
        auto capture = _options.camera;
        const QString device = _videoInput.value_or(QStringLiteral("/dev/video0"));
        if (capture.description.isEmpty() && _options.useDevices && QFile::exists(device)) {
            capture.description = QStringLiteral("v4l2src device=") + device;
        }
        return capture;
    }
    auto capture = _options.screen;
    const auto& params = _roomOptions.defaultScreenShareCaptureOptions.params;
    // Width and height are capped each on its own: 1920x1080 becomes 1280x720, 1024x768 becomes
    // 1024x720, and a missing size becomes 960x540.
    capture.width = params.dimensions.width > 0 ? std::min(params.dimensions.width, 1280) : 960;
    capture.height = params.dimensions.height > 0 ? std::min(params.dimensions.height, 720) : 540;
    capture.frameRate = 10;
    if (capture.description.isEmpty() && screenSourceId && _options.screenCapture) {
        capture.description = _options.screenCapture(*screenSourceId, capture.frameRate);
    }
    return capture;
}

// Turning a source on publishes it the first time and unmutes it later. Turning it off mutes
// microphone and camera but unpublishes a screen share, so the next share goes through captureOf
// again with its own screenSourceId.
QCoro::Task<> GstMeetingRoom::setSourceEnabled(TrackSource source, bool enabled,
                                               std::optional<QString> screenSourceId) {
    if (_disposed || _state == livekit::ConnectionState::disconnected) {
        throw RtcException(rtc_error::kNotReady, "the room is not connected");
    }
    const auto existing = _local->publications.find(source);
    if (!enabled) {
        if (existing == _local->publications.end()) {
            co_return;
        }
        if (source != TrackSource::screenShare) {
            // Microphone and camera stay published, muted, as the client does.
            auto muting = setSourceMuted(source, true);
            co_await std::move(muting);
            co_return;
        }
        // The copy keeps the publication for the event after the map has let go of it. The service
        // is told last, so the share is already unpublished here even if that request throws.
        const auto publication = existing->second;
        _local->publications.erase(existing);
        _local->senders.erase(source);
        const QPointer<GstMeetingRoom> self(this);
        emitEvent(LocalTrackUnpublishedEvent{publication});
        auto telling =
            post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), sourceName(source)},
                                                      {QStringLiteral("published"), false}});
        co_await std::move(telling);
        co_return;
    }
    if (existing != _local->publications.end()) {
        if (existing->second->muted()) {
            auto unmuting = setSourceMuted(source, false);
            co_await std::move(unmuting);
        }
        co_return;
    }
    if (!mayPublish(source)) {
        throw RtcException(rtc_error::kFailed,
                           "no permission to publish " + sourceName(source).toStdString());
    }
    const QPointer<GstMeetingRoom> self(this);
    // The service is told before anything is captured, so a refusal throws with no local track
    // made.
    auto telling = post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), sourceName(source)},
                                                             {QStringLiteral("published"), true},
                                                             {QStringLiteral("muted"), false}});
    co_await std::move(telling);
    // The wait lets other calls run: the room may be gone, or a second enable may have published
    // the source already, and its sender must not be replaced.
    if (!self || _disposed || _local->publications.contains(source)) {
        co_return;
    }
    const QString sid = QStringLiteral("TR_%1_%2").arg(_local->_identity, sourceName(source));
    auto track = std::make_shared<LocalTrack>(sid, source, nullptr);
    const SendKind kind = source == TrackSource::microphone ? SendKind::microphone
                          : source == TrackSource::camera   ? SendKind::camera
                                                            : SendKind::screen;
    auto sender = std::make_shared<MediaSender>(kind, captureOf(source, screenSourceId),
                                                kind == SendKind::microphone ? nullptr : track->preview());
    track->attach(sender);
    _local->senders[source] = sender;
    auto publication = std::make_shared<LocalPublication>(this, track);
    _local->publications[source] = publication;
    // A fresh sender has no targets, so it sends to nobody until this call.
    updateTargets();
    emitEvent(LocalTrackPublishedEvent{publication});
    updateSpeakers();
}

// Changes the flag and the sender and informs the listeners first, and tells the service last, so
// a mute acts at once and stands even if the request fails; the caller then gets the exception.
// Only unmuting needs a grant.
QCoro::Task<> GstMeetingRoom::setSourceMuted(TrackSource source, bool muted) {
    const auto found = _local->publications.find(source);
    if (found == _local->publications.end() || found->second->muted() == muted) {
        co_return;
    }
    if (!muted && !mayPublish(source)) {
        throw RtcException(rtc_error::kFailed,
                           "no permission to publish " + sourceName(source).toStdString());
    }
    const auto publication = found->second;
    publication->setMuted(muted);
    if (const auto sender = _local->senders.find(source); sender != _local->senders.end()) {
        sender->second->setMuted(muted);
    }
    const std::shared_ptr<TrackPublication> changed = publication;
    if (muted) {
        emitEvent(TrackMutedEvent{_local->_identity, changed});
    } else {
        emitEvent(TrackUnmutedEvent{_local->_identity, changed});
    }
    updateSpeakers();
    auto telling = post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), sourceName(source)},
                                                             {QStringLiteral("published"), true},
                                                             {QStringLiteral("muted"), muted}});
    co_await std::move(telling);
}

// --- Devices ------------------------------------------------------------------------

QCoro::Task<> GstMeetingRoom::setAudioInputDevice(MediaDevice device) {
    _audioInput = device.deviceId;
    co_return;
}

QCoro::Task<> GstMeetingRoom::setAudioOutputDevice(MediaDevice device) {
    _audioOutput = device.deviceId;
    co_return;
}

QCoro::Task<> GstMeetingRoom::setVideoInputDevice(MediaDevice device) {
    // captureOf reads this when a camera is published; a sender that already runs keeps the device
    // it opened.
    _videoInput = device.deviceId;
    co_return;
}

// --- Leaving ------------------------------------------------------------------------

void GstMeetingRoom::teardown() {
    // Emits nothing itself: a caller that owes the listeners an event sends it afterwards, when
    // the maps are already empty. Listeners, token and service address stay, as that event and the
    // leave request still need them.
    _poller.stop();
    _state = livekit::ConnectionState::disconnected;
    // Senders first: nothing is sent to ports that are about to close.
    _local->senders.clear();
    _local->publications.clear();
    _remotes.clear();
    _speakers.clear();
}

QCoro::Task<> GstMeetingRoom::disconnect() {
    if (_state == livekit::ConnectionState::disconnected) {
        co_return;
    }
    // The room ends here before the service is asked, so media does not run on while the network
    // answers.
    teardown();
    emitEvent(RoomDisconnectedEvent{DisconnectReason::clientInitiated});
    try {
        auto leaving = post(QStringLiteral("leave"), QJsonObject{});
        co_await std::move(leaving);
    } catch (const std::exception&) {
        // The service drops a participant that stops reading; leaving is a courtesy.
    }
}

QCoro::Task<> GstMeetingRoom::dispose() {
    if (_disposed) {
        co_return;
    }
    const QPointer<GstMeetingRoom> self(this);
    // Disconnecting comes first, because its event still has to reach the listeners; only then is
    // the list cleared. The room may be deleted during the wait, so its members are touched only
    // if it is still there.
    auto leaving = disconnect();
    co_await std::move(leaving);
    if (self) {
        _disposed = true;
        _listeners.clear();
    }
}

// --- Hardware -----------------------------------------------------------------------

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::audioInputs() {
    // The single entry stands for the tone MediaSender generates when no description is given.
    if (!_useDevices) {
        co_return std::vector<MediaDevice>{
            {QStringLiteral("tone"), QStringLiteral("测试音"), QStringLiteral("audioinput")}};
    }
    co_return std::vector<MediaDevice>{
        {QStringLiteral("default"), QStringLiteral("默认麦克风"), QStringLiteral("audioinput")}};
}

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::audioOutputs() {
    co_return std::vector<MediaDevice>{
        {QStringLiteral("default"), QStringLiteral("默认扬声器"), QStringLiteral("audiooutput")}};
}

QCoro::Task<std::vector<MediaDevice>> GstMeetingHardware::videoInputs() {
    if (!_useDevices) {
        co_return std::vector<MediaDevice>{
            {QStringLiteral("pattern"), QStringLiteral("测试图案"), QStringLiteral("videoinput")}};
    }
    std::vector<MediaDevice> cameras;
    for (const QString& name :
         QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System)) {
        // The listed names are bare, so the directory is put in front: captureOf uses the chosen
        // id as a path, checks that it exists and passes it to v4l2src.
        cameras.push_back({QStringLiteral("/dev/") + name, name, QStringLiteral("videoinput")});
    }
    co_return cameras;
}

// The factory keeps its own copy of the options, so rooms created later start from the same ones.
// The hardware gets the same useDevices flag, so the device lists agree with what the rooms may
// capture.
livekit::Client gstMeetingClient(GstMeetingRoomOptions options) {
    livekit::Client client;
    client.createRoom = [options](RoomOptions roomOptions) -> std::unique_ptr<Room> {
        return std::make_unique<GstMeetingRoom>(std::move(roomOptions), options);
    };
    client.hardware = std::make_shared<GstMeetingHardware>(options.useDevices);
    return client;
}

}  // namespace corvena::calls
