/*
 * Reads one archive descriptor twice: first to compare every entry's name and declared size with a
 * signed list, then to write the files below the stage descriptor. Both passes start a new reader
 * at offset 0 and put each entry through the same name and kind checks, each with its own set of
 * seen names. Only the verified list carries over from the first pass, and the second measures and
 * hashes the unpacked bytes against it. Failures are thrown as UpdateRejected, and readers,
 * digests and opened files are released by their owners on the way out.
 */
#include "updater/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <cerrno>
#include <memory>
#include <vector>

#include "updater/entry_names.h"
#include "updater/file_system.h"
#include "updater/update_messages.h"
#include "updater/update_rejected.h"

namespace corvena::updater {
namespace {

struct ArchiveFree {
    // Freeing the reader leaves the descriptor given to archive_read_open_fd open, so the second
    // pass can use it again.
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

constexpr size_t kBlockBytes = 65536;

// A fresh reader of zip archives over the descriptor, from its start.
ArchivePtr openArchive(int fd) {
    // Readers share the descriptor's file offset, so without this the second pass would start
    // where the first one stopped.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        throw UpdateRejected("the archive cannot be rewound");
    }
    ArchivePtr reader(archive_read_new());
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), fd, kBlockBytes) != ARCHIVE_OK) {
        throw UpdateRejected("the archive cannot be read");
    }
    return reader;
}

// The next entry's header; null at the end.
archive_entry* nextEntry(archive* reader) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) {
        return nullptr;
    }
    // Warnings count as failures too. The entry belongs to the reader and is reused by the next
    // call, so callers must copy what they want to keep.
    if (status != ARCHIVE_OK) {
        throw UpdateRejected("an archive header cannot be read");
    }
    return entry;
}

// An entry that passed the checks every pass makes.
struct CheckedEntry {
    QString path;
    QStringList segments;
    bool folder = false;
};

// Checks one entry's name and kind; `seen` collects the names so far, in
// folded case, so two entries can never land on one file.
CheckedEntry checkEntry(archive_entry* entry, QSet<QString>& seen) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 == nullptr) {
        throw UpdateRejected("an archive name is not text");
    }
    const QString name = QString::fromUtf8(utf8);
    const EntryNames::Checked checked = EntryNames::check(name);
    if (checked.verdict == EntryNames::Verdict::invalidName) {
        throw UpdateRejected("Invalid archive name");
    }
    if (checked.verdict == EntryNames::Verdict::unsafePath) {
        throw UpdateRejected("Unsafe archive path");
    }
    const mode_t type = archive_entry_filetype(entry);
    // The type alone is not enough: a hard link can be reported as a regular file and shows only
    // by its link target.
    if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr ||
        archive_entry_hardlink(entry) != nullptr) {
        throw UpdateRejected("Archive links not allowed");
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
        throw UpdateRejected("Archive devices not allowed");
    }
    if (archive_entry_is_encrypted(entry)) {
        throw UpdateRejected("Encrypted archive entry");
    }
    const QString path = checked.path();
    // Folding catches names that differ only in case: "Lib/A.txt" and "lib/a.TXT" both become
    // "lib/a.txt", and the second is refused. The returned path keeps its own spelling.
    const QString folded = path.toCaseFolded();
    if (seen.contains(folded)) {
        throw UpdateRejected("Archive path collision");
    }
    seen.insert(folded);
    return {path, checked.segments, type == AE_IFDIR};
}

// Opens (creating when asked) the folder `segments` names below `root`,
// one segment at a time and never through a link.
UniqueFd openFolder(int root, const QStringList& segments, bool create) {
    // A duplicate, so the result can be owned and closed while the caller's root stays open. With
    // no segments the result is the root folder itself.
    UniqueFd current(::dup(root));
    for (const QString& segment : segments) {
        const QByteArray name = encodedPath(segment);
        // An existing name is accepted because many entries share folders. If it is not a folder,
        // the open below fails.
        if (create && ::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST) {
            throw UpdateRejected("a folder cannot be created");
        }
        // O_NOFOLLOW guards only the last part of a path, which is why each segment is opened on
        // its own from its parent.
        UniqueFd next(
            ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            throw UpdateRejected("a folder cannot be opened");
        }
        current = std::move(next);
    }
    return current;
}

// A write may take fewer bytes than asked, so this continues from the first unwritten byte.
// Interrupted calls are repeated, and a call that writes nothing is a failure.
void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw UpdateRejected("a file cannot be written");
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Programs stay runnable; nothing gets set-id bits.
mode_t installedMode(archive_entry* entry, const QString& path) {
    // The two programs become 0755 whatever mode the archive gives them. For other files any
    // execute bit decides: 04755 becomes 0755, and 0600 becomes 0644.
    const bool program = path == QLatin1String(kProgramName) || path == QLatin1String(kUpdaterName);
    return program || (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
}

}  // namespace

// One of the archive's entries is the signed list itself, so 100000 entries hold at most 99999
// files to be listed.
static_assert(SignedFileList::kMaxFiles >= ArchiveExtractor::kMaxEntries - 1,
              "the signed list names every file of the largest archive");

// Both descriptors are borrowed: they are not closed here and must stay open until extraction
// ends.
ArchiveExtractor::ArchiveExtractor(int archiveFd, int stageFd, QString pinnedCertificateSha256)
    : _archiveFd(archiveFd), _stageFd(stageFd), _pin(std::move(pinnedCertificateSha256)) {}

// The argument is evaluated first, so an archive refused by checkEntries leaves the stage folder
// untouched.
void ArchiveExtractor::RunExtraction() const {
    writeEntries(checkEntries());
}

// Collects files, folders and the signature entry in one run and judges them only after the loop,
// since the signature may stand anywhere in the archive.
SignedFileList ArchiveExtractor::checkEntries() const {
    const ArchivePtr reader = openArchive(_archiveFd);
    QSet<QString> seen;
    std::vector<std::pair<QString, qint64>> files;
    std::vector<QString> folders;
    QByteArray signature;
    qint64 count = 0;
    qint64 declaredTotal = 0;
    while (archive_entry* entry = nextEntry(reader.get())) {
        // Folders and the signature entry count towards the limit as well.
        if (++count > kMaxEntries) {
            throw UpdateRejected("Too many archive entries");
        }
        const CheckedEntry checked = checkEntry(entry, seen);
        if (checked.folder) {
            folders.push_back(checked.path);
            continue;
        }
        if (!archive_entry_size_is_set(entry)) {
            throw UpdateRejected("an archive entry has no size");
        }
        // Checked before adding: a declared size may be near the largest
        // number there is.
        const qint64 declared = archive_entry_size(entry);
        // declaredTotal never exceeds the limit, so the subtraction cannot go negative. With
        // 2147483000 bytes declared so far 648 remain, and an entry declaring 649 is refused
        // without any sum overflowing.
        if (declared < 0 || declared > kMaxExpandedBytes - declaredTotal) {
            throw UpdateRejected("Expanded archive too large");
        }
        declaredTotal += declared;
        // The signature entry stays out of `files`, so the count compared below covers the other
        // files only.
        if (checked.path != QLatin1String(SignedFileList::kEntryName)) {
            files.emplace_back(checked.path, declared);
            continue;
        }
        // This bounds the buffer allocated next, whose size comes from the archive.
        if (declared > SignedFileList::kMaxBytes) {
            throw UpdateRejected("the file list signature is too large");
        }
        // One spare byte reveals an entry longer than it declares: for 100 declared bytes the
        // buffer holds 101, and reading 101 fails the comparison. Read errors are negative and so
        // fail it too.
        signature.resize(static_cast<qsizetype>(declared) + 1);
        const la_ssize_t got =
            archive_read_data(reader.get(), signature.data(), static_cast<size_t>(signature.size()));
        if (got != declared) {
            throw UpdateRejected("the file list signature cannot be read whole");
        }
        signature.resize(static_cast<qsizetype>(got));
    }
    const SignedFileList list = SignedFileList::verify(signature, _pin);
    // The archive and the list name the same files, of the same sizes.
    if (files.size() != list.files().size()) {
        throw UpdateRejected("the archive and its signed list differ");
    }
    // The archive's names are distinct after checkEntry, so equal counts and a match for each name
    // leave no listed file without an entry.
    for (const auto& [path, declared] : files) {
        const SignedFileList::File* listed = list.find(path);
        if (listed == nullptr || listed->size != declared) {
            throw UpdateRejected("a file is outside the signed list");
        }
    }
    // The list names no folder: one is written only on the way to a file.
    for (const QString& folder : folders) {
        if (!list.holdsFolder(folder)) {
            throw UpdateRejected("a folder holds no listed file");
        }
    }
    // Archive and list agree by now, so finding both programs in the list means the archive has
    // them too.
    if (list.find(QLatin1String(kProgramName)) == nullptr ||
        list.find(QLatin1String(kUpdaterName)) == nullptr) {
        throw UpdateRejected("the signed list lacks a program");
    }
    return list;
}

// Goes by `list` instead of the headers: an entry's declared size is not consulted in this pass,
// only its name, kind, mode and real bytes.
void ArchiveExtractor::writeEntries(const SignedFileList& list) const {
    const ArchivePtr reader = openArchive(_archiveFd);
    QSet<QString> seen;
    std::vector<char> block(kBlockBytes);
    qint64 total = 0;
    qint64 count = 0;
    size_t filesWritten = 0;
    while (archive_entry* entry = nextEntry(reader.get())) {
        // The descriptor is read again: every check holds for what is
        // read now, whatever the first pass saw.
        if (++count > kMaxEntries) {
            throw UpdateRejected("Too many archive entries");
        }
        const CheckedEntry checked = checkEntry(entry, seen);
        if (checked.folder) {
            if (!list.holdsFolder(checked.path)) {
                throw UpdateRejected("a folder holds no listed file");
            }
            // Called only to create the folder; the returned descriptor closes at once.
            openFolder(_stageFd, checked.segments, true);
            continue;
        }
        // The signature is not installed. Its unread data is skipped when the next header is read.
        if (checked.path == QLatin1String(SignedFileList::kEntryName)) {
            continue;
        }
        const SignedFileList::File* listed = list.find(checked.path);
        if (listed == nullptr) {
            throw UpdateRejected("a file is outside the signed list");
        }
        // All segments but the last name the folder: "lib/a.so" opens "lib", and a file at the top
        // gets the stage folder itself.
        const UniqueFd folder =
            openFolder(_stageFd, checked.segments.mid(0, checked.segments.size() - 1), true);
        // O_EXCL refuses a name that already exists instead of overwriting it. The file stays
        // private to its owner until its content has been checked.
        const UniqueFd file(::openat(folder.get(), encodedPath(checked.segments.last()).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            throw UpdateRejected("a file cannot be created");
        }
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                             EVP_MD_CTX_free);
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
            throw UpdateRejected("no digest");
        }
        qint64 written = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(reader.get(), block.data(), block.size());
            if (got < 0) {
                throw UpdateRejected("an archive entry cannot be unpacked");
            }
            if (got == 0) {
                break;
            }
            // Real bytes count, not what the headers claim.
            written += got;
            total += got;
            // Tested before the block is written, so no byte past the listed size reaches the
            // disk. A listed size of 70000 allows blocks of 65536 and 4464 bytes, and one more
            // byte is refused.
            if (written > listed->size) {
                throw UpdateRejected("an entry holds more than its declared size");
            }
            if (total > kMaxExpandedBytes) {
                throw UpdateRejected("Expanded archive too large");
            }
            EVP_DigestUpdate(digest.get(), block.data(), static_cast<size_t>(got));
            writeAll(file.get(), block.data(), static_cast<size_t>(got));
        }
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int hashLength = 0;
        EVP_DigestFinal_ex(digest.get(), hash, &hashLength);
        const QString hex = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(hash), static_cast<qsizetype>(hashLength)).toHex());
        // Also catches an entry that ended early. toHex gives lower case and the comparison is
        // exact, so the listed digest must be in lower case.
        if (written != listed->size || hex != listed->sha256) {
            throw UpdateRejected("Publisher does not match pinned certificate");
        }
        // Setting the mode through the descriptor is not subject to the umask, and comes only
        // after size and digest have matched.
        if (::fchmod(file.get(), installedMode(entry, checked.path)) != 0 || ::fsync(file.get()) != 0) {
            throw UpdateRejected("a file cannot be finished");
        }
        ++filesWritten;
    }
    // Names cannot repeat within a pass, so an equal count means every listed file was written,
    // even if the archive read differently this time.
    if (filesWritten != list.files().size() || ::fsync(_stageFd) != 0) {
        throw UpdateRejected("the stage folder cannot be finished");
    }
}

}  // namespace corvena::updater
