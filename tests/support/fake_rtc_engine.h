// A media engine for tests: it records every call, fails the operations it is
// told to fail, and lets the test raise any engine event.
#pragma once

#include <QStringList>
#include <map>
#include <memory>

#include "core/api/async_result.h"
#include "core/calls/rtc_engine.h"

namespace corvena::testing {

// Plays a media engine without any media: operations become entries in a Script that the test
// shares with all engines of one factory. Logged calls go through record(), which writes the entry
// and then throws if the script holds an error code for that operation. The test reaches the
// newest engine through `last` and calls its registered handler to imitate engine events. Local
// and remote feeds belong to the engine and end with it.
class FakeRtcEngine final : public calls::RtcEngine {
public:
    // What every engine made by one factory shares with the test.
    struct Script {
        QStringList calls;                // "initialize", "joinChannel 7 chan", ... of every engine, in order
        std::map<QString, int> failures;  // operation name -> RTC error code
        int created = 0;
        int released = 0;
        FakeRtcEngine* last = nullptr;  // the newest engine
        calls::ChannelMediaOptions lastOptions;
        // When set, initialisation waits until it is decided.
        std::shared_ptr<api::AsyncResult<bool>> holdInitialize;
    };

    explicit FakeRtcEngine(std::shared_ptr<Script> script) : _script(std::move(script)) {
        ++_script->created;
        _script->last = this;
    }
    ~FakeRtcEngine() override {
        // A newer engine may have taken over `last`, so an engine clears it only while it still
        // points to itself. Otherwise destroying an old engine late would hide its successor from
        // the test.
        if (_script->last == this) {
            _script->last = nullptr;
        }
    }

    static calls::RtcEngineFactory factory(std::shared_ptr<Script> script) {
        return [script] { return std::make_unique<FakeRtcEngine>(script); };
    }

    const calls::RtcEventHandler& handler() const { return _handler; }
    bool released() const { return _released; }

    QCoro::Task<> initialize(calls::RtcEngineContext context) override {
        record(QStringLiteral("initialize ") + context.appId);
        // By now the call is logged and has passed the failure check: a held start is visible in
        // the log, and a scripted failure comes without any wait.
        if (auto hold = _script->holdInitialize) {
            auto waiting = api::AsyncResult<bool>::wait(hold);
            co_await waiting;
        }
    }
    QCoro::Task<> release() override {
        record(QStringLiteral("release"));
        // Not reached when "release" is set to fail, so the flag and the count cover successful
        // releases alone.
        _released = true;
        ++_script->released;
        co_return;
    }
    void registerEventHandler(calls::RtcEventHandler handler) override { _handler = std::move(handler); }
    QCoro::Task<> enableAudio() override {
        record(QStringLiteral("enableAudio"));
        co_return;
    }
    QCoro::Task<> muteLocalAudioStream(bool muted) override {
        // Flags are logged as digits, so muting gives "muteLocalAudioStream 1" and unmuting
        // "muteLocalAudioStream 0".
        record(QStringLiteral("muteLocalAudioStream ") + QString::number(int(muted)));
        co_return;
    }
    QCoro::Task<> enableVideo() override {
        record(QStringLiteral("enableVideo"));
        co_return;
    }
    QCoro::Task<> startPreview() override {
        record(QStringLiteral("startPreview"));
        co_return;
    }
    QCoro::Task<> enableLocalVideo(bool enabled) override {
        record(QStringLiteral("enableLocalVideo ") + QString::number(int(enabled)));
        co_return;
    }
    QCoro::Task<> setDefaultAudioRouteToSpeakerphone(bool speaker) override {
        record(QStringLiteral("setDefaultAudioRouteToSpeakerphone ") + QString::number(int(speaker)));
        co_return;
    }
    QCoro::Task<> setEnableSpeakerphone(bool speaker) override {
        record(QStringLiteral("setEnableSpeakerphone ") + QString::number(int(speaker)));
        co_return;
    }
    QCoro::Task<> switchCamera() override {
        record(QStringLiteral("switchCamera"));
        co_return;
    }
    QCoro::Task<> joinChannel(QString token, QString channel, std::uint32_t uid,
                              calls::ChannelMediaOptions options) override {
        Q_UNUSED(token);
        // Stored before record() can throw, so the test can read the options even of a join that
        // fails.
        _script->lastOptions = options;
        record(QStringLiteral("joinChannel %1 %2").arg(uid).arg(channel));
        co_return;
    }
    QCoro::Task<> updateChannelMediaOptions(calls::ChannelMediaOptions options) override {
        _script->lastOptions = options;
        record(QStringLiteral("updateChannelMediaOptions"));
        co_return;
    }
    QCoro::Task<> renewToken(QString token) override {
        record(QStringLiteral("renewToken ") + token);
        co_return;
    }
    QCoro::Task<> leaveChannel() override {
        record(QStringLiteral("leaveChannel"));
        co_return;
    }
    calls::VideoFeed* localVideo() override { return &_local; }
    calls::VideoFeed* remoteVideo(std::uint32_t uid) override {
        // Indexing adds an empty entry for a uid not asked for before, which is filled below.
        // Later calls with that uid return the same feed.
        auto& feed = _remote[uid];
        if (!feed) {
            feed = std::make_unique<calls::VideoFeed>();
        }
        return feed.get();
    }

private:
    // Records the call, then fails it when the script says so.
    void record(const QString& call) {
        // Logged ahead of the lookup, so a failed attempt still appears in the list.
        _script->calls.append(call);
        // Only the first word is the key: "joinChannel 7 chan" is looked up as "joinChannel", so a
        // failure applies whatever the arguments are.
        const QString name = call.section(u' ', 0, 0);
        const auto failure = _script->failures.find(name);
        if (failure != _script->failures.end()) {
            throw calls::RtcException(failure->second, name.toStdString() + " failed");
        }
    }

    std::shared_ptr<Script> _script;
    calls::RtcEventHandler _handler;
    bool _released = false;
    calls::VideoFeed _local;
    std::map<std::uint32_t, std::unique_ptr<calls::VideoFeed>> _remote;
};

}  // namespace corvena::testing
