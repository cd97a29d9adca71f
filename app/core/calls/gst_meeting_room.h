#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/calls/gst_meeting_media.h"
#include "core/calls/livekit_room.h"

namespace corvena::calls {

struct GstMeetingRoomOptions {
    // How often the room reads the room service's participants.
    std::chrono::milliseconds pollInterval{300};
    // The default microphone and the first camera when present; the stand-ins
    // below otherwise (as under Xvfb).
    bool useDevices = true;
    meeting_media::SendSource microphone;
    meeting_media::SendSource camera;
    meeting_media::SendSource screen;
    // The capture of a desktop source id ("screen:0", "window:XID"); empty
    // when the id is unknown, and then the stand-in pattern is shared.
    std::function<QString(const QString& sourceId, double frameRate)> screenCapture;
};

// A meeting room on the GStreamer media layer. The room service (a relay
// behind the room URL) checks the token, names this participant and its
// grants, and introduces the others; media flows as a mesh of RTP streams on
// 127.0.0.1: every participant opens three ports for each other participant
// and sends its published tracks to the ports the others opened for it.
// Speakers come from the received audio levels.
class GstMeetingRoom final : public QObject, public livekit::Room {
    Q_OBJECT

public:
    explicit GstMeetingRoom(livekit::RoomOptions roomOptions, GstMeetingRoomOptions options = {},
                            QObject* parent = nullptr);
    ~GstMeetingRoom() override;

    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> dispose() override;
    livekit::ConnectionState connectionState() const override { return _state; }
    std::shared_ptr<livekit::RoomListener> createListener() override;
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override;
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override;

    std::optional<QString> selectedAudioInputId() const override { return _audioInput; }
    std::optional<QString> selectedAudioOutputId() const override { return _audioOutput; }
    std::optional<QString> selectedVideoInputId() const override { return _videoInput; }
    QCoro::Task<> setAudioInputDevice(livekit::MediaDevice device) override;
    QCoro::Task<> setAudioOutputDevice(livekit::MediaDevice device) override;
    QCoro::Task<> setVideoInputDevice(livekit::MediaDevice device) override;

    // What arrived from one remote participant, for diagnostics and tests.
    std::uint64_t receivedAudioSamples(const QString& identity) const;

    // --- Used by the participant and publication objects ---
    QCoro::Task<> setSourceEnabled(livekit::TrackSource source, bool enabled,
                                   std::optional<QString> screenSourceId = {});
    QCoro::Task<> setSourceMuted(livekit::TrackSource source, bool muted);

    class Local;
    class Remote;

private:
    QUrl endpoint(const QString& action) const;
    QCoro::Task<QJsonObject> post(QString action, QJsonObject body);
    void send(const QString& action, QJsonObject body);
    void poll();
    void applyState(const QJsonObject& state);
    void applyPermissions(const QJsonObject& permissions);
    void updateTargets();
    void updateSpeakers();
    void emitEvent(const livekit::RoomEvent& event);
    void dropRemote(const QString& identity);
    void teardown();
    bool mayPublish(livekit::TrackSource source) const;
    meeting_media::SendSource captureOf(livekit::TrackSource source,
                                        const std::optional<QString>& screenSourceId) const;

    livekit::RoomOptions _roomOptions;
    GstMeetingRoomOptions _options;
    QNetworkAccessManager _network;
    QTimer _poller;
    QUrl _service;
    QString _token;
    livekit::ConnectionState _state = livekit::ConnectionState::disconnected;
    bool _polling = false;
    int _failedPolls = 0;
    bool _disposed = false;
    std::shared_ptr<Local> _local;
    std::map<QString, std::shared_ptr<Remote>> _remotes;
    std::vector<std::weak_ptr<livekit::RoomListener>> _listeners;
    std::vector<QString> _speakers;
    std::optional<QString> _audioInput, _audioOutput, _videoInput;
};

// The devices of this machine: the sound server's default input and output
// and the V4L2 cameras; or, for a room that does not use the devices, its
// stand-ins (a tone and a pattern), which are always there.
class GstMeetingHardware final : public livekit::Hardware {
public:
    explicit GstMeetingHardware(bool useDevices = true) : _useDevices(useDevices) {}
    QCoro::Task<std::vector<livekit::MediaDevice>> audioInputs() override;
    QCoro::Task<std::vector<livekit::MediaDevice>> audioOutputs() override;
    QCoro::Task<std::vector<livekit::MediaDevice>> videoInputs() override;

private:
    bool _useDevices;
};

// The meeting client on the GStreamer layer, as the meeting session takes it.
livekit::Client gstMeetingClient(GstMeetingRoomOptions options = {});

}  // namespace corvena::calls
