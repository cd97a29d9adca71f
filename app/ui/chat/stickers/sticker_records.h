#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "core/api/api_values.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui::stickers {

using api::Json;

// Sticker records stay the server's JSON maps; these read them the one way
// every sticker view agrees on.
QVariant toVariant(const Json& value);
Json fromVariant(const QVariant& value);
// A flag counts only when it is exactly true.
bool flag(const Json& object, const char* key);
// The map entries of a list member; a missing or non-list member is empty.
std::vector<Json> maps(const Json& object, const char* key);
QString text(const Json& object, const char* key);
// The "favorites" of the cached unfiltered catalogue hold a map with this "id".
bool isFavorite(const repository::SocialRepository& repository, const QString& stickerId);
// The public link of a pack: the in-app links' web origin, "/addstickers/" and the id.
QString packLink(const QString& origin, const QString& packId);

}  // namespace corvena::ui::stickers

namespace corvena::ui {

// Sticker records for a grid or a row: the record itself and the keys the
// delegates show.
class StickerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sticker views")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { stickerRole = Qt::UserRole + 1, stickerIdRole, emojiRole, titleRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRecords(std::vector<stickers::Json> records);
    const std::vector<stickers::Json>& records() const { return _records; }
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();

private:
    std::vector<stickers::Json> _records;
};

}  // namespace corvena::ui
