#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/model/attachment_draft.h"
#include "embedding/encodable_value.h"
#include "ui/kit/owned_task.h"

namespace corvena::embedding {
class MethodChannel;
}
namespace corvena::desktop {
class VideoEditChannel;
}

namespace corvena::ui {

// What the video editor hands back to the page that opened it.
struct PostVideoEditSelection {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool removeAudio = false;
    std::optional<double> aspectRatio;
    std::int64_t coverMs = 0;
    bool edited = false;
    std::optional<repository::AttachmentDraft> draft;
};

// The video editor page of one video draft: inspects it through the host,
// fills eight timeline frames, and keeps the trim range, frame ratio,
// quarter turns, cover and sound choices until "导出" has the host write a
// new file (the source is never changed). The preview player is the view's:
// it reports its ticks (`playerTick`) and follows `seekRequested`,
// `playRequested` and `volume`. Every step after a wait checks that the page
// is still open. The page closes when `closeRequested` says so; `selection()`
// then holds the result, or nothing when the user left.
class VideoEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that edits a video")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY stateChanged)
    Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY stateChanged)
    Q_PROPERTY(double turnedRatio READ turnedRatio NOTIFY stateChanged)
    Q_PROPERTY(double rangeStart READ rangeStart NOTIFY stateChanged)
    Q_PROPERTY(double rangeEnd READ rangeEnd NOTIFY stateChanged)
    Q_PROPERTY(qint64 coverMs READ coverMs NOTIFY stateChanged)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY stateChanged)
    Q_PROPERTY(QString tool READ tool WRITE setTool NOTIFY stateChanged)
    Q_PROPERTY(double aspectRatio READ aspectRatioValue NOTIFY stateChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY stateChanged)
    Q_PROPERTY(bool removeAudio READ removeAudio NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY stateChanged)
    Q_PROPERTY(QString exportText READ exportText NOTIFY stateChanged)
    Q_PROPERTY(double exportProgress READ exportProgressValue NOTIFY stateChanged)
    Q_PROPERTY(bool changed READ changed NOTIFY stateChanged)
    Q_PROPERTY(QString doneLabel READ doneLabel NOTIFY stateChanged)
    Q_PROPERTY(QVariantList frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(QImage still READ still NOTIFY stillChanged)
    Q_PROPERTY(bool showStill READ showStill NOTIFY stillChanged)
    Q_PROPERTY(QUrl playerSource READ playerSource NOTIFY stateChanged)
    Q_PROPERTY(bool playerReady READ playerReady NOTIFY stateChanged)
    Q_PROPERTY(double volume READ volume NOTIFY stateChanged)
    Q_PROPERTY(QStringList timeLabels READ timeLabels NOTIFY stateChanged)
    Q_PROPERTY(QString soundText READ soundText NOTIFY stateChanged)
    Q_PROPERTY(QString rotationText READ rotationText NOTIFY stateChanged)
    Q_PROPERTY(double playheadFraction READ playheadFraction NOTIFY stateChanged)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(QVariantList ratioChoices READ ratioChoices CONSTANT)

public:
    static constexpr int kFrameCount = 8;
    static constexpr int kFrameEdge = 160;
    static constexpr int kStillEdge = 720;
    static constexpr std::chrono::milliseconds kStillPause{55};
    static constexpr const char* kNoFile = "视频文件无法读取，原片仍可直接使用";
    static constexpr const char* kNoInfo = "视频信息无法读取";
    static constexpr const char* kUnreadable = "视频无法读取，原片仍可直接使用";
    static constexpr const char* kNoPreview = "视频预览暂不可用，仍可直接导出";
    static constexpr const char* kExportFailed = "视频编辑失败，原片已保留";

    VideoEditorState(repository::AttachmentDraft draft, std::shared_ptr<desktop::VideoEditChannel> channel,
                     std::shared_ptr<api::TimerSource> timers, QObject* parent = nullptr);
    ~VideoEditorState() override;

    // Label of a time: whole minutes, ":" and two-digit seconds (0:00, 1:05, 75:00).
    static QString timeLabel(std::int64_t ms);
    // The exported draft's name: the source's without its last extension, then `extension`.
    static QString exportedName(const QString& sourceName, const QString& extension);

    // Installs the handler of the host's progress calls and inspects the source.
    void start();

    bool loading() const { return !_info; }
    QString errorText() const { return _error.value_or(QString()); }
    qint64 durationMs() const;
    bool hasAudio() const;
    double sourceRatio() const;
    double turnedRatio() const;
    double rangeStart() const { return _range ? _range->first : 0; }
    double rangeEnd() const { return _range ? _range->second : 0; }
    qint64 coverMs() const { return _coverMs; }
    qint64 positionMs() const { return _positionMs; }
    const QString& tool() const { return _tool; }
    void setTool(const QString& tool);
    std::optional<double> aspectRatio() const { return _aspectRatio; }
    double aspectRatioValue() const { return _aspectRatio.value_or(0); }
    int rotation() const { return _rotation; }
    bool removeAudio() const { return _removeAudio; }
    bool playing() const { return _playing; }
    bool exporting() const { return _exporting; }
    QString exportText() const;
    double exportProgressValue() const { return _exportProgress.value_or(-1); }
    bool changed() const;
    QString doneLabel() const;
    QVariantList frames() const;
    const QImage& frame(int index) const { return _frames.at(static_cast<std::size_t>(index)); }
    // The rotated still (or the first timeline frame) while turned, else the paused still.
    QImage still() const;
    bool showStill() const;
    QUrl playerSource() const;
    double volume() const { return _removeAudio ? 0 : 1; }
    QStringList timeLabels() const;
    QString soundText() const;
    QString rotationText() const;
    double playheadFraction() const;
    QVariantList tools() const;
    QVariantList ratioChoices() const;
    const QString& sourcePath() const { return _sourcePath; }
    const QString& tempCopyPath() const { return _tempCopyPath; }
    bool playerReady() const { return _playerReady; }
    const std::optional<PostVideoEditSelection>& selection() const { return _selection; }

    Q_INVOKABLE void retry();
    // The close button and back requests: asks (`discardConfirmRequested`) when something changed.
    Q_INVOKABLE void close();
    Q_INVOKABLE void confirmDiscard();
    // "导出" / "完成".
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancelExport();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void setTrim(double start, double end);
    Q_INVOKABLE void setCover(double value);
    Q_INVOKABLE void rotate();
    Q_INVOKABLE void setMuted(bool muted);
    // 0 gives back the source's ratio.
    Q_INVOKABLE void chooseRatio(double ratio);
    // The view's player: opened and ready, failed, and every position change.
    Q_INVOKABLE void playerReadied();
    Q_INVOKABLE void playerFailed();
    Q_INVOKABLE void playerTick(qint64 positionMs, bool playing);

    OwnedTask<void> inspect();
    OwnedTask<void> exportVideo();

signals:
    void stateChanged();
    void framesChanged();
    void stillChanged();
    void seekRequested(qint64 positionMs);
    void playRequested(bool playing);
    void discardConfirmRequested();
    void closeRequested();

private:
    std::optional<QString> ensureSourcePath();
    OwnedTask<void> loadFrames();
    void seek(double positionMs);
    void scheduleStill(std::int64_t positionMs);
    OwnedTask<void> fetchStill(std::int64_t positionMs, std::uint64_t generation);
    OwnedTask<void> fetchRotated(std::int64_t positionMs);
    void setError(std::optional<QString> text);
    void finish(std::optional<PostVideoEditSelection> selection);
    void onHostCall(const std::string& method, const embedding::EncodableValue& arguments);

    repository::AttachmentDraft _draft;
    std::shared_ptr<desktop::VideoEditChannel> _channel;
    std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<embedding::MethodChannel> _hostCalls;
    std::optional<embedding::EncodableValue> _info;
    std::optional<std::pair<double, double>> _range;
    QString _tool = QStringLiteral("trim");
    std::optional<double> _aspectRatio;
    int _rotation = 0;
    std::int64_t _coverMs = 0;
    std::int64_t _positionMs = 0;
    bool _removeAudio = false;
    bool _playing = false;
    bool _exporting = false;
    bool _inspecting = false;
    bool _closed = false;
    bool _playerReady = false;
    std::optional<double> _exportProgress;
    std::optional<QString> _error;
    QString _sourcePath;
    QString _tempCopyPath;
    std::vector<QImage> _frames;
    QImage _rotatedFrame;
    QImage _scrubFrame;
    std::unique_ptr<api::TimerHandle> _stillTimer;
    std::uint64_t _stillGeneration = 0;
    std::optional<PostVideoEditSelection> _selection;
};

}  // namespace corvena::ui
