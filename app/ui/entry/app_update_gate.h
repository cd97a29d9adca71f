#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/release/app_release.h"
#include "core/release/installed_version.h"
#include "ui/kit/owned_task.h"

namespace corvena::release {
class AppUpdateManager;
}

namespace corvena::ui {

// The entry gate's update branch: which mobile release is on offer, whether
// it must be installed, the download it mirrors from the update manager, and
// what the update screen and the bubble show. The gate owns it and gives it
// the app's update manager and its own release check.
class AppUpdateGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the entry gate")
    Q_PROPERTY(bool offered READ offered NOTIFY changed)
    Q_PROPERTY(bool required READ required NOTIFY changed)
    Q_PROPERTY(bool screenVisible READ screenVisible NOTIFY changed)
    Q_PROPERTY(bool bubbleVisible READ bubbleVisible NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString versionsText READ versionsText NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool notesVisible READ notesVisible NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(qreal progress READ progress NOTIFY changed)
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
    Q_PROPERTY(bool canMinimize READ canMinimize NOTIFY changed)
    Q_PROPERTY(bool canPutOff READ canPutOff NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString recheckText READ recheckText NOTIFY changed)
    Q_PROPERTY(bool canRecheck READ canRecheck NOTIFY changed)
    Q_PROPERTY(QString bubbleText READ bubbleText NOTIFY changed)
    Q_PROPERTY(bool bubbleProgressVisible READ bubbleProgressVisible NOTIFY changed)

public:
    static constexpr const char* kDownloadFailed = "更新下载或安装未完成：";

    // `recheck` runs the gate's release check (nothing on the desktop).
    AppUpdateGate(release::AppUpdateManager& updates, std::function<void()> recheck,
                  QObject* parent = nullptr);

    // The release on offer and the installed version it is compared with,
    // as the gate's release check found them.
    void setRelease(std::optional<release::AppRelease> release,
                    std::optional<release::InstalledVersion> installed);
    void setChecking(bool checking);

    const std::optional<release::AppRelease>& release() const { return _release; }
    std::int64_t skippedVersionCode() const { return _skippedVersionCode; }
    bool minimized() const { return _updateMinimized; }

    bool offered() const;
    bool required() const;
    bool screenVisible() const;
    bool bubbleVisible() const;
    QString title() const;
    QString versionsText() const;
    QString notes() const;
    bool notesVisible() const;
    QString sizeText() const;
    bool downloading() const { return _downloading; }
    QString progressText() const;
    // "12.5%"; empty while the total is unknown.
    QString percentText() const;
    // Received over total, 0 to 1; progressKnown is false while the total is 0.
    qreal progress() const;
    bool progressKnown() const { return _totalBytes > 0; }
    QString error() const { return _error.value_or(QString()); }
    QString downloadText() const;
    bool canDownload() const { return _release.has_value() && !_downloading; }
    bool canMinimize() const { return !required(); }
    bool canPutOff() const { return !required() && !_downloading; }
    bool checking() const { return _checking; }
    QString recheckText() const;
    bool canRecheck() const { return !_checking && !_downloading; }
    QString bubbleText() const;
    bool bubbleProgressVisible() const;

    // Downloads the release, or installs it once the download is ready.
    Q_INVOKABLE void download();
    OwnedTask<void> _download();
    // "稍后更新": hides the screen until a release with another version code.
    Q_INVOKABLE void later();
    Q_INVOKABLE void cancel();
    OwnedTask<void> cancelDownload();
    // Folds the screen into the bubble (not for a required update).
    Q_INVOKABLE void minimize();
    // A back request on the screen: minimises unless the update is required.
    Q_INVOKABLE void back();
    Q_INVOKABLE void restoreFromBubble();
    Q_INVOKABLE void recheck();

signals:
    void changed();

private:
    void _updateChanged();
    bool managerReadyForRelease() const;

    release::AppUpdateManager& _updates;
    std::function<void()> _recheck;
    std::optional<release::AppRelease> _release;
    std::optional<release::InstalledVersion> _installed;
    std::int64_t _skippedVersionCode = 0;
    bool _downloading = false;
    std::int64_t _receivedBytes = 0;
    std::int64_t _totalBytes = 0;
    bool _updateMinimized = false;
    std::optional<QString> _error;
    bool _checking = false;
};

}  // namespace corvena::ui
