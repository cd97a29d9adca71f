// How long the event loop stands still while the account's media cache takes
// in a large file: a 1 ms timer on the UI thread records the longest gap
// between its ticks while the cache copies a 256 MiB file in and checks its
// SHA-256. The reference does the same copy and hash inline on the UI
// thread, as the cache once did; the ratio is the cache's stall over it.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <random>

#include "core/media/media_cache.h"
#include "support/task_helpers.h"

namespace {

using namespace corvena;

constexpr qint64 kMiB = 1048576;
constexpr qint64 kSize = 256 * kMiB;

// The longest gap between ticks of a 1 ms timer while it runs.
class StallMeter {
public:
    StallMeter() {
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    void start() {
        _longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double stopMs() {
        _timer.stop();
        _longest = std::max(_longest, _clock.nsecsElapsed() - _last);
        return double(_longest) / 1e6;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

QString writeSource(const QString& folder) {
    const QString path = folder + QStringLiteral("/source.bin");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    std::mt19937 random(7);
    QByteArray block(kMiB, Qt::Uninitialized);
    for (qint64 written = 0; written < kSize; written += kMiB) {
        auto* words = reinterpret_cast<quint32*>(block.data());
        for (qint64 i = 0; i < kMiB / 4; ++i) {
            words[i] = random();
        }
        file.write(block);
    }
    return path;
}

QString digestOf(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("LOCALAPPDATA", home.path().toUtf8());
    const QString source = writeSource(home.path());
    const QString sha256 = digestOf(source);
    StallMeter meter;

    // Reference: the copy and the hash on the UI thread.
    meter.start();
    const QString inlineCopy = home.path() + QStringLiteral("/inline.bin");
    QFile::copy(source, inlineCopy);
    const bool inlineMatches = digestOf(inlineCopy) == sha256;
    const double inlineStall = meter.stopMs();
    QFile::remove(inlineCopy);

    media::MediaCache cache(QStringLiteral("bench"));
    meter.start();
    const auto placed = testing::waitForTask(cache.copyFile(QStringLiteral("videos"), QStringLiteral("large"),
                                                            source, kSize, QStringLiteral(".mp4")));
    const bool matches =
        placed && testing::waitForTask(cache.matchesSha256(QStringLiteral("videos"), QStringLiteral("large"),
                                                           kSize, sha256, QStringLiteral(".mp4")));
    const double cacheStall = meter.stopMs();

    std::printf(
        "media cache, 256 MiB copied in and hashed: longest UI stall %.1f ms (inline %.1f ms), "
        "ratio %.3f%s\n",
        cacheStall, inlineStall, cacheStall / std::max(inlineStall, 0.001),
        matches && inlineMatches ? "" : " (integrity check failed)");
    return matches && inlineMatches ? 0 : 1;
}
