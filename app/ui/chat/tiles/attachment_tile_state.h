#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "core/api/media/upload_control.h"
#include "core/api/timer_source.h"
#include "core/media/quiet_media_retry.h"
#include "core/model/message_parts.h"
#include "ui/chat/tiles/attachment_tile_geometry.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class NativeAttachmentIO;
class VoicePlayer;
class LargeAttachmentTransfer;
class AttachmentTileState;

// What every tile of a page shares.
struct AttachmentTileServices {
    std::shared_ptr<NativeAttachmentIO> io;
    std::function<std::unique_ptr<VoicePlayer>()> makePlayer;
    std::shared_ptr<api::TimerSource> timers;  // Qt timers when empty
    // The large-file path of the account; none refuses large files.
    std::function<std::shared_ptr<LargeAttachmentTransfer>(repository::SocialRepository*)> largeFiles;
    // The app's toast ("附件已保存").
    std::function<void(const QString&)> notice;
    // The page's transcript toggle for a voice tile; no transcribe button without it.
    std::function<void(AttachmentTileState*)> toggleTranscript;
};

// One sent attachment as a tile shows it: its bytes or video thumbnail, the
// picture decoded at the shown width, downloads with progress and their
// 180 ms spinner delay, opening and saving through the desktop's file
// service, large files through a verified staged download, and voice
// playback. Made by the timeline model for one message's attachment and
// kept while the row exists; every result checks the load token, so a
// late answer after a newer load is dropped. UI thread only.
class AttachmentTileState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the timeline model")
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString attachmentId READ attachmentId CONSTANT)
    Q_PROPERTY(QString sizeLabel READ sizeLabel CONSTANT)
    Q_PROPERTY(bool large READ large CONSTANT)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool hasBytes READ hasBytes NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int errorSerial READ errorSerial NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(double frameRatio READ frameRatio NOTIFY changed)
    Q_PROPERTY(QImage picture READ picture NOTIFY changed)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
    Q_PROPERTY(bool pictureBroken READ pictureBroken NOTIFY changed)
    Q_PROPERTY(int decodeWidth READ decodeWidth WRITE setDecodeWidth NOTIFY changed)
    Q_PROPERTY(bool badgeShown READ badgeShown NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(double badgeProgress READ badgeProgress NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool viewerOpen READ viewerOpen NOTIFY changed)
    Q_PROPERTY(bool voicePlaying READ voicePlaying NOTIFY changed)
    Q_PROPERTY(bool voiceBusy READ voiceBusy NOTIFY changed)
    Q_PROPERTY(int voiceDurationMs READ voiceDurationMs NOTIFY changed)
    Q_PROPERTY(int voicePositionMs READ voicePositionMs NOTIFY changed)
    // A voice message of someone else that this device has not played yet.
    Q_PROPERTY(bool unplayed READ unplayed NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(bool transcriptVisible READ transcriptVisible NOTIFY changed)
    // A transcription of this voice message runs.
    Q_PROPERTY(bool transcribing READ transcribing NOTIFY changed)
    // The transcribe button: only on someone else's voice message that was
    // neither played nor transcribed, and not while its transcript shows or runs.
    Q_PROPERTY(bool canToggleTranscript READ canToggleTranscript NOTIFY changed)

public:
    static constexpr int kSpinnerDelayMs = 180;
    static constexpr int kVoiceTickMs = 220;
    static constexpr int kProgressStepMs = 100;

    AttachmentTileState(repository::SocialRepository* repository, model::MessageAttachment attachment,
                        AttachmentTileServices services, QObject* parent = nullptr);
    ~AttachmentTileState() override;

    const model::MessageAttachment& attachment() const { return _attachment; }
    AttachmentTileKind tileKind() const { return _kind; }
    QString kind() const { return attachmentTileKindName(_kind); }
    QString name() const { return _attachment.name(); }
    QString attachmentId() const { return _attachment.id(); }
    QString sizeLabel() const { return _attachment.sizeLabel(); }
    bool large() const { return _attachment.byteSize() > kLargeAttachmentBytes; }
    QString statusLine() const;
    bool hasBytes() const { return _bytes.has_value(); }
    const std::optional<QByteArray>& bytes() const { return _bytes; }
    const std::optional<QByteArray>& thumbnail() const { return _thumbnail; }
    bool busy() const { return _busy; }
    bool showSpinner() const { return _showSpinner; }
    QString error() const { return _error.value_or(QString()); }
    int errorSerial() const { return _errorSerial; }
    double progress() const { return tileProgress(_receivedBytes, _attachment.byteSize()); }
    std::int64_t receivedBytes() const { return _receivedBytes; }
    double frameRatio() const { return _frameRatio; }
    QImage picture() const { return _picture; }
    bool hasPicture() const { return !_picture.isNull(); }
    bool pictureBroken() const { return _pictureBroken; }
    int decodeWidth() const { return _decodeWidth; }
    void setDecodeWidth(int width);
    TileVideoBadge videoBadge() const;
    bool badgeShown() const { return videoBadge().shown; }
    QString badgeText() const { return videoBadge().text; }
    double badgeProgress() const { return videoBadge().progress; }
    bool downloading() const { return _downloadControl != nullptr; }
    bool canSave() const { return !_busy && (_bytes.has_value() || large()); }
    bool viewerOpen() const { return _viewerOpen; }
    bool voicePlaying() const { return _voicePlaying; }
    bool voicePaused() const { return _voicePaused; }
    bool voiceBusy() const { return _voiceBusy; }
    int voiceDurationMs() const;
    int voicePositionMs() const { return static_cast<int>(_voicePositionMs); }
    bool voicePlayedReported() const { return _voicePlayedReported; }
    bool unplayed() const { return _unplayed; }
    void setUnplayed(bool unplayed) {
        _unplayed = unplayed;
        rebuild();
    }
    QString transcript() const { return _transcript; }
    bool transcriptVisible() const { return _transcriptVisible; }
    // Called the first time this tile's voice plays (the page marks it played).
    void setOnVoicePlayed(std::function<void()> onVoicePlayed) { _onVoicePlayed = std::move(onVoicePlayed); }
    bool transcribing() const { return _transcribing; }
    bool canToggleTranscript() const;
    // A stored transcript.
    void setTranscript(const QString& text, bool visible);
    // The page's transcript of this voice message: its text, whether the box
    // is open, whether a request runs, and whether a transcript exists.
    void setTranscriptState(const QString& text, bool visible, bool transcribing, bool transcribed);
    // The transcribe button's tap; nothing while a transcription runs.
    Q_INVOKABLE void toggleTranscript();
    const media::QuietMediaRetry& mediaRetry() const { return *_mediaRetry; }

    // A view shows this tile / stopped showing it; quiet retries wait while none does.
    Q_INVOKABLE void attachView();
    Q_INVOKABLE void detachView();
    // The view's surroundings moved (a scroll): an owed retry gets its timer.
    Q_INVOKABLE void viewportMoved();

    // The file row: its tap, the download and open buttons, "保存到设备".
    Q_INVOKABLE void openFile();
    Q_INVOKABLE void download() { _load(false); }
    Q_INVOKABLE void save() { _load(true); }
    Q_INVOKABLE void cancelDownload();
    // A picture or video tap: asks the page for its viewer (once at a time).
    Q_INVOKABLE void openMedia();
    Q_INVOKABLE void viewerClosed();
    // The picture decoded for the viewer, at most `width` pixels wide.
    Q_INVOKABLE QImage viewerPicture(int width) const;
    // The voice bubble's tap: play, pause or resume.
    Q_INVOKABLE void toggleVoice();

    // The tasks behind the actions, for callers that wait.
    OwnedTask<void> load(bool save = false);
    OwnedTask<void> openFileTask();
    OwnedTask<void> toggleVoiceTask();
    OwnedTask<void> receiveFile(bool save);
    // Completes once the restore that started with the tile is done.
    OwnedTask<void> restored();

    // Stops playback, downloads and timers for good.
    void dispose();

signals:
    void changed();
    // The page opens its viewer for this tile.
    void viewerRequested();
    void voicePlayedReported();

private:
    bool current(int token) const { return !_disposed && token == _generation; }
    bool live() const { return !_disposed && _repository; }
    void rebuild() { emit changed(); }
    void setError(const QString& text);
    void startSpinnerTimer(int token);
    void stopSpinner();
    void restoreCached();
    OwnedTask<void> restorePersistentCache(int token);
    OwnedTask<void> loadThumbnail();
    void applyVideoThumbnail(const QByteArray& bytes);
    void rememberDimensions(const QByteArray& bytes);
    void thumbnailRevisionChanged();
    void retryQuietly();
    void _load(bool save);
    // The start shared by loads and opening: answers the new generation, or
    // nothing when the tile is busy, gone, or the file went the large-file way.
    OwnedTask<std::optional<int>> beginTransfer(bool save);
    void endTransfer(int token);
    OwnedTask<void> loadBytes(bool save);
    OwnedTask<QByteArray> fetchBytes(int token);
    void setBytes(QByteArray bytes);
    void decodePicture();
    OwnedTask<void> decode(QByteArray bytes, int width, int serial);
    void startVoiceTicker();
    void voiceTick();
    void stopVoicePlayback(bool notify);
    void notifyVoicePlayed();
    std::shared_ptr<api::TimerSource> timers() const;

    QPointer<repository::SocialRepository> _repository;
    model::MessageAttachment _attachment;
    AttachmentTileServices _services;
    AttachmentTileKind _kind;
    std::unique_ptr<media::QuietMediaRetry> _mediaRetry;
    std::optional<QByteArray> _bytes;
    std::optional<QByteArray> _thumbnail;
    double _frameRatio = 4.0 / 3.0;
    std::int64_t _receivedBytes = 0;
    // The one shared in-memory load; later callers wait for it.
    std::shared_ptr<api::AsyncResult<bool>> _flight;
    bool _busy = false;
    std::optional<QString> _error;
    int _errorSerial = 0;
    int _generation = 0;
    std::unique_ptr<api::TimerHandle> _spinnerTimer;
    bool _showSpinner = false;
    bool _viewerOpen = false;
    bool _disposed = false;
    int _views = 0;
    QImage _picture;
    bool _pictureBroken = false;
    int _decodeWidth = 600;
    int _decodeSerial = 0;
    std::shared_ptr<api::AsyncResult<bool>> _restored = std::make_shared<api::AsyncResult<bool>>();
    // Large files.
    QPointer<api::UploadControl> _downloadControl;
    // Voice.
    bool _voiceBusy = false;
    bool _voicePlaying = false;
    bool _voicePaused = false;
    bool _voicePlayedReported = false;
    qint64 _voicePositionMs = 0;
    qint64 _voiceDurationMs = 0;
    std::unique_ptr<api::TimerHandle> _voiceTicker;
    std::unique_ptr<VoicePlayer> _player;
    std::function<void()> _onVoicePlayed;
    QString _transcript;
    bool _transcriptVisible = false;
    bool _transcribing = false;
    bool _transcribed = false;
    bool _unplayed = false;
};

}  // namespace corvena::ui
