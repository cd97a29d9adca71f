#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace corvena::ui {

// The member rows a group page shows, one role per field of the row.
class GroupMemberListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the group page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString id;
        QString title;
        QString subtitle;
        QString roleLabel;
        QString avatarUrl;
        QString initial;
        bool busy = false;

        bool operator==(const Row&) const = default;
    };

    enum Roles {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        RoleLabelRole,
        AvatarRole,
        InitialRole,
        BusyRole
    };

    using QAbstractListModel::QAbstractListModel;

    int count() const { return int(_rows.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Same ids in the same order change only the rows that differ.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return _rows; }

signals:
    void countChanged();

private:
    std::vector<Row> _rows;
};

}  // namespace corvena::ui
