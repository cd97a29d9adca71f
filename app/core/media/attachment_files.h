#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/media_file_download.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// Large attachments as files in the attachment staging folder
// ("$LOCALAPPDATA/Corvena/attachment-staging", else in the user's data
// folder, where the host writes its exports): fresh staged names, the one
// rule by which a staged file may be deleted, and verified downloads into
// staged files that resume after a break and are remembered in the
// preferences ("attachment.file.v1:" finished, "attachment.partial.v1:" in
// progress, each followed by the SHA-256 of the caller's identity), within a
// budget of finished downloads. UI thread only.
class AttachmentFiles {
public:
    // The network side: fetches the object into the destination, resuming
    // from "<destination>.part" (the API client's downloadMediaFile).
    using Fetch =
        std::function<QCoro::Task<void>(api::MediaFileDownload, api::UploadControl*, api::TransferProgress)>;

    static constexpr std::int64_t kDownloadBudget = 2147483648;   // 2 GiB
    static constexpr std::int64_t kMaximumDownload = 1073741824;  // 1 GiB
    static constexpr std::int64_t kMaximumStagedRead = 10485760;  // 10 MiB
    static constexpr const char* kFinishedPrefix = "attachment.file.v1:";
    static constexpr const char* kPartialPrefix = "attachment.partial.v1:";

    AttachmentFiles(PreferencesStore& preferences, Fetch fetch, std::int64_t budget = kDownloadBudget);

    // StateException "附件暂存目录不可用" without a folder of the user's own.
    static QString stagingDirectory();
    // A new empty staged file "<uuid v4>.bin", created exclusively.
    static QString newStagingFile();
    // The path when it is a regular file; else StateException "文件不存在或不可读，请重新选择".
    static QString attachmentFile(const QString& path);
    // Only "<36 of [a-f0-9-]>.bin" or ".mp4" directly in the staging folder.
    static bool isDeletableStagedFile(const QString& path);
    static void removeAttachmentFile(const QString& path);
    // A small staged file read whole: StateException "本地语音大小无效",
    // "本地语音已变化" or "本地语音不完整".
    static QByteArray readStagedAttachment(const QString& path, std::int64_t byteSize);
    // The lower-case hex SHA-256 of the identity's bytes.
    static QString identityHash(const QString& identity);

    // The path of a verified staged file of the object at `url`. A finished
    // download of the same identity is answered from disk; a broken one is
    // resumed; a cancelled one is discarded. Progress is (bytes present, size).
    QCoro::Task<QString> downloadAttachmentFile(QString url, std::int64_t byteSize, QString sha256,
                                                QString identity, api::UploadControl* control = nullptr,
                                                api::TransferProgress onProgress = {});
    // Deletes the oldest finished downloads (never `keep`) until they fit the budget.
    void trimDownloadedAttachmentFiles(const QString& keep);

private:
    PreferencesStore& _preferences;
    Fetch _fetch;
    std::int64_t _budget;
};

}  // namespace corvena::media
