/*
 * Turns a press-and-hold gesture into a recorded voice message. A press starts a delay timer; if
 * it fires while the pointer is still held, recording starts, and a release before that counts as
 * a tap that may toggle voice mode. Release, cancellation, the time limit and loss of permission
 * all end a recording through one finishing step, which either discards the file or hands over a
 * draft. Each such ending resets the shared flags, so the next press starts from a clean state.
 */
#include "ui/chat/composer/voice_input_controller.h"

#include <QDebug>
#include <QFile>
#include <QLineF>

#include "core/media/attachment_files.h"

namespace corvena::ui {

// Minutes are not padded, seconds take two digits: 65 gives "1:05".
QString voiceTimeLabel(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

VoiceInputController::VoiceInputController(std::shared_ptr<api::TimerSource> timers,
                                           std::shared_ptr<const Clock> clock, RecorderFactory recorders,
                                           QObject* parent)
    : QObject(parent),
      _timers(std::move(timers)),
      _clock(std::move(clock)),
      _recorders(std::move(recorders)) {}

VoiceInputController::~VoiceInputController() {
    // The timers go first, since their callbacks use this object and could start or finish a
    // recording during teardown.
    _holdTimer.reset();
    _ticker.reset();
    cancelRecorder();
}

QString VoiceInputController::timeLabel() const {
    return voiceTimeLabel(_seconds);
}

QString VoiceInputController::cardText() const {
    if (_preparing) {
        return QStringLiteral("正在准备麦克风…");
    }
    if (_cancelZone) {
        return QStringLiteral("松开取消发送");
    }
    return QStringLiteral("松开发送 · 上滑取消 · ") + timeLabel();
}

QString VoiceInputController::barText() const {
    if (_preparing) {
        return QStringLiteral("正在准备麦克风…");
    }
    if (_cancelZone) {
        return QStringLiteral("松开取消语音");
    }
    if (_recording) {
        return QStringLiteral("继续按住 · ");
    }
    return QStringLiteral("按住说话 · 上滑取消");
}

void VoiceInputController::setAllowed(bool allowed) {
    if (allowed == _allowed) {
        return;
    }
    _allowed = allowed;
    if (!allowed) {
        _holdTimer.reset();
        _pointer.reset();
        _holding = false;
        _cancelled = true;
        if (active()) {
            finish(true);
        }
    }
    emit changed();
}

void VoiceInputController::setHandover(Handover handover) {
    _handover = std::move(handover);
    emit changed();
}

// Only one pointer is tracked at a time: a second press is ignored until the first is released,
// cancelled or dropped by `setAllowed`.
void VoiceInputController::pointerDown(int pointerId, qreal x, qreal y, bool tapToggles) {
    if (!allowed() || _pointer || active() || _finishing) {
        return;
    }
    _pointer = pointerId;
    _pressAt = QPointF(x, y);
    _holding = true;
    _tapToggles = tapToggles;
    _cancelled = false;
    _cancelZone = false;
    _holdFired = false;
    _seconds = 0;
    _holdTimer = _timers->start(kHoldDelay, false, [this] { holdFired(); });
    emit changed();
}

void VoiceInputController::pointerMove(int pointerId, qreal x, qreal y) {
    if (_pointer != pointerId || !_holding) {
        return;
    }
    // Once the pointer has strayed too far, the press no longer counts as a tap, even if it comes
    // back.
    if (QLineF(_pressAt, QPointF(x, y)).length() > kTapSlop) {
        _tapToggles = false;
    }
    // y grows downwards, so a positive difference means the pointer rose. The zone is worked out
    // anew on each move, so sliding back down withdraws the cancellation.
    const bool zone = _pressAt.y() - y > kCancelRise;
    if (zone != _cancelZone) {
        _cancelZone = zone;
        emit changed();
    }
}

void VoiceInputController::pointerUp(int pointerId) {
    if (_pointer != pointerId) {
        return;
    }
    _pointer.reset();
    _holdTimer.reset();
    if (!_holdFired) {
        _holding = false;
        if (_tapToggles) {
            toggleVoiceMode();
        }
        emit changed();
        return;
    }
    if (active()) {
        finish(false);
    } else {
        // The recording has already ended, for example at the time limit or because it failed to
        // start, so the release only closes the gesture.
        _holding = false;
        emit changed();
    }
}

void VoiceInputController::pointerCancel(int pointerId) {
    if (_pointer != pointerId) {
        return;
    }
    _pointer.reset();
    _holdTimer.reset();
    if (active()) {
        finish(true);
    } else {
        _holding = false;
        emit changed();
    }
}

void VoiceInputController::toggleVoiceMode() {
    // Permission is needed to enter voice mode but not to leave it.
    if (active() || _finishing || (!_voiceMode && !allowed())) {
        return;
    }
    _voiceMode = !_voiceMode;
    emit voiceModeToggled(_voiceMode);
    emit changed();
}

void VoiceInputController::leaveVoiceMode() {
    if (_voiceMode && !active() && !_finishing) {
        _voiceMode = false;
        emit changed();
    }
}

void VoiceInputController::holdFired() {
    _holdTimer.reset();
    if (!_holding || !allowed()) {
        return;
    }
    _holdFired = true;
    _preparing = true;
    emit holdStarted();
    emit notice(QString());
    emit changed();
    startRecording();
}

void VoiceInputController::startRecording() {
    _recorder = _recorders();
    // Having no recorder at all is reported like a missing microphone.
    const CaptureAccess access = _recorder ? _recorder->access() : CaptureAccess::missing;
    if (access != CaptureAccess::ready) {
        cancelRecorder();
        reset();
        emit notice(access == CaptureAccess::missing ? QString::fromUtf8(kNoMicrophone)
                                                     : QStringLiteral("需要麦克风权限才能发送语音"));
        return;
    }
    try {
        // The path is stored before the start so that `cancelRecorder` can remove the file if
        // starting throws.
        _path = media::AttachmentFiles::newWindowsVoiceRecordingPath(_clock->now().toMSecsSinceEpoch());
        _recorder->start(_path);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena voice: recording did not start:" << failure.what();
        cancelRecorder();
        reset();
        emit notice(QStringLiteral("录音启动失败，请稍后重试"));
        return;
    }
    // Handlers of the signals sent by `holdFired` may already have ended the hold, so it is
    // checked again before the state becomes recording.
    if (!_holding || _cancelled || !allowed()) {
        cancelRecorder();
        reset();
        return;
    }
    _preparing = false;
    _recording = true;
    _ticker = _timers->start(std::chrono::seconds(1), true, [this] {
        ++_seconds;
        emit changed();
        // At the limit the message is sent as if released. `_pointer` stays set until the real
        // release, so no new press begins under the same finger.
        if (_seconds >= kMaxSeconds) {
            finish(false);
        }
    });
    emit changed();
}

void VoiceInputController::finish(bool cancel) {
    // Noted before the re-entry check, so a cancel that arrives while finishing is still recorded.
    if (cancel) {
        _cancelled = true;
    }
    if (_finishing) {
        return;
    }
    _finishing = true;
    _holding = false;
    _holdTimer.reset();
    _ticker.reset();
    // Still preparing means there is nothing to send, so even a normal release discards the
    // attempt.
    if (!_recording) {
        cancelRecorder();
        reset();
        return;
    }
    if (_cancelled || _cancelZone || !allowed()) {
        cancelRecorder();
        reset();
        return;
    }
    std::optional<VoiceRecording> done;
    try {
        done = _recorder->stop();
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena voice: stopping failed:" << failure.what();
        cancelRecorder();
        reset();
        emit notice(QStringLiteral("语音发送失败，请重试"));
        return;
    }
    _recorder.reset();
    // The recorder's own path wins; the one chosen at the start is the fallback. `_path` is then
    // emptied so that a later `cancelRecorder` cannot delete a file that is being handed over.
    const QString path = done->path.isEmpty() ? std::exchange(_path, QString()) : done->path;
    _path.clear();
    const qint64 size = path.isEmpty() ? 0 : QFile(path).size();
    const qint64 elapsed = done->elapsedMs;
    if (!path.isEmpty() && size >= 1 && elapsed >= kMinimumMs) {
        repository::AttachmentDraft draft;
        const bool wav = path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
        draft.name = QStringLiteral("voice-%1%2")
                         .arg(_clock->now().toMSecsSinceEpoch())
                         .arg(wav ? QStringLiteral(".wav") : QStringLiteral(".m4a"));
        draft.kind = QStringLiteral("audio");
        draft.path = path;
        draft.byteSize = size;
        draft.bytes = QByteArray();
        // Rounds up to whole seconds: 1200 ms gives 2199 / 1000 = 2, while 2000 ms stays 2.
        draft.durationSeconds = (elapsed + 999) / 1000;
        // Copied because `reset` emits `changed`, whose handlers could replace the member.
        // Resetting first also means the receiver finds the controller idle.
        const Handover handover = _handover;
        reset();
        handover(std::move(draft));
        return;
    }
    media::AttachmentFiles::removeWindowsVoiceRecordingFile(path);
    reset();
    // A long enough recording lands here only when its file is absent or empty; otherwise it was
    // too short.
    emit notice(elapsed > kMinimumMs - 1 ? QStringLiteral("录音文件不可用，请重新录制")
                                         : QStringLiteral("录音太短"));
}

void VoiceInputController::cancelRecorder() {
    // Moved out first so that a nested call finds no recorder to cancel twice. The file is removed
    // only after the recorder has been told to stop.
    std::unique_ptr<VoiceRecorder> recorder = std::move(_recorder);
    if (recorder) {
        recorder->cancel();
    }
    media::AttachmentFiles::removeWindowsVoiceRecordingFile(std::exchange(_path, QString()));
}

// Leaves `_voiceMode`, `_pointer` and `_holdFired` alone: the mode outlasts a recording, and a
// pointer still down needs the other two for its release.
void VoiceInputController::reset() {
    _holdTimer.reset();
    _ticker.reset();
    _holding = false;
    _preparing = false;
    _recording = false;
    _finishing = false;
    _cancelled = false;
    _cancelZone = false;
    _seconds = 0;
    emit changed();
}

}  // namespace corvena::ui
