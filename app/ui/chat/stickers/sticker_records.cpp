/*
 * Converts between JSON records and the QVariant values QML works with, reads fields from loosely
 * shaped records, and serves a list of records as a Qt model. The field readers answer a missing
 * key with false, an empty list or empty text, so callers can filter and compare without checking
 * first. The model keeps its records as JSON and converts a row when a view asks for it.
 */
#include "ui/chat/stickers/sticker_records.h"

#include <QDebug>
#include <cmath>
#include <limits>

#include "core/model/record_fields.h"
#include "core/repository/social_repository.h"

namespace corvena::ui::stickers {

// Objects and arrays are converted recursively; null and the other types not listed give an
// invalid QVariant.
QVariant toVariant(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            QVariantMap map;
            for (auto it = value.begin(); it != value.end(); ++it) {
                map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
            }
            return map;
        }
        case Json::value_t::array: {
            QVariantList list;
            for (const Json& entry : value) {
                list << toVariant(entry);
            }
            return list;
        }
        case Json::value_t::string:
            return QString::fromStdString(value.get<std::string>());
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return QVariant::fromValue<qint64>(value.get<qint64>());
        case Json::value_t::number_unsigned:
            // Kept unsigned: a size past 2^63 - 1 must not come back as a negative one.
            return value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                       ? QVariant::fromValue<quint64>(value.get<quint64>())
                       : QVariant::fromValue<qint64>(qint64(value.get<quint64>()));
        case Json::value_t::number_float:
            return value.get<double>();
        default:
            return {};
    }
}

// Reverse of toVariant(), though not an exact one: a double with a whole value comes back as an
// integer, and a value of no known kind becomes null.
Json fromVariant(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            Json object = Json::object();
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                object[it.key().toStdString()] = fromVariant(it.value());
            }
            return object;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            Json list = Json::array();
            for (const QVariant& entry : value.toList()) {
                list.push_back(fromVariant(entry));
            }
            return list;
        }
        case QMetaType::QString:
            return value.toString().toStdString();
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return value.toLongLong();
        // Apart from the cases above because toLongLong() cannot hold values past 2^63 - 1.
        case QMetaType::ULongLong:
            return value.toULongLong();
        case QMetaType::Double:
        case QMetaType::Float: {
            // Script numbers are doubles: whole ones go back as integers ("byteSize").
            const double number = value.toDouble();
            // The limit lies just below 2^53, up to which a double holds whole numbers exactly.
            // 512.0 becomes 512 and 0.5 stays a double; NaN and infinity fail the test and stay
            // doubles too.
            if (std::trunc(number) == number && std::abs(number) < 9.0e15) {
                return model::truncateTowardZero(number);
            }
            return number;
        }
        default:
            if (value.canConvert<QVariantMap>() && value.typeId() != QMetaType::UnknownType) {
                // Wrapped as a real QVariantMap, so the second call ends in the first case instead
                // of coming back here.
                return fromVariant(QVariant(value.toMap()));
            }
            return nullptr;
    }
}

// Only a JSON true counts; 1 and "true" give false.
bool flag(const Json& object, const char* key) {
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Returns copies in their original order, so callers may move or change them without touching the
// source. [{"id":"a"}, 7, null] gives one entry.
std::vector<Json> maps(const Json& object, const char* key) {
    std::vector<Json> entries;
    if (!object.is_object()) {
        return entries;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return entries;
    }
    for (const Json& entry : *found) {
        if (entry.is_object()) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// A number becomes its digits, so an id 42 equals "42"; an array or object becomes its JSON text.
// A missing key and null both give an empty string.
QString text(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return found->is_null() ? QString() : QString::fromStdString(found->dump());
}

// Without a cached catalogue the answer is false. An empty id is refused because a favourite
// lacking an id also reads as empty text and would match.
bool isFavorite(const repository::SocialRepository& repository, const QString& stickerId) {
    const auto catalog = repository.cachedStickerData(QStringLiteral("catalog:"));
    if (!catalog || stickerId.isEmpty()) {
        return false;
    }
    for (const Json& entry : maps(*catalog, "favorites")) {
        if (text(entry, "id") == stickerId) {
            return true;
        }
    }
    return false;
}

}  // namespace corvena::ui::stickers

namespace corvena::ui {

// Rows exist only below the invalid root index, as Qt expects of a flat list.
int StickerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_records.size());
}

QVariant StickerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_records.size())) {
        return {};
    }
    const stickers::Json& record = _records[std::size_t(index.row())];
    switch (role) {
        case stickerRole:
            return stickers::toVariant(record);
        case stickerIdRole:
            return stickers::text(record, "id");
        case emojiRole:
            return stickers::text(record, "emoji");
        case titleRole:
            return stickers::text(record, "title");
        default:
            return {};
    }
}

QHash<int, QByteArray> StickerListModel::roleNames() const {
    return {
        {stickerRole, "sticker"}, {stickerIdRole, "stickerId"}, {emojiRole, "emoji"}, {titleRole, "title"}};
}

// Swaps the whole list in one model reset. Equal records skip it, which spares the views from
// rebuilding their items.
void StickerListModel::setRecords(std::vector<stickers::Json> records) {
    // Worked out before the move below, after which the old size is gone.
    const bool countChanges = records.size() != _records.size();
    if (records == _records) {
        return;
    }
    beginResetModel();
    _records = std::move(records);
    endResetModel();
    // Comes after endResetModel(), so that a handler reading the count gets the new one.
    if (countChanges) {
        emit countChanged();
    }
}

// A row outside the list gives an empty map, so -1 for no selection needs no check by the caller.
QVariantMap StickerListModel::get(int row) const {
    if (row < 0 || row >= int(_records.size())) {
        return {};
    }
    return stickers::toVariant(_records[std::size_t(row)]).toMap();
}

}  // namespace corvena::ui

namespace corvena::ui::stickers {

QString packLink(const QString& origin, const QString& packId) {
    QString base = origin;
    // Trailing slashes are all removed, so "host//" and pack "abc" give "host/addstickers/abc".
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + QStringLiteral("/addstickers/") + packId;
}

}  // namespace corvena::ui::stickers
