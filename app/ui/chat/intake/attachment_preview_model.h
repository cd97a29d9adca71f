#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/attachment_draft.h"

namespace corvena::ui {

// The drafts waiting in the attachment preview, one card each, in order.
// A picture shows its own bytes; a video with a file shows a frame made in
// the background, and the icon of its kind until then (or when none can be
// made).
class AttachmentPreviewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer region")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString title READ title NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        KindRole,
        SizeLabelRole,
        ImageRole,
        HasImageRole,
        LabelRole,
        PlayableRole
    };
    // A video's frame (JPEG or PNG bytes) fitted into `maxEdge`, or none.
    using VideoFrames = std::function<QCoro::Task<std::optional<QByteArray>>(QString path, int maxEdge)>;
    static constexpr int kVideoFrameEdge = 360;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_drafts.size()); }
    // "发送附件" for one, "发送 N 个附件" for more.
    QString title() const;
    const std::vector<repository::AttachmentDraft>& drafts() const { return _drafts; }

    void setVideoFrames(VideoFrames frames) { _videoFrames = std::move(frames); }
    // The thumbnail key: the path, "#" and the cover position; a new cover gets a new frame.
    static QString thumbnailKey(const repository::AttachmentDraft& draft);
    bool hasVideoFrame(const QString& key) const { return !_videoThumbnails.value(key).isNull(); }

    void append(std::vector<repository::AttachmentDraft> drafts);
    Q_INVOKABLE void remove(int row);
    void clear();

signals:
    void countChanged();

private:
    struct Card {
        QImage thumbnail;  // images only, scaled for the card
    };
    QImage imageOf(int row) const;
    void loadVideoFrames(const std::vector<repository::AttachmentDraft>& drafts);
    void frameArrived(const QString& key, const QByteArray& bytes);

    std::vector<repository::AttachmentDraft> _drafts;
    std::vector<Card> _cards;
    VideoFrames _videoFrames;
    // Frames by thumbnail key; a key asked for once is not asked again.
    QHash<QString, QImage> _videoThumbnails;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::ui
