#pragma once

#include <QString>

#include "updater/signed_file_list.h"

namespace corvena::updater {

// Unpacks a zip update archive into an empty stage folder, and only an
// archive that the pinned publisher signed file by file.
//
// The archive is read from the sealed copy whose digest was checked, twice:
// the first pass checks every entry (count, names, kinds, declared sizes)
// and the signed file list before anything is written (a folder only where
// the list has a file below it); the second writes
// the files, counting the bytes really unpacked, and compares each file's
// size and SHA-256 with the list. Links, devices and any name that could
// leave the stage folder are refused. Throws UpdateRejected; what was
// written by then stays in the stage folder for the caller to remove.
class ArchiveExtractor {
public:
    static constexpr qint64 kMaxEntries = 100000;
    static constexpr qint64 kMaxExpandedBytes = 2147483648;

    ArchiveExtractor(int archiveFd, int stageFd, QString pinnedCertificateSha256);

    void RunExtraction() const;

    // The first pass alone: the signed list of an archive whose entries
    // passed every check. Writes nothing.
    SignedFileList checkEntries() const;

private:
    void writeEntries(const SignedFileList& list) const;

    int _archiveFd;
    int _stageFd;
    QString _pin;
};

}  // namespace corvena::updater
