/*
 * Formats byte counts for display and hashes byte arrays with SHA-256. Both functions are
 * independent of each other and keep no state.
 */
#include "core/media/media_helpers.h"

#include <qcoro/qcorofuture.h>

#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

namespace corvena::media {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1048576;
constexpr qint64 kGiB = 1073741824;
constexpr qsizetype kWorkerDigestBytes = 65536;

QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

QString storageBytesLabel(qint64 bytes) {
    if (bytes < kKiB) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMiB) {
        return QString::number(double(bytes) / kKiB, 'f', 1) + QStringLiteral(" KB");
    }
    if (bytes >= kGiB) {
        return QString::number(double(bytes) / kGiB, 'f', 2) + QStringLiteral(" GB");
    }
    return QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
}

QCoro::Task<QString> mediaDigestHex(QByteArray bytes) {
    if (bytes.size() < kWorkerDigestBytes) {
        co_return hexDigest(bytes);
    }
    // The lambda holds its own QByteArray, which shares the buffer, so the data stays alive for
    // the worker without a deep copy.
    auto hashing = QtConcurrent::run([bytes] { return hexDigest(bytes); });
    co_return co_await std::move(hashing);
}

}  // namespace corvena::media
