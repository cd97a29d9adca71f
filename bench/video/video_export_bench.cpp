// Exporting a 60 s 1080p clip with sound to 720p: the host's export (decode,
// one scaler pass to NV12, x264 and AAC) against the ffmpeg program doing the
// same conversion with the same codec settings.
//
// The two run in turn, pass after pass, so that both meet the same load; each
// pass's wall time and CPU time (every thread of this process for the host, the
// finished child for the program) are kept, and the run ends with the ratios
// of their medians.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "host/ffmpeg_media_io.h"
#include "host/video_export.h"
#include "host/video_export_plan.h"

namespace {

using corvena::host::CompressRequest;
using corvena::host::ExportedVideo;
using corvena::host::VideoExport;

bool runFfmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

double cpuMilliseconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Pass {
    double wall = 0;  // seconds
    double cpu = 0;
};

// One pass of `work`, its CPU counted for `who` (this process or its finished children).
template <typename Work>
Pass measure(int who, Work&& work) {
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = cpuMilliseconds(who);
    work();
    return Pass{double(clock.nsecsElapsed()) / 1e9, (cpuMilliseconds(who) - cpuAtStart) / 1e3};
}

double median(std::vector<Pass> passes, double Pass::*field) {
    std::sort(passes.begin(), passes.end(),
              [field](const Pass& a, const Pass& b) { return a.*field < b.*field; });
    const std::size_t middle = passes.size() / 2;
    return passes.size() % 2 == 1 ? passes[middle].*field
                                  : (passes[middle - 1].*field + passes[middle].*field) / 2;
}

std::vector<Pass> hostPasses;
std::vector<Pass> programPasses;

bool hostExport(const QString& source, const QString& folder) {
    CompressRequest request;
    request.path = source;
    VideoExport exporter(request, folder, {}, corvena::host::media::ffmpegBackend());
    const auto outcome = exporter.run();
    const auto* done = std::get_if<ExportedVideo>(&outcome);
    if (done != nullptr) {
        QFile::remove(done->path);
    }
    return done != nullptr;
}

bool programExport(const QString& source, const QString& folder) {
    // What the export does: bilinear scaling to 1280 × 720, NV12 into x264
    // (veryfast, Main, 3 bits a pixel a second), 128 kbit/s AAC, index first.
    const QString bitrate = QString::number(corvena::host::ExportBitrate(1280, 720));
    const QString output = QDir(folder).filePath("ffmpeg.mp4");
    const bool done = runFfmpeg({"-i", source, "-vf", "scale=1280:720:flags=bilinear,format=nv12", "-c:v",
                                 "libx264", "-preset", "veryfast", "-profile:v", "main", "-b:v", bitrate,
                                 "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", output});
    QFile::remove(output);
    return done;
}

// The table shows the host's wall time per pass; the counters the medians of both.
void HostAgainstFfmpeg(benchmark::State& state, const QString& source, const QString& folder) {
    for (auto _ : state) {
        bool programDone = false;
        programPasses.push_back(
            measure(RUSAGE_CHILDREN, [&] { programDone = programExport(source, folder); }));
        bool hostDone = false;
        const Pass host = measure(RUSAGE_SELF, [&] { hostDone = hostExport(source, folder); });
        hostPasses.push_back(host);
        if (!programDone || !hostDone) {
            state.SkipWithError(programDone ? "the export failed" : "the ffmpeg program failed");
            return;
        }
        state.SetIterationTime(host.wall);
    }
    state.counters["host_cpu_s"] = median(hostPasses, &Pass::cpu);
    state.counters["ffmpeg_wall_s"] = median(programPasses, &Pass::wall);
    state.counters["ffmpeg_cpu_s"] = median(programPasses, &Pass::cpu);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath("source.mp4");
    if (!dir.isValid() ||
        !runFfmpeg({"-f",       "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30",
                    "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000",
                    "-t",       "60",      "-ac",     "2",
                    "-c:v",     "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a",    "aac",
                    source})) {
        std::fprintf(stderr, "the ffmpeg program could not make the source clip\n");
        return 1;
    }
    benchmark::RegisterBenchmark("HostAgainstFfmpeg", HostAgainstFfmpeg, source, dir.path())
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!hostPasses.empty() && hostPasses.size() == programPasses.size()) {
        std::printf("host export / ffmpeg program: wall %.2f, cpu %.2f (medians of %zu alternating passes)\n",
                    median(hostPasses, &Pass::wall) / median(programPasses, &Pass::wall),
                    median(hostPasses, &Pass::cpu) / median(programPasses, &Pass::cpu), hostPasses.size());
    }
    return 0;
}
