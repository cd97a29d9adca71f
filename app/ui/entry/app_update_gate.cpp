/*
 * Merges two sources into what the update screen and the bubble show: the release check, which
 * arrives through setRelease and setChecking, and the update manager, whose state _updateChanged
 * copies on its changed signal. The getters compute texts and flags on demand from those fields
 * and partly from the manager itself, so a write to a field has to be followed by changed() for
 * the view to read them again. User actions run the other way, to the manager.
 */
#include "ui/entry/app_update_gate.h"

#include <QPointer>
#include <algorithm>

#include "core/release/app_update_manager.h"

namespace corvena::ui {

namespace {

using release::AppUpdateState;

QString megabytes(std::int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

}  // namespace

AppUpdateGate::AppUpdateGate(release::AppUpdateManager& updates, std::function<void()> recheck,
                             QObject* parent)
    : QObject(parent), _updates(updates), _recheck(std::move(recheck)) {
    connect(&_updates, &release::AppUpdateManager::changed, this, &AppUpdateGate::_updateChanged);
}

void AppUpdateGate::setRelease(std::optional<release::AppRelease> release,
                               std::optional<release::InstalledVersion> installed) {
    _release = std::move(release);
    _installed = std::move(installed);
    emit changed();
}

void AppUpdateGate::setChecking(bool checking) {
    if (checking != _checking) {
        _checking = checking;
        emit changed();
    }
}

void AppUpdateGate::_updateChanged() {
    _updateMinimized = _updates.minimized();
    const auto& held = _updates.release();
    // Also true while no release is set. Once the manager's release is adopted below, the version
    // codes match and the next call no longer takes this branch.
    const bool startedElsewhere = held && (!_release || held->versionCode() != _release->versionCode());
    if (startedElsewhere) {
        _release = held;
        // Set before changed() goes out, because the manager's own flag may still be false and the
        // full screen would show first.
        _updateMinimized = true;
    }
    _downloading = _updates.state() == AppUpdateState::downloading;
    _receivedBytes = _updates.received();
    _totalBytes = _updates.total();
    _error = _updates.error();
    emit changed();
    // A download started elsewhere shows as the bubble, and stays folded
    // through the manager's next changes until the user opens it.
    if (startedElsewhere && !_updates.minimized()) {
        // Comes last: if the manager signals from inside this call, the nested _updateChanged
        // finds the release already adopted and does not fold again.
        _updates.minimize();
    }
}

// Just the skipped code is held back: after skipping 12, a release 13 that offers an update shows
// again.
bool AppUpdateGate::offered() const {
    return _release && _installed && _release->versionCode() != _skippedVersionCode &&
           _release->offersUpdate(_installed->versionCode());
}

// Ignores the skipped version code, so later() cannot hide an update that must be installed.
bool AppUpdateGate::required() const {
    return _release && _installed && _release->requiresUpdate(_installed->versionCode());
}

bool AppUpdateGate::screenVisible() const {
    const bool isRequired = required();
    // A required update shows even when the minimised flag is set; bubbleVisible excludes that
    // case, so the two are not shown together.
    return (isRequired || offered()) && (!_updateMinimized || isRequired);
}

bool AppUpdateGate::bubbleVisible() const {
    return _updateMinimized && !required() && _updates.release().has_value();
}

QString AppUpdateGate::title() const {
    return required() ? QStringLiteral("需要更新才能继续使用") : QStringLiteral("发现新版本");
}

QString AppUpdateGate::versionsText() const {
    if (!_release || !_installed) {
        return {};
    }
    return QStringLiteral("当前版本：%1 (%2)\n更新版本：%3 (%4)")
        .arg(_installed->versionName())
        .arg(_installed->versionCode())
        .arg(_release->versionName())
        .arg(_release->versionCode());
}

QString AppUpdateGate::notes() const {
    return _release ? _release->notes() : QString();
}

bool AppUpdateGate::notesVisible() const {
    return !notes().trimmed().isEmpty();
}

QString AppUpdateGate::sizeText() const {
    return _release ? QStringLiteral("安装包 ") + megabytes(_release->sizeBytes()) + QStringLiteral(" MB")
                    : QString();
}

QString AppUpdateGate::progressText() const {
    return QStringLiteral("下载更新：") + megabytes(_receivedBytes) + QStringLiteral(" / ") +
           megabytes(_totalBytes) + QStringLiteral(" MB");
}

qreal AppUpdateGate::progress() const {
    if (_totalBytes <= 0) {
        return 0;
    }
    // 3 of 12 MB give 0.25, which percentText shows as "25.0%"; more bytes than the total stay at
    // 1.
    return std::clamp(static_cast<double>(_receivedBytes) / static_cast<double>(_totalBytes), 0.0, 1.0);
}

QString AppUpdateGate::percentText() const {
    if (_totalBytes <= 0) {
        return {};
    }
    return QString::number(progress() * 100.0, 'f', 1) + QLatin1Char('%');
}

// The manager may hold a finished download of another release, so its state alone is not enough:
// with a differing version code, download() starts the release on offer instead of installing.
bool AppUpdateGate::managerReadyForRelease() const {
    return _release && _updates.state() == AppUpdateState::ready && _updates.release() &&
           _updates.release()->versionCode() == _release->versionCode();
}

QString AppUpdateGate::downloadText() const {
    if (_downloading) {
        return QStringLiteral("正在下载并校验…");
    }
    return managerReadyForRelease() ? QStringLiteral("下载完成，立即安装") : QStringLiteral("下载更新");
}

QString AppUpdateGate::recheckText() const {
    return _checking ? QStringLiteral("检查中…") : QStringLiteral("重新检查");
}

QString AppUpdateGate::bubbleText() const {
    switch (_updates.state()) {
        case AppUpdateState::ready:
            return QStringLiteral("下载完成，点击安装");
        case AppUpdateState::failed:
            return QStringLiteral("下载异常，点击重试");
        case AppUpdateState::idle:
            return QStringLiteral("下载已取消，点击继续");
        case AppUpdateState::downloading:
            break;
    }
    return QStringLiteral("Corvena 更新下载中");
}

bool AppUpdateGate::bubbleProgressVisible() const {
    return _updates.state() == AppUpdateState::downloading;
}

void AppUpdateGate::download() {
    QCoro::connect(_download(), this, [] {});
}

OwnedTask<void> AppUpdateGate::_download() {
    if (!_release || _downloading) {
        co_return;
    }
    const QPointer<AppUpdateGate> self(this);
    release::AppUpdateManager& updates = _updates;
    // Set before the first suspension, so a second call returns at the check above.
    // managerReadyForRelease() asks the manager and not this flag, so a finished download is still
    // recognised.
    _downloading = true;
    _error.reset();
    _receivedBytes = 0;
    _totalBytes = _release->sizeBytes();
    emit changed();
    try {
        if (managerReadyForRelease()) {
            auto installing = updates.install();
            co_await std::move(installing);
        } else {
            auto starting = updates.start(*_release);
            co_await std::move(starting);
        }
    } catch (const std::exception& failure) {
        if (self) {
            // Stays until the manager's next change, when _updateChanged replaces it with the
            // manager's own error.
            _error = QString::fromUtf8(kDownloadFailed) + QString::fromUtf8(failure.what());
        }
    }
    if (self) {
        // Taken from the manager rather than cleared, since a download may still be running there
        // when the task returns.
        _downloading = updates.state() == AppUpdateState::downloading;
        emit changed();
    }
}

void AppUpdateGate::later() {
    if (!_release || !canPutOff()) {
        return;
    }
    _skippedVersionCode = _release->versionCode();
    emit changed();
}

void AppUpdateGate::cancel() {
    QCoro::connect(cancelDownload(), this, [] {});
}

OwnedTask<void> AppUpdateGate::cancelDownload() {
    const QPointer<AppUpdateGate> self(this);
    try {
        auto cancelling = _updates.cancel();
        co_await std::move(cancelling);
    } catch (const std::exception& failure) {
        // The download goes on as it was; the screen says why it could not stop.
        if (self) {
            _error = QString::fromUtf8(failure.what());
            emit changed();
        }
    }
}

void AppUpdateGate::minimize() {
    if (!required()) {
        _updates.minimize();
    }
}

void AppUpdateGate::back() {
    minimize();
}

void AppUpdateGate::restoreFromBubble() {
    _updates.restore();
    // _updateChanged may have set this flag on its own, so it is cleared here without relying on
    // the manager's signal.
    _updateMinimized = false;
    emit changed();
}

void AppUpdateGate::recheck() {
    if (canRecheck() && _recheck) {
        _recheck();
    }
}

}  // namespace corvena::ui
