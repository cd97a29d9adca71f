/*
 * Keeps one chat's messages in a list with a set of their ids and a count of rows that lack a
 * sequence. While that count is zero the list is sorted by sequence, and lookups and inserts use
 * binary search. One row without a sequence stops all sorting until it gets one. Every change must
 * therefore keep the list, the set and the count in step.
 */
#include "core/repository/server/held_messages.h"

#include <algorithm>

namespace corvena::repository::server {

namespace {

bool decryptedCopy(const model::Message& m) {
    return m.e2ee() && !m.redacted() && !m.e2eePending() && !m.e2eeUnavailable() && !m.e2eeNotOnDevice();
}

// An edited copy does not count here, so upsert lets it replace a decrypted one even while it is
// still pending.
bool undecryptedCopy(const model::Message& m) {
    return m.e2ee() && !m.redacted() && !m.editedAt() && m.e2eePending();
}

// Dereferences both sequences, so it may run only while ordered() holds and on a message that has
// one.
bool bySequence(const model::Message& a, const model::Message& b) {
    return *a.sequence() < *b.sequence();
}

}  // namespace

HeldMessages::HeldMessages(QList<model::Message> messages) : _items(std::move(messages)) {
    index();
    if (ordered() && !std::is_sorted(_items.cbegin(), _items.cend(), bySequence)) {
        std::stable_sort(_items.begin(), _items.end(), bySequence);
    }
}

void HeldMessages::index() {
    _ids.clear();
    _ids.reserve(_items.size());
    _unsequenced = 0;
    for (const auto& message : _items) {
        _ids.insert(message.id());
        if (!message.sequence()) {
            ++_unsequenced;
        }
    }
}

qsizetype HeldMessages::indexOf(const QString& id, const std::optional<BigInt>& sequenceHint) const {
    if (!_ids.contains(id)) {
        return -1;
    }
    // The hint only speeds up the search. If the held row has another sequence, the range misses
    // it and the scan below still finds it by id.
    if (sequenceHint && ordered()) {
        model::Message::Fields probe;
        probe.sequence = sequenceHint;
        const model::Message key(probe);
        const auto [from, to] = std::equal_range(_items.cbegin(), _items.cend(), key, bySequence);
        for (auto it = from; it != to; ++it) {
            if (it->id() == id) {
                return it - _items.cbegin();
            }
        }
    }
    for (qsizetype i = _items.size() - 1; i >= 0; --i) {
        if (_items.at(i).id() == id) {
            return i;
        }
    }
    return -1;
}

// Expects an id that is not held. Among equal sequences, upper_bound puts the new row last.
void HeldMessages::insertOrdered(const model::Message& message) {
    _ids.insert(message.id());
    if (!message.sequence()) {
        ++_unsequenced;
        _items.append(message);
        return;
    }
    if (!ordered()) {
        // A row without a sequence pins the order: the list is left as it came.
        _items.append(message);
        return;
    }
    const auto at = std::upper_bound(_items.cbegin(), _items.cend(), message, bySequence);
    _items.insert(at - _items.cbegin(), message);
}

void HeldMessages::upsert(const model::Message& message) {
    const qsizetype at = indexOf(message.id(), message.sequence());
    if (at < 0) {
        insertOrdered(message);
        return;
    }
    const model::Message& held = _items.at(at);
    if (decryptedCopy(held) && undecryptedCopy(message)) {
        return;
    }
    if (held.sequence() == message.sequence()) {
        _items[at] = message;
        return;
    }
    if (ordered() && message.sequence()) {
        _items.removeAt(at);
        _ids.remove(message.id());
        insertOrdered(message);
        return;
    }
    // Must run before the row is overwritten, because held refers to that same slot. A row going
    // from no sequence to 7 adds 0 - 1 = -1; one losing its sequence adds 1.
    _unsequenced += (message.sequence() ? 0 : 1) - (held.sequence() ? 0 : 1);
    _items[at] = message;
    if (ordered()) {
        // The last row without a sequence got one: the whole list can be ordered now.
        std::stable_sort(_items.begin(), _items.end(), bySequence);
    }
}

}  // namespace corvena::repository::server
