#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QTimer>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "core/model/repository_records.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// The account's link-preview snapshots by URL, kept in the preferences as the
// JSON text of one object (least recently used first, at most 128). The
// stored text is read on first use; snapshots 7 days old or more are left
// out. A text over 524288 characters, one that is not an object, or one with
// any entry that is not a snapshot restores nothing, and the next save
// replaces it. Changes are saved at most once per 300 ms burst; an instance
// that never read the map never writes it.
class LocalPreviewCache {
public:
    static constexpr std::size_t kCapacity = 128;
    static constexpr qsizetype kMaxStoredChars = 524288;
    static constexpr std::chrono::seconds kMaxAge{604800};  // 7 days
    static constexpr std::chrono::milliseconds kSaveDelay{300};

    LocalPreviewCache(PreferencesStore& preferences, QString storageKey,
                      std::shared_ptr<const Clock> clock = Clock::system());
    ~LocalPreviewCache();

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    // The stored form of one snapshot, and the snapshot of a stored member
    // (none when a member is missing or of another type).
    static json::Json toJson(const repository::LinkPreviewSnapshot& snapshot);
    static std::optional<repository::LinkPreviewSnapshot> fromJson(const json::Json& value);

    void put(const QString& url, repository::LinkPreviewSnapshot snapshot);
    std::optional<repository::LinkPreviewSnapshot> get(const QString& url);
    void remove(const QString& url);
    // Empties the cache and saves the empty map.
    void clear();
    // Writes now when the map was read; the save is synchronous.
    QCoro::Task<void> flush();
    void dispose();

private:
    void restore();
    void schedule();
    void save();

    PreferencesStore& _preferences;
    QString _storageKey;
    std::shared_ptr<const Clock> _clock;
    bool _loaded = false;
    bool _disposed = false;
    std::list<std::pair<QString, repository::LinkPreviewSnapshot>> _snapshots;  // oldest first
    std::unique_ptr<QTimer> _saveTimer;
};

}  // namespace corvena::media
