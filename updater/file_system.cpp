#include "updater/file_system.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <memory>
#include <vector>

namespace corvena::updater {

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

int moveWithoutReplacing(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, encodedPath(from).constData(), AT_FDCWD, encodedPath(to).constData(),
                    RENAME_NOREPLACE) != 0) {
        return errno;
    }
    syncFolder(QFileInfo(to).absolutePath());
    return 0;
}

bool removeTree(const QString& path) {
    struct stat status {};
    if (::lstat(encodedPath(path).constData(), &status) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlink(encodedPath(path).constData()) == 0;
    }
    // QDir removes links inside the folder as files, never their targets.
    return QDir(path).removeRecursively();
}

void syncFolder(const QString& path) {
    const UniqueFd folder(::open(encodedPath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
}

}  // namespace corvena::updater
