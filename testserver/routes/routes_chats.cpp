/*
 * Serves the chat list and two ways of reading a chat's messages: history, which goes back from
 * the newest, and sync, which goes forward from a known sequence. The server keeps no paging
 * state; each answer hands out a cursor that the client sends back. The list's cursor is an
 * offset, sync's is a sequence, and history's is an encoded message id tied to one reader and
 * chat. Both message readers stop at the first message past the limit, so they count on the chat's
 * messages being in ascending sequence order.
 */
#include <limits>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Checks length and characters, not where the dashes stand. That is enough to keep words such as
// "search" from being taken for a chat id.
const QString kUuid = QStringLiteral("([0-9a-fA-F-]{36})");

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

// The paging cursor names the oldest message of a page, for one reader of one chat:
// base64url (no padding) of {"scope": "messages:<user id>:<chat id>", "id": <message id>}.
QString scopeOf(const ServerChat& chat, const QString& userId) {
    // Both ids are filled in by one call, so a "%2" inside the user id is not taken for a
    // placeholder.
    return QStringLiteral("messages:%1:%2").arg(userId, chat.id);
}

// The scope must come from scopeOf here and in cursorSequence: a cursor is accepted by comparing
// the two texts.
std::string pageCursor(const ServerChat& chat, const QString& userId, const ServerMessage& oldest) {
    const Json cursor{{"scope", utf8(scopeOf(chat, userId))}, {"id", utf8(oldest.id)}};
    return QByteArray::fromStdString(cursor.dump())
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// The sequence a paging cursor stops before; none for a cursor that is not this reader's.
std::optional<qint64> cursorSequence(ServerChat& chat, const QString& userId, const QString& text) {
    const QByteArray decoded = QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
    // Parsing without exceptions turns broken text into a value that is not an object, so junk is
    // refused by the next test.
    const Json cursor = Json::parse(decoded.toStdString(), nullptr, false);
    // The object test must stay first, because value() throws on anything else.
    if (!cursor.is_object() || cursor.value("scope", "") != utf8(scopeOf(chat, userId)) ||
        !cursor.value("id", Json()).is_string()) {
        return std::nullopt;
    }
    // The cursor holds an id, so the sequence is looked up again here; an id the chat doesn't have
    // gives none.
    const ServerMessage* message = chat.message(QString::fromStdString(cursor["id"].get<std::string>()));
    return message == nullptr ? std::nullopt : std::optional(message->sequence);
}

// The fallback is parsed like a given limit. Text that is not a number gives 0 and so 1, and 500
// gives 100.
qint64 limitOf(const ServerRequest& request, const char* fallback) {
    return std::clamp<qint64>(request.queryValue(QStringLiteral("limit")).value_or(fallback).toLongLong(), 1,
                              100);
}

// The newest messages, newest first, older than the cursor's (or the "before" sequence).
ServerResponse historyPage(ServerChat& chat, const ServerRequest& request, const QString& userId) {
    // With neither parameter the bound is the largest value, so the page starts at the newest
    // message.
    qint64 before = std::numeric_limits<qint64>::max();
    // The cursor wins when "before" is sent too, so a client can keep its first query and just add
    // the cursor.
    if (const auto cursor = request.queryValue(QStringLiteral("cursor"))) {
        // A cursor this server never handed to this reader names nothing older.
        before = cursorSequence(chat, userId, *cursor).value_or(0);
    } else if (const auto sequence = request.queryValue(QStringLiteral("before"))) {
        before = sequence->toLongLong();
    }
    const qint64 limit = limitOf(request, "50");
    Json items = Json::array();
    const ServerMessage* oldest = nullptr;
    bool more = false;
    for (auto message = chat.messages.rbegin(); message != chat.messages.rend(); ++message) {
        if (message->sequence >= before) {
            continue;
        }
        // Tested when a further message turns up, so a page that ends exactly at the last one gets
        // no cursor. With limit 50, 50 messages give none; 51 give one naming the 50th newest.
        if (static_cast<qint64>(items.size()) == limit) {
            more = true;
            break;
        }
        items.push_back(toJson(*message, chat.id));
        oldest = &*message;
    }
    Json page{{"items", items}, {"observedAt", utf8(nowIso())}};
    if (more) {
        // `oldest` is set here: `more` needs a full page, and the limit is at least 1.
        page["nextCursor"] = pageCursor(chat, userId, *oldest);
    }
    return ServerResponse::json(200, page);
}

// Messages after the "after" sequence, oldest first; the cursor is the last
// sequence handed out and grows page by page.
ServerResponse syncPage(const ServerChat& chat, const ServerRequest& request) {
    // The larger wins, so "after" can stay the same while the cursor grows: after 10 with cursor
    // 60 goes on from 61.
    const qint64 after = std::max(request.queryValue(QStringLiteral("after")).value_or("0").toLongLong(),
                                  request.queryValue(QStringLiteral("cursor")).value_or("0").toLongLong());
    const qint64 limit = limitOf(request, "100");
    Json items = Json::array();
    qint64 last = after;
    bool more = false;
    for (const ServerMessage& message : chat.messages) {
        if (message.sequence <= after) {
            continue;
        }
        if (static_cast<qint64>(items.size()) == limit) {
            more = true;
            break;
        }
        items.push_back(toJson(message, chat.id));
        last = message.sequence;
    }
    Json page{{"items", items}, {"observedAt", utf8(nowIso())}};
    if (more) {
        // After 10 with limit 2 and messages 11, 12 and 13, the page holds 11 and 12 and the
        // cursor is "12"; the next page brings 13.
        page["nextCursor"] = std::to_string(last);
    }
    return ServerResponse::json(200, page);
}

}  // namespace

void addChatRoutes(TestServer& server) {
    server.router().add(
        "GET", QStringLiteral("/v1/chats"), [&server](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            // Pages of "limit" when asked for one; the cursor is the offset of the next page.
            const auto chats = server.state().chatsOf(session->userId);
            const qint64 total = static_cast<qint64>(chats.size());
            // Held within the list, so a negative offset starts at 0 and one past the end gives an
            // empty page, not a bad index.
            const qint64 offset = std::clamp<qint64>(
                request.queryValue(QStringLiteral("cursor")).value_or("0").toLongLong(), 0, total);
            const qint64 limit =
                request.queryValue(QStringLiteral("limit")) ? limitOf(request, "100") : total;
            // With 120 chats and limit 50, cursor 50 ends at 100 and hands out "100"; cursor 100
            // ends at 120 and hands out none.
            const qint64 end = std::min(total, offset + limit);
            Json items = Json::array();
            for (qint64 n = offset; n < end; ++n) {
                items.push_back(server.state().chatRow(*chats[static_cast<std::size_t>(n)], session->userId));
            }
            Json page{{"items", items}};
            if (end < total) {
                page["nextCursor"] = std::to_string(end);
            }
            return ServerResponse::json(200, page);
        });

    // Both routes share the sign-in and membership checks and differ just in the page they build.
    for (const bool sync : {false, true}) {
        const QString pattern = QStringLiteral("/v1/chats/") + kUuid + QStringLiteral("/messages") +
                                (sync ? QStringLiteral("/sync") : QString());
        server.router().add(
            "GET", pattern, [&server, sync](const ServerRequest& request, const QStringList& captures) {
                const auto session = server.authenticate(request);
                if (!session) {
                    return unauthorised();
                }
                ServerChat* chat = server.state().chat(captures.value(0));
                // A chat the user is not in answers like one that doesn't exist.
                if (chat == nullptr || !chat->hasMember(session->userId)) {
                    return ServerResponse::error(404, QStringLiteral("会话不存在"),
                                                 QStringLiteral("CHAT_NOT_FOUND"));
                }
                return sync ? syncPage(*chat, request) : historyPage(*chat, request, session->userId);
            });
    }
}

}  // namespace corvena::testserver
