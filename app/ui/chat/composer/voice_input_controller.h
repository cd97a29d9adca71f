#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/model/attachment_draft.h"
#include "ui/chat/composer/voice_recorder.h"

namespace corvena::ui {

// Hold-to-talk: the voice button and voice mode's hold bar feed it their
// pointer events; it runs the hold timer, the recorder and the seconds, and
// hands an accepted recording over as a draft of kind "audio". Recordings
// are written into the user's private recording folder; one that is not
// handed over is deleted there.
//
// idle → holding (press) → recording (held 420 ms, recorder started) →
// idle (release: handed over, or refused as too short; or cancelled).
class VoiceInputController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer")
    Q_PROPERTY(bool voiceMode READ voiceMode NOTIFY changed)
    Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
    Q_PROPERTY(bool holding READ holding NOTIFY changed)
    Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool cancelZone READ cancelZone NOTIFY changed)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed)
    // The status card above the input row (a hold on the voice button).
    Q_PROPERTY(QString cardText READ cardText NOTIFY changed)
    // The status line of voice mode's hold bar.
    Q_PROPERTY(QString barText READ barText NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kHoldDelay{420};
    static constexpr qreal kTapSlop = 18;
    static constexpr qreal kCancelRise = 52;
    static constexpr int kMaxSeconds = 299;
    static constexpr qint64 kMinimumMs = 700;
    // No input device at all: nothing to allow, something to connect.
    static constexpr const char* kNoMicrophone = "未检测到麦克风，请连接麦克风后再录制语音";

    using RecorderFactory = std::function<std::unique_ptr<VoiceRecorder>()>;
    using Handover = std::function<void(repository::AttachmentDraft)>;

    VoiceInputController(std::shared_ptr<api::TimerSource> timers, std::shared_ptr<const Clock> clock,
                         RecorderFactory recorders, QObject* parent = nullptr);
    ~VoiceInputController() override;

    bool voiceMode() const { return _voiceMode; }
    bool allowed() const { return _allowed && static_cast<bool>(_handover); }
    bool holding() const { return _holding; }
    bool preparing() const { return _preparing; }
    bool recording() const { return _recording; }
    bool active() const { return _preparing || _recording; }
    bool cancelZone() const { return _cancelZone; }
    int seconds() const { return _seconds; }
    QString timeLabel() const;
    QString cardText() const;
    QString barText() const;

    // Whether the host lets voice run now (enabled, may send, not busy).
    // Withdrawn during a recording, it discards the recording.
    void setAllowed(bool allowed);
    // Where accepted recordings go; without one there is no voice input.
    void setHandover(Handover handover);

    // `tapToggles`: a short press without moving switches voice mode (the
    // voice button); the hold bar's presses never do.
    Q_INVOKABLE void pointerDown(int pointerId, qreal x, qreal y, bool tapToggles);
    Q_INVOKABLE void pointerMove(int pointerId, qreal x, qreal y);
    Q_INVOKABLE void pointerUp(int pointerId);
    Q_INVOKABLE void pointerCancel(int pointerId);
    Q_INVOKABLE void toggleVoiceMode();
    // Back to the text field (a focus request of the host).
    void leaveVoiceMode();

signals:
    void changed();
    void notice(const QString& text);
    // Voice mode switched; the composer moves the focus.
    void voiceModeToggled(bool voiceMode);
    // The hold fired: the text field gives up the focus.
    void holdStarted();

private:
    void holdFired();
    void startRecording();
    void finish(bool cancel);
    void cancelRecorder();
    void reset();

    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<const Clock> _clock;
    RecorderFactory _recorders;
    Handover _handover;
    std::unique_ptr<VoiceRecorder> _recorder;
    QString _path;
    std::unique_ptr<api::TimerHandle> _holdTimer;
    std::unique_ptr<api::TimerHandle> _ticker;
    std::optional<int> _pointer;
    QPointF _pressAt;
    bool _allowed = false;
    bool _voiceMode = false;
    bool _holding = false;
    bool _preparing = false;
    bool _recording = false;
    bool _finishing = false;
    bool _cancelled = false;
    bool _cancelZone = false;
    bool _holdFired = false;
    bool _tapToggles = false;
    int _seconds = 0;
};

// "m:ss" of whole seconds, without a clamp.
QString voiceTimeLabel(int seconds);

}  // namespace corvena::ui
