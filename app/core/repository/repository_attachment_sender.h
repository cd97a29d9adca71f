/*
 * Adapts a SocialRepository to the AttachmentSender interface without owning it.
 */
#pragma once

#include <QPointer>

#include "core/media/attachment_sender.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::media {

// Sends through the repository's attachment members.
class RepositoryAttachmentSender final : public AttachmentSender {
public:
    explicit RepositoryAttachmentSender(repository::SocialRepository* repository) : _repository(repository) {}
    bool available() const override;
    QCoro::Task<void> send(QString chatId, std::vector<repository::AttachmentDraft> drafts, QString caption,
                           std::optional<QString> replyToMessageId) override;

private:
    // Becomes null when the repository is destroyed, so available() then answers false and send
    // can throw instead of using a dead object.
    QPointer<repository::SocialRepository> _repository;
};

}  // namespace corvena::media
