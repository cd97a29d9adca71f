#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvena::release {

namespace detail {
// Fires once, when the flush ends or the limit passes, whichever is first.
class FlushWaiter : public QObject {
    Q_OBJECT
public:
    void finish() {
        if (!_done) {
            _done = true;
            emit done();
        }
    }
    bool finished() const { return _done; }
signals:
    void done();

private:
    bool _done = false;
};
}  // namespace detail

// A program to start detached: its path and its arguments.
struct DetachedStart {
    QString program;
    QStringList arguments;
    bool operator==(const DetachedStart&) const = default;
};

// Hands a verified update file over and ends the app: an archive goes to a
// copy of the update installer beside the program, an installer release to
// its own silent installer after its publisher check. Before anything starts
// the repository is flushed, waiting at most `flushLimit`. Failures throw
// std::runtime_error with the text shown after "更新失败：".
class UpdateHandoff {
public:
    static constexpr const char* kNoUpdater = "更新器不存在，请重新安装完整版本";
    static constexpr const char* kNoSigner = "未配置更新发布者证书指纹，无法安装更新包";
    static constexpr const char* kBadSigner = "Windows 发布者证书指纹无效";
    static constexpr const char* kAuthenticodeFailed = "Windows 安装包 Authenticode 签名或发布者证书验证失败";

    struct Services {
        QString programFolder;
        QString tempFolder;
        std::int64_t processId = 0;
        // The publisher certificate digest built into the app.
        QString signerSha256;
        std::function<QCoro::Task<void>()> flush;
        std::chrono::milliseconds flushLimit = std::chrono::seconds(5);
        // Starts a detached process; false when it could not start.
        std::function<bool(const DetachedStart&)> startDetached;
        // Runs a process to its end and answers its exit code (−1: did not run).
        std::function<QCoro::Task<int>(QString program, QStringList arguments)> run;
        std::function<void(int code)> exit;
    };

    // "CorvenaUpdater" and "Corvena" with this platform's program suffix.
    static QString updaterName();
    static QString programName();

    explicit UpdateHandoff(Services services);

    // The update installer's command line for an archive.
    DetachedStart archiveStart(const QString& updaterCopy, const QString& zipPath,
                               const QString& sha256) const;
    // The PowerShell check of an installer's publisher.
    static QStringList authenticodeArguments(const QString& installerPath, const QString& signerSha256);

    QCoro::Task<void> handArchive(QString zipPath, QString sha256);
    QCoro::Task<void> handInstaller(QString installerPath, QString releaseSigner);

private:
    QCoro::Task<void> flushBounded();

    Services _services;
};

}  // namespace corvena::release
