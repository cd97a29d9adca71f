#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "host/ffmpeg_media_io.h"
#include "host/shell_picture.h"

// Writes the picture a file browser would show for a file as a PNG: the
// image itself or a frame of a video, fitted into 640 x 360, else the icon of
// the file's type. Shows and logs nothing; exit code 0 only when the PNG was
// written.
//
//   CorvenaThumbnailer IN OUT [POSITION_MS]
//
// POSITION_MS, a whole number of milliseconds, picks a video's frame (a
// chosen cover); any other third argument is ignored.
namespace {

constexpr QSize kBound(640, 360);
constexpr int kAllocationLimitMb = 128;

QImage pictureOf(const QString& path, std::optional<std::int64_t> positionMs) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return {};
    }
    const QImage picture = corvena::host::ShellPicture::thumbnail(corvena::host::media::ffmpegBackend(), path,
                                                                  kBound, positionMs);
    return picture.isNull() ? corvena::host::ShellPicture::typeIcon(path, kBound) : picture;
}

// The offscreen platform knows no desktop and so no icon theme of its own:
// look where the desktop's themes are installed and take the system's
// theme, Adwaita, falling back to it (and to hicolor, which every theme
// inherits) for icons another theme lacks. hicolor alone has no icons of
// file types.
void useSystemIconTheme() {
    QStringList paths = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                  QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    paths.append(QDir::homePath() + QStringLiteral("/.icons"));
    QIcon::setThemeSearchPaths(paths);
    const QString systemTheme = QStringLiteral("Adwaita");
    QIcon::setFallbackThemeName(systemTheme);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeName(systemTheme);
    }
}

std::optional<std::int64_t> positionOf(const char* argument) {
    bool ok = false;
    const qlonglong value = QByteArray(argument).toLongLong(&ok);
    return ok && value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Written under a fresh name beside the output and renamed into place, so a
// failure never leaves half a PNG at the output path. A link at the output
// is refused and never written through; one planted there later is replaced
// by the rename, which never follows it.
bool writePng(const QImage& picture, const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        return false;
    }
    const QByteArray output = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(output.constData(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temporary =
            output + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return false;
        }
        const bool written = writeAll(fd, png);
        if (::close(fd) != 0 || !written || ::rename(temporary.constData(), output.constData()) != 0) {
            ::unlink(temporary.constData());
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || *argv[1] == '\0' || *argv[2] == '\0') {
        return 1;
    }
    const QString input = QFile::decodeName(argv[1]);
    const QString output = QFile::decodeName(argv[2]);
    const std::optional<std::int64_t> positionMs = argc > 3 ? positionOf(argv[3]) : std::nullopt;
    // No window is ever shown: the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt reads options of its own from the arguments; the paths are not for it.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    useSystemIconTheme();
    // What a picture may allocate decoded, whatever the environment says.
    QImageReader::setAllocationLimit(kAllocationLimitMb);
    const QImage picture = pictureOf(input, positionMs);
    if (picture.isNull()) {
        return 1;
    }
    return writePng(picture, output) ? 0 : 1;
}
