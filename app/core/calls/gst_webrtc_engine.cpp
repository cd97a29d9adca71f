/*
 * Runs a call through a room on a Janus media server, with one peer connection to publish and one
 * more for each member it receives. joinChannel looks up the server, opens a session, joins the
 * room, subscribes to the publishers already there and then publishes; later changes come in
 * through roomEvent. Members tell each other their mute states and departure in a small JSON text
 * carried as their display name. The current client pointer in _janus identifies the call:
 * coroutines compare it with their saved copy after waiting and stop quietly if it changed.
 * stopAll is the common teardown for failed joins, leaving, release and destruction.
 */
#include "core/calls/gst_webrtc_engine.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#pragma pop_macro("signals")

#include "core/calls/gst_pipeline.h"

namespace corvena::calls {

namespace {

// Serves answers as well as offers; the caller passes the type.
QJsonObject offerOf(const QString& type, const QString& sdp) {
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("sdp"), sdp}};
}

}  // namespace

GstWebRtcEngine::GstWebRtcEngine(GstWebRtcEngineOptions options, QObject* parent)
    : RtcEngine(parent), _options(std::move(options)) {}

// The handlers go first, so nothing that happens during teardown calls back into the owner.
GstWebRtcEngine::~GstWebRtcEngine() {
    _handler = {};
    stopAll();
}

QCoro::Task<> GstWebRtcEngine::initialize(RtcEngineContext context) {
    if (_released) {
        throw RtcException(rtc_error::kNotInitialized, "the engine was released");
    }
    gst::startMediaFramework(context.appId,
                             {"webrtcbin", "nicesrc", "dtlssrtpenc", "srtpenc", "opusenc", "rtpopuspay",
                              "decodebin", "appsink", "audiotestsrc", "videotestsrc"});
    // joinChannel calls this lookup without testing it, so an engine that lacks one is refused
    // here.
    if (!_options.routes) {
        throw RtcException(rtc_error::kNotReady, "no media server lookup for the engine");
    }
    _initialized = true;
    co_return;
}

// release leaves _initialized set, which is why _released is tested as well.
void GstWebRtcEngine::requireInitialized() const {
    if (!_initialized || _released) {
        throw RtcException(rtc_error::kNotInitialized, "the engine is not initialised");
    }
}

// --- The local switches -------------------------------------------------------------------

void GstWebRtcEngine::registerEventHandler(RtcEventHandler handler) {
    _handler = std::move(handler);
}

// Only records the wish. publish reads it when a channel is joined and sends nothing without it,
// so this has to be called before joinChannel.
QCoro::Task<> GstWebRtcEngine::enableAudio() {
    requireInitialized();
    _audioEnabled = true;
    co_return;
}

// Read when the publisher peer is created. Setting it afterwards does not add video to a peer that
// already exists.
QCoro::Task<> GstWebRtcEngine::enableVideo() {
    requireInitialized();
    _videoEnabled = true;
    co_return;
}

// Creates the same peer that publish later uses, so the preview carries on into the call without
// reopening the devices.
QCoro::Task<> GstWebRtcEngine::startPreview() {
    requireInitialized();
    ensurePublisherPeer();
    co_return;
}

// The display carries both switches: the others read them from the room.
QCoro::Task<> GstWebRtcEngine::muteLocalAudioStream(bool muted) {
    requireInitialized();
    // Stored before the next two calls, because both applyPublishing and the display text sent by
    // announce read it.
    _microphoneMuted = muted;
    applyPublishing();
    auto telling = announce();
    co_await std::move(telling);
}

// Follows the same order as the microphone switch: store, apply locally, then tell the room.
QCoro::Task<> GstWebRtcEngine::enableLocalVideo(bool enabled) {
    requireInitialized();
    _localVideoEnabled = enabled;
    applyPublishing();
    auto telling = announce();
    co_await std::move(telling);
}

QCoro::Task<> GstWebRtcEngine::setDefaultAudioRouteToSpeakerphone(bool speaker) {
    Q_UNUSED(speaker);  // a desktop has one output
    co_return;
}

QCoro::Task<> GstWebRtcEngine::setEnableSpeakerphone(bool speaker) {
    requireInitialized();
    Q_UNUSED(speaker);
    co_return;
}

QCoro::Task<> GstWebRtcEngine::switchCamera() {
    requireInitialized();
    co_return;  // one camera on a desktop
}

// Creates the feed on first request, so a page can ask for it before any frame has arrived. The
// map owns each feed through a pointer, so the returned address stays the same while other feeds
// are added.
VideoFeed* GstWebRtcEngine::remoteVideo(std::uint32_t uid) {
    auto& feed = _remoteFeeds[uid];
    if (!feed) {
        feed = std::make_unique<VideoFeed>();
    }
    return feed.get();
}

// --- What arrived -------------------------------------------------------------------------

std::uint64_t GstWebRtcEngine::receivedAudioSamples() const {
    std::uint64_t samples = 0;
    for (const auto& [id, member] : _members) {
        samples += member.peer ? member.peer->audioSamples() : 0;
    }
    return samples;
}

int GstWebRtcEngine::receivedAudioPeak() const {
    int peak = 0;
    for (const auto& [id, member] : _members) {
        peak = std::max(peak, member.peer ? member.peer->audioPeak() : 0);
    }
    return peak;
}

// Counts peers, one for the publisher and one for each member whose subscription has got as far as
// creating its peer.
int GstWebRtcEngine::runningPipelines() const {
    int count = _publisher ? 1 : 0;
    for (const auto& [id, member] : _members) {
        count += member.peer ? 1 : 0;
    }
    return count;
}

std::optional<PeerState> GstWebRtcEngine::publisherState() const {
    return _publisher ? std::optional(_publisher->state()) : std::nullopt;
}

// --- Publishing -----------------------------------------------------------------------

bool GstWebRtcEngine::broadcaster() const {
    return _media.clientRole.value_or(ClientRole::broadcaster) == ClientRole::broadcaster;
}

// Chooses the sources and, as a side effect, records missing devices for tellMissingDevices. The
// microphone flag is overwritten each time, whereas the camera flag is set and not cleared here.
PublishedMedia GstWebRtcEngine::publishedMedia() {
    ChosenMedia chosen = chooseMedia(_options, QStringLiteral("/dev/video0"));
    _missingMicrophone = chosen.missingMicrophone;
    if (chosen.missingCamera) {
        _missingCamera = true;
    }
    // Echo cancelling needs both a captured microphone and an open speaker to compare it with.
    // get() opens the speaker on first use and gives null when none is wanted or no sound server
    // runs.
    if (chosen.microphone && _speaker.get() != nullptr) {
        chosen.media.echoProbe = _speaker.get()->probeName();
    }
    chosen.media.video = _videoEnabled;
    return chosen.media;
}

// The server entries come from _route, which joinChannel fills, so this is called only after the
// lookup.
WebRtcIce GstWebRtcEngine::ice() const {
    WebRtcIce ice;
    ice.localAddresses = _options.localAddresses;

    ice.relayOnly = _options.relayOnly;
    ice.stunServer = _route.stunServer;
    ice.turnServers = _route.turnServers;
    return ice;
}

void GstWebRtcEngine::ensurePublisherPeer() {
    if (_publisher) {
        return;
    }
    // The peer starts with empty ICE settings because a preview can come before any route is
    // known; publish supplies the real ones through applyIce.
    _publisher =
        std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::publisher, WebRtcIce{}, publishedMedia());
    _publisher->onFrame = [this](VideoFrame frame) { _localFeed.push(std::move(frame)); };
    _publisher->onState = [this](PeerState state) { publisherStateChanged(state); };
    _publisher->onCandidate = [this](int mline, const QString& candidate) {
        // Zero means that no handle is attached, as during a preview outside a channel; such
        // candidates have nowhere to go and are dropped.
        if (_janus && _publisherHandle != 0) {
            _janus->trickle(_publisherHandle, mline, candidate);
        }
    };
    applyPublishing();
    tellMissingDevices();
}

void GstWebRtcEngine::tellMissingDevices() {
    if (!_missingMicrophone && !_missingCamera) {
        return;
    }
    // Reported from the event loop, so the handlers do not run inside the call that created the
    // peer. The conditions are read again at that point, and a missing camera is mentioned only if
    // video is enabled.
    QTimer::singleShot(0, this, [this] {
        if (_missingMicrophone && _handler.onLocalAudioStateChanged) {
            _handler.onLocalAudioStateChanged(LocalAudioState::failed, local_media_reason::kNoDevice);
        }
        if (_missingCamera && _videoEnabled && _handler.onLocalVideoStateChanged) {
            _handler.onLocalVideoStateChanged(VideoSourceKind::camera, LocalVideoState::failed,
                                              local_media_reason::kNoDevice);
        }
    });
}

// Does nothing without a publisher. That loses no setting, because ensurePublisherPeer calls it
// again once the peer exists.
void GstWebRtcEngine::applyPublishing() {
    if (!_publisher) {
        return;
    }
    _publisher->setAudioMuted(_microphoneMuted || !_media.publishMicrophoneTrack.value_or(true));
    _publisher->setVideoSending(_localVideoEnabled && _media.publishCameraTrack.value_or(true));
}

QCoro::Task<> GstWebRtcEngine::publish() {
    // Publishing happens once per call, and only for a joined broadcaster with audio enabled;
    // otherwise the member just receives.
    if (_published || !_joined || !broadcaster() || !_audioEnabled) {
        co_return;
    }
    ensurePublisherPeer();
    // The ICE settings have to be in place before the offer is made.
    _publisher->applyIce(ice());
    // Set before the wait, so a second call during it does not send another offer.
    _published = true;
    const QString offer = _publisher->offer();
    const QPointer<GstWebRtcEngine> self(this);
    auto publishing = _janus->message(
        _publisherHandle,
        QJsonObject{{QStringLiteral("request"), QStringLiteral("publish")},
                    {QStringLiteral("display"),
                     QString::fromUtf8(QJsonDocument(display()).toJson(QJsonDocument::Compact))}},
        offerOf(QStringLiteral("offer"), offer));
    const JanusReply reply = co_await std::move(publishing);
    // The publisher can be dropped while the request waits, by leaving or by a change of role, and
    // then there is no peer to take the answer.
    if (!self || !_publisher) {
        co_return;
    }
    _publisher->acceptAnswer(reply.jsep.value(QStringLiteral("sdp")).toString());
}

// What the others read of this member: its media user id and mute states,
// and, as its last word, that it leaves.
QJsonObject GstWebRtcEngine::display() const {
    // Both "a" and "v" mean off: with the microphone muted and the camera on, "a" is true and "v"
    // is false. noteDisplay reads "a", "v" and "q" under these names, so both ends must change
    // together; it takes the user id from the room's member id, not from "uid".
    return QJsonObject{
        {QStringLiteral("uid"), static_cast<qint64>(_uid)},
        {QStringLiteral("a"), _microphoneMuted || !_media.publishMicrophoneTrack.value_or(true)},
        {QStringLiteral("v"), !_localVideoEnabled || !_media.publishCameraTrack.value_or(true)},
        {QStringLiteral("q"), _quitting}};
}

QCoro::Task<> GstWebRtcEngine::announce() {
    // Nothing is sent before the join has completed, since the join request already carries the
    // display text.
    if (!_joined || !_janus) {
        co_return;
    }
    auto telling = _janus->message(
        _publisherHandle,
        QJsonObject{{QStringLiteral("request"), QStringLiteral("configure")},
                    {QStringLiteral("display"),
                     QString::fromUtf8(QJsonDocument(display()).toJson(QJsonDocument::Compact))}});
    co_await std::move(telling);
}

// --- The room ---------------------------------------------------------------------------

QCoro::Task<> GstWebRtcEngine::joinChannel(QString token, QString channel, std::uint32_t uid,
                                           ChannelMediaOptions options) {
    requireInitialized();
    // Tests the client instead of _joined, so a second join is also refused while the first is
    // still connecting.
    if (_janus) {
        throw RtcException(rtc_error::kFailed, "already in a channel");
    }
    if (channel.isEmpty() || uid == 0) {
        throw RtcException(rtc_error::kInvalidArgument, "channel and uid are required");
    }
    _media = options;
    _channel = channel;
    _uid = uid;
    _token = token;
    _quitting = false;
    // connectionState suppresses repeats, so the last state is forgotten here to have each join
    // report its own changes from the start.
    _reported.reset();
    connectionState(ConnectionState::connecting, ConnectionReason::connecting);
    _janus = std::make_unique<JanusClient>();
    // Kept as the mark of this attempt. After a leave, or a leave and a new join, _janus no longer
    // equals it.
    JanusClient* janus = _janus.get();
    connect(janus, &JanusClient::event, this,
            [this](qint64 handle, const QJsonObject& data, const QJsonObject&) { roomEvent(handle, data); });
    connect(janus, &JanusClient::remoteCandidate, this,
            [this](qint64 handle, int mline, const QString& candidate) {
                // Candidates carry only a handle. The publisher's is tested first, then the
                // members', and a candidate whose handle has no peer yet is ignored.
                if (handle == _publisherHandle && _publisher) {
                    _publisher->addRemoteCandidate(mline, candidate);
                    return;
                }
                for (auto& [id, member] : _members) {
                    if (member.handle == handle && member.peer) {
                        member.peer->addRemoteCandidate(mline, candidate);
                    }
                }
            });
    connect(janus, &JanusClient::hangup, this, [this](qint64 handle, const QString& reason) {
        // Only the loss of this member's own published stream counts as a lost connection; a
        // hangup on a subscription's handle is ignored.
        if (handle == _publisherHandle && _published) {
            qDebug().noquote() << "[RuvexRTC] media server hung up:" << reason;
            connectionState(ConnectionState::failed, ConnectionReason::lost);
        }
    });
    connect(janus, &JanusClient::lost, this, [this] { mediaLost(); });

    const QPointer<GstWebRtcEngine> self(this);
    JanusReply joined;
    try {
        auto locating = _options.routes(channel, token);
        _route = co_await std::move(locating);
        // Leaving during the lookup ends the join without an event or an exception, as
        // leaveChannel has already reported the disconnection. The same test follows the later
        // steps.
        if (!self || _janus.get() != janus) {
            co_return;
        }
        auto opening = janus->open(_route.url, token);
        co_await std::move(opening);
        if (!self || _janus.get() != janus) {
            co_return;
        }
        auto attaching = janus->attach();
        _publisherHandle = co_await std::move(attaching);
        if (!self || _janus.get() != janus) {
            co_return;
        }
        // The room id is the uid written as decimal text, which is how the others get the uid back
        // in publishersListed. This handle is also the one publish uses later.
        auto joining = janus->message(
            _publisherHandle,
            QJsonObject{{QStringLiteral("request"), QStringLiteral("join")},
                        {QStringLiteral("ptype"), QStringLiteral("publisher")},
                        {QStringLiteral("room"), _route.room},
                        {QStringLiteral("id"), QString::number(uid)},
                        {QStringLiteral("display"),
                         QString::fromUtf8(QJsonDocument(display()).toJson(QJsonDocument::Compact))},
                        {QStringLiteral("token"), token}});
        joined = co_await std::move(joining);
    } catch (const RtcException& failure) {
        // Cleans up only if this attempt is still the current one. stopAll empties _janus, so by
        // the time failure is reported a new join is possible.
        if (self && _janus.get() == janus) {
            stopAll();
            connectionState(ConnectionState::failed, failure.code() == rtc_error::kInvalidToken
                                                         ? ConnectionReason::invalidToken
                                                         : ConnectionReason::joinFailed);
        }
        throw;
    }
    if (!self || _released || _janus.get() != janus) {
        co_return;
    }
    // Must precede publish, which returns at once while this is unset.
    _joined = true;
    publishersListed(readRoomNews(joined.data).publishers);
    try {
        auto publishing = publish();
        co_await std::move(publishing);
    } catch (const RtcException& failure) {
        if (self && _handler.onError) {
            _handler.onError(failure.code(), QString::fromUtf8(failure.what()));
        }
    }
    if (!self || !_joined) {
        co_return;
    }
    // Success is reported from the event loop, and only if the member has not left in the
    // meantime.
    QTimer::singleShot(0, this, [this] {
        if (!_joined) {
            return;
        }
        connectionState(ConnectionState::connected, ConnectionReason::joinSuccess);
        if (_handler.onJoinChannelSuccess) {
            _handler.onJoinChannelSuccess(_channel, _uid);
        }
    });
}

void GstWebRtcEngine::roomEvent(qint64 handle, const QJsonObject& data) {
    if (handle != _publisherHandle) {
        return;  // a subscription's own events carry nothing the page needs
    }
    const JanusRoomNews news = readRoomNews(data);
    publishersListed(news.publishers);
    if (news.renamed) {
        noteDisplay(news.renamed->id, news.renamed->display, true);
    }
    // A member who stops publishing is treated like one who leaves. If both notices come for the
    // same id, the second finds no entry and gives no further event.
    for (const QString& id : news.unpublished + news.left) {
        removeMember(id);
    }
}

void GstWebRtcEngine::publishersListed(const std::vector<JanusMember>& publishers) {
    for (const JanusMember& publisher : publishers) {
        const QString& id = publisher.id;
        // Skips this member's own entry and ids that are not positive numbers: toUInt turns "42"
        // into 42 but "abc" into 0.
        if (id == QString::number(_uid) || id.toUInt() == 0) {
            continue;
        }
        // Must be read before noteDisplay, which inserts the member if it is new.
        const bool known = _members.contains(id);
        noteDisplay(id, publisher.display, known);
        if (!known || !_members[id].peer) {
            // The task is deliberately not awaited. A QCoro task starts at once and runs on after
            // its object is gone, so several subscriptions can proceed side by side.
            auto subscribing = subscribe(id);
            Q_UNUSED(subscribing);
        }
    }
}

void GstWebRtcEngine::noteDisplay(const QString& id, const QString& text, bool announceChanges) {
    // Text that is not a JSON object parses to an empty one, which reads as unmuted and not
    // leaving.
    const QJsonObject display = QJsonDocument::fromJson(text.toUtf8()).object();
    Member& member = _members[id];
    const bool fresh = member.uid == 0;
    member.uid = id.toUInt();
    const bool audioMuted = display.value(QStringLiteral("a")).toBool();
    const bool videoMuted = display.value(QStringLiteral("v")).toBool();
    member.leaving = display.value(QStringLiteral("q")).toBool();
    // A new member starts from an unmuted baseline, so only what is off gives an event. With "a"
    // true and "v" false, the page hears that the user joined and that the audio is muted, and
    // nothing about video.
    if (fresh) {
        if (_handler.onUserJoined) {
            _handler.onUserJoined(member.uid);
        }
        announceChanges = true;
        member.audioMuted = member.videoMuted = false;
    }
    if (announceChanges && audioMuted != member.audioMuted && _handler.onUserMuteAudio) {
        _handler.onUserMuteAudio(member.uid, audioMuted);
    }
    if (announceChanges && videoMuted != member.videoMuted && _handler.onUserMuteVideo) {
        _handler.onUserMuteVideo(member.uid, videoMuted);
    }
    member.audioMuted = audioMuted;
    member.videoMuted = videoMuted;
}

// Takes the id by value because the coroutine outlives the list it was called from. It attaches a
// separate handle for this member, joins as a subscriber, answers the server's offer and asks it
// to start.
QCoro::Task<> GstWebRtcEngine::subscribe(QString id) {
    JanusClient* janus = _janus.get();
    if (janus == nullptr) {
        co_return;
    }
    const QPointer<GstWebRtcEngine> self(this);
    try {
        auto attaching = janus->attach();
        const qint64 handle = co_await std::move(attaching);
        // The member may have gone during the wait, and a handle that is already set means another
        // subscription for the same member got here first.
        if (!self || _janus.get() != janus || !_members.contains(id) || _members[id].handle != 0) {
            co_return;
        }
        // Stored before the next wait, so removeMember can detach it if the member leaves
        // meanwhile.
        _members[id].handle = handle;
        auto joining = janus->message(
            handle,
            QJsonObject{{QStringLiteral("request"), QStringLiteral("join")},
                        {QStringLiteral("ptype"), QStringLiteral("subscriber")},
                        {QStringLiteral("room"), _route.room},
                        {QStringLiteral("streams"), QJsonArray{QJsonObject{{QStringLiteral("feed"), id}}}},
                        {QStringLiteral("token"), _token}});
        const JanusReply offered = co_await std::move(joining);
        const auto found = _members.find(id);
        // A member can leave and return under the same id during the wait; comparing the handle
        // tells the old entry from the new one.
        if (!self || _janus.get() != janus || found == _members.end() || found->second.handle != handle) {
            co_return;
        }
        Member& member = found->second;
        // Without a speaker the input stays null. dropMember hands it back after the peer has
        // stopped.
        member.speakerInput = _speaker.get() != nullptr ? _speaker.get()->addInput() : nullptr;
        member.peer = std::make_unique<GstWebRtcPeer>(GstWebRtcPeer::Role::subscriber, ice(),
                                                      PublishedMedia{}, member.speakerInput);
        const std::uint32_t uid = member.uid;
        member.peer->onCandidate = [this, handle](int mline, const QString& candidate) {
            if (_janus) {
                _janus->trickle(handle, mline, candidate);
            }
        };
        member.peer->onFrame = [this, id, uid](VideoFrame frame) {
            remoteVideo(uid)->push(std::move(frame));
            // Looked up again for each frame, so the callback holds no reference to an entry that
            // may be erased. The flag is set before the handler runs, so decoding is reported once
            // per member entry.
            const auto seen = _members.find(id);
            if (seen != _members.end() && !seen->second.decoding) {
                seen->second.decoding = true;
                if (_handler.onRemoteVideoStateChanged) {
                    _handler.onRemoteVideoStateChanged(uid, RemoteVideoState::decoding, 0);
                }
            }
        };
        // The roles are the reverse of publish: here the server's reply carries the offer and this
        // side answers it with the "start" request.
        const QString answer = member.peer->answer(offered.jsep.value(QStringLiteral("sdp")).toString());
        auto starting =
            janus->message(handle, QJsonObject{{QStringLiteral("request"), QStringLiteral("start")}},
                           offerOf(QStringLiteral("answer"), answer));
        co_await std::move(starting);
    } catch (const RtcException& failure) {
        if (self && _handler.onError) {
            _handler.onError(failure.code(), QString::fromUtf8(failure.what()));
        }
    }
}

void GstWebRtcEngine::removeMember(const QString& id) {
    const auto found = _members.find(id);
    if (found == _members.end()) {
        return;
    }
    // Copied because the entry is erased before the handler is told. A page that reacts to the
    // event therefore finds the member already gone.
    const std::uint32_t uid = found->second.uid;
    // The member's last display text decides between quit and dropped: without its "q" the
    // departure counts as a lost connection.
    const bool quit = found->second.leaving;
    if (found->second.handle != 0 && _janus) {
        _janus->detach(found->second.handle);
    }
    dropMember(found->second);
    _members.erase(found);
    if (_handler.onUserOffline) {
        _handler.onUserOffline(uid, quit ? UserOfflineReason::quit : UserOfflineReason::dropped);
    }
}

void GstWebRtcEngine::publisherStateChanged(PeerState state) {
    if (!_joined) {
        return;
    }
    switch (state) {
        case PeerState::connected:
            // The first connected state is not reported here, since joinChannel announces success
            // itself; only a recovery after an interruption is.
            if (_reported == ConnectionState::reconnecting) {
                connectionState(ConnectionState::connected, ConnectionReason::joinSuccess);
            }
            break;
        case PeerState::disconnected:
            connectionState(ConnectionState::reconnecting, ConnectionReason::interrupted);
            break;
        case PeerState::failed:
            connectionState(ConnectionState::failed, ConnectionReason::lost);
            break;
        case PeerState::connecting:
        case PeerState::closed:
            break;
    }
}

void GstWebRtcEngine::connectionState(ConnectionState state, ConnectionReason reason) {
    // Repeats are judged by state alone, whatever the reason. If a hangup and the end of the
    // session both report failed, the page hears of it once.
    if (_reported == state) {
        return;
    }
    _reported = state;
    if (_handler.onConnectionStateChanged) {
        _handler.onConnectionStateChanged(state, reason);
    }
}

// Reports the loss but tears nothing down; the peers and the client stay until leaveChannel is
// called.
void GstWebRtcEngine::mediaLost() {
    if (!_joined) {
        return;
    }
    qDebug().noquote() << "[RuvexRTC] the media server's session ended";
    connectionState(ConnectionState::failed, ConnectionReason::lost);
}

QCoro::Task<> GstWebRtcEngine::updateChannelMediaOptions(ChannelMediaOptions options) {
    requireInitialized();
    // The old role has to be read before _media is replaced, because both role changes below
    // depend on it.
    const bool wasBroadcaster = broadcaster();
    _media = options;
    applyPublishing();
    if (!wasBroadcaster && broadcaster()) {
        auto publishing = publish();
        co_await std::move(publishing);
    } else if (wasBroadcaster && !broadcaster() && _published && _janus) {
        // Cleared before the request, so a hangup that the server sends in response is not taken
        // for a lost connection. Dropping the peer also ends the local preview, and publishing
        // again creates a new one.
        _published = false;
        _publisher.reset();
        auto stopping = _janus->message(
            _publisherHandle, QJsonObject{{QStringLiteral("request"), QStringLiteral("unpublish")}});
        co_await std::move(stopping);
    }
}

QCoro::Task<> GstWebRtcEngine::renewToken(QString token) {
    requireInitialized();
    if (!_janus) {
        throw RtcException(rtc_error::kNotReady, "not in a channel");
    }
    // Kept here too because later subscriptions send it in their join requests.
    _token = token;
    _janus->setToken(std::move(token));
    co_return;
}

void GstWebRtcEngine::dropMember(Member& member) {
    member.peer.reset();  // stops its pipeline before its speaker input goes
    _speaker.release(member.speakerInput);
}

void GstWebRtcEngine::stopAll() {
    // Cleared first, so state changes from peers that are closing are no longer reported.
    _joined = false;
    _published = false;
    for (auto& [id, member] : _members) {
        dropMember(member);
    }
    _members.clear();
    _publisher.reset();
    // Comes after the members and the publisher, since their peers may still use its inputs and
    // its echo probe.
    _speaker.reset();
    if (_janus) {
        // Deleted later: this may run inside the client's own answer to a request.
        JanusClient* janus = _janus.release();
        // Cuts the signals before closing, so that whatever close emits does not reach the engine
        // as a lost connection.
        janus->disconnect(this);
        janus->close();
        janus->deleteLater();
    }
    _publisherHandle = 0;
}

QCoro::Task<> GstWebRtcEngine::leaveChannel() {
    if (!_janus) {
        co_return;
    }
    const QPointer<GstWebRtcEngine> self(this);
    // The others hear that this member quits before it goes.
    if (_joined) {
        // Sent as "q" in the display text, which makes the others report a quit instead of a
        // dropped connection.
        _quitting = true;
        try {
            auto telling = announce();
            co_await std::move(telling);
            if (self && _janus) {
                auto leaving = _janus->message(
                    _publisherHandle, QJsonObject{{QStringLiteral("request"), QStringLiteral("leave")}});
                co_await std::move(leaving);
            }
        } catch (const RtcException& failure) {
            qDebug().noquote() << "[RuvexRTC] leave:" << failure.what();
        }
    }
    if (!self) {
        co_return;
    }
    stopAll();
    connectionState(ConnectionState::disconnected, ConnectionReason::leaveChannel);
}

QCoro::Task<> GstWebRtcEngine::release() {
    if (_released) {
        co_return;
    }
    _released = true;
    // Cleared before leaving, so the page receives none of the events that leaveChannel would
    // otherwise send.
    _handler = {};
    const QPointer<GstWebRtcEngine> self(this);
    auto leaving = leaveChannel();
    co_await std::move(leaving);
    if (self) {
        // Needed when no channel was joined: leaveChannel then returns early, and a publisher made
        // for a preview would still be running.
        stopAll();
    }
}

}  // namespace corvena::calls
