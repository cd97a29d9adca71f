#include "ui/chat/intake/attachment_preview_model.h"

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
            return _cards.at(static_cast<std::size_t>(index.row())).thumbnail;
        case HasImageRole:
            return !_cards.at(static_cast<std::size_t>(index.row())).thumbnail.isNull();
        case LabelRole:
            return draft.kind == u"video" ? QStringLiteral("视频") : draft.name;
        default:
            return {};
    }
}

QHash<int, QByteArray> AttachmentPreviewModel::roleNames() const {
    return {{NameRole, "name"},       {KindRole, "kind"},         {SizeLabelRole, "sizeLabel"},
            {ImageRole, "thumbnail"}, {HasImageRole, "hasImage"}, {LabelRole, "label"}};
}

QString AttachmentPreviewModel::title() const {
    return count() == 1 ? QStringLiteral("发送附件") : QStringLiteral("发送 %1 个附件").arg(count());
}

void AttachmentPreviewModel::append(std::vector<repository::AttachmentDraft> drafts) {
    if (drafts.empty()) {
        return;
    }
    beginInsertRows({}, count(), count() + static_cast<int>(drafts.size()) - 1);
    for (auto& draft : drafts) {
        Card card;
        if (draft.kind == u"image" && draft.bytes && !draft.bytes->isEmpty()) {
            const QImage image = QImage::fromData(*draft.bytes);
            if (!image.isNull()) {
                card.thumbnail =
                    image.scaled(QSize(308, 216), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            }
        }
        _cards.push_back(std::move(card));
        _drafts.push_back(std::move(draft));
    }
    endInsertRows();
    emit countChanged();
}

void AttachmentPreviewModel::remove(int row) {
    if (row < 0 || row >= count()) {
        return;
    }
    beginRemoveRows({}, row, row);
    _drafts.erase(_drafts.begin() + row);
    _cards.erase(_cards.begin() + row);
    endRemoveRows();
    emit countChanged();
}

void AttachmentPreviewModel::clear() {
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
