// The server-backed repository's in-chat message search and the pinned
// messages of chats.
#include <algorithm>

#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/repository_guards.h"

namespace corvena::repository::server {

namespace {

[[noreturn]] void gone() {
    throw StateException(guard_text::kDisposed);
}

}  // namespace

QCoro::Task<ProfilePage<model::Message>> ApiSocialRepository::searchMessages(QString chatId, QString query,
                                                                             std::optional<QString> cursor) {
    _requireMember(chatId);
    const QString trimmed = query.trimmed();
    const qsizetype length = text::codePoints(trimmed);
    if (length < 1 || length > 100) {
        co_return ProfilePage<model::Message>{};
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto searching = client->searchMessages(chatId, trimmed, cursor);
    const api::ApiPage<Json> page = co_await std::move(searching);
    if (life.expired()) {
        gone();
    }
    ProfilePage<model::Message> result;
    result.nextCursor = page.nextCursor;
    // The server answers newest first; pages here run oldest first.
    for (auto it = page.items.rbegin(); it != page.items.rend(); ++it) {
        result.items.push_back(_reader->_messageFromJson(*it));
    }
    co_return result;
}

std::vector<GroupPinnedMessage> ApiSocialRepository::_pinRecords(const QString& chatId,
                                                                 const std::vector<Json>& items) const {
    const QList<model::Message> loaded = messagesFor(chatId);
    std::vector<GroupPinnedMessage> records;
    for (const Json& item : items) {
        const QString id = QString::fromStdString(item.value("messageId", std::string()));
        if (id.isEmpty()) {
            continue;
        }
        const auto shown = std::find_if(loaded.begin(), loaded.end(),
                                        [&id](const model::Message& message) { return message.id() == id; });
        std::optional<model::Message> message;
        if (shown != loaded.end()) {
            message = *shown;
        } else if (const auto carried = item.find("message"); carried != item.end() && carried->is_object()) {
            message = _reader->_messageFromJson(*carried);
        } else {
            continue;
        }
        const auto at = IsoTime::parse(item.value("pinnedAt", std::string()));
        records.push_back(GroupPinnedMessage{id, *message, at.value_or(IsoTime()), std::nullopt});
    }
    return records;
}

QCoro::Task<void> ApiSocialRepository::refreshGroupPinnedMessage(QString chatId) {
    _requireMember(chatId);
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto reading = client->chatPinnedMessages(chatId);
    const std::vector<Json> items = co_await std::move(reading);
    if (life.expired()) {
        gone();
    }
    _pinsByChat.insert(chatId, _pinRecords(chatId, items));
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::setChatPinnedMessage(QString chatId, QString messageId, bool pinned) {
    _requireMember(chatId);
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto changing = client->setChatPinnedMessage(chatId, messageId, pinned);
    const std::vector<Json> items = co_await std::move(changing);
    if (life.expired()) {
        gone();
    }
    _pinsByChat.insert(chatId, _pinRecords(chatId, items));
    notifyRepo();
}

std::vector<GroupPinnedMessage> ApiSocialRepository::groupPinnedRecordsForChat(const QString& chatId) const {
    return _pinsByChat.value(chatId);
}

std::optional<model::Message> ApiSocialRepository::groupPinnedMessageForChat(const QString& chatId) const {
    const auto records = _pinsByChat.value(chatId);
    if (records.empty()) {
        return std::nullopt;
    }
    return records.front().message;
}

}  // namespace corvena::repository::server
