/*
 * Shows a file dialog without blocking and reports through the caller's callback: at once when a
 * dialog is already open, otherwise when the dialog finishes. The dialog deletes itself on close,
 * and _open turning null is what admits the next request.
 */
#include "host/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace corvena::host {
namespace {

QString startFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) {
        return downloads;
    }
    return QDir::homePath();
}

}  // namespace

QtSaveDialog::QtSaveDialog(QWindow* owner) : _owner(owner) {}

QtSaveDialog::~QtSaveDialog() {
    // The dialog has no QObject parent, so one that is still open must be deleted here; deleting
    // null does nothing.
    delete _open.data();
}

void QtSaveDialog::ask(const QString& suggestedName, const QString& defaultSuffix,
                       std::function<void(SaveDialogOutcome)> done) {
    if (_open) {
        done(SaveDialogOutcome{SaveDialogOutcome::Kind::Failed, {}});
        return;
    }
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save attachment"), startFolder());
    _open = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->winId();  // creates the native window so it can be tied to the main one
    if (_owner && dialog->windowHandle() != nullptr) {
        dialog->windowHandle()->setTransientParent(_owner.data());
    }
    // The dialog still exists while done runs, so _open is set and a request made from inside done
    // is refused.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int code) {
        const QStringList chosen = dialog->selectedFiles();
        // Accepting without a usable path is reported as cancelled.
        if (code == QDialog::Accepted && !chosen.isEmpty() && !chosen.first().isEmpty()) {
            done(
                SaveDialogOutcome{SaveDialogOutcome::Kind::Chosen, QDir::toNativeSeparators(chosen.first())});
        } else {
            done(SaveDialogOutcome{SaveDialogOutcome::Kind::Cancelled, {}});
        }
    });
    dialog->open();
}

}  // namespace corvena::host
