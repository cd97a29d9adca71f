/*
 * Descriptor-based file helpers: owning a descriptor, hashing a file, copying it into sealed
 * memory, renaming without overwriting, and deleting a folder tree. The sealed copy is filled by
 * the hashing routine, so its digest belongs to exactly the bytes it holds. Tree removal walks
 * down and up with an explicit stack of levels instead of recursion, working relative to open
 * folders. Errors come back as return values, except that syncing a folder reports nothing.
 */
#include "updater/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <memory>
#include <vector>

namespace corvena::updater {

// Closes the descriptor held so far and takes over the other one, which is left at -1 so that only
// one owner closes it.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = _fd;
    _fd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (_fd >= 0) {
        ::close(_fd);
    }
    _fd = fd;
}

QByteArray encodedPath(const QString& path) {
    return QFile::encodeName(path);
}

namespace {

bool writeAll(int fd, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// Reads with pread from its own offset, so the position of `fd` neither matters nor changes. A
// negative `copyTo` means hashing only.
std::optional<QString> Sha256FileHex(int fd, int copyTo) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::vector<unsigned char> chunk(65536);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        // The same chunk is hashed and copied, so the digest fits the copy even if the source file
        // changes during the read.
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got)) != 1 ||
            (copyTo >= 0 && !writeAll(copyTo, chunk.data(), static_cast<size_t>(got)))) {
            return std::nullopt;
        }
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

// Sealing has to follow the copying, since F_SEAL_WRITE would block it. Afterwards content and
// size are fixed, and F_SEAL_SEAL fixes the set of seals. The final seek is needed because writing
// left the offset at the end.
std::optional<SealedCopy> sealedCopyOf(int fd) {
    UniqueFd copy(::memfd_create("corvena-update-archive", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.valid()) {
        return std::nullopt;
    }
    std::optional<QString> digest = Sha256FileHex(fd, copy.get());
    if (!digest ||
        ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(copy.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return SealedCopy{std::move(copy), std::move(*digest)};
}

// Returns 0 or the errno of the rename: EEXIST when the target exists, EXDEV when it lies on
// another file system.
int moveWithoutReplacing(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, encodedPath(from).constData(), AT_FDCWD, encodedPath(to).constData(),
                    RENAME_NOREPLACE) != 0) {
        return errno;
    }
    syncFolder(QFileInfo(to).absolutePath());
    return 0;
}

namespace {

// A folder on the way down: who it is, its name in its parent and the
// folders in it still to remove.
struct Level {
    // Device and inode together identify a folder even after it has been renamed or moved.
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray name;
    std::vector<QByteArray> folders;
};

// Some file systems do not fill in d_type, so the entry is then looked up without following links.
// If that lookup fails the entry counts as a file, and the caller tries to unlink it.
bool isFolder(int parent, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_DIR;
    }
    struct stat status {};
    return ::fstatat(parent, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Removes everything in `folder` but folders, and lists those; false when
// something could not be read or removed.
bool clearFiles(int folder, std::vector<QByteArray>& folders) {
    // A description of its own: reading moves no offset of `folder`.
    const int reading = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the listing owns `reading` and closedir closes it; on failure it must be closed
    // by hand.
    DIR* const listing = reading < 0 ? nullptr : ::fdopendir(reading);
    if (listing == nullptr) {
        if (reading >= 0) {
            ::close(reading);
        }
        return false;
    }
    bool removed = true;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        if (isFolder(folder, *entry)) {
            folders.push_back(name);
        } else if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT) {
            removed = false;
        }
    }
    ::closedir(listing);
    return removed;
}

// Opens a folder below `parent` and records who it is; never through a link.
UniqueFd openLevel(int parent, const QByteArray& name, Level& level) {
    UniqueFd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.valid() && ::fstat(folder.get(), &status) != 0) {
        folder.reset();
    }
    level.device = status.st_dev;
    level.inode = status.st_ino;
    level.name = name;
    return folder;
}

}  // namespace

// A path that does not exist counts as removed. A link is unlinked itself and its target is left
// alone. Failures on single entries do not stop the walk, but make the result false.
bool removeTree(const QString& path) {
    struct stat status {};
    if (::lstat(encodedPath(path).constData(), &status) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlink(encodedPath(path).constData()) == 0;
    }
    const QFileInfo info(path);
    const UniqueFd top(::open(encodedPath(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        return false;
    }
    // Only the folder being emptied is open: a descriptor per level would
    // run out on a deep tree. Going up through ".." is checked against the
    // folder recorded on the way down.
    std::vector<Level> levels(1);
    UniqueFd current = openLevel(top.get(), encodedPath(info.fileName()), levels.back());
    if (!current.valid()) {
        return false;
    }
    bool removed = clearFiles(current.get(), levels.back().folders);
    // For a tree top/a/b the stack grows to top, a, b. Then b and a are removed on the way up, the
    // loop ends with only top left, and top is removed after it.
    while (levels.size() > 1 || !levels.back().folders.empty()) {
        if (!levels.back().folders.empty()) {
            // Taken off the list before it is opened, so a folder that cannot be removed is not
            // tried again and the loop ends.
            const QByteArray name = levels.back().folders.back();
            levels.back().folders.pop_back();
            Level below;
            UniqueFd folder = openLevel(current.get(), name, below);
            if (!folder.valid()) {
                // Gone meanwhile, or no longer a folder.
                removed = (errno == ENOENT || ::unlinkat(current.get(), name.constData(), 0) == 0) && removed;
                continue;
            }
            removed = clearFiles(folder.get(), below.folders) && removed;
            levels.push_back(std::move(below));
            current = std::move(folder);
            continue;
        }
        UniqueFd above(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The index is valid: with no folders left at this level, the loop condition guarantees at
        // least two levels.
        const Level& parent = levels[levels.size() - 2];
        struct stat parentStatus {};
        if (!above.valid() || ::fstat(above.get(), &parentStatus) != 0 ||
            parentStatus.st_dev != parent.device || parentStatus.st_ino != parent.inode) {
            // The tree was moved while it was being removed: stop here.
            return false;
        }
        // The removal stands before `&& removed` so that it still runs after an earlier failure.
        removed = ::unlinkat(above.get(), levels.back().name.constData(), AT_REMOVEDIR) == 0 && removed;
        levels.pop_back();
        current = std::move(above);
    }
    current.reset();
    return ::unlinkat(top.get(), levels.back().name.constData(), AT_REMOVEDIR) == 0 && removed;
}

// Makes a changed folder entry, such as a finished rename, durable. A folder that cannot be opened
// is passed over silently.
void syncFolder(const QString& path) {
    const UniqueFd folder(::open(encodedPath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
}

}  // namespace corvena::updater
