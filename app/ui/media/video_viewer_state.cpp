/*
 * Takes one video from its source to looping playback and holds what the view shows meanwhile.
 * Each start-up goes through launch() to prepare(), which drops the old player, tests the source,
 * makes a new player and waits for either its initialisation or the time limit. A failed start may
 * be repeated once with a fresh player, then once with a replacement source from the opener,
 * before an error text is set. The generation number ties these coroutines together: each launch
 * raises it, and a coroutine that resumes with an older number must leave the page's state alone.
 */
#include "ui/media/video_viewer_state.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "core/api/async_result.h"
#include "core/base/clock.h"
#include "core/base/iso_time.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/quiet_task.h"
#include "ui/media/video_fullscreen_host.h"

namespace corvena::ui {

namespace {

// The player took longer than the start-up limit.
struct StartTimedOut {};

// Runs one player's initialisation to its end, whoever still waits for it:
// a player left behind by the limit lives until then and goes with this.
QCoro::Task<void> initialiseInto(std::shared_ptr<VideoPlayback> player,
                                 std::shared_ptr<api::AsyncResult<bool>> outcome) {
    // Both endings are put into outcome, so prepare() waits on that one result and sees a failed
    // initialisation as an exception thrown from its own wait.
    try {
        auto initialising = player->initialise();
        co_await initialising;
        outcome->setValue(true);
    } catch (...) {
        outcome->setError(std::current_exception());
    }
}

}  // namespace

VideoViewerState::VideoViewerState(QObject* parent)
    : QObject(parent), _factory(&videoController), _timers(api::TimerSource::qt()), _clock(Clock::system()) {}

VideoViewerState::~VideoViewerState() {
    // Leaving the page leaves full screen too, whether or not it was entered.
    if (_exitHost) {
        _exitHost();
    } else if (VideoFullscreenHost* host = VideoFullscreenHost::of(_window)) {
        host->exit();
    } else if (_window && _fullscreen) {
        _window->showNormal();
    }
    // QPointer guards turn null only in the QObject base destructor, so until then it is this flag
    // that makes current() false for a coroutine that still holds one.
    _disposed = true;
    ++_generation;
    takePlayer();
}

void VideoViewerState::setSaveAction(Action action) {
    // canSave() is true for a set action even while _canSave is false, so storing one can add an
    // entry to the actions list.
    _save = std::move(action);
    emit changed();
}

void VideoViewerState::setForwardAction(Action action) {
    _forward = std::move(action);
    emit changed();
}

void VideoViewerState::setCacheProgress(std::function<double()> progress) {
    _cacheProgress = std::move(progress);
    emit valueChanged();
}

void VideoViewerState::setFullscreenHost(std::function<QCoro::Task<bool>()> toggle,
                                         std::function<void()> exit) {
    _toggleHost = std::move(toggle);
    _exitHost = std::move(exit);
}

void VideoViewerState::setSource(const QString& source) {
    if (source == _source) {
        return;
    }
    _source = source;
    // A new source may ask its opener for a replacement again.
    _replacement.reset();
    _fallbackUsed = false;
    _restartedOnce = false;
    emit sourceChanged();
    // Before start() the source is only stored. Afterwards a change replaces the running player at
    // once, and the raised generation stops a start-up still waiting on the old source.
    if (_started) {
        launch();
    }
}

void VideoViewerState::setTitle(const QString& title) {
    if (title != _title) {
        _title = title;
        emit changed();
    }
}

void VideoViewerState::setEmbedded(bool embedded) {
    if (embedded != _embedded) {
        _embedded = embedded;
        emit changed();
    }
}

void VideoViewerState::setAutoplay(bool autoplay) {
    if (autoplay != _autoplay) {
        _autoplay = autoplay;
        emit changed();
    }
}

void VideoViewerState::setControlsVisible(bool visible) {
    if (visible != _controlsVisible) {
        _controlsVisible = visible;
        emit changed();
    }
}

void VideoViewerState::setRepository(QObject* repository) {
    if (repository == _repository) {
        return;
    }
    _repository = repository;
    if (auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repository)) {
        _preferences = &server->preferencesStore();
    }
    emit changed();
}

void VideoViewerState::setWindow(QWindow* window) {
    if (window != _window) {
        _window = window;
        emit changed();
    }
}

void VideoViewerState::setCanSave(bool can) {
    if (can != _canSave) {
        _canSave = can;
        emit changed();
    }
}

void VideoViewerState::setCanForward(bool can) {
    if (can != _canForward) {
        _canForward = can;
        emit changed();
    }
}

void VideoViewerState::start() {
    if (_started) {
        return;
    }
    _started = true;
    launch();
}

void VideoViewerState::retry() {
    // _loading begins as true, so this does nothing before start() as well as during a start-up. A
    // restart or replacement request already used for this source stays used.
    if (!_loading) {
        launch();
    }
}

void VideoViewerState::launch() {
    detachQuietly(this, prepare(), "video start-up");
}

bool VideoViewerState::current(int generation) const {
    // For example, a start-up with generation 3 is waiting when setSource() launches generation 4;
    // on resuming, 3 no longer equals 4 and it stops.
    return !_disposed && generation == _generation;
}

void VideoViewerState::takePlayer() {
    // These flags describe the outgoing player; a drag or a pending resume must not carry over to
    // the next one.
    _loopSeeking = false;
    _resumeAfterForeground = false;
    _dragging = false;
    _dragPosition = 0;
    if (_player) {
        // Disconnecting comes before pause(), so a value change caused by the pause cannot reach
        // onValue() and start a loop or a restart.
        disconnect(_player.get(), nullptr, this, nullptr);
        // Failures of a player that goes away do not matter.
        try {
            _player->pause();
        } catch (const std::exception&) {
        }
    }
    _loopPlayer = nullptr;
    // This gives up only the page's share; an initialisation still running holds its own and keeps
    // the player alive until it ends.
    _player.reset();
}

void VideoViewerState::record(const QString& stage) {
    if (_preferences == nullptr || !_clock) {
        return;
    }
    try {
        const QString when =
            QString::fromStdString(IsoTime::fromDateTime(_clock->now().toUTC()).toIsoUtcMillis());
        // The record is for support only: a failed write changes nothing.
        (void)_preferences->set(kStageKey, (when + u' ' + stage).toStdString());
    } catch (const std::exception&) {
    }
}

OwnedTask<void> VideoViewerState::prepare() {
    const QPointer<VideoViewerState> self(this);
    // The number is taken before anything else, which makes every earlier start-up stale from here
    // on.
    const int generation = ++_generation;
    const QString source = _replacement.value_or(_source).trimmed();
    takePlayer();
    if (!current(generation)) {
        co_return;
    }
    _loading = true;
    _errorText.clear();
    emit changed();
    emit valueChanged();

    bool usable = false;
    if (!source.isEmpty()) {
        auto testing = isVideoSourceUsable(source);
        usable = co_await testing;
    }
    // self is tested first because current() reads members, which must not be touched once the
    // page is gone. The same order is needed after each co_await.
    if (!self || !current(generation)) {
        co_return;
    }
    if (!usable) {
        // The null player tells failStart() that nothing was opened, so it skips the restart and
        // goes straight to the replacement source.
        auto failing = failStart(generation, nullptr, QStringLiteral("FormatException"));
        co_await failing;
        co_return;
    }

    record(QStringLiteral("initialize"));
    std::shared_ptr<VideoPlayback> player = _factory(source);
    _player = player;
    // The connection captures a raw pointer: a shared one stored in the player's own connection
    // would keep the player alive through itself.
    connect(player.get(), &VideoPlayback::valueChanged, this, [this, raw = player.get()] { onValue(raw); });
    // The view must learn of the new media object before initialisation begins, since an output
    // attached while the source is opening makes the stream fail.
    emit changed();

    auto outcome = std::make_shared<api::AsyncResult<bool>>();
    const std::unique_ptr<api::TimerHandle> limit = _timers->start(
        kStartLimit, false, [outcome] { outcome->setError(std::make_exception_ptr(StartTimedOut{})); });
    // Initialisation is not awaited here. The wait below is on outcome, which the timer can also
    // complete, so the limit ends the wait even while the player is still opening.
    QCoro::connect(initialiseInto(player, outcome), player.get(), [] {});
    // C++ does not allow co_await inside a catch handler, so the handlers only note what happened
    // and the recovery that has to wait follows them.
    QString failure;
    bool timedOut = false;
    try {
        auto waiting = api::AsyncResult<bool>::wait(outcome);
        co_await waiting;
    } catch (const StartTimedOut&) {
        timedOut = true;
    } catch (const std::exception&) {
        failure = QStringLiteral("PlatformException");
    } catch (...) {
        failure = QStringLiteral("UnknownFailure");
    }
    if (!self) {
        co_return;
    }
    if (timedOut) {
        // The late player goes when its initialisation ends; no failure stage is written.
        if (_player == player) {
            takePlayer();
            emit changed();
        }
        // A timeout skips failStart() and with it the restart: the same source is not given
        // another full limit, only a replacement is tried.
        auto asking = tryFallback(generation);
        const bool taken = co_await asking;
        if (self && !taken && current(generation)) {
            _loading = false;
            _errorText = QString::fromUtf8(kTimeout);
            emit changed();
        }
        co_return;
    }
    if (!failure.isEmpty()) {
        auto failing = failStart(generation, player, failure);
        co_await failing;
        co_return;
    }
    if (!current(generation) || _player != player) {
        co_return;  // a newer start-up owns the page; this player goes with its last holder
    }
    // Initialisation can complete while the player already reports an error; that counts as a
    // failed start and may use the restart.
    if (!player->errorDescription().trimmed().isEmpty()) {
        auto failing = failStart(generation, player, QStringLiteral("PlayerError"));
        co_await failing;
        co_return;
    }
    record(QStringLiteral("ready"));
    // Muting belongs to the page, so a fresh player has to be given the current choice.
    player->setVolume(_muted ? 0 : 1);
    // Only from here on does onValue() loop this player or restart it after an error; earlier
    // errors are handled by this start-up. It is set before play() so that changes caused by
    // playing are covered.
    _loopPlayer = player.get();
    if (_autoplay) {
        player->play();
    }
    _loading = false;
    emit changed();
    emit valueChanged();
}

OwnedTask<void> VideoViewerState::failStart(int generation, std::shared_ptr<VideoPlayback> player,
                                            QString type) {
    const QPointer<VideoViewerState> self(this);
    record(QStringLiteral("failed:") + type);
    // Noted now because player is reset below, before the choice between restart and replacement.
    const bool opened = player != nullptr;
    if (player && _player == player) {
        takePlayer();
        emit changed();
    }
    player.reset();
    // A source that never reached a player is not tried again as it is.
    if (opened && restartOnce(generation)) {
        co_return;
    }
    auto asking = tryFallback(generation);
    const bool taken = co_await asking;
    // An error is shown only if no replacement took over and no newer start-up owns the page.
    if (self && !taken && current(generation)) {
        setError(QString::fromUtf8(kUnplayable));
    }
}

OwnedTask<bool> VideoViewerState::tryFallback(int generation) {
    // False tells the caller to show its error; true means that another start-up has taken over or
    // that the page is gone.
    if (_fallbackUsed || !_fallback) {
        co_return false;
    }
    // Set before the wait, so a second failure arriving while the opener is still answering cannot
    // ask it again.
    _fallbackUsed = true;
    const QPointer<VideoViewerState> self(this);
    std::optional<QString> answer;
    try {
        auto asking = _fallback();
        answer = co_await asking;
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena video: no replacement source:" << failure.what();
        co_return false;
    }
    if (!self || !current(generation)) {
        co_return true;
    }
    const QString replacement = answer.value_or(QString()).trimmed();
    if (replacement.isEmpty()) {
        co_return false;
    }
    // The replacement is kept, so a later retry() uses it too, until setSource() clears it.
    _replacement = replacement;
    launch();
    co_return true;
}

void VideoViewerState::setError(const QString& text) {
    if (_disposed) {
        return;
    }
    _loading = false;
    _errorText = text.trimmed().isEmpty() ? QString::fromUtf8(kUnplayable) : text;
    emit changed();
}

QString VideoViewerState::playerErrorText() const {
    if (!_player || _loading) {
        return {};
    }
    const QString description = _player->errorDescription();
    // A null description means no error, while one that is set but blank still counts as an error
    // and gets the general text. The player's own wording is not shown.
    if (description.isNull()) {
        return {};
    }
    return description.trimmed().isEmpty() ? QString::fromUtf8(kUnplayable)
                                           : QString::fromUtf8(kPlayerFailed);
}

bool VideoViewerState::restartOnce(int generation) {
    if (_restartedOnce || !current(generation)) {
        return false;
    }
    // failStart() and onValue() share this single chance. It is marked as used before launch(), so
    // a second player that fails goes on to the next step instead of restarting endlessly.
    _restartedOnce = true;
    launch();
    return true;
}

void VideoViewerState::onValue(VideoPlayback* player) {
    // A player that stops with an error after it started is made again once.
    if (player == _loopPlayer && !player->errorDescription().isNull() && restartOnce(_generation)) {
        return;
    }
    // Every video starts again at its end.
    if (player == _loopPlayer && !_loopSeeking && player->initialised() && player->durationMs() > 0 &&
        player->positionMs() >= player->durationMs() && !player->playing()) {
        // seek() may report a change while the position is still at the end; the flag keeps that
        // nested call from seeking again.
        _loopSeeking = true;
        try {
            player->seek(0);
            // The seek can lead to this player being replaced, so it is compared again before it
            // is played.
            if (player == _loopPlayer && !_disposed) {
                player->play();
            }
        } catch (const std::exception&) {
        }
        if (player == _loopPlayer) {
            _loopSeeking = false;
        }
    }
    emit valueChanged();
}

double VideoViewerState::aspectRatio() const {
    const double ratio = _player ? _player->aspectRatio() : 0;
    return ratio > 0 ? ratio : 16.0 / 9.0;
}

void VideoViewerState::togglePlay() {
    if (!_player) {
        return;
    }
    // A press by the user overrides a resume left pending from the background.
    _resumeAfterForeground = false;
    try {
        if (_player->playing()) {
            _player->pause();
        } else {
            record(QStringLiteral("play"));
            _player->play();
        }
    } catch (const std::exception&) {
        setError(QString::fromUtf8(kCannotContinue));
    }
    emit valueChanged();
}

void VideoViewerState::toggleMute() {
    if (!_player) {
        return;
    }
    const bool muting = !_muted;
    try {
        _player->setVolume(muting ? 0 : 1);
    } catch (const std::exception&) {
        return;
    }
    // Changed only after the player accepted the volume, so the icon and the sound stay in step.
    _muted = muting;
    emit changed();
}

void VideoViewerState::setForeground(bool foreground) {
    if (foreground == _foreground) {
        return;
    }
    _foreground = foreground;
    emit changed();
    if (!_player || !_player->initialised()) {
        return;
    }
    if (!foreground) {
        // playing() has to be read before pause() makes it false. A video the user had paused
        // leaves the flag unset and stays paused on return.
        _resumeAfterForeground = _resumeAfterForeground || _player->playing();
        try {
            _player->pause();
        } catch (const std::exception&) {
        }
        return;
    }
    if (!_resumeAfterForeground) {
        return;
    }
    _resumeAfterForeground = false;
    if (_disposed || !_player->errorDescription().isEmpty()) {
        return;
    }
    try {
        _player->play();
    } catch (const std::exception&) {
        setError(QString::fromUtf8(kResumeFailed));
    }
}

void VideoViewerState::tap() {
    if (_embedded) {
        emit tapped();
        return;
    }
    _ownControls = !_ownControls;
    emit changed();
}

double VideoViewerState::seekMaximum() const {
    const qint64 duration = _player ? _player->durationMs() : 0;
    // The range is never shorter than 1, which keeps the slider and the clamps valid while the
    // length is unknown; seekEnabled() is false in that case.
    return duration >= 1 ? static_cast<double>(duration) : 1.0;
}

bool VideoViewerState::seekEnabled() const {
    return _player && _player->durationMs() >= 1;
}

double VideoViewerState::seekValue() const {
    // During a drag the handle follows the finger, not the player, whose position keeps moving
    // underneath.
    const double value =
        _dragging ? _dragPosition : (_player ? static_cast<double>(_player->positionMs()) : 0);
    return std::clamp(value, 0.0, seekMaximum());
}

double VideoViewerState::bufferedValue() const {
    if (!_cacheProgress || !_player || _player->durationMs() <= 0) {
        return 0;
    }
    const double progress = _cacheProgress();
    // A progress of 0.25 in an 80000 ms video gives 20000. Negative values give 0 and values above
    // 1 count as the full length.
    return progress > 0 ? std::clamp(progress, 0.0, 1.0) * seekMaximum() : 0;
}

void VideoViewerState::beginDrag() {
    if (!seekEnabled()) {
        return;
    }
    // Read before _dragging is set, because seekValue() would otherwise return the position left
    // from the previous drag.
    _dragPosition = seekValue();
    _dragging = true;
    emit valueChanged();
}

void VideoViewerState::dragTo(double value) {
    if (_dragging) {
        _dragPosition = std::clamp(value, 0.0, seekMaximum());
        emit valueChanged();
    }
}

void VideoViewerState::endDrag() {
    if (!_dragging) {
        return;
    }
    // The player is sought once, on release. If it was replaced during the drag, takePlayer() has
    // already ended the drag and nothing is sought.
    _dragging = false;
    if (_player) {
        try {
            _player->seek(std::llround(_dragPosition));
        } catch (const std::exception&) {
        }
    }
    emit valueChanged();
}

void VideoViewerState::seekBy(double deltaMs) {
    if (!seekEnabled() || _dragging) {
        return;
    }
    try {
        // Stepping back 5000 ms from 3000 gives -2000, which is held at 0.
        _player->seek(std::llround(std::clamp(seekValue() + deltaMs, 0.0, seekMaximum())));
    } catch (const std::exception&) {
    }
    emit valueChanged();
}

QString VideoViewerState::timeLabel(qint64 ms) {
    // Part seconds are dropped and negative times count as 0, so 7999 ms reads 0:07.
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QString::number(seconds / 60) + u':' + QStringLiteral("%1").arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString VideoViewerState::timeText() const {
    const qint64 position = _dragging ? std::llround(_dragPosition) : (_player ? _player->positionMs() : 0);
    return timeLabel(position) + QStringLiteral(" / ") + timeLabel(_player ? _player->durationMs() : 0);
}

QVariantList VideoViewerState::actions() const {
    QVariantList list;
    if (canForward()) {
        list << QVariantMap{{QStringLiteral("key"), QStringLiteral("forward")},
                            {QStringLiteral("label"), QStringLiteral("转发")}};
    }
    if (canSave()) {
        list << QVariantMap{{QStringLiteral("key"), QStringLiteral("save")},
                            {QStringLiteral("label"), QStringLiteral("保存到相册")}};
    }
    return list;
}

void VideoViewerState::runAction(const QString& key) {
    // Permission is checked again here, since it may have changed after the list was built. The
    // signal is sent whether or not an action is set, and without waiting for it to finish.
    if (key == u"forward" && canForward()) {
        if (_forward) {
            detachQuietly(this, _forward(), "video forward");
        }
        emit forwardRequested();
    } else if (key == u"save" && canSave()) {
        if (_save) {
            detachQuietly(this, _save(), "video save");
        }
        emit saveRequested();
    }
}

void VideoViewerState::toggleFullscreen() {
    detachQuietly(this, runToggleFullscreen(), "video full screen");
}

OwnedTask<void> VideoViewerState::runToggleFullscreen() {
    const QPointer<VideoViewerState> self(this);
    bool now = false;
    // The opener's own call comes first, then the window's host, then the plain window. A host
    // that throws leaves _fullscreen as it was.
    if (_toggleHost) {
        try {
            auto asking = _toggleHost();
            now = co_await asking;
        } catch (const std::exception&) {
            co_return;
        }
    } else if (const QPointer<VideoFullscreenHost> host = VideoFullscreenHost::of(_window)) {
        // The host program's window, which knows its own frame and title bar.
        try {
            auto asking = host->toggle();
            now = co_await asking;
        } catch (const std::exception&) {
            co_return;
        }
    } else if (_window) {
        // Without a host the page's own window goes full screen.
        now = _window->visibility() != QWindow::FullScreen;
        if (now) {
            _window->showFullScreen();
        } else {
            _window->showNormal();
        }
    } else {
        co_return;
    }
    if (self) {
        _fullscreen = now;
        emit changed();
    }
}

}  // namespace corvena::ui
