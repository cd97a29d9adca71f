#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <set>

namespace corvena::updater {

// The publisher's list of every file an update archive holds, signed as a
// CMS SignedData (content attached) by the publisher certificate whose
// SHA-256 the app has pinned. One line per file:
//   <SHA-256, 64 lower-case hex digits> <size in bytes> <path>\n
class SignedFileList {
public:
    // The list's name at the top of the archive; it is not installed.
    static constexpr const char* kEntryName = "CorvenaFiles.p7s";
    // At most one line for each entry of the largest archive.
    static constexpr qint64 kMaxFiles = 100000;
    // The longest path a line may hold, in UTF-8 bytes.
    static constexpr qint64 kMaxPathBytes = 1024;
    // Digest, blank, a size of up to 12 digits, blank, path, line feed.
    static constexpr qint64 kMaxLineBytes = 64 + 1 + 12 + 1 + kMaxPathBytes + 1;
    // Larger signatures are refused unread: room for the longest list and
    // the signature's own structure and certificates.
    static constexpr qint64 kMaxBytes = kMaxFiles * kMaxLineBytes + 256 * 1024;

    struct File {
        QString sha256;
        qint64 size = 0;
    };

    // Checks the signature with the pinned certificate only and reads the
    // list. Throws UpdateRejected when the signature is missing, broken,
    // made with another certificate or the list is malformed.
    static SignedFileList verify(const QByteArray& signature, const QString& pinnedCertificateSha256);

    // The list's text without a signature. Throws UpdateRejected.
    static SignedFileList parse(const QByteArray& text);

    const std::map<QString, File>& files() const { return _files; }
    const File* find(const QString& path) const;
    // Whether a listed file lies somewhere below the folder `path`.
    bool holdsFolder(const QString& path) const;

private:
    std::map<QString, File> _files;
    std::set<QString> _folders;
};

}  // namespace corvena::updater
