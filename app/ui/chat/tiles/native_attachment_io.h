#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/model/message_parts.h"

namespace corvena::api {
class UploadControl;
}

namespace corvena::ui {

// Where the user wants a file saved: a path, or none when they cancel.
class SavePathPrompt {
public:
    virtual ~SavePathPrompt() = default;
    virtual QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) = 0;
};

// The desktop's file operations on attachments. On this desktop opening an
// attachment also ends in the save dialog: a received file is never run.
class NativeAttachmentIO {
public:
    virtual ~NativeAttachmentIO() = default;
    // True once saved; false when the user cancelled.
    virtual QCoro::Task<bool> save(model::MessageAttachment attachment, QByteArray bytes) = 0;
    virtual QCoro::Task<bool> open(model::MessageAttachment attachment, QByteArray bytes) = 0;
    // Copies a staged file to the place the user picks; false when they
    // cancelled; UploadCancelledException when the control was cancelled meanwhile.
    virtual QCoro::Task<bool> exportFilePath(model::MessageAttachment attachment, QString sourcePath,
                                             api::UploadControl* control) = 0;
    // A playable copy of a video to where the user keeps it; on this desktop
    // that is the file export, never cancelled from here. False when the
    // user cancelled.
    QCoro::Task<bool> saveVideoToGallery(model::MessageAttachment attachment, QString sourcePath);
};

// The save dialog "保存附件" with the attachment's name proposed; writes go
// to a temporary name first, large copies run off the UI thread.
class DialogAttachmentIO final : public NativeAttachmentIO {
public:
    static constexpr const char* kSaveTitle = "保存附件";

    explicit DialogAttachmentIO(std::shared_ptr<SavePathPrompt> prompt);

    QCoro::Task<bool> save(model::MessageAttachment attachment, QByteArray bytes) override;
    QCoro::Task<bool> open(model::MessageAttachment attachment, QByteArray bytes) override;
    QCoro::Task<bool> exportFilePath(model::MessageAttachment attachment, QString sourcePath,
                                     api::UploadControl* control) override;

private:
    std::shared_ptr<SavePathPrompt> _prompt;
};

// The view side of the save dialog: a request goes out to the QML dialog,
// which answers with the chosen file or a cancel. A new request while one is
// open cancels the old one.
class AttachmentSaveDialog : public QObject, public SavePathPrompt {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY requested)
    Q_PROPERTY(QString proposedName READ proposedName NOTIFY requested)
    // The proposed file in the user's downloads folder (home when there is
    // none), as a URL for the dialog.
    Q_PROPERTY(QUrl proposedUrl READ proposedUrl NOTIFY requested)
    Q_PROPERTY(QUrl proposedFolder READ proposedFolder NOTIFY requested)

public:
    explicit AttachmentSaveDialog(QObject* parent = nullptr);
    ~AttachmentSaveDialog() override;

    QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) override;

    QString title() const { return _title; }
    QString proposedName() const { return _proposedName; }
    QUrl proposedUrl() const;
    QUrl proposedFolder() const;
    bool pending() const;
    // The dialog's answers: a local file URL or path, or nothing.
    Q_INVOKABLE void accept(const QString& fileUrlOrPath);
    Q_INVOKABLE void reject();

signals:
    void requested();

private:
    struct Pending;
    std::shared_ptr<Pending> _pending;
    QString _title;
    QString _proposedName;
};

}  // namespace corvena::ui
