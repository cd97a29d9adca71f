#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/release/app_release.h"
#include "embedding/binary_messenger.h"

namespace corvena::release {

enum class AppUpdateState { idle, downloading, ready, failed };

// Downloads a mobile package through the host's update channel and follows
// the download by polling its status every second while it runs. One per
// app, made by the app's root with the app's messenger; `changed` tells
// every listener when something it shows moved.
class AppUpdateManager : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    explicit AppUpdateManager(embedding::BinaryMessenger& messenger,
                              std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                              QObject* parent = nullptr);
    ~AppUpdateManager() override;

    const std::optional<AppRelease>& release() const { return _release; }
    AppUpdateState state() const { return _state; }
    std::int64_t received() const { return _received; }
    std::int64_t total() const { return _total; }
    const std::optional<QString>& path() const { return _path; }
    const std::optional<QString>& error() const { return _error; }
    bool minimized() const { return _minimized; }
    // Whether the status poll runs.
    bool polling() const { return _pollTimer != nullptr; }
    // Whether a status read is on its way.
    bool refreshing() const { return _refreshing; }

    // Starts downloading `release`, unless that version already downloads or
    // is ready. A failing host turns the state to failed.
    QCoro::Task<void> start(AppRelease release);
    // Reads the download's status once; skipped while another read runs.
    QCoro::Task<void> refresh();
    // Stops the download; a failing host call is passed on unchanged.
    QCoro::Task<void> cancel();
    // Hands the downloaded package to the host; passes its failure on.
    QCoro::Task<void> install();
    // Folds the update screen into the bubble, and back.
    void minimize();
    void restore();

signals:
    void changed();

private:
    void stopPolling();
    void startPolling();
    void fail(const std::exception& failure);

    embedding::BinaryMessenger& _messenger;
    std::shared_ptr<api::TimerSource> _timers;
    std::optional<AppRelease> _release;
    AppUpdateState _state = AppUpdateState::idle;
    std::int64_t _received = 0;
    std::int64_t _total = 0;
    std::optional<QString> _path;
    std::optional<QString> _error;
    std::unique_ptr<api::TimerHandle> _pollTimer;
    bool _refreshing = false;
    bool _minimized = false;
    // Each start takes a new number, so a late answer of an earlier start
    // leaves the newer download alone.
    std::uint64_t _startGeneration = 0;
};

}  // namespace corvena::release
