#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/release/installed_version.h"
#include "core/release/update_file_download.h"
#include "core/release/update_handoff.h"
#include "core/release/windows_release.h"
#include "ui/kit/owned_task.h"

class QNetworkAccessManager;

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the update page uses of the app.
struct WindowsUpdateServices {
    QPointer<repository::SocialRepository> repository;
    std::function<QCoro::Task<release::InstalledVersion>()> installedVersion;
    // The operating system's version text ("10.0.<build>…").
    std::function<QString()> osVersion;
    QString updateFolder;
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(30);
    // The certificates the download trusts; the system's when none.
    std::optional<QSslConfiguration> tls;
    release::UpdateHandoff::Services handoff;
    // Opened from the settings rather than by the required-update prompt: a
    // required update then still lets the user go back and check again.
    bool fromSettings = false;
};

// The Windows update page: checks the installed version and the newest
// release, downloads and verifies the release's file and hands it over.
class WindowsUpdatePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings")
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool hasRelease READ hasRelease NOTIFY changed)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY changed)
    Q_PROPERTY(bool requiresUpdate READ requiresUpdate NOTIFY changed)
    Q_PROPERTY(bool buildUnsupported READ buildUnsupported NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString installedText READ installedText NOTIFY changed)
    Q_PROPERTY(QString unsupportedText READ unsupportedText NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString installLabel READ installLabel NOTIFY changed)
    // −1 while the total is not known, else received / total in 0..1.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString verifiedText READ verifiedText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canRecheck READ canRecheck NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)

public:
    static constexpr const char* kTitle = "检查更新";

    explicit WindowsUpdatePageState(WindowsUpdateServices services, QObject* parent = nullptr);
    ~WindowsUpdatePageState() override;

    bool checking() const { return _checking; }
    bool hasRelease() const { return _release.has_value(); }
    bool hasUpdate() const;
    bool requiresUpdate() const;
    bool buildUnsupported() const;
    QString headline() const;
    QString installedText() const;
    QString unsupportedText() const;
    QString notes() const;
    bool busy() const { return _busy; }
    QString installLabel() const;
    double progress() const;
    QString progressText() const;
    QString verifiedText() const;
    QString error() const { return _error; }
    const QString& verifiedFile() const { return _verifiedFile; }
    bool canRecheck() const { return !_checking && !_busy && canGoBack(); }
    bool canGoBack() const { return _services.fromSettings || !requiresUpdate(); }

    Q_INVOKABLE void recheck();
    Q_INVOKABLE void startInstall();
    Q_INVOKABLE void leave();
    OwnedTask<void> check();
    OwnedTask<void> install();
    // The verified update file of a release, downloaded when needed.
    OwnedTask<QString> download(release::WindowsRelease release);

signals:
    void changed();
    void progressChanged();
    void closeRequested();

private:
    std::optional<std::int64_t> currentBuild() const;

    WindowsUpdateServices _services;
    std::unique_ptr<QNetworkAccessManager> _network;
    bool _checking = true;
    std::optional<release::InstalledVersion> _installed;
    std::optional<release::WindowsRelease> _release;
    bool _busy = false;
    std::int64_t _received = 0;
    std::int64_t _total = 0;
    QString _error;
    QString _verifiedFile;
};

}  // namespace corvena::ui
