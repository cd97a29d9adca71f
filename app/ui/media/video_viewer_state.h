#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "ui/kit/owned_task.h"
#include "ui/media/video_playback.h"

namespace corvena {
class PreferencesStore;
class Clock;
}  // namespace corvena

namespace corvena::ui {

// The video page: plays one video from a file or a web address, on a page
// of its own or inside another one (the chat's album). Its start-up has a
// 20 s limit and may try one replacement source from its opener; the video
// loops at its end, pauses while the app is in the background and resumes
// after it; the last start-up stage is kept in the preferences for support.
class VideoViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY changed)
    Q_PROPERTY(bool autoplay READ autoplay WRITE setAutoplay NOTIFY changed)
    // Embedded: whether the opener shows the controls.
    Q_PROPERTY(bool controlsVisible READ controlsVisible WRITE setControlsVisible NOTIFY changed)
    // The preferences of this repository's account keep the stage record.
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)
    // The window that goes full screen when no host does it.
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY changed)
    // Whether the app is in the foreground (resumed).
    Q_PROPERTY(bool foreground READ foreground WRITE setForeground NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave WRITE setCanSave NOTIFY changed)
    Q_PROPERTY(bool canForward READ canForward WRITE setCanForward NOTIFY changed)

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY changed)
    // The ready player's own failure, shown in place of the picture.
    Q_PROPERTY(QString playerErrorText READ playerErrorText NOTIFY valueChanged)
    Q_PROPERTY(QObject* media READ media NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY valueChanged)
    Q_PROPERTY(double aspectRatio READ aspectRatio NOTIFY valueChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool controlsShown READ controlsShown NOTIFY changed)
    Q_PROPERTY(bool topBarShown READ topBarShown NOTIFY changed)
    Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY changed)
    Q_PROPERTY(bool dragging READ dragging NOTIFY valueChanged)
    Q_PROPERTY(double seekMaximum READ seekMaximum NOTIFY valueChanged)
    Q_PROPERTY(double seekValue READ seekValue NOTIFY valueChanged)
    Q_PROPERTY(bool seekEnabled READ seekEnabled NOTIFY valueChanged)
    // The cached part of the video, 0 to seekMaximum.
    Q_PROPERTY(double bufferedValue READ bufferedValue NOTIFY valueChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY valueChanged)
    // {key, label} of the actions panel.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY changed)

public:
    static constexpr const char* kStageKey = "ruvex_video_stage_v1";
    static constexpr const char* kUnplayable = "视频无法播放。文件可能已损坏或格式不受当前设备支持。";
    static constexpr const char* kTimeout = "视频初始化超时，请检查网络或文件后重试。";
    static constexpr const char* kPlayerFailed = "视频无法播放，请重试或保存后用其他应用打开。";
    static constexpr const char* kCannotContinue = "播放器暂时无法继续播放，请重试。";
    static constexpr const char* kResumeFailed = "视频恢复失败，请点按播放按钮重试。";
    static constexpr std::chrono::milliseconds kStartLimit{20000};

    using Fallback = std::function<QCoro::Task<std::optional<QString>>()>;
    using Action = std::function<QCoro::Task<void>()>;

    explicit VideoViewerState(QObject* parent = nullptr);
    ~VideoViewerState() override;

    // What tests and openers put in place of the defaults.
    void setPlayerFactory(VideoPlaybackFactory factory) { _factory = std::move(factory); }
    void setTimers(std::shared_ptr<api::TimerSource> timers) { _timers = std::move(timers); }
    void setPreferences(PreferencesStore* preferences) { _preferences = preferences; }
    void setClock(std::shared_ptr<const Clock> clock) { _clock = std::move(clock); }
    void setFallback(Fallback fallback) { _fallback = std::move(fallback); }
    void setSaveAction(Action action);
    void setForwardAction(Action action);
    // This video's download progress, 0 to 1 (none below 0); call refreshCache when it changes.
    void setCacheProgress(std::function<double()> progress);
    // The host's full-screen calls: the new state, and leaving it.
    void setFullscreenHost(std::function<QCoro::Task<bool>()> toggle, std::function<void()> exit);

    QString source() const { return _source; }
    void setSource(const QString& source);
    QString title() const { return _title; }
    void setTitle(const QString& title);
    bool embedded() const { return _embedded; }
    void setEmbedded(bool embedded);
    bool autoplay() const { return _autoplay; }
    void setAutoplay(bool autoplay);
    bool controlsVisible() const { return _controlsVisible; }
    void setControlsVisible(bool visible);
    QObject* repository() const { return _repository; }
    void setRepository(QObject* repository);
    QWindow* window() const { return _window; }
    void setWindow(QWindow* window);
    bool foreground() const { return _foreground; }
    void setForeground(bool foreground);
    bool canSave() const { return _canSave || _save != nullptr; }
    void setCanSave(bool can);
    bool canForward() const { return _canForward || _forward != nullptr; }
    void setCanForward(bool can);

    bool loading() const { return _loading; }
    QString errorText() const { return _errorText; }
    bool hasPlayer() const { return _player != nullptr; }
    QString playerErrorText() const;
    QObject* media() const { return _player ? _player->media() : nullptr; }
    bool playing() const { return _player && _player->playing(); }
    double aspectRatio() const;
    bool muted() const { return _muted; }
    bool controlsShown() const { return _embedded ? _controlsVisible : _ownControls; }
    bool topBarShown() const { return !_embedded && _ownControls; }
    bool fullscreen() const { return _fullscreen; }
    bool dragging() const { return _dragging; }
    double seekMaximum() const;
    double seekValue() const;
    bool seekEnabled() const;
    double bufferedValue() const;
    QString timeText() const;
    QVariantList actions() const;
    VideoPlayback* player() const { return _player.get(); }

    // Whole minutes, ":" and two digits of seconds: 0:07, 75:03.
    static QString timeLabel(qint64 ms);

    // Starts the first start-up (the view calls it once it is shown).
    Q_INVOKABLE void start();
    // "重试": the start-up again, of the replacement source when there is one.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void tap();
    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void dragTo(double value);
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void toggleFullscreen();
    // The arrow keys: a few seconds back or ahead, inside the video.
    Q_INVOKABLE void seekBy(double deltaMs);
    // "forward" or "save" of the actions panel.
    Q_INVOKABLE void runAction(const QString& key);
    Q_INVOKABLE void refreshCache() { emit valueChanged(); }

signals:
    void sourceChanged();
    void changed();
    // The player's value: position, length, playing.
    void valueChanged();
    // Embedded: a tap on the video, for the opener.
    void tapped();
    void saveRequested();
    void forwardRequested();
    void notice(const QString& text);

private:
    OwnedTask<void> prepare();
    OwnedTask<void> failStart(int generation, std::shared_ptr<VideoPlayback> player, QString type);
    OwnedTask<bool> tryFallback(int generation);
    // Starts again with a fresh player for the same source, once per source; false when it did not.
    bool restartOnce(int generation);
    OwnedTask<void> runToggleFullscreen();
    void launch();
    void takePlayer();
    bool current(int generation) const;
    void setError(const QString& text);
    void record(const QString& stage);
    void onValue(VideoPlayback* player);

    VideoPlaybackFactory _factory;
    std::shared_ptr<api::TimerSource> _timers;
    PreferencesStore* _preferences = nullptr;
    std::shared_ptr<const Clock> _clock;
    Fallback _fallback;
    Action _save;
    Action _forward;
    std::function<double()> _cacheProgress;
    std::function<QCoro::Task<bool>()> _toggleHost;
    std::function<void()> _exitHost;

    QString _source;
    QString _title;
    bool _embedded = false;
    bool _autoplay = false;
    bool _controlsVisible = true;
    QPointer<QObject> _repository;
    QPointer<QWindow> _window;
    bool _foreground = true;
    bool _canSave = false;
    bool _canForward = false;
    bool _started = false;

    std::shared_ptr<VideoPlayback> _player;
    QString _errorText;
    std::optional<QString> _replacement;
    bool _fallbackUsed = false;
    // A source that opened once may still stop its first player: Qt's GStreamer
    // pipeline can end "not-linked" while it links its streams on a busy machine.
    // One fresh player for the same source comes before any replacement.
    bool _restartedOnce = false;
    bool _loading = true;
    int _generation = 0;
    bool _disposed = false;
    bool _muted = false;
    bool _ownControls = true;
    bool _dragging = false;
    double _dragPosition = 0;
    bool _fullscreen = false;
    VideoPlayback* _loopPlayer = nullptr;
    bool _loopSeeking = false;
    bool _resumeAfterForeground = false;
};

}  // namespace corvena::ui
