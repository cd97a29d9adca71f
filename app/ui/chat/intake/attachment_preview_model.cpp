/*
 * Feeds the attachment preview from two vectors kept index for index, the drafts and their scaled
 * pictures, plus a hash of video frames by thumbnail key. append() decodes pictures at once, then
 * starts a background load for each new video key; a usable frame comes back through
 * frameArrived(), which stores it scaled and notifies the rows that show it. imageOf() picks
 * between the two picture stores. clear() empties the hash too, which is how a late frame is
 * recognised and dropped.
 */
#include "ui/chat/intake/attachment_preview_model.h"

#include <QDebug>

#include "ui/chat/intake/file_intake.h"

namespace corvena::ui {

int AttachmentPreviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant AttachmentPreviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const auto& draft = _drafts.at(static_cast<std::size_t>(index.row()));
    switch (role) {
        case NameRole:
            return draft.name;
        case KindRole:
            return draft.kind;
        case SizeLabelRole:
            return media::sizeLabel(draft.size());
        case ImageRole:
            return imageOf(index.row());
        case HasImageRole:
            return !imageOf(index.row()).isNull();
        case LabelRole:
            return draft.kind == u"video" ? QStringLiteral("视频") : draft.name;
        case PlayableRole:
            return draft.kind == u"video" && draft.path.has_value();
        default:
            return {};
    }
}

QHash<int, QByteArray> AttachmentPreviewModel::roleNames() const {
    return {{NameRole, "name"},        {KindRole, "kind"},         {SizeLabelRole, "sizeLabel"},
            {ImageRole, "thumbnail"},  {HasImageRole, "hasImage"}, {LabelRole, "label"},
            {PlayableRole, "playable"}};
}

QString AttachmentPreviewModel::title() const {
    return count() == 1 ? QStringLiteral("发送附件") : QStringLiteral("发送 %1 个附件").arg(count());
}

void AttachmentPreviewModel::append(std::vector<repository::AttachmentDraft> drafts) {
    if (drafts.empty()) {
        return;
    }
    const std::size_t added = drafts.size();
    // The range is worked out before any push, while count() is still the old size: two drafts
    // added to three give rows 3 to 4.
    beginInsertRows({}, count(), count() + static_cast<int>(drafts.size()) - 1);
    for (auto& draft : drafts) {
        Card card;
        if (draft.kind == u"image" && draft.bytes && !draft.bytes->isEmpty()) {
            const QImage image = QImage::fromData(*draft.bytes);
            if (!image.isNull()) {
                // Expanding fills the whole 308 by 216 box and lets one side run over: a 1000 by
                // 500 picture becomes 432 by 216.
                card.thumbnail =
                    image.scaled(QSize(308, 216), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            }
        }
        _cards.push_back(std::move(card));
        _drafts.push_back(std::move(draft));
    }
    endInsertRows();
    emit countChanged();
    // The incoming drafts have been moved from by now, so the new ones are copied back from the
    // tail of _drafts.
    loadVideoFrames(
        std::vector<repository::AttachmentDraft>(_drafts.end() - static_cast<long>(added), _drafts.end()));
}

QString AttachmentPreviewModel::thumbnailKey(const repository::AttachmentDraft& draft) {
    // A missing cover counts as 0, so "/a/b.mp4" without one and with a cover at 0 ms share the
    // key "/a/b.mp4#0".
    return draft.path.value_or(QString()) + u'#' + QString::number(draft.videoCoverMs.value_or(0));
}

QImage AttachmentPreviewModel::imageOf(int row) const {
    const auto& draft = _drafts.at(static_cast<std::size_t>(row));
    if (draft.kind == u"video" && draft.path) {
        return _videoThumbnails.value(thumbnailKey(draft));
    }
    return _cards.at(static_cast<std::size_t>(row)).thumbnail;
}

void AttachmentPreviewModel::loadVideoFrames(const std::vector<repository::AttachmentDraft>& drafts) {
    if (!_videoFrames) {
        return;
    }
    for (const auto& draft : drafts) {
        const QString key = thumbnailKey(draft);
        if (draft.kind != u"video" || !draft.path || _videoThumbnails.contains(key)) {
            continue;
        }
        // A null entry marks the frame as asked for; it stays null when none can be made.
        _videoThumbnails.insert(key, QImage());
        // Captures nothing and takes all it needs by value, because the coroutine can outlive both
        // this lambda object and the loop's variables.
        auto load = [](std::weak_ptr<int> life, AttachmentPreviewModel* self, VideoFrames frames,
                       QString path, QString key) -> QCoro::Task<void> {
            std::optional<QByteArray> bytes;
            try {
                bytes = co_await frames(path, kVideoFrameEdge);
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena attachment preview: video frame failed:" << failure.what();
            }
            // The weak pointer expires with the model, so self is touched only after this test.
            if (!life.expired() && bytes && !bytes->isEmpty()) {
                self->frameArrived(key, *bytes);
            }
        };
        QCoro::connect(load(_life, this, _videoFrames, *draft.path, key), this, [] {});
    }
}

void AttachmentPreviewModel::frameArrived(const QString& key, const QByteArray& bytes) {
    if (!_videoThumbnails.contains(key)) {
        return;  // the preview was cleared meanwhile
    }
    const QImage frame = QImage::fromData(bytes);
    if (frame.isNull()) {
        return;
    }
    _videoThumbnails.insert(
        key, frame.scaled(QSize(308, 216), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    // The same video may sit in several rows, which share one key and one frame.
    for (int row = 0; row < count(); ++row) {
        if (thumbnailKey(_drafts.at(static_cast<std::size_t>(row))) == key) {
            emit dataChanged(index(row), index(row), {ImageRole, HasImageRole});
        }
    }
}

void AttachmentPreviewModel::remove(int row) {
    if (row < 0 || row >= count()) {
        return;
    }
    beginRemoveRows({}, row, row);
    // Both vectors must lose the same row to stay in step. The frame stays in the hash, so adding
    // the same video again needs no new load.
    _drafts.erase(_drafts.begin() + row);
    _cards.erase(_cards.begin() + row);
    endRemoveRows();
    emit countChanged();
}

void AttachmentPreviewModel::clear() {
    // Comes before the empty check because remove() can leave frames behind when the last draft
    // goes.
    _videoThumbnails.clear();
    if (_drafts.empty()) {
        return;
    }
    beginResetModel();
    _drafts.clear();
    _cards.clear();
    endResetModel();
    emit countChanged();
}

}  // namespace corvena::ui
