#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>

namespace corvena::ui {

// A small list of rows for the membership sheets and pages: each row a map from role name
// to value, with the role names fixed at construction. A row that changes reports only
// itself; rows come and go with insert and remove, never with a reset.
class MapRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    MapRowsModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(_rows.size()); }
    const QList<QVariantMap>& rows() const { return _rows; }
    Q_INVOKABLE QVariantMap get(int row) const { return _rows.value(row); }

    void setRows(const QList<QVariantMap>& rows);

signals:
    void countChanged();

private:
    QList<QByteArray> _roles;
    QList<QVariantMap> _rows;
};

}  // namespace corvena::ui
