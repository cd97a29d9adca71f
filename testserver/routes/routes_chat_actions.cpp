// One chat, direct chats, the chat directory, sends and forwards, hiding, the
// encryption mode, push muting, the direct-message policy and presence.
#include <QDateTime>
#include <QRegularExpression>
#include <limits>
#include <map>
#include <memory>
#include <variant>

#include "media_upload_desk.h"
#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Pattern prefix of the single-chat routes: a leaf such as "/hidden" is appended, and the chat id
// arrives as capture 0.
const QString kChat = QStringLiteral("/v1/chats/") + kIdCapture;
// Messages a user may send a non-friend per chat and UTC day, as reported by policyJson.
constexpr int kStrangerDailyLimit = 20;

// State shared by the send and both forward routes. Their handlers hold it by shared pointer, so
// it lives as long as they stay registered.
struct ChatWorld {
    // The slot names neither chat nor route, so a client needs a fresh key for each new send or
    // forward; a reused one brings back the earlier message.
    std::map<QString, Json> sent;  // user id, ":" and idempotency key -> message
};

// The chat when the session's user belongs to it.
ServerChat* memberChat(TestServer& server, const QString& chatId, const ServerSession& session) {
    // An unknown chat and a chat the user is not in both give null, so callers answer the same 404
    // and an outsider can't tell that the chat exists.
    ServerChat* chat = server.state().chat(chatId);
    return chat != nullptr && chat->hasMember(session.userId) ? chat : nullptr;
}

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

ServerResponse chatNotFound() {
    return ServerResponse::error(404, QStringLiteral("会话不存在"), QStringLiteral("CHAT_NOT_FOUND"));
}

// The pointer leads into the chat's own messages and holds just until that list changes. Callers
// copy what they need before they post.
const ServerMessage* findMessage(const ServerChat& chat, const std::string& messageId) {
    for (const ServerMessage& message : chat.messages) {
        if (message.id.toStdString() == messageId) {
            return &message;
        }
    }
    return nullptr;
}

// The quote a reply carries: who wrote the original and its first 300 units.
Json replyJson(const ServerState& state, const ServerMessage& original) {
    // The display name is looked up now and copied along with the text, so later changes to the
    // original don't reach a quote already taken. Units are UTF-16, so a character outside the
    // basic plane counts as two.
    return Json{{"messageId", utf8(original.id)},
                {"senderId", utf8(original.senderId)},
                {"displayName", utf8(knownOrMadeUpUser(state, original.senderId).displayName)},
                {"body", utf8(original.text.left(300))}};
}

// A route of a chat the user belongs to; other chats are 404.
using ChatHandler = std::function<ServerResponse(const ServerRequest&, ServerChat&, const ServerSession&)>;
// Does the sign-in and membership checks once for the routes built with it, so a handler can rely
// on a live session and a chat its user belongs to. The server is held by reference and must
// outlive its router's handlers.
void addChatRoute(TestServer& server, const QByteArray& method, const QString& leaf, ChatHandler handler) {
    server.router().add(
        method, kChat + leaf,
        [&server, handler = std::move(handler)](const ServerRequest& request, const QStringList& captures) {
            // The session comes first: without one the answer is 401 whatever the chat id, and
            // membership needs the user id it holds.
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            ServerChat* chat = memberChat(server, captures.value(0), *session);
            return chat == nullptr ? chatNotFound() : handler(request, *chat, *session);
        });
}

// A keyed send stores its answer once; the same key answers it again. A
// refused send (`create` answers an error) stores nothing.
ServerResponse keyedMessage(ChatWorld& world, const ServerRequest& request, const ServerSession& session,
                            const std::function<std::variant<Json, ServerResponse>()>& create) {
    // Without a key a retry could not be told from a second message, so the send is refused before
    // `create` runs.
    const auto key = request.header("idempotency-key");
    if (!key) {
        return ServerResponse::error(400, QStringLiteral("缺少幂等键"));
    }
    // The user id is part of the slot, so two users who happen to pick the same key don't get each
    // other's messages.
    const QString slot = session.userId + QLatin1Char(':') + QString::fromUtf8(*key);
    // A repeat gets the stored Json with 200 and skips `create`, so nothing is posted or published
    // again. For user u1 and key k7, the first send answers 201 and stores under "u1:k7"; the
    // second answers 200 with the same message.
    if (const auto sent = world.sent.find(slot); sent != world.sent.end()) {
        return ServerResponse::json(200, sent->second);
    }
    // `create` does the posting and the publishing, and must do its refusing before it posts: a
    // refusal leaves the slot free, so the same key can be tried again once the cause is gone.
    auto created = create();
    if (auto* refused = std::get_if<ServerResponse>(&created)) {
        return *refused;
    }
    // Stored first and then answered from the stored copy, so later repeats carry exactly this
    // Json.
    const Json& message = world.sent[slot] = std::get<Json>(created);
    return ServerResponse::json(201, message);
}

// The uploaded attachments a send names ("attachmentId" or "attachmentIds"),
// in order; none when one is unknown or belongs to another chat.
std::optional<std::vector<ServerAttachment>> attachmentsOf(TestServer& server, const Json& body,
                                                           const QString& chatId) {
    // Both fields count when both are sent, the single one first: "a" with ["b", "c"] gives a, b,
    // c. An id named twice is attached twice.
    std::vector<std::string> ids;
    if (const auto single = body.find("attachmentId"); single != body.end() && single->is_string()) {
        ids.push_back(single->get<std::string>());
    }
    if (const auto many = body.find("attachmentIds"); many != body.end() && many->is_array()) {
        for (const Json& id : *many) {
            // An entry that is not a string becomes an empty id instead of being dropped, so it
            // goes through the same lookup as the others.
            ids.push_back(id.is_string() ? id.get<std::string>() : std::string());
        }
    }
    // The upload desk's records belong to the same server, so an attachment has to be uploaded
    // before a send can name it.
    const auto& records = MediaUploadDesk::of(server).attachmentRecords;
    std::vector<ServerAttachment> attachments;
    for (const std::string& id : ids) {
        const auto record = records.find(QString::fromStdString(id));
        // The chat is compared too, so a file uploaded to one chat can't be attached in another by
        // its id. One bad id refuses the whole list.
        if (record == records.end() ||
            record->second.value("chatId", std::string()) != chatId.toStdString()) {
            return std::nullopt;
        }
        attachments.push_back(MediaUploadDesk::attachmentOf(QString::fromStdString(id), record->second));
    }
    // No ids at all gives an empty list, which is a plain send; nullopt is kept for a bad id.
    // Callers must tell the two apart.
    return attachments;
}

// Friends (who follow each other) write freely; others get the stranger's daily limit.
Json policyJson(const ServerState& state, const ServerChat& chat, const ServerUser& peer,
                const ServerSession& session) {
    // The count is worked out afresh from the chat's messages on each call, so there is no counter
    // to reset at midnight.
    qint64 used = 0;
    const QDate today = QDateTime::currentDateTimeUtc().date();
    for (const ServerMessage& message : chat.messages) {
        // Just the caller's own messages in this chat count, and both sides of the date comparison
        // are UTC; a local date would move the border of the day.
        used += message.senderId == session.userId && message.createdAt.toUTC().date() == today ? 1 : 0;
    }
    // Held at 0 when the count passes the limit: 5 used leaves 15, while 23 used leaves 0 and
    // "used" still says 23.
    const qint64 remaining = std::max<qint64>(0, kStrangerDailyLimit - used);
    // The limit figures are filled in for friends as well, so a client must look at "isFriend"
    // before it applies them. "resetsAt" is the next UTC midnight: at any time on 3 May it is 4
    // May 00:00.
    return Json{{"chatId", utf8(chat.id)},
                {"peer", Json{{"id", utf8(peer.id)},
                              {"handle", utf8(peer.handle)},
                              {"displayName", utf8(peer.displayName)},
                              {"avatarUrl", nullptr}}},
                {"isFriend", state.relationship(session.userId, peer.id)["mutual"].get<bool>()},
                {"dailyLimit", kStrangerDailyLimit},
                {"used", used},
                {"remaining", remaining},
                {"resetsAt", utf8(isoUtc(today.addDays(1).startOfDay(Qt::UTC)))}};
}

// These routes take no ChatWorld: a read posts nothing, so it needs no idempotency key.
void addChatReadRoutes(TestServer& server) {
    // The empty leaf leaves the bare chat path. The row is built for the session's user, as
    // chatRow takes the reader's id.
    addChatRoute(server, "GET", QString(),
                 [&server](const ServerRequest&, ServerChat& chat, const ServerSession& session) {
                     return ServerResponse::json(200, server.state().chatRow(chat, session.userId));
                 });
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/chats/search"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& session) {
            // A missing "q" becomes an empty text, which every name contains, so the search then
            // lists users and groups up to the limit.
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString());
            // Text that is not a number parses as 0 and is raised to 1; 500 is cut to 100, and a
            // missing limit means 50.
            const int limit =
                std::clamp(request.queryValue(QStringLiteral("limit")).value_or("50").toInt(), 1, 100);
            // Users by handle or name, then the user's groups by title.
            Json users = Json::array();
            for (const ServerUser& user : server.state().users()) {
                // The size is tested before the names, so a full list passes over the remaining
                // users. The caller is left out of their own results.
                if (static_cast<int>(users.size()) < limit && user.id != session.userId &&
                    (user.handle.contains(query, Qt::CaseInsensitive) ||
                     user.displayName.contains(query, Qt::CaseInsensitive))) {
                    users.push_back(
                        Json{{"id", utf8(user.id)},
                             {"handle", utf8(user.handle)},
                             {"displayName", utf8(user.displayName)},
                             {"avatarUrl",
                              user.avatarUrl.isEmpty() ? Json(nullptr) : Json(utf8(user.avatarUrl))}});
                }
            }
            Json groups = Json::array();
            // Walking the user's own chats, not all chats, keeps the titles of groups they don't
            // belong to out of the answer.
            for (const ServerChat* chat : server.state().chatsOf(session.userId)) {
                if (static_cast<int>(groups.size()) < limit && chat->kind == QLatin1String("group") &&
                    chat->title.contains(query, Qt::CaseInsensitive)) {
                    groups.push_back(
                        Json{{"id", utf8(chat->id)}, {"name", utf8(chat->title)}, {"avatarUrl", nullptr}});
                }
            }
            // Users and groups are limited separately, so a limit of 50 can bring 100 rows. The
            // null cursors tell the client that no further page follows.
            return Json{{"users", Json{{"items", users}, {"nextCursor", nullptr}}},
                        {"groups", Json{{"items", groups}, {"nextCursor", nullptr}}}};
        });
    addChatRoute(server, "GET", QStringLiteral("/direct-policy"),
                 [&server](const ServerRequest&, ServerChat& chat, const ServerSession& session) {
                     if (chat.kind != QLatin1String("direct")) {
                         return ServerResponse::error(400, QStringLiteral("不是私聊"));
                     }
                     // Starts as the caller and is replaced by the other member, so a chat whose
                     // sole member is the caller answers with the caller as peer.
                     QString peerId = session.userId;
                     for (const QString& member : chat.memberIds) {
                         peerId = member != session.userId ? member : peerId;
                     }
                     // A direct chat can be opened with an id that has no user behind it, since
                     // that route does not look the peer up; a made-up user keeps this answer
                     // complete.
                     const ServerUser peer = knownOrMadeUpUser(server.state(), peerId);
                     return ServerResponse::json(200, policyJson(server.state(), chat, peer, session));
                 });
    // Online: the user asking, or anyone with a signed-in realtime link.
    addSignedInRoute(server, "GET", QStringLiteral("/v1/users/") + kIdCapture + QStringLiteral("/presence"),
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                         // The asker counts as online even without a realtime link, since the
                         // request itself shows they are there.
                         const bool online = ids[0] == session.userId || server.realtime().isOnline(ids[0]);
                         const auto lastSeen = server.realtime().lastSeen(ids[0]);
                         // Someone online was last seen now, someone offline at the recorded time,
                         // and someone with no record gets null.
                         return Json{{"userId", utf8(ids[0])},
                                     {"online", online},
                                     {"lastSeenAt", online     ? Json(utf8(nowIso()))
                                                    : lastSeen ? Json(utf8(isoUtc(*lastSeen)))
                                                               : Json(nullptr)}};
                     });
}

// The handlers copy the shared pointer, so the sent messages outlive this call, while the server
// is captured by reference.
void addChatWriteRoutes(TestServer& server, const std::shared_ptr<ChatWorld>& world) {
    // Goes straight to the router, as there is no chat to check yet, and so has to authenticate
    // for itself.
    server.router().add(
        "POST", QStringLiteral("/v1/chats/direct"),
        [&server, world](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            const QString peerId = QString::fromStdString(bodyText(request, "peerId"));
            // The lookup below would match any direct chat of the caller if the peer were the
            // caller, so that case must be refused first.
            if (peerId.isEmpty() || peerId == session->userId) {
                return ServerResponse::error(400, QStringLiteral("无法与该用户私聊"));
            }
            // An existing direct chat with the peer is answered with 200 instead of opening a
            // second one. That makes a repeated request harmless without an idempotency key.
            for (const ServerChat* chat : server.state().chatsOf(session->userId)) {
                if (chat->kind == QLatin1String("direct") && chat->hasMember(peerId)) {
                    return ServerResponse::json(200, server.state().chatRow(*chat, session->userId));
                }
            }
            // Reached just when no direct chat with the peer was found, hence the 201. Both users
            // become members at once, so the peer can use the chat straight away.
            const ServerChat& created =
                server.state().addChat(QStringLiteral("direct"), QString(), {session->userId, peerId});
            return ServerResponse::json(201, server.state().chatRow(created, session->userId));
        });

    addChatRoute(
        server, "POST", QStringLiteral("/messages"),
        [&server, world](const ServerRequest& request, ServerChat& chat, const ServerSession& session) {
            const Json body = bodyOf(request);
            // The quote is taken before the new message may move the chat's messages.
            Json reply = nullptr;
            // Looked up in this chat alone, so a reply can't quote text from another one. A null
            // or other non-string value counts as no quote. The check runs before the key is
            // looked at, so it applies to a repeated send too.
            if (const auto quoted = body.find("replyToMessageId");
                quoted != body.end() && quoted->is_string()) {
                const ServerMessage* original = findMessage(chat, quoted->get<std::string>());
                if (original == nullptr) {
                    return ServerResponse::error(404, QStringLiteral("引用的消息不存在"));
                }
                reply = replyJson(server.state(), *original);
            }
            // Capturing by reference is sound here because keyedMessage calls the function before
            // it returns and does not keep it.
            return keyedMessage(*world, request, session, [&]() -> std::variant<Json, ServerResponse> {
                // Checked before posting, so a bad attachment id leaves no message behind.
                const auto attached = attachmentsOf(server, body, chat.id);
                if (!attached) {
                    return ServerResponse::error(400, QStringLiteral("附件不存在"));
                }
                const ChatChange posted = server.state().postMessage(
                    chat.id, session.userId, QString::fromStdString(bodyText(request, "body")));
                if (!posted) {
                    return refusalResponse(posted.refusal);
                }
                // Set on the stored message before toJson reads it, so the state and the answer
                // are built from the same complete message.
                posted.message->attachments = *attached;
                Json json = toJson(*posted.message, chat.id);
                // From here on fields are added to the Json alone, not to the stored message. They
                // reach the sender, the realtime event and a repeat with the same key.
                json["encryptionVersion"] = body.value("encryptionVersion", 0);
                json["reply"] = reply;
                for (const char* key : {"attachmentId", "attachmentIds", "replyToMessageId"}) {
                    if (body.contains(key)) {
                        json[key] = body[key];
                    }
                }
                // Published inside the keyed function, so a repeated key does not announce the
                // message twice. It comes last because the event must carry the finished Json.
                publishMessage(server, chat, QStringLiteral("message.created"), json);
                return json;
            });
        });
    // Both forward routes share one handler: "/forwards" takes a single "messageId",
    // "/forward-bundle" a list in "messageIds" and also attaches a record of the originals.
    for (const bool bundle : {false, true}) {
        addChatRoute(
            server, "POST", bundle ? QStringLiteral("/forward-bundle") : QStringLiteral("/forwards"),
            [&server, world, bundle](const ServerRequest& request, ServerChat& target,
                                     const ServerSession& session) {
                const Json body = bodyOf(request);
                // The route has checked membership of the target chat; the source needs its own
                // check, or a user could forward messages out of a chat they can't read.
                ServerChat* source =
                    memberChat(server, QString::fromStdString(bodyText(request, "sourceChatId")), session);
                if (source == nullptr) {
                    return chatNotFound();
                }
                // A single forward becomes a list of one, so the checks and the loop below serve
                // both routes.
                Json ids = bundle ? body.value("messageIds", Json::array())
                                  : Json::array({body.value("messageId", "")});
                // A record holds 1 to 100 messages.
                if (!ids.is_array() || ids.empty() || ids.size() > 100) {
                    return ServerResponse::error(400, QStringLiteral("转发的消息无效"));
                }
                QStringList texts;
                // These pointers lead into the source chat and serve just to build the record; the
                // posting function below must not use them.
                std::vector<const ServerMessage*> messages;
                for (const Json& id : ids) {
                    const ServerMessage* message =
                        id.is_string() ? findMessage(*source, id.get<std::string>()) : nullptr;
                    // One message that can't be found refuses the whole forward, and since nothing
                    // has been posted yet, no part of it is left behind.
                    if (message == nullptr) {
                        return ServerResponse::error(404, QStringLiteral("消息不存在"));
                    }
                    texts.append(message->text);
                    messages.push_back(message);
                }
                // Copied now: posting may move the messages of the source chat.
                std::optional<ServerForwardBundle> record;
                if (bundle) {
                    record = server.state().forwardBundleOf(*source, messages);
                }
                // Copied so that the posting function works from the id and takes the chat back
                // from the result, not from `target`.
                const QString targetId = target.id;
                return keyedMessage(*world, request, session, [&]() -> std::variant<Json, ServerResponse> {
                    // The joined texts stay the body for readers that show no record.
                    const ChatChange posted =
                        server.state().postMessage(targetId, session.userId, texts.join(QLatin1Char('\n')));
                    if (!posted) {
                        return refusalResponse(posted.refusal);
                    }
                    // Both kinds are marked as forwarded; the record stays empty for "/forwards".
                    // Both fields are set before toJson reads the message.
                    posted.message->forwarded = true;
                    posted.message->forwardBundle = record;
                    Json json = toJson(*posted.message, targetId);
                    // Names the source chat and the ids as the client sent them, in the answer and
                    // the event.
                    json["forwardedFrom"] = Json{{"chatId", utf8(source->id)}, {"messageIds", ids}};
                    publishMessage(server, *posted.chat, QStringLiteral("message.created"), json);
                    return json;
                });
            });
    }
    // Hiding is kept per user: the caller's mark moves and the other member's view of the chat
    // stays as it is.
    addChatRoute(server, "PUT", QStringLiteral("/hidden"),
                 [](const ServerRequest& request, ServerChat& chat, const ServerSession& session) {
                     const QString through = QString::fromStdString(bodyText(request, "throughSequence"));
                     // The sequence comes as text and may have up to 80 digits, more than a 64-bit
                     // number holds, so it is checked as text before it is parsed. A sign or an
                     // empty text is refused.
                     static const QRegularExpression digits(QStringLiteral("^[0-9]{1,80}$"));
                     if (chat.kind != QLatin1String("direct") || !digits.match(through).hasMatch()) {
                         return ServerResponse::error(400, QStringLiteral("无法隐藏该会话"));
                     }
                     // Sequences beyond 64 bits hide everything there is.
                     bool fits = false;
                     const qint64 parsed = through.toLongLong(&fits);
                     // "42" gives 42, while a number of 30 digits does not fit and becomes the
                     // largest qint64.
                     const qint64 sequence = fits ? parsed : std::numeric_limits<qint64>::max();
                     qint64& hidden = chat.hiddenThrough[session.userId];
                     // The mark moves forward but not back: after 90, a late request for 40 leaves
                     // it at 90.
                     hidden = std::max(hidden, sequence);
                     return ServerResponse::empty(204);
                 });
    addChatRoute(server, "PUT", QStringLiteral("/encryption"),
                 [&server](const ServerRequest& request, ServerChat& chat, const ServerSession& session) {
                     const Json body = bodyOf(request);
                     ServerEncryption encryption = chat.encryption.value_or(ServerEncryption{});
                     // The caller must name the version it last saw. If two clients both send 3,
                     // the first moves the chat to 4 and the second gets 409 instead of
                     // overwriting that change. A missing version reads as -1.
                     if (body.value("expectedVersion", -1) != encryption.version) {
                         return ServerResponse::error(409, QStringLiteral("加密状态已变化，请刷新后重试"),
                                                      QStringLiteral("ENCRYPTION_VERSION_CONFLICT"));
                     }
                     const QString before = encryption.mode;
                     // Goes up even when the mode stays the same, so each accepted request makes
                     // older expected versions stale.
                     encryption.version += 1;
                     encryption.mode = QString::fromStdString(bodyText(request, "mode", "standard"));
                     // Stored before anything is published, so the event and the returned row show
                     // the new state.
                     chat.encryption = encryption;
                     if (chat.kind == QLatin1String("direct")) {
                         publishChat(server, chat, QStringLiteral("chat.encryption.changed"));
                     }
                     // The chat gets a visible line just for a real change of mode; setting the
                     // same mode again raises the version silently.
                     if (encryption.mode != before) {
                         const auto who = server.state().user(session.userId);
                         const QString name = who ? who->displayName : QStringLiteral("对方");
                         postSystemLine(
                             server, chat.id, session.userId, QStringLiteral("chat_encryption_changed"),
                             name + (encryption.mode == u"e2ee"
                                         ? QStringLiteral(" 开启了端到端加密，之后的消息仅双方设备可读")
                                         : QStringLiteral(" 关闭了端到端加密，之后的消息不再加密")));
                     }
                     // The chat as the caller now sees it, with its new encryption state.
                     return ServerResponse::json(200, server.state().chatRow(chat, session.userId));
                 });
    // Answers with the flag it was sent, false when missing, and keeps nothing; that is why the
    // handler captures no server.
    addSignedInRoute(
        server, "PUT", QStringLiteral("/v1/push/chats/") + kIdCapture,
        [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
            return Json{{"chatId", utf8(ids[0])}, {"muted", bodyOf(request).value("muted", false)}};
        });
}

}  // namespace

// Each call makes its own ChatWorld, so idempotency keys used on one test server mean nothing to
// another.
void addChatActionRoutes(TestServer& server) {
    const auto world = std::make_shared<ChatWorld>();
    addChatReadRoutes(server);
    addChatWriteRoutes(server, world);
}

}  // namespace corvena::testserver
