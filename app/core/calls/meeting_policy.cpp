#include "core/calls/meeting_policy.h"

#include <QDebug>

#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_values.h"
#include "core/calls/rtc_engine.h"
#include "core/media/avatar_diagnostics.h"

namespace corvena::calls {

namespace {

// Runs a teardown-style call whose failure does not stop the pass.
QCoro::Task<> ignoringFailure(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[RuvexRTC]" << what
                           << "failed:" << media::AvatarDiagnostics::redact(QString::fromUtf8(error.what()));
    }
}

// Options that name only the fields a step sets.
ChannelMediaOptions options() {
    return ChannelMediaOptions{};
}

}  // namespace

MeetingPolicy::MeetingPolicy(CallController& calls, MeetingPolicyHooks hooks,
                             std::shared_ptr<api::TimerSource> timers, std::shared_ptr<const Clock> clock)
    : _calls(calls),
      _hooks(std::move(hooks)),
      _timers(timers ? std::move(timers) : api::TimerSource::qt()),
      _clock(clock ? std::move(clock) : Clock::system()) {}

MeetingPolicy::~MeetingPolicy() {
    *_gone = true;
    _muteRetry.reset();
}

void MeetingPolicy::useLiveKit(LiveKitMeetingSession* session) {
    _session = session;
    _engine = nullptr;
}

void MeetingPolicy::useEngine(RtcEngine* engine) {
    _engine = engine;
    _session = nullptr;
}

void MeetingPolicy::resetForRetry() {
    _revision.reset();
    _qualityTier.reset();
    _lastCanSpeak.reset();
}

bool MeetingPolicy::alive() const {
    return !*_gone && (!_hooks.alive || _hooks.alive());
}

void MeetingPolicy::notice(const QString& text) {
    if (alive() && _hooks.notice) {
        _hooks.notice(text);
    }
}

int MeetingPolicy::participantCount() const {
    return meeting::participantCount(_calls);
}

QCoro::Task<> MeetingPolicy::apply() {
    const auto gone = _gone;
    try {
        auto pass = runPass();
        co_await std::move(pass);
    } catch (const std::exception& error) {
        // The pass ends here; the revision it stored keeps it from repeating.
        qDebug().noquote() << "[RuvexRTC] meeting policy pass ended:"
                           << media::AvatarDiagnostics::redact(QString::fromUtf8(error.what()));
    }
    if (!*gone && _hooks.changed) {
        _hooks.changed();
    }
}

QCoro::Task<> MeetingPolicy::stopOwnShare() {
    _media.screenSharing = false;
    _media.screenSharePaused = false;
    if (_session) {
        auto stopping = ignoringFailure(_session->stopScreenShare(), "screen share stop");
        co_await std::move(stopping);
    } else if (auto engine = _engine) {
        // The engine's screen capture stops with its screen track.
        auto screenOff = options();
        screenOff.publishScreenTrack = false;
        screenOff.publishCameraTrack = _media.canPublish && _media.cameraOn;
        auto stopping = ignoringFailure(engine->updateChannelMediaOptions(screenOff), "screen capture stop");
        co_await std::move(stopping);
    }
}

QCoro::Task<> MeetingPolicy::cameraOff() {
    _media.cameraOn = false;
    if (_session) {
        auto off = ignoringFailure(_session->setCameraEnabled(false, participantCount()), "camera off");
        co_await std::move(off);
    } else if (auto engine = _engine) {
        auto off = engine->enableLocalVideo(false);
        co_await std::move(off);
        auto cameraTrack = options();
        cameraTrack.publishCameraTrack = false;
        auto update = engine->updateChannelMediaOptions(cameraTrack);
        co_await std::move(update);
    }
}

// The microphone is never left sending against the host's order: a refused
// mute is tried again until it holds or the page ends.
QCoro::Task<> MeetingPolicy::enforceMicrophoneMuted(bool pushOptions) {
    const auto gone = _gone;
    try {
        if (_session) {
            auto off = _session->setMicrophoneEnabled(false);
            co_await std::move(off);
        } else if (auto engine = _engine) {
            auto mute = engine->muteLocalAudioStream(true);
            co_await std::move(mute);
            if (pushOptions) {
                auto microphone = options();
                microphone.publishMicrophoneTrack = false;
                auto update = engine->updateChannelMediaOptions(microphone);
                co_await std::move(update);
            }
        }
        if (!*gone) {
            _muteRetry.reset();
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << "[RuvexRTC] microphone mute refused, trying again:"
                           << media::AvatarDiagnostics::redact(QString::fromUtf8(error.what()));
        if (!*gone) {
            scheduleMuteRetry(pushOptions);
        }
    }
}

void MeetingPolicy::scheduleMuteRetry(bool pushOptions) {
    if (!alive()) {
        return;
    }
    const auto gone = _gone;
    _muteRetry = _timers->start(kMuteRetry, false, [this, gone, pushOptions] {
        // A user who unmuted since (with the permission back) is left alone.
        if (*gone || !alive() || !_media.microphoneMuted) {
            return;
        }
        QCoro::Task<> retry = enforceMicrophoneMuted(pushOptions);
        Q_UNUSED(retry);
    });
}

QCoro::Task<> MeetingPolicy::runPass() {
    if (!alive() || !_calls.isGroup() || !_calls.accepted() || !_calls.call()) {
        co_return;
    }
    const auto gone = _gone;
    // 1. Revision gate.
    const auto revision = map::integer(*_calls.call(), "revision");
    if (revision && _revision && *_revision == revision) {
        co_return;
    }
    _revision = revision;
    const auto self = meeting::self(_calls);
    const bool canSpeak = _calls.groupCanSpeak();
    const bool canShare = meeting::canShareScreen(_calls);
    const int threshold = meeting::audioOnlyDefaultThreshold(_calls);
    const bool manager = _calls.canManageGroupMeeting();
    const bool liveKit = _session != nullptr;

    // 2. Audio-only default for a large audience.
    if (!_audioOnlyDefaultApplied && threshold > 0 && !manager && !canSpeak && !_media.cameraOn &&
        !_media.screenSharing && participantCount() > threshold) {
        _audioOnlyDefaultApplied = true;
        setAudioOnlyMode(true, true);
    }

    // 3. Quality tier.
    const auto tier = meeting::videoQualityTier(_calls);
    if (tier && tier != _qualityTier) {
        const bool seenBefore = _qualityTier.has_value();
        _qualityTier = tier;
        if (seenBefore) {
            if (liveKit && _session) {
                auto profile = _session->applyVideoProfile(meeting::videoProfile(_calls), participantCount());
                co_await std::move(profile);
                if (*gone) {
                    co_return;
                }
            }
            if (!manager) {
                notice(QStringLiteral("主持人已将会议画质切换为「") + meeting::videoQualityLabel(_calls) +
                       QStringLiteral("」"));
            }
        }
    }

    // 4. Screen share no longer allowed.
    if (_media.screenSharing && !canShare) {
        auto stopping = stopOwnShare();
        co_await std::move(stopping);
        if (*gone) {
            co_return;
        }
        if (_hooks.syncScreenStop) {
            auto sync = _hooks.syncScreenStop();
            co_await std::move(sync);
            if (*gone) {
                co_return;
            }
        }
        notice(QStringLiteral("上麦或媒体权限已变更，屏幕共享已停止"));
    }

    // 5. Speak permission.
    if (canSpeak != _lastCanSpeak) {
        const bool known = _lastCanSpeak.has_value();
        _lastCanSpeak = canSpeak;
        if (_media.joined) {
            if (canSpeak) {
                if (liveKit) {
                    _media.canPublish = true;
                } else if (_hooks.renew) {
                    _hooks.renew();
                }
            } else {
                _media.canPublish = false;
                if (!_media.microphoneMuted) {
                    _media.microphoneMuted = true;
                    auto mute = enforceMicrophoneMuted(false);
                    co_await std::move(mute);
                    if (*gone) {
                        co_return;
                    }
                }
                if (_media.cameraOn) {
                    _media.cameraOn = false;
                    if (liveKit) {
                        auto off = ignoringFailure(_session->setCameraEnabled(false, participantCount()),
                                                   "camera off");
                        co_await std::move(off);
                    } else if (auto engine = _engine) {
                        auto off = engine->enableLocalVideo(false);
                        co_await std::move(off);
                    }
                    if (*gone) {
                        co_return;
                    }
                }
                if (auto engine = _engine) {
                    auto audience = options();
                    audience.publishCameraTrack = false;
                    audience.publishMicrophoneTrack = false;
                    audience.clientRole = ClientRole::audience;
                    auto update = engine->updateChannelMediaOptions(audience);
                    co_await std::move(update);
                    if (*gone) {
                        co_return;
                    }
                }
                // After a retry the first pass only learns the permission; nobody took it away.
                if (known) {
                    notice(QStringLiteral("主持人已将你下麦，麦克风已关闭"));
                }
            }
        }
    }

    // 6. Camera.
    if (_media.cameraOn && !canShare) {
        auto off = cameraOff();
        co_await std::move(off);
        if (*gone) {
            co_return;
        }
        notice(QStringLiteral("主持人已关闭已上麦成员的摄像头权限"));
    } else if (_media.cameraOn && self && !map::flag(*self, "cameraEnabled")) {
        auto off = cameraOff();
        co_await std::move(off);
        if (*gone) {
            co_return;
        }
        notice(meeting::videoQuotaExhausted(_calls)
                   ? QStringLiteral("主持人本月视频/投屏额度已用完，摄像头已自动关闭")
                   : QStringLiteral("摄像头已关闭"));
    }

    // 7. Mute all.
    std::optional<IsoTime> mutedAt;
    if (const auto text = map::text(*_calls.call(), "allMutedAt")) {
        mutedAt = IsoTime::parse(text->toStdString());
    }
    if (!manager && mutedAt && mutedAt != _appliedAllMutedAt) {
        _appliedAllMutedAt = mutedAt;
        if (!_media.microphoneMuted) {
            _media.microphoneMuted = true;
            auto mute = enforceMicrophoneMuted(true);
            co_await std::move(mute);
            if (*gone) {
                co_return;
            }
            notice(QStringLiteral("主持人已将全体成员静音"));
        }
    }

    // 8. Speak invitation.
    if (self && map::text(*self, "speakInvitationStatus") == u"pending") {
        const auto expiresText = map::text(*self, "speakInvitationExpiresAt");
        const auto expires = expiresText ? IsoTime::parse(expiresText->toStdString()) : std::nullopt;
        if (expires) {
            const QString key = map::text(*_calls.call(), "callId").value_or(QString()) +
                                QStringLiteral(":") + QString::fromStdString(expires->toIsoUtc());
            const bool foreground = !_hooks.foreground || _hooks.foreground();
            if (key != _shownSpeakInvitation && expires->toUtc() > _clock->now() && foreground) {
                _shownSpeakInvitation = key;
                if (alive() && _hooks.showSpeakInvitation) {
                    _hooks.showSpeakInvitation(expires->toUtc());
                }
            }
        }
    }

    // 9. Own screen share state.
    const QString state = meeting::selfScreenShareState(_calls);
    if (_media.screenSharing && state == u"inactive") {
        auto stopping = stopOwnShare();
        co_await std::move(stopping);
        if (*gone) {
            co_return;
        }
        if (_media.screenStopUnconfirmed && alive()) {
            _media.screenStopUnconfirmed = false;
        } else if (meeting::videoQuotaExhausted(_calls)) {
            notice(QStringLiteral("主持人本月视频/投屏额度已用完，投屏已自动结束"));
        }
    } else if (_media.screenSharing) {
        _media.screenSharePaused = state == u"paused";
        if (_session) {
            auto pausing =
                ignoringFailure(_session->setScreenSharePaused(_media.screenSharePaused), "screen pause");
            co_await std::move(pausing);
        } else if (auto engine = _engine) {
            auto screen = options();
            screen.publishScreenTrack = !_media.screenSharePaused;
            screen.publishCameraTrack = false;
            auto update = engine->updateChannelMediaOptions(screen);
            co_await std::move(update);
        }
    } else if (state == u"inactive" && _media.screenStopUnconfirmed && alive()) {
        _media.screenStopUnconfirmed = false;
    }
}

void MeetingPolicy::setAudioOnlyMode(bool enabled, bool silent) {
    if (enabled == _media.audioOnly) {
        return;
    }
    _media.audioOnly = enabled;
    if (enabled) {
        _media.fullscreenUid.reset();
        _media.fullscreenUserId.reset();
        _media.fullscreenScreenUserId.reset();
    }
    if (_hooks.changed) {
        _hooks.changed();
    }
    if (_session) {
        syncLiveKitSubscriptions();
    } else if (auto engine = _engine) {
        // Received video stops through the subscription options.
        auto video = options();
        video.autoSubscribeVideo = !enabled;
        QCoro::Task<> update =
            ignoringFailure(engine->updateChannelMediaOptions(video), "remote video switch");
        Q_UNUSED(update);
    }
    if (!silent) {
        notice(enabled ? QStringLiteral("已开启省流听会：仅接收清晰语音，暂停接收视频画面")
                       : QStringLiteral("已恢复接收会议画面"));
    }
}

void MeetingPolicy::syncLiveKitSubscriptions() {
    if (!_session) {
        return;
    }
    const bool paused = _media.appDetached || _media.minimized || _media.audioOnly || _media.membersOpen;
    std::optional<QString> focus = _media.fullscreenScreenUserId;
    if (!focus && !_media.preferParticipantsGrid) {
        focus = _media.selectedScreenShareUserId;
    }
    _session->updateSubscriptionPolicy(paused, focus);
}

}  // namespace corvena::calls
