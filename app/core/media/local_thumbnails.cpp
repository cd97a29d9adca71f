/*
 * Turns a local file, or image bytes, into thumbnail bytes by running a separate helper program
 * that writes its result to a private folder. load does the running: it waits for a slot, starts
 * the helper, waits for its end or the time limit, then reads and deletes the output. loadBytes
 * and extractLocalVideoThumbnail wrap it, one with a temporary input file, the other with scaling
 * and JPEG encoding. Slots and the list of runs are held by shared pointers, so a load suspended
 * while its owner is destroyed can still unwind. Failures come back as an empty optional.
 */
#include "core/media/local_thumbnails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace corvena::media {

namespace {

// Whether `path` is a folder of this user's that nobody else may enter.
bool isPrivateFolder(const QString& path) {
    // lstat does not follow links, so a link to a folder fails the directory test. The mask
    // rejects any right for group or others: 0700 passes, 0750 does not.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

std::optional<QString> LocalThumbnails::workFolder() {
    // Qt makes sure the runtime folder is the user's own, mode 0700.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        return runtime;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        return std::nullopt;
    }
    const QString folder = cache + QStringLiteral("/helper-work");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    // The result of mkdir is not needed, as the folder may exist from an earlier run. This check
    // decides, and it also refuses an existing link or a folder with wider rights.
    if (!isPrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

// Builds a name only and creates no file. With the clock at 5000 ms and the sequence stepping to
// 7, the number after the process id is 5000007.
std::optional<QString> LocalThumbnails::temporaryName(const char* prefix, const QString& extension) {
    // Never the shared temporary folder: there another user could plant a
    // link under the next name.
    const std::optional<QString> folder = workFolder();
    if (!folder) {
        return std::nullopt;
    }
    // Microseconds tell concurrent runs apart; the sequence covers one millisecond.
    return *folder + QLatin1Char('/') + QLatin1String(prefix) +
           QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
           QString::number(QDateTime::currentMSecsSinceEpoch() * 1000 + (++_sequence % 1000)) + extension;
}

// An empty program means the helper beside the application. Passing the same slots to several
// instances makes them share one limit.
LocalThumbnails::LocalThumbnails(QString program, std::shared_ptr<LoadSlots> loadSlots,
                                 std::chrono::milliseconds timeLimit)
    : _program(program.isEmpty()
                   ? QCoreApplication::applicationDirPath() + QStringLiteral("/CorvenaThumbnailer")
                   : std::move(program)),
      _slots(loadSlots ? std::move(loadSlots) : std::make_shared<LoadSlots>(4)),
      _timeLimit(timeLimit) {}

LocalThumbnails::~LocalThumbnails() {
    // Loads waiting for a slot see the life gone and start nothing.
    _life.reset();
    // Iterates over a copy because a woken load erases its own run from the shared list, which
    // would invalidate the loop if it resumed at once.
    const std::vector<Run> running = *_runs;
    for (const Run& run : running) {
        // False tells the suspended load to kill its helper and answer nothing.
        run->setValue(false);
    }
}

QCoro::Task<std::optional<QByteArray>> LocalThumbnails::load(QString path,
                                                             std::optional<std::int64_t> videoPositionMs) {
    if (path.trimmed().isEmpty() || !QFileInfo(_program).isExecutable()) {
        co_return std::nullopt;
    }
    // A run that waited for a slot may outlive its owner: it then starts nothing.
    const std::weak_ptr<int> life = _life;
    // Copied before the first suspension, since the object may be gone after it. Once the helper
    // has been started, the code below uses only locals.
    const QString program = _program;
    const std::chrono::milliseconds timeLimit = _timeLimit;
    const std::shared_ptr<LoadSlots> held = _slots;
    const std::shared_ptr<std::vector<Run>> runs = _runs;
    auto waiting = held->acquire();
    co_await std::move(waiting);
    // Declared before the life check so that every exit gives the slot back. Being destroyed after
    // the helper, it also lets the next load start only when this process object is gone.
    struct Release {
        std::shared_ptr<LoadSlots> held;
        ~Release() { held->release(); }
    } release{held};
    if (life.expired()) {
        co_return std::nullopt;
    }

    const std::optional<QString> named = temporaryName("corvena-thumb-", QStringLiteral(".png"));
    if (!named) {
        co_return std::nullopt;
    }
    const QString output = *named;
    const Run ended = std::make_shared<api::AsyncResult<bool>>();
    runs->push_back(ended);
    // Takes the run off the list on every exit, so the destructor wakes only loads that are still
    // in progress.
    struct Forget {
        std::shared_ptr<std::vector<Run>> runs;
        Run run;
        ~Forget() { std::erase(*runs, run); }
    } forget{runs, ended};
    QProcess helper;
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardInputFile(QProcess::nullDevice());
    // Queued: the wait ends outside the helper's own signal, since ending it
    // destroys the helper.
    QObject::connect(
        &helper, &QProcess::finished, &helper, [ended] { ended->setValue(true); }, Qt::QueuedConnection);
    // A program that cannot be started never emits finished, so this error has to end the wait.
    // Other errors are ignored here: after a crash, finished still follows.
    QObject::connect(
        &helper, &QProcess::errorOccurred, &helper,
        [ended](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                ended->setValue(true);
            }
        },
        Qt::QueuedConnection);
    // The limit kills the helper; the wait then ends with it.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &helper, [&helper, &timedOut] {
        timedOut = true;
        helper.kill();
    });
    QStringList arguments{path, output};
    if (videoPositionMs) {
        // A negative position is passed as 0, the start of the video.
        arguments << QString::number(std::max<std::int64_t>(*videoPositionMs, 0));
    }
    // Arguments go to the process as a list without a shell, so spaces or quotes in the path need
    // no escaping.
    helper.start(program, arguments);
    limit.start(timeLimit);
    auto running = api::AsyncResult<bool>::wait(ended);
    const bool finished = co_await running;
    limit.stop();
    // A false result comes from the destructor, timedOut from the limit. The wait gives a killed
    // helper up to one second to end before its output is removed.
    if (!finished || timedOut || helper.error() == QProcess::FailedToStart ||
        helper.state() != QProcess::NotRunning) {
        // A late output of a killed run is never read.
        helper.kill();
        helper.waitForFinished(1000);
        QFile::remove(output);
        co_return std::nullopt;
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        QFile::remove(output);
        co_return std::nullopt;
    }
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    file.close();
    file.remove();
    // A helper that reports success but leaves an empty file counts as a failure.
    if (bytes.isEmpty()) {
        co_return std::nullopt;
    }
    co_return bytes;
}

// Only a short suffix of letters and digits gets into the temporary name, so nothing like a slash
// can change the path: "photo.JPG" gives ".jpg", while "a.b/c" and a bare ".jpg" give ".png".
QString LocalThumbnails::temporaryExtension(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\.[a-z0-9]{1,8}$"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot).toLower();
        if (pattern.match(extension).hasMatch()) {
            return extension;
        }
    }
    return QStringLiteral(".png");
}

QCoro::Task<std::optional<QByteArray>> LocalThumbnails::loadBytes(QByteArray bytes, QString name) {
    const std::optional<QString> named = temporaryName("corvena-full-", temporaryExtension(name));
    if (!named) {
        co_return std::nullopt;
    }
    const QString input = *named;
    {
        // The inner scope closes the file before the helper opens it. NewOnly refuses a name that
        // already exists, and the flush makes a failed write show up here.
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            QFile::remove(input);
            co_return std::nullopt;
        }
    }
    auto loading = load(input);
    std::optional<QByteArray> answer = co_await std::move(loading);
    // Must come after the awaited load, because the helper reads this file while it runs.
    QFile::remove(input);
    co_return answer;
}

QCoro::Task<std::optional<QByteArray>> LocalThumbnails::extractLocalVideoThumbnail(
    QString path, int maxEdge, bool compactForE2ee, std::optional<std::int64_t> positionMs) {
    if (path.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    auto loading = load(path, positionMs);
    const std::optional<QByteArray> png = co_await std::move(loading);
    if (!png) {
        co_return std::nullopt;
    }
    // The frame as the host's video editor gives it: a JPEG within the edge.
    QImage frame = QImage::fromData(*png, "PNG");
    if (frame.isNull()) {
        co_return std::nullopt;
    }
    // The requested edge is held between 64 and 1280. Frames are only shrunk: 1920x1080 with an
    // edge of 640 becomes 640x360, and a 320x180 frame stays as it is.
    const int edge = std::clamp(maxEdge, 64, 1280);
    if (std::max(frame.width(), frame.height()) > edge) {
        frame = frame.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!frame.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85) || jpeg.isEmpty()) {
        co_return std::nullopt;
    }
    if (!compactForE2ee || jpeg.size() <= kCompactBytes) {
        co_return jpeg;
    }
    // The compact form is a PNG, not a JPEG. When no width fits the limit the JPEG is returned as
    // it is, so the answer can be larger than kCompactBytes.
    co_return compactThumbnailBytes(jpeg).value_or(jpeg);
}

std::optional<QByteArray> LocalThumbnails::compactThumbnailBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    if (bytes.size() <= kCompactBytes) {
        return bytes;
    }
    // Goes from wide to narrow and returns the first PNG that fits, which is the widest of these
    // that does. Each round decodes the original bytes again, so scaling losses do not add up.
    for (const int width : {320, 240, 192, 144, 112}) {
        QBuffer source;
        source.setData(bytes);
        source.open(QIODevice::ReadOnly);
        QImageReader reader(&source);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() <= 0) {
            return std::nullopt;
        }
        // Keeps the proportions: 1280x720 at width 320 gives height 180. For 4000x10 the division
        // gives 0, which the lower bound raises to 1.
        reader.setScaledSize(QSize(width, std::max(1, size.height() * width / size.width())));
        const QImage image = reader.read();
        if (image.isNull()) {
            return std::nullopt;
        }
        QByteArray png;
        QBuffer target(&png);
        target.open(QIODevice::WriteOnly);
        if (!image.save(&target, "PNG") || png.isEmpty()) {
            continue;
        }
        if (png.size() <= kCompactBytes) {
            return png;
        }
    }
    return std::nullopt;
}

}  // namespace corvena::media
