/*
 * Plays one voice message from memory through Qt Multimedia. play() loads the bytes into a buffer
 * that the player reads as its source device, while pause, resume and stop act on the source
 * already loaded. play() and resume() both finish through untilPlaying(), which turns the player's
 * signals into one awaitable result, so a caller learns of a failed or stalled start as an
 * exception.
 */
#include "ui/chat/tiles/voice_player.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "core/api/async_result.h"
#include "core/base/errors.h"

namespace corvena::ui {
namespace {

constexpr int kStartTimeoutMs = 8000;

class MultimediaVoicePlayer final : public VoicePlayer {
public:
    MultimediaVoicePlayer() {
        _player.setAudioOutput(&_output);
        // The buffer is a member as well as a child of the player. It is declared after the player
        // and so destroyed first, which takes it off the child list; in the opposite order the
        // player would try to delete it.
        _buffer.setParent(&_player);
    }
    ~MultimediaVoicePlayer() override { _player.stop(); }

    QCoro::Task<void> play(QByteArray bytes, QString mimeType) override {
        // The player lets go of the buffer before it is closed and refilled. The close is needed
        // because QBuffer ignores setData while it is open.
        _player.stop();
        _player.setSourceDevice(nullptr);
        _buffer.close();
        _buffer.setData(bytes);
        _buffer.open(QIODevice::ReadOnly);
        // The URL only hints the container to the backend.
        _player.setSourceDevice(&_buffer, QUrl(QStringLiteral("voice.") + extensionFor(mimeType)));
        _player.setPosition(0);
        _player.play();
        auto waiting = untilPlaying();
        co_await waiting;
    }

    QCoro::Task<void> pause() override {
        _player.pause();
        co_return;
    }

    QCoro::Task<void> resume() override {
        _player.play();
        auto waiting = untilPlaying();
        co_await waiting;
    }

    void stop() override { _player.stop(); }

    std::optional<qint64> positionMs() const override { return _player.position(); }
    std::optional<qint64> durationMs() const override {
        // Qt reports 0 while the length is unknown, which becomes no value here.
        return _player.duration() > 0 ? std::optional<qint64>(_player.duration()) : std::nullopt;
    }
    bool isPlaying() const override { return _player.playbackState() == QMediaPlayer::PlayingState; }

private:
    static QString extensionFor(const QString& mimeType) {
        // Searching inside the type also covers parameters: "audio/ogg; codecs=opus" gives "ogg".
        // A type that matches nothing, or an empty one, falls back to "m4a".
        if (mimeType.contains(u"wav")) {
            return QStringLiteral("wav");
        }
        if (mimeType.contains(u"ogg") || mimeType.contains(u"opus")) {
            return QStringLiteral("ogg");
        }
        if (mimeType.contains(u"mpeg") || mimeType.contains(u"mp3")) {
            return QStringLiteral("mp3");
        }
        return QStringLiteral("m4a");
    }

    // Completes once the player plays; a player error or a start that takes
    // too long is a PlatformException.
    QCoro::Task<void> untilPlaying() {
        // Playback may already run by now. Without this test the state signal would have passed
        // before the connection below, and the wait would end in the timeout.
        if (_player.playbackState() == QMediaPlayer::PlayingState &&
            _player.error() == QMediaPlayer::NoError) {
            co_return;
        }
        auto result = std::make_shared<api::AsyncResult<bool>>();
        // Lives in the coroutine frame as the receiver of both connections and the timer. When the
        // wait ends it is destroyed, which disconnects them and drops a timeout that has not fired
        // yet.
        QObject context;
        QObject::connect(&_player, &QMediaPlayer::playbackStateChanged, &context,
                         [result](QMediaPlayer::PlaybackState state) {
                             if (state == QMediaPlayer::PlayingState) {
                                 result->setValue(true);
                             }
                         });
        QObject::connect(&_player, &QMediaPlayer::errorOccurred, &context,
                         [result](QMediaPlayer::Error, const QString& text) {
                             result->setError(std::make_exception_ptr(
                                 PlatformException("playback_failed", text.toStdString())));
                         });
        QTimer::singleShot(kStartTimeoutMs, &context, [result] {
            result->setError(std::make_exception_ptr(
                PlatformException("playback_timeout", "voice playback did not start")));
        });
        auto waiting = api::AsyncResult<bool>::wait(result);
        co_await waiting;
    }

    QMediaPlayer _player;
    QAudioOutput _output;
    QBuffer _buffer;
};

}  // namespace

std::unique_ptr<VoicePlayer> makeMultimediaVoicePlayer() {
    return std::make_unique<MultimediaVoicePlayer>();
}

}  // namespace corvena::ui
