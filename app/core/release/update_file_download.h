#pragma once

#include <qcoro/qcorotask.h>

#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace corvena::release {

// What the update file must be: its address, its length and its digest.
struct UpdateFileTarget {
    QUrl url;
    std::int64_t sizeBytes = 0;
    QString sha256;     // lower-case hex
    QString extension;  // ".zip" or ".exe"
};

// Fetches one update file into the update folder and verifies it: a file of
// the right length and digest that is already there is taken as it is;
// otherwise the body is written from byte 0 into "<name>.part" and renamed
// into place once it has the release's length and digest. Every failure
// throws std::runtime_error with the text the page shows after "更新失败：".
class UpdateFileDownload {
public:
    static constexpr std::int64_t kMaxBytes = 629145600;
    static constexpr const char* kSizeMismatch = "更新包大小与发布清单不一致";
    static constexpr const char* kDigestMismatch = "更新包校验失败，请重新下载";
    static constexpr const char* kStalled = "更新下载长时间无响应，请稍后重试";

    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

    UpdateFileDownload(QNetworkAccessManager& network, QString folder,
                       std::chrono::milliseconds stallTimeout = std::chrono::seconds(30),
                       std::optional<QSslConfiguration> tls = std::nullopt);

    // "corvena-" + digest + extension inside the folder.
    QString filePath(const UpdateFileTarget& target) const;
    // The verified file's path.
    QCoro::Task<QString> fetch(UpdateFileTarget target, Progress progress);

    // The update folder: "Corvena/updates" under LOCALAPPDATA when that is set
    // and not empty, else "updates" in the temporary folder.
    static QString updateFolder(const QString& localAppData, const QString& tempFolder);
    // SHA-256 of a file in lower-case hex, read off the UI thread; empty when
    // the file cannot be read.
    static QCoro::Task<QString> fileSha256(QString path);

private:
    QNetworkAccessManager& _network;
    QString _folder;
    std::chrono::milliseconds _stallTimeout;
    std::optional<QSslConfiguration> _tls;
};

}  // namespace corvena::release
