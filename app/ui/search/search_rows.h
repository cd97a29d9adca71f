#pragma once

#include <QtQml/qqmlregistration.h>

#include <QByteArrayList>
#include <QString>
#include <QVariantMap>

#include "ui/kit/keyed_rows.h"

namespace corvena::ui {

// One row of a search list: its key and the values its delegate binds to,
// one role per value name.
struct SearchRow {
    QString key;
    QVariantMap values;
    bool operator==(const SearchRow&) const = default;
};

// The lists of the search page (people, groups, posts, trending terms): each
// is made with the names of its roles.
class SearchRowsModel : public KeyedRowsModel<SearchRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the search page")

public:
    SearchRowsModel(QByteArrayList roles, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const QByteArrayList _roles;
};

}  // namespace corvena::ui
