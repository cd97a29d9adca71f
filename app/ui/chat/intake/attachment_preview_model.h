#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QImage>
#include <vector>

#include "core/repository/attachment_draft.h"

namespace corvena::ui {

// The drafts waiting in the attachment preview, one card each, in order.
class AttachmentPreviewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composer region")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString title READ title NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, KindRole, SizeLabelRole, ImageRole, HasImageRole, LabelRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_drafts.size()); }
    // "发送附件" for one, "发送 N 个附件" for more.
    QString title() const;
    const std::vector<repository::AttachmentDraft>& drafts() const { return _drafts; }

    void append(std::vector<repository::AttachmentDraft> drafts);
    Q_INVOKABLE void remove(int row);
    void clear();

signals:
    void countChanged();

private:
    struct Card {
        QImage thumbnail;  // images only, scaled for the card
    };
    std::vector<repository::AttachmentDraft> _drafts;
    std::vector<Card> _cards;
};

}  // namespace corvena::ui
