// The plaza feed's snapshots: the newest page of each filter is kept in the
// preferences so the plaza shows at once on the next start, until the server
// answers. Snapshots are never the source of truth: every error is ignored.
#include <QDebug>

#include "core/base/iso_time.h"
#include "core/repository/server/api_social_repository.h"
#include "core/social/feed_loader.h"
#include "core/social/post_records.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

constexpr std::size_t kFeedSnapshotItems = 20;

const char* filterName(model::FeedFilter filter) {
    switch (filter) {
        case model::FeedFilter::recommended:
            return "recommended";
        case model::FeedFilter::following:
            return "following";
        case model::FeedFilter::all:
            return "all";
    }
    return "recommended";
}

}  // namespace

std::string ApiSocialRepository::_feedSnapshotKey(model::FeedFilter filter) const {
    return QStringLiteral("ruvex_collections_v1:").toStdString() + _namespace.toStdString() +
           ":feed_v1:" + filterName(filter);
}

void ApiSocialRepository::_saveFeedSnapshot(model::FeedFilter filter, const std::vector<json::Json>& items) {
    try {
        json::Json list = json::Json::array();
        for (std::size_t i = 0; i < items.size() && i < kFeedSnapshotItems; ++i) {
            list.push_back(items[i]);
        }
        json::Json snapshot = json::Json::object();
        snapshot["schema"] = 1;
        snapshot["savedAt"] = IsoTime::fromDateTime(_options.clock->now()).toIsoUtc();
        snapshot["items"] = std::move(list);
        if (!_preferences.set(_feedSnapshotKey(filter), json::Json(snapshot.dump()))) {
            qDebug() << "Corvena feed snapshot not saved";
        }
    } catch (const std::exception&) {
        // The previous snapshot stays.
    }
}

void ApiSocialRepository::_restoreFeedSnapshot(model::FeedFilter filter) {
    try {
        if (!_feed->posts().isEmpty()) {
            return;
        }
        const auto stored = _preferences.value(_feedSnapshotKey(filter));
        if (!stored) {
            return;
        }
        const auto snapshot = stored->is_string() ? json::tryParse(stored->get<std::string>()) : stored;
        if (!snapshot || !snapshot->is_object() || !snapshot->contains("items") ||
            !(*snapshot)["items"].is_array()) {
            return;
        }
        QList<model::FeedPost> posts;
        for (const auto& item : (*snapshot)["items"]) {
            if (!item.is_object()) {
                continue;
            }
            try {
                posts.append(social::postFromJson(item, _feed->readContext(), false, true));
            } catch (const std::exception&) {
                // One post the reader refuses is left out alone.
            }
        }
        if (posts.isEmpty()) {
            return;
        }
        _feed->restore(std::move(posts));
        notifyPlazaChanged();
        notifyRepo();
    } catch (const std::exception&) {
        // The feed stays as it was.
    }
}

void ApiSocialRepository::_clearFeedSnapshots() {
    for (const auto filter :
         {model::FeedFilter::recommended, model::FeedFilter::following, model::FeedFilter::all}) {
        if (!_preferences.remove(_feedSnapshotKey(filter))) {
            qDebug() << "Corvena feed snapshot not removed";
        }
    }
}

}  // namespace corvena::repository::server
