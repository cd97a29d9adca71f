// libFuzzer entry for what the update installer reads from a downloaded
// archive: the first byte picks the reader, the rest is its input. 0: the
// signed file list's text; 1: one entry name; 2: a whole zip, unpacked as
// the installer does into a fresh stage folder, signed by the publisher the
// seeds are signed with (make_seeds.py). A reader accepts or refuses with
// UpdateRejected; nothing else may happen, and the stage folder is always
// removed whole afterwards.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "updater/archive_extractor.h"
#include "updater/entry_names.h"
#include "updater/file_system.h"
#include "updater/signed_file_list.h"
#include "updater/update_rejected.h"

namespace {

using namespace corvena::updater;

// The SHA-256 of the seeds' publisher certificate.
constexpr const char* kSeedPublisher = "2148cd73177ab5f1b5d1d5750ee55625c730bf3e55e0d711376e590f6faad29c";

// In memory where the system has such a folder: a file synced on a disk
// that builds keep busy can hold one input past the fuzzer's time limit.
QString stageParent() {
    const QString memory = QStringLiteral("/dev/shm");
    return (QFileInfo(memory).isDir() ? memory : QDir::tempPath()) + QStringLiteral("/corvena-fuzz-XXXXXX");
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "update_archive_fuzz: %s (errno %d)\n", what, errno);
    std::abort();
}

void unpack(const std::uint8_t* data, std::size_t size) {
    // Names are UTF-8 as the installer reads them, whatever the locale says.
    static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    static QTemporaryDir folder(stageParent());
    const UniqueFd archive(::memfd_create("archive", MFD_CLOEXEC));
    if (!archive.valid() || (size > 0 && ::write(archive.get(), data, size) != static_cast<ssize_t>(size))) {
        fail("the archive cannot be held in memory");
    }
    const QString stage = folder.filePath(QStringLiteral("stage"));
    if (!utf8 || !folder.isValid() || ::mkdir(QFile::encodeName(stage).constData(), 0700) != 0) {
        fail("no stage folder");
    }
    {
        const UniqueFd stageFd(
            ::open(QFile::encodeName(stage).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        try {
            ArchiveExtractor(archive.get(), stageFd.get(), QString::fromLatin1(kSeedPublisher))
                .RunExtraction();
        } catch (const UpdateRejected&) {
        }
    }
    if (!removeTree(stage)) {
        fail("the stage folder was not removed whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const qsizetype length = static_cast<qsizetype>(size - 1);
    switch (data[0] % 3) {
        case 0:
            try {
                SignedFileList::parse(QByteArray(text, length));
            } catch (const UpdateRejected&) {
            }
            break;
        case 1:
            EntryNames::check(QString::fromUtf8(text, length));
            break;
        case 2:
            unpack(data + 1, size - 1);
            break;
    }
    return 0;
}
