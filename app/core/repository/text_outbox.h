#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <utility>

#include "core/model/chat_models.h"

namespace corvena::repository {

// The in-memory state of the outbox of pending texts: what the views show at
// the end of a chat while a text or sticker is on its way. Keys of sends are
// the chat id, ":" and the pending id.
struct TextOutboxState {
    // Chat id to its entries (pending id, presented message), in insertion order.
    QHash<QString, QList<std::pair<QString, model::Message>>> pendingTexts;
    QHash<QString, model::Json> pendingStickers;
    QSet<QString> inFlight;
    std::map<QString, std::unique_ptr<QTimer>> retryTimers;
    QHash<QString, int> retryAttempts;
    QHash<QString, QList<model::Message>> cachedLists;
    QHash<QString, qint64> revisions;

    // The chat's entries as the views show them, cached until they change.
    QList<model::Message> entriesFor(const QString& chatId);
    // Stops every retry and forgets everything but the revisions.
    void clear();
};

}  // namespace corvena::repository
