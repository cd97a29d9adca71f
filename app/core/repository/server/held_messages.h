#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "core/model/chat_models.h"

namespace corvena::repository::server {

// One chat's held messages, ascending by sequence (rows without a sequence
// pin the order as they came), with an id set beside the list so a live
// event can tell a new message from a held one without scanning the chat.
class HeldMessages {
public:
    HeldMessages() = default;
    explicit HeldMessages(QList<model::Message> messages);

    const QList<model::Message>& items() const& { return _items; }
    QList<model::Message> items() && { return std::move(_items); }

    QList<model::Message>::const_iterator begin() const { return _items.cbegin(); }
    QList<model::Message>::const_iterator end() const { return _items.cend(); }
    qsizetype size() const { return _items.size(); }
    bool isEmpty() const { return _items.isEmpty(); }
    const model::Message& last() const { return _items.last(); }

    bool contains(const QString& id) const { return _ids.contains(id); }
    // Position of the held row with this id, or -1.
    qsizetype indexOf(const QString& id, const std::optional<BigInt>& sequenceHint = std::nullopt) const;

    // Inserts a new message in sequence order or replaces the held row with
    // its id. A decrypted copy is never replaced by a still-encrypted copy of
    // the same message; a changed sequence moves the row.
    void upsert(const model::Message& message);

private:
    void index();
    bool ordered() const { return _unsequenced == 0; }
    void insertOrdered(const model::Message& message);

    QList<model::Message> _items;
    QSet<QString> _ids;
    qsizetype _unsequenced = 0;
};

}  // namespace corvena::repository::server
