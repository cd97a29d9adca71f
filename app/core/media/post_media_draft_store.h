#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/repository/attachment_draft.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

class MediaCache;

// The post composer's media drafts of the account, indexed in the preferences.
class PostMediaDraftStore {
public:
    // The draft keys related to a key.
    using RelatedKeys = std::function<QStringList(const QString& key)>;

    PostMediaDraftStore(PreferencesStore& preferences, MediaCache& mediaCache, QString indexKey,
                        RelatedKeys relatedKeys);

    const QString& indexKey() const { return _indexKey; }

    QCoro::Task<void> write(std::vector<repository::AttachmentDraft> drafts);
    QCoro::Task<std::vector<repository::AttachmentDraft>> read();
    // Completes when every earlier write is done; nothing is ever queued here.
    QCoro::Task<void> writeChain();

private:
    PreferencesStore& _preferences;
    MediaCache& _mediaCache;
    QString _indexKey;
    RelatedKeys _relatedKeys;
};

}  // namespace corvena::media
