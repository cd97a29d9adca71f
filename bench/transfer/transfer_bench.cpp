// Large transfers against the test server's object store: the app's
// verified, resumable download of one object into a file, and its
// multipart upload of a file (16 MiB parts in order, with the service's API
// calls around them), each against the curl program making the same
// requests to the same server (for the upload, the same part PUTs in the
// same order). The server runs in a child process (this program with
// "--serve"), so the peak resident size reported is the client's own; the
// sizes run smallest first, so a peak that stays flat as the file grows
// shows that nothing is held whole.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <optional>
#include <random>

#include "core/api/api_client.h"
#include "core/api/media/media_file_download.h"
#include "core/api/media/media_transfers.h"
#include "core/base/app_config.h"
#include "object_store.h"
#include "support/task_helpers.h"
#include "test_certificates.h"
#include "test_server.h"

namespace {

using namespace corvena;

constexpr qint64 kMiB = 1048576;
// At this size 64 MiB goes out as 4 parts and 256 MiB as 16. serve() and measure() must cut at the
// same offsets, since curl sends part file i to presigned target i.
constexpr qint64 kPartSize = 16 * kMiB;
// Also the number of presigned upload sets serve() prepares, since each curl run takes its own set
// by index.
constexpr int kRuns = 3;

// The same size and seed give the same bytes each time. The buffer is filled in 4-byte words, so
// size must be a multiple of 4 for every byte to be set; whole MiB sizes are.
QByteArray patternBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    for (qint64 i = 0; i < size / 4; ++i) {
        words[i] = random();
    }
    return bytes;
}

double peakResidentMiB() {
    rusage usage{};
    // The value is a high-water mark over the life of the process and never falls, so a later row
    // includes the peaks of the earlier ones. RUSAGE_SELF leaves child processes out, so curl does
    // not count either.
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// --- The server side ---------------------------------------------------------------------------

// Serves one object of `size` bytes and presigned part targets for curl's
// uploads; prints what the client needs as one JSON line, then serves until killed.
int serve(qint64 size, const QString& folder) {
    testserver::TestCertificates tls(folder);
    testserver::TestServerOptions options;
    testserver::TestServer server(options);
    testserver::ObjectStore& store = testserver::ObjectStore::of(server);
    store.listen(tls);
    const auto& user = server.state().addUser(QStringLiteral("bench"), QStringLiteral("Bench"));
    const QString objectPath = QStringLiteral("/chat/") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                               QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128) +
                               QStringLiteral(".bin");
    const QByteArray bytes = patternBytes(size, 7);
    store.putObject(objectPath, bytes);
    QJsonArray curlRuns;
    // Each run gets targets with an upload id and path of their own, so no curl run repeats the
    // upload of an earlier one.
    for (int run = 0; run < kRuns; ++run) {
        QJsonArray parts;
        const QString uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path = QStringLiteral("/incoming/curl-") + uploadId + QStringLiteral(".bin");
        // Part numbers start at 1. For 64 MiB the offsets are 0, 16, 32 and 48 MiB, giving parts 1
        // to 4; the min shortens the last part when size is not a multiple of kPartSize.
        for (qint64 offset = 0, number = 1; offset < size; offset += kPartSize, ++number) {
            const auto target =
                store.presign(path, std::min(kPartSize, size - offset), std::pair{int(number), uploadId});
            QJsonArray headers;
            for (const auto& [name, value] : target.headers) {
                // curl sets Content-Length itself from the length of the file given with -T, so it
                // is not passed on.
                if (name != u"content-length") {
                    headers.append(name + QStringLiteral(": ") + value);
                }
            }
            parts.append(QJsonObject{{"url", target.url}, {"headers", headers}});
        }
        curlRuns.append(parts);
    }
    const QJsonObject ready{
        {"api", server.httpOrigin()},
        {"storePort", store.port()},
        {"authority", tls.authorityPemPath()},
        {"token", server.state().createSession(user.id).token},
        {"object", store.origin() + objectPath},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
        {"curlUploads", curlRuns}};
    // Compact JSON holds no line breaks, so the newline marks the end of the message, and
    // measure() reads up to it.
    std::printf("%s\n", QJsonDocument(ready).toJson(QJsonDocument::Compact).constData());
    // stdout is a pipe here and so buffered in blocks. Without the flush the line would stay in
    // this process while exec() runs, and measure() would give up waiting.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// --- The client side ---------------------------------------------------------------------------

struct Timing {
    double bestSeconds = 0;
    bool ok = true;
};

// Runs step(run) kRuns times and keeps the shortest time, the one least disturbed by other load.
// The first failure ends the series with ok false, and bestSeconds is then not to be used.
template <typename Step>
Timing best(Step step) {
    Timing timing;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!step(run)) {
            timing.ok = false;
            return timing;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        // Run 0 sets the value outright, because the initial 0 would win every min. Times of 0.52,
        // 0.48 and 0.50 s leave 0.48.
        timing.bestSeconds = run == 0 ? seconds : std::min(timing.bestSeconds, seconds);
    }
    return timing;
}

// With --fail an HTTP status of 400 or above gives a non-zero exit code instead of a saved error
// page and 0. The wait has no time limit, and returns false when curl cannot be started.
bool runCurl(const QStringList& arguments) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList{"-sS", "--fail", "--http1.1"} + arguments);
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

struct Row {
    qint64 size = 0;
    Timing download;
    Timing curlDownload;
    Timing upload;
    Timing curlUpload;
    // The app's upload from its first byte sent to its last (the part PUTs
    // and the API calls between them, without the digest before and the
    // server's completion after).
    double bestPutSeconds = 0;
    double peakMiB = 0;
};

// Each size gets a server process and a folder of its own. The child hands over its addresses,
// token and targets as one line on its stdout; the four transfers then run one after another, so
// they do not compete with each other.
Row measure(qint64 size, const QString& program) {
    Row row;
    row.size = size;
    // Declared before the server process so that it is destroyed after it: the child is gone
    // before its folder is removed, on the early return too.
    QTemporaryDir folder;
    QProcess server;
    server.setProgram(program);
    server.setArguments(
        {QStringLiteral("--serve"), QString::number(size), folder.filePath(QStringLiteral("tls"))});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    // The server fills and hashes its object and presigns the parts before it prints, hence the
    // long limit. On a timeout the false ok makes main() return 1, and the QProcess destructor
    // ends the child.
    if (!server.waitForReadyRead(120000)) {
        row.download.ok = false;
        return row;
    }
    QByteArray line = server.readLine();
    // readLine() returns what has arrived, which may be only part of the line, so reading goes on
    // until the newline comes or 10 s pass with nothing new.
    while (!line.endsWith('\n') && server.waitForReadyRead(10000)) {
        line += server.readLine();
    }
    const QJsonObject ready = QJsonDocument::fromJson(line).object();
    const QString authority = ready.value("authority").toString();

    api::ApiClientOptions options;
    // The .invalid domain is reserved and never resolves, so no request can reach a real host
    // under the official origin, while both transfer hosts point at this machine.
    options.config = AppConfig::withOverrides(api::Json{{"officialApiOrigin", "https://api.official.invalid"},
                                                        {"primaryUploadHost", "127.0.0.1"},
                                                        {"currentDownloadHost", "127.0.0.1"}});
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The test authority replaces the system's list, and the same configuration goes to the API
    // client and to its media transfers.
    tls.setCaCertificates(QSslCertificate::fromPath(authority));
    options.sslConfiguration = tls;
    const auto client =
        api::RuvexApiClient::create(ready.value("token").toString(), ready.value("api").toString(), options);
    api::MediaTransferOptions transfers;
    transfers.sslConfiguration = tls;
    transfers.storagePort = ready.value("storePort").toInt();
    client->configureMediaTransfers(transfers);

    const QString object = ready.value("object").toString();
    const QString target = folder.filePath(QStringLiteral("download.bin"));
    row.download = best([&](int) {
        // Each run starts without a target file, so the size check below cannot be met by what an
        // earlier run left behind.
        QFile::remove(target);
        try {
            testing::waitForTask(client->downloadMediaFile(
                api::MediaFileDownload{object, target, size, ready.value("sha256").toString()}));
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "download failed: %s\n", failure.what());
            return false;
        }
        return QFile(target).size() == size;
    });
    const QString curlTarget = folder.filePath(QStringLiteral("curl.bin"));
    row.curlDownload = best([&](int) {
        QFile::remove(curlTarget);
        return runCurl({"--cacert", authority, "-o", curlTarget, object});
    });

    // The file to upload, and its parts as separate files for curl, written
    // a MiB at a time so that this process's own peak stays below the client's.
    const QString source = folder.filePath(QStringLiteral("upload.bin"));
    QStringList partFiles;
    {
        // The inner scope closes the file, and so flushes it, before any upload reads it.
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray slice(kMiB, Qt::Uninitialized);
        for (qint64 offset = 0; offset < size; offset += kPartSize) {
            // partFiles.size() is still the part's index here, so part 1 is seeded with 11 and
            // part 2 with 12, which makes them differ. One generator runs on through all slices of
            // its part.
            std::mt19937 random(quint32(11 + partFiles.size()));
            partFiles.append(folder.filePath(QStringLiteral("part-%1.bin").arg(partFiles.size() + 1)));
            QFile part(partFiles.last());
            part.open(QIODevice::WriteOnly);
            for (qint64 left = std::min(kPartSize, size - offset); left > 0; left -= slice.size()) {
                // A full part takes 16 slices of 1 MiB. The loop subtracts the size set here, so a
                // shorter last slice ends it at exactly 0.
                slice.resize(std::min(kMiB, left));
                auto* words = reinterpret_cast<quint32*>(slice.data());
                for (qint64 i = 0; i < slice.size() / 4; ++i) {
                    words[i] = random();
                }
                // Each slice goes to both files, so the parts in order add up to the file the app
                // uploads.
                file.write(slice);
                part.write(slice);
            }
        }
    }
    row.upload = best([&](int) {
        repository::AttachmentDraft draft;
        draft.name = QStringLiteral("upload.bin");
        draft.kind = QStringLiteral("file");
        draft.path = source;
        draft.byteSize = size;
        QElapsedTimer clock;
        clock.start();
        // The progress callback sets firstSent once, at the first report above 0 bytes, and moves
        // lastSent at each report where sent equals total. It refers to these locals, so the task
        // must have ended before this step returns.
        std::optional<qint64> firstSent;
        std::optional<qint64> lastSent;
        const api::TransferProgress progress = [&](std::int64_t sent, std::int64_t total) {
            if (sent > 0 && !firstSent) {
                firstSent = clock.nsecsElapsed();
            }
            if (sent == total) {
                lastSent = clock.nsecsElapsed();
            }
        };
        try {
            testing::waitForTask(
                client->_uploadCosFile(draft, nullptr, QUuid::createUuid().toString(QUuid::Id128), progress));
            if (firstSent && lastSent) {
                const double seconds = double(*lastSent - *firstSent) / 1e9;
                // 0 means no measurement yet, so the first one is taken as it is. This minimum is
                // kept apart from best(), so it may come from another run than the upload's best
                // time.
                row.bestPutSeconds =
                    row.bestPutSeconds == 0 ? seconds : std::min(row.bestPutSeconds, seconds);
            }
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "upload failed: %s\n", failure.what());
            return false;
        }
        return true;
    });
    const QJsonArray curlRuns = ready.value("curlUploads").toArray();
    row.curlUpload = best([&](int run) {
        const QJsonArray parts = curlRuns.at(run).toArray();
        // Each part is a curl process of its own, so curl's time includes a process start and a
        // new connection per part: 4 of them for 64 MiB, 16 for 256 MiB.
        for (int i = 0; i < parts.size(); ++i) {
            // No "Expect: 100-continue": the app does not wait for a go-ahead either.
            QStringList arguments{"--cacert",  authority, "-X",      "PUT", "-o",
                                  "/dev/null", "-H",      "Expect:", "-T",  partFiles.at(i)};
            for (const auto& header : parts.at(i).toObject().value("headers").toArray()) {
                arguments << "-H" << header.toString();
            }
            arguments << parts.at(i).toObject().value("url").toString();
            if (!runCurl(arguments)) {
                return false;
            }
        }
        return true;
    });
    row.peakMiB = peakResidentMiB();
    client->close();
    // serve() stays in its event loop, so killing it is its normal end.
    server.kill();
    server.waitForFinished();
    return row;
}

// Rates are size over best time, and the ratio is app over curl, so above 1 the app is faster. At
// 64 MiB, 0.5 s for the app and 0.4 s for curl print as 128.0, 160.0 and 0.80.
void report(const std::vector<Row>& rows) {
    std::printf("%8s  %-8s  %12s  %12s  %7s  %12s\n", "size", "transfer", "app MiB/s", "curl MiB/s", "ratio",
                "peak RSS MiB");
    for (const Row& row : rows) {
        const double mib = double(row.size) / kMiB;
        const auto line = [&](const char* what, const Timing& app, const Timing& curl) {
            if (!app.ok || !curl.ok) {
                std::printf("%6.0f M  %-8s  %12s\n", mib, what, "failed");
                return;
            }
            const double appRate = mib / app.bestSeconds;
            const double curlRate = mib / curl.bestSeconds;
            std::printf("%6.0f M  %-8s  %12.1f  %12.1f  %7.2f  %12.1f\n", mib, what, appRate, curlRate,
                        appRate / curlRate, row.peakMiB);
        };
        line("download", row.download, row.curlDownload);
        line("upload", row.upload, row.curlUpload);
        // Set against the same curl time as the upload line. The value is still 0 when no run
        // reported both a first and a last byte, and the line is then left out.
        if (row.bestPutSeconds > 0 && row.curlUpload.ok) {
            line("PUTs", Timing{row.bestPutSeconds, true}, row.curlUpload);
        }
    }
    std::printf(
        "(best of %d runs; the app's upload includes hashing the file, the API calls between parts and the\n"
        "server's completion, curl's only the PUTs; \"PUTs\" is the app's upload from first byte to last)\n",
        kRuns);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The size and the folder must follow "--serve", in the order measure() passes them.
    if (arguments.size() >= 4 && arguments.at(1) == u"--serve") {
        return serve(arguments.at(2).toLongLong(), arguments.at(3));
    }
    std::vector<Row> rows;
    for (const qint64 size : {64 * kMiB, 256 * kMiB}) {
        rows.push_back(measure(size, app.applicationFilePath()));
    }
    report(rows);
    // The table is printed before this, so a failed transfer shows there as well as in the exit
    // code.
    for (const Row& row : rows) {
        if (!row.download.ok || !row.curlDownload.ok || !row.upload.ok || !row.curlUpload.ok) {
            return 1;
        }
    }
    return 0;
}
