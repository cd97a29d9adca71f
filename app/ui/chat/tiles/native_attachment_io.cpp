#include "ui/chat/tiles/native_attachment_io.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent>

#include "core/api/async_result.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/file_errors.h"
#include "ui/chat/intake/file_intake.h"
#include "ui/kit/owner_waits.h"

namespace corvena::ui {
namespace {

// Writes through a temporary name, so a failed save leaves no half file.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Copies in 1 MiB steps through a temporary name, checking the control between steps.
bool copyWhole(const QString& source, const QString& target, const api::UploadControl* control) {
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk;
    while (!in.atEnd()) {
        if (api::isCancelled(control)) {
            out.cancelWriting();
            return false;
        }
        chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

}  // namespace

// Not a screen object: the tiles' file service, held by its callers.
QCoro::Task<bool> NativeAttachmentIO::saveVideoToGallery(model::MessageAttachment attachment,
                                                         QString sourcePath) {
    const auto control = std::make_unique<api::UploadControl>();
    auto exporting = exportFilePath(std::move(attachment), std::move(sourcePath), control.get());
    co_return co_await std::move(exporting);
}

DialogAttachmentIO::DialogAttachmentIO(std::shared_ptr<SavePathPrompt> prompt) : _prompt(std::move(prompt)) {}

// Not a screen object: the tiles' file service, held by its callers.
QCoro::Task<bool> DialogAttachmentIO::save(model::MessageAttachment attachment, QByteArray bytes) {
    auto asking =
        _prompt->askSavePath(QString::fromUtf8(kSaveTitle), media::sanitizedFileName(attachment.name()));
    const std::optional<QString> target = co_await std::move(asking);
    if (!target) {
        co_return false;
    }
    if (!writeWhole(*target, bytes)) {
        throw StorageException("本地文件读写失败");
    }
    co_return true;
}

// Not a screen object: the tiles' file service, held by its callers.
QCoro::Task<bool> DialogAttachmentIO::open(model::MessageAttachment attachment, QByteArray bytes) {
    auto saving = save(std::move(attachment), std::move(bytes));
    co_return co_await std::move(saving);
}

// Not a screen object: the tiles' file service, held by its callers.
QCoro::Task<bool> DialogAttachmentIO::exportFilePath(model::MessageAttachment attachment, QString sourcePath,
                                                     api::UploadControl* control) {
    const QPointer<api::UploadControl> guard(control);
    auto asking =
        _prompt->askSavePath(QString::fromUtf8(kSaveTitle), media::sanitizedFileName(attachment.name()));
    const std::optional<QString> target = co_await std::move(asking);
    if (control != nullptr && (!guard || guard->isCancelled())) {
        throw api::UploadCancelledException();
    }
    if (!target) {
        co_return false;
    }
    QFuture<bool> copying = QtConcurrent::run(copyWhole, sourcePath, *target, control);
    const bool copied = co_await copying;
    if (control != nullptr && (!guard || guard->isCancelled())) {
        throw api::UploadCancelledException();
    }
    if (!copied) {
        throw StorageException("本地文件读写失败");
    }
    co_return true;
}

struct AttachmentSaveDialog::Pending {
    std::shared_ptr<api::AsyncResult<std::optional<QString>>> answer =
        std::make_shared<api::AsyncResult<std::optional<QString>>>();
};

AttachmentSaveDialog::AttachmentSaveDialog(QObject* parent) : QObject(parent) {}

AttachmentSaveDialog::~AttachmentSaveDialog() {
    if (_pending) {
        std::exchange(_pending, nullptr)->answer->setValue(std::nullopt);
    }
}

QUrl AttachmentSaveDialog::proposedFolder() const {
    // A folder that is not there shows the program's working folder in the
    // dialog and takes the saved file nowhere: then the home folder.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return QUrl::fromLocalFile(!downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads
                                                                                    : QDir::homePath());
}

QUrl AttachmentSaveDialog::proposedUrl() const {
    return QUrl::fromLocalFile(QDir(proposedFolder().toLocalFile()).filePath(_proposedName));
}

bool AttachmentSaveDialog::pending() const {
    return _pending != nullptr;
}

// No work of the dialog waits here: the question it holds is answered by the view,
// by a newer question, or as a cancel when the dialog goes.
QCoro::Task<std::optional<QString>> AttachmentSaveDialog::askSavePath(QString title, QString proposedName) {
    if (_pending) {
        std::exchange(_pending, nullptr)->answer->setValue(std::nullopt);
    }
    auto pending = std::make_shared<Pending>();
    _pending = pending;
    _title = std::move(title);
    _proposedName = std::move(proposedName);
    emit requested();
    return answerOf(pending->answer);
}

void AttachmentSaveDialog::accept(const QString& fileUrlOrPath) {
    if (!_pending) {
        return;
    }
    const QUrl url(fileUrlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : fileUrlOrPath;
    auto pending = std::exchange(_pending, nullptr);
    pending->answer->setValue(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void AttachmentSaveDialog::reject() {
    if (_pending) {
        std::exchange(_pending, nullptr)->answer->setValue(std::nullopt);
    }
}

}  // namespace corvena::ui
