/*
 * Keeps the local files behind attachments: staged copies, voice recordings and downloads. A
 * recorded voice is copied into staging, compared by digest and enqueued before the recording is
 * removed. A download keeps two preference records per hashed identity, one for the path being
 * filled and one for the finished file, which let a later call resume or reuse it. Finished
 * downloads are then trimmed to a byte budget, oldest modification first. The removal helpers
 * check a file's folder and name before deleting, so the generated names and the patterns must
 * change together.
 */
#include "core/media/attachment_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/media/file_errors.h"
#include "core/storage/preferences_store.h"
#include "embedding/local_data_folder.h"

namespace corvena::media {

namespace {

bool isRegularFile(const QString& path) {
    const QFileInfo info(path);
    // `isFile` follows links and is true for a link to a file, so links need their own test.
    return info.exists() && info.isFile() && !info.isSymLink();
}

std::string recordKey(const char* prefix, const QString& hash) {
    return std::string(prefix) + hash.toStdString();
}

std::optional<QString> recordPath(const PreferencesStore& preferences, const std::string& key) {
    if (const auto value = preferences.getString(key)) {
        return QString::fromStdString(*value);
    }
    return std::nullopt;
}

// Where the host writes its exports too; never a shared temporary folder.
QString corvenaDataFolder() {
    const QString folder = embedding::localDataFolder();
    if (folder.isEmpty()) {
        throw StateException("附件暂存目录不可用");
    }
    return folder;
}

bool sameFolder(const QString& a, const QString& b) {
    // Compares absolute paths as text: neither folder has to exist, and links are not resolved.
    return QUrl::fromLocalFile(QFileInfo(a).absoluteFilePath()) ==
           QUrl::fromLocalFile(QFileInfo(b).absoluteFilePath());
}

// Whether `path` is a file of that name right in the folder; without the folder there is none.
bool isNamedFileIn(const QString& path, QString (*folderOf)(), const QRegularExpression& name) {
    QString folder;
    try {
        folder = folderOf();
    } catch (const StateException&) {
        return false;
    }
    const QFileInfo info(path);
    // The direct parent is compared, so `<folder>/sub/x.bin` fails even when its name fits.
    return sameFolder(info.path(), folder) && name.match(info.fileName()).hasMatch();
}

// The execute bit on a folder is what lets its owner enter it.
constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Read failures are reported as a state error asking for another file, write failures as a storage
// error whose text comes from `errno`.
void copyRecording(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        throw StateException("文件不存在或不可读，请重新选择");
    }
    QFile target(to);
    // Cleared before each write step so that an older error is not reported as the cause of this
    // one.
    errno = 0;
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StorageException(writeErrorText(errno).toStdString());
    }
    QByteArray chunk(65536, Qt::Uninitialized);
    while (true) {
        const qint64 read = source.read(chunk.data(), chunk.size());
        if (read < 0) {
            throw StateException("文件不存在或不可读，请重新选择");
        }
        if (read == 0) {
            break;
        }
        errno = 0;
        if (target.write(chunk.constData(), read) != read) {
            throw StorageException(writeErrorText(errno).toStdString());
        }
    }
    errno = 0;
    // `QFile` buffers writes, so a full disk may show only here; `close` returns no result to
    // check.
    if (!target.flush()) {
        throw StorageException(writeErrorText(errno).toStdString());
    }
    target.close();
}

}  // namespace

AttachmentFiles::AttachmentFiles(PreferencesStore& preferences, Fetch fetch, std::int64_t budget)
    : _preferences(preferences), _fetch(std::move(fetch)), _budget(budget) {}

QString AttachmentFiles::stagingDirectory() {
    return corvenaDataFolder() + QStringLiteral("/attachment-staging");
}

QString AttachmentFiles::newStagingFile() {
    const QString folder = stagingDirectory();
    if (!QDir().mkpath(folder)) {
        throw StateException("附件暂存目录不可用");
    }
    // Shapes 16 random bytes as a version 4 UUID. The masks keep the low bits and set the version
    // and variant: 0xA7 at index 6 becomes 0x47, and 0xF3 at index 8 becomes 0xB3.
    QByteArray random = crypto::randomBytes(16);
    random[6] = char((quint8(random[6]) & 0x0F) | 0x40);
    random[8] = char((quint8(random[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(random.toHex());
    // 32 hex digits and four hyphens give the 36 characters that `isDeletableStagedFile` expects;
    // another format would make staged files undeletable.
    const QString name = hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') +
                         hex.mid(12, 4) + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') +
                         hex.mid(20, 12) + QStringLiteral(".bin");
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // `NewOnly` fails on an existing file, so a name collision cannot empty another attachment.
    // The file is left behind empty, which reserves the name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw StateException("附件暂存文件无法创建");
    }
    return path;
}

// Hands the path back unchanged or throws, so it also serves as a guard before reading.
QString AttachmentFiles::attachmentFile(const QString& path) {
    if (!isRegularFile(path)) {
        throw StateException("文件不存在或不可读，请重新选择");
    }
    return path;
}

bool AttachmentFiles::isDeletableStagedFile(const QString& path) {
    static const QRegularExpression name(QStringLiteral("^[a-f0-9-]{36}\\.(bin|mp4)$"));
    return isNamedFileIn(path, &AttachmentFiles::stagingDirectory, name);
}

void AttachmentFiles::removeAttachmentFile(const QString& path) {
    if (isDeletableStagedFile(path) && QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

QByteArray AttachmentFiles::readStagedAttachment(const QString& path, std::int64_t byteSize) {
    // Bounds the read before the file is touched, as the whole content goes into memory.
    if (byteSize < 1 || byteSize > kMaximumStagedRead) {
        throw StateException("本地语音大小无效");
    }
    attachmentFile(path);
    QFile file(path);
    // The size is compared before reading, to avoid loading a changed file, and again on the bytes
    // read, since the file can change in between.
    if (QFileInfo(path).size() != byteSize) {
        throw StateException("本地语音已变化");
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateException("文件不存在或不可读，请重新选择");
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() != byteSize) {
        throw StateException("本地语音不完整");
    }
    return bytes;
}

// The hash is part of the preference keys, so a change to this encoding would cut existing records
// off from their files.
QString AttachmentFiles::identityHash(const QString& identity) {
    // Identities are ASCII; one byte per code unit keeps the hash stable regardless.
    QByteArray bytes;
    bytes.reserve(identity.size());
    for (const QChar unit : identity) {
        bytes.append(char(unit.unicode() & 0xFF));
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString AttachmentFiles::voiceRecordingDirectory() {
    return corvenaDataFolder() + QStringLiteral("/voice-recordings");
}

QString AttachmentFiles::newWindowsVoiceRecordingPath(qint64 nowMs) {
    // What the microphone heard is this user's alone, so the folder is too.
    const QString folder = voiceRecordingDirectory();
    // The permissions are set on each call, so a folder that already existed is narrowed too. If
    // that fails, no path is given out.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, kOwnerOnlyFolder)) {
        throw StateException("录音目录不可用");
    }
    // Four random bytes give eight hex digits, as in `voice-1000-0a1b2c3d.wav`, the form
    // `isVoiceRecordingFile` accepts.
    return folder + QStringLiteral("/voice-%1-%2.wav")
                        .arg(nowMs)
                        .arg(QString::fromLatin1(crypto::randomBytes(4).toHex()));
}

bool AttachmentFiles::isVoiceRecordingFile(const QString& path) {
    static const QRegularExpression name(QStringLiteral("^voice-[0-9]+-[0-9a-f]{8}\\.wav$"));
    return isNamedFileIn(path, &AttachmentFiles::voiceRecordingDirectory, name);
}

void AttachmentFiles::removeWindowsVoiceRecordingFile(const std::optional<QString>& path) {
    // The path may come from anywhere, so anything but a regular file with a recording's name in
    // the recordings folder is left alone.
    if (path && isVoiceRecordingFile(*path) && isRegularFile(*path)) {
        QFile::remove(*path);
    }
}

QCoro::Task<void> AttachmentFiles::enqueueRecordedVoice(repository::AttachmentDraft draft,
                                                        VoiceEnqueue enqueue, VoiceCopy copy) {
    // Drafts that are not audio, or have no path, go to the queue unchanged.
    if (draft.kind != u"audio" || !draft.path) {
        auto enqueuing = enqueue(std::move(draft));
        co_await std::move(enqueuing);
        co_return;
    }
    const QString recording = *draft.path;
    const std::int64_t size = draft.size();
    // The original is hashed before copying, giving the value the staged copy has to match.
    auto hashing = api::attachmentFileDigest(recording, size);
    const QString digest = co_await std::move(hashing);

    // The queue keeps the staged copy across restarts and deletes it once sent.
    const QString staged = newStagingFile();
    std::exception_ptr failure;
    try {
        const VoiceCopy copying = copy ? std::move(copy) : VoiceCopy(copyRecording);
        copying(recording, staged);
        // As private as the recording it copies.
        QFile::setPermissions(staged, QFile::ReadOwner | QFile::WriteOwner);
        std::optional<QString> copied;
        try {
            auto checking = api::attachmentFileDigest(staged, size);
            copied = co_await std::move(checking);
        } catch (const StateException&) {
            // A copy of another length: the same failed check.
        }
        // After a failed length check `copied` is empty, and an empty optional is unequal to any
        // digest, so both kinds of mismatch end here.
        if (copied != digest) {
            throw StateException(kVoiceStagingMismatch);
        }
        // The queue gets a new draft that points at the staged file with empty `bytes`; it must
        // not refer to the recording, which is removed below.
        repository::AttachmentDraft stagedDraft;
        stagedDraft.name = draft.name;
        stagedDraft.kind = draft.kind;
        stagedDraft.path = staged;
        stagedDraft.byteSize = size;
        stagedDraft.bytes = QByteArray();
        stagedDraft.durationSeconds = draft.durationSeconds;
        auto enqueuing = enqueue(std::move(stagedDraft));
        co_await std::move(enqueuing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure in copying, checking or enqueuing discards the staged copy and keeps the
    // recording.
    if (failure) {
        removeAttachmentFile(staged);
        std::rethrow_exception(failure);
    }
    // Reached only after the enqueue succeeded, so at no point is the voice without a file.
    removeWindowsVoiceRecordingFile(recording);
}

// `control` is a raw pointer that is used again after suspensions, so it must outlive the task.
QCoro::Task<QString> AttachmentFiles::downloadAttachmentFile(QString url, std::int64_t byteSize,
                                                             QString sha256, QString identity,
                                                             api::UploadControl* control,
                                                             api::TransferProgress onProgress) {
    // Digests must be lower case, because the computed one is compared with this text as it
    // stands.
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    if (byteSize < 1 || byteSize > kMaximumDownload || !digest.match(sha256).hasMatch() ||
        QUrl(url).scheme() != u"https") {
        throw StateException("附件下载参数无效");
    }
    api::throwIfCancelled(control);
    const auto progress = [&onProgress](std::int64_t done, std::int64_t total) {
        if (onProgress) {
            onProgress(done, total);
        }
    };
    const QString hash = identityHash(identity);
    const std::string finishedKey = recordKey(kFinishedPrefix, hash);
    const std::string partialKey = recordKey(kPartialPrefix, hash);

    if (const auto finished = recordPath(_preferences, finishedKey)) {
        bool usable = false;
        // The cheap size test spares hashing a file that cannot match.
        if (isRegularFile(*finished) && QFileInfo(*finished).size() == byteSize) {
            try {
                auto hashing = api::attachmentFileDigest(*finished, byteSize);
                usable = co_await std::move(hashing) == sha256;
            } catch (const api::UploadCancelledException&) {
                // A cancellation must end the call; the handler below would take it for a bad file
                // and start a new transfer.
                throw;
            } catch (const std::exception&) {
                usable = false;
            }
        }
        if (usable) {
            api::throwIfCancelled(control);
            QFile file(*finished);
            if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
                // Marks the file as recently used, since trimming removes the oldest modification
                // times first. `ExistingOnly` keeps the open from creating an empty file if it
                // vanished meanwhile.
                file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
            }
            progress(byteSize, byteSize);
            co_return *finished;
        }
        (void)_preferences.remove(finishedKey);
    }

    // The transfer fills "<path>.part" and renames it to the path when whole.
    std::optional<QString> path = recordPath(_preferences, partialKey);
    // The path comes from stored preferences and may be deleted later, so a record that does not
    // name a staged file is dropped in favour of a new path.
    if (path && !isDeletableStagedFile(*path)) {
        path.reset();
    }
    if (!path) {
        path = newStagingFile();
        QFile::remove(*path);  // the name is reserved by its record; the transfer creates the file
    }
    // Saved before the transfer starts: if the program ends midway, the next call finds the same
    // path and its partial file. Without the record that file could not be found again, so a
    // failed save stops the download.
    if (!_preferences.set(partialKey, path->toStdString())) {
        throw StateException("无法保存下载进度，请检查设备储存空间后重试");
    }
    const QString destination = *path;
    try {
        auto fetching =
            _fetch(api::MediaFileDownload{url, destination, byteSize, sha256}, control, onProgress);
        co_await std::move(fetching);
        // Inside the try, so a cancellation that arrives as the transfer completes gets the same
        // cleanup as an earlier one.
        api::throwIfCancelled(control);
    } catch (...) {
        const bool cancelled = api::isCancelled(control);
        // A failure keeps the partial file for the next call, unless the
        // transfer discarded it (whole but wrong bytes) or the user cancelled.
        if (cancelled || !QFileInfo::exists(destination + QStringLiteral(".part"))) {
            (void)_preferences.remove(partialKey);
            removeAttachmentFile(destination);
        }
        // The user's cancellation replaces whatever error the transfer raised and also discards
        // the partial file.
        if (cancelled) {
            QFile::remove(destination + QStringLiteral(".part"));
            throw api::UploadCancelledException();
        }
        throw;
    }
    (void)_preferences.set(finishedKey, destination.toStdString());
    (void)_preferences.remove(partialKey);
    // The new file is passed as the one to keep, so it survives even when it exceeds the budget
    // alone.
    trimDownloadedAttachmentFiles(destination);
    progress(byteSize, byteSize);
    co_return destination;
}

void AttachmentFiles::trimDownloadedAttachmentFiles(const QString& keep) {
    struct Entry {
        std::string key;
        QString path;
        QDateTime modified;
        std::int64_t size = 0;
    };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    for (const std::string& key : _preferences.keysWithPrefix(kFinishedPrefix)) {
        const auto path = recordPath(_preferences, key);
        // Records whose file is gone are dropped here and do not count towards the total.
        if (!path || !isRegularFile(*path)) {
            (void)_preferences.remove(key);
            continue;
        }
        const QFileInfo info(*path);
        entries.push_back({key, *path, info.lastModified(), info.size()});
        total += info.size();
    }
    if (total <= _budget) {
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    // With a budget of 100 and files of 50, 40 and 30 from oldest to newest, the total is 120;
    // removing the 50 leaves 70 and stops. If the 50 is the one to keep, the 40 goes instead,
    // leaving 80.
    for (const Entry& entry : entries) {
        if (total <= _budget) {
            break;
        }
        // A file that cannot be deleted keeps its record and stays in the total, so the loop goes
        // on to the next one.
        if (entry.path == keep || !QFile::remove(entry.path)) {
            continue;
        }
        (void)_preferences.remove(entry.key);
        total -= entry.size;
    }
}

}  // namespace corvena::media
