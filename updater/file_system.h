#pragma once

#include <QString>
#include <optional>

namespace corvena::updater {

// Owns a file descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int _fd = -1;
};

QByteArray encodedPath(const QString& path);

// The SHA-256 of everything `fd` holds from its start, as 64 lower-case hex
// digits; none when a read fails. With `copyTo`, every byte hashed is also
// written there (none when that fails).
std::optional<QString> Sha256FileHex(int fd, int copyTo = -1);

// A copy of everything `fd` holds, made while hashing it: a sealed memory
// file that no process can change or resize, read from its start, and the
// SHA-256 of exactly its bytes. None when a read or write fails.
struct SealedCopy {
    UniqueFd fd;
    QString sha256;
};
std::optional<SealedCopy> sealedCopyOf(int fd);

// Renames a folder without ever replacing what has the new name; the errno
// of the failure, 0 on success. The folder holding both is synced.
int moveWithoutReplacing(const QString& from, const QString& to);

// Removes a folder and everything in it, never following a link (a link in
// place of the folder is removed itself). Works one folder at a time
// through descriptors, so the tree may be deeper than any path can name.
bool removeTree(const QString& path);

// Flushes a folder's entries to the disk.
void syncFolder(const QString& path);

}  // namespace corvena::updater
