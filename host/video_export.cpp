/*
 * Carries out one export from source file to finished MP4. The steps before the loop settle the
 * trim range, the geometry and the streams; the loop then reads one decoded sample at a time,
 * drops or cuts what lies outside the range, shifts its time so that the range begins at 0 and
 * hands it to the writer. A frame goes straight from reader to writer when it needs no turn or
 * crop, and otherwise through a painter that shares its rows among threads. A failing step returns
 * early, and the destructors then close the writer and delete the output.
 */
#include "host/video_export.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/media_io.h"
#include "host/video_edit_arguments.h"
#include "host/video_export_plan.h"
#include "host/video_frame_access.h"
#include "host/video_pictures.h"

namespace corvena::host {
namespace {

ExportFailure failure(const char* code, const char* message) {
    return ExportFailure{code, message};
}

// The output file until the export hands it over: removed otherwise.
class StagedFile {
public:
    // Only remembers the name. The writer makes the file, and if none was made, QFile::remove
    // merely returns false.
    explicit StagedFile(QString path) : _path(std::move(path)) {}
    ~StagedFile() {
        if (!_kept) {
            QFile::remove(_path);
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const QString& path() const { return _path; }
    void keep() { _kept = true; }

private:
    QString _path;
    bool _kept = false;
};

// Threads started once for a whole export that each run their share of a
// frame's work when the frame comes, so that no frame waits for threads to start.
class BandWorkers {
public:
    using Band = std::function<void(std::int32_t index)>;

    // The threads start in the body, when the mutex, the conditions and the counters below are
    // already initialised, because serve uses them at once. With 0 helpers the caller does all the
    // work.
    BandWorkers(std::int32_t helpers, Band band) : _band(std::move(band)) {
        for (std::int32_t index = 1; index <= helpers; ++index) {
            try {
                _threads.emplace_back([this, index] { serve(index); });
            } catch (const std::system_error&) {
                break;  // the bands without a thread are run by the caller
            }
        }
    }
    // The flag is set under the lock, so that a thread between testing its condition and going to
    // sleep cannot miss it. Joining here keeps serve from touching members that are already
    // destroyed.
    ~BandWorkers() {
        {
            const std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (std::thread& thread : _threads) {
            thread.join();
        }
    }
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Runs bands 0 … count - 1 once each and returns when all are done.
    void run(std::int32_t count) {
        // `count` must be at least 1, since band 0 is run here in any case. The thread list does
        // not change after construction, so its size can be read without the lock.
        const auto started = static_cast<std::int32_t>(_threads.size());
        {
            const std::lock_guard lock(_mutex);
            ++_generation;
            // Counts only the helpers that get a band this time. With 4 bands and 1 started thread
            // it is 1: the thread takes band 1 while the caller runs 0, 2 and 3.
            _pending = std::min(started, count - 1);
            _count = count;
        }
        _wake.notify_all();
        _band(0);
        for (std::int32_t index = started + 1; index < count; ++index) {
            _band(index);
        }
        // After this wait no helper is inside a band, so the caller may change what the bands
        // read, and the next call cannot overtake an unfinished one.
        std::unique_lock lock(_mutex);
        _done.wait(lock, [this] { return _pending == 0; });
    }

private:
    // Compares the shared generation with the last one this thread saw. A thread that first gets
    // the lock after run has raised the number therefore still does its band, and a spurious
    // wake-up does nothing.
    void serve(std::int32_t index) {
        std::uint64_t seen = 0;
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _stopping || _generation != seen; });
            if (_stopping) {
                return;
            }
            seen = _generation;
            // A helper beyond the count was not included in _pending, so it goes back to waiting
            // without lowering it.
            if (index >= _count) {
                continue;
            }
            // The lock is released while drawing; otherwise the bands would run one after another.
            lock.unlock();
            _band(index);
            lock.lock();
            if (--_pending == 0) {
                _done.notify_one();
            }
        }
    }

    Band _band;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    std::uint64_t _generation = 0;
    std::int32_t _pending = 0;
    std::int32_t _count = 0;
    bool _stopping = false;
};

// Draws a frame's picture and its NV12 in bands of rows side by side: the
// export's own work per frame where the reader cannot scale it (a turn or a
// crop), which would otherwise hold up the encoder.
class FramePainter {
public:
    // The workers capture `this` and come last, after the buffers have their size. BandWorkers
    // cannot be copied or moved, which pins the painter to its place too.
    explicit FramePainter(const ExportGeometry& geometry) : _geometry(geometry) {
        const std::int64_t pixels = static_cast<std::int64_t>(geometry.outputWidth) * geometry.outputHeight;
        const int cores = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
        // Small pictures are drawn faster than threads hand over work.
        _bands = pixels >= 256 * 1024 ? std::min(cores, 4) : 1;
        // Rounded up to an even number, because one chroma row of NV12 covers two picture rows and
        // must not be split between threads. 722 rows in 4 bands give 182 each: three bands take
        // 546 rows and the last is left with 176.
        _bandRows = ((geometry.outputHeight + _bands - 1) / _bands + 1) & ~1;
        _picture.resize(static_cast<std::size_t>(pixels) * 4);
        // One byte of brightness per pixel and half as much again for colour: 1280 by 720 needs
        // 1,382,400 bytes.
        _nv12.resize(static_cast<std::size_t>(pixels) * 3 / 2);
        _workers.emplace(_bands - 1, [this](std::int32_t index) { drawBand(index); });
    }

    // The result points into a buffer that the next call overwrites. `_sample` is set before run
    // takes its lock, which makes the new value visible to the helpers, and the sample's pixels
    // must stay valid until run returns.
    const std::uint8_t* paint(const media::Sample& sample) {
        _sample = &sample;
        _workers->run(_bands);
        _sample = nullptr;
        return _nv12.data();
    }

private:
    void drawBand(std::int32_t index) {
        const std::int32_t firstRow = index * _bandRows;
        if (firstRow >= _geometry.outputHeight) {
            return;
        }
        const ExportGeometry& g = _geometry;
        const media::Sample& sample = *_sample;
        ResampleFrameRows(sample.data, sample.layout.stride, sample.layout.width, sample.layout.height,
                          g.rotation, g.cropX, g.cropY, g.cropWidth, g.cropHeight, g.outputWidth,
                          g.outputHeight, _picture.data(), firstRow, _bandRows);
        // Comes second within the band because its input is the rows just drawn.
        ConvertBgraToNv12Rows(_picture.data(), g.outputWidth, g.outputHeight, firstRow, _bandRows,
                              _nv12.data());
    }

    ExportGeometry _geometry;
    std::int32_t _bands = 1;
    std::int32_t _bandRows = 0;
    std::vector<std::uint8_t> _picture;  // made once for the whole export
    std::vector<std::uint8_t> _nv12;
    const media::Sample* _sample = nullptr;
    std::optional<BandWorkers> _workers;  // last: its threads go before the buffers they draw into
};

// The whole frame, upright and uncropped: the reader scales it to NV12 itself.
bool ReaderScales(const ExportGeometry& geometry) {
    // Comparing doubles exactly works here: without a usable aspect ratio the plan copies the
    // displayed sides into the crop, and the offsets come out as exactly 0.
    return geometry.rotation == 0 && geometry.cropX == 0 && geometry.cropY == 0 &&
           geometry.cropWidth == geometry.displayedWidth && geometry.cropHeight == geometry.displayedHeight;
}

// A steady clock, so that setting the system time does not disturb the spacing of progress
// reports.
std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

QString MakeStagingOutputPath(const QString& folder) {
    // QDir takes an empty path for the current directory, so an empty folder is refused first.
    // mkpath also succeeds when the folder is already there.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return {};
    }
    return QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() +
                                 QStringLiteral(".mp4"));
}

// `media` is kept as a reference and must outlive the export; the other arguments are owned.
VideoExport::VideoExport(CompressRequest request, QString stagingFolder, Hooks hooks,
                         media::MediaBackend& media)
    : _request(std::move(request)),
      _stagingFolder(std::move(stagingFolder)),
      _hooks(std::move(hooks)),
      _media(media) {}

ExportOutcome VideoExport::run() {
    // Either hook may be left empty: the export then cannot be cancelled, or reports nothing.
    auto stopRequested = [this] { return _hooks.stopRequested && _hooks.stopRequested(); };
    auto progress = [this](std::int32_t percent) {
        if (_hooks.progress) {
            _hooks.progress(percent);
        }
    };

    if (!CheckSourceFile(_request.path)) {
        return failure("invalid_file", "Video file does not exist or is invalid");
    }
    std::unique_ptr<media::SourceReader> reader;
    VideoProbe probe;
    if (OpenSourceReader(_media, _request.path, reader) < 0 || ProbeVideo(*reader, probe) < 0) {
        return failure("inspect_failed", "Unable to open source video");
    }
    const std::optional<TrimRange> range = ClampTrimRange(_request.startMs, _request.endMs, probe.durationMs);
    if (!range) {
        return failure("invalid_trim", "Trim range is empty");
    }
    const std::int64_t start = range->startMs * kTicksPerMillisecond;
    const std::int64_t end = range->endMs * kTicksPerMillisecond;
    const std::int64_t span = std::max<std::int64_t>(end - start, 1);

    media::FrameLayout layout;
    // BGRA is asked for first even if NV12 is used in the end, because the layout reported here
    // supplies the frame size from which the geometry is planned. It also stays the format the
    // painter reads.
    if (reader->setVideoOutputBgra(layout) < 0) {
        return failure("decode_failed", "Unable to configure video decoder");
    }
    // The turn asked for is added to the file's own, so 90 on a file that already carries 90 makes
    // 180.
    const ExportGeometry geometry = PlanExportGeometry(
        layout.width, layout.height, NormalizeRotation(_request.rotationDegrees + probe.rotation),
        _request.aspectRatio);
    const bool readerScales = ReaderScales(geometry);
    if (readerScales && reader->setVideoOutputNv12(geometry.outputWidth, geometry.outputHeight) < 0) {
        return failure("decode_failed", "Unable to configure video decoder");
    }
    // Sound stays deselected until both reader and writer have accepted it; the final choice is
    // made just before the loop.
    reader->selectStreams(true, false);

    // Sound the reader cannot decode is left out rather than failing the export.
    bool audioEnabled = !_request.removeAudio && probe.hasAudio &&
                        reader->setAudioOutputPcm(static_cast<std::int32_t>(probe.sampleRate),
                                                  static_cast<std::int32_t>(probe.channels)) >= 0;
    const auto sampleRate = static_cast<std::int32_t>(probe.sampleRate);
    const auto channels = static_cast<std::int32_t>(probe.channels);

    const QString outputPath = MakeStagingOutputPath(_stagingFolder);
    if (outputPath.isEmpty()) {
        return failure("staging_failed", "Unable to create staging directory");
    }
    // From here on the output file exists and goes with every failure; the
    // writer is declared after it so that it closes the file first.
    StagedFile output(outputPath);
    std::unique_ptr<media::SinkWriter> writer;
    if (_media.createWriter(outputPath, writer) < 0) {
        return failure("writer_failed", "Unable to initialize MP4 writer");
    }
    media::VideoEncoding video;
    video.width = geometry.outputWidth;
    video.height = geometry.outputHeight;
    video.bitrate = ExportBitrate(geometry.outputWidth, geometry.outputHeight);
    video.frameRateNumerator = static_cast<std::int32_t>(probe.frameRateNumerator);
    video.frameRateDenominator = static_cast<std::int32_t>(probe.frameRateDenominator);
    if (writer->addVideoStream(video) < 0) {
        return failure("encoder_failed", "Unable to configure H.264 stream");
    }
    if (writer->setVideoInputNv12() < 0) {
        return failure("encoder_failed", "Unable to set H.264 NV12 input");
    }
    if (audioEnabled) {
        // A refused audio stream costs only the sound. Once the stream has been added, a refused
        // input format ends the export, since the writer already counts on that stream.
        if (writer->addAudioStream(media::AudioEncoding{sampleRate, channels, 128'000}) < 0) {
            audioEnabled = false;
        } else if (writer->setAudioInputPcm() < 0) {
            return failure("audio_encoder_failed", "Unable to configure AAC audio");
        }
    }
    if (writer->beginWriting() < 0) {
        return failure("writer_failed", "Unable to begin writing MP4");
    }
    reader->selectStreams(true, audioEnabled);
    // The seek need not land exactly on `start`: the loop drops samples that end at or before it.
    if (start > 0) {
        reader->seek(start);
    }

    std::optional<FramePainter> painter;
    if (!readerScales) {
        painter.emplace(geometry);
    }
    // Stands in for frames that report no duration of their own. At 25/1 it is a twenty-fifth of a
    // second; the lower bound of 1 avoids dividing by a frame rate of 0.
    const std::int64_t defaultFrameDuration = static_cast<std::int64_t>(probe.frameRateDenominator) *
                                              kTicksPerSecond /
                                              std::max<std::int64_t>(probe.frameRateNumerator, 1);
    bool videoDone = false;
    bool audioDone = !audioEnabled;
    std::int64_t framesWritten = 0;
    // -1 means that nothing has been written yet; the time helpers test for it, as 0 is a real
    // output time.
    std::int64_t lastVideoTime = -1;
    std::int64_t lastVideoDuration = 0;
    std::int64_t nextAudioTime = -1;
    ProgressThrottle throttle;
    progress(1);

    // The flag and the reader's selection change together, so that the reader is no longer asked
    // for a stream whose samples would be thrown away.
    auto finishAudio = [&] {
        audioDone = true;
        reader->selectStreams(!videoDone, false);
    };
    auto finishVideo = [&] {
        videoDone = true;
        reader->selectStreams(false, !audioDone);
    };

    while (!(videoDone && audioDone)) {
        if (stopRequested()) {
            return failure("cancelled", "Video export cancelled");
        }
        // While both streams are open the reader chooses which sample comes next; afterwards only
        // the unfinished stream is asked for.
        const media::ReadFrom from = !videoDone && !audioDone ? media::ReadFrom::Any
                                     : audioDone              ? media::ReadFrom::Video
                                                              : media::ReadFrom::Audio;
        media::Sample sample;
        if (reader->read(from, sample) < 0) {
            return failure("decode_failed", "Error reading source frames");
        }
        if (sample.stream == media::StreamKind::Video) {
            if (sample.endOfStream) {
                finishVideo();
                continue;
            }
            if (videoDone || sample.data == nullptr) {
                continue;
            }
            const std::int64_t duration = sample.duration >= 1 ? sample.duration : defaultFrameDuration;
            // A frame that begins before `start` but lasts beyond it is kept, so the output does
            // not open with a gap. With start 1000, a frame at 990 lasting 40 ends at 1030 and is
            // written at time 0.
            if (SaturatingAdd(sample.time, duration) <= start) {
                continue;
            }
            // `end` is exclusive. Frames are taken to arrive in time order, so the first one at or
            // after it finishes the video.
            if (sample.time >= end) {
                finishVideo();
                continue;
            }
            // The painter reuses its buffer for the next frame, so writeVideo must be done with
            // the picture when it returns.
            const std::uint8_t* nv12 = painter ? painter->paint(sample) : sample.data;
            const std::int64_t outputTime = NextVideoTime(sample.time, start, lastVideoTime);
            if (writer->writeVideo(nv12, outputTime, duration) < 0) {
                return failure("encode_failed", "H.264 encoder write failed");
            }
            lastVideoTime = outputTime;
            lastVideoDuration = duration;
            ++framesWritten;
            if (const std::optional<std::int32_t> percent = throttle.next(outputTime, span, nowMs())) {
                progress(*percent);
            }
        } else {
            if (sample.endOfStream) {
                finishAudio();
                continue;
            }
            if (audioDone || sample.data == nullptr) {
                continue;
            }
            if (SaturatingAdd(sample.time, std::max<std::int64_t>(sample.duration, 0)) <= start) {
                continue;
            }
            if (sample.time >= end) {
                finishAudio();
                continue;
            }
            // An empty cut means that nothing of this sample is to be written; the loop simply
            // goes on. `nextAudioTime` carries the end of the written sound from one sample to the
            // next.
            const std::optional<AudioCut> cut =
                TrimAudioSample(sample.byteLength, sample.time, sample.duration, start, end, sampleRate,
                                channels, nextAudioTime);
            // A PCM frame holds one 2-byte value per channel, so skipping 480 stereo frames moves
            // the pointer by 1920 bytes.
            if (cut && writer->writeAudio(sample.data + cut->skipFrames * channels * 2, cut->frames,
                                          cut->outputTime) < 0) {
                // The rest of the export goes without sound.
                finishAudio();
            }
        }
    }

    // The last point at which a stop request counts: finalizing is not interrupted.
    if (stopRequested()) {
        return failure("cancelled", "Video export cancelled");
    }
    // Sound alone does not make a valid export. Past this check lastVideoTime is a real time,
    // which the duration below relies on.
    if (framesWritten == 0) {
        return failure("empty_output", "No video frames were exported");
    }
    // The result is judged only after the writer and the reader are released, so the file is
    // closed before it is measured or, on failure, deleted.
    const int finalized = writer->finalize();
    writer.reset();
    reader.reset();
    if (finalized < 0) {
        return failure("finalize_failed", "Failed to finalize MP4 output");
    }
    const std::optional<std::int64_t> byteSize = CheckSourceFile(outputPath);
    if (!byteSize) {
        return failure("empty_output", "Exported MP4 file is empty");
    }
    // The end of the last frame, so that a whole range reports its whole length.
    const std::int64_t durationMs =
        std::max<std::int64_t>(SaturatingAdd(lastVideoTime, lastVideoDuration) / kTicksPerMillisecond, 1);
    progress(100);
    // Has to come before the return, which destroys `output` and would otherwise delete the
    // finished file.
    output.keep();
    return ExportedVideo{outputPath, *byteSize, durationMs};
}

}  // namespace corvena::host
