#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"
#include "core/media/load_slots.h"

namespace corvena::media {

// Still images of local files through the thumbnail helper program
// (`CorvenaThumbnailer IN OUT [POSITION_MS]`, beside the running
// executable), which writes the picture or a video's frame as a PNG into
// a folder only this user can enter (`workFolder`). The
// helper runs as a separate process so that a broken file cannot take the
// app down; it gets 8 s and is killed after that, and at most four run at
// once. Every failure answers none. Destroying the service kills its
// helpers and ends every load that waits for one (or for a slot) at once
// with none, so no waiting coroutine outlives it.
class LocalThumbnails {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{8000};
    static constexpr qsizetype kCompactBytes = 47104;  // 46 KiB, what an encrypted message carries

    // `program` empty: "CorvenaThumbnailer" beside the running executable.
    explicit LocalThumbnails(QString program = {}, std::shared_ptr<LoadSlots> loadSlots = {},
                             std::chrono::milliseconds timeLimit = kTimeLimit);
    ~LocalThumbnails();
    LocalThumbnails(const LocalThumbnails&) = delete;
    LocalThumbnails& operator=(const LocalThumbnails&) = delete;

    const QString& program() const { return _program; }
    LoadSlots& loadSlots() const { return *_slots; }

    // The helper's PNG of the file; of a video, the frame at
    // `videoPositionMs` when given, else the helper's own choice.
    QCoro::Task<std::optional<QByteArray>> load(QString path,
                                                std::optional<std::int64_t> videoPositionMs = std::nullopt);
    // The helper's PNG of image bytes the UI cannot decode, via a temporary
    // file named with the lower-case extension of `name` (else ".png").
    QCoro::Task<std::optional<QByteArray>> loadBytes(QByteArray bytes, QString name);
    // A JPEG frame of the video, at most `maxEdge` (64..1280) pixels on its
    // longer edge; with `compactForE2ee` a PNG of at most kCompactBytes when
    // the frame is larger than that and some width fits. `positionMs` (a
    // chosen cover) picks the frame.
    QCoro::Task<std::optional<QByteArray>> extractLocalVideoThumbnail(
        QString path, int maxEdge, bool compactForE2ee = false,
        std::optional<std::int64_t> positionMs = std::nullopt);
    // The bytes when at most kCompactBytes; else the first PNG re-encoding at
    // a width of 320, 240, 192, 144 or 112 pixels that fits.
    static std::optional<QByteArray> compactThumbnailBytes(const QByteArray& bytes);
    // ".heic" for "IMG.HEIC"; ".png" when the name has no usable extension.
    static QString temporaryExtension(const QString& name);
    // Where the files handed to and from the helper live: the user's
    // private runtime folder, else a folder of mode 0700 under the app's
    // cache; none when neither can be had.
    static std::optional<QString> workFolder();

private:
    std::optional<QString> temporaryName(const char* prefix, const QString& extension);

    QString _program;
    std::shared_ptr<LoadSlots> _slots;
    std::chrono::milliseconds _timeLimit;
    int _sequence = 0;
    // One entry per helper that runs: decided true when it ended, false when
    // the service went first.
    using Run = std::shared_ptr<api::AsyncResult<bool>>;
    std::shared_ptr<std::vector<Run>> _runs = std::make_shared<std::vector<Run>>();
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media
