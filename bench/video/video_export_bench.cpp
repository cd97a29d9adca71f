// Exporting a 60 s 1080p clip with sound to 720p: the host's export (decode,
// own resampling and NV12 conversion, x264 and AAC) against the ffmpeg
// program doing the same conversion with the same codec settings.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>
#include <variant>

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

void HostExport(benchmark::State& state, const QString& source, const QString& folder) {
    for (auto _ : state) {
        CompressRequest request;
        request.path = source;
        VideoExport exporter(request, folder, {});
        const auto outcome = exporter.run();
        const auto* done = std::get_if<ExportedVideo>(&outcome);
        if (done == nullptr) {
            state.SkipWithError("the export failed");
            return;
        }
        QFile::remove(done->path);
    }
}

void FfmpegProgram(benchmark::State& state, const QString& source, const QString& folder) {
    // What the export does: bilinear scaling to 1280 × 720, NV12 into x264
    // (veryfast, Main, 3 bits a pixel a second), 128 kbit/s AAC, index first.
    const QString bitrate = QString::number(corvena::host::ExportBitrate(1280, 720));
    const QString output = QDir(folder).filePath("ffmpeg.mp4");
    for (auto _ : state) {
        if (!runFfmpeg({"-i", source, "-vf", "scale=1280:720:flags=bilinear,format=nv12", "-c:v", "libx264",
                        "-preset", "veryfast", "-profile:v", "main", "-b:v", bitrate, "-c:a", "aac", "-b:a",
                        "128k", "-movflags", "+faststart", output})) {
            state.SkipWithError("the ffmpeg program failed");
            return;
        }
        QFile::remove(output);
    }
}

// Keeps the median wall time of each to print their ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median && !run.error_occurred) {
                _seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio() const {
        const auto host = _seconds.find("HostExport");
        const auto program = _seconds.find("FfmpegProgram");
        if (host != _seconds.end() && program != _seconds.end() && program->second > 0) {
            std::printf("host export / ffmpeg program = %.2f\n", host->second / program->second);
        }
    }

private:
    std::map<std::string, double> _seconds;
};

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
    benchmark::RegisterBenchmark("HostExport", HostExport, source, dir.path())
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("FfmpegProgram", FfmpegProgram, source, dir.path())
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
