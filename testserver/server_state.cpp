/*
 * Keeps the server's users, sessions, chats, groups, posts, articles and notifications in memory
 * and turns them into the JSON that clients read. Records refer to one another by id, and names
 * are looked up through user() when a row is built, so an unknown user gives empty or made-up
 * names and not an error. Chat actions check the chat, the membership and then the message or
 * write access, and report the outcome as a ChatChange. toJson gives the plain record, and the row
 * methods build on it or add what depends on the viewer. Several methods hand out pointers or
 * references to stored records, which must not be used after the record is removed.
 */
#include "server_state.h"

#include <QUuid>
#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace corvena::testserver {

namespace {

bool hasMember(const std::vector<QString>& members, const QString& userId) {
    return std::find(members.begin(), members.end(), userId) != members.end();
}

// Shared by chatRow and the message toJson, so a call looks the same in the chat list and in the
// chat.
Json callJson(const ServerCallRecord& call) {
    return Json{{"callId", call.callId.toStdString()},
                {"kind", call.kind.toStdString()},
                {"outcome", call.outcome.toStdString()},
                {"durationSeconds", call.durationSeconds}};
}

}  // namespace

bool ServerChat::hasMember(const QString& userId) const {
    // Qualified because the member function hides the free one of the same name inside the class.
    return testserver::hasMember(memberIds, userId);
}

// Gives null for an unknown id. The pointer leads into messages, so look it up again after that
// list changes.
ServerMessage* ServerChat::message(const QString& messageId) {
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const ServerMessage& held) { return held.id == messageId; });
    return found == messages.end() ? nullptr : &*found;
}

qint64 ServerChat::readSequenceOf(const QString& userId) const {
    const auto found = readSequences.find(userId);
    // Someone who has read nothing counts as 0, below the first message's sequence.
    return found == readSequences.end() ? 0 : found->second;
}

QString ServerState::newId() {
    // Without braces the id has the 8-4-4-4-12 form that kIdCapture matches in route paths.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const ServerUser& ServerState::addUser(const QString& handle, const QString& displayName) {
    ServerUser user{newId(), handle, displayName, false};
    // The assignment yields the stored element, so the returned reference is to the map's entry
    // and not to the local user.
    return _users[user.id] = user;
}

// An empty token means a generated one: "tok_" and 32 hex digits. A token that is already in use
// has its session replaced. The user id is not looked up, and a lifetime of zero or less gives a
// session that has expired from the start.
const ServerSession& ServerState::createSession(const QString& userId, qint64 lifetimeSeconds,
                                                const QString& token) {
    ServerSession session{
        token.isEmpty() ? QStringLiteral("tok_") + QUuid::createUuid().toString(QUuid::Id128) : token, userId,
        QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds)};
    return _sessions[session.token] = session;
}

void ServerState::revokeSession(const QString& token) {
    _sessions.erase(token);
}

// Drops the user's sessions except the one with keepToken; if that token is not the user's, none
// of theirs remain.
void ServerState::revokeOtherSessions(const QString& userId, const QString& keepToken) {
    std::erase_if(_sessions, [&](const auto& entry) {
        return entry.second.userId == userId && entry.first != keepToken;
    });
}

// Returns a copy, so later calls such as setDisplayName do not show in it.
std::optional<ServerUser> ServerState::user(const QString& id) const {
    const auto found = _users.find(id);
    if (found == _users.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<ServerSession> ServerState::session(const QString& token) const {
    const auto found = _sessions.find(token);
    // A session ends at the very moment of expiresAt. Expired entries stay in _sessions and are
    // merely treated as absent; hasSession applies the same limit.
    if (found == _sessions.end() || found->second.expiresAt <= QDateTime::currentDateTimeUtc()) {
        return std::nullopt;
    }
    return found->second;
}

bool ServerState::hasSession(const QString& userId) const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return std::any_of(_sessions.begin(), _sessions.end(), [&](const auto& entry) {
        return entry.second.userId == userId && entry.second.expiresAt > now;
    });
}

// Like the other setters for a user, does nothing when the id is unknown.
void ServerState::setBio(const QString& userId, const QString& bio) {
    if (const auto found = _users.find(userId); found != _users.end()) {
        found->second.bio = bio;
    }
}

void ServerState::setDisplayName(const QString& userId, const QString& displayName) {
    if (const auto found = _users.find(userId); found != _users.end()) {
        found->second.displayName = displayName;
    }
}

void ServerState::setHandle(const QString& userId, const QString& handle) {
    if (const auto found = _users.find(userId); found != _users.end()) {
        found->second.handle = handle;
    }
}

// Replaces both addresses together; pass the present value for the one to keep, as an empty string
// clears it.
void ServerState::setImages(const QString& userId, const QString& avatarUrl, const QString& backgroundUrl) {
    if (const auto found = _users.find(userId); found != _users.end()) {
        found->second.avatarUrl = avatarUrl;
        found->second.backgroundUrl = backgroundUrl;
    }
}

std::vector<ServerUser> ServerState::users() const {
    std::vector<ServerUser> all;
    all.reserve(_users.size());
    for (const auto& [id, user] : _users) {
        all.push_back(user);
    }
    return all;
}

// A given id is taken as it stands. chat() returns the first match, so the id must not be in use
// already.
ServerChat& ServerState::addChat(const QString& kind, const QString& title, std::vector<QString> memberIds,
                                 const QString& id) {
    ServerChat chat;
    chat.id = id.isEmpty() ? newId() : id;
    chat.kind = kind;
    chat.title = title;
    chat.memberIds = std::move(memberIds);
    chat.createdAt = QDateTime::currentDateTimeUtc();
    _chats.push_back(std::move(chat));
    // _chats is a linked list, so this reference stays good while other chats are added or
    // removed.
    return _chats.back();
}

// The messages go with the chat, and pointers to either become invalid. An unknown id changes
// nothing.
void ServerState::removeChat(const QString& id) {
    _chats.remove_if([&](const ServerChat& chat) { return chat.id == id; });
}

// Adds without asking about membership or write access, which postMessage checks first. An unknown
// chat throws, since there is nothing to return a reference to.
ServerMessage& ServerState::addMessage(const QString& chatId, const QString& senderId, const QString& text) {
    ServerChat* target = chat(chatId);
    if (target == nullptr) {
        throw std::invalid_argument("no such chat");
    }
    // The next sequence is one above the chat's last: after 7 comes 8.
    target->messages.push_back(
        ServerMessage{newId(), target->lastSequence() + 1, senderId, text, QDateTime::currentDateTimeUtc()});
    // Keeps the names as they are at sending, so a later rename does not alter old messages. For
    // an unknown sender they stay empty, and toJson then leaves out "sender".
    if (const std::optional<ServerUser> sender = user(senderId)) {
        target->messages.back().senderHandle = sender->handle;
        target->messages.back().senderDisplayName = sender->displayName;
    }
    return target->messages.back();
}

// The copy keeps the id, sender, time and content of the original; the sequence alone is new, so
// that it follows on in the target chat. Two chats may therefore hold messages with the same id.
ServerMessage& ServerState::copyMessageInto(const QString& chatId, const ServerMessage& message) {
    ServerChat* target = chat(chatId);
    if (target == nullptr) {
        throw std::invalid_argument("no such chat");
    }
    // Copied before the push, so a message held by the target chat itself can be passed in.
    ServerMessage copy = message;
    copy.sequence = target->lastSequence() + 1;
    target->messages.push_back(std::move(copy));
    return target->messages.back();
}

// Gives null when no chat has this id. The pointer stays valid until removeChat takes that chat
// out.
ServerChat* ServerState::chat(const QString& id) {
    const auto found =
        std::find_if(_chats.begin(), _chats.end(), [&](const ServerChat& c) { return c.id == id; });
    return found == _chats.end() ? nullptr : &*found;
}

std::vector<const ServerChat*> ServerState::chatsOf(const QString& userId) const {
    std::vector<const ServerChat*> result;
    for (const auto& chat : _chats) {
        if (chat.hasMember(userId)) {
            result.push_back(&chat);
        }
    }
    return result;
}

// Refusals come in a fixed order: unknown chat, not a member, then read-only. A stranger to a
// read-only chat is thus told notMember. On success the result points to the chat and to the new
// message.
ChatChange ServerState::postMessage(const QString& chatId, const QString& senderId, const QString& text) {
    ServerChat* target = chat(chatId);
    if (target == nullptr) {
        return {Refusal::unknownChat};
    }
    if (!target->hasMember(senderId)) {
        return {Refusal::notMember, target};
    }
    if (!target->writable) {
        return {Refusal::readOnly, target};
    }
    return {Refusal::none, target, &addMessage(chatId, senderId, text)};
}

// Builds a self-contained record of the chosen messages, copying names, text and times, so that it
// does not change when the originals do. The entries keep the order of the messages given.
ServerForwardBundle ServerState::forwardBundleOf(const ServerChat& source,
                                                 const std::vector<const ServerMessage*>& messages) const {
    const auto nameOf = [this](const QString& userId) {
        const auto known = user(userId);
        // An unknown user with an id starting 3F2A is called "User 3F2A".
        return known ? known->displayName : QStringLiteral("User ") + userId.left(4);
    };
    QString names;
    // A direct chat is titled by its members and other kinds by their own title: Ann and Bob give
    // "Ann和Bob的聊天记录".
    if (source.kind == QLatin1String("direct")) {
        QStringList members;
        for (const QString& member : source.memberIds) {
            members << nameOf(member);
        }
        names = members.join(QStringLiteral("和"));
    } else {
        names = source.title;
    }
    ServerForwardBundle bundle;
    // Readers take titles of up to 200 UTF-16 units.
    bundle.title = (names + QStringLiteral("的聊天记录")).left(200);
    for (const ServerMessage* message : messages) {
        ServerForwardEntry entry;
        entry.senderId = message->senderId;
        entry.senderHandle = message->senderHandle;
        entry.senderDisplayName = message->senderDisplayName;
        // Messages stored without a sender handle take the user's present names, or made-up ones
        // when the user is unknown.
        if (entry.senderHandle.isEmpty()) {
            const auto known = user(message->senderId);
            entry.senderHandle = known ? known->handle : QStringLiteral("user_") + message->senderId.left(8);
            entry.senderDisplayName = nameOf(message->senderId);
        }
        // The avatar is the user's present one, unlike the names, which come from the message when
        // it has them.
        if (const auto known = user(message->senderId)) {
            entry.senderAvatarUrl = known->avatarUrl;
        }
        entry.text = message->text;
        entry.createdAt = message->createdAt;
        // An entry holds one file: the first the message carried.
        if (!message->attachments.empty()) {
            entry.attachment = message->attachments.front();
        }
        entry.reply = message->reply;
        bundle.entries.push_back(std::move(entry));
    }
    return bundle;
}

// The shared first step of recallMessage and markRead. Membership is checked before the message is
// looked up, so a non-member gets notMember whether or not the message exists.
ChatChange ServerState::memberMessage(const QString& chatId, const QString& userId,
                                      const QString& messageId) {
    ServerChat* target = chat(chatId);
    if (target == nullptr) {
        return {Refusal::unknownChat};
    }
    if (!target->hasMember(userId)) {
        return {Refusal::notMember, target};
    }
    ServerMessage* message = target->message(messageId);
    if (message == nullptr) {
        return {Refusal::unknownMessage, target};
    }
    return {Refusal::none, target, message};
}

// Lets a member recall a message they sent themselves; for someone else's message the result is
// notSender. The message stays in the list with its id and sequence, so the numbering keeps no
// gap.
ChatChange ServerState::recallMessage(const QString& chatId, const QString& messageId,
                                      const QString& userId) {
    ChatChange change = memberMessage(chatId, userId, messageId);
    if (!change) {
        return change;
    }
    if (change.message->senderId != userId) {
        return {Refusal::notSender, change.chat, change.message};
    }
    // Just the text is wiped from the record. Attachments, reply and bundle stay stored, and
    // toJson stops before them once redacted is set.
    change.message->text.clear();
    change.message->redacted = true;
    return change;
}

ChatChange ServerState::markRead(const QString& chatId, const QString& userId, const QString& messageId) {
    ChatChange change = memberMessage(chatId, userId, messageId);
    if (change) {
        // A first read creates the entry at 0. Taking the maximum keeps the position from moving
        // back: with 5 read, marking message 3 leaves it at 5.
        qint64& read = change.chat->readSequences[userId];
        read = std::max(read, change.message->sequence);
    }
    return change;
}

// Builds a chat list entry as viewerId sees it: the plain chat, the other party, read positions,
// unread count and last message. Sequences are sent as decimal strings, counts as numbers.
Json ServerState::chatRow(const ServerChat& chat, const QString& viewerId) const {
    Json row = toJson(chat);
    row["canWrite"] = chat.writable;
    // In a channel the peer is the notification assistant, and it is named just when the assistant
    // is a member.
    const bool assistant = chat.kind == QLatin1String("channel") &&
                           chat.hasMember(QString::fromLatin1(kNotificationAssistantId));
    if (chat.kind == QLatin1String("direct") || assistant) {
        for (const QString& member : chat.memberIds) {
            // The viewer is skipped, so a direct chat with no other member has no "peer". Were
            // there several others, the last one in memberIds would be kept.
            if (member != viewerId && (!assistant || member == QLatin1String(kNotificationAssistantId))) {
                const auto peer = user(member);
                row["peer"] = Json{{"id", member.toStdString()},
                                   {"displayName", peer ? peer->displayName.toStdString() : std::string()},
                                   {"avatarUrl", nullptr}};
            }
        }
    }
    if (chat.encryption) {
        row["encryption"] =
            Json{{"mode", chat.encryption->mode.toStdString()}, {"version", chat.encryption->version}};
    }
    const qint64 mine = chat.readSequenceOf(viewerId);
    qint64 others = 0;
    for (const QString& member : chat.memberIds) {
        // The furthest position among the other members: if two of them have read up to 4 and 7,
        // this is 7. With no other member it stays 0.
        others = member != viewerId ? std::max(others, chat.readSequenceOf(member)) : others;
    }
    // The viewer's own messages and recalled ones do not count. With 3 read, and then 4 from the
    // viewer, 5 from another and 6 recalled, the count is 1.
    const auto unread =
        std::count_if(chat.messages.begin(), chat.messages.end(), [&](const ServerMessage& message) {
            return message.sequence > mine && message.senderId != viewerId && !message.redacted;
        });
    row["readState"] = Json{{"messageSequence", std::to_string(chat.lastSequence())},
                            {"readSequence", std::to_string(mine)},
                            {"unreadCount", unread}};
    row["othersReadSequence"] = std::to_string(others);
    if (chat.clearedSequence > 0) {
        row["clearedSequence"] = std::to_string(chat.clearedSequence);
    }
    if (!chat.messages.empty()) {
        const ServerMessage& last = chat.messages.back();
        // The sender's present name, not the one stored with the message; it is empty for an
        // unknown user.
        const auto sender = user(last.senderId);
        row["lastMessage"] = Json{{"id", last.id.toStdString()},
                                  {"e2ee", last.e2ee},
                                  {"sequence", std::to_string(last.sequence)},
                                  {"createdAt", isoUtc(last.createdAt).toStdString()},
                                  {"body", last.text.toStdString()},
                                  {"senderId", last.senderId.toStdString()},
                                  {"senderDisplayName", sender ? sender->displayName.toStdString() : ""}};
        // The record of a recalled message still holds its attachments, so the check keeps their
        // names out of the list.
        if (!last.redacted && !last.attachments.empty()) {
            row["lastMessage"]["attachmentName"] = last.attachments.front().name.toStdString();
        }
        if (last.call) {
            row["lastMessage"]["call"] = callJson(*last.call);
        }
    }
    // A chat without messages is dated by its creation, so the field is present either way.
    row["updatedAt"] =
        isoUtc(chat.messages.empty() ? chat.createdAt : chat.messages.back().createdAt).toStdString();
    return row;
}

ServerGroup& ServerState::addGroup(const QString& name, std::vector<QString> memberIds) {
    _groups.push_back(ServerGroup{newId(), name, std::move(memberIds)});
    return _groups.back();
}

std::vector<const ServerGroup*> ServerState::groupsOf(const QString& userId) const {
    std::vector<const ServerGroup*> result;
    for (const auto& group : _groups) {
        if (hasMember(group.memberIds, userId)) {
            result.push_back(&group);
        }
    }
    return result;
}

// Adds to the plain group what its settings hold and what role the viewer has. An empty
// description, chatId or ownerId is left out, while an empty handle or avatarUrl is sent as null.
Json ServerState::groupRow(const ServerGroup& group, const QString& viewerId) const {
    Json row = toJson(group);
    if (!group.description.isEmpty()) {
        row["description"] = group.description.toStdString();
    }
    if (!group.chatId.isEmpty()) {
        row["chatId"] = group.chatId.toStdString();
        // The role is looked up just for a group with a chat, and someone without a role gets no
        // "myRole".
        if (const auto role = groupRole(group, viewerId)) {
            row["myRole"] = role->toStdString();
        }
    }
    row["visibility"] = group.visibility.toStdString();
    row["joinRequiresApproval"] = group.joinRequiresApproval;
    row["maxMembers"] = group.maxMembers;
    // Both arms must have the type Json, hence the explicit Json(nullptr).
    row["handle"] = group.handle.isEmpty() ? Json(nullptr) : Json(group.handle.toStdString());
    row["avatarUrl"] = group.avatarUrl.isEmpty() ? Json(nullptr) : Json(group.avatarUrl.toStdString());
    if (!group.ownerId.isEmpty()) {
        row["ownerId"] = group.ownerId.toStdString();
    }
    return row;
}

// A pair in _follows reads (follower, followed); the order matters in each lookup and count.
void ServerState::setFollowing(const QString& userId, const QString& targetId, bool following) {
    if (following) {
        _follows.emplace(userId, targetId);
    } else {
        _follows.erase({userId, targetId});
    }
}

void ServerState::setBlocked(const QString& userId, const QString& targetId, bool blocked) {
    if (blocked) {
        _blocks.emplace(userId, targetId);
        // Blocking ends following both ways.
        _follows.erase({userId, targetId});
        _follows.erase({targetId, userId});
    } else {
        // Unblocking does not bring back the follows that blocking removed.
        _blocks.erase({userId, targetId});
    }
}

bool ServerState::follows(const QString& userId, const QString& targetId) const {
    return _follows.contains({userId, targetId});
}

bool ServerState::blocks(const QString& userId, const QString& targetId) const {
    return _blocks.contains({userId, targetId});
}

// Seen from userId: "blocked" tells whether userId blocks targetId, and a block the other way
// round is not reported. "mutual" needs a follow in both directions.
Json ServerState::relationship(const QString& userId, const QString& targetId) const {
    const bool following = follows(userId, targetId);
    const bool followedBy = follows(targetId, userId);
    return Json{{"following", following},
                {"followedBy", followedBy},
                {"blocked", blocks(userId, targetId)},
                {"mutual", following && followedBy}};
}

// Counts the pairs whose second id is the user; followingCount counts those whose first id is.
std::size_t ServerState::followerCount(const QString& userId) const {
    return static_cast<std::size_t>(std::count_if(_follows.begin(), _follows.end(),
                                                  [&](const auto& edge) { return edge.second == userId; }));
}

std::size_t ServerState::followingCount(const QString& userId) const {
    return static_cast<std::size_t>(std::count_if(_follows.begin(), _follows.end(),
                                                  [&](const auto& edge) { return edge.first == userId; }));
}

// New posts go to the end, so _posts runs from oldest to newest and posts() reads it backwards.
ServerPost& ServerState::addPost(const QString& authorId, const QString& body) {
    ServerPost post;
    post.id = newId();
    post.authorId = authorId;
    post.body = body;
    post.createdAt = QDateTime::currentDateTimeUtc();
    _posts.push_back(std::move(post));
    return _posts.back();
}

ServerPost& ServerState::addOldestPost(const QString& authorId, const QString& body) {
    addPost(authorId, body);
    // Moves the list node from the end to the front without copying, so pointers to posts stay
    // valid. createdAt is still the present time: the order comes from the position, not from the
    // date.
    _posts.splice(_posts.begin(), _posts, std::prev(_posts.end()));
    return _posts.front();
}

ServerPost* ServerState::post(const QString& id) {
    const auto found =
        std::find_if(_posts.begin(), _posts.end(), [&](const ServerPost& post) { return post.id == id; });
    return found == _posts.end() ? nullptr : &*found;
}

void ServerState::removePost(const QString& id) {
    if (const ServerPost* gone = post(id)) {
        // Keeps the id, author and time but not the body, so that postRow can still name the
        // source of a repost. Filled before the removal below, which makes gone invalid.
        ServerPost tombstone;
        tombstone.id = gone->id;
        tombstone.authorId = gone->authorId;
        tombstone.createdAt = gone->createdAt;
        _removedPosts[id] = tombstone;
    }
    _posts.remove_if([&](const ServerPost& post) { return post.id == id; });
}

// Newest first and without regard to a viewer. The pointers lead to stored posts and end with
// removePost.
std::vector<const ServerPost*> ServerState::posts() const {
    std::vector<const ServerPost*> newestFirst;
    for (auto post = _posts.rbegin(); post != _posts.rend(); ++post) {
        newestFirst.push_back(&*post);
    }
    return newestFirst;
}

ServerArticle& ServerState::addArticle(const QString& authorId, const QString& title, const QString& body) {
    ServerArticle article;
    article.id = newId();
    article.authorId = authorId;
    article.title = title;
    article.body = body;
    article.createdAt = QDateTime::currentDateTimeUtc();
    _articles.push_back(std::move(article));
    return _articles.back();
}

std::vector<const ServerArticle*> ServerState::articles() const {
    std::vector<const ServerArticle*> newestFirst;
    for (auto article = _articles.rbegin(); article != _articles.rend(); ++article) {
        newestFirst.push_back(&*article);
    }
    return newestFirst;
}

// An unknown author still gets an "author" object, with an empty handle and display name, so
// readers find the same shape.
Json ServerState::articleRow(const ServerArticle& article) const {
    const auto author = user(article.authorId);
    Json row{{"id", article.id.toStdString()},
             {"authorId", article.authorId.toStdString()},
             {"author",
              {{"id", article.authorId.toStdString()},
               {"handle", author ? author->handle.toStdString() : std::string()},
               {"displayName", author ? author->displayName.toStdString() : std::string()},
               {"avatarUrl", nullptr}}},
             {"title", article.title.toStdString()},
             {"body", article.body.toStdString()},
             {"createdAt", isoUtc(article.createdAt).toStdString()}};
    if (!article.coverUrl.isEmpty()) {
        row["coverUrl"] = article.coverUrl.toStdString();
    }
    return row;
}

// Builds a post as viewerId sees it, with counts, the viewer's own marks and, for a repost or
// quote, the source post nested inside. It calls itself once for a source that the viewer can see.
Json ServerState::postRow(const ServerPost& post, const QString& viewerId) const {
    Json row = toJson(post);
    const auto author = user(post.authorId);
    row["author"] = Json{{"id", post.authorId.toStdString()},
                         {"handle", author ? author->handle.toStdString() : std::string()},
                         {"displayName", author ? author->displayName.toStdString() : std::string()},
                         {"avatarUrl", nullptr}};
    // Real likes are added to a preset base: 2 likers on a base of 100 give 102. The view count
    // below works the same way, with impression keys for likers.
    row["likesCount"] = static_cast<qint64>(post.likedBy.size()) + post.baseLikes;
    row["commentsCount"] = post.comments.size();
    row["liked"] = post.likedBy.contains(viewerId);
    row["bookmarked"] = post.bookmarkedBy.contains(viewerId);
    row["viewCount"] = post.baseViews + static_cast<qint64>(post.impressionKeys.size());
    row["visibility"] = post.visibility.toStdString();
    row["replyPolicy"] = post.replyPolicy.toStdString();
    row["pinned"] = post.pinned;
    // The author does not see the reason their own post was recommended.
    if (!post.recommendationReason.isEmpty() && post.authorId != viewerId) {
        row["recommendationReason"] = post.recommendationReason.toStdString();
    }
    if (post.boost) {
        row["boost"] = *post.boost;
    }
    // A repost counts and marks what its source gathered.
    const QString interactionId =
        post.postType == u"repost" && !post.sourcePostId.isEmpty() ? post.sourcePostId : post.id;
    row["repostsCount"] = resharesOf(interactionId, QStringLiteral("repost"));
    row["quotesCount"] = resharesOf(interactionId, QStringLiteral("quote"));
    row["reposted"] = repostOf(viewerId, interactionId) != nullptr;
    if (!post.sourcePostId.isEmpty()) {
        // Searched here because post() is not const and cannot be called from this method.
        const auto source = std::find_if(_posts.begin(), _posts.end(), [&](const ServerPost& held) {
            return held.id == post.sourcePostId;
        });
        if (source != _posts.end() && canSee(*source, viewerId)) {
            // Works on a copy with its own source cleared, so nesting stops after one level: a
            // quote of a quote shows the first source without the second. Even posts that name
            // each other cannot recurse without end.
            ServerPost original = *source;
            original.sourcePostId.clear();
            original.postType = QStringLiteral("original");
            row["sourcePost"] = postRow(original, viewerId);
        } else {
            row["sourceUnavailable"] = true;
            // A repost names its source even when that can no longer be read.
            if (post.postType == u"repost") {
                ServerPost stub;
                stub.id = post.sourcePostId;
                const auto removed = _removedPosts.find(post.sourcePostId);
                // A removed source has its author and time from the tombstone. Otherwise, as when
                // the source exists but is hidden from the viewer, the reposter's id and the
                // repost's time are used, so the hidden author is not given away.
                stub.authorId = removed != _removedPosts.end() ? removed->second.authorId : post.authorId;
                stub.createdAt = removed != _removedPosts.end() ? removed->second.createdAt : post.createdAt;
                stub.body = QStringLiteral("原动态已删除或暂不可查看");
                Json source = toJson(stub);
                const auto author = user(stub.authorId);
                source["author"] = Json{{"id", stub.authorId.toStdString()},
                                        {"handle", author ? author->handle.toStdString() : std::string()},
                                        {"displayName", author ? author->displayName.toStdString() : "用户"},
                                        {"avatarUrl", nullptr}};
                row["sourcePost"] = source;
            }
        }
    }
    Json images = Json::array();
    for (const ServerImage& image : post.images) {
        images.push_back(toJson(image));
    }
    row["images"] = images;
    return row;
}

// The comment does not supply its post's id, so the caller passes it in. canDelete is true just
// for the comment's own author, and a parent or sticker appears only when the comment has one.
Json ServerState::commentRow(const ServerComment& comment, const QString& postId,
                             const QString& viewerId) const {
    const auto author = user(comment.authorId);
    Json row{{"id", comment.id.toStdString()},
             {"postId", postId.toStdString()},
             {"authorId", comment.authorId.toStdString()},
             {"author", Json{{"id", comment.authorId.toStdString()},
                             {"handle", author ? author->handle.toStdString() : std::string()},
                             {"displayName", author ? author->displayName.toStdString() : std::string()}}},
             {"body", comment.body.toStdString()},
             {"likesCount", comment.likedBy.size()},
             {"liked", comment.likedBy.contains(viewerId)},
             {"canDelete", comment.authorId == viewerId},
             {"createdAt", isoUtc(comment.createdAt).toStdString()}};
    if (comment.parentId) {
        row["parentId"] = comment.parentId->toStdString();
    }
    if (comment.stickerId) {
        row["sticker"] = Json{{"id", comment.stickerId->toStdString()}};
    }
    return row;
}

// Stores a notification under the next sequence of its recipient. A given id or valid time is kept
// and a missing one filled in, but a given sequence is overwritten.
ServerNotification& ServerState::addNotification(ServerNotification notification) {
    qint64 latest = 0;
    for (const ServerNotification& held : _notifications) {
        // Numbering is per recipient: one who already has 1 and 2 gets 3, while a newcomer starts
        // at 1.
        latest = held.recipientId == notification.recipientId ? std::max(latest, held.sequence) : latest;
    }
    notification.id = notification.id.isEmpty() ? newId() : notification.id;
    notification.sequence = latest + 1;
    if (!notification.createdAt.isValid()) {
        notification.createdAt = QDateTime::currentDateTimeUtc();
    }
    // One counter serves all recipients, so a notification for one user also raises the revision
    // that inboxState reports to the others.
    ++_inboxRevision;
    _notifications.push_back(std::move(notification));
    return _notifications.back();
}

std::vector<const ServerNotification*> ServerState::notificationsOf(const QString& recipientId) const {
    std::vector<const ServerNotification*> newestFirst;
    for (auto held = _notifications.rbegin(); held != _notifications.rend(); ++held) {
        if (held->recipientId == recipientId) {
            newestFirst.push_back(&*held);
        }
    }
    // The caller of addNotification gets a reference that can change the sequence, so position
    // alone does not settle the order. The stable sort leaves equal sequences with the later
    // stored one first.
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const auto* a, const auto* b) { return a->sequence > b->sequence; });
    return newestFirst;
}

// An empty list of ids means all of the recipient's notifications. Ids that belong to someone else
// are passed over.
void ServerState::readNotifications(const QString& recipientId, const std::vector<QString>& ids) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (ServerNotification& held : _notifications) {
        // Those read before keep their first time and do not raise the revision: marking three
        // unread ones adds 3, and repeating the call adds nothing.
        if (held.recipientId == recipientId && !held.readAt.isValid() &&
            (ids.empty() || std::find(ids.begin(), ids.end(), held.id) != ids.end())) {
            held.readAt = now;
            ++_inboxRevision;
        }
    }
}

// Sums up one recipient's inbox; with no notifications the latest sequence is "0" and the unread
// count 0, while the revision is the shared counter.
Json ServerState::inboxState(const QString& recipientId) const {
    qint64 latest = 0;
    int unread = 0;
    for (const ServerNotification& held : _notifications) {
        if (held.recipientId == recipientId) {
            latest = std::max(latest, held.sequence);
            unread += held.readAt.isValid() ? 0 : 1;
        }
    }
    return Json{{"latestSequence", std::to_string(latest)},
                {"revision", std::to_string(_inboxRevision)},
                {"unreadCount", unread}};
}

QString isoUtc(const QDateTime& time) {
    // Converted to UTC first, so times print with a trailing Z and milliseconds whatever zone they
    // were stored in.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Images are left out when unset, so a reader must allow for the missing members.
Json toJson(const ServerUser& user) {
    Json json{{"id", user.id.toStdString()},
              {"handle", user.handle.toStdString()},
              {"displayName", user.displayName.toStdString()},
              {"paid", user.paid}};
    if (!user.avatarUrl.isEmpty()) {
        json["avatarUrl"] = user.avatarUrl.toStdString();
    }
    if (!user.backgroundUrl.isEmpty()) {
        json["backgroundUrl"] = user.backgroundUrl.toStdString();
    }
    return json;
}

Json toJson(const ServerImage& image) {
    Json json{{"id", image.id.toStdString()},     {"purpose", image.purpose.toStdString()},
              {"name", image.name.toStdString()}, {"contentType", image.contentType.toStdString()},
              {"byteSize", image.byteSize},       {"sha256", image.sha256.toStdString()}};
    if (!image.downloadUrl.isEmpty()) {
        json["downloadUrl"] = image.downloadUrl.toStdString();
    }
    if (!image.posterUrl.isEmpty()) {
        json["posterUrl"] = image.posterUrl.toStdString();
    }
    return json;
}

// The caller supplies the actor, since this function has no access to the stored users.
Json toJson(const ServerNotification& notification, const ServerUser& actor) {
    Json json{{"id", notification.id.toStdString()},
              {"kind", notification.kind.toStdString()},
              {"sequence", std::to_string(notification.sequence)},
              {"actor", Json{{"id", actor.id.toStdString()},
                             {"handle", actor.handle.toStdString()},
                             {"displayName", actor.displayName.toStdString()}}},
              {"createdAt", isoUtc(notification.createdAt).toStdString()}};
    // The pairs hold pointers to avoid copying the texts. std::pair deduces const char* for the
    // names, which gives the entries one type despite their different lengths.
    for (const auto& [key, value] :
         {std::pair{"postId", &notification.postId}, std::pair{"commentId", &notification.commentId},
          std::pair{"chatId", &notification.chatId}, std::pair{"messageId", &notification.messageId},
          std::pair{"body", &notification.body}}) {
        if (!value->isEmpty()) {
            json[key] = value->toStdString();
        }
    }
    if (notification.readAt.isValid()) {
        json["readAt"] = isoUtc(notification.readAt).toStdString();
    }
    return json;
}

// The part of a chat that is the same for each viewer; chatRow adds the rest.
Json toJson(const ServerChat& chat) {
    Json members = Json::array();
    for (const auto& id : chat.memberIds) {
        members.push_back(id.toStdString());
    }
    Json json = {{"id", chat.id.toStdString()},
                 {"kind", chat.kind.toStdString()},
                 {"title", chat.title.toStdString()},
                 {"memberIds", members},
                 {"lastSequence", std::to_string(chat.lastSequence())}};
    return json;
}

namespace {

// chatId is that of the message being sent out. An attachment inside a forwarded bundle therefore
// names the chat that received the forward, not the one it came from.
Json attachmentJson(const ServerAttachment& attachment, const QString& chatId) {
    Json json{{"id", attachment.id.toStdString()},
              {"chatId", chatId.toStdString()},
              {"name", attachment.name.toStdString()},
              {"kind", attachment.kind.toStdString()},
              {"contentType", attachment.contentType.toStdString()},
              {"sha256", attachment.sha256.toStdString()},
              {"byteSize", attachment.byteSize}};
    // Left out when unknown, so that a missing length is not read as 0 seconds.
    if (attachment.durationSeconds) {
        json["durationSeconds"] = *attachment.durationSeconds;
    }
    return json;
}

Json replyJson(const ServerReply& reply) {
    return Json{{"messageId", reply.messageId.toStdString()},
                {"senderId", reply.senderId.toStdString()},
                {"displayName", reply.displayName.toStdString()},
                {"body", reply.body.toStdString()},
                {"attachmentName",
                 reply.attachmentName.isEmpty() ? Json(nullptr) : Json(reply.attachmentName.toStdString())}};
}

Json bundleJson(const ServerForwardBundle& bundle, const QString& chatId) {
    Json items = Json::array();
    for (const ServerForwardEntry& entry : bundle.entries) {
        Json item{{"sender", Json{{"id", entry.senderId.toStdString()},
                                  {"handle", entry.senderHandle.toStdString()},
                                  {"displayName", entry.senderDisplayName.toStdString()},
                                  {"avatarUrl", entry.senderAvatarUrl.isEmpty()
                                                    ? Json(nullptr)
                                                    : Json(entry.senderAvatarUrl.toStdString())}}},
                  {"body", entry.text.toStdString()},
                  {"createdAt", isoUtc(entry.createdAt).toStdString()}};
        if (entry.attachment) {
            item["attachment"] = attachmentJson(*entry.attachment, chatId);
        }
        if (entry.reply) {
            item["reply"] = replyJson(*entry.reply);
        }
        items.push_back(std::move(item));
    }
    return Json{{"title", bundle.title.toStdString()}, {"items", std::move(items)}};
}

}  // namespace

// Writes the members in two stages: first those that a recalled message still shows, such as
// sender, sequence and systemEvent, then its contents. A new member that carries content belongs
// after the redacted check.
Json toJson(const ServerMessage& message, const QString& chatId) {
    // "text" stays for older readers; clients read "body".
    Json json{{"state", "local_server"},
              {"id", message.id.toStdString()},
              {"chatId", chatId.toStdString()},
              {"sequence", std::to_string(message.sequence)},
              {"senderId", message.senderId.toStdString()},
              {"body", message.text.toStdString()},
              {"text", message.text.toStdString()},
              {"redacted", message.redacted},
              {"createdAt", isoUtc(message.createdAt).toStdString()}};
    if (message.e2ee) {
        json["e2ee"] = true;
    }
    // Uses the names stored at sending; without a handle, readers have just senderId to go by.
    if (!message.senderHandle.isEmpty()) {
        json["sender"] = Json{{"id", message.senderId.toStdString()},
                              {"handle", message.senderHandle.toStdString()},
                              {"displayName", message.senderDisplayName.toStdString()}};
    }
    if (message.forwarded) {
        json["forwarded"] = true;
    }
    if (!message.systemEvent.isEmpty()) {
        json["systemEvent"] = message.systemEvent.toStdString();
    }
    // A recalled message keeps nothing of what it carried.
    if (message.redacted) {
        return json;
    }
    if (!message.attachments.empty()) {
        Json attachments = Json::array();
        for (const ServerAttachment& attachment : message.attachments) {
            attachments.push_back(attachmentJson(attachment, chatId));
        }
        json["attachments"] = attachments;
        // A lone attachment is also named on its own, as the service sends it;
        // the per-attachment message actions read that one.
        if (message.attachments.size() == 1) {
            // With two or more attachments this member is absent and readers must use
            // "attachments".
            json["attachment"] = attachments.front();
        }
    }
    if (message.reply) {
        json["reply"] = replyJson(*message.reply);
    }
    if (message.forwardBundle) {
        json["forwardBundle"] = bundleJson(*message.forwardBundle, chatId);
    }
    if (message.call) {
        json["call"] = callJson(*message.call);
    }
    return json;
}

// Gives the number of members and not their ids; groupRow adds the settings and the viewer's role.
Json toJson(const ServerGroup& group) {
    return Json{{"id", group.id.toStdString()},
                {"name", group.name.toStdString()},
                {"memberCount", group.memberIds.size()}};
}

Json toJson(const ServerPost& post) {
    Json json{{"id", post.id.toStdString()},
              {"authorId", post.authorId.toStdString()},
              {"body", post.body.toStdString()},
              {"postType", post.postType.toStdString()},
              {"createdAt", isoUtc(post.createdAt).toStdString()}};
    // Present for a repost or a quote. The bare id stays even when postRow cannot show the source.
    if (!post.sourcePostId.isEmpty()) {
        json["sourcePostId"] = post.sourcePostId.toStdString();
    }
    return json;
}

}  // namespace corvena::testserver
