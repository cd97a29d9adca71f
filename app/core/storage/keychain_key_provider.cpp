#include "core/storage/keychain_key_provider.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QPointer>

#include "core/base/crypto.h"
#include "core/base/errors.h"

namespace corvena {
namespace {

struct JobOutcome {
    QKeychain::Error error;
    QString errorString;
};

// Runs a keychain job to its end or the time limit. The job deletes itself
// once finished, also when it finishes after the time limit.
template <typename JobType>
QCoro::Task<JobOutcome> runJob(JobType* job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QPointer<JobType> guard(job);
    auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value() || guard.isNull()) {
        co_return JobOutcome{QKeychain::OtherError, QStringLiteral("the keychain did not answer in time")};
    }
    co_return JobOutcome{job->error(), job->errorString()};
}

[[noreturn]] void failWith(const JobOutcome& outcome) {
    const std::string detail = outcome.errorString.toStdString();
    switch (outcome.error) {
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            throw StorageException("Keychain access denied; secrets are not kept without it: " + detail);
        default:
            throw StorageException("No keychain available; secrets are not kept without one: " + detail);
    }
}

}  // namespace

KeychainKeyProvider::KeychainKeyProvider(QString service, QString entry, std::chrono::milliseconds timeout)
    : _service(std::move(service)), _entry(std::move(entry)), _timeout(timeout) {}

QCoro::Task<QByteArray> KeychainKeyProvider::masterKey() {
    co_return co_await _queue.run([this]() { return loadOrCreate(); });
}

QCoro::Task<QByteArray> KeychainKeyProvider::loadOrCreate() {
    if (!_key.isEmpty()) {
        co_return QByteArray(_key);  // a copy: QCoro moves from an lvalue it returns
    }
    auto* read = new QKeychain::ReadPasswordJob(_service);  // deletes itself when finished
    read->setKey(_entry);
    QPointer<QKeychain::ReadPasswordJob> readGuard(read);
    const JobOutcome readOutcome = co_await runJob(read, _timeout);
    if (readOutcome.error == QKeychain::NoError && readGuard) {
        const auto decoded = QByteArray::fromBase64Encoding(read->textData().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != kKeyBytes) {
            // Never replace it: the store sealed under it would be lost.
            throw StorageException("The keychain holds a damaged secure store key");
        }
        _key = decoded.decoded;
        co_return QByteArray(_key);  // a copy: QCoro moves from an lvalue it returns
    }
    if (readOutcome.error != QKeychain::EntryNotFound) {
        failWith(readOutcome);
    }

    const QByteArray created = crypto::randomBytes(kKeyBytes);
    auto* write = new QKeychain::WritePasswordJob(_service);  // deletes itself when finished
    write->setKey(_entry);
    write->setTextData(QString::fromLatin1(created.toBase64()));
    const JobOutcome writeOutcome = co_await runJob(write, _timeout);
    if (writeOutcome.error != QKeychain::NoError) {
        failWith(writeOutcome);
    }
    _key = created;
    co_return QByteArray(_key);  // a copy: QCoro moves from an lvalue it returns
}

}  // namespace corvena
