#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

class MediaCache;
class PostMediaDraftStore;

// The account's persistent queue of posts waiting to be published.
class PostPublishQueue : public QObject {
    Q_OBJECT

public:
    using DraftStoreFactory =
        std::function<std::shared_ptr<PostMediaDraftStore>(const QString& publicationKey)>;
    using Handoff = std::function<QCoro::Task<void>(json::Json publication)>;
    using Sender = std::function<QCoro::Task<void>(json::Json publication)>;

    PostPublishQueue(MediaCache& mediaCache, QString draftPrefix, DraftStoreFactory draftStore,
                     PreferencesStore& preferences, Handoff composerHandoff, Sender sender,
                     QString storageKey, QObject* parent = nullptr);

    const QString& storageKey() const { return _storageKey; }
    const QString& draftPrefix() const { return _draftPrefix; }
    bool isDisposed() const { return _disposed; }

    // Makes every publication waiting for a retry due at once.
    void networkRecovered();
    // The pending writes; nothing is ever pending here.
    QCoro::Task<void> flush();
    void dispose();

signals:
    void changed();

private:
    MediaCache& _mediaCache;
    QString _draftPrefix;
    DraftStoreFactory _draftStore;
    PreferencesStore& _preferences;
    Handoff _composerHandoff;
    Sender _sender;
    QString _storageKey;
    bool _disposed = false;
};

}  // namespace corvena::media
