/*
 * Brings one update file to disk and returns its path only once its length and SHA-256 match the
 * target. fetch first tries a kept file, then streams the reply into a part file. The reply's
 * handlers write chunks and record the first failure in a shared TransferOutcome, which the
 * coroutine reads after the reply has finished. Only then is the part file hashed and renamed.
 * Hashing runs on a worker thread, while the transfer relies on the event loop to deliver its
 * signals.
 */
#include "core/release/update_file_download.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <stdexcept>

namespace corvena::release {

namespace {

// The text travels as UTF-8 in the exception. Thrown inside a coroutine, it is held by the task
// and comes out where the caller awaits it.
[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// How one transfer ended, decided while its body arrives.
struct TransferOutcome {
    QString failure;  // empty: the body ended normally
    // Counts only bytes the file has accepted, so it is raised after a successful write.
    std::int64_t received = 0;
};

// A download that does not end in place keeps nothing: the part file goes
// on every way out, a refusal, an error or the task dropped midway.
class PartFileCleanup {
public:
    explicit PartFileCleanup(QString path) : _path(std::move(path)) {}
    // A copy would remove the part file when it went out of scope, while the transfer was still
    // writing to it.
    PartFileCleanup(const PartFileCleanup&) = delete;
    PartFileCleanup& operator=(const PartFileCleanup&) = delete;
    // After a successful rename nothing is left under this path, so the removal has no effect.
    ~PartFileCleanup() { QFile::remove(_path); }

private:
    QString _path;
};

}  // namespace

// The network manager is held by reference and must outlive every fetch. stallTimeout bounds the
// silence between two arrivals, not the whole transfer.
UpdateFileDownload::UpdateFileDownload(QNetworkAccessManager& network, QString folder,
                                       std::chrono::milliseconds stallTimeout,
                                       std::optional<QSslConfiguration> tls)
    : _network(network), _folder(std::move(folder)), _stallTimeout(stallTimeout), _tls(std::move(tls)) {}

// Only builds the path; fetch creates the folder when it is needed.
QString UpdateFileDownload::updateFolder(const QString& localAppData, const QString& tempFolder) {
    if (!localAppData.isEmpty()) {
        return QDir(localAppData).filePath(QStringLiteral("Corvena/updates"));
    }
    return QDir(tempFolder).filePath(QStringLiteral("updates"));
}

// With the digest in the name, a later fetch of the same release finds the earlier download, and
// files of different releases do not collide.
QString UpdateFileDownload::filePath(const UpdateFileTarget& target) const {
    return QDir(_folder).filePath(QStringLiteral("corvena-") + target.sha256 + target.extension);
}

// The worker gets its own copy of the path. A failed open or read gives an empty text, which fetch
// compares like any digest, so an unreadable file counts as a mismatch.
QCoro::Task<QString> UpdateFileDownload::fileSha256(QString path) {
    QFuture<QString> hashing = QtConcurrent::run([path]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file)) {
            return {};
        }
        return QString::fromLatin1(hash.result().toHex());
    });
    co_return co_await std::move(hashing);
}

// Both parameters are taken by value because the coroutine outlives the call that started it and
// uses them after each suspension.
QCoro::Task<QString> UpdateFileDownload::fetch(UpdateFileTarget target, Progress progress) {
    if (!QDir().mkpath(_folder)) {
        fail(QStringLiteral("无法创建更新目录 ") + _folder);
    }
    const QString finalPath = filePath(target);
    // The size is compared first because it costs nothing next to hashing. On either mismatch the
    // old file stays where it is until a verified replacement is ready.
    if (QFileInfo(finalPath).exists() && QFileInfo(finalPath).size() == target.sizeBytes) {
        auto hashingKept = fileSha256(finalPath);
        const QString digest = co_await std::move(hashingKept);
        if (digest == target.sha256) {
            co_return finalPath;
        }
    }
    const QString partPath = finalPath + QStringLiteral(".part");
    if (QFile::exists(partPath) && !QFile::remove(partPath)) {
        fail(QStringLiteral("无法删除旧的下载文件 ") + partPath);
    }
    // Declared before the file is opened, so each later throw passes through its destructor.
    const PartFileCleanup cleanup(partPath);
    auto file = std::make_shared<QFile>(partPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(file->errorString());
    }
    // Never more than the release names, and never more than the cap.
    const std::int64_t limit = std::min(target.sizeBytes, kMaxBytes);

    QNetworkRequest request(target.url);
    // A redirect is not followed: a 302 arrives as an ordinary answer and is refused by the status
    // check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Asks for the bytes as stored. With a compressed body, the received count would not match the
    // release's length.
    request.setRawHeader("Accept-Encoding", "identity");
    if (_tls) {
        request.setSslConfiguration(*_tls);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    auto outcome = std::make_shared<TransferOutcome>();
    QNetworkReply* raw = reply.get();
    // Lives with the reply: the transfer may end while one of its signals is being delivered.
    auto* stall = new QTimer(raw);
    stall->setSingleShot(true);
    stall->setInterval(_stallTimeout);
    // The abort comes on the next turn of the event loop, so that the reply's
    // end never runs inside the handler that decided it.
    const auto stop = [raw, outcome](const QString& failure) {
        // The first reason wins. The abort itself makes the reply end with an error, which must
        // not replace the text already recorded.
        if (outcome->failure.isEmpty()) {
            outcome->failure = failure;
            QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(stall, &QTimer::timeout, raw, [stop] { stop(QString::fromUtf8(kStalled)); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, stop] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            stop(QStringLiteral("更新下载失败（HTTP ") + QString::number(status) + QStringLiteral("）"));
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw,
                     [raw, file, outcome, limit, stop, progress, stall, total = target.sizeBytes] {
                         // Data can still arrive between the decision to stop and the queued
                         // abort; it is read and thrown away.
                         if (!outcome->failure.isEmpty()) {
                             raw->readAll();
                             return;
                         }
                         // Each arrival restarts the countdown, so a slow but steady download
                         // never times out.
                         stall->start();
                         const QByteArray chunk = raw->readAll();
                         // Checked before writing: with a limit of 1000 and 900 received, a chunk
                         // of 200 is refused whole, while one of 100 just fits.
                         if (outcome->received + chunk.size() > limit) {
                             stop(QString::fromUtf8(kSizeMismatch));
                             return;
                         }
                         if (file->write(chunk) != chunk.size()) {
                             stop(file->errorString());
                             return;
                         }
                         outcome->received += chunk.size();
                         if (progress) {
                             progress(outcome->received, total);
                         }
                     });
    if (progress) {
        progress(0, target.sizeBytes);
    }
    stall->start();
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished()) {
        auto ended = qCoro(raw, &QNetworkReply::finished);
        co_await std::move(ended);
    }
    stall->stop();
    // Drops the handlers together with their shares of the file and the outcome, so no late signal
    // writes after the close.
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    file->close();
    if (outcome->failure.isEmpty() && raw->error() != QNetworkReply::NoError) {
        outcome->failure = raw->errorString();
    }
    // A body that ends early without a network error is caught here, for example 990 bytes
    // received of 1000.
    if (outcome->failure.isEmpty() && outcome->received != target.sizeBytes) {
        outcome->failure = QString::fromUtf8(kSizeMismatch);
    }
    if (!outcome->failure.isEmpty()) {
        fail(outcome->failure);
    }
    // Hashes what is on disk rather than the chunks as they came, so a fault in writing shows as
    // well.
    auto hashingPart = fileSha256(partPath);
    const QString digest = co_await std::move(hashingPart);
    if (digest != target.sha256) {
        fail(QString::fromUtf8(kDigestMismatch));
    }
    // QFile::rename does not overwrite, so an old file must go first. It is given up only now that
    // its replacement has passed both checks.
    if (QFile::exists(finalPath) && !QFile::remove(finalPath)) {
        fail(QStringLiteral("无法替换更新包 ") + finalPath);
    }
    if (!QFile::rename(partPath, finalPath)) {
        fail(QStringLiteral("无法保存更新包 ") + finalPath);
    }
    co_return finalPath;
}

}  // namespace corvena::release
