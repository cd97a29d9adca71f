#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/api/api_values.h"
#include "core/api/async_result.h"

namespace corvena::repository::server {

// What the repository keeps of stickers: the server's catalogue, pack and
// item objects by data key (unchanged, for the views), the image bytes by
// SHA-256, and the keys of personal-sticker saves still owed. UI thread only.
struct StickerState {
    static constexpr int kMaxDataEntries = 100;
    static constexpr qint64 kMaxMemoryBytes = 25165824;  // 24 MiB
    static constexpr const char* kCatalogKey = "catalog:";

    // Data objects in insertion order; replacing an object keeps its place.
    QStringList order;
    QHash<QString, api::Json> objects;
    QHash<QString, QDateTime> fetchedAt;
    std::map<QString, std::shared_ptr<api::AsyncResult<api::Json>>> fetches;
    qint64 generation = 0;

    // Image bytes, least recently used first.
    std::list<std::pair<QString, QByteArray>> bytes;
    qint64 byteTotal = 0;
    std::map<QString, std::shared_ptr<api::AsyncResult<QByteArray>>> loads;

    // The idempotency keys of personal-sticker saves by their source.
    QHash<QString, QString> pendingSaveKeys;

    // Stores the object; a new key beyond the bound first drops the oldest
    // key other than the unfiltered catalogue.
    void store(const QString& key, api::Json object, bool evict = true) {
        if (!objects.contains(key)) {
            if (evict && order.size() >= kMaxDataEntries) {
                for (qsizetype i = 0; i < order.size(); ++i) {
                    if (order[i] != QLatin1String(kCatalogKey)) {
                        objects.remove(order[i]);
                        fetchedAt.remove(order[i]);
                        order.removeAt(i);
                        break;
                    }
                }
            }
            order << key;
        }
        objects.insert(key, std::move(object));
    }

    std::optional<QByteArray> memoryBytes(const QString& sha, bool touch) {
        for (auto entry = bytes.begin(); entry != bytes.end(); ++entry) {
            if (entry->first == sha) {
                if (touch) {
                    bytes.splice(bytes.end(), bytes, entry);
                }
                return entry->second;
            }
        }
        return std::nullopt;
    }

    void forgetBytes(const QString& sha) {
        for (auto entry = bytes.begin(); entry != bytes.end(); ++entry) {
            if (entry->first == sha) {
                byteTotal -= entry->second.size();
                bytes.erase(entry);
                return;
            }
        }
    }

    void rememberBytes(const QString& sha, QByteArray image) {
        forgetBytes(sha);
        byteTotal += image.size();
        bytes.emplace_back(sha, std::move(image));
        while (byteTotal > kMaxMemoryBytes && !bytes.empty()) {
            byteTotal -= bytes.front().second.size();
            bytes.pop_front();
        }
    }

    void clearBytes() {
        bytes.clear();
        byteTotal = 0;
    }
};

}  // namespace corvena::repository::server
