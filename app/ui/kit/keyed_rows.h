/*
 * Turns a new list of rows into the smallest single block of removals and insertions between a
 * matching start and a matching end, so views keep their delegates and scroll position for the
 * rest. Derived models hand whole lists to `update` and read through `rowAt`. Qt's begin and end
 * calls bracket each change of the vector, and `refresh` compares the kept rows by value.
 */
#pragma once

#include <QAbstractListModel>
#include <algorithm>
#include <vector>

namespace corvena::ui {

// A list model whose rows are replaced as a whole without a reset: rows
// whose keys match at the start and at the end stay (and report a change
// only when their content differs); the rows between are removed and
// inserted. `Row` has a `key` member and ==.
template <typename Row>
class KeyedRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }
    // The reference shows the live vector, so its elements may move or vanish at the next
    // `update`.
    const std::vector<Row>& rows() const { return _rows; }

    // Keys A B C D becoming A X D give head 1 and tail 1: rows 1 to 2 are removed, X is inserted
    // at 1, and A and D stay.
    void update(std::vector<Row> next) {
        const std::size_t limit = std::min(_rows.size(), next.size());
        std::size_t head = 0;
        while (head < limit && _rows[head].key == next[head].key) {
            ++head;
        }
        std::size_t tail = 0;
        // Stopping at `limit - head` keeps a row from counting in both runs: A A becoming A gives
        // head 1 and tail 0, so one row goes.
        while (tail < limit - head &&
               _rows[_rows.size() - 1 - tail].key == next[next.size() - 1 - tail].key) {
            ++tail;
        }
        refresh(0, next, 0, head);
        const std::size_t oldMiddle = _rows.size() - head - tail;
        const std::size_t newMiddle = next.size() - head - tail;
        if (oldMiddle > 0) {
            beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + oldMiddle - 1));
            _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(head),
                        _rows.begin() + static_cast<std::ptrdiff_t>(head + oldMiddle));
            endRemoveRows();
        }
        if (newMiddle > 0) {
            beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + newMiddle - 1));
            _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(head),
                         next.begin() + static_cast<std::ptrdiff_t>(head),
                         next.begin() + static_cast<std::ptrdiff_t>(head + newMiddle));
            endInsertRows();
        }
        // The end run is compared last, once its rows sit at the same indexes in both lists.
        refresh(head + newMiddle, next, head + newMiddle, tail);
    }

protected:
    const Row* rowAt(const QModelIndex& index) const {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
            return nullptr;
        }
        return &_rows[static_cast<std::size_t>(index.row())];
    }

private:
    void refresh(std::size_t at, const std::vector<Row>& next, std::size_t from, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!(_rows[at + i] == next[from + i])) {
                _rows[at + i] = next[from + i];
                const QModelIndex changed = index(static_cast<int>(at + i));
                emit dataChanged(changed, changed);
            }
        }
    }

    std::vector<Row> _rows;
};

}  // namespace corvena::ui
