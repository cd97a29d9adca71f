/*
 * Runs an update page: it reads the installed version, asks the repository for the newest release,
 * and on request downloads that release's file and hands it over for installation. The results of
 * a check live in two optionals, and the texts and flags shown are computed from them on every
 * read. Checking and installing are coroutines that may outlast the page, so they hold a guarded
 * pointer to it and test it after waiting before they touch a member. Download progress has its
 * own signal, apart from the one for the other state.
 */
#include "ui/me/settings/windows_update_page_state.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include "core/repository/social_repository.h"

namespace corvena::ui {

namespace {

// Counts 1048576 bytes to the megabyte and keeps one decimal, so 1572864 bytes give "1.5".
QString megabytes(std::int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

QString failureText(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

}  // namespace

WindowsUpdatePageState::WindowsUpdatePageState(WindowsUpdateServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _network(std::make_unique<QNetworkAccessManager>()) {
    QCoro::connect(check(), this, [] {});
}

WindowsUpdatePageState::~WindowsUpdatePageState() = default;

std::optional<std::int64_t> WindowsUpdatePageState::currentBuild() const {
    return release::WindowsRelease::parseWindowsBuild(_services.osVersion ? _services.osVersion()
                                                                          : QString());
}

// An unreadable build number counts as 0, so it fails against any release with a positive minimum.
// Without a release nothing is unsupported.
bool WindowsUpdatePageState::buildUnsupported() const {
    return _release && currentBuild().value_or(0) < _release->minimumWindowsBuild();
}

bool WindowsUpdatePageState::hasUpdate() const {
    return _release && _installed && !buildUnsupported() && _release->offersUpdate(_installed->versionCode());
}

// Ignores the Windows build, unlike hasUpdate(), so both can differ for the same release.
bool WindowsUpdatePageState::requiresUpdate() const {
    return _release && _installed && _release->requiresUpdate(_installed->versionCode());
}

QString WindowsUpdatePageState::headline() const {
    if (!_release) {
        return QStringLiteral("Windows 版本信息暂不可用");
    }
    return hasUpdate() ? QStringLiteral("发现新版本 ") + _release->versionName()
                       : QStringLiteral("当前已是最新版本");
}

QString WindowsUpdatePageState::installedText() const {
    if (!_release) {
        return QStringLiteral("请稍后重试，或从官网下载完整安装包。");
    }
    if (!_installed) {
        return {};
    }
    return QStringLiteral("当前版本：") + _installed->versionName() + QStringLiteral(" (") +
           QString::number(_installed->versionCode()) + QStringLiteral(")");
}

QString WindowsUpdatePageState::unsupportedText() const {
    if (!buildUnsupported()) {
        return {};
    }
    return QStringLiteral("此版本要求 Windows build ") + QString::number(_release->minimumWindowsBuild()) +
           QStringLiteral(" 或更高；当前系统版本不受支持。");
}

QString WindowsUpdatePageState::notes() const {
    return _release && !_release->notes().trimmed().isEmpty() ? _release->notes() : QString();
}

QString WindowsUpdatePageState::installLabel() const {
    return _busy ? QStringLiteral("正在下载并校验…") : QStringLiteral("下载并安装更新");
}

// 30 of 120 bytes give 0.25; the clamp keeps the value at 1 if more arrives than the total
// announced.
double WindowsUpdatePageState::progress() const {
    if (_total <= 0) {
        return -1;
    }
    return std::clamp(static_cast<double>(_received) / static_cast<double>(_total), 0.0, 1.0);
}

QString WindowsUpdatePageState::progressText() const {
    if (_total <= 0) {
        return QStringLiteral("准备下载…");
    }
    return megabytes(_received) + QStringLiteral(" / ") + megabytes(_total) + QStringLiteral(" MB");
}

// The path is stored before the handoff starts, so the text waits for _busy to clear.
QString WindowsUpdatePageState::verifiedText() const {
    return !_busy && !_verifiedFile.isEmpty() ? QStringLiteral("更新包已校验：") + _verifiedFile : QString();
}

void WindowsUpdatePageState::recheck() {
    if (canRecheck()) {
        QCoro::connect(check(), this, [] {});
    }
}

void WindowsUpdatePageState::startInstall() {
    QCoro::connect(install(), this, [] {});
}

void WindowsUpdatePageState::leave() {
    if (canGoBack()) {
        emit closeRequested();
    }
}

OwnedTask<void> WindowsUpdatePageState::check() {
    const QPointer<WindowsUpdatePageState> self(this);
    _checking = true;
    _error.clear();
    emit changed();
    try {
        if (!_services.installedVersion) {
            throw std::runtime_error("installed version unavailable");
        }
        auto asking = _services.installedVersion();
        const release::InstalledVersion installed = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        // Stored before the release is requested, so the installed version stays known when that
        // request fails.
        _installed = installed;
        const QPointer<repository::SocialRepository> repository = _services.repository;
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        auto checking = repository->checkWindowsUpdate();
        std::optional<release::WindowsRelease> offered = co_await std::move(checking);
        if (!self) {
            co_return;
        }
        // An empty answer replaces the earlier release, while an exception skips this line and
        // leaves the earlier one in place.
        _release = std::move(offered);
    } catch (const std::exception& failure) {
        if (!self) {
            co_return;
        }
        _error = QStringLiteral("检查更新失败：") + failureText(failure);
    }
    _checking = false;
    emit changed();
}

OwnedTask<QString> WindowsUpdatePageState::download(release::WindowsRelease release) {
    const QPointer<WindowsUpdatePageState> self(this);
    release::UpdateFileDownload downloader(*_network, _services.updateFolder, _services.stallTimeout,
                                           _services.tls);
    // The extension follows the delivery kind: "installer" gives .exe, any other value .zip.
    // install() makes the same distinction when it picks the handoff.
    release::UpdateFileTarget target{
        QUrl(release.downloadUrl()), release.sizeBytes(), release.sha256(),
        release.delivery() == QLatin1String("installer") ? QStringLiteral(".exe") : QStringLiteral(".zip")};
    // Captures the guarded pointer rather than this, since bytes can be reported after the page is
    // gone.
    const auto progress = [self](std::int64_t received, std::int64_t total) {
        if (self) {
            self->_received = received;
            self->_total = total;
            emit self->progressChanged();
        }
    };
    auto fetching = downloader.fetch(std::move(target), progress);
    co_return co_await std::move(fetching);
}

OwnedTask<void> WindowsUpdatePageState::install() {
    if (!hasUpdate() || _busy) {
        co_return;
    }
    const QPointer<WindowsUpdatePageState> self(this);
    // A copy, because a check still running may replace _release during the download; the file and
    // the hashes handed over must belong to the same release.
    const release::WindowsRelease offered = *_release;
    // Set before the first wait, so a second call returns at the guard above.
    _busy = true;
    _received = 0;
    // A total of 0 makes progress() return -1 until the first report arrives.
    _total = 0;
    _error.clear();
    _verifiedFile.clear();
    emit changed();
    emit progressChanged();
    try {
        auto downloading = download(offered);
        const QString file = co_await std::move(downloading);
        if (!self) {
            co_return;
        }
        // Kept even if the handoff then throws, so the page can show both the file's path and the
        // error.
        _verifiedFile = file;
        emit changed();
        release::UpdateHandoff handoff(_services.handoff);
        if (offered.delivery() == QLatin1String("installer")) {
            auto handingInstaller = handoff.handInstaller(file, offered.signerSha256().value_or(QString()));
            co_await std::move(handingInstaller);
        } else {
            auto handingArchive = handoff.handArchive(file, offered.sha256());
            co_await std::move(handingArchive);
        }
    } catch (const std::exception& failure) {
        if (!self) {
            co_return;
        }
        _error = QStringLiteral("更新失败：") + failureText(failure);
    }
    // Reached after success and failure alike, so the page can start another install.
    if (self) {
        _busy = false;
        emit changed();
    }
}

}  // namespace corvena::ui
