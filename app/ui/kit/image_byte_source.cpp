/*
 * Gets an attachment's picture bytes through a repository it does not own and which may be
 * destroyed first. Once that has happened, cached answers none, while fetch fails with a
 * StateException.
 */
#include "ui/kit/image_byte_source.h"

#include "core/base/errors.h"

namespace corvena::ui {

AttachmentImageSource::AttachmentImageSource(repository::SocialRepository* repository,
                                             model::MessageAttachment attachment, QObject* parent)
    : ImageByteSource(parent), _repository(repository), _attachment(std::move(attachment)) {}

std::optional<QByteArray> AttachmentImageSource::cached() const {
    if (!_repository) {
        return std::nullopt;
    }
    return _repository->cachedAttachmentBytes(_attachment);
}

OwnedTask<QByteArray> AttachmentImageSource::fetch() {
    // The guarded pointer reads as null once the repository is destroyed, so the check precedes
    // the download.
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!repository) {
        throw StateException("the attachment's repository is gone");
    }
    co_return co_await repository->downloadAttachment(_attachment);
}

QCoro::Task<void> AttachmentImageSource::discard() {
    co_return;
}

}  // namespace corvena::ui
