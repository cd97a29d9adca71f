#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/media_file_download.h"
#include "core/model/attachment_draft.h"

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
// budget of finished downloads. Voice recordings are written into a private
// folder beside it and staged before they are queued. UI thread only.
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
    static constexpr const char* kVoiceStagingMismatch = "录音暂存校验失败，请重新发送";

    // Hands a staged voice draft to the send queue.
    using VoiceEnqueue = std::function<QCoro::Task<void>(repository::AttachmentDraft)>;
    // Streams a recording into its (existing, empty) staged copy.
    using VoiceCopy = std::function<void(const QString& from, const QString& to)>;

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

    // "voice-recordings" beside the staging folder (not created); the same
    // StateException without a folder of the user's own.
    static QString voiceRecordingDirectory();
    // "voice-<ms>-<8 hex>.wav" in the recording folder, which is created
    // readable by this user alone (StateException "录音目录不可用").
    static QString newWindowsVoiceRecordingPath(qint64 nowMs);
    // Only names made by newWindowsVoiceRecordingPath, directly in the recording folder.
    static bool isVoiceRecordingFile(const QString& path);
    // Deletes a recording that is not (or no longer) needed; anything else is left alone.
    static void removeWindowsVoiceRecordingFile(const std::optional<QString>& path);
    // An "audio" draft with a path is copied into a new staged file, checked
    // against the recording's SHA-256 (StateException kVoiceStagingMismatch),
    // and handed to `enqueue` on the staged path; once queued the recording
    // is deleted. On failure the staged copy goes and the recording stays, so
    // the same draft can be handed over again. Other drafts go as they are.
    static QCoro::Task<void> enqueueRecordedVoice(repository::AttachmentDraft draft, VoiceEnqueue enqueue,
                                                  VoiceCopy copy = {});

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
