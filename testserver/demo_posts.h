#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "server_state.h"

namespace corvena::testserver {

// How the demo world stores the media of a post: a picture or a short clip
// from a spec "W:H:scene", taken at a time; the stored record.
struct DemoPostMedia {
    std::function<ServerImage(const QString& spec, const QDateTime& takenAt)> picture;
};

// The plaza posts of every kind a card shows, beside the demo world's
// everyday posts: four and nine pictures, a quote, a repost, a
// repost whose source was deleted, recommended posts with their reasons,
// posts for followers only, the user's own pinned post, and a post with
// counts in the ten thousands. `userId` gives the id of a demo handle.
void addDemoPlazaPosts(ServerState& state, const std::function<QString(const char* handle)>& userId,
                       const DemoPostMedia& media, const QDateTime& now);

}  // namespace corvena::testserver
