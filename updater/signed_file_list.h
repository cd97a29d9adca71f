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
    // Larger signatures are refused unread.
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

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
