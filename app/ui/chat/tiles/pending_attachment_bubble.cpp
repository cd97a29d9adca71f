/*
 * Turns one queued upload into what its chat bubble draws: a state line, a media label and a flat
 * map of values for QML. pendingAttachmentView builds on the two label functions and adds flags,
 * texts and pictures. It decodes nothing itself but asks the caller's picture cache, by a key
 * derived from the item's key. The functions only read the item and keep no state, so a bubble
 * follows a change of the item only when its map is built again.
 */
#include "ui/chat/tiles/pending_attachment_bubble.h"

#include <QVariantList>
#include <cmath>

namespace corvena::ui {

using media::AttachmentUploadItem;
using media::AttachmentUploadStatus;

namespace {

// Sent, failed and cancelled uploads are not active: nothing is running for them any more.
bool isActive(AttachmentUploadStatus status) {
    return status == AttachmentUploadStatus::waiting || status == AttachmentUploadStatus::uploading ||
           status == AttachmentUploadStatus::sending;
}

}  // namespace

QDateTime timelineQueuedAt(const PendingUploadEntry& entry) {
    return entry.item->queuedAt;
}

bool timelineUploadActive(const PendingUploadEntry& entry) {
    return isActive(entry.item->status);
}

QString pendingStatusLabel(const AttachmentUploadItem& item) {
    switch (item.status) {
        case AttachmentUploadStatus::uploading: {
            // A progress of 0.424 becomes "发送中 42%". With nothing uploaded yet the number is left
            // out, while a tiny progress such as 0.004 rounds down and shows "0%".
            const double progress = item.progress();
            return progress > 0 ? QStringLiteral("发送中 ") + QString::number(std::lround(progress * 100)) +
                                      QStringLiteral("%")
                                : QStringLiteral("发送中");
        }
        case AttachmentUploadStatus::waiting:
        case AttachmentUploadStatus::sending:
            return QStringLiteral("发送中");
        case AttachmentUploadStatus::sent:
            return QStringLiteral("已发送");
        case AttachmentUploadStatus::failed:
            // An error that is set but empty counts as no error, so the line is never blank for a
            // failed upload.
            return item.error && !item.error->isEmpty() ? *item.error
                                                        : QStringLiteral("发送失败，附件已保留");
        case AttachmentUploadStatus::cancelled:
            // Cancelled leaves the switch to reach the return below it, which also gives a value
            // outside the enumerators a text.
            break;
    }
    return QStringLiteral("已取消");
}

QString pendingMediaLabel(const AttachmentUploadItem& item) {
    // The album test comes first, so an album is labelled by its number of parts whatever its own
    // kind says: three parts give "3张图片".
    if (item.isAlbum()) {
        return QString::number(item.parts.size()) + QStringLiteral("张图片");
    }
    if (item.kind == u"image") {
        return QStringLiteral("图片");
    }
    if (item.kind == u"video") {
        return QStringLiteral("视频");
    }
    return item.name;
}

QVariantMap pendingAttachmentView(const AttachmentUploadItem& item, bool hasQueue,
                                  const PendingPictureCache& pictures) {
    // These two flags drive the rest of the map. Retry needs a failed upload and a queue; the
    // cancel label is "取消" while active, "移除" after a failure, and empty for a sent or cancelled
    // item or without a queue.
    const bool active = isActive(item.status);
    const bool failed = item.status == AttachmentUploadStatus::failed;
    QVariantMap view{
        {QStringLiteral("key"), item.key},
        {QStringLiteral("kind"), item.kind},
        {QStringLiteral("form"),
         item.kind == u"audio" && !item.isAlbum() ? QStringLiteral("voice") : QStringLiteral("media")},
        {QStringLiteral("label"), pendingMediaLabel(item)},
        {QStringLiteral("caption"), item.caption.trimmed()},
        {QStringLiteral("status"), pendingStatusLabel(item)},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("active"), active},
        {QStringLiteral("progress"), item.progress()},
        {QStringLiteral("indeterminate"), item.status != AttachmentUploadStatus::uploading},
        {QStringLiteral("canRetry"), failed && hasQueue},
        {QStringLiteral("cancelLabel"), !hasQueue ? QString()
                                        : active  ? QStringLiteral("取消")
                                        : failed  ? QStringLiteral("移除")
                                                  : QString()},
        {QStringLiteral("durationMs"), static_cast<int>(item.durationSeconds.value_or(0) * 1000)},
        {QStringLiteral("errorText"), item.error && !item.error->isEmpty() ? *item.error : QString()},
        {QStringLiteral("picture"), QVariant::fromValue<QObject*>(nullptr)},
        {QStringLiteral("pictureBroken"), false},
        {QStringLiteral("parts"), QVariantList()},
    };
    // Empty bytes give a null picture without asking the cache, so callers must handle null.
    const auto picture = [&](const QString& key, const QByteArray& bytes) -> DecodedPicture* {
        return bytes.isEmpty() ? nullptr : pictures(key, bytes);
    };
    QString media;
    if (item.isAlbum()) {
        media = QStringLiteral("album");
        QVariantList parts;
        for (std::size_t i = 0; i < item.parts.size(); ++i) {
            const AttachmentUploadItem& part = item.parts[i];
            QString mark;
            if (active || failed) {
                // The first match wins: a part that is already uploaded keeps its check even when
                // the album failed, and the other parts then show the error. In an active album, a
                // part with some bytes sent shows progress and an untouched one the spinner. Sent
                // and cancelled albums carry no marks.
                mark = part.uploadedAttachment  ? QStringLiteral("check")
                       : failed                 ? QStringLiteral("error")
                       : part.uploadedBytes > 0 ? QStringLiteral("progress")
                                                : QStringLiteral("spinner");
            }
            // Each part has its own cache key made of the album's key and its index, such as "k/0"
            // and "k/1" for the key "k".
            DecodedPicture* image = picture(item.key + u'/' + QString::number(i), part.bytes);
            parts.append(QVariantMap{{QStringLiteral("picture"), QVariant::fromValue<QObject*>(image)},
                                     {QStringLiteral("hasPicture"), image != nullptr && !image->broken()},
                                     {QStringLiteral("mark"), mark},
                                     {QStringLiteral("progress"), part.progress()}});
        }
        view.insert(QStringLiteral("parts"), parts);
    } else if (item.kind == u"video" && item.thumbnail) {
        media = QStringLiteral("video");
        // The suffix keeps the thumbnail's cache entry apart from one under the item's plain key.
        DecodedPicture* image = picture(item.key + QStringLiteral("/thumbnail"), *item.thumbnail);
        view.insert(QStringLiteral("picture"), QVariant::fromValue<QObject*>(image));
        view.insert(QStringLiteral("pictureBroken"), image == nullptr || image->broken());
    } else if (item.kind == u"image" && !item.bytes.isEmpty()) {
        media = QStringLiteral("image");
        DecodedPicture* image = picture(item.key, item.bytes);
        view.insert(QStringLiteral("picture"), QVariant::fromValue<QObject*>(image));
        view.insert(QStringLiteral("pictureBroken"), image == nullptr || image->broken());
    } else if (item.kind == u"video") {
        // Reached only by a video without a thumbnail, since the branch above took those that have
        // one.
        media = QStringLiteral("placeholder");
    } else {
        media = QStringLiteral("row");
    }
    view.insert(QStringLiteral("media"), media);
    return view;
}

}  // namespace corvena::ui
