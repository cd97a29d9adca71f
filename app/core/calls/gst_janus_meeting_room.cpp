/*
 * Runs one member's meeting over a Janus media server, with a separate room service that decides
 * who may join, what they may send and when the meeting ends. Connecting asks that service for a
 * media address and token, enters the media room, then opens the service's socket. Media room news
 * flows through one dispatcher that creates, updates and drops remote participants, whose streams
 * are received over subscriber peers, while local sources share one publisher peer. Nearly all
 * steps are coroutines, so state is checked again after a wait, because the room may have been
 * left or destroyed meanwhile. Each ending passes through one teardown that resets the shared
 * state.
 */
#include "core/calls/gst_janus_meeting_room.h"

#include <qcoro/qcoronetworkreply.h>

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cmath>

#include "core/calls/gst_janus_meeting_parts.h"
#include "core/calls/gst_meeting_hardware.h"

namespace corvena::calls {

using namespace livekit;

namespace {

// The media framework and the elements a member's peer connections need.
void requireMeetingMedia() {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        // The message is copied into a string before the error is freed, since the text belongs to
        // the GError. Repeating gst_init_check on later connects is harmless: once GStreamer is
        // initialised, further calls do nothing.
        const std::string text = error != nullptr ? error->message : "gst_init";
        g_clear_error(&error);
        throw RtcException(rtc_error::kNotReady, "media framework: " + text);
    }
    // Checked before any connection starts, so a missing element surfaces as one kNotReady
    // exception naming it rather than as a pipeline failing in mid-negotiation. The first one
    // missing ends the check.
    for (const char* needed : {"webrtcbin", "nicesrc", "dtlssrtpenc", "opusenc", "opusdec", "rtpopuspay",
                               "level", "decodebin", "appsink", "audiotestsrc", "videotestsrc"}) {
        if (!gst::hasPlugin(needed)) {
            throw RtcException(rtc_error::kNotReady, std::string("missing media element ") + needed);
        }
    }
}

}  // namespace

// The timer gets its interval here but is started by connect() once the room is entered, and
// stopped by teardown(). The local participant exists from the start, so localParticipant() is
// never null, even before a connection.
JanusMeetingRoom::JanusMeetingRoom(RoomOptions roomOptions, JanusMeetingRoomOptions options, QObject* parent)
    : QObject(parent),
      _roomOptions(std::move(roomOptions)),
      _options(std::move(options)),
      _local(std::make_shared<Local>(this)) {
    _qualityTimer.setInterval(_options.qualityInterval);
    QObject::connect(&_qualityTimer, &QTimer::timeout, this, &JanusMeetingRoom::readQuality);
}

JanusMeetingRoom::~JanusMeetingRoom() {
    // Leaves without emitting events, because teardown() only releases state. Coroutines still
    // waiting notice the destruction through their QPointer.
    teardown();
}

// The room keeps a weak reference only: the caller owns the listener, and letting go of it is
// enough to stop delivery. emitEvent() clears out the expired entries.
std::shared_ptr<RoomListener> JanusMeetingRoom::createListener() {
    auto listener = std::make_shared<RoomListener>();
    _listeners.push_back(listener);
    return listener;
}

std::shared_ptr<LocalParticipant> JanusMeetingRoom::localParticipant() const {
    return _local;
}

std::vector<std::shared_ptr<RemoteParticipant>> JanusMeetingRoom::remoteParticipants() const {
    std::vector<std::shared_ptr<RemoteParticipant>> out;
    for (const auto& [identity, remote] : _remotes) {
        out.push_back(remote);
    }
    return out;
}

std::uint64_t JanusMeetingRoom::receivedAudioSamples(const QString& identity) const {
    const auto found = _remotes.find(identity);
    // Zero covers three cases alike: an unknown identity, a participant without a subscription,
    // and one whose peer has received nothing yet.
    return found == _remotes.end() || !found->second->peer ? 0 : found->second->peer->audioSamples();
}

int JanusMeetingRoom::receivedAudioPeak(const QString& identity) const {
    const auto found = _remotes.find(identity);
    return found == _remotes.end() || !found->second->peer ? 0 : found->second->peer->audioPeak();
}

// Walks a copy of the list, since a listener may create another one while handling the event,
// which would invalidate iterators into the original. Locking the weak pointer keeps each listener
// alive during its delivery. One created during this call gets the next event, not this one.
void JanusMeetingRoom::emitEvent(const RoomEvent& event) {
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

namespace {

// The room service's answer, or the failure it stands for.
QJsonObject serviceAnswer(QNetworkReply& reply) {
    // When no HTTP answer arrived, as on a timeout or a refused connection, the attribute is empty
    // and converts to 0, which falls under the general failure below. A successful answer that is
    // not a JSON object yields an empty object, so callers have to check the fields they need.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply.readAll();
    if (status == 401) {
        throw RtcException(rtc_error::kInvalidToken, "the room service refused the token");
    }
    if (status < 200 || status >= 300) {
        throw RtcException(rtc_error::kFailed, "the room service answered " + std::to_string(status));
    }
    return QJsonDocument::fromJson(answer).object();
}

}  // namespace

// Every request carries the current room token in its body, so a token renewed by stateArrived()
// is used from the next request on. The action is appended to the service path: a path of /m and
// the action join give /m/join. The caller owns the returned reply.
QNetworkReply* JanusMeetingRoom::send(const QString& action, QJsonObject body) {
    body.insert(QStringLiteral("token"), _token);
    QUrl target = _service;
    target.setPath(_service.path() + u'/' + action);
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(8000);
    return _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<QJsonObject> JanusMeetingRoom::post(QString action, QJsonObject body) {
    QNetworkReply* reply = send(action, std::move(body));
    co_await reply;
    // deleteLater() waits for the event loop, so the reply is still valid when serviceAnswer()
    // reads it on the next line. Scheduling it first also frees the reply when serviceAnswer()
    // throws.
    reply->deleteLater();
    co_return serviceAnswer(*reply);
}

// Stores the grant and, in a connected room, enforces it. Absent flags count as granted, and an
// absent source list stays empty, which mayPublish() reads as all sources. While connect() is
// still running nothing is published yet, so the grant is only stored.
void JanusMeetingRoom::applyPermissions(const QJsonObject& permissions) {
    ParticipantPermissions next;
    next.canPublish = permissions.value(QStringLiteral("canPublish")).toBool(true);
    next.canSubscribe = permissions.value(QStringLiteral("canSubscribe")).toBool(true);
    for (const QJsonValue& source : permissions.value(QStringLiteral("canPublishSources")).toArray()) {
        next.canPublishSources.push_back(source.toString());
    }
    // Only the publishing rights are compared; a change in canSubscribe alone is stored without an
    // event. The comparison has to come before the assignment below, which overwrites the old
    // grant.
    const bool changed = !_local->_permissions || _local->_permissions->canPublish != next.canPublish ||
                         _local->_permissions->canPublishSources != next.canPublishSources;
    _local->_permissions = next;
    if (!changed || _state != livekit::ConnectionState::connected) {
        return;
    }
    // A source the grant no longer covers stops sending at once; its track
    // stays published, muted.
    bool silenced = false;
    const auto publications = _local->publications;  // listeners may change the map
    for (const auto& [source, publication] : publications) {
        if (publication->muted() || mayPublish(source)) {
            continue;
        }
        // The publication is muted before the peer and before the event, so a listener asking for
        // the state already sees it muted.
        publication->setMuted(true);
        if (source == TrackSource::screenShare && _sharePublisher) {
            _sharePublisher->setVideoSending(false);
        } else if (source == TrackSource::microphone && _publisher) {
            _publisher->setAudioMuted(true);
        } else if (source == TrackSource::camera && _publisher) {
            _publisher->setVideoSending(false);
        }
        silenced = true;
        const std::shared_ptr<TrackPublication> muted = publication;
        emitEvent(TrackMutedEvent{_local->_identity, muted});
    }
    emitEvent(ParticipantPermissionsUpdatedEvent{_local->_identity});
    if (silenced) {
        // A QCoro task starts running when called and continues after its handle is destroyed, so
        // this is a deliberate start without waiting. One announcement after the loop covers all
        // the sources silenced in it.
        auto telling = announce();
        Q_UNUSED(telling);
    }
}

// The room service's socket is this member's signal connection: while it is
// down the room counts as reconnecting, and once the link gives up, as lost.
void JanusMeetingRoom::openLink() {
    // Called by connect() after the state has become connected, because the handlers below move
    // only between connected and reconnecting and ignore the rest. All signals are wired before
    // open(), so an early one is not missed. Reconnecting here touches neither the media peers nor
    // the publications.
    _link = std::make_unique<RoomServiceLink>(_socketUrl, _options.roomLink);
    RoomServiceLink* link = _link.get();
    QObject::connect(link, &RoomServiceLink::stateReceived, this, &JanusMeetingRoom::stateArrived);
    QObject::connect(link, &RoomServiceLink::reconnecting, this, [this] {
        if (_state == livekit::ConnectionState::connected) {
            _state = livekit::ConnectionState::reconnecting;
            emitEvent(RoomReconnectingEvent{});
        }
    });
    QObject::connect(link, &RoomServiceLink::reconnected, this, [this] {
        if (_state == livekit::ConnectionState::reconnecting) {
            _state = livekit::ConnectionState::connected;
            emitEvent(RoomReconnectedEvent{});
        }
    });
    // A refused token is not taken again: the meeting joins anew, as when the link is lost.
    for (const auto ended : {&RoomServiceLink::lost, &RoomServiceLink::refused}) {
        QObject::connect(link, ended, this, [this] { removedOrLost(DisconnectReason::unknown); });
    }
    link->open(_token);
}

// The service's word on this member: still in the room, its grants, the
// host's mutes, the meeting's end and the token that replaces the first
// before it runs out.
void JanusMeetingRoom::stateArrived(const QJsonObject& state) {
    // The checks run from final to partial: an ended meeting or a removed member tears the room
    // down and returns, so grants and mutes are applied only to a member still present. A missing
    // "present" counts as present, so a partial message does not throw the member out.
    if (_state == livekit::ConnectionState::disconnected) {
        return;
    }
    if (state.value(QStringLiteral("ended")).toBool()) {
        removedOrLost(DisconnectReason::roomDeleted);
        return;
    }
    if (!state.value(QStringLiteral("present")).toBool(true)) {
        removedOrLost(DisconnectReason::participantRemoved);
        return;
    }
    if (const QString renewed = state.value(QStringLiteral("token")).toString(); !renewed.isEmpty()) {
        // Replaces the token for the room service alone. The media server's token, fetched
        // separately in connect(), stays as it was.
        _token = renewed;
    }
    applyPermissions(state.value(QStringLiteral("permissions")).toObject());
    // The host muted this member's source (everyone's microphone, say).
    for (const QJsonValue& item : state.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject track = item.toObject();
        const TrackSource source = track.value(QStringLiteral("source")).toString() == u"camera"
                                       ? TrackSource::camera
                                       : TrackSource::microphone;
        const auto found = _local->publications.find(source);
        // The service can only mute here, never unmute: an entry with muted false is ignored, so
        // the member's own choice to stay muted stands. The name is compared again because the
        // mapping above turns anything other than camera into microphone, and a screen share must
        // not mute the microphone.
        if (track.value(QStringLiteral("muted")).toBool() && found != _local->publications.end() &&
            !found->second->muted() && track.value(QStringLiteral("source")).toString() != u"screenShare") {
            auto muting = setSourceMuted(source, true);
            Q_UNUSED(muting);
        }
    }
}

// Answers no until a first grant has been stored. After that canPublish has to be true, and an
// empty source list means no restriction. With a list naming the microphone alone, the microphone
// passes and the camera is refused.
bool JanusMeetingRoom::mayPublish(TrackSource source) const {
    const auto& permissions = _local->_permissions;
    if (!permissions || !permissions->canPublish) {
        return false;
    }
    return permissions->canPublishSources.empty() ||
           std::find(permissions->canPublishSources.begin(), permissions->canPublishSources.end(),
                     grantName(source)) != permissions->canPublishSources.end();
}

// --- Connecting -----------------------------------------------------------------------

QCoro::Task<> JanusMeetingRoom::connect(QString url, QString token) {
    // Throws for wrong use before anything is changed: a disposed room, one that is not
    // disconnected, a URL with another scheme or missing media elements all leave the state
    // untouched.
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
    requireMeetingMedia();
    // One URL serves two channels: requests go to the http or https form, while the socket keeps
    // the original ws or wss scheme with /socket added. A path of /m gives /m/join for a request
    // and /m/socket for the link.
    _service = parsed;
    _socketUrl = QUrl(url);
    _socketUrl.setPath(_socketUrl.path() + QStringLiteral("/socket"));
    _token = token;
    _state = livekit::ConnectionState::connecting;
    _janus = std::make_unique<JanusClient>();
    JanusClient* janus = _janus.get();
    QObject::connect(
        janus, &JanusClient::event, this,
        [this](qint64 handle, const QJsonObject& data, const QJsonObject&) { roomEvent(handle, data); });
    // Candidates carry only a Janus handle, so the handle decides which peer gets them: the
    // publisher, the share publisher, or a participant's own or share subscription. A candidate
    // matching no existing peer is dropped.
    QObject::connect(janus, &JanusClient::remoteCandidate, this,
                     [this](qint64 handle, int mline, const QString& candidate) {
                         if (handle == _publisherHandle && _publisher) {
                             _publisher->addRemoteCandidate(mline, candidate);
                             return;
                         }
                         if (handle == _shareHandle && _sharePublisher) {
                             _sharePublisher->addRemoteCandidate(mline, candidate);
                             return;
                         }
                         for (auto& [id, remote] : _remotes) {
                             if (remote->handle == handle && remote->peer) {
                                 remote->peer->addRemoteCandidate(mline, candidate);
                             } else if (remote->shareHandle == handle && remote->sharePeer) {
                                 remote->sharePeer->addRemoteCandidate(mline, candidate);
                             }
                         }
                     });
    // The socket or the session is gone: the meeting's reconnect logic decides what follows.
    QObject::connect(janus, &JanusClient::lost, this, [this] { removedOrLost(DisconnectReason::unknown); });

    const QPointer<JanusMeetingRoom> self(this);
    // Has to hold after every wait below. teardown() releases the client, so a leave during the
    // wait, or a leave followed by a new connect(), makes the pointers differ and this older
    // attempt ends quietly without touching the newer one. The QPointer is tested first because
    // the members are gone if the room is.
    const auto current = [&] { return self && _janus.get() == janus && !_disposed; };
    JanusReply joined;
    try {
        auto joining = post(QStringLiteral("join"), QJsonObject{});
        const QJsonObject member = co_await std::move(joining);
        if (!current()) {
            co_return;
        }
        _local->_identity = member.value(QStringLiteral("identity")).toString();
        _local->_name = member.value(QStringLiteral("name")).toString();
        _local->_metadata = member.value(QStringLiteral("metadata")).toString();
        // The grant is stored before the media room is entered, so mayPublish() has its answer by
        // the time the room reports itself connected.
        applyPermissions(member.value(QStringLiteral("permissions")).toObject());
        auto locating = post(QStringLiteral("session"), QJsonObject{});
        const QJsonObject session = co_await std::move(locating);
        if (!current()) {
            co_return;
        }
        _route = mediaRouteOf(session);
        _mediaToken = session.value(QStringLiteral("token")).toString();
        // Checked here because serviceAnswer() turns an unreadable body into an empty object,
        // which would otherwise go on as an empty address, room or token.
        if (!_route.url.isValid() || _route.room.isEmpty() || _mediaToken.isEmpty()) {
            throw RtcException(rtc_error::kFailed, "the room service named no media server");
        }
        auto opening = janus->open(_route.url, _mediaToken);
        co_await std::move(opening);
        if (!current()) {
            co_return;
        }
        auto attaching = janus->attach();
        _publisherHandle = co_await std::move(attaching);
        if (!current()) {
            co_return;
        }
        // Entering as a publisher sends no media yet; that waits for publish(). The member's
        // identity is used as its Janus id, so ids in later room news can be compared with
        // identities and serve directly as keys of the remote participants.
        auto entering = janus->message(_publisherHandle,
                                       QJsonObject{{QStringLiteral("request"), QStringLiteral("join")},
                                                   {QStringLiteral("ptype"), QStringLiteral("publisher")},
                                                   {QStringLiteral("room"), _route.room},
                                                   {QStringLiteral("id"), _local->_identity},
                                                   {QStringLiteral("display"), display()},
                                                   {QStringLiteral("token"), _mediaToken}});
        joined = co_await std::move(entering);
    } catch (...) {
        // Cleans up only if this attempt still owns the room; otherwise a teardown has already
        // happened and a second could destroy a newer connection. The failure reaches the caller
        // either way, and no disconnected event is sent for a room that was never entered.
        if (current()) {
            teardown();
        }
        throw;
    }
    if (!current()) {
        co_return;
    }
    // The state changes before the link opens and before the first members are processed, so the
    // link's handlers act and listeners hearing of participants find the room connected.
    _state = livekit::ConnectionState::connected;
    openLink();
    _qualityTimer.start();
    // Those already present, publishing or not.
    membersNamed(readRoomNews(joined.data));
}

// --- Publishing -----------------------------------------------------------------------

WebRtcIce JanusMeetingRoom::ice() const {
    // Local addresses and the relay rule come from the options, the STUN and TURN servers from the
    // session answer. The result is complete only once connect() has stored the route.
    WebRtcIce ice;
    ice.localAddresses = _options.localAddresses;
    ice.relayOnly = _options.relayOnly;
    ice.stunServer = _route.stunServer;
    ice.turnServers = _route.turnServers;
    return ice;
}

// Evaluated when the publisher is built, so the camera chosen at that moment counts, with
// /dev/video0 when none was chosen. The echo probe is named only if a real microphone is used and
// a speaker is open, since there is otherwise no playback to cancel.
PublishedMedia JanusMeetingRoom::publishedMedia() {
    ChosenMedia chosen = chooseMedia(_options, _videoInput.value_or(QStringLiteral("/dev/video0")));
    if (chosen.microphone && _speaker.get() != nullptr) {
        chosen.media.echoProbe = _speaker.get()->probeName();
    }
    const auto& video = _roomOptions.defaultVideoPublishOptions;
    applySimulcast(chosen.media, video.simulcast, video.videoSimulcastLayers, video.backupVideoCodec);
    return chosen.media;
}

// What the others read of this member: its name, metadata and the published
// sources with their mute states.
QString JanusMeetingRoom::display() const {
    // Janus hands this text to the other members, and their noteDisplay() reads it back. Under "t"
    // a key means published and its value means muted: an open microphone and a muted camera give
    // false and true, and a source without a key is not published. The share is left out because
    // it has a publisher of its own.
    QJsonObject tracks;
    for (const auto& [source, publication] : _local->publications) {
        if (source != TrackSource::screenShare) {
            tracks.insert(sourceName(source), publication->muted());
        }
    }
    const QJsonObject value{{QStringLiteral("n"), _local->_name},
                            {QStringLiteral("m"), _local->_metadata},
                            {QStringLiteral("t"), tracks}};
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

QCoro::Task<> JanusMeetingRoom::publish() {
    if (_published || !_janus || _state == livekit::ConnectionState::disconnected) {
        co_return;
    }
    // Set before the first wait, so a second source enabled during the negotiation returns at once
    // instead of building a second publisher. teardown() clears it for the next connection.
    _published = true;
    _publisher = std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::publisher, ice(), publishedMedia());
    // Captures the preview itself rather than the room, so delivering a frame does not depend on
    // the room's members.
    _publisher->onFrame = [preview = _local->preview](VideoFrame frame) { preview->push(std::move(frame)); };
    _publisher->onCandidate = [this](int mline, const QString& candidate) {
        if (_janus && _publisherHandle != 0) {
            _janus->trickle(_publisherHandle, mline, candidate);
        }
    };
    _publisher->onState = [this](PeerState state) {
        if (state == PeerState::failed && _state != livekit::ConnectionState::disconnected) {
            removedOrLost(DisconnectReason::unknown);
        }
    };
    // Both sources begin as the publications stand, which is why setSourceEnabled() adds its
    // publication before calling here. With the camera alone enabled, audio starts muted and video
    // starts sending.
    _publisher->setAudioMuted(!_local->publications.contains(TrackSource::microphone));
    _publisher->setVideoSending(_local->publications.contains(TrackSource::camera));
    // The callbacks are in place before the offer is made, because candidates can appear as soon
    // as the negotiation begins.
    const QString offer = _publisher->offer();
    const QPointer<JanusMeetingRoom> self(this);
    auto publishing = _janus->message(_publisherHandle,
                                      QJsonObject{{QStringLiteral("request"), QStringLiteral("publish")},
                                                  {QStringLiteral("display"), display()}},
                                      sdpOf(QStringLiteral("offer"), offer));
    const JanusReply reply = co_await std::move(publishing);
    // The room may have been left or destroyed while Janus was answering; the answer is then
    // dropped, as there is no peer to take it.
    if (self && _publisher) {
        _publisher->acceptAnswer(reply.jsep.value(QStringLiteral("sdp")).toString());
    }
}

// Tells the two sides in turn: the other members through the display text, then the room service
// through one request for each published source. Does nothing before the media room is entered or
// after teardown, when the handle is 0.
QCoro::Task<> JanusMeetingRoom::announce() {
    if (!_janus || _publisherHandle == 0) {
        co_return;
    }
    const QPointer<JanusMeetingRoom> self(this);
    auto telling = _janus->message(_publisherHandle,
                                   QJsonObject{{QStringLiteral("request"), QStringLiteral("configure")},
                                               {QStringLiteral("display"), display()}});
    co_await std::move(telling);
    // The room service keeps the meeting's word on whose microphone and camera are on.
    for (const TrackSource source : {TrackSource::microphone, TrackSource::camera}) {
        if (!self) {
            co_return;
        }
        // Looked up afresh on each pass, because publications can be removed during the wait
        // before it. An iterator kept across that wait could be dangling.
        const auto found = _local->publications.find(source);
        if (found == _local->publications.end()) {
            continue;
        }
        try {
            auto posting =
                post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), sourceName(source)},
                                                          {QStringLiteral("published"), true},
                                                          {QStringLiteral("muted"), found->second->muted()}});
            co_await std::move(posting);
        } catch (const RtcException& failure) {
            // A failed report is logged and the loop goes on, so trouble with the microphone's
            // report does not keep the camera's from being sent. A failure of the Janus message
            // above is not caught here and reaches whoever awaits this.
            qDebug().noquote() << "[RuvexRTC] room track:" << failure.what();
        }
    }
}

// Enabling a source for the first time publishes it; after that, microphone and camera are only
// muted and unmuted. Disabling a source that was never published does nothing. Screen shares take
// their own path, since they start and stop a separate publisher.
QCoro::Task<> JanusMeetingRoom::setSourceEnabled(TrackSource source, bool enabled,
                                                 std::optional<QString> screenSourceId) {
    if (_disposed || _state == livekit::ConnectionState::disconnected) {
        throw RtcException(rtc_error::kNotReady, "the room is not connected");
    }
    if (source == TrackSource::screenShare) {
        auto sharing = enabled ? startShare(std::move(screenSourceId)) : stopShare();
        co_await std::move(sharing);
        co_return;
    }
    const auto existing = _local->publications.find(source);
    if (existing != _local->publications.end()) {
        // Microphone and camera stay published, muted, as the client does.
        if (existing->second->muted() == enabled) {
            auto muting = setSourceMuted(source, !enabled);
            co_await std::move(muting);
        }
        co_return;
    }
    if (!enabled) {
        co_return;
    }
    if (!mayPublish(source)) {
        throw RtcException(rtc_error::kFailed,
                           "no permission to publish " + sourceName(source).toStdString());
    }
    // The two-argument form of arg() fills both places in one pass, so an identity that itself
    // contains %2 stays intact. Chained calls would replace it with the source name. Remote
    // publications build their ids by the same pattern.
    const QString sid = QStringLiteral("TR_%1_%2").arg(_local->_identity, sourceName(source));
    auto publication = std::make_shared<JanusLocalPublication>(
        this, std::make_shared<JanusLocalTrack>(sid, source, _local->preview));
    _local->publications[source] = publication;
    const QPointer<JanusMeetingRoom> self(this);
    // One publisher carries both sources; the first of them starts it.
    auto publishing = publish();
    co_await std::move(publishing);
    if (!self || !_publisher) {
        co_return;
    }
    // Needed for the second source: publish() returns early for it, so the starting states set
    // there do not cover it. For the first source this repeats what publish() set.
    if (source == TrackSource::microphone) {
        _publisher->setAudioMuted(false);
    } else {
        _publisher->setVideoSending(true);
    }
    // Sent once the negotiation is through, so listeners do not hear of a track whose publishing
    // failed. The other members learn of it from the announcement that follows.
    emitEvent(LocalTrackPublishedEvent{publication});
    auto telling = announce();
    co_await std::move(telling);
}

// The one place where a request to mute or unmute takes effect, for the user and the host alike.
// An unpublished source or an unchanged state returns silently, without an event. Unmuting needs a
// current permission; muting is always allowed.
QCoro::Task<> JanusMeetingRoom::setSourceMuted(TrackSource source, bool muted) {
    const auto found = _local->publications.find(source);
    if (found == _local->publications.end() || found->second->muted() == muted) {
        co_return;
    }
    if (!muted && !mayPublish(source)) {
        throw RtcException(rtc_error::kFailed,
                           "no permission to publish " + sourceName(source).toStdString());
    }
    // Holds the publication itself, because listeners called below may change the map and make the
    // iterator invalid.
    const auto publication = found->second;
    publication->setMuted(muted);
    if (source == TrackSource::screenShare) {
        if (_sharePublisher) {
            _sharePublisher->setVideoSending(!muted);
        }
    } else if (_publisher) {
        if (source == TrackSource::microphone) {
            _publisher->setAudioMuted(muted);
        } else {
            _publisher->setVideoSending(!muted);
        }
    }
    const std::shared_ptr<TrackPublication> changed = publication;
    if (muted) {
        emitEvent(TrackMutedEvent{_local->_identity, changed});
    } else {
        emitEvent(TrackUnmutedEvent{_local->_identity, changed});
    }
    if (source == TrackSource::screenShare) {
        // The share is not part of the display text, so announce() would not mention it; its state
        // goes to the room service directly.
        auto telling =
            post(QStringLiteral("track"), QJsonObject{{QStringLiteral("source"), sourceName(source)},
                                                      {QStringLiteral("published"), true},
                                                      {QStringLiteral("muted"), muted}});
        co_await std::move(telling);
        co_return;
    }
    auto telling = announce();
    co_await std::move(telling);
}

// --- The room's events ------------------------------------------------------------------

void JanusMeetingRoom::roomEvent(qint64 handle, const QJsonObject& data) {
    if (handle != _publisherHandle) {
        return;  // a subscription's own events carry nothing the room needs
    }
    membersNamed(readRoomNews(data));
}

// The order matters. News that ends the membership returns first, as teardown leaves nothing to
// update, and talking news is handled alone because it comes often and changes only a level.
// Attendees come before publishers so that participants exist before their streams, and departures
// come last, so someone both listed and gone in the same news ends up gone.
void JanusMeetingRoom::membersNamed(const JanusRoomNews& news) {
    if (news.destroyed) {
        removedOrLost(DisconnectReason::roomDeleted);
        return;
    }
    if (news.talker) {
        talking(*news.talker, news.talking, news.level);
        return;
    }
    if (news.removed || news.kicked.contains(_local->_identity)) {
        removedOrLost(DisconnectReason::participantRemoved);
        return;
    }
    for (const JanusMember& attendee : news.attendees) {
        remoteFor(attendee.id, attendee.display);
    }
    publishersListed(news.publishers);
    if (news.renamed) {
        if (const auto found = _remotes.find(news.renamed->id); found != _remotes.end()) {
            noteDisplay(*found->second, news.renamed->display);
        }
    }
    for (const QString& id : news.unpublished) {
        unpublished(id);
    }
    for (const QString& id : news.left + news.kicked) {
        dropRemote(id);
    }
}

// Can be called repeatedly with the same publisher. Each listing refreshes the camera description
// and the chosen layer, but the publishing flag lets only the first start a subscription;
// unpublished() clears it, so a member who publishes again is subscribed again.
void JanusMeetingRoom::publishersListed(const std::vector<JanusMember>& publishers) {
    std::vector<JanusMember> shares;
    for (const JanusMember& publisher : publishers) {
        if (!shareOwnerOf(publisher.display).isEmpty()) {
            shares.push_back(publisher);
            continue;
        }
        const auto remote = remoteFor(publisher.id, publisher.display);
        if (remote) {
            remote->cameraVideo = publishedVideoOf(publisher.streams);
            adaptLayer(remote);
        }
        if (remote && !remote->publishing) {
            remote->publishing = true;
            auto subscribing = subscribe(publisher.id, publisher.id, QString());
            Q_UNUSED(subscribing);
        }
    }
    // A share after its member, who may come in the same listing.
    for (const JanusMember& share : shares) {
        shareListed(share, shareOwnerOf(share.display));
    }
}

// Finds or creates the participant for an id. Returns null for an empty id, for this member itself
// and for the publisher of a share, none of which is a participant of its own, so callers must
// check the result.
std::shared_ptr<JanusMeetingRoom::Remote> JanusMeetingRoom::remoteFor(const QString& id,
                                                                      const QString& display) {
    if (id.isEmpty() || id == _local->_identity || !shareOwnerOf(display).isEmpty()) {
        return nullptr;
    }
    // Inserts an empty entry for a new id, which is how a newcomer is recognised. The reference
    // points into the map and is not used after events start, since a listener could cause the
    // entry to go.
    auto& remote = _remotes[id];
    const bool fresh = !remote;
    if (fresh) {
        remote = std::make_shared<Remote>();
        remote->_identity = id;
        // The weak pointer avoids a cycle: the connection belongs to the feed, which the
        // participant holds, so a shared pointer would have the participant keep itself alive.
        QObject::connect(remote->camera.get(), &VideoFeed::shownSizeChanged, this,
                         [this, weak = std::weak_ptr<Remote>(remote)] {
                             if (const auto shown = weak.lock()) {
                                 adaptLayer(shown);
                             }
                         });
    }
    const std::shared_ptr<Remote> held = remote;
    const QJsonObject value = QJsonDocument::fromJson(display.toUtf8()).object();
    // Name and metadata are filled in before the connected event, so listeners never see a
    // nameless newcomer. They are read from the first display only; later displays change nothing
    // but the sources.
    if (fresh) {
        held->_name = value.value(QStringLiteral("n")).toString();
        held->_metadata = value.value(QStringLiteral("m")).toString();
        emitEvent(ParticipantConnectedEvent{held});
    }
    noteDisplay(*held, display);
    return held;
}

// The sources the display names are the participant's publications, muted or not.
void JanusMeetingRoom::noteDisplay(Remote& remote, const QString& display) {
    // Brings the publications in line with the display, first removing, then adding and updating.
    // If microphone and camera are published and the display names only a muted microphone, the
    // camera is unpublished and the microphone muted. An empty display names nothing, so it
    // removes both, which unpublished() relies on.
    const QJsonObject tracks =
        QJsonDocument::fromJson(display.toUtf8()).object().value(QStringLiteral("t")).toObject();
    // Events need shared ownership, which a plain reference cannot give, so the participant is
    // fetched from the map. The contains() test keeps the lookup from inserting an empty entry for
    // someone already dropped.
    const auto participant = _remotes.contains(remote._identity) ? _remotes[remote._identity] : nullptr;
    if (!participant) {
        return;
    }
    for (auto it = participant->publications.begin(); it != participant->publications.end();) {
        // The share comes and goes with its own publisher.
        if (it->first == TrackSource::screenShare || tracks.contains(sourceName(it->first))) {
            ++it;
            continue;
        }
        // Held beyond the erase, since the map's reference goes with the entry and the publication
        // is still needed for unsubscribing and for the event.
        const auto publication = it->second;
        it = participant->publications.erase(it);
        if (publication->subscribed()) {
            auto leaving = publication->setSubscribed(false);
            Q_UNUSED(leaving);
        }
        emitEvent(TrackUnpublishedEvent{participant, publication});
    }
    for (const TrackSource source : {TrackSource::microphone, TrackSource::camera}) {
        const QJsonValue state = tracks.value(sourceName(source));
        // Undefined and false mean different things here: an absent key is an unpublished source,
        // handled above, while false is a published source that is not muted.
        if (state.isUndefined()) {
            continue;
        }
        const bool muted = state.toBool();
        const auto existing = participant->publications.find(source);
        if (existing == participant->publications.end()) {
            addPublication(participant, source, muted);
            continue;
        }
        const auto publication = existing->second;
        if (publication->muted() != muted) {
            publication->setMuted(muted);
            const std::shared_ptr<TrackPublication> changed = publication;
            if (muted) {
                emitEvent(TrackMutedEvent{participant->_identity, changed});
            } else {
                emitEvent(TrackUnmutedEvent{participant->_identity, changed});
            }
        }
    }
}

// A publication of the participant, received unless the listener turns it off.
void JanusMeetingRoom::addPublication(const std::shared_ptr<Remote>& participant, TrackSource source,
                                      bool muted) {
    auto publication = std::make_shared<JanusRemotePublication>(
        QStringLiteral("TR_%1_%2").arg(participant->_identity, sourceName(source)), source,
        source == TrackSource::screenShare ? participant->screen : participant->camera);
    participant->publications[source] = publication;
    publication->setMuted(muted);
    // The callbacks are stored in the publication itself. Shared pointers to it or to its owner
    // would form a cycle and keep both alive after the participant has left.
    const std::weak_ptr<JanusRemotePublication> weak = publication;
    const std::weak_ptr<Remote> owner = participant;
    if (kindOf(source) == TrackKind::video) {
        // Listeners may keep a publication longer than the room exists, so the room is held
        // through a QPointer. Once it is gone, a task that finishes at once is returned, so the
        // caller always has something to await.
        publication->onForward([room = QPointer<JanusMeetingRoom>(this), owner, source]() -> QCoro::Task<> {
            return room ? room->forward(owner, source) : []() -> QCoro::Task<> { co_return; }();
        });
    }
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
    // Subscribed before it is announced, so that a listener that does not want
    // it finds it subscribed and turns it off then and there.
    publication->attach();
    emitEvent(TrackPublishedEvent{participant, publication});
    publication->announced();
    // Asked again because a listener may have unsubscribed during the published event just sent; a
    // track turned down there is not reported as subscribed.
    if (publication->subscribed()) {
        emitEvent(TrackSubscribedEvent{participant, publication});
    }
    // A camera turned on later may find its video stopped while it was not published.
    if (kindOf(source) == TrackKind::video) {
        auto forwarding = forward(participant, source);
        Q_UNUSED(forwarding);
    }
}

// The member's own feed (`feed` == `id`) or its share; only the stream `mid` when named.
QCoro::Task<> JanusMeetingRoom::subscribe(QString id, QString feed, QString mid) {
    // Here the media server makes the offer and this side answers, the reverse of publish():
    // attach a handle, join as subscriber, answer, then start. The strings are taken by value
    // because the coroutine outlives the caller's arguments.
    JanusClient* janus = _janus.get();
    if (janus == nullptr) {
        co_return;
    }
    const bool share = feed != id;
    const QPointer<JanusMeetingRoom> self(this);
    // Tells whether the handle is still the one this subscription works for. unpublished() sets
    // the participant's handle to 0 and teardown() drops the client, so either stops a
    // subscription under way at its next check. A share must also still be marked as sharing.
    const auto still = [&](qint64 handle) {
        const auto found = _remotes.find(id);
        return self && _janus.get() == janus && found != _remotes.end() &&
               (share ? found->second->sharing && found->second->shareHandle == handle
                      : found->second->handle == handle);
    };
    try {
        auto attaching = janus->attach();
        const qint64 handle = co_await std::move(attaching);
        // Zero is the value before a handle is assigned, so this asks that the participant still
        // exists and that no other subscription has claimed its place during the wait.
        if (!still(0)) {
            co_return;
        }
        (share ? _remotes[id]->shareHandle : _remotes[id]->handle) = handle;
        QJsonObject stream{{QStringLiteral("feed"), feed}};
        if (!mid.isEmpty()) {
            stream.insert(QStringLiteral("mid"), mid);
        }
        auto joining =
            janus->message(handle, QJsonObject{{QStringLiteral("request"), QStringLiteral("join")},
                                               {QStringLiteral("ptype"), QStringLiteral("subscriber")},
                                               {QStringLiteral("room"), _route.room},
                                               {QStringLiteral("streams"), QJsonArray{stream}},
                                               {QStringLiteral("token"), _mediaToken}});
        const JanusReply offered = co_await std::move(joining);
        if (!still(handle)) {
            co_return;
        }
        Remote& remote = *_remotes[id];
        std::unique_ptr<GstWebRtcPeer>& peer = share ? remote.sharePeer : remote.peer;
        // A share gets no speaker input; only the member's own feed plays sound. The input is
        // stored with the participant because it must be given back after the peer has stopped.
        GstElement* speakerInput = nullptr;
        if (!share) {
            remote.speakerInput = _speaker.get() != nullptr ? _speaker.get()->addInput() : nullptr;
            speakerInput = remote.speakerInput;
        }
        peer = std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::subscriber, ice(), PublishedMedia{},
                                               speakerInput);
        // The handle is captured by value, so candidates go to this subscription even if the
        // participant's handle changes. The client is tested because teardown() may have released
        // it.
        peer->onCandidate = [this, handle](int mline, const QString& candidate) {
            if (_janus) {
                _janus->trickle(handle, mline, candidate);
            }
        };
        peer->onFrame = [pictures = share ? remote.screen : remote.camera](VideoFrame frame) {
            pictures->push(std::move(frame));
        };
        const QString answer = peer->answer(offered.jsep.value(QStringLiteral("sdp")).toString());
        auto starting =
            janus->message(handle, QJsonObject{{QStringLiteral("request"), QStringLiteral("start")}},
                           sdpOf(QStringLiteral("answer"), answer));
        co_await std::move(starting);
        if (still(handle)) {
            subscriptionStarted(id, share, handle, offered.data);
        }
    } catch (const RtcException& failure) {
        // Callers start this without awaiting it, so nobody would receive the exception. The
        // failure concerns one participant's stream and leaves the rest of the meeting running.
        qDebug().noquote() << "[RuvexRTC] meeting subscription failed:" << failure.what();
    }
}

// Ends a member's stream but keeps the member, who may publish again. An id found among the share
// owners is a share and is handled as such, leaving the member's camera and microphone alone.
void JanusMeetingRoom::unpublished(const QString& id) {
    if (_shareOwners.contains(id)) {
        shareGone(id);
        return;
    }
    const auto found = _remotes.find(id);
    if (found == _remotes.end()) {
        return;
    }
    const std::shared_ptr<Remote> remote = found->second;
    remote->publishing = false;
    if (remote->handle != 0 && _janus) {
        _janus->detach(remote->handle);
    }
    // Beyond marking the stream as gone, the zero makes the check in subscribe() fail for a
    // subscription still waiting on this handle.
    remote->handle = 0;
    // The peer goes before its speaker input is released, since its pipeline plays into that
    // input. The same order is kept in teardown().
    remote->peer.reset();
    remote->cameraMid.clear();
    remote->cameraForwarded = true;
    _speaker.release(remote->speakerInput);
    // The empty display removes the microphone and camera publications with their events. A screen
    // share is left alone, as it ends with its own publisher.
    noteDisplay(*remote, QString());
}

void JanusMeetingRoom::dropRemote(const QString& id) {
    if (_shareOwners.contains(id)) {
        shareGone(id);
        return;
    }
    if (!_remotes.contains(id)) {
        return;
    }
    // Walks a copy, so that shareGone() may change the map during the loop. Shares end before
    // their owner does, so listeners hear of the share's end while the participant is still in the
    // room.
    for (const auto& [feed, owner] : std::map(_shareOwners)) {
        if (owner == id) {
            shareGone(feed);
        }
    }
    unpublished(id);
    const auto found = _remotes.find(id);
    // Keeps the participant alive past the erase, so the event can still carry it. It is out of
    // the map by then, so a listener that asks for the participants no longer finds it.
    const std::shared_ptr<Remote> remote = found->second;
    _remotes.erase(found);
    emitEvent(ParticipantDisconnectedEvent{remote});
    updateSpeakers();
}

// --- Speakers ---------------------------------------------------------------------------

// The level the media server measured, in -dBov (0 the loudest), as an amplitude of 0 to 1.
void JanusMeetingRoom::talking(const QString& id, bool talking, double dBov) {
    // Twenty decibels make a factor of ten: 0 gives 1, 20 gives 0.1 and 40 gives 0.01. The clamp
    // to 127 leaves the quietest talker about 0.00000045, still above zero, and updateSpeakers()
    // takes any level above zero as talking. Exactly 0 is kept for those who are not talking.
    const double level = talking ? std::pow(10.0, -std::clamp(dBov, 0.0, 127.0) / 20.0) : 0.0;
    if (id == _local->_identity) {
        _local->level = level;
    } else if (const auto found = _remotes.find(id); found != _remotes.end()) {
        found->second->level = level;
    }
    updateSpeakers();
}

// Speakers are the unmuted microphones the media server hears talking, from
// the audio level each publisher sends with its packets; the loudest first.
void JanusMeetingRoom::updateSpeakers() {
    std::vector<std::shared_ptr<Participant>> participants;
    // A level may linger after a mute until the media server reports the end of talking, so the
    // publication's own state is checked as well.
    const auto live = [](const auto& publications) {
        const auto mic = publications.find(TrackSource::microphone);
        return mic != publications.end() && !mic->second->muted();
    };
    if (_local->level > 0 && live(_local->publications)) {
        participants.push_back(_local);
    }
    for (const auto& [identity, remote] : _remotes) {
        if (remote->level > 0 && live(remote->publications)) {
            participants.push_back(remote);
        }
    }
    std::stable_sort(participants.begin(), participants.end(),
                     [](const auto& a, const auto& b) { return a->audioLevel() > b->audioLevel(); });
    std::vector<QString> speakers;
    for (const auto& participant : participants) {
        speakers.push_back(participant->identity());
    }
    // Compares identities in their order, so an event is sent when someone starts, stops or
    // overtakes another. Levels moving from 0.1 and 0.01 to 0.2 and 0.01 leave the order as it was
    // and send nothing.
    if (speakers != _speakers) {
        _speakers = speakers;
        emitEvent(ActiveSpeakersChangedEvent{participants});
    }
}

// --- Devices ------------------------------------------------------------------------

QCoro::Task<> JanusMeetingRoom::setAudioInputDevice(MediaDevice device) {
    _audioInput = device.deviceId;
    co_return;
}

QCoro::Task<> JanusMeetingRoom::setAudioOutputDevice(MediaDevice device) {
    _audioOutput = device.deviceId;
    co_return;
}

QCoro::Task<> JanusMeetingRoom::setVideoInputDevice(MediaDevice device) {
    // Only remembered here; publishedMedia() reads it when a publisher is built, so one already
    // running keeps its camera.
    _videoInput = device.deviceId;
    co_return;
}

// --- Leaving ------------------------------------------------------------------------

void JanusMeetingRoom::removedOrLost(DisconnectReason reason) {
    // Several sources can report the same end, such as the media client, the service link and a
    // failed peer. The first one decides the reason and the rest stop here, so one loss gives one
    // event.
    if (_state == livekit::ConnectionState::disconnected) {
        return;
    }
    // Everything is released before the event goes out, so a listener that reacts by connecting
    // again finds the room disconnected and ready.
    teardown();
    emitEvent(RoomDisconnectedEvent{reason});
}

// Returns the room to its unconnected state without sending events; callers decide whether to
// report it. It may run in any state, including after a failed connect(). The service address and
// token are kept, because disconnect() still uses them for its last request.
void JanusMeetingRoom::teardown() {
    _qualityTimer.stop();
    _linkReadings.cancel();
    _linkMeter.reset();
    _quality = livekit::ConnectionQuality::unknown;
    _state = livekit::ConnectionState::disconnected;
    if (_link) {
        // Deleted later: this may run inside one of the link's own signals.
        RoomServiceLink* link = _link.release();
        // Signals are cut before closing, so nothing the close sets off can lead back into
        // removedOrLost().
        link->disconnect(this);
        link->close();
        link->deleteLater();
    }
    _published = false;
    for (auto& [id, remote] : _remotes) {
        remote->peer.reset();  // stops its pipeline before its speaker input goes
        _speaker.release(remote->speakerInput);
    }
    _remotes.clear();
    _shareOwners.clear();
    _sharePublisher.reset();
    _shareHandle = 0;
    // The publisher may refer to the speaker's echo probe, so it is stopped before the speaker is
    // reset further down.
    _publisher.reset();
    _local->publications.clear();
    _speaker.reset();
    _speakers.clear();
    _local->level = 0;
    if (_janus) {
        // Deleted later: this may run inside the client's own answer to a request.
        JanusClient* janus = _janus.release();
        janus->disconnect(this);
        janus->close();
        janus->deleteLater();
    }
    // With no handle, announce() and the leave message in disconnect() are skipped.
    _publisherHandle = 0;
}

QCoro::Task<> JanusMeetingRoom::disconnect() {
    if (_state == livekit::ConnectionState::disconnected) {
        co_return;
    }
    const QPointer<JanusMeetingRoom> self(this);
    if (_janus && _publisherHandle != 0) {
        // The leave message needs the Janus connection, so it is sent before teardown. Its failure
        // is only logged, since the room is to be left in any case.
        try {
            auto leaving = _janus->message(_publisherHandle,
                                           QJsonObject{{QStringLiteral("request"), QStringLiteral("leave")}});
            co_await std::move(leaving);
        } catch (const RtcException& failure) {
            qDebug().noquote() << "[RuvexRTC] meeting leave:" << failure.what();
        }
    }
    if (!self) {
        co_return;
    }
    teardown();
    emitEvent(RoomDisconnectedEvent{DisconnectReason::clientInitiated});
    try {
        // Sent after the event, so a slow or unreachable room service does not delay the member's
        // leaving. It uses a plain request with the token teardown() kept, and needs neither the
        // link nor the media client.
        auto leaving = post(QStringLiteral("leave"), QJsonObject{});
        co_await std::move(leaving);
    } catch (const std::exception&) {
        // The room service drops a participant that stops reading; leaving is a courtesy.
    }
}

QCoro::Task<> JanusMeetingRoom::dispose() {
    if (_disposed) {
        co_return;
    }
    const QPointer<JanusMeetingRoom> self(this);
    auto leaving = disconnect();
    co_await std::move(leaving);
    if (self) {
        // Set after leaving, so listeners still get the final disconnected event before they are
        // cleared. From then on connect() and setSourceEnabled() refuse to work, which makes
        // disposal final where disconnect() allows a new connection.
        _disposed = true;
        _listeners.clear();
    }
}

livekit::Client janusMeetingClient(JanusMeetingRoomOptions options) {
    livekit::Client client;
    // The options are captured by value, so the factory may outlive the caller's copy and make
    // several rooms, each starting from the same settings. The hardware object is created once and
    // shared by all users of the client.
    client.createRoom = [options](RoomOptions roomOptions) -> std::unique_ptr<Room> {
        return std::make_unique<JanusMeetingRoom>(std::move(roomOptions), options);
    };
    client.hardware = std::make_shared<GstMeetingHardware>(options.useDevices);
    return client;
}

}  // namespace corvena::calls
