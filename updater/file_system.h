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
// digits; none when a read fails.
std::optional<QString> Sha256FileHex(int fd);

// Renames a folder without ever replacing what has the new name; the errno
// of the failure, 0 on success. The folder holding both is synced.
int moveWithoutReplacing(const QString& from, const QString& to);

// Removes a folder and everything in it, never following a link (a link in
// place of the folder is removed itself).
bool removeTree(const QString& path);

// Flushes a folder's entries to the disk.
void syncFolder(const QString& path);

}  // namespace corvena::updater
