// A meeting room for tests: participants, publications and grants are set by
// the test, every operation is recorded, chosen operations fail, and the test
// raises any room event.
#pragma once

#include <QStringList>
#include <memory>
#include <set>
#include <stdexcept>

#include "core/api/async_result.h"
#include "core/calls/livekit_room.h"

namespace corvena::testing {

namespace lk = calls::livekit;

// Stands in for a meeting room and everything under it, with one shared FakeRoomScript between
// test and fakes: the fakes write to its call log and look up the failures it asks for.
// FakeLiveKit hands out a client that makes rooms and lists devices; a room holds participants,
// they hold publications, and those hold tracks. Operations that both log and can fail do so in
// that order before changing state, except connecting and disconnecting. Listeners hear an event
// when the test raises it, directly or through join() and leave(), or when the local participant
// drops a publication.
struct FakeRoomScript {
    QStringList calls;           // "connect wss://… token", "subscribe bob/cam true", ...
    std::set<QString> failures;  // operation names that throw
    std::vector<lk::RoomOptions> options;
    int rooms = 0;
    // While this is set, connect() waits on it after logging the call, which lets a test examine a
    // room that is still connecting. Null means no wait.
    std::shared_ptr<api::AsyncResult<bool>> holdConnect;
    // The machine's devices: one of each kind unless a test says otherwise.
    std::vector<lk::MediaDevice> devices{
        {QStringLiteral("mic-0"), QStringLiteral("内置麦克风"), QStringLiteral("audioinput")},
        {QStringLiteral("out-0"), QStringLiteral("内置扬声器"), QStringLiteral("audiooutput")},
        {QStringLiteral("cam-0"), QStringLiteral("内置摄像头"), QStringLiteral("videoinput")}};

    void record(const QString& call) { calls << call; }
    // The name is compared whole and is not the log text: "setSubscribed" fails the call logged as
    // "subscribe bob/cam true". It stays in the set, so later calls fail too until the test
    // removes it. Thrown inside a coroutine, the exception is kept in the returned task and comes
    // out when that task is awaited.
    void maybeFail(const QString& operation) const {
        if (failures.count(operation) != 0) {
            throw std::runtime_error(operation.toStdString() + " failed");
        }
    }
};

// Keeps the parameters in `current`, which a test can preset or read. Changes are not logged, so
// they have to be checked there and not in the call list.
class FakeSender final : public lk::RtpSender {
public:
    explicit FakeSender(std::shared_ptr<FakeRoomScript> script) : _script(std::move(script)) {}
    lk::RtpParameters parameters() const override { return current; }
    QCoro::Task<> setParameters(lk::RtpParameters parameters) override {
        // Comes before the assignment, so a scripted failure leaves the previous parameters in
        // place.
        _script->maybeFail(QStringLiteral("setParameters"));
        current = std::move(parameters);
        co_return;
    }
    lk::RtpParameters current;

private:
    std::shared_ptr<FakeRoomScript> _script;
};

class FakeRemoteTrack final : public lk::Track {
public:
    FakeRemoteTrack(QString sid, lk::TrackKind kind, lk::TrackSource source)
        : _sid(std::move(sid)), _kind(kind), _source(source) {}
    QString sid() const override { return _sid; }
    lk::TrackKind kind() const override { return _kind; }
    lk::TrackSource source() const override { return _source; }
    bool isLocal() const override { return false; }
    // An audio track has no picture and answers null. The feed of a video track is a member of the
    // track, so the pointer is good only while the track lives.
    calls::VideoFeed* feed() override { return _kind == lk::TrackKind::video ? &_feed : nullptr; }

private:
    QString _sid;
    lk::TrackKind _kind;
    lk::TrackSource _source;
    calls::VideoFeed _feed;
};

class FakeLocalVideoTrack final : public lk::LocalVideoTrack {
public:
    FakeLocalVideoTrack(std::shared_ptr<FakeRoomScript> script, QString sid, lk::TrackSource source)
        : rtp(script), _script(std::move(script)), _sid(std::move(sid)), _source(source) {}
    QString sid() const override { return _sid; }
    lk::TrackSource source() const override { return _source; }
    calls::VideoFeed* feed() override { return &_feed; }
    QCoro::Task<> restartTrack(lk::CameraCaptureOptions options) override {
        // Logs the requested bitrate, for example "restart cam 1500000". The track itself keeps
        // nothing of the options.
        _script->record(QStringLiteral("restart ") + _sid + QStringLiteral(" ") +
                        QString::number(options.params.encoding.maxBitrate));
        _script->maybeFail(QStringLiteral("restartTrack"));
        co_return;
    }
    void setCameraPosition(lk::CameraPosition position) override {
        _script->record(QStringLiteral("position ") + (position == lk::CameraPosition::front
                                                           ? QStringLiteral("front")
                                                           : QStringLiteral("back")));
    }
    lk::RtpSender* sender() override { return hasSender ? &rtp : nullptr; }

    // Declared ahead of _script because members are built in declaration order: the sender copies
    // the constructor's `script` before _script moves from it. Swapping the two declarations would
    // hand the sender a null pointer.
    FakeSender rtp;
    bool hasSender = true;

private:
    std::shared_ptr<FakeRoomScript> _script;
    QString _sid;
    lk::TrackSource _source;
    calls::VideoFeed _feed;
};

class FakeRemotePublication final : public lk::RemoteTrackPublication {
public:
    FakeRemotePublication(std::shared_ptr<FakeRoomScript> script, QString owner, QString sid,
                          lk::TrackKind kind, lk::TrackSource source)
        : _script(std::move(script)),
          _owner(std::move(owner)),
          _sid(std::move(sid)),
          _kind(kind),
          _source(source) {}
    QString sid() const override { return _sid; }
    lk::TrackKind kind() const override { return _kind; }
    lk::TrackSource source() const override { return _source; }
    bool muted() const override { return isMuted; }
    // Turning `allowed` off hides the track at once but leaves subscribed() true; turning it on
    // again shows the same track.
    std::shared_ptr<lk::Track> track() const override { return _subscribed && allowed ? _track : nullptr; }
    bool subscribed() const override { return _subscribed; }
    bool subscriptionAllowed() const override { return allowed; }
    QCoro::Task<> setSubscribed(bool subscribed) override {
        _script->record(QStringLiteral("subscribe ") + _owner + QStringLiteral("/") + _sid +
                        (subscribed ? QStringLiteral(" true") : QStringLiteral(" false")));
        // A scripted failure leaves its trace in the call list while _subscribed keeps its old
        // value.
        _script->maybeFail(QStringLiteral("setSubscribed"));
        _subscribed = subscribed;
        // Made on the first subscription and kept afterwards: unsubscribing only hides it, and
        // subscribing again gives back the same track and feed. No event is raised here; a test
        // that needs one raises it on the room.
        if (subscribed && !_track) {
            _track = std::make_shared<FakeRemoteTrack>(_sid, _kind, _source);
        }
        co_return;
    }

    bool allowed = true;
    bool isMuted = false;

private:
    std::shared_ptr<FakeRoomScript> _script;
    QString _owner;
    QString _sid;
    lk::TrackKind _kind;
    lk::TrackSource _source;
    bool _subscribed = false;
    std::shared_ptr<lk::Track> _track;
};

// Takes its sid, kind and source from the track, so the track passed in must not be null.
class FakeLocalPublication final : public lk::LocalTrackPublication {
public:
    FakeLocalPublication(std::shared_ptr<FakeRoomScript> script, std::shared_ptr<lk::Track> track)
        : _script(std::move(script)), _track(std::move(track)) {}
    QString sid() const override { return _track->sid(); }
    lk::TrackKind kind() const override { return _track->kind(); }
    lk::TrackSource source() const override { return _track->source(); }
    bool muted() const override { return isMuted; }
    std::shared_ptr<lk::Track> track() const override { return _track; }
    // Muting keeps the publication in the participant's list, unlike switching the source off,
    // which removes it. The script cannot make this fail, and no event follows.
    QCoro::Task<> mute() override {
        _script->record(QStringLiteral("mute ") + sid());
        isMuted = true;
        co_return;
    }
    QCoro::Task<> unmute() override {
        _script->record(QStringLiteral("unmute ") + sid());
        isMuted = false;
        co_return;
    }
    bool isMuted = false;

private:
    std::shared_ptr<FakeRoomScript> _script;
    std::shared_ptr<lk::Track> _track;
};

class FakeAudioTrack final : public lk::Track {
public:
    explicit FakeAudioTrack(QString sid) : _sid(std::move(sid)) {}
    QString sid() const override { return _sid; }
    lk::TrackKind kind() const override { return lk::TrackKind::audio; }
    lk::TrackSource source() const override { return lk::TrackSource::microphone; }
    bool isLocal() const override { return true; }
    calls::VideoFeed* feed() override { return nullptr; }

private:
    QString _sid;
};

class FakeRemoteParticipant final : public lk::RemoteParticipant {
public:
    FakeRemoteParticipant(std::shared_ptr<FakeRoomScript> script, QString identity, QString name,
                          QString metadata)
        : _script(std::move(script)),
          _identity(std::move(identity)),
          _name(std::move(name)),
          _metadata(std::move(metadata)) {}
    QString identity() const override { return _identity; }
    QString name() const override { return _name; }
    QString metadata() const override { return _metadata; }
    double audioLevel() const override { return level; }
    // Copies into a new vector because a vector of fake pointers does not convert to one of
    // interface pointers. The list is a snapshot, but its entries are shared, so a later change to
    // isMuted shows through them.
    std::vector<std::shared_ptr<lk::RemoteTrackPublication>> trackPublications() const override {
        return {publications.begin(), publications.end()};
    }
    double level = 0;  // what the media heard last
    // The new publication starts unsubscribed and no event is raised, as if it had been there
    // before. Duplicate sids are not checked. The returned pointer lets the test change isMuted or
    // `allowed` later.
    std::shared_ptr<FakeRemotePublication> publish(const QString& sid, lk::TrackKind kind,
                                                   lk::TrackSource source) {
        auto publication = std::make_shared<FakeRemotePublication>(_script, _identity, sid, kind, source);
        publications.push_back(publication);
        return publication;
    }
    std::vector<std::shared_ptr<FakeRemotePublication>> publications;

private:
    std::shared_ptr<FakeRoomScript> _script;
    QString _identity, _name, _metadata;
};

class FakeLocalParticipant final : public lk::LocalParticipant {
public:
    FakeLocalParticipant(std::shared_ptr<FakeRoomScript> script, QString identity)
        : _script(std::move(script)), _identity(std::move(identity)) {}
    QString identity() const override { return _identity; }
    QString name() const override { return QStringLiteral("me"); }
    QString metadata() const override { return {}; }
    double audioLevel() const override { return level; }
    double level = 0;
    std::optional<lk::ParticipantPermissions> permissions() const override { return grants; }
    std::vector<std::shared_ptr<lk::LocalTrackPublication>> trackPublications() const override {
        return {publications.begin(), publications.end()};
    }
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override {
        _script->record(QStringLiteral("microphone ") +
                        (enabled ? QStringLiteral("on") : QStringLiteral("off")));
        // Failing ahead of toggle() keeps the publications as they were, though the attempt is
        // already logged.
        _script->maybeFail(QStringLiteral("setMicrophoneEnabled"));
        toggle(QStringLiteral("mic"), enabled,
               [] { return std::make_shared<FakeAudioTrack>(QStringLiteral("mic")); });
        co_return;
    }
    QCoro::Task<> setCameraEnabled(bool enabled, lk::CameraCaptureOptions options) override {
        // The size is logged for switching off as well: at 1280 by 720 the entries are "camera on
        // 1280x720" and "camera off 1280x720".
        _script->record(QStringLiteral("camera ") +
                        (enabled ? QStringLiteral("on ") : QStringLiteral("off ")) +
                        QString::number(options.params.dimensions.width) + QStringLiteral("x") +
                        QString::number(options.params.dimensions.height));
        _script->maybeFail(QStringLiteral("setCameraEnabled"));
        // The options go no further than the log: the track is made without them, and if the
        // camera is already published this lambda is not called at all.
        toggle(QStringLiteral("cam"), enabled, [this] {
            return std::make_shared<FakeLocalVideoTrack>(_script, QStringLiteral("cam"),
                                                         lk::TrackSource::camera);
        });
        co_return;
    }
    QCoro::Task<> setScreenShareEnabled(bool enabled, bool captureScreenAudio,
                                        lk::ScreenShareCaptureOptions options) override {
        // A missing sourceId becomes an empty string and leaves two spaces in a row: at 15 frames
        // with audio the entry is "screen on  15 audio", while source "w1" gives "screen on w1 15
        // audio".
        _script->record(QStringLiteral("screen ") +
                        (enabled ? QStringLiteral("on ") : QStringLiteral("off ")) +
                        options.sourceId.value_or(QString()) + QStringLiteral(" ") +
                        QString::number(options.maxFrameRate) +
                        (captureScreenAudio ? QStringLiteral(" audio") : QString()));
        _script->maybeFail(QStringLiteral("setScreenShareEnabled"));
        // Only the picture is published; captureScreenAudio shows in the log alone.
        toggle(QStringLiteral("screen"), enabled, [this] {
            return std::make_shared<FakeLocalVideoTrack>(_script, QStringLiteral("screen"),
                                                         lk::TrackSource::screenShare);
        });
        co_return;
    }
    // Returns null when nothing with that sid is published, which is how toggle() tells a first
    // switch-on from a repeated one.
    std::shared_ptr<FakeLocalPublication> find(const QString& sid) const {
        for (const auto& publication : publications) {
            if (publication->sid() == sid) {
                return publication;
            }
        }
        return nullptr;
    }

    // Starts as default-constructed permissions, not as an empty optional. A test may replace or
    // reset them at any point, and doing so raises no event.
    std::optional<lk::ParticipantPermissions> grants = lk::ParticipantPermissions{};
    std::vector<std::shared_ptr<FakeLocalPublication>> publications;
    // Told when a publication goes away (the room raises the event).
    std::function<void(std::shared_ptr<FakeLocalPublication>)> onUnpublished;

private:
    // Switches one source, found by its fixed sid. Taking "cam": the first on calls make() and
    // adds a publication, a second on only clears isMuted and keeps the same track, off removes
    // the publication, and another off does nothing.
    template <typename Make>
    void toggle(const QString& sid, bool enabled, Make make) {
        auto existing = find(sid);
        if (enabled && !existing) {
            publications.push_back(std::make_shared<FakeLocalPublication>(_script, make()));
        } else if (enabled) {
            existing->isMuted = false;
        } else if (existing) {
            // Removed first and reported second, so a listener that looks at the participant
            // during the event no longer finds the publication. `existing` holds its own
            // reference, which keeps the object alive for the callback.
            std::erase(publications, existing);
            if (onUnpublished) {
                onUnpublished(existing);
            }
        }
    }

    std::shared_ptr<FakeRoomScript> _script;
    QString _identity;
};

class FakeLiveKitRoom final : public lk::Room {
public:
    FakeLiveKitRoom(std::shared_ptr<FakeRoomScript> script, QString localIdentity)
        : local(std::make_shared<FakeLocalParticipant>(script, std::move(localIdentity))),
          _script(std::move(script)) {
        // Turns a removal inside the participant into a room event. Switching a source on has no
        // such callback, so a test that needs a published event raises it.
        local->onUnpublished = [this](std::shared_ptr<FakeLocalPublication> publication) {
            raise(lk::LocalTrackUnpublishedEvent{publication});
        };
    }

    QCoro::Task<> connect(QString url, QString token) override {
        _script->record(QStringLiteral("connect ") + url + QStringLiteral(" ") + token);
        // Set before the wait, so connectionState() reports connecting for as long as the test
        // holds the call.
        state = lk::ConnectionState::connecting;
        if (auto hold = _script->holdConnect) {
            auto waiting = api::AsyncResult<bool>::wait(hold);
            co_await waiting;
        }
        // Checked after the wait, so a test can hold the call and add the failure while it is
        // pending. A failed connect leaves the state at connecting.
        _script->maybeFail(QStringLiteral("connect"));
        state = lk::ConnectionState::connected;
    }
    QCoro::Task<> disconnect() override {
        _script->record(QStringLiteral("disconnect"));
        // Set ahead of the failure check, so a disconnect that throws still ends in the
        // disconnected state.
        state = lk::ConnectionState::disconnected;
        _script->maybeFail(QStringLiteral("disconnect"));
        co_return;
    }
    QCoro::Task<> dispose() override {
        _script->record(QStringLiteral("dispose room"));
        co_return;
    }
    lk::ConnectionState connectionState() const override { return state; }
    std::shared_ptr<lk::RoomListener> createListener() override {
        auto listener = std::make_shared<lk::RoomListener>();
        // Kept weakly, so the caller's pointer decides how long a listener lives. Once it is
        // dropped, raise() passes over the expired entry.
        _listeners.push_back(listener);
        return listener;
    }
    std::shared_ptr<lk::LocalParticipant> localParticipant() const override { return local; }
    std::vector<std::shared_ptr<lk::RemoteParticipant>> remoteParticipants() const override {
        return {remotes.begin(), remotes.end()};
    }
    std::optional<QString> selectedAudioInputId() const override { return audioInput; }
    std::optional<QString> selectedAudioOutputId() const override { return audioOutput; }
    std::optional<QString> selectedVideoInputId() const override { return videoInput; }
    // The choice is neither logged nor checked against the script's devices; only the id is
    // remembered. The selected id is empty until the first call unless the test fills audioInput
    // itself.
    QCoro::Task<> setAudioInputDevice(lk::MediaDevice device) override {
        audioInput = device.deviceId;
        co_return;
    }
    QCoro::Task<> setAudioOutputDevice(lk::MediaDevice device) override {
        audioOutput = device.deviceId;
        co_return;
    }
    QCoro::Task<> setVideoInputDevice(lk::MediaDevice device) override {
        videoInput = device.deviceId;
        co_return;
    }

    // --- Scripting ---
    void raise(const lk::RoomEvent& event) {
        for (const auto& weak : _listeners) {
            // Locking holds the listener for the length of deliver(), even if its owner lets go of
            // it meanwhile.
            if (auto listener = weak.lock()) {
                listener->deliver(event);
            }
        }
    }
    // Places someone in the room without an event, like a person who was there already. Pass the
    // returned pointer to join() to announce an arrival.
    std::shared_ptr<FakeRemoteParticipant> addRemote(const QString& identity, const QString& metadata = {},
                                                     const QString& name = {}) {
        auto participant = std::make_shared<FakeRemoteParticipant>(_script, identity, name, metadata);
        remotes.push_back(participant);
        return participant;
    }
    void join(const std::shared_ptr<FakeRemoteParticipant>& participant) {
        // A participant made by addRemote() is already listed, so without this check addRemote()
        // followed by join() would list it twice.
        if (std::find(remotes.begin(), remotes.end(), participant) == remotes.end()) {
            remotes.push_back(participant);
        }
        raise(lk::ParticipantConnectedEvent{participant});
    }
    void leave(const std::shared_ptr<FakeRemoteParticipant>& participant) {
        // The list changes before the event, so a handler that reads remoteParticipants() sees the
        // room without the one who left. The event is raised even for a participant who was not
        // listed.
        std::erase(remotes, participant);
        raise(lk::ParticipantDisconnectedEvent{participant});
    }

    std::shared_ptr<FakeLocalParticipant> local;
    std::vector<std::shared_ptr<FakeRemoteParticipant>> remotes;
    lk::ConnectionState state = lk::ConnectionState::disconnected;
    std::optional<QString> audioInput, audioOutput, videoInput;

private:
    std::shared_ptr<FakeRoomScript> _script;
    std::vector<std::weak_ptr<lk::RoomListener>> _listeners;
};

class FakeHardware final : public lk::Hardware {
public:
    explicit FakeHardware(std::shared_ptr<FakeRoomScript> script) : _script(std::move(script)) {}
    QCoro::Task<std::vector<lk::MediaDevice>> audioInputs() override {
        return list(QStringLiteral("audioinput"));
    }
    QCoro::Task<std::vector<lk::MediaDevice>> audioOutputs() override {
        return list(QStringLiteral("audiooutput"));
    }
    QCoro::Task<std::vector<lk::MediaDevice>> videoInputs() override {
        return list(QStringLiteral("videoinput"));
    }

private:
    QCoro::Task<std::vector<lk::MediaDevice>> list(QString kind) {
        // The key includes the kind, so one list can fail while the others work: "devices
        // videoinput" breaks only the cameras.
        _script->maybeFail(QStringLiteral("devices ") + kind);
        std::vector<lk::MediaDevice> result;
        // Read from the script at each call, so a test can add or remove a device between two
        // calls. Order is kept, and a kind with no device gives an empty list.
        for (const auto& device : _script->devices) {
            if (device.kind == kind) {
                result.push_back(device);
            }
        }
        co_return result;
    }
    std::shared_ptr<FakeRoomScript> _script;
};

// A client whose rooms are fakes; `last` is the newest room.
struct FakeLiveKit {
    std::shared_ptr<FakeRoomScript> script = std::make_shared<FakeRoomScript>();
    // Not owned: the room belongs to whoever called createRoom, so this pointer is good only while
    // that owner keeps the room.
    FakeLiveKitRoom* last = nullptr;
    QString localIdentity = QStringLiteral("me");

    lk::Client client() {
        lk::Client client;
        // The lambda refers back to this object, which must stay in place for as long as the
        // client may create rooms. localIdentity is read per room, so a change applies to the next
        // one.
        client.createRoom = [this](lk::RoomOptions options) {
            // One entry per room in creation order: with `rooms` at 2, the newest room's options
            // are options[1].
            script->options.push_back(options);
            ++script->rooms;
            auto room = std::make_unique<FakeLiveKitRoom>(script, localIdentity);
            last = room.get();
            return room;
        };
        client.hardware = std::make_shared<FakeHardware>(script);
        return client;
    }
};

}  // namespace corvena::testing
