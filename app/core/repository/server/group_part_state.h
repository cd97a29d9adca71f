#pragma once

#include <QString>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/api/async_result.h"
#include "core/model/group_models.h"

namespace corvena::repository::server {

// Keys kept in the order they last changed, at most `capacity`; the entry
// that changed longest ago goes first. UI thread only.
template <typename Value>
class RecentMemory {
public:
    explicit RecentMemory(std::size_t capacity) : _capacity(capacity) {}

    const Value* find(const QString& key) const {
        const auto found = _index.find(key);
        return found == _index.end() ? nullptr : &found->second->second;
    }

    // Puts the entry last; answers the keys that fell out.
    std::vector<QString> put(const QString& key, Value value) {
        if (const auto found = _index.find(key); found != _index.end()) {
            _order.erase(found->second);
            _index.erase(found);
        }
        _order.emplace_back(key, std::move(value));
        _index[key] = std::prev(_order.end());
        std::vector<QString> dropped;
        while (_order.size() > _capacity) {
            dropped.push_back(_order.front().first);
            _index.erase(_order.front().first);
            _order.pop_front();
        }
        return dropped;
    }

    std::size_t size() const { return _order.size(); }

private:
    using Entries = std::list<std::pair<QString, Value>>;
    std::size_t _capacity;
    Entries _order;
    std::map<QString, typename Entries::iterator> _index;
};

// What the repository remembers of a group it has read.
struct GroupMeta {
    std::optional<QString> avatarUrl;
    std::optional<QString> name;

    bool operator==(const GroupMeta&) const = default;
};

// The group part's own state: the two memories of names and avatars, the
// creations in flight with their idempotency keys, and the role, mute and
// ban changes in flight. Shared with the coroutines so that their clean-up
// outlives the repository.
struct GroupPartState {
    static constexpr std::size_t kGroupMetaCapacity = 512;
    static constexpr std::size_t kDisplayNameCapacity = 2048;

    RecentMemory<GroupMeta> groupMeta{kGroupMetaCapacity};
    RecentMemory<QString> displayNames{kDisplayNameCapacity};
    // Creation signature to the running creation.
    std::map<QString, std::shared_ptr<api::AsyncResult<model::GroupSummary>>> creations;
    // Creation signature to the key its attempts send, until it succeeds or a 4xx refuses it.
    std::map<QString, QString> creationKeys;
};

}  // namespace corvena::repository::server
