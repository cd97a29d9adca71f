#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/json_reader.h"
#include "core/base/serial_queue.h"
#include "core/model/attachment_draft.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

class MediaCache;

// The media of one post draft (the composer's, or a post waiting in the
// publish queue), kept across restarts: image bytes in the media cache group
// "post-draft" under their SHA-256, videos by path, size and digest, and one
// JSON index per draft in the preferences. After every successful write the
// media no related index names any more are deleted. The stores of one
// account share one write chain, so their writes never interleave and a read
// sees every write asked for before it.
class PostMediaDraftStore {
public:
    // The preference keys of every draft index whose media must be kept.
    using RelatedKeys = std::function<QStringList()>;
    // Throws when the operation must stop (the owner's access changed).
    using Guard = std::function<void()>;
    using Drafts = std::vector<repository::AttachmentDraft>;

    static constexpr int kMaxDrafts = 9;
    static constexpr std::int64_t kMaxImageBytes = 10485760;
    static constexpr std::int64_t kMaxImagesTotal = 31457280;
    static constexpr std::int64_t kMaxVideoBytes = 1073741824;
    static constexpr std::int64_t kMaxCoverMs = 3599999;
    static constexpr const char* kGroup = "post-draft";

    // `owner` is the life of whoever owns the preferences and the cache: once
    // it has expired, work that resumes stops without touching them. `writes`
    // is the chain shared with the account's other stores (a new one when absent).
    PostMediaDraftStore(PreferencesStore& preferences, MediaCache& mediaCache, QString indexKey,
                        RelatedKeys relatedKeys, std::weak_ptr<int> owner,
                        std::shared_ptr<SerialQueue> writes = {});

    const QString& indexKey() const { return _state->indexKey; }

    // Replaces the stored drafts. std::invalid_argument for drafts that may
    // not be stored; on any failure the earlier index stays.
    QCoro::Task<void> write(Drafts drafts, Guard guard = {});
    // The stored drafts (none without an index), after every pending write.
    QCoro::Task<Drafts> read(Guard guard = {});
    // Completes when every write asked for so far has ended.
    QCoro::Task<void> writeChain();

    // std::invalid_argument with the first rule the drafts break.
    static void validate(const Drafts& drafts);

private:
    struct State {
        PreferencesStore& preferences;
        MediaCache& cache;
        QString indexKey;
        RelatedKeys relatedKeys;
        std::weak_ptr<int> owner;
        std::shared_ptr<SerialQueue> writes;
    };

    static QCoro::Task<void> writeNow(std::shared_ptr<State> state, Drafts drafts, Guard guard);
    static QCoro::Task<Drafts> readNow(std::shared_ptr<State> state, Guard guard);
    static QCoro::Task<json::Json> rowOf(std::shared_ptr<State> state, repository::AttachmentDraft draft,
                                         Guard guard);
    static QCoro::Task<repository::AttachmentDraft> readRow(std::shared_ptr<State> state, json::Json row,
                                                            bool nested);
    static QCoro::Task<void> cleanUp(std::shared_ptr<State> state, json::Json rows,
                                     std::optional<std::string> earlier);

    std::shared_ptr<State> _state;
};

}  // namespace corvena::media
