#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "core/media/attachment_upload_item.h"

namespace corvena::ui {

// An upload of the attachment queue as the timeline places it: the item as
// it was at the queue's revision `revision`.
struct PendingUploadEntry {
    std::shared_ptr<const media::AttachmentUploadItem> item;
    int revision = 0;
    bool operator==(const PendingUploadEntry& other) const {
        return revision == other.revision && item->key == other.item->key;
    }
};
QDateTime timelineQueuedAt(const PendingUploadEntry& entry);
bool timelineUploadActive(const PendingUploadEntry& entry);

// The bubble's state line: "发送中", "发送中 42%", "已发送", the failure, "已取消".
QString pendingStatusLabel(const media::AttachmentUploadItem& item);
// The label above the media: "3张图片", "图片", "视频" or the file's name.
QString pendingMediaLabel(const media::AttachmentUploadItem& item);

// A decoded picture a view draws (a null image for bytes that are no picture).
class DecodedPicture : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the timeline model")
    Q_PROPERTY(QImage image READ image CONSTANT)
    Q_PROPERTY(bool broken READ broken CONSTANT)

public:
    explicit DecodedPicture(QImage image, QObject* parent = nullptr)
        : QObject(parent), _image(std::move(image)) {}
    QImage image() const { return _image; }
    bool broken() const { return _image.isNull(); }

private:
    QImage _image;
};

// Pictures of pending uploads decoded at 600 pixels, kept by the caller.
using PendingPictureCache = std::function<DecodedPicture*(const QString& key, const QByteArray& bytes)>;

// Everything the pending bubble shows, as one map for the view:
// key, kind, form ("voice" or "media"), label, caption, status, failed,
// active, progress, indeterminate, canRetry, cancelLabel ("取消", "移除" or
// ""), media ("album", "video", "image", "placeholder" or "row"), picture (a
// DecodedPicture or null), pictureBroken, parts [{picture, hasPicture, mark,
// progress}], durationMs, errorText.
QVariantMap pendingAttachmentView(const media::AttachmentUploadItem& item, bool hasQueue,
                                  const PendingPictureCache& pictures);

}  // namespace corvena::ui
