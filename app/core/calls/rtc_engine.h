#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvena::calls {

// A failure of the media engine; the call page shows its code.
class RtcException : public std::runtime_error {
public:
    RtcException(int code, const std::string& message) : std::runtime_error(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// Engine error codes (the numbers a user may read in a failure line).
namespace rtc_error {
inline constexpr int kFailed = 1;
inline constexpr int kInvalidArgument = 2;
inline constexpr int kNotReady = 3;
inline constexpr int kNotInitialized = 7;
inline constexpr int kInvalidAppId = 101;
inline constexpr int kInvalidToken = 110;
inline constexpr int kTokenExpired = 109;
inline constexpr int kMediaPipeline = 1001;
}  // namespace rtc_error

// Why local audio or video changed state: the reason of onLocalAudioStateChanged
// and onLocalVideoStateChanged. A missing device is not a refused permission.
namespace local_media_reason {
inline constexpr int kOk = 0;
inline constexpr int kFailure = 1;
inline constexpr int kNoPermission = 2;
inline constexpr int kDeviceBusy = 3;
inline constexpr int kNoDevice = 8;  // no microphone or camera is connected
}  // namespace local_media_reason

struct RtcEngineContext {
    QString appId;
    QString channelProfile = QStringLiteral("communication");
};

enum class ClientRole { broadcaster, audience };

struct ChannelMediaOptions {
    std::optional<bool> publishCameraTrack;
    std::optional<bool> publishMicrophoneTrack;
    std::optional<bool> publishScreenTrack;
    std::optional<bool> autoSubscribeAudio;
    std::optional<bool> autoSubscribeVideo;
    std::optional<ClientRole> clientRole;
    QString channelProfile = QStringLiteral("communication");
};

enum class ConnectionState { disconnected, connecting, connected, reconnecting, failed };
enum class ConnectionReason {
    connecting,
    joinSuccess,
    interrupted,
    bannedByServer,
    joinFailed,
    leaveChannel,
    invalidToken,
    tokenExpired,
    lost
};
enum class LocalAudioState { stopped, recording, encoding, failed };
enum class LocalVideoState { stopped, capturing, encoding, failed };
enum class RemoteVideoState { stopped, starting, decoding, frozen, failed };
enum class UserOfflineReason { quit, dropped, becameAudience };
enum class VideoSourceKind { camera, screen, screenPrimary };

QString toString(ConnectionState state);
QString toString(ConnectionReason reason);
QString toString(LocalAudioState state);

// What the engine tells its page. Every member may be left empty.
// Events arrive on the thread that created the engine.
struct RtcEventHandler {
    std::function<void(const QString& channel, std::uint32_t uid)> onJoinChannelSuccess;
    std::function<void(int code, const QString& message)> onError;
    std::function<void(LocalAudioState state, int reason)> onLocalAudioStateChanged;
    std::function<void(ConnectionState state, ConnectionReason reason)> onConnectionStateChanged;
    std::function<void()> onTokenPrivilegeWillExpire;
    std::function<void()> onRequestToken;
    std::function<void(std::uint32_t uid, UserOfflineReason reason)> onUserOffline;
    std::function<void(std::uint32_t uid)> onUserJoined;
    std::function<void(std::uint32_t uid, RemoteVideoState state, int reason)> onRemoteVideoStateChanged;
    std::function<void(std::uint32_t uid, bool muted)> onUserMuteAudio;
    std::function<void(std::uint32_t uid, bool muted)> onUserMuteVideo;
    std::function<void(VideoSourceKind source, LocalVideoState state, int reason)> onLocalVideoStateChanged;
};

// One decoded picture, tightly packed RGBA.
struct VideoFrame {
    int width = 0;
    int height = 0;
    QByteArray rgba;
    bool isNull() const { return width <= 0 || height <= 0; }
};

// Where a video view reads its pictures: the local camera or one remote
// user. The newest frame replaces the one before.
class VideoFeed : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const VideoFrame& frame() const { return _frame; }
    std::uint64_t frameCount() const { return _frames; }
    void push(VideoFrame frame) {
        _frame = std::move(frame);
        ++_frames;
        emit frameChanged();
    }

    // The largest size, in device pixels, at which a view shows the feed
    // (empty while none does): a sender with a smaller copy of its video can
    // send that one to a view it covers.
    QSize shownSize() const;
    // `view` shows the feed at `size` now; an empty size once it no longer does.
    void setShownSize(const QObject* view, QSize size);

signals:
    void frameChanged();
    void shownSizeChanged();

private:
    VideoFrame _frame;
    std::uint64_t _frames = 0;
    std::map<const QObject*, QSize> _shown;
};

// The media engine as the call page uses it: one channel at a time, local
// audio and camera, remote users by their media user id.
class RtcEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~RtcEngine() override = default;

    virtual QCoro::Task<> initialize(RtcEngineContext context) = 0;
    // Leaves what runs and frees the engine's resources; the engine is unusable afterwards.
    virtual QCoro::Task<> release() = 0;
    virtual void registerEventHandler(RtcEventHandler handler) = 0;

    virtual QCoro::Task<> enableAudio() = 0;
    virtual QCoro::Task<> muteLocalAudioStream(bool muted) = 0;
    virtual QCoro::Task<> enableVideo() = 0;
    virtual QCoro::Task<> startPreview() = 0;
    virtual QCoro::Task<> enableLocalVideo(bool enabled) = 0;
    virtual QCoro::Task<> setDefaultAudioRouteToSpeakerphone(bool speaker) = 0;
    virtual QCoro::Task<> setEnableSpeakerphone(bool speaker) = 0;
    virtual QCoro::Task<> switchCamera() = 0;

    // Completes when the join is under way; success arrives as onJoinChannelSuccess.
    virtual QCoro::Task<> joinChannel(QString token, QString channel, std::uint32_t uid,
                                      ChannelMediaOptions options) = 0;
    virtual QCoro::Task<> updateChannelMediaOptions(ChannelMediaOptions options) = 0;
    virtual QCoro::Task<> renewToken(QString token) = 0;
    virtual QCoro::Task<> leaveChannel() = 0;

    // The video views; the engine owns the feeds.
    virtual VideoFeed* localVideo() = 0;
    virtual VideoFeed* remoteVideo(std::uint32_t uid) = 0;
};

using RtcEngineFactory = std::function<std::unique_ptr<RtcEngine>()>;

}  // namespace corvena::calls
