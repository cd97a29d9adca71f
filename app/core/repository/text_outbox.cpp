#include "core/repository/text_outbox.h"

namespace corvena::repository {

QList<model::Message> TextOutboxState::entriesFor(const QString& chatId) {
    if (const auto cached = cachedLists.constFind(chatId); cached != cachedLists.constEnd()) {
        return cached.value();
    }
    QList<model::Message> list;
    for (const auto& entry : pendingTexts.value(chatId)) {
        list.append(entry.second);
    }
    cachedLists.insert(chatId, list);
    return list;
}

void TextOutboxState::clear() {
    for (auto& [key, timer] : retryTimers) {
        timer->stop();
    }
    retryTimers.clear();
    inFlight.clear();
    retryAttempts.clear();
    pendingTexts.clear();
    pendingStickers.clear();
    cachedLists.clear();
}

}  // namespace corvena::repository
