/*
 * Drives the editing of one video draft, leaving inspection, frame grabs and export to the host.
 * start registers for progress calls and runs inspect, which finds a file path, fills _info and
 * _range and then loads the strip frames; before that rotate, setCover and setTrim do nothing. The
 * player is steered by signals and reports back through playerReadied, playerTick and
 * playerFailed. After each wait for a host answer a QPointer is checked before any member is
 * touched, as the object may be gone. A successful save ends in finish with a selection, a discard
 * in finish without one.
 */
#include "ui/media/video_editor_state.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/desktop/host_call.h"
#include "core/desktop/video_edit_channel.h"
#include "embedding/method_channel.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

// A missing value, another type, NaN and infinity all give nullopt, so callers handle an absent
// key and an unusable one alike.
std::optional<double> numberOf(const EncodableValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto whole = value->integer()) {
        return static_cast<double>(*whole);
    }
    if (const auto* real = value->getIf<double>(); real != nullptr && std::isfinite(*real)) {
        return *real;
    }
    return std::nullopt;
}

std::optional<double> numberOf(const EncodableValue& map, const std::string& key) {
    return numberOf(map.find(key));
}

const QRegularExpression& videoExtension() {
    static const QRegularExpression pattern(QStringLiteral("\\.(mp4|m4v|mov|webm|mkv|avi)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QImage imageOf(const QByteArray& bytes) {
    return QImage::fromData(bytes);
}

}  // namespace

VideoEditorState::VideoEditorState(repository::AttachmentDraft draft,
                                   std::shared_ptr<desktop::VideoEditChannel> channel,
                                   std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : QObject(parent), _draft(std::move(draft)), _channel(std::move(channel)), _timers(std::move(timers)) {
    _coverMs = _draft.videoCoverMs.value_or(0);
}

VideoEditorState::~VideoEditorState() {
    _closed = true;
    _stillTimer.reset();
    // Dropping the channel object removes the page's handler of host calls.
    _hostCalls.reset();
    if (!_tempCopyPath.isEmpty()) {
        QFile::remove(_tempCopyPath);
    }
    if (_exporting && _channel) {
        // The host ends the export; nothing here waits for it.
        auto channel = _channel;
        // The task is tied to the application because this object is being destroyed. The channel
        // is passed as a parameter, which is moved into the coroutine frame; a capture would die
        // with the temporary lambda.
        detachQuietly(
            QCoreApplication::instance(),
            [](std::shared_ptr<desktop::VideoEditChannel> held) -> QCoro::Task<void> {
                try {
                    auto cancelling = held->cancel();
                    co_await std::move(cancelling);
                } catch (...) {
                }
            }(std::move(channel)),
            "video editor cancel");
    }
}

QString VideoEditorState::timeLabel(std::int64_t ms) {
    // Rounds to the nearest second before splitting: 65400 ms gives "1:05" and 59600 ms gives
    // "1:00".
    const auto seconds = static_cast<std::int64_t>(std::llround(static_cast<double>(ms) / 1000.0));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString VideoEditorState::exportedName(const QString& sourceName, const QString& extension) {
    const qsizetype dot = sourceName.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is not taken for an extension: "clip.final.mov" becomes
    // "clip.final.mp4", but ".mov" becomes ".mov.mp4".
    const QString stem = dot > 0 ? sourceName.left(dot) : sourceName;
    return stem + QLatin1Char('.') + (extension.isEmpty() ? QStringLiteral("mp4") : extension);
}

void VideoEditorState::start() {
    // A second start keeps the handler already registered and just tries the inspection again.
    if (_channel && !_hostCalls) {
        _hostCalls = std::make_unique<embedding::MethodChannel>(_channel->messenger(),
                                                                desktop::VideoEditChannel::kChannel);
        const QPointer<VideoEditorState> self(this);
        _hostCalls->setMethodCallHandler(
            [self](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
                if (self) {
                    self->onHostCall(call.method, call.arguments);
                }
                // Every call is answered, even when the editor is gone or the method is not
                // handled, so that the host is not left waiting.
                result->success();
            });
    }
    retry();
}

void VideoEditorState::onHostCall(const std::string& method, const EncodableValue& arguments) {
    if (_closed || method != "compressionProgress" || !arguments.is<EncodableMap>()) {
        return;
    }
    const std::optional<double> percent = numberOf(arguments, "percent");
    if (!percent) {
        return;
    }
    // The host counts from 0 to 100, the property from 0 to 1; values outside are clamped.
    _exportProgress = std::clamp(*percent / 100.0, 0.0, 1.0);
    emit stateChanged();
}

qint64 VideoEditorState::durationMs() const {
    if (!_info) {
        return 0;
    }
    return static_cast<qint64>(numberOf(*_info, "durationMs").value_or(0));
}

bool VideoEditorState::hasAudio() const {
    const EncodableValue* audio = _info ? _info->find("hasAudio") : nullptr;
    // Sound is assumed unless the host explicitly answered false, so a missing or non-boolean
    // entry counts as having audio.
    return !(audio != nullptr && audio->is<bool>() && !audio->as<bool>());
}

double VideoEditorState::sourceRatio() const {
    const double width = _info ? numberOf(*_info, "width").value_or(0) : 0;
    const double height = _info ? numberOf(*_info, "height").value_or(0) : 0;
    // With neither side known this is 16:9, and the checks also keep a zero height out of the
    // division.
    return (width > 0 ? width : 16.0) / (height > 0 ? height : 9.0);
}

double VideoEditorState::turnedRatio() const {
    // A quarter or three-quarter turn swaps the sides, so 16:9 becomes 9:16.
    return _rotation % 180 == 0 ? sourceRatio() : 1.0 / sourceRatio();
}

bool VideoEditorState::changed() const {
    if (!_range) {
        return false;
    }
    // Decides whether an export is needed. Trim values are compared after rounding, as exportVideo
    // sends them. Muting counts when there is sound to remove, and a chosen ratio when it differs
    // from the turned picture: 16:9 on an unturned 1920 by 1080 video is no change. The cover is
    // left out, because it can be returned without an export.
    return std::llround(_range->first) >= 1 || std::llround(_range->second) < durationMs() ||
           (_removeAudio && hasAudio()) || _rotation != 0 ||
           (_aspectRatio && std::abs(*_aspectRatio - turnedRatio()) > 0.001);
}

QString VideoEditorState::doneLabel() const {
    return changed() ? QStringLiteral("导出") : QStringLiteral("完成");
}

QString VideoEditorState::exportText() const {
    if (!_exportProgress) {
        return QStringLiteral("正在准备导出…");
    }
    return QStringLiteral("正在导出 %1%").arg(std::lround(*_exportProgress * 100));
}

QVariantList VideoEditorState::frames() const {
    QVariantList list;
    for (const QImage& frame : _frames) {
        list << QVariant::fromValue(frame);
    }
    return list;
}

QImage VideoEditorState::still() const {
    // A turned picture is shown as a still even during playback. Until the rotated frame arrives,
    // the first strip frame that has loaded stands in for it.
    if (_rotation != 0) {
        if (!_rotatedFrame.isNull()) {
            return _rotatedFrame;
        }
        for (const QImage& frame : _frames) {
            if (!frame.isNull()) {
                return frame;
            }
        }
        return {};
    }
    // Empty during playback, so that the still does not cover the moving picture.
    return _playing ? QImage() : _scrubFrame;
}

bool VideoEditorState::showStill() const {
    return !still().isNull();
}

QUrl VideoEditorState::playerSource() const {
    // Stays empty until inspection has succeeded, even if the path is known already.
    return _info && !_sourcePath.isEmpty() ? QUrl::fromLocalFile(_sourcePath) : QUrl();
}

QStringList VideoEditorState::timeLabels() const {
    if (_tool == QStringLiteral("cover")) {
        return {QStringLiteral("封面 ") + timeLabel(_coverMs),
                QStringLiteral("总长 ") + timeLabel(durationMs()), QString()};
    }
    const auto start = static_cast<std::int64_t>(std::llround(rangeStart()));
    const auto end = static_cast<std::int64_t>(std::llround(rangeEnd()));
    return {timeLabel(start), QStringLiteral("已选 ") + timeLabel(end - start), timeLabel(end)};
}

QString VideoEditorState::soundText() const {
    if (!hasAudio()) {
        return QStringLiteral("这段视频没有声音");
    }
    return _removeAudio ? QStringLiteral("导出时移除原声") : QStringLiteral("保留原声");
}

QString VideoEditorState::rotationText() const {
    return _rotation == 0 ? QStringLiteral("未旋转") : QStringLiteral("已旋转 %1°").arg(_rotation);
}

double VideoEditorState::playheadFraction() const {
    const qint64 duration = durationMs();
    if (duration <= 0) {
        return 0;
    }
    const double position = _tool == QStringLiteral("cover") ? _coverMs : _positionMs;
    return std::clamp(position / static_cast<double>(duration), 0.0, 1.0);
}

QVariantList VideoEditorState::tools() const {
    const auto tool = [](const char* key, const char* icon, const char* label) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    return {tool("trim", "content_cut", "裁剪"), tool("crop", "crop", "画幅"),
            tool("rotate", "rotate_right", "旋转"), tool("cover", "image", "封面"),
            tool("sound", "music_note", "声音")};
}

QVariantList VideoEditorState::ratioChoices() const {
    const auto ratio = [](const char* label, double value) {
        return QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("value"), value}};
    };
    // Zero stands for the original ratio; chooseRatio turns it into an empty _aspectRatio.
    return {ratio("原比例", 0),
            ratio("9:16", 0.5625),
            ratio("3:4", 0.75),
            ratio("1:1", 1.0),
            ratio("4:3", 1.3333333333333333),
            ratio("16:9", 1.7777777777777777)};
}

void VideoEditorState::setTool(const QString& tool) {
    if (_exporting || tool == _tool) {
        return;
    }
    _tool = tool;
    emit stateChanged();
}

void VideoEditorState::setError(std::optional<QString> text) {
    if (_closed) {
        return;
    }
    _error = std::move(text);
    emit stateChanged();
}

// Finds a file the host can open and remembers it, so a retry does not write a second copy. A
// draft path with a known video extension is used directly; other files and in-memory bytes are
// copied to the temp folder. Returns nullopt when the draft has neither a path nor bytes, and
// throws when the copy fails.
std::optional<QString> VideoEditorState::ensureSourcePath() {
    if (!_sourcePath.isEmpty()) {
        return _sourcePath;
    }
    if (_draft.path && videoExtension().match(*_draft.path).hasMatch()) {
        _sourcePath = *_draft.path;
        return _sourcePath;
    }
    if (!_draft.path && (!_draft.bytes || _draft.bytes->isEmpty())) {
        return std::nullopt;
    }
    const QRegularExpressionMatch named = videoExtension().match(_draft.name);
    const QString extension = named.hasMatch() ? named.captured(0).toLower() : QStringLiteral(".mp4");
    // The process id and the time keep the copies of different processes and moments apart.
    const QString copy = QDir(QDir::tempPath())
                             .filePath(QStringLiteral("corvena-video-edit-%1-%2%3")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QDateTime::currentMSecsSinceEpoch() * 1000)
                                           .arg(extension));
    if (_draft.path) {
        if (!QFile::copy(*_draft.path, copy)) {
            throw std::runtime_error("copy failed");
        }
    } else {
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly) || file.write(*_draft.bytes) != _draft.bytes->size() ||
            !file.flush()) {
            // Removes what was written so far, since _tempCopyPath is not set yet and the later
            // cleanup would not find it.
            file.remove();
            throw std::runtime_error("write failed");
        }
    }
    // Set just for a copy made here. finish and the destructor delete this path, so the draft's
    // own file must not be stored in it.
    _tempCopyPath = copy;
    _sourcePath = copy;
    return _sourcePath;
}

void VideoEditorState::retry() {
    detachQuietly(this, inspect(), "video editor inspect");
}

OwnedTask<void> VideoEditorState::inspect() {
    // Lets one inspection run at a time and none after a success. A failure clears _inspecting,
    // which is what makes retry work.
    if (_inspecting || _info || !_channel) {
        co_return;
    }
    const QPointer<VideoEditorState> self(this);
    _inspecting = true;
    try {
        const std::optional<QString> path = ensureSourcePath();
        if (!path) {
            throw std::runtime_error(kNoFile);
        }
        setError(std::nullopt);
        EncodableValue arguments = EncodableMap{{"path", path->toStdString()}};
        auto asking = desktop::callHost(_channel->messenger(), desktop::VideoEditChannel::kChannel, "inspect",
                                        std::move(arguments));
        const EncodableValue answer = co_await std::move(asking);
        // self has to be tested first: _closed is a member and may be read only while the object
        // exists.
        if (!self || _closed) {
            co_return;
        }
        const std::optional<double> duration = numberOf(answer, "durationMs");
        // The duration is cut to whole milliseconds, so 0.9 is refused as well. The limits of
        // length - 1 below depend on at least 1.
        if (!answer.is<EncodableMap>() || !duration || static_cast<std::int64_t>(*duration) < 1) {
            throw std::runtime_error(kNoInfo);
        }
        _info = answer;
        const qint64 length = durationMs();
        _range = std::pair<double, double>(0, static_cast<double>(length));
        // The draft may carry a cover beyond the end: 8000 in a 5000 ms video becomes 4999.
        _coverMs = std::clamp<std::int64_t>(_coverMs, 0, length - 1);
        // All slots exist before loading starts, because loadFrames writes by index. Range, cover
        // and slots are set before the signals, so listeners read a complete state.
        _frames.assign(kFrameCount, QImage());
        _inspecting = false;
        emit stateChanged();
        emit framesChanged();
        detachQuietly(this, loadFrames(), "video editor frames");
        scheduleStill(_coverMs);
    } catch (const std::exception& failure) {
        if (self) {
            _inspecting = false;
            const QString text = QString::fromUtf8(failure.what());
            // Only the two messages thrown above reach the user as they are; other failures, such
            // as a failed copy or a host error, are shown as kUnreadable.
            setError(text == QString::fromUtf8(kNoFile) || text == QString::fromUtf8(kNoInfo)
                         ? text
                         : QString::fromUtf8(kUnreadable));
        }
    }
}

OwnedTask<void> VideoEditorState::loadFrames() {
    const QPointer<VideoEditorState> self(this);
    // Local copies keep the channel and path valid while the loop waits for the host, whatever
    // happens to this object.
    const std::shared_ptr<desktop::VideoEditChannel> channel = _channel;
    const QString path = _sourcePath;
    const double duration = static_cast<double>(durationMs());
    for (int i = 0; i < kFrameCount; ++i) {
        if (!self || _closed) {
            co_return;
        }
        // Aims at the middle of each slot, so the first frame is taken half a slot after the start
        // and the last one half a slot before the end.
        const auto position = static_cast<std::int64_t>(std::llround((i + 0.5) * duration / kFrameCount));
        try {
            auto asking = channel->frame(path, kFrameEdge, position);
            const QByteArray bytes = co_await std::move(asking);
            if (!self || _closed) {
                co_return;
            }
            _frames[static_cast<std::size_t>(i)] = imageOf(bytes);
            emit framesChanged();
            // still falls back to the strip frames here, so a new one can change the picture
            // shown.
            if (_rotation != 0 && _rotatedFrame.isNull()) {
                emit stillChanged();
            }
        } catch (...) {
            // The slot stays empty; the next frame is still asked for.
        }
    }
}

void VideoEditorState::playerReadied() {
    if (_closed || _playerReady) {
        return;
    }
    _playerReady = true;
    // A newly ready player is moved to the start of the kept range, which may already have been
    // trimmed.
    emit seekRequested(std::llround(rangeStart()));
    emit stateChanged();
}

void VideoEditorState::playerFailed() {
    if (_closed || !_info) {
        return;
    }
    _playerReady = false;
    _playing = false;
    setError(QString::fromUtf8(kNoPreview));
}

void VideoEditorState::togglePlay() {
    if (_exporting || !_info) {
        return;
    }
    const bool starting = !_playing;
    if (starting) {
        // Stops a waiting still and, through the new generation, makes an answer already on its
        // way be ignored.
        _stillTimer.reset();
        ++_stillGeneration;
        // Starts over when the playhead is outside the range or within 200 ms of its end: in a
        // range of 0 to 5000, playing from 4850 begins at 0, from 4700 it goes on.
        if (_range && (_positionMs < _range->first || _positionMs >= _range->second - 200)) {
            seek(_range->first);
        }
    }
    _playing = starting;
    if (starting) {
        _scrubFrame = QImage();
    }
    emit stateChanged();
    emit stillChanged();
    if (_playerReady) {
        emit playRequested(starting);
    }
}

void VideoEditorState::playerTick(qint64 positionMs, bool playing) {
    if (_closed || !_playerReady) {
        return;
    }
    // Loops inside the kept range. The tick itself is not stored; the position follows with the
    // next one after the jump.
    if (_range && playing && positionMs >= std::llround(_range->second)) {
        seek(_range->first);
        return;
    }
    // Small steps are skipped to save signals. They are measured from the last stored position, so
    // they add up: after 0, ticks at 40 and 80 are dropped and 120 is taken.
    if (playing == _playing && std::abs(positionMs - _positionMs) < 100) {
        return;
    }
    _playing = playing;
    _positionMs = positionMs;
    if (playing) {
        _scrubFrame = QImage();
        emit stillChanged();
    }
    emit stateChanged();
}

void VideoEditorState::seek(double positionMs) {
    const auto at = static_cast<std::int64_t>(std::llround(positionMs));
    // During playback the position is left to playerTick; otherwise it is set at once and a still
    // is requested, so scrubbing works without a ready player too.
    if (!_closed && !_playing) {
        _positionMs = at;
        emit stateChanged();
    }
    if (!_playing && !_sourcePath.isEmpty()) {
        scheduleStill(at);
    }
    if (_playerReady) {
        emit seekRequested(at);
    }
}

void VideoEditorState::scheduleStill(std::int64_t positionMs) {
    // Each call replaces the waiting timer, so a fast drag asks the host for one frame after a
    // pause of kStillPause and not for one per step. The raised generation also outdates a request
    // already sent. Without a timer source no still is fetched.
    _stillTimer.reset();
    const std::uint64_t generation = ++_stillGeneration;
    if (!_timers) {
        return;
    }
    const QPointer<VideoEditorState> self(this);
    _stillTimer = _timers->start(kStillPause, false, [self, positionMs, generation] {
        if (self && !self->_closed && !self->_playing && self->_stillGeneration == generation) {
            detachQuietly(self, self->fetchStill(positionMs, generation), "video editor still");
        }
    });
}

OwnedTask<void> VideoEditorState::fetchStill(std::int64_t positionMs, std::uint64_t generation) {
    const QPointer<VideoEditorState> self(this);
    try {
        auto asking = _channel->frame(_sourcePath, kStillEdge, positionMs);
        const QByteArray bytes = co_await std::move(asking);
        // The answer is dropped if playback has started or a newer position was asked for
        // meanwhile, or an old frame could replace the right one.
        if (!self || _closed || _playing || _stillGeneration != generation) {
            co_return;
        }
        const QImage still = imageOf(bytes);
        if (!still.isNull()) {
            _scrubFrame = still;
            emit stillChanged();
        }
    } catch (...) {
        // The shown picture stays.
    }
}

// Fetches the frame that still prefers while the picture is turned. On a failure or an unreadable
// image the previous picture stays.
OwnedTask<void> VideoEditorState::fetchRotated(std::int64_t positionMs) {
    const QPointer<VideoEditorState> self(this);
    try {
        auto asking = _channel->frame(_sourcePath, kStillEdge, positionMs);
        const QByteArray bytes = co_await std::move(asking);
        if (!self || _closed) {
            co_return;
        }
        const QImage still = imageOf(bytes);
        if (!still.isNull()) {
            _rotatedFrame = still;
            emit stillChanged();
        }
    } catch (...) {
    }
}

void VideoEditorState::rotate() {
    if (_exporting || !_info) {
        return;
    }
    if (_playing) {
        togglePlay();
    }
    // Steps through 0, 90, 180 and 270: 270 + 90 is 360, which wraps to 0. At 0 no frame is
    // fetched, as still does not use the rotated one then.
    _rotation = (_rotation + 90) % 360;
    emit stateChanged();
    emit stillChanged();
    if (!_sourcePath.isEmpty() && _rotation != 0) {
        detachQuietly(this, fetchRotated(_positionMs), "video editor rotated still");
    }
}

void VideoEditorState::setMuted(bool muted) {
    if (_exporting || !hasAudio() || muted == _removeAudio) {
        return;
    }
    _removeAudio = muted;
    emit stateChanged();
}

void VideoEditorState::chooseRatio(double ratio) {
    if (_exporting) {
        return;
    }
    _aspectRatio = ratio > 0 ? std::optional<double>(ratio) : std::nullopt;
    emit stateChanged();
}

void VideoEditorState::setCover(double value) {
    if (_exporting || !_info) {
        return;
    }
    _coverMs = std::llround(value);
    emit stateChanged();
    // Moves the playhead as well, so the picture shown is the one picked as cover.
    seek(value);
}

void VideoEditorState::setTrim(double start, double end) {
    if (_exporting || !_range) {
        return;
    }
    const auto length = static_cast<double>(durationMs());
    start = std::clamp(start, 0.0, length);
    end = std::clamp(end, 0.0, length);
    // The range must keep at least one second, or the whole video if that is shorter: at 600 ms
    // only the full range passes. A shorter selection is ignored and the previous one stays.
    const double shortest = std::min(length, 1000.0);
    if (end - start < shortest) {
        return;
    }
    const bool startMoved = start != _range->first;
    _range = std::pair(start, end);
    // Keeps the cover inside the range, whose end is exclusive: with 2000 to 5000 a cover at 1000
    // moves to 2000 and one at 5000 to 4999.
    _coverMs = std::clamp<std::int64_t>(_coverMs, std::llround(start), std::llround(end) - 1);
    emit stateChanged();
    // Shows the frame at the handle that was moved; if both moved, the start wins.
    seek(startMoved ? start : end);
}

void VideoEditorState::close() {
    if (_exporting || _closed) {
        return;
    }
    // With edits pending the editor stays open, and the answer to the question comes back through
    // confirmDiscard.
    if (changed()) {
        emit discardConfirmRequested();
        return;
    }
    finish(std::nullopt);
}

void VideoEditorState::confirmDiscard() {
    if (_exporting || _closed) {
        return;
    }
    finish(std::nullopt);
}

// Common end of saving and discarding; an empty selection means nothing was chosen. _closed is set
// first, so that pending answers and ticks are dropped, and closeRequested comes last, when the
// selection can be read and the temp copy is gone.
void VideoEditorState::finish(std::optional<PostVideoEditSelection> selection) {
    _closed = true;
    _selection = std::move(selection);
    _stillTimer.reset();
    // The page is gone for the host and the disk at once, whenever the object itself goes.
    _hostCalls.reset();
    if (!_tempCopyPath.isEmpty()) {
        QFile::remove(_tempCopyPath);
        _tempCopyPath.clear();
    }
    emit closeRequested();
}

void VideoEditorState::save() {
    detachQuietly(this, exportVideo(), "video editor export");
}

void VideoEditorState::cancelExport() {
    if (!_exporting || !_channel) {
        return;
    }
    auto channel = _channel;
    detachQuietly(
        this,
        [](std::shared_ptr<desktop::VideoEditChannel> held) -> QCoro::Task<void> {
            try {
                auto cancelling = held->cancel();
                co_await std::move(cancelling);
            } catch (...) {
            }
        }(std::move(channel)),
        "video editor cancel");
}

OwnedTask<void> VideoEditorState::exportVideo() {
    if (_exporting || _closed || _sourcePath.isEmpty() || !_range || durationMs() < 1) {
        co_return;
    }
    const auto start = static_cast<std::int64_t>(std::llround(_range->first));
    const auto end = static_cast<std::int64_t>(std::llround(_range->second));
    const std::int64_t clip = end - start;
    // The exported file begins at start, so the cover is converted to its time: a cover at 3500 in
    // a range of 2000 to 5000 becomes 1500. The inner maximum keeps the upper bound from going
    // below 0.
    const std::int64_t cover =
        std::clamp<std::int64_t>(_coverMs - start, 0, std::max<std::int64_t>(clip - 1, 0));
    // Nothing to export: the selection carries just the cover, in the time of the untouched
    // source.
    if (!changed()) {
        PostVideoEditSelection selection;
        selection.coverMs = _coverMs;
        finish(selection);
        co_return;
    }
    // Has to happen before _exporting is set, because togglePlay returns at once during an export.
    if (_playing) {
        togglePlay();
    }
    const QPointer<VideoEditorState> self(this);
    _exporting = true;
    _exportProgress.reset();
    // Cleared directly and not through setError, so that one signal covers all three fields.
    _error.reset();
    emit stateChanged();
    try {
        desktop::VideoExportRequest request{_sourcePath, start, end, _removeAudio, _rotation, _aspectRatio};
        auto asking = _channel->compress(std::move(request));
        const EncodableValue answer = co_await std::move(asking);
        if (!self || _closed) {
            co_return;
        }
        const EncodableValue* path = answer.find("path");
        const EncodableValue* compressed = answer.find("compressed");
        // An answer counts as a result only with a text path and compressed set to true; anything
        // else is handled as a failed export.
        if (path == nullptr || !path->is<std::string>() || compressed == nullptr || !compressed->is<bool>() ||
            !compressed->as<bool>()) {
            throw std::runtime_error("bad answer");
        }
        const QString exported = QString::fromStdString(path->as<std::string>());
        const std::optional<double> size = numberOf(answer, "byteSize");
        // If the host gives no size, it is read from the exported file.
        const std::int64_t byteSize = size ? static_cast<std::int64_t>(*size) : QFileInfo(exported).size();
        const EncodableValue* extension = answer.find("extension");
        const QString name =
            exportedName(_draft.name, extension != nullptr && extension->is<std::string>()
                                          ? QString::fromStdString(extension->as<std::string>())
                                          : QString());
        const std::optional<double> length = numberOf(answer, "durationMs");
        const auto lengthMs = length ? static_cast<std::int64_t>(*length) : clip;
        // Started seconds count in full: 3000 ms gives 3 and 3200 ms gives 4. The result is at
        // least 1 and at most kMaxDurationSeconds.
        const std::int64_t seconds =
            std::clamp<std::int64_t>(lengthMs / 1000 + (lengthMs % 1000 > 0 ? 1 : 0), 1,
                                     desktop::VideoEditChannel::kMaxDurationSeconds);
        repository::AttachmentDraft draft;
        draft.name = name;
        draft.kind = QStringLiteral("video");
        draft.path = exported;
        draft.byteSize = byteSize;
        draft.durationSeconds = seconds;
        PostVideoEditSelection selection{start,
                                         end,
                                         _removeAudio,
                                         _aspectRatio,
                                         cover,
                                         true,
                                         draft.withOriginal(_draft).withVideoCover(cover)};
        // Cleared before finish, or the destructor would send a cancel for an export that is
        // already done.
        _exporting = false;
        finish(std::move(selection));
        co_return;
    } catch (const PlatformException& failure) {
        // A cancelled export is not an error for the user; the editor just becomes usable again
        // below.
        if (self && failure.code() != "cancelled") {
            // The host's own message, without the code the exception puts before it.
            const std::string text = failure.what();
            const std::string prefix = failure.code() + ": ";
            // With the code "busy", "busy: Try later" is shown as "Try later". A text without that
            // prefix gives an empty message and so the general export error.
            const std::string message =
                text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
            setError(message.empty() ? QString::fromUtf8(kExportFailed) : QString::fromStdString(message));
        }
    } catch (...) {
        if (self) {
            setError(QString::fromUtf8(kExportFailed));
        }
    }
    // Reached after a failure or a cancel. The edits are still in place, so save can be tried
    // again.
    if (self && !_closed) {
        _exporting = false;
        emit stateChanged();
    }
}

}  // namespace corvena::ui
