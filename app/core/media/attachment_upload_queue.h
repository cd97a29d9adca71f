#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "core/repository/attachment_draft.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

class MediaCache;

// The account's persistent queue of attachments waiting to be uploaded and sent.
class AttachmentUploadQueue : public QObject {
    Q_OBJECT

public:
    // Called when an item leaves the queue for good: (chat id, send key).
    using Release = std::function<void(const QString& chatId, const QString& sendKey)>;
    using Sender = std::function<QCoro::Task<void>(json::Json item)>;

    AttachmentUploadQueue(PreferencesStore& preferences, QString storageKey, MediaCache& mediaCache,
                          Release release, Sender sender, QObject* parent = nullptr);

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    QCoro::Task<void> enqueue(QString caption, QString chatId, repository::AttachmentDraft draft,
                              QString idempotencyKey, std::optional<QString> replyToMessageId,
                              std::vector<repository::AttachmentDraft> album = {});
    // The pending write; nothing is ever pending here.
    QCoro::Task<void> flush();
    std::optional<QString> persistenceError() const { return std::nullopt; }
    void dispose();

signals:
    void changed();

private:
    PreferencesStore& _preferences;
    QString _storageKey;
    MediaCache& _mediaCache;
    Release _release;
    Sender _sender;
    bool _disposed = false;
};

}  // namespace corvena::media
