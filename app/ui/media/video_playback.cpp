/*
 * Checks whether a video source can be used and builds the player for it on QMediaPlayer.
 * isVideoSourceUsable() judges web addresses by their form alone and tests local files on a worker
 * thread. videoController() returns a player with no media loaded yet: initialise() sets the
 * source and waits until the player's signals, through decide(), report the media loaded or
 * failed. After that, changes of position, length, state and metadata all surface as valueChanged,
 * on which a listener reads the getters again.
 */
#include "ui/media/video_playback.h"

#include <qcoro/qcorofuture.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSize>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "core/api/async_result.h"
#include "core/base/errors.h"

namespace corvena::ui {

namespace {

bool isWebAddress(const QString& source) {
    return source.startsWith(QLatin1String("https://")) || source.startsWith(QLatin1String("http://"));
}

QString localPath(const QString& source) {
    if (source.startsWith(QLatin1String("file://"))) {
        const QUrl address(source);
        if (address.isValid() && address.isLocalFile()) {
            return address.toLocalFile();
        }
    }
    return source;
}

class MultimediaVideoPlayback final : public VideoPlayback {
public:
    explicit MultimediaVideoPlayback(QUrl source) : _source(std::move(source)) {
        // Without any sound device the video plays silently rather than failing on its sound.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            _player.setAudioOutput(&_audio);
        }
        // These two signals share one signature, which lets a single loop connect them; the others
        // differ in type and are connected one by one.
        for (auto signal : {&QMediaPlayer::positionChanged, &QMediaPlayer::durationChanged}) {
            connect(&_player, signal, this, &VideoPlayback::valueChanged);
        }
        connect(&_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayback::valueChanged);
        connect(&_player, &QMediaPlayer::metaDataChanged, this, &VideoPlayback::valueChanged);
        connect(&_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                // An empty text means success to decide(), which is why both failure paths put in
                // a text of their own when the player gives none.
                decide({});
            } else if (status == QMediaPlayer::InvalidMedia) {
                decide(_player.errorString().isEmpty() ? QStringLiteral("invalid media")
                                                       : _player.errorString());
            }
            emit valueChanged();
        });
        connect(&_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error code, const QString& text) {
                    qDebug().noquote()
                        << "Corvena video: the player failed:" << static_cast<int>(code) << text;
                    // Stored before decide(), so the description is there by the time the waiter
                    // in initialise() goes on. An error during later playback finds the load
                    // already decided and shows only through errorDescription() and valueChanged.
                    _error = text.isEmpty() ? QStringLiteral("playback error") : text;
                    decide(_error);
                    emit valueChanged();
                });
    }
    ~MultimediaVideoPlayback() override {
        // _audio is declared after _player and so destroyed before it; the player must stop and
        // let go of the output first.
        _player.stop();
        _player.setAudioOutput(nullptr);
    }

    QCoro::Task<void> initialise() override {
        // Created before setSource(), because a status reported during that call would otherwise
        // find no result to decide and be lost.
        _loading = std::make_shared<api::AsyncResult<bool>>();
        const auto loading = _loading;
        _player.setSource(_source);
        auto waiting = api::AsyncResult<bool>::wait(loading);
        co_await waiting;
        // Reached only when the wait ends normally, so a failed load leaves initialised() false.
        // The object must still exist at this point.
        _initialised = true;
    }
    void play() override { _player.play(); }
    void pause() override { _player.pause(); }
    void seek(qint64 positionMs) override { _player.setPosition(positionMs); }
    void setVolume(double volume) override { _audio.setVolume(static_cast<float>(volume)); }

    bool initialised() const override { return _initialised; }
    qint64 durationMs() const override { return std::max<qint64>(0, _player.duration()); }
    qint64 positionMs() const override {
        // At its end a player may stop a few milliseconds short of its length.
        return _player.mediaStatus() == QMediaPlayer::EndOfMedia ? durationMs() : _player.position();
    }
    bool playing() const override { return _player.playbackState() == QMediaPlayer::PlayingState; }
    // Width over height, so 1920x1080 gives about 1.78; 0 while the resolution is unknown.
    // metaDataChanged triggers valueChanged once it may be read.
    double aspectRatio() const override {
        const QSize size = _player.metaData().value(QMediaMetaData::Resolution).toSize();
        return size.width() > 0 && size.height() > 0 ? static_cast<double>(size.width()) / size.height() : 0;
    }
    QString errorDescription() const override { return _error; }
    // The player is a member of this object, so the pointer is only lent: the receiver must not
    // delete it or keep it longer than this object.
    QObject* media() override { return &_player; }

private:
    // The first verdict wins. One bad file can report both InvalidMedia and an error, and a good
    // one both LoadedMedia and BufferedMedia; the later reports are ignored here, as is anything
    // before initialise().
    void decide(const QString& failure) {
        if (!_loading || _loading->isDecided()) {
            return;
        }
        // The local copy keeps the result alive while it is being set, even if _loading is
        // replaced meanwhile.
        const auto loading = _loading;
        if (failure.isEmpty()) {
            loading->setValue(true);
        } else {
            loading->setError(
                std::make_exception_ptr(PlatformException("video_player", failure.toStdString())));
        }
    }

    QUrl _source;
    QMediaPlayer _player;
    QAudioOutput _audio;
    std::shared_ptr<api::AsyncResult<bool>> _loading;
    bool _initialised = false;
    QString _error;
};

}  // namespace

// Takes the text by value because a coroutine may outlive the caller's string.
QCoro::Task<bool> isVideoSourceUsable(QString source) {
    source = source.trimmed();
    if (isWebAddress(source)) {
        const QUrl address(source, QUrl::StrictMode);
        // Plain http travels in the clear: only the own machine's server may use it.
        const bool loopback = QHostAddress(address.host()).isLoopback() || address.host() == u"localhost";
        co_return address.isValid() && (address.scheme() == u"https" || loopback);
    }
    if (source.isEmpty()) {
        co_return false;
    }
    const QString path = localPath(source);
    // The file test may wait on a slow disk: off the UI thread.
    auto testing = QtConcurrent::run([path] {
        try {
            const QFileInfo file(path);
            return file.isFile() && file.size() > 0;
        } catch (...) {
            return false;
        }
    });
    co_return co_await testing;
}

// Trims as isVideoSourceUsable() does but does not run that check itself.
std::shared_ptr<VideoPlayback> videoController(const QString& source) {
    const QString trimmed = source.trimmed();
    const QUrl address = isWebAddress(trimmed) ? QUrl(trimmed) : QUrl::fromLocalFile(localPath(trimmed));
    // Its last holder may let go inside one of the player's own signals.
    return std::shared_ptr<VideoPlayback>(new MultimediaVideoPlayback(address),
                                          [](VideoPlayback* player) { player->deleteLater(); });
}

}  // namespace corvena::ui
