/*
 * Keeps link-preview snapshots in a list ordered by use and mirrors that list to one preferences
 * entry. Each lookup or change first calls restore, which reads the stored text once; clear skips
 * the reading because it discards everything anyway. Changes go through schedule, whose
 * single-shot timer leads to save, while flush and dispose save directly. The _loaded flag ties
 * both ends together: it stops a second read and keeps save from overwriting a map that was never
 * read.
 */
#include "core/media/local_preview_cache.h"

#include "core/storage/preferences_store.h"

namespace corvena::media {

namespace {

// A member's text; a nullable member may also be null or absent (then empty).
std::optional<QString> text(const json::Json& object, const char* name, bool nullable) {
    const auto found = object.find(name);
    if (found != object.end() && found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    if (nullable && (found == object.end() || found->is_null())) {
        return QString();
    }
    return std::nullopt;
}

}  // namespace

LocalPreviewCache::LocalPreviewCache(PreferencesStore& preferences, QString storageKey,
                                     std::shared_ptr<const Clock> clock)
    : _preferences(preferences), _storageKey(std::move(storageKey)), _clock(std::move(clock)) {}

// Saves nothing itself: a change still waiting for the timer is stored only if flush or dispose
// ran before. The timer belongs to the object, so its callback cannot fire afterwards.
LocalPreviewCache::~LocalPreviewCache() = default;

json::Json LocalPreviewCache::toJson(const repository::LinkPreviewSnapshot& snapshot) {
    // A missing avatar and an empty targetId are both written as null, which fromJson accepts for
    // these two members only.
    return json::Json{{"title", snapshot.title.toStdString()},
                      {"body", snapshot.body.toStdString()},
                      {"label", snapshot.label.toStdString()},
                      {"avatar", snapshot.avatar ? json::Json(snapshot.avatar->toStdString()) : json::Json()},
                      {"targetId", snapshot.targetId.isEmpty() ? json::Json()
                                                               : json::Json(snapshot.targetId.toStdString())},
                      {"fetchedAt", snapshot.fetchedAt.toIsoUtc()}};
}

std::optional<repository::LinkPreviewSnapshot> LocalPreviewCache::fromJson(const json::Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto title = text(value, "title", false);
    const auto body = text(value, "body", false);
    const auto label = text(value, "label", false);
    const auto avatar = text(value, "avatar", true);
    const auto targetId = text(value, "targetId", true);
    const auto fetchedAtText = text(value, "fetchedAt", false);
    const auto fetchedAt = fetchedAtText ? IsoTime::parse(fetchedAtText->toStdString()) : std::nullopt;
    if (!title || !body || !label || !avatar || !targetId || !fetchedAt) {
        return std::nullopt;
    }
    // text() answers an empty string for a null avatar as well as for "", so the member is looked
    // at again to keep "no avatar" apart from an empty one.
    const auto avatarMember = value.find("avatar");
    const bool hasAvatar = avatarMember != value.end() && avatarMember->is_string();
    return repository::LinkPreviewSnapshot{
        *title,    *body,     *label, hasAvatar ? std::optional<QString>(*avatar) : std::nullopt,
        *targetId, *fetchedAt};
}

void LocalPreviewCache::restore() {
    if (_loaded) {
        return;
    }
    _loaded = true;  // never tried again, whatever follows
    const auto stored = _preferences.getString(_storageKey.toStdString());
    // The limit counts the text's characters (UTF-16 units), not its UTF-8 bytes.
    if (!stored || QString::fromStdString(*stored).size() > kMaxStoredChars) {
        return;
    }
    // With exceptions turned off, malformed text gives a discarded value, which the object check
    // below rejects too.
    const json::Json object = json::Json::parse(*stored, nullptr, false);
    if (!object.is_object()) {
        return;
    }
    // Both sides are in microseconds. The comparison below is strict, so a snapshot exactly 604800
    // seconds old is already dropped.
    const qint64 oldest = _clock->now().toMSecsSinceEpoch() * 1000 -
                          std::chrono::duration_cast<std::chrono::microseconds>(kMaxAge).count();
    // Filled aside and moved in at the end, so an early return leaves the cache empty instead of
    // half restored.
    std::list<std::pair<QString, repository::LinkPreviewSnapshot>> restored;
    std::size_t read = 0;
    // Expired members count towards the limit as well: with 128 members of which 28 are too old,
    // 100 are kept.
    for (auto member = object.begin(); member != object.end() && read < kCapacity; ++member, ++read) {
        const auto snapshot = fromJson(member.value());
        if (!snapshot) {
            return;  // one entry that is not a snapshot spoils the whole map
        }
        if (snapshot->fetchedAt.utcMicros() > oldest) {
            restored.emplace_back(QString::fromStdString(member.key()), *snapshot);
        }
    }
    _snapshots = std::move(restored);
}

void LocalPreviewCache::put(const QString& url, repository::LinkPreviewSnapshot snapshot) {
    restore();
    // Taking out the old entry first keeps one entry per URL and makes this one the newest; the
    // loop below then drops from the front, where the least recently used are.
    _snapshots.remove_if([&url](const auto& entry) { return entry.first == url; });
    _snapshots.emplace_back(url, std::move(snapshot));
    while (_snapshots.size() > kCapacity) {
        _snapshots.pop_front();
    }
    schedule();
}

std::optional<repository::LinkPreviewSnapshot> LocalPreviewCache::get(const QString& url) {
    restore();
    for (auto entry = _snapshots.begin(); entry != _snapshots.end(); ++entry) {
        if (entry->first == url) {
            // Moves the entry to the newest end without copying it. A lookup schedules no save, so
            // the new order is stored only with the next one.
            _snapshots.splice(_snapshots.end(), _snapshots, entry);
            return _snapshots.back().second;
        }
    }
    return std::nullopt;
}

void LocalPreviewCache::remove(const QString& url) {
    restore();
    _snapshots.remove_if([&url](const auto& entry) { return entry.first == url; });
    schedule();
}

void LocalPreviewCache::clear() {
    // Without this a later restore would bring the stored entries back, and save would refuse to
    // write the empty map.
    _loaded = true;
    _snapshots.clear();
    schedule();
}

void LocalPreviewCache::schedule() {
    // A running timer is not restarted, so changes at 0, 100 and 250 ms are all saved at 300 ms,
    // and steady changes cannot put the save off forever.
    if (_disposed || (_saveTimer && _saveTimer->isActive())) {
        return;
    }
    if (!_saveTimer) {
        _saveTimer = std::make_unique<QTimer>();
        _saveTimer->setSingleShot(true);
        QObject::connect(_saveTimer.get(), &QTimer::timeout, [this] { save(); });
    }
    _saveTimer->start(kSaveDelay);
}

void LocalPreviewCache::save() {
    // A direct save covers whatever the timer was waiting to write.
    if (_saveTimer) {
        _saveTimer->stop();
    }
    if (!_loaded) {
        return;
    }
    json::Json object = json::Json::object();
    for (const auto& [url, snapshot] : _snapshots) {
        object[url.toStdString()] = toJson(snapshot);
    }
    // Stored as the JSON text of the object, least recently used first.
    (void)_preferences.set(_storageKey.toStdString(), json::Json(object.dump()));
}

QCoro::Task<void> LocalPreviewCache::flush() {
    save();
    co_return;
}

void LocalPreviewCache::dispose() {
    if (_disposed) {
        return;
    }
    save();
    // From here on schedule returns early, so later changes stay in memory and do not create the
    // timer again.
    _disposed = true;
    _saveTimer.reset();
}

}  // namespace corvena::media
