/*
 * Carries out the large-file steps for a tile by passing each one to the account's API client, its
 * staged-file store or the container decryption, and reports how each download went. A caller gets
 * the object from the factory at the end, asks for the download information, checks the address,
 * downloads to a staged path and, for an encrypted attachment, decrypts that container into a
 * second staged file. The methods share the client, the file store and the host rules, all set at
 * construction; the address check is separate, and the download does not run it itself.
 */
#include "ui/chat/tiles/large_attachment_transfer.h"

#include <QElapsedTimer>
#include <QUrl>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/media/media_file_download.h"
#include "core/api/media/upload_control.h"
#include "core/e2ee/attachment_file_io.h"
#include "core/media/attachment_files.h"
#include "core/model/cos_media_url.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::ui {
namespace {

class ServerLargeAttachmentTransfer final : public LargeAttachmentTransfer {
public:
    ServerLargeAttachmentTransfer(std::shared_ptr<api::RuvexApiClient> client, PreferencesStore& preferences,
                                  QString cacheNamespace, model::MediaHostRules hosts)
        : _client(std::move(client)),
          _files(preferences,
                 [client = _client](api::MediaFileDownload download, api::UploadControl* control,
                                    api::TransferProgress progress) {
                     return client->downloadMediaFile(std::move(download), control, std::move(progress));
                 }),
          _namespace(std::move(cacheNamespace)),
          _hosts(std::move(hosts)) {}

    QString cacheNamespace() const override { return _namespace; }

    QCoro::Task<json::Json> downloadInfo(model::MessageAttachment serverView) override {
        // The local copy of the shared pointer lives in the coroutine frame, so the client stays
        // alive across the wait even if this object lets go of its own.
        const auto client = _client;
        auto asking = client->attachmentDownloadInfo(std::move(serverView));
        co_return co_await asking;
    }

    QCoro::Task<QString> download(QString url, std::int64_t byteSize, QString sha256, QString identity,
                                  QString mediaKind, api::UploadControl* control,
                                  Progress progress) override {
        const auto client = _client;
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Filled by the progress callback through a reference into this coroutine's frame, so the
        // callback may run only while the download is pending. It holds the last reported count
        // and stays 0 when no progress arrives.
        std::int64_t received = 0;
        api::CdnProbeReport probe;
        probe.mediaKind = mediaKind;
        try {
            auto downloading =
                _files.downloadAttachmentFile(url, byteSize, sha256, identity, control,
                                              [&received, progress](std::int64_t done, std::int64_t total) {
                                                  received = done;
                                                  if (progress) {
                                                      progress(done, total);
                                                  }
                                              });
            const QString path = co_await downloading;
            probe.bytes = received;
            probe.elapsedMs = stopwatch.elapsed();
            probe.success = true;
            // Set by hand: the awaited call hands back only a path, so no HTTP status is available
            // here.
            probe.statusCode = 200;
            client->recordCdnProbe(probe);
            co_return path;
        } catch (const std::exception& failure) {
            probe.bytes = received;
            probe.elapsedMs = stopwatch.elapsed();
            // The typed checks come before the text check, so a refusal with a status keeps its
            // number even when its message mentions a timeout. A cancellation sets no status code.
            if (dynamic_cast<const api::UploadCancelledException*>(&failure)) {
                probe.errorCode = QStringLiteral("cancelled");
            } else if (const auto* refused = dynamic_cast<const api::ApiException*>(&failure)) {
                probe.statusCode = refused->statusCode();
                probe.errorCode = QString::fromLatin1(typeid(failure).name());
            } else if (const auto* status =
                           dynamic_cast<const api::MediaDownloadStatusException*>(&failure)) {
                probe.statusCode = status->status();
                probe.errorCode = QString::fromLatin1(typeid(failure).name());
            } else if (QString::fromUtf8(failure.what()).contains(QStringLiteral("超时"))) {
                probe.errorCode = QStringLiteral("timeout");
            } else {
                probe.errorCode = QString::fromLatin1(typeid(failure).name());
            }
            client->recordCdnProbe(probe);
            // Rethrows the same exception object with its real type, so callers can still tell a
            // cancellation from a refusal.
            throw;
        }
    }

    QCoro::Task<QString> decrypt(QString containerPath, model::MessageAttachment attachment,
                                 api::UploadControl* control) override {
        // The attachment must carry its encryption data, which is dereferenced here. The by-value
        // parameter keeps that data alive until the opening finishes.
        auto opening = e2ee::openE2eeAttachmentFile(containerPath, *attachment.e2ee(), control,
                                                    media::AttachmentFiles::stagingDirectory());
        co_return co_await opening;
    }

    // An object-storage media URL; besides none, its port may be the one the
    // client's storage transfers are set to (a loopback store in tests).
    bool acceptsDownloadUrl(const QString& url) const override {
        QUrl parsed(url, QUrl::StrictMode);
        // With a storage port of 9000, an address on :9000 is judged as if it had no port, while
        // one on :9001 keeps its port for the rule check.
        if (parsed.port() != -1 && parsed.port() == _client->storagePort()) {
            parsed.setPort(-1);
        }
        return model::isCosMediaUrl(parsed.toString(QUrl::FullyEncoded), _hosts);
    }

private:
    // Must stay declared before the file store: members initialise in declaration order, and the
    // store's download callback copies this pointer.
    std::shared_ptr<api::RuvexApiClient> _client;
    media::AttachmentFiles _files;
    QString _namespace;
    model::MediaHostRules _hosts;
};

}  // namespace

std::shared_ptr<LargeAttachmentTransfer> largeAttachmentTransferFor(
    repository::SocialRepository* repository) {
    auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(repository);
    // The cast also gives null for a null repository, so that case, another repository type and a
    // disposed one all answer none.
    if (server == nullptr || server->isDisposed()) {
        return nullptr;
    }
    return std::make_shared<ServerLargeAttachmentTransfer>(
        server->client(), server->preferencesStore(), server->cacheNamespace(), server->mediaHostRules());
}

}  // namespace corvena::ui
