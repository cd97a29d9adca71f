#pragma once

#include <QSet>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/model/repository_records.h"

namespace corvena::ui {

// Appends a page read with `cursor` to the held items, dropping those already held, and moves
// the list's cursor on. A next cursor that was used before would page in a circle: it throws
// `std::runtime_error` and changes nothing.
template <typename Item>
void appendCursorPage(std::vector<Item>& held, std::optional<QString>& nextCursor, QSet<QString>& usedCursors,
                      const QString& cursor, repository::ProfilePage<Item> page) {
    if (page.nextCursor && (*page.nextCursor == cursor || usedCursors.contains(*page.nextCursor))) {
        throw std::runtime_error("repeated page cursor");
    }
    QSet<QString> ids;
    for (const Item& item : held) {
        ids.insert(item.id());
    }
    for (Item& item : page.items) {
        if (!ids.contains(item.id())) {
            ids.insert(item.id());
            held.push_back(std::move(item));
        }
    }
    nextCursor = std::move(page.nextCursor);
    usedCursors.insert(cursor);
}

}  // namespace corvena::ui
