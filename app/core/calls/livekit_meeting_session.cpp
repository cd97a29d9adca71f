/*
 * Runs one participant's side of a LiveKit meeting: it joins a room, publishes microphone, camera
 * and screen, and decides which remote tracks to receive. Connecting creates the room and its
 * listener; room events then update the cached uids, speakers and quality and reach the owner
 * through callbacks and signals. Subscriptions follow a stored policy that is applied again
 * whenever the room or the policy changes. Most operations are coroutines, so the session may be
 * disposed or destroyed while one is suspended, and they check for that after waiting. Once
 * disposed, a session cannot connect again.
 */
#include "core/calls/livekit_meeting_session.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <cmath>

#include "core/api/async_result.h"
#include "core/base/capture_access.h"
#include "core/base/errors.h"
#include "core/media/avatar_diagnostics.h"

namespace corvena::calls {

using namespace livekit;

namespace {

// Error texts from the media library may quote addresses or tokens, so they pass through the
// redactor before they reach the log.
QString describe(const std::exception& error) {
    return media::AvatarDiagnostics::redact(QString::fromUtf8(error.what()));
}

// A publication can be announced before its track is attached, so the pointer is tested before the
// kind is read.
template <typename Publication>
bool isVideoTrack(const Publication& publication) {
    const auto track = publication.track();
    return track && track->kind() == TrackKind::video;
}

}  // namespace

// The returned text is what the owner's onDisconnected callback receives, so these spellings are
// part of the contract with it. The switch has no default, which lets the compiler point out a
// reason that is added later.
QString livekit::toString(DisconnectReason reason) {
    switch (reason) {
        case DisconnectReason::clientInitiated:
            return QStringLiteral("clientInitiated");
        case DisconnectReason::duplicateIdentity:
            return QStringLiteral("duplicateIdentity");
        case DisconnectReason::serverShutdown:
            return QStringLiteral("serverShutdown");
        case DisconnectReason::participantRemoved:
            return QStringLiteral("participantRemoved");
        case DisconnectReason::roomDeleted:
            return QStringLiteral("roomDeleted");
        case DisconnectReason::stateMismatch:
            return QStringLiteral("stateMismatch");
        case DisconnectReason::joinFailure:
            return QStringLiteral("joinFailure");
        case DisconnectReason::unknown:
            break;
    }
    return QStringLiteral("unknown");
}

// Gives the spelling used in the server's list of allowed sources, which hasPublishPermissionFor()
// searches. An unknown source gives an empty name, and that caller then allows it.
QString livekit::grantName(TrackSource source) {
    switch (source) {
        case TrackSource::microphone:
            return QStringLiteral("MICROPHONE");
        case TrackSource::camera:
            return QStringLiteral("CAMERA");
        case TrackSource::screenShare:
            return QStringLiteral("SCREEN_SHARE");
        case TrackSource::screenShareAudio:
            return QStringLiteral("SCREEN_SHARE_AUDIO");
        case TrackSource::unknown:
            break;
    }
    return {};
}

// Nothing is connected yet; the room is created in connect(). Without a timer source the Qt one is
// used, so the grant waits always have a clock.
LiveKitMeetingSession::LiveKitMeetingSession(Client client, LiveKitMeetingCallbacks callbacks,
                                             std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _callbacks(std::move(callbacks)),
      _timers(timers ? std::move(timers) : api::TimerSource::qt()) {}

// Only the listener is released here, so no event reaches a dead session. Leaving the room needs
// awaiting, which a destructor cannot do; dispose() should be awaited beforehand for an orderly
// departure.
LiveKitMeetingSession::~LiveKitMeetingSession() {
    if (_listener) {
        _listener->dispose();
    }
}

// Decides whether a room address may carry the token. Any host passes with wss; ws passes only for
// this machine, and other schemes such as https are refused, as is an address without a host.
bool LiveKitMeetingSession::acceptableUrl(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    if (parsed.scheme() == u"wss") {
        return true;
    }
    if (parsed.scheme() != u"ws") {
        return false;
    }
    // In the clear only to a development server on this machine.
    const QHostAddress address(parsed.host());
    // Nothing is looked up: a host name other than "localhost" gives a null address and is
    // refused, even if it would resolve to this machine.
    return parsed.host() == u"localhost" || (!address.isNull() && address.isLoopback());
}

// Builds the defaults for a new room from the server's profile. They apply where a call passes no
// options of its own; the camera and screen share calls below do pass theirs.
RoomOptions LiveKitMeetingSession::roomOptions(const MeetingVideoProfile& profile, bool simulcast) {
    RoomOptions options;
    options.defaultCameraCaptureOptions.cameraPosition = CameraPosition::front;
    options.defaultCameraCaptureOptions.params = profile.camera;
    options.defaultScreenShareCaptureOptions.params = profile.screen;
    options.defaultScreenShareCaptureOptions.maxFrameRate = profile.screenFps;
    options.defaultScreenShareCaptureOptions.captureScreenAudio = false;
    auto& video = options.defaultVideoPublishOptions;
    video.videoCodec = QStringLiteral("h264");
    video.videoEncoding = profile.camera.encoding;
    video.screenShareEncoding = profile.screen.encoding;
    video.simulcast = simulcast;
    // With simulcast, a smaller copy is sent beside the full picture, 640 by 360 for the camera
    // and 1280 by 720 for a shared screen, so the server can serve weak receivers without
    // burdening the others.
    if (simulcast) {
        video.videoSimulcastLayers = {VideoParameters{{640, 360}, {15, 220'000}}};
        video.screenShareSimulcastLayers = {VideoParameters{{1280, 720}, {10, 900'000}}};
    }
    video.backupVideoCodec = BackupVideoCodec{QStringLiteral("vp8"), simulcast, simulcast};
    video.degradationPreference = DegradationPreference::maintainResolution;
    options.defaultAudioPublishOptions = AudioPublishOptions{24'000, true, true, false};
    options.adaptiveStream = true;
    options.dynacast = true;
    return options;
}

// --- Room and state ---------------------------------------------------------------------

QCoro::Task<> LiveKitMeetingSession::connect(int participantCount, bool speakerphone, QString token,
                                             QString url, std::optional<api::Json> videoProfile) {
    // Misuse is reported by throwing before anything changes: a disposed session and an
    // unacceptable address both leave the existing room as it was.
    if (_disposed) {
        throw StateException("livekit-session-disposed");
    }
    if (!acceptableUrl(url)) {
        throw FormatException("livekit room url must be wss://");
    }
    // A weak pointer to this session. The coroutine may resume after the object is gone, so it is
    // tested before any member is read, and the order in `!self || _disposed` matters for the same
    // reason.
    QPointer<LiveKitMeetingSession> self(this);
    if (_room) {
        // A rejoin after a drop: the earlier room goes first, without its events.
        auto releasing = disposeRoom();
        co_await std::move(releasing);
        if (!self || _disposed) {
            co_return;
        }
    }
    _serverUrl = url;
    const auto profile = liveKitVideoProfileFromServer(videoProfile, participantCount);
    // Six participants still get a single stream; from the seventh on, layers are sent. The choice
    // is made once per connect, and later changes in the head count do not alter it.
    _simulcast = participantCount > 6;
    std::shared_ptr<Room> room = _client.createRoom(roomOptions(profile, _simulcast));
    // The room is stored before the connect is awaited, so that a dispose() in the meantime finds
    // it and can release it. The local pointer keeps it alive until this coroutine is done with
    // it.
    _room = room;
    _listener = room->createListener();
    // The listener is attached before connecting, so events raised while joining are not missed.
    attachListeners(*_listener);
    auto connecting = room->connect(url, token);
    co_await std::move(connecting);
    // A dispose during the connect has released the room already.
    if (!self || _disposed) {
        co_return;
    }
    // People already in the room are read from its list here, before the owner is told of the
    // connection, so that remoteUids() is already filled when onConnected runs.
    rebuildRemoteUidCache();
    auto speaker = setSpeakerphone(speakerphone);
    co_await std::move(speaker);
    reconcileSubscriptions();
    if (_callbacks.onConnected) {
        _callbacks.onConnected();
    }
    changed();
}

bool LiveKitMeetingSession::isConnected() const {
    return _room && _room->connectionState() == livekit::ConnectionState::connected;
}

// The local identity counts as connected only while the room itself is. A remote one counts as
// soon as the room lists it, whatever the connection state.
bool LiveKitMeetingSession::isUserConnected(const QString& identity) const {
    if (identity.isEmpty() || !_room) {
        return false;
    }
    if (const auto self = _room->localParticipant(); self && self->identity() == identity) {
        return isConnected();
    }
    for (const auto& participant : _room->remoteParticipants()) {
        if (participant->identity() == identity) {
            return true;
        }
    }
    return false;
}

QSet<QString> LiveKitMeetingSession::remoteIdentities() const {
    QSet<QString> identities;
    if (_room) {
        for (const auto& participant : _room->remoteParticipants()) {
            identities.insert(participant->identity());
        }
    }
    return identities;
}

// Holds only participants whose metadata gave a usable uid, and two identities with the same uid
// count once. The set can therefore be smaller than remoteIdentities().
QSet<qint64> LiveKitMeetingSession::remoteUids() const {
    QSet<qint64> uids;
    for (const auto& [identity, uid] : _remoteUidByIdentity) {
        uids.insert(uid);
    }
    return uids;
}

// Finds the track to draw for one person, camera or shared screen. A null result means there is
// nothing to show: no room, nobody by that identity, or a track that is muted or not attached yet.
// For the local side the identity only has to be non-empty; it is not compared.
std::shared_ptr<Track> LiveKitMeetingSession::videoTrackFor(const QString& identity, bool local,
                                                            bool screenShare) const {
    if (!_room || identity.isEmpty()) {
        return nullptr;
    }
    const TrackSource wanted = screenShare ? TrackSource::screenShare : TrackSource::camera;
    // Generic because local and remote participants hand out different publication types. The
    // first match wins.
    auto pick = [wanted](const auto& publications) -> std::shared_ptr<Track> {
        for (const auto& publication : publications) {
            if (publication->kind() != TrackKind::video || publication->source() != wanted ||
                publication->muted() || !isVideoTrack(*publication)) {
                continue;
            }
            return publication->track();
        }
        return nullptr;
    };
    if (local) {
        const auto self = local ? _room->localParticipant() : nullptr;
        return self ? pick(self->trackPublications()) : nullptr;
    }
    for (const auto& participant : _room->remoteParticipants()) {
        if (participant->identity() == identity) {
            return pick(participant->trackPublications());
        }
    }
    return nullptr;
}

// Builds label and value rows for display, in the order they are to be shown. It works without a
// room too and then describes the defaults.
std::vector<std::pair<QString, QString>> LiveKitMeetingSession::diagnosticSummary() const {
    std::vector<std::pair<QString, QString>> summary;
    summary.emplace_back(QStringLiteral("媒体引擎"), QStringLiteral("自建 LiveKit SFU（H264 硬编优先）"));
    QString node = QStringLiteral("默认自建节点");
    if (_serverUrl) {
        // Only the host is shown when the address parses; otherwise the stored text is shown as it
        // is.
        const QUrl parsed(*_serverUrl);
        node = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : *_serverUrl;
    }
    summary.emplace_back(QStringLiteral("媒体节点"), node);
    QString quality;
    switch (_quality) {
        case ConnectionQuality::excellent:
            quality = QStringLiteral("极佳（低延迟直连）");
            break;
        case ConnectionQuality::good:
            quality = QStringLiteral("良好");
            break;
        case ConnectionQuality::poor:
            quality = QStringLiteral("较弱（自动降码率保流畅）");
            break;
        case ConnectionQuality::lost:
            quality = QStringLiteral("已断开");
            break;
        case ConnectionQuality::unknown:
            quality = QStringLiteral("检测中");
            break;
    }
    summary.emplace_back(QStringLiteral("网络质量"), quality);
    // A pause outranks a focused share, in the same order in which applyPublicationSubscription()
    // decides.
    summary.emplace_back(QStringLiteral("视频拉流"),
                         _videoPaused ? QStringLiteral("已暂停（省流听会/后台 0 视频流量）")
                         : !_focusedShareIdentity ? QStringLiteral("按需拉取画面")
                                                  : QStringLiteral("仅拉取当前投屏（1 路）"));
    summary.emplace_back(QStringLiteral("编码模式"), _simulcast
                                                         ? QStringLiteral("多层自适应 Simulcast（大房模式）")
                                                         : QStringLiteral("单流高清 H264（小房省电模式）"));
    // The room lists only the others, so one is added for this side: three remote participants
    // show as 4, and no room shows as 1.
    const auto online = _room ? static_cast<int>(_room->remoteParticipants().size()) + 1 : 1;
    summary.emplace_back(QStringLiteral("在线媒体端"), QString::number(online) + QStringLiteral(" 端已联通"));
    bool audio = false, camera = false, screen = false;
    if (const auto self = local()) {
        for (const auto& publication : self->trackPublications()) {
            // A muted publication is not being sent, so it does not count towards what this side
            // is sending.
            if (publication->muted()) {
                continue;
            }
            audio = audio || publication->kind() == TrackKind::audio;
            camera = camera || (publication->kind() == TrackKind::video &&
                                publication->source() == TrackSource::camera);
            screen = screen || (publication->kind() == TrackKind::video &&
                                publication->source() == TrackSource::screenShare);
        }
    }
    QStringList sending;
    if (audio) {
        sending << QStringLiteral("麦克风");
    }
    if (camera) {
        sending << QStringLiteral("摄像头");
    }
    if (screen) {
        sending << QStringLiteral("屏幕共享");
    }
    summary.emplace_back(QStringLiteral("本机推流"), sending.isEmpty() ? QStringLiteral("仅听会（未推流）")
                                                                       : sending.join(QStringLiteral(" + ")));
    return summary;
}

QCoro::Task<> LiveKitMeetingSession::dispose() {
    if (_disposed) {
        co_return;
    }
    // The flag is set before the first wait. From then on late events are ignored, suspended
    // operations stop when they resume, and a second dispose() returns immediately, even while the
    // first is still releasing the room.
    _disposed = true;
    auto releasing = disposeRoom();
    co_await std::move(releasing);
}

QCoro::Task<> LiveKitMeetingSession::disposeRoom() {
    // Both members are taken out before anything is awaited. Another call during the wait finds
    // nothing to release, and the accessors already report no room.
    auto listener = std::exchange(_listener, nullptr);
    auto room = std::exchange(_room, nullptr);
    // The listener goes first, so leaving the room does not reach the owner as a disconnection.
    // connect() relies on this when it replaces an earlier room.
    if (listener) {
        listener->dispose();
    }
    if (!room) {
        co_return;
    }
    // Leaving and releasing are guarded separately: when the disconnect throws, the room must
    // still be disposed. Either failure is only logged, because the caller is finished with this
    // room anyway.
    try {
        auto leaving = room->disconnect();
        co_await std::move(leaving);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[RuvexRTC] livekit disconnect failed:" << describe(error);
    }
    try {
        auto releasing = room->dispose();
        co_await std::move(releasing);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[RuvexRTC] livekit room release failed:" << describe(error);
    }
}

// --- Events -----------------------------------------------------------------------------

void LiveKitMeetingSession::attachListeners(RoomListener& listener) {
    // The handlers copy a weak pointer instead of using `this`, so an event that arrives after the
    // session is gone or disposed does nothing.
    QPointer<LiveKitMeetingSession> self(this);
    auto alive = [self] { return self && !self->_disposed; };
    listener.on<RoomReconnectingEvent>([=](const auto&) {
        if (alive() && self->_callbacks.onReconnecting) {
            self->_callbacks.onReconnecting();
        }
    });
    listener.on<RoomReconnectedEvent>([=](const auto&) {
        if (!alive()) {
            return;
        }
        // People and tracks may have changed during the interruption, so the uids are read afresh
        // and the subscription policy is applied again before the owner hears of the reconnection.
        self->rebuildRemoteUidCache();
        self->reconcileSubscriptions();
        if (self->_callbacks.onReconnected) {
            self->_callbacks.onReconnected();
        }
        self->changed();
    });
    // Only reports the reason. The room stays in place until the owner calls dispose() or connects
    // again.
    listener.on<RoomDisconnectedEvent>([=](const RoomDisconnectedEvent& event) {
        if (alive() && self->_callbacks.onDisconnected) {
            self->_callbacks.onDisconnected(toString(event.reason));
        }
    });
    listener.on<ParticipantConnectedEvent>([=](const ParticipantConnectedEvent& event) {
        if (!alive()) {
            return;
        }
        // The uid is cached before changed(), so an owner that asks for remoteUids() from its
        // callback already finds the newcomer, provided the metadata named one.
        self->cacheRemoteUid(*event.participant);
        self->reconcileSubscriptions();
        self->changed();
    });
    listener.on<ParticipantDisconnectedEvent>([=](const ParticipantDisconnectedEvent& event) {
        if (!alive()) {
            return;
        }
        self->_remoteUidByIdentity.erase(event.participant->identity());
        self->changed();
    });
    listener.on<TrackPublishedEvent>([=](const TrackPublishedEvent& event) {
        if (!alive()) {
            return;
        }
        // Only the new publication is checked against the policy; the others have not changed.
        self->applyPublicationSubscription(*event.participant, event.publication);
        self->changed();
    });
    // One generic handler for the events that need no bookkeeping here, only a notice that the
    // view may be out of date.
    auto onlyChanged = [=](const auto&) {
        if (alive()) {
            self->changed();
        }
    };
    listener.on<TrackUnpublishedEvent>(onlyChanged);
    listener.on<TrackSubscribedEvent>(onlyChanged);
    listener.on<TrackUnsubscribedEvent>(onlyChanged);
    listener.on<TrackMutedEvent>(onlyChanged);
    listener.on<TrackUnmutedEvent>(onlyChanged);
    listener.on<LocalTrackPublishedEvent>(onlyChanged);
    listener.on<LocalTrackUnpublishedEvent>([=](const LocalTrackUnpublishedEvent& event) {
        if (!alive()) {
            return;
        }
        // A share can end without stopScreenShare(), for instance when the captured window closes,
        // so its end is taken from the unpublish event. The callback may destroy the session,
        // hence the second look at the pointer below.
        if (event.publication && event.publication->source() == TrackSource::screenShare &&
            self->_callbacks.onScreenShareEnded) {
            self->_callbacks.onScreenShareEnded();
        }
        if (self) {
            self->changed();
        }
    });
    listener.on<ParticipantPermissionsUpdatedEvent>(onlyChanged);
    listener.on<ActiveSpeakersChangedEvent>([=](const ActiveSpeakersChangedEvent& event) {
        if (alive()) {
            self->onActiveSpeakers(event);
        }
    });
    listener.on<ParticipantConnectionQualityUpdatedEvent>([=](const auto& event) {
        if (alive()) {
            self->onQuality(event);
        }
    });
}

// Reduces the room's speaker list to those loud enough, and emits each signal only when its value
// differs from the last one. Repeated events about the same speakers therefore cause no updates.
void LiveKitMeetingSession::onActiveSpeakers(const ActiveSpeakersChangedEvent& event) {
    // Only what the media heard counts: an open microphone alone, or one that
    // is not there, makes nobody a speaker.
    QSet<QString> speakers;
    std::optional<QString> name;
    for (const auto& speaker : event.speakers) {
        if (!speaker || speaker->audioLevel() < kSpeakingLevel) {
            continue;
        }
        speakers.insert(speaker->identity());
        // The name belongs to the first loud speaker in the list that has one. If the first has an
        // empty name and the second is "Anna", "Anna" is shown while both identities are in the
        // set. When nobody speaks, the name becomes empty and that is signalled as well.
        if (!name && !speaker->name().isEmpty()) {
            name = speaker->name();
        }
    }
    if (speakers != _activeSpeakerIds) {
        _activeSpeakerIds = speakers;
        emit activeSpeakersChanged(_activeSpeakerIds);
    }
    if (name != _speakerName) {
        _speakerName = name;
        emit speakerNameChanged(_speakerName);
    }
}

// The event arrives for every participant, but only the local side's quality is kept, and only a
// change is signalled.
void LiveKitMeetingSession::onQuality(const ParticipantConnectionQualityUpdatedEvent& event) {
    const auto self = local();
    if (!self || self->identity() != event.participantIdentity || event.quality == _quality) {
        return;
    }
    _quality = event.quality;
    emit qualityChanged(_quality);
}

// The one way to the owner's onChanged callback. As it checks for disposal itself, callers only
// have to make sure that the object still exists.
void LiveKitMeetingSession::changed() {
    if (!_disposed && _callbacks.onChanged) {
        _callbacks.onChanged();
    }
}

// --- Remote uids ------------------------------------------------------------------------

void LiveKitMeetingSession::cacheRemoteUid(const Participant& participant) {
    // Reads the numeric "uid" from the participant's metadata, which is JSON text. When it is
    // absent or unusable the method returns without touching the map, so an earlier entry for that
    // identity stays.
    const QByteArray metadata = participant.metadata().toUtf8();
    if (metadata.isEmpty()) {
        return;
    }
    // Malformed text must not throw out of an event handler. With exceptions off, the parser
    // returns a discarded value, which is not an object and ends the method below.
    const auto parsed =
        api::Json::parse(metadata.constData(), metadata.constData() + metadata.size(), nullptr,
                         /*allow_exceptions=*/false);
    if (!parsed.is_object() || parsed.empty()) {
        return;
    }
    const auto uid = parsed.find("uid");
    if (uid == parsed.end() || !uid->is_number()) {
        return;
    }
    if (uid->is_number_integer()) {
        // Unsigned values above the signed 64-bit maximum are clamped to it, since a plain cast
        // would turn them negative. So 42 stays 42, while 0 and -3 fail the check below and are
        // not stored.
        const auto value = uid->is_number_unsigned() ? static_cast<qint64>(std::min<std::uint64_t>(
                                                           uid->get<std::uint64_t>(), 0x7FFFFFFFFFFFFFFFULL))
                                                     : uid->get<qint64>();
        if (value > 0) {
            _remoteUidByIdentity[participant.identity()] = value;
        }
        return;
    }
    // A uid written as a decimal loses its fraction: 12.9 becomes 12, and 0.5 becomes 0 and is
    // dropped. The upper bound lies just below 2^53, where a double still represents each integer
    // exactly, so the cast cannot overflow.
    const double value = std::trunc(uid->get<double>());
    if (std::isfinite(value) && value >= 1 && value < 9.0e15) {
        _remoteUidByIdentity[participant.identity()] = static_cast<qint64>(value);
    }
}

void LiveKitMeetingSession::rebuildRemoteUidCache() {
    // Starting from empty removes people who left while no events were arriving.
    _remoteUidByIdentity.clear();
    if (!_room) {
        return;
    }
    for (const auto& participant : _room->remoteParticipants()) {
        cacheRemoteUid(*participant);
    }
}

// --- Subscriptions ----------------------------------------------------------------------

void LiveKitMeetingSession::updateSubscriptionPolicy(bool videoPaused,
                                                     std::optional<QString> focusedShareIdentity) {
    if (_disposed) {
        return;
    }
    // The policy is stored even without a room; connect() applies it once the room is there.
    _videoPaused = videoPaused;
    _focusedShareIdentity = std::move(focusedShareIdentity);
    reconcileSubscriptions();
}

// Applies the policy to each remote publication. It can be called as often as needed, since a
// publication already in the wanted state causes no request.
void LiveKitMeetingSession::reconcileSubscriptions() {
    if (!_room || _disposed) {
        return;
    }
    for (const auto& participant : _room->remoteParticipants()) {
        for (const auto& publication : participant->trackPublications()) {
            applyPublicationSubscription(*participant, publication);
        }
    }
}

void LiveKitMeetingSession::applyPublicationSubscription(
    const RemoteParticipant& participant, const std::shared_ptr<RemoteTrackPublication>& publication) {
    if (!publication) {
        return;
    }
    // Received now: the server allows it and a track is attached.
    const bool receiving = publication->subscriptionAllowed() && publication->track() != nullptr;
    // Stays empty for kinds that are neither audio nor video, and those are left as they are.
    std::optional<bool> want;
    if (publication->kind() == TrackKind::audio) {
        want = true;
    } else if (publication->kind() == TrackKind::video) {
        const bool share = publication->source() == TrackSource::screenShare;
        // Audio is always wanted; video depends on the policy. Paused means none. Without a focus,
        // cameras are received and shared screens are not. With the focus on "anna", only her
        // shared screen is received, and her own camera is dropped like everyone else's.
        if (_videoPaused) {
            want = false;
        } else if (!_focusedShareIdentity) {
            want = !share;
        } else {
            want = share && participant.identity() == *_focusedShareIdentity;
        }
    }
    if (!want) {
        return;
    }
    std::optional<bool> change;
    // A subscription that has not delivered a track yet counts as not received and is requested
    // again. A request to stop is sent only when a track is actually coming in.
    if (*want && !(receiving && publication->subscribed())) {
        change = true;
    } else if (!*want && receiving && publication->subscribed()) {
        change = false;
    }
    if (!change) {
        return;
    }
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame while captures would vanish with the lambda when this
    // method returns.
    auto run = [](std::shared_ptr<RemoteTrackPublication> target, bool subscribe) -> QCoro::Task<> {
        try {
            auto setting = target->setSubscribed(subscribe);
            co_await std::move(setting);
        } catch (...) {
            // The next reconcile asks again.
        }
    };
    // The task is not awaited. It runs on by itself after the object is dropped, and its shared
    // pointer keeps the publication alive until the request is finished.
    QCoro::Task<> started = run(publication, *change);
    Q_UNUSED(started);
}

// --- Publish grants ---------------------------------------------------------------------

bool LiveKitMeetingSession::hasPublishPermissionFor(TrackSource source) const {
    // Allows in doubt: permissions that are not known, an empty source list and a source without a
    // name all count as granted. A false answer needs a missing participant, a general ban on
    // publishing, or a list without the source. With only "MICROPHONE" listed, the microphone
    // passes and the camera does not.
    const auto self = local();
    if (!self) {
        return false;
    }
    const auto permissions = self->permissions();
    if (permissions && !permissions->canPublish) {
        return false;
    }
    if (!permissions || permissions->canPublishSources.empty()) {
        return true;
    }
    const QString name = grantName(source);
    if (name.isEmpty()) {
        return true;
    }
    return std::find(permissions->canPublishSources.begin(), permissions->canPublishSources.end(), name) !=
           permissions->canPublishSources.end();
}

QCoro::Task<> LiveKitMeetingSession::sleep(std::chrono::milliseconds delay) {
    // The timer source is held locally so that it outlives the session if that is destroyed during
    // the pause. Callers must check the session themselves after waiting.
    auto timers = _timers;
    auto done = std::make_shared<api::AsyncResult<bool>>();
    auto timer = timers->start(delay, false, [done] { done->setValue(true); });
    auto waiting = api::AsyncResult<bool>::wait(done);
    co_await waiting;
}

// Waits first and checks afterwards, as its caller has just checked. The last pause is cut to fit
// the limit: with a limit of 1000 ms and a step of 300 ms it pauses 300, 300, 300 and 100 ms and
// checks four times. The step must be above zero, or the loop would never end.
QCoro::Task<bool> LiveKitMeetingSession::pollGrant(TrackSource source, std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds step) {
    QPointer<LiveKitMeetingSession> self(this);
    std::chrono::milliseconds waited{0};
    while (waited < limit) {
        const auto next = std::min(step, limit - waited);
        auto pause = sleep(next);
        co_await std::move(pause);
        waited += next;
        if (!self || _disposed) {
            co_return false;
        }
        if (hasPublishPermissionFor(source)) {
            co_return true;
        }
    }
    co_return false;
}

// Gives a publish grant time to arrive: a first wait, then one call for help to the owner, then a
// second wait. It returns normally even when no grant came, so callers go on and the room has the
// last word. They must check the session again afterwards.
QCoro::Task<> LiveKitMeetingSession::ensurePublishPermission(TrackSource source) {
    if (hasPublishPermissionFor(source)) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto first = pollGrant(source, kGrantWait, kGrantStep);
    const bool granted = co_await std::move(first);
    if (granted || !self || _disposed) {
        co_return;
    }
    if (_callbacks.onPublishPermissionNeeded) {
        // Help is asked for once and waited for a bounded time; its failure does not matter.
        auto outcome = std::make_shared<api::AsyncResult<bool>>();
        // Captures nothing, since the coroutine can outlive this scope; the callback and the
        // result are copied into its frame. The result is set after success and failure alike, so
        // a failed call for help ends the wait early.
        auto ask = [](std::function<QCoro::Task<>()> help,
                      std::shared_ptr<api::AsyncResult<bool>> out) -> QCoro::Task<> {
            try {
                auto asking = help();
                co_await std::move(asking);
            } catch (...) {
            }
            out->setValue(true);
        };
        // The call for help is left running on its own. If it takes longer than the limit, the
        // timer below ends the wait and the call still finishes in the background.
        QCoro::Task<> asking = ask(_callbacks.onPublishPermissionNeeded, outcome);
        Q_UNUSED(asking);
        auto timers = _timers;
        auto limit = timers->start(kGrantHelpLimit, false, [outcome] { outcome->setValue(false); });
        auto waiting = api::AsyncResult<bool>::wait(outcome);
        co_await waiting;
        if (!self || _disposed) {
            co_return;
        }
    }
    // The outcome is deliberately unused: granted or not, the caller now tries to publish.
    auto second = pollGrant(source, kGrantRetryWait, kGrantRetryStep);
    co_await std::move(second);
}

// --- Local media ------------------------------------------------------------------------

std::shared_ptr<LocalParticipant> LiveKitMeetingSession::local() const {
    return _room ? _room->localParticipant() : nullptr;
}

// Used both for switching the camera on and for restarting it with a new profile, so the chosen
// side, front or back, survives a profile change.
CameraCaptureOptions LiveKitMeetingSession::cameraOptions(const MeetingVideoProfile& profile) const {
    CameraCaptureOptions options;
    options.cameraPosition = _frontCamera ? CameraPosition::front : CameraPosition::back;
    options.focusModeAuto = true;
    options.exposureModeAuto = true;
    options.params = profile.camera;
    return options;
}

QCoro::Task<> LiveKitMeetingSession::setMicrophoneEnabled(bool enabled) {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    // Only switching on needs a device and a grant. Muting goes straight to the room, so it is
    // never held up by the grant waits.
    if (enabled) {
        auto present = requireDevice(TrackSource::microphone);
        co_await std::move(present);
        auto grant = ensurePublishPermission(TrackSource::microphone);
        co_await std::move(grant);
        if (!self || _disposed || !local()) {
            co_return;
        }
    }
    // The participant is held in a local pointer for the length of the wait, because a dispose()
    // in the meantime clears the room it was read from.
    auto participant = local();
    auto setting = participant->setMicrophoneEnabled(enabled);
    co_await std::move(setting);
    if (self && !_disposed) {
        changed();
    }
}

// The device is checked before the grant, so a machine without a camera fails at once with
// DeviceMissingException instead of after the grant waits. Both steps can suspend, so the session
// and its participant are checked again after each.
QCoro::Task<> LiveKitMeetingSession::setCameraEnabled(bool enabled, int participantCount,
                                                      std::optional<api::Json> videoProfile) {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    if (enabled) {
        auto present = requireDevice(TrackSource::camera);
        co_await std::move(present);
        if (!self || _disposed || !local()) {
            co_return;
        }
        auto grant = ensurePublishPermission(TrackSource::camera);
        co_await std::move(grant);
        if (!self || _disposed || !local()) {
            co_return;
        }
    }
    const auto options = cameraOptions(liveKitVideoProfileFromServer(videoProfile, participantCount));
    auto participant = local();
    auto setting = participant->setCameraEnabled(enabled, options);
    co_await std::move(setting);
    if (self && !_disposed) {
        changed();
    }
}

// Throws only when the devices were listed and the list is empty. Without a hardware object the
// check is skipped. Any source other than the microphone is checked against the cameras.
QCoro::Task<> LiveKitMeetingSession::requireDevice(TrackSource source) {
    if (!_client.hardware) {
        co_return;
    }
    const bool microphone = source == TrackSource::microphone;
    std::vector<MediaDevice> devices;
    try {
        auto listing = microphone ? _client.hardware->audioInputs() : _client.hardware->videoInputs();
        devices = co_await std::move(listing);
    } catch (const std::exception& failure) {
        // Devices that cannot be listed are not known to be missing: the room decides.
        qDebug().noquote() << "livekit devices unreadable:" << failure.what();
        co_return;
    }
    if (devices.empty()) {
        throw DeviceMissingException(microphone ? "no microphone" : "no camera");
    }
}

QCoro::Task<> LiveKitMeetingSession::switchCamera() {
    if (_disposed || !local()) {
        co_return;
    }
    // The side is remembered even when no camera is running, and cameraOptions() uses it the next
    // time one starts. Tracks already published are switched in place, without publishing them
    // again.
    _frontCamera = !_frontCamera;
    const auto position = _frontCamera ? CameraPosition::front : CameraPosition::back;
    for (const auto& publication : local()->trackPublications()) {
        if (publication->source() != TrackSource::camera) {
            continue;
        }
        if (auto track = std::dynamic_pointer_cast<LocalVideoTrack>(publication->track())) {
            track->setCameraPosition(position);
        }
    }
    changed();
}

QCoro::Task<> LiveKitMeetingSession::setSpeakerphone(bool) {
    // Audio routing is the desktop's own.
    co_return;
}

// Asks for the grant but checks no device, as a screen is not listed hardware. The options built
// here replace the room's defaults, so sound is captured only when the caller asks for it.
QCoro::Task<> LiveKitMeetingSession::startScreenShare(bool captureAudio, QString sourceId,
                                                      int participantCount,
                                                      std::optional<api::Json> videoProfile) {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto grant = ensurePublishPermission(TrackSource::screenShare);
    co_await std::move(grant);
    if (!self || _disposed || !local()) {
        co_return;
    }
    const auto profile = liveKitVideoProfileFromServer(videoProfile, participantCount);
    ScreenShareCaptureOptions options;
    options.params = profile.screen;
    options.sourceId = sourceId;
    options.maxFrameRate = static_cast<double>(profile.screenFps);
    options.captureScreenAudio = captureAudio;
    auto participant = local();
    auto sharing = participant->setScreenShareEnabled(true, captureAudio, options);
    co_await std::move(sharing);
    if (self && !_disposed) {
        changed();
    }
}

// Pauses by muting the publication instead of ending it, so the share can resume without choosing
// a source or asking for a grant again. Shared sound is left alone, since only the video
// publication is matched.
QCoro::Task<> LiveKitMeetingSession::setScreenSharePaused(bool paused) {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    for (const auto& publication : local()->trackPublications()) {
        if (publication->kind() != TrackKind::video || publication->source() != TrackSource::screenShare) {
            continue;
        }
        auto change = paused ? publication->mute() : publication->unmute();
        co_await std::move(change);
        if (!self || _disposed) {
            co_return;
        }
    }
    changed();
}

QCoro::Task<> LiveKitMeetingSession::stopScreenShare() {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto participant = local();
    auto stopping = participant->setScreenShareEnabled(false, false, ScreenShareCaptureOptions{});
    co_await std::move(stopping);
    if (self && !_disposed) {
        changed();
    }
}

// Brings tracks already being sent in line with a new profile, without publishing them again. For
// each camera or screen track it restarts an unmuted camera with the new capture settings, then
// rewrites the sender's limits. A failure in one step is logged and the rest still goes ahead.
QCoro::Task<> LiveKitMeetingSession::applyVideoProfile(std::optional<api::Json> videoProfile,
                                                       int participantCount) {
    if (_disposed || !local()) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    const auto profile = liveKitVideoProfileFromServer(videoProfile, participantCount);
    for (const auto& publication : local()->trackPublications()) {
        const auto source = publication->source();
        auto track = std::dynamic_pointer_cast<LocalVideoTrack>(publication->track());
        if (!track || (source != TrackSource::camera && source != TrackSource::screenShare)) {
            continue;
        }
        const auto target =
            source == TrackSource::screenShare ? profile.screen.encoding : profile.camera.encoding;
        if (source == TrackSource::camera && !publication->muted()) {
            try {
                auto restarting = track->restartTrack(cameraOptions(profile));
                co_await std::move(restarting);
            } catch (const std::exception& error) {
                qDebug().noquote() << "[RuvexRTC] livekit camera profile restart skipped: " + describe(error);
            }
            if (!self || _disposed) {
                co_return;
            }
        }
        // Without a sender or encodings there are no limits to rewrite, so the track is skipped.
        RtpSender* sender = track->sender();
        if (sender == nullptr) {
            continue;
        }
        try {
            auto parameters = sender->parameters();
            if (parameters.encodings.empty()) {
                continue;
            }
            // Lower layers stay at or below 45 % of the top one.
            const int lower = static_cast<int>(std::lround(target.maxBitrate * 0.45));
            // The last encoding is taken as the top layer and left out of this loop. With a target
            // of 1,700,000 the cap is 765,000: a lower layer at 220,000 keeps its value, while one
            // at 900,000 or without a limit is set to 765,000. With a single encoding the loop
            // does not run.
            for (std::size_t i = 0; i + 1 < parameters.encodings.size(); ++i) {
                auto& encoding = parameters.encodings[i];
                if (!encoding.maxBitrate || *encoding.maxBitrate > lower) {
                    encoding.maxBitrate = lower;
                }
            }
            // Only the top layer gets the profile's full bitrate and frame rate; the lower ones
            // keep the frame rate they had.
            parameters.encodings.back().maxBitrate = target.maxBitrate;
            parameters.encodings.back().maxFramerate = target.maxFramerate;
            auto writing = sender->setParameters(std::move(parameters));
            co_await std::move(writing);
        } catch (const std::exception& error) {
            qDebug().noquote() << "[RuvexRTC] livekit sender bitrate update skipped: " + describe(error);
        }
        if (!self || _disposed) {
            co_return;
        }
    }
    changed();
}

// --- Devices ----------------------------------------------------------------------------

namespace {

// Lists devices for display, where a failure may look like an empty list. requireDevice() does not
// use it because it has to tell the two apart. The hardware pointer is taken by value, so it stays
// alive during the wait even if the session goes.
QCoro::Task<std::vector<MediaDevice>> safeList(std::shared_ptr<Hardware> hardware,
                                               QCoro::Task<std::vector<MediaDevice>> (Hardware::*list)()) {
    if (!hardware) {
        co_return std::vector<MediaDevice>{};
    }
    try {
        auto listing = ((*hardware).*list)();
        co_return co_await std::move(listing);
    } catch (...) {
        co_return std::vector<MediaDevice>{};
    }
}

}  // namespace

QCoro::Task<std::vector<MediaDevice>> LiveKitMeetingSession::audioInputs() {
    return safeList(_client.hardware, &Hardware::audioInputs);
}
QCoro::Task<std::vector<MediaDevice>> LiveKitMeetingSession::audioOutputs() {
    return safeList(_client.hardware, &Hardware::audioOutputs);
}
QCoro::Task<std::vector<MediaDevice>> LiveKitMeetingSession::videoInputs() {
    return safeList(_client.hardware, &Hardware::videoInputs);
}

// The selection lives in the room, not in this session, so there is none before connect() or after
// dispose().
std::optional<QString> LiveKitMeetingSession::selectedAudioInputId() const {
    return _room ? _room->selectedAudioInputId() : std::nullopt;
}
std::optional<QString> LiveKitMeetingSession::selectedAudioOutputId() const {
    return _room ? _room->selectedAudioOutputId() : std::nullopt;
}
std::optional<QString> LiveKitMeetingSession::selectedVideoInputId() const {
    return _room ? _room->selectedVideoInputId() : std::nullopt;
}

// Does nothing without a room, and the choice is not remembered for a later one. The local pointer
// keeps the room alive while the switch is running, even if the session lets go of it. A failure
// reaches the caller, and changed() is then not called.
QCoro::Task<> LiveKitMeetingSession::selectAudioInput(MediaDevice device) {
    if (!_room || _disposed) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto room = _room;
    auto selecting = room->setAudioInputDevice(std::move(device));
    co_await std::move(selecting);
    if (self && !_disposed) {
        changed();
    }
}

QCoro::Task<> LiveKitMeetingSession::selectAudioOutput(MediaDevice device) {
    if (!_room || _disposed) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto room = _room;
    auto selecting = room->setAudioOutputDevice(std::move(device));
    co_await std::move(selecting);
    if (self && !_disposed) {
        changed();
    }
}

// Hands the new camera to the room only; _frontCamera is not touched, so a later restart still
// asks for the side chosen before.
QCoro::Task<> LiveKitMeetingSession::selectVideoInput(MediaDevice device) {
    if (!_room || _disposed) {
        co_return;
    }
    QPointer<LiveKitMeetingSession> self(this);
    auto room = _room;
    auto selecting = room->setVideoInputDevice(std::move(device));
    co_await std::move(selecting);
    if (self && !_disposed) {
        changed();
    }
}

}  // namespace corvena::calls
