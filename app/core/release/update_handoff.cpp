/*
 * Passes a downloaded update to the program that installs it and then ends the app. Both ways run
 * in the same order: check the signer and the files, flush the repository for a limited time,
 * start the detached process, exit. A failed check or start throws before the exit, so the app
 * keeps running. Everything that touches the process or the repository goes through the Services
 * functions.
 */
#include "core/release/update_handoff.h"

#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace corvena::release {

namespace {

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

QString programSuffix() {
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

}  // namespace

QString UpdateHandoff::updaterName() {
    return QStringLiteral("CorvenaUpdater") + programSuffix();
}

QString UpdateHandoff::programName() {
    return QStringLiteral("Corvena") + programSuffix();
}

UpdateHandoff::UpdateHandoff(Services services) : _services(std::move(services)) {}

// Each option and its value are separate list entries, so paths with spaces are not joined into
// one command text here. The signer passed on is the one built into the app, not one read from a
// release.
DetachedStart UpdateHandoff::archiveStart(const QString& updaterCopy, const QString& zipPath,
                                          const QString& sha256) const {
    return DetachedStart{
        updaterCopy,
        {QStringLiteral("--pid"), QString::number(_services.processId), QStringLiteral("--zip"), zipPath,
         QStringLiteral("--target"), _services.programFolder, QStringLiteral("--exe"), programName(),
         QStringLiteral("--sha256"), sha256, QStringLiteral("--signer"), _services.signerSha256}};
}

// The script exits with 21 when the signature is not valid or has no certificate, 22 when the
// certificate's SHA-256 differs, and 0 when both agree. signerSha256 goes into the script as
// given, so callers must check that it is hex first, as handInstaller does.
QStringList UpdateHandoff::authenticodeArguments(const QString& installerPath, const QString& signerSha256) {
    QString path = installerPath;
    // PowerShell writes an apostrophe inside a single-quoted text as two: C:\it's\a.exe becomes
    // C:\it''s\a.exe.
    path.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString script =
        QStringLiteral("$signature=Get-AuthenticodeSignature -LiteralPath '") + path +
        QStringLiteral(
            "'; if($signature.Status -ne 'Valid' -or $null -eq $signature.SignerCertificate){exit 21}; "
            "$sha=New-Object Security.Cryptography.SHA256Managed; "
            "try{$actual=[BitConverter]::ToString($sha.ComputeHash($signature.SignerCertificate.RawData))."
            "Replace('-','').ToLowerInvariant()}finally{$sha.Dispose()}; if($actual -ne '") +
        signerSha256 + QStringLiteral("'){exit 22}; exit 0");
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
            script};
}

// Returns when the flush ends or the limit passes. With a limit of 5 seconds, a flush of 2 returns
// after 2 and the later timer call does nothing; a flush of 8 returns after 5 and is not
// cancelled.
QCoro::Task<void> UpdateHandoff::flushBounded() {
    if (!_services.flush) {
        co_return;
    }
    auto waiter = std::make_shared<detail::FlushWaiter>();
    // The timer's handler holds a share of the waiter, which keeps it alive until the timer has
    // fired.
    QTimer::singleShot(_services.flushLimit, waiter.get(), [waiter] { waiter->finish(); });
    // The function and the waiter are parameters, not captures: a coroutine keeps its parameters
    // in its own frame, while captures would go with the lambda when a late flush outlasts this
    // method.
    auto flushing = [](std::function<QCoro::Task<void>()> flush,
                       std::shared_ptr<detail::FlushWaiter> waiter) -> QCoro::Task<void> {
        try {
            auto flushing = flush();
            co_await std::move(flushing);
        } catch (...) {
            // A failed flush still lets the update go on: what was written stays.
        }
        waiter->finish();
    };
    auto task = flushing(_services.flush, waiter);
    QCoro::connect(std::move(task), waiter.get(), [] {});
    // A flush that ended without suspending has already sent its signal, and waiting for it now
    // would never return.
    if (!waiter->finished()) {
        auto flushedOrLate = qCoro(waiter.get(), &detail::FlushWaiter::done);
        co_await std::move(flushedOrLate);
    }
}

QCoro::Task<void> UpdateHandoff::handArchive(QString zipPath, QString sha256) {
    // Checked before any file is touched, since the updater is given this digest on its command
    // line.
    if (!QRegularExpression(QStringLiteral("^[a-f0-9]{64}$")).match(_services.signerSha256).hasMatch()) {
        fail(QString::fromUtf8(kNoSigner));
    }
    const QString updater = QDir(_services.programFolder).filePath(updaterName());
    if (!QFile::exists(updater)) {
        fail(QString::fromUtf8(kNoUpdater));
    }
    // The updater runs from the temporary folder, so its original in the program folder is not in
    // use. Process 4321 gets CorvenaUpdater-4321 plus the suffix.
    const QString copy = QDir(_services.tempFolder)
                             .filePath(QStringLiteral("CorvenaUpdater-") +
                                       QString::number(_services.processId) + programSuffix());
    // QFile::copy does not overwrite, and an earlier attempt whose start failed leaves its copy
    // behind.
    if (QFile::exists(copy) && !QFile::remove(copy)) {
        fail(QStringLiteral("无法替换更新器副本 ") + copy);
    }
    if (!QFile::copy(updater, copy)) {
        fail(QStringLiteral("无法复制更新器到 ") + copy);
    }
    auto flushingArchive = flushBounded();
    co_await std::move(flushingArchive);
    const DetachedStart start = archiveStart(copy, zipPath, sha256);
    if (!_services.startDetached(start)) {
        fail(QStringLiteral("无法启动更新器"));
    }
    _services.exit(0);
}

QCoro::Task<void> UpdateHandoff::handInstaller(QString installerPath, QString releaseSigner) {
    if (!QRegularExpression(QStringLiteral("^[a-f0-9]{64}$")).match(releaseSigner).hasMatch()) {
        fail(QString::fromUtf8(kBadSigner));
    }
    const QString powershell = QStringLiteral("powershell.exe");
    const QStringList check = authenticodeArguments(installerPath, releaseSigner);
    auto running = _services.run(powershell, check);
    const int code = co_await std::move(running);
    // Codes 21 and 22 and the −1 of a process that did not run all end in the same message.
    if (code != 0) {
        fail(QString::fromUtf8(kAuthenticodeFailed));
    }
    auto flushingInstaller = flushBounded();
    co_await std::move(flushingInstaller);
    // Installs without dialogs or a restart, into the folder this app runs from. The folder is
    // joined to its switch in one argument.
    const DetachedStart start{
        installerPath,
        {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
         QStringLiteral("/SP-"), QStringLiteral("/DIR=") + _services.programFolder}};
    if (!_services.startDetached(start)) {
        fail(QStringLiteral("无法启动安装程序"));
    }
    _services.exit(0);
}

}  // namespace corvena::release
