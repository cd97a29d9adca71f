#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

namespace corvena::media {

// Image bytes in memory by key, least recently used first, bounded by the
// sum of their sizes and by the number of entries. An entry larger than
// `maxEntryBytes` is never kept. UI thread only.
class ByteMemory {
public:
    ByteMemory(std::int64_t maxBytes, std::int64_t maxEntryBytes,
               std::optional<int> maxEntries = std::nullopt)
        : _maxBytes(maxBytes), _maxEntryBytes(maxEntryBytes), _maxEntries(maxEntries) {}

    // Replaces any previous entry; answers the keys evicted to make room.
    std::list<QString> put(const QString& key, const QByteArray& bytes) {
        remove(key);
        std::list<QString> evicted;
        if (bytes.size() > _maxEntryBytes) {
            return evicted;
        }
        _order.push_back(Entry{key, bytes});
        _index[key] = std::prev(_order.end());
        _total += bytes.size();
        while (!_order.empty() &&
               (_total > _maxBytes || (_maxEntries && static_cast<int>(_order.size()) > *_maxEntries))) {
            evicted.push_back(_order.front().key);
            remove(_order.front().key);
        }
        return evicted;
    }

    // The bytes, moved to the most recent place.
    std::optional<QByteArray> take(const QString& key) {
        const auto found = _index.find(key);
        if (found == _index.end()) {
            return std::nullopt;
        }
        _order.splice(_order.end(), _order, found->second);
        return found->second->bytes;
    }

    // The bytes; recency unchanged.
    std::optional<QByteArray> peek(const QString& key) const {
        const auto found = _index.find(key);
        return found == _index.end() ? std::nullopt : std::optional<QByteArray>(found->second->bytes);
    }

    bool contains(const QString& key) const { return _index.contains(key); }

    void remove(const QString& key) {
        const auto found = _index.find(key);
        if (found == _index.end()) {
            return;
        }
        _total -= found->second->bytes.size();
        _order.erase(found->second);
        _index.erase(found);
    }

    void clear() {
        _order.clear();
        _index.clear();
        _total = 0;
    }

    std::int64_t totalBytes() const { return _total; }
    int size() const { return static_cast<int>(_order.size()); }

private:
    struct Entry {
        QString key;
        QByteArray bytes;
    };
    struct KeyHash {
        std::size_t operator()(const QString& key) const { return qHash(key); }
    };

    std::int64_t _maxBytes;
    std::int64_t _maxEntryBytes;
    std::optional<int> _maxEntries;
    std::list<Entry> _order;
    std::unordered_map<QString, std::list<Entry>::iterator, KeyHash> _index;
    std::int64_t _total = 0;
};

}  // namespace corvena::media
