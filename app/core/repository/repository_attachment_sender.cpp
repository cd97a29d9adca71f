/*
 * Passes picked files to the repository, either as one image batch or one by one in list order. An
 * empty list ends without error.
 */
#include "core/repository/repository_attachment_sender.h"

#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"

namespace corvena::media {

bool RepositoryAttachmentSender::available() const {
    return _repository && !_repository->isDisposed() && _repository->supportsAttachments();
}

QCoro::Task<void> RepositoryAttachmentSender::send(QString chatId,
                                                   std::vector<repository::AttachmentDraft> drafts,
                                                   QString caption, std::optional<QString> replyToMessageId) {
    if (drafts.empty()) {
        co_return;
    }
    // A weak pointer held in the coroutine itself, so the checks below don't depend on this
    // sender.
    const QPointer<repository::SocialRepository> repository = _repository;
    if (!repository) {
        throwDisposed();
    }
    if (sendsAsAlbum(drafts)) {
        co_await repository->sendImageBatch(chatId, std::move(drafts), caption, replyToMessageId);
        co_return;
    }
    bool first = true;
    for (auto& draft : drafts) {
        // Checked on every round, because the repository may be destroyed while an upload is
        // awaited.
        if (!repository) {
            throwDisposed();
        }
        // Built before the co_await: GCC 12 destroys the temporary of a conditional
        // expression inside a co_await operand twice.
        const QString itemCaption = first ? caption : QString();
        co_await repository->sendAttachment(chatId, std::move(draft), itemCaption, replyToMessageId);
        first = false;
    }
}

}  // namespace corvena::media
