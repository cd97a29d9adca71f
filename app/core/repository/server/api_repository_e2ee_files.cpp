// Encrypted attachments as files: the sealed container is downloaded into
// the attachment staging folder (resumed after a break, verified against
// the size and SHA-256 the message's key names), opened into the account's
// private cache folder and kept in the chat's media cache group. The
// plaintext never passes through a shared temporary folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/e2ee/attachment_file_io.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/e2ee_state.h"

namespace corvena::repository::server {

using model::MessageAttachment;

namespace {

constexpr const char* kIdentityMismatch = "加密附件下载身份不匹配";
constexpr const char* kCacheFailed = "加密附件缓存失败";
constexpr const char* kAccessChanged = "会话权限已变化";
// The execute right is included because on a Unix folder it is what allows entering it.
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Keeps the sealed container apart from the opened file, which is cached in the same chat group
// under the plain attachment id.
QString ciphertextKey(const MessageAttachment& attachment) {
    return attachment.id() + QStringLiteral("-e2ee-ciphertext");
}

// Removes a file of this account's private folder, ignoring failures.
void removeOpened(const std::optional<QString>& path) {
    if (path && QFileInfo::exists(*path)) {
        QFile::remove(*path);
    }
}

}  // namespace

QString ApiSocialRepository::_privateOpenFolder() const {
    // Readable by this user alone: the cache root and the folder opened files land in.
    const QString root = _mediaCache->rootPath();
    const QString folder = root + QStringLiteral("/.opened");
    // mkpath comes first because it also creates the root, whose permissions are set next. The
    // rights are set again on each call, and a failure stops the caller before any plaintext is
    // written.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(root, kOwnerOnly) ||
        !QFile::setPermissions(folder, kOwnerOnly)) {
        throw StateException("cannot make the media cache folder private");
    }
    return folder;
}

QCoro::Task<QString> ApiSocialRepository::_openSealedFile(QString containerPath, MessageAttachment attachment,
                                                          api::UploadControl* control) {
    // The key is dereferenced below, so an attachment without one is refused first. The control
    // pointer must stay valid until the task ends; the download coroutine keeps the object in its
    // own frame.
    if (!attachment.e2ee()) {
        throw StateException("Attachment is not encrypted");
    }
    const QString folder = _privateOpenFolder();
    auto opening =
        e2ee::openE2eeAttachmentFile(std::move(containerPath), *attachment.e2ee(), control, folder);
    co_return co_await std::move(opening);
}

QCoro::Task<QString> ApiSocialRepository::_downloadE2eeAttachmentFile(
    MessageAttachment attachment, std::function<void(std::int64_t, std::int64_t)> onProgress) {
    if (!attachment.e2ee()) {
        throw StateException("Attachment is not encrypted");
    }
    // Checked for each caller, also for one that only joins a running flight.
    _requireMember(attachment.chatId());
    // One download and opening per attachment: concurrent callers (the tile's
    // bytes and the open button) share it, and with it the staged container.
    const QString flightKey = attachment.chatId() + u':' + attachment.id() + u':' + attachment.sha256();
    auto flight = e2eeState().fileFlights.value(flightKey);
    if (!flight) {
        flight = std::make_shared<api::AsyncResult<QString>>();
        // Registered before the work starts, so a second call finds it from the first suspension
        // on.
        e2eeState().fileFlights.insert(flightKey, flight);
        // Captures nothing and takes all it needs as parameters: those are copied into the
        // coroutine frame, while captures would vanish with the lambda object as soon as the outer
        // function ends.
        const auto open =
            [](ApiSocialRepository* self, MessageAttachment attachment,
               std::function<void(std::int64_t, std::int64_t)> onProgress) -> QCoro::Task<QString> {
            if (!attachment.e2ee()) {
                throw StateException("Attachment is not encrypted");
            }
            const model::E2eeAttachmentKey key = *attachment.e2ee();
            const QString chatId = attachment.chatId();
            self->_requireMember(chatId);
            // Both values are read before any waiting and compared again just before the opened
            // file is put into the cache.
            const qint64 epoch = self->_privacyEpoch;
            const qint64 access = self->_chatAccessRevision(chatId);
            const std::weak_ptr<int> life = self->_life;
            const auto client = self->_client;
            // Two sizes are in play: server.byteSize() belongs to the sealed container,
            // key.byteSize() to the opened file.
            const MessageAttachment server = attachment.serverView();
            api::UploadControl control;
            // Called after each await and before self is used again; the life token is tested
            // first, as _disposed may be read only while the object exists.
            const auto requireLife = [&] {
                if (life.expired() || self->_disposed) {
                    throw StateException(guard_text::kDisposed);
                }
            };

            // A container kept from an earlier open is used when it still verifies.
            std::optional<QString> container;
            {
                auto finding =
                    self->_mediaCache->pathFor(chatId, ciphertextKey(attachment), server.byteSize());
                container = co_await std::move(finding);
                requireLife();
                if (container) {
                    auto verifying = self->_mediaCache->matchesSha256(chatId, ciphertextKey(attachment),
                                                                      server.byteSize(), server.sha256());
                    // A cached container of the right size but the wrong hash is ignored, and the
                    // download below takes its place.
                    if (!co_await std::move(verifying)) {
                        container.reset();
                    }
                    requireLife();
                }
            }
            bool downloaded = false;
            std::optional<QString> opened;
            std::exception_ptr failure;
            std::optional<QString> cached;
            // From here on files can land in the staging folders, so failures are caught and the
            // cleanup runs first. The lookup above stages nothing and may throw directly.
            try {
                if (!container) {
                    auto asking = client->attachmentDownloadInfo(server);
                    const Json info = co_await std::move(asking);
                    requireLife();
                    // A missing or non-integer size becomes empty, which then fails the comparison
                    // with the expected size.
                    const auto size =
                        info.is_object() && info.contains("byteSize") && info["byteSize"].is_number_integer()
                            ? std::optional<std::int64_t>(info["byteSize"].get<std::int64_t>())
                            : std::nullopt;
                    const std::optional<QString> url = model::textOf(info, "downloadUrl");
                    if (model::textOf(info, "id") != attachment.id() ||
                        model::textOf(info, "chatId") != chatId || size != server.byteSize() ||
                        model::textOf(info, "sha256") != server.sha256() || !url ||
                        !url->startsWith(QStringLiteral("https://"))) {
                        throw api::ApiException(502, QString::fromUtf8(kIdentityMismatch));
                    }
                    // The storage layer takes only its own hosts and never sends the token there.
                    media::AttachmentFiles files(self->_preferences, [client](
                                                                         api::MediaFileDownload download,
                                                                         api::UploadControl* transfer,
                                                                         api::TransferProgress progress) {
                        return client->downloadMediaFile(std::move(download), transfer, std::move(progress));
                    });
                    auto fetching = files.downloadAttachmentFile(
                        *url, server.byteSize(), server.sha256(),
                        self->_namespace + u':' + attachment.id() + u':' + server.sha256(), &control,
                        onProgress);
                    container = co_await std::move(fetching);
                    // Set only once the fetch has succeeded. If it throws, the flag stays false
                    // and the cleanup leaves a partial container alone, so that a later call can
                    // resume it. Being set before the life check, it still has a finished
                    // container removed when the repository is gone.
                    downloaded = true;
                    requireLife();
                }
                auto opening = self->_openSealedFile(*container, attachment, &control);
                opened = co_await std::move(opening);
                requireLife();
                // The download may have taken long. If the access revision was 3 at the start and
                // is 4 now, the file is refused with 409 instead of being cached, even though the
                // user is a member again.
                self->_requirePrivacyEpoch(epoch);
                self->_requireMember(chatId);
                if (self->_chatAccessRevision(chatId) != access) {
                    throw api::ApiException(409, QString::fromUtf8(kAccessChanged));
                }
                auto copying = self->_mediaCache->copyFile(chatId, attachment.id(), *opened, key.byteSize(),
                                                           std::nullopt, true);
                co_await std::move(copying);
                requireLife();
                // The caller gets the path of the cached copy, since the opened file is deleted
                // below. No entry after copying means the cache did not keep it.
                auto finding = self->_mediaCache->pathFor(chatId, attachment.id(), key.byteSize());
                cached = co_await std::move(finding);
                requireLife();
                if (!cached) {
                    throw api::ApiException(507, QString::fromUtf8(kCacheFailed));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // Whatever happened, nothing of this call stays in the staging folders;
            // a container that came from the cache stays cached.
            removeOpened(opened);
            if (downloaded && container) {
                try {
                    media::AttachmentFiles::removeAttachmentFile(*container);
                } catch (...) {
                }
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            // Reached only without a failure, and nothing was awaited since the last life check,
            // so self can still be used. The thumbnail is made in the background and does not
            // delay the returned path.
            if (attachment.isVideo() && !self->_disposed && !self->cachedAttachmentThumbnail(attachment)) {
                self->_detached.run(
                    [](media::AttachmentThumbnails& thumbnails, MessageAttachment video,
                       QString path) -> QCoro::Task<void> {
                        auto extracting = thumbnails.extractFromFile(std::move(video), std::move(path));
                        co_await std::move(extracting);
                    }(*self->_attachmentThumbnails, attachment, *cached),
                    QStringLiteral("video thumbnail"));
            }
            co_return *cached;
        };
        // Takes the life token as a parameter because the work can outlast the repository; the
        // flight is settled even then.
        const auto settle = [](ApiSocialRepository* self, std::weak_ptr<int> life, QString key,
                               std::shared_ptr<api::AsyncResult<QString>> flight,
                               QCoro::Task<QString> work) -> QCoro::Task<void> {
            std::optional<QString> path;
            std::exception_ptr failure;
            try {
                path = co_await std::move(work);
            } catch (...) {
                failure = std::current_exception();
            }
            // Removed before the result is published, and only if the entry is still this flight.
            // A caller that comes after a failure therefore starts a new download instead of
            // getting the old error.
            if (!life.expired() && self->e2eeState().fileFlights.value(key) == flight) {
                self->e2eeState().fileFlights.remove(key);
            }
            failure ? flight->setError(failure) : flight->setValue(std::move(*path));
        };
        // Only the caller that starts the flight has its onProgress used; one that joins gets just
        // the result.
        _detached.run(settle(this, _life, flightKey, flight, open(this, attachment, std::move(onProgress))),
                      QStringLiteral("encrypted file"));
    }
    // Both the starter and those who joined wait here, so a failure reaches each of them.
    auto waiting = api::AsyncResult<QString>::wait(flight);
    co_return co_await waiting;
}

}  // namespace corvena::repository::server
