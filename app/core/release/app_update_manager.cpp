/*
 * Follows a package download that the host carries out, keeping the last reported state, byte
 * counts, path and error. start hands the release to the host and then starts a repeating timer
 * whose ticks call refresh, which stops the timer once the host reports anything but downloading.
 * The manager may be gone or hold another release when a host call returns. A QPointer, the start
 * generation and a copy of the release asked about therefore decide whether a late answer still
 * counts.
 */
#include "core/release/app_update_manager.h"

#include <QPointer>
#include <cmath>
#include <limits>

#include "core/desktop/host_call.h"
#include "core/release/app_update_download.h"

namespace corvena::release {

namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

// Integers travel as 32-bit values when they fit, as the host expects.
EncodableValue channelInteger(std::int64_t value) {
    // 2147483647 still travels as a 32-bit value, 2147483648 as a 64-bit one.
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
        return EncodableValue(static_cast<std::int32_t>(value));
    }
    return EncodableValue(value);
}

EncodableValue versionArguments(const AppRelease& release) {
    return EncodableMap{{"version", channelInteger(release.versionCode())}};
}

// A number of the status answer as an integer; none when absent or no number.
std::optional<std::int64_t> numberOf(const EncodableValue& answer, const char* key) {
    const EncodableValue* value = answer.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto whole = value->integer()) {
        return whole;
    }
    // The fraction is cut off, so 1536.7 becomes 1536. The bound lies just below 2^63, beyond
    // which the cast would be undefined; infinities and NaN are refused too.
    if (const auto* real = value->getIf<double>()) {
        // Only values an int64 can hold; the rest reads as missing.
        if (std::isfinite(*real) && std::abs(*real) < 9.2e18) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

std::optional<QString> textOf(const EncodableValue& answer, const char* key) {
    const EncodableValue* value = answer.find(key);
    // A value of another type reads as missing, just like an absent key.
    const std::string* text = value != nullptr ? value->getIf<std::string>() : nullptr;
    return text != nullptr ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

// A missing or unknown word reads as idle, which also makes refresh stop the poll.
AppUpdateState stateOf(const std::optional<QString>& text) {
    if (text == QLatin1String("ready")) {
        return AppUpdateState::ready;
    }
    if (text == QLatin1String("downloading")) {
        return AppUpdateState::downloading;
    }
    if (text == QLatin1String("failed")) {
        return AppUpdateState::failed;
    }
    return AppUpdateState::idle;
}

}  // namespace

// The messenger is held by reference and must outlive the manager.
AppUpdateManager::AppUpdateManager(embedding::BinaryMessenger& messenger,
                                   std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent), _messenger(messenger), _timers(std::move(timers)) {}

AppUpdateManager::~AppUpdateManager() = default;

void AppUpdateManager::stopPolling() {
    // polling() looks at this same pointer, so it turns false here.
    _pollTimer.reset();
}

void AppUpdateManager::startPolling() {
    // The tick holds a QPointer, not a bare this, so one that comes after the manager's end does
    // nothing. A tick during a slow read is harmless, because refresh returns at once while
    // another read runs.
    const QPointer<AppUpdateManager> self(this);
    _pollTimer = _timers->start(kPollInterval, true, [self] {
        if (self) {
            QCoro::connect(self->refresh(), self.data(), [] {});
        }
    });
}

// The byte counts and the path stay as last reported; only the state and the error text change.
void AppUpdateManager::fail(const std::exception& failure) {
    _state = AppUpdateState::failed;
    _error = QString::fromUtf8(failure.what());
    emit changed();
}

QCoro::Task<void> AppUpdateManager::start(AppRelease release) {
    // A failed or idle download of the same version is not busy, so it can be started again.
    const bool busy = _state == AppUpdateState::downloading || _state == AppUpdateState::ready;
    if (_release && _release->versionCode() == release.versionCode() && busy) {
        co_return;
    }
    const QPointer<AppUpdateManager> self(this);
    // If a second start raises the number from 1 to 2 while the first still waits for the host,
    // the first finds 1 != 2 afterwards and returns without starting a poll or reporting a
    // failure.
    const std::uint64_t generation = ++_startGeneration;
    _release = release;
    // The published size stands as the total until the host reports its own.
    _total = release.sizeBytes();
    _received = 0;
    _error.reset();
    _state = AppUpdateState::downloading;
    emit changed();

    try {
        // A timer left from an earlier start would ask about the new version before the host has
        // answered this request.
        stopPolling();
        auto call = desktop::callHost(_messenger, AppUpdateDownload::kChannel, "startDownload",
                                      EncodableMap{{"version", channelInteger(release.versionCode())},
                                                   {"url", release.downloadUrl().toStdString()},
                                                   {"size", channelInteger(release.sizeBytes())},
                                                   {"sha256", release.sha256().toStdString()}});
        co_await std::move(call);
        if (!self || generation != _startGeneration) {
            co_return;
        }
        // A poll started meanwhile would run twice.
        stopPolling();
        startPolling();
        // Reads the status at once instead of waiting a full interval for the first tick.
        auto first = refresh();
        co_await std::move(first);
    } catch (const std::exception& failure) {
        if (self && generation == _startGeneration) {
            fail(failure);
        }
    }
}

QCoro::Task<void> AppUpdateManager::refresh() {
    if (!_release || _refreshing) {
        co_return;
    }
    const QPointer<AppUpdateManager> self(this);
    // A copy, because _release may be replaced while the host answers. It is compared as a whole,
    // so a changed release with the same version code also counts as another one.
    const AppRelease asked = *_release;
    _refreshing = true;
    try {
        auto call = desktop::callHost(_messenger, AppUpdateDownload::kChannel, "downloadStatus",
                                      versionArguments(asked));
        const EncodableValue answer = co_await std::move(call);
        if (!self) {
            co_return;
        }
        // Cleared before the comparison below: returning with the flag still set would make every
        // later refresh skip itself.
        _refreshing = false;
        // The answer is about a download that is no longer the one held.
        if (!_release || *_release != asked) {
            co_return;
        }
        // The old values are kept for comparison, so a poll that brings nothing new emits no
        // signal.
        const auto received = _received;
        const auto total = _total;
        const auto path = _path;
        const auto state = _state;
        const auto error = _error;

        // A count missing from the answer keeps its last value, while a missing path or error
        // clears the one held.
        _received = numberOf(answer, "received").value_or(_received);
        _total = numberOf(answer, "total").value_or(_total);
        _path = textOf(answer, "path");
        _error = textOf(answer, "error");
        _state = stateOf(textOf(answer, "state"));
        if (_state != AppUpdateState::downloading) {
            stopPolling();
        }
        if (received != _received || total != _total || path != _path || state != _state || error != _error) {
            emit changed();
        }
    } catch (const std::exception& failure) {
        if (!self) {
            co_return;
        }
        _refreshing = false;
        if (!_release || *_release != asked) {
            co_return;
        }
        // One failed status read ends the polling and marks the download failed; it is not retried
        // by the timer.
        stopPolling();
        fail(failure);
    }
}

QCoro::Task<void> AppUpdateManager::cancel() {
    if (!_release) {
        co_return;
    }
    const QPointer<AppUpdateManager> self(this);
    stopPolling();
    auto call = desktop::callHost(_messenger, AppUpdateDownload::kChannel, "cancelDownload",
                                  versionArguments(*_release));
    co_await std::move(call);
    if (!self) {
        co_return;
    }
    // Reached only when the host call succeeds. The release itself is kept, and as idle is not
    // busy, the same version can be started again.
    _state = AppUpdateState::idle;
    _received = 0;
    _path.reset();
    emit changed();
}

QCoro::Task<void> AppUpdateManager::install() {
    // The path comes from the host's status answer, so without one there is nothing to install.
    if (!_path) {
        co_return;
    }
    auto call = AppUpdateDownload::install(_messenger, *_path);
    co_await std::move(call);
}

void AppUpdateManager::minimize() {
    // Only the flag changes; the download and its poll carry on.
    _minimized = true;
    emit changed();
}

void AppUpdateManager::restore() {
    _minimized = false;
    emit changed();
}

}  // namespace corvena::release
