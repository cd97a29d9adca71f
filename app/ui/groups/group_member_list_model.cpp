/*
 * Feeds member rows from a flat vector to item views, one role per field. The owner hands over a
 * complete list through setRows, which compares ids to decide whether views must rebuild or only
 * refresh single rows. Nothing else here changes the stored rows.
 */
#include "ui/groups/group_member_list_model.h"

#include <algorithm>

namespace corvena::ui {

int GroupMemberListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant GroupMemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size())) {
        return {};
    }
    const Row& row = _rows[std::size_t(index.row())];
    switch (role) {
        case IdRole:
            return row.id;
        case TitleRole:
            return row.title;
        case SubtitleRole:
            return row.subtitle;
        case RoleLabelRole:
            return row.roleLabel;
        case AvatarRole:
            return row.avatarUrl;
        case InitialRole:
            return row.initial;
        case BusyRole:
            return row.busy;
        default:
            return {};
    }
}

QHash<int, QByteArray> GroupMemberListModel::roleNames() const {
    return {{IdRole, "memberId"},       {TitleRole, "title"},
            {SubtitleRole, "subtitle"}, {RoleLabelRole, "roleLabel"},
            {AvatarRole, "avatarUrl"},  {InitialRole, "initial"},
            {BusyRole, "busy"}};
}

void GroupMemberListModel::setRows(std::vector<Row> rows) {
    const bool sameIds =
        rows.size() == _rows.size() && std::equal(rows.begin(), rows.end(), _rows.begin(),
                                                  [](const Row& a, const Row& b) { return a.id == b.id; });
    // A reordering also resets: [a, b] replaced by [b, a] has equal size but differs at index 0.
    // countChanged then fires although the count stays 2.
    if (!sameIds) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        emit countChanged();
        return;
    }
    // Ids match position by position here, so one index serves both vectors.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(rows[i] == _rows[i])) {
            _rows[i] = std::move(rows[i]);
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
}

}  // namespace corvena::ui
