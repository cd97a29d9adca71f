/*
 * Backs QML lists with maps held in memory. A role is Qt::UserRole plus a position in the fixed
 * role list, so data() turns the number back into a name and looks it up in the row's map.
 * setRows() takes a whole new list, compares it with the held one and signals just the
 * differences.
 */
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

MapRowsModel::MapRowsModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), _roles(std::move(roles)) {}

int MapRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MapRowsModel::data(const QModelIndex& index, int role) const {
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= _rows.size() || column < 0 || column >= _roles.size()) {
        return {};
    }
    return _rows[index.row()].value(QString::fromUtf8(_roles[column]));
}

QHash<int, QByteArray> MapRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < _roles.size(); ++i) {
        names.insert(Qt::UserRole + i, _roles[i]);
    }
    return names;
}

// Rows are matched by position: replacing [A, B, C] with [B, C] reports rows 0 and 1 as changed
// and removes row 2.
void MapRowsModel::setRows(const QList<QVariantMap>& rows) {
    const int shared = int(std::min(_rows.size(), rows.size()));
    for (int i = 0; i < shared; ++i) {
        if (_rows[i] != rows[i]) {
            _rows[i] = rows[i];
            emit dataChanged(index(i), index(i));
        }
    }
    if (rows.size() > _rows.size()) {
        beginInsertRows({}, int(_rows.size()), int(rows.size()) - 1);
        for (qsizetype i = _rows.size(); i < rows.size(); ++i) {
            _rows.append(rows[i]);
        }
        endInsertRows();
        emit countChanged();
    } else if (rows.size() < _rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(_rows.size()) - 1);
        _rows.resize(rows.size());
        endRemoveRows();
        emit countChanged();
    }
}

}  // namespace corvena::ui
