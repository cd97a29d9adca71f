/*
 * Serves search rows to QML by role name, the roles being numbered from the list given at
 * construction.
 */
#include "ui/search/search_rows.h"

namespace corvena::ui {

SearchRowsModel::SearchRowsModel(QByteArrayList roles, QObject* parent)
    : KeyedRowsModel(parent), _roles(std::move(roles)) {}

QVariant SearchRowsModel::data(const QModelIndex& index, int role) const {
    const SearchRow* row = rowAt(index);
    // Inverse of roleNames: Qt::UserRole + 1 is the first name, so Qt::UserRole + 2 gives index 1,
    // the second.
    const int at = role - Qt::UserRole - 1;
    if (row == nullptr || at < 0 || at >= _roles.size()) {
        return {};
    }
    return row->values.value(QString::fromLatin1(_roles[at]));
}

QHash<int, QByteArray> SearchRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int at = 0; at < _roles.size(); ++at) {
        names.insert(Qt::UserRole + 1 + at, _roles[at]);
    }
    return names;
}

}  // namespace corvena::ui
