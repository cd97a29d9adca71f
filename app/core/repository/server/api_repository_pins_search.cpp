// The server-backed repository's in-chat message search and the pinned
// messages of chats.
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/message_sync.h"

namespace corvena::repository::server {

namespace {

// Used once the life pointer has expired, when no member may be read any more, so it is a free
// function that needs no repository.
[[noreturn]] void gone() {
    throw StateException(guard_text::kDisposed);
}

}  // namespace

QCoro::Task<ProfilePage<model::Message>> ApiSocialRepository::searchMessages(QString chatId, QString query,
                                                                             std::optional<QString> cursor) {
    _requireMember(chatId);
    const QString trimmed = query.trimmed();
    const qsizetype length = text::codePoints(trimmed);
    // The limits apply after trimming, so a blank query is refused. The check comes before the
    // choice of search, which makes it hold on the device as well as on the server.
    if (length < 1 || length > 100) {
        throw api::ApiException(400, QStringLiteral("搜索内容需为 1 到 100 字"));
    }
    if (_searchesOnDevice(chatId)) {
        co_return _searchPrivateMessages(chatId, trimmed, cursor);
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // Without a message sync both readings of the generation are 0, so the comparison after the
    // await then passes.
    const qint64 generation = _messageSync ? _messageSync->loadGeneration(chatId) : 0;
    auto searching = client->searchMessages(chatId, trimmed, cursor);
    const api::ApiPage<Json> page = co_await std::move(searching);
    if (life.expired()) {
        gone();
    }
    // A chat reloaded or revoked meanwhile answers nothing rather than old rows.
    if (_disposed || (_messageSync ? _messageSync->loadGeneration(chatId) : 0) != generation) {
        co_return ProfilePage<model::Message>{};
    }
    // A next cursor equal to the one sent would make the caller load the same page forever. The
    // cursor is tested first because a first request without one may rightly be answered without a
    // next one, and two empty optionals compare equal.
    if (page.items.size() > 100 || (cursor && page.nextCursor == cursor)) {
        throw api::ApiException(502, QStringLiteral("分页响应无效，请刷新后重试"));
    }
    ProfilePage<model::Message> result;
    result.nextCursor = page.nextCursor;
    // The server answers newest first; pages here run oldest first.
    for (auto it = page.items.rbegin(); it != page.items.rend(); ++it) {
        // One row of another chat refuses the whole page, so a caller does not get a partly filled
        // result.
        if (model::textOf(*it, "chatId") != chatId) {
            throw api::ApiException(502, QStringLiteral("消息会话不匹配，现有记录已保留"));
        }
        result.items.push_back(_reader->_messageFromJson(*it));
    }
    co_return result;
}

// Turns server rows into records in the order received. Unpinned rows are kept with their time;
// _storePins is what leaves them out. One invalid row throws and the whole list is lost, so
// callers store nothing from it.
std::vector<GroupPinnedMessage> ApiSocialRepository::_pinRecords(const QString& chatId,
                                                                 const std::vector<Json>& items) const {
    std::vector<GroupPinnedMessage> records;
    records.reserve(items.size());
    for (const Json& item : items) {
        const model::RecordFields row(item, "GroupPinnedMessage");
        Json message = row.object("message");
        // The message reader expects the form of a message list row.
        const model::RecordFields carried(message, "GroupPinnedMessage.message");
        if (carried.text("chatId") != chatId) {
            throw api::ApiException(502, QStringLiteral("置顶消息所属会话不匹配"));
        }
        const QString senderId = carried.optionalText("senderId").value_or(QString());
        // The row names its text "body" and its time "createdAt", and ownership follows from the
        // sender. The last three values mark a message that is already on the server, neither
        // waiting nor failed.
        message["text"] = message.value("body", std::string());
        message["mine"] = senderId == _user.id();
        message["time"] = message.value("createdAt", Json());
        message["storage"] = "server";
        message["pending"] = false;
        message["sendFailed"] = false;
        model::Message read = _reader->_messageFromJson(message);
        const auto pinnedAt = IsoTime::parse(row.text("pinnedAt").toStdString());
        if (!pinnedAt) {
            throw FormatException("Invalid pinned message time");
        }
        std::optional<IsoTime> unpinnedAt;
        if (const auto unpinned = row.optionalText("unpinnedAt")) {
            unpinnedAt = IsoTime::parse(unpinned->toStdString());
            // A time that is present but unreadable is an error. Leaving it empty would make
            // _storePins take the row for an active pin.
            if (!unpinnedAt) {
                throw FormatException("Invalid pinned message time");
            }
        }
        // The id is copied out before the message is moved into the record.
        const QString id = read.id();
        records.push_back(GroupPinnedMessage{id, std::move(read), *pinnedAt, unpinnedAt});
    }
    return records;
}

// Replaces the chat's whole list and keeps the order, so groupPinnedMessageForChat shows the first
// record that is still pinned. An empty list is stored too.
void ApiSocialRepository::_storePins(const QString& chatId, const std::vector<GroupPinnedMessage>& records) {
    std::vector<GroupPinnedMessage> active;
    std::copy_if(records.begin(), records.end(), std::back_inserter(active),
                 [](const GroupPinnedMessage& record) { return !record.unpinnedAt; });
    _pinsByChat.insert(chatId, std::move(active));
}

// Returns the records, unpinned ones included, without storing them or notifying.
QCoro::Task<std::vector<GroupPinnedMessage>> ApiSocialRepository::groupPinnedMessages(QString groupId) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto reading = client->groupPinnedMessages(groupId);
    const std::vector<Json> items = co_await std::move(reading);
    if (life.expired()) {
        gone();
    }
    // Group rows name the group's chat in their messages; the records keep them all.
    QString chatId;
    for (const auto& group : groups()) {
        if (group.id() == groupId) {
            chatId = group.chat().id();
        }
    }
    // For a group that groups() does not hold, the first row supplies the chat id, and _pinRecords
    // then still requires the other rows to agree with it. With no rows the id stays empty, which
    // does no harm as there is nothing to compare.
    if (chatId.isEmpty() && !items.empty()) {
        chatId = model::textOf(items.front().value("message", Json::object()), "chatId").value_or(QString());
    }
    co_return _pinRecords(chatId, items);
}

// Reads the pins, and for a group also the access that canPinGroupMessages uses. Pins and access
// are stored together after both reads, so if the second fails neither is replaced.
QCoro::Task<void> ApiSocialRepository::refreshGroupPinnedMessage(QString chatId) {
    if (_disposed) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    std::optional<QString> groupId;
    for (const auto& group : groups()) {
        if (group.chat().id() == chatId) {
            groupId = group.id();
        }
    }
    const qint64 access = _chatAccessRevisions[chatId];
    // The latest request wins: if this one takes number 7 and another takes 8 before the answer is
    // in, current() is false for 7 and its rows are dropped.
    const qint64 request = ++_pinRequests[chatId];
    // The life test must stay first; the short circuit keeps the other tests from reading members
    // of a destroyed repository.
    const auto current = [&] {
        return !life.expired() && !_disposed && _chatAccessRevisions[chatId] == access &&
               _pinRequests[chatId] == request;
    };
    try {
        std::vector<GroupPinnedMessage> records;
        std::optional<model::GroupAccess> groupAccessRead;
        if (!groupId) {
            auto reading = client->chatPinnedMessages(chatId);
            const std::vector<Json> items = co_await std::move(reading);
            if (!current()) {
                co_return;
            }
            records = _pinRecords(chatId, items);
        } else {
            auto reading = client->groupPinnedMessages(*groupId);
            const std::vector<Json> items = co_await std::move(reading);
            if (!current()) {
                co_return;
            }
            records = _pinRecords(chatId, items);
            auto accessReading = groupAccess(*groupId);
            groupAccessRead = co_await std::move(accessReading);
        }
        // The group branch has awaited once more since its last check, so the rows may be outdated
        // by now.
        if (!current()) {
            co_return;
        }
        if (groupAccessRead) {
            _pinAccess.insert_or_assign(chatId, *groupAccessRead);
        }
        _storePins(chatId, records);
        notifyRepo();
    } catch (...) {
        // The failure of an outdated request must not clear what a newer one has stored.
        if (!current()) {
            co_return;
        }
        // The current exception is thrown again just to find its type. A 403 or 404 says the chat
        // is no longer open to the account, so pins and access are forgotten; on other failures
        // the last known pins stay, or an empty list is put in place where none were held.
        bool forget = false;
        try {
            throw;
        } catch (const api::ApiException& refused) {
            forget = refused.statusCode() == 403 || refused.statusCode() == 404;
        } catch (...) {
        }
        if (forget) {
            _pinsByChat.remove(chatId);
            _pinAccess.erase(chatId);
        } else if (!_pinsByChat.contains(chatId)) {
            _pinsByChat.insert(chatId, {});
        }
        notifyRepo();
    }
}

QCoro::Task<void> ApiSocialRepository::setChatPinnedMessage(QString chatId, QString messageId, bool pinned) {
    _requireMember(chatId);
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    const qint64 access = _chatAccessRevisions[chatId];
    // Raised before sending and again after the answer. With the counter at 3 this makes it 4, a
    // refresh started meanwhile takes 5, and the answer makes it 6, so neither that refresh nor an
    // earlier one can store rows over the result of this change.
    ++_pinRequests[chatId];
    auto changing = client->setChatPinnedMessage(chatId, messageId, pinned);
    const std::vector<Json> items = co_await std::move(changing);
    // If the access revision moved during the request, the answer belongs to an earlier membership
    // and is dropped without an error.
    if (life.expired() || _disposed || _chatAccessRevisions[chatId] != access) {
        co_return;
    }
    ++_pinRequests[chatId];
    _storePins(chatId, _pinRecords(chatId, items));
    notifyRepo();
}

// The access comes from refreshGroupPinnedMessage; until that has stored it, the answer is no. A
// manager may pin even where the members' permission is off.
bool ApiSocialRepository::canPinGroupMessages(const QString& chatId) const {
    const auto access = _pinAccess.find(chatId);
    if (access == _pinAccess.end()) {
        return false;
    }
    return access->second.canManage() || access->second.memberPermissions().pinMessages();
}

// Returns true when a pin was really removed, so the caller can tell whether anything changed.
bool ApiSocialRepository::_unpinRecalled(const QString& chatId, const QString& messageId) {
    const auto held = _pinsByChat.find(chatId);
    if (held == _pinsByChat.end()) {
        return false;
    }
    const auto before = held->size();
    std::erase_if(*held, [&messageId](const GroupPinnedMessage& record) { return record.id == messageId; });
    if (held->size() == before) {
        return false;
    }
    // A refresh in flight may still list the recalled message; the new number makes its answer
    // outdated.
    ++_pinRequests[chatId];
    return true;
}

// An unknown chat and a chat without pins both give an empty list.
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
