#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/json_reader.h"
#include "core/model/message_parts.h"

namespace corvena::api {
class UploadControl;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the tile's large-file path needs of the signed-in account: the
// server's download information, the verified staged download and the
// opening of an encrypted container. Only the server-backed repository has one.
class LargeAttachmentTransfer {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

    virtual ~LargeAttachmentTransfer() = default;
    virtual QString cacheNamespace() const = 0;
    // The download information of the attachment's server view, as it came.
    virtual QCoro::Task<json::Json> downloadInfo(model::MessageAttachment serverView) = 0;
    // The verified staged file; one probe per transfer outcome goes to the CDN telemetry.
    virtual QCoro::Task<QString> download(QString url, std::int64_t byteSize, QString sha256,
                                          QString identity, QString mediaKind, api::UploadControl* control,
                                          Progress progress) = 0;
    // A decrypted staged copy of an encrypted container.
    virtual QCoro::Task<QString> decrypt(QString containerPath, model::MessageAttachment attachment,
                                         api::UploadControl* control) = 0;
    // Whether a download address may be used (an object-storage media URL of this account).
    virtual bool acceptsDownloadUrl(const QString& url) const = 0;
};

// The transfer of a server-backed repository; none for any other.
std::shared_ptr<LargeAttachmentTransfer> largeAttachmentTransferFor(repository::SocialRepository* repository);

}  // namespace corvena::ui
