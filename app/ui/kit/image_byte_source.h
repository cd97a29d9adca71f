#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <optional>

#include "core/model/message_parts.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// Bytes of a picture that no address names, such as a message's image
// attachment (stored, verified and perhaps decrypted by the repository).
// A SocialImageView given one (`byteSource`) loads through it instead of its
// address, with the same decoding and quiet retry. Made in C++ by the
// page's row model and handed to the view.
class ImageByteSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page's model")

public:
    using QObject::QObject;

    // The bytes already in memory, shown at once.
    virtual std::optional<QByteArray> cached() const = 0;
    // Fetches the bytes; any failure is reported through the task.
    virtual OwnedTask<QByteArray> fetch() = 0;
    // Drops stored bytes that would not decode, so the next fetch gets them anew.
    virtual QCoro::Task<void> discard() = 0;
};

// A message's image attachment through the repository that holds the chat.
class AttachmentImageSource final : public ImageByteSource {
    Q_OBJECT
    QML_ANONYMOUS

public:
    AttachmentImageSource(repository::SocialRepository* repository, model::MessageAttachment attachment,
                          QObject* parent = nullptr);

    const model::MessageAttachment& attachment() const { return _attachment; }

    std::optional<QByteArray> cached() const override;
    OwnedTask<QByteArray> fetch() override;
    // The repository keeps no separate copy to drop: the next fetch
    // downloads and verifies again.
    QCoro::Task<void> discard() override;

private:
    QPointer<repository::SocialRepository> _repository;
    model::MessageAttachment _attachment;
};

}  // namespace corvena::ui
