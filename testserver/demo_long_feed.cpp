/*
 * Pads the feed with copies of suitable existing posts, going round the models in turn and
 * stepping further into the past. Text, author and pictures come from the model, while times and
 * counters vary.
 */
#include "demo_long_feed.h"

#include <vector>

#include "media_upload_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

void addDemoLongFeed(TestServer& server, const QString& userId, int total) {
    ServerState& state = server.state();
    MediaUploadDesk& desk = MediaUploadDesk::of(server);
    // Held as copies, because the loop below adds posts to the state it took them from.
    std::vector<ServerPost> models;
    QDateTime oldest = QDateTime::currentDateTimeUtc();
    for (const ServerPost* post : state.posts()) {
        // Measured over all posts, also those unfit as models, so the copies are older than each
        // of them.
        oldest = std::min(oldest, post->createdAt);
        if (post->authorId != userId && post->postType == u"original" && post->visibility == u"public" &&
            !post->boost) {
            models.push_back(*post);
        }
    }
    if (models.empty()) {
        return;
    }
    // Counts from the posts already there: with 30 present and a total of 100, 70 are added; with
    // 100 or more, none.
    for (auto count = static_cast<int>(state.posts().size()), index = 0; count < total; ++count, ++index) {
        const ServerPost& model = models[static_cast<std::size_t>(index) % models.size()];
        ServerPost& post = state.addOldestPost(model.authorId, model.body);
        oldest = oldest.addSecs(-47 * 60);
        post.createdAt = oldest;
        post.baseViews = model.baseViews + index;
        post.baseLikes = static_cast<qint64>(model.likedBy.size()) + index % 17;
        for (const ServerImage& picture : model.images) {
            ServerImage copy = picture;
            copy.id = ServerState::newId();
            const auto stored = desk.images.find(picture.id);
            if (stored != desk.images.end()) {
                // The new id gets its own desk entry, but with the same objectPath, so no bytes
                // are stored twice.
                desk.images[copy.id] = {copy, stored->second.objectPath};
            }
            post.images.push_back(copy);
        }
    }
}

}  // namespace corvena::testserver
