#pragma once

#include <QDateTime>
#include <QString>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

struct ServerUser {
    QString id;
    QString handle;
    QString displayName;
    bool paid = false;
    QString bio;
    QString avatarUrl;      // empty: none
    QString backgroundUrl;  // empty: none
    int listingSlots = 3;   // groups of theirs the public directory may show
};

struct ServerSession {
    QString token;
    QString userId;
    QDateTime expiresAt;  // UTC
    // What the login devices list tells of it ("platform", "device_label", "app_version", …).
    std::map<std::string, std::string> device;
};

// A stored file a message carries; its bytes live in the object store.
struct ServerAttachment {
    QString id;
    QString name;
    QString kind;  // "image", "file", "video", "audio"
    QString contentType;
    QString sha256;  // lower-case hex
    qint64 byteSize = 0;
    std::optional<qint64> durationSeconds;  // voice messages and videos
};

// What a reply shows of the message it answers, as it was when sent.
struct ServerReply {
    QString messageId;
    QString senderId;
    QString displayName;
    QString body;
    QString attachmentName;  // empty: none
};

// One message copied into a forwarded record, as it stood when forwarded.
struct ServerForwardEntry {
    QString senderId;
    QString senderHandle;
    QString senderDisplayName;
    QString senderAvatarUrl;  // empty: none
    QString text;
    QDateTime createdAt;  // UTC
    // Copied along: it belongs to the chat that carries the record.
    std::optional<ServerAttachment> attachment;
    std::optional<ServerReply> reply;
};

// Several messages forwarded together as one card.
struct ServerForwardBundle {
    QString title;
    std::vector<ServerForwardEntry> entries;  // in the order forwarded
};

// A call stored as a message; the message's sender placed it.
struct ServerCallRecord {
    QString callId;              // version-4 UUID
    QString kind;                // "audio" or "video"
    QString outcome;             // "completed", "missed", "rejected", "cancelled" or "not_connected"
    qint64 durationSeconds = 0;  // only a completed call lasts
};

struct ServerMessage {
    QString id;
    qint64 sequence = 0;
    QString senderId;
    QString text;
    QDateTime createdAt;    // UTC
    bool redacted = false;  // recalled by its sender
    std::vector<ServerAttachment> attachments;
    std::optional<ServerReply> reply;
    // The sender's profile as it stood when the message was sent; empty for
    // an unknown sender.
    QString senderHandle;
    QString senderDisplayName;
    // Sealed for the devices: the body stays empty and the rows say "e2ee".
    bool e2ee = false;
    bool forwarded = false;
    std::optional<ServerForwardBundle> forwardBundle;
    std::optional<ServerCallRecord> call;
    // A line of the service itself: "group_member_joined", "group_meeting_started",
    // "group_meeting_ended" or "chat_encryption_changed"; empty for a member's message.
    QString systemEvent;
};

struct ServerEncryption {
    QString mode = QStringLiteral("standard");  // or "e2ee"
    int version = 0;
};

struct ServerChat {
    QString id;
    QString kind;  // "direct", "group" or "channel"
    QString title;
    std::vector<QString> memberIds;
    std::vector<ServerMessage> messages;         // ascending sequence
    QDateTime createdAt;                         // UTC
    bool writable = true;                        // members may post
    std::optional<ServerEncryption> encryption;  // none: never set
    std::map<QString, qint64> readSequences;     // member id -> highest sequence read
    qint64 clearedSequence = 0;                  // messages up to here were cleared for all
    std::map<QString, qint64> hiddenThrough;     // member id -> sequence a direct chat is hidden through

    bool hasMember(const QString& userId) const;
    qint64 lastSequence() const { return messages.empty() ? 0 : messages.back().sequence; }
    ServerMessage* message(const QString& messageId);
    qint64 readSequenceOf(const QString& userId) const;
};

struct ServerGroupInvite {
    QString id;
    QString inviterId;
    QString token;
    std::optional<QString> inviteeId;
    QString status = QStringLiteral("pending");
    bool requiresApproval = false;
    QDateTime createdAt;  // UTC
    QDateTime expiresAt;  // UTC; invalid: never
    QDateTime actedAt;    // UTC; invalid: not yet
    QString actedBy;
};

struct ServerJoinRequest {
    QString id;
    QString requesterId;
    QString inviteId;
    QString status = QStringLiteral("pending");
    QDateTime createdAt;   // UTC
    QDateTime reviewedAt;  // UTC; invalid: not yet
    QString reviewedBy;
};

struct ServerGroup {
    QString id;
    QString name;
    std::vector<QString> memberIds;
    QString description;
    QString chatId;   // empty: the group has no chat here
    QString ownerId;  // empty: no member owns it
    // What the group routes keep besides: roles, mutes and bans of members,
    // the profile, the member rules, invitations and join requests. The
    // revision rises with every change of who may do what.
    std::set<QString> adminIds;
    std::set<QString> mutedIds;
    std::set<QString> bannedIds;
    QString visibility = QStringLiteral("public");
    QString handle;  // empty: none
    QString avatarUrl;
    bool joinRequiresApproval = false;
    qint64 maxMembers = 2000;
    Json memberPermissions = Json::object();
    qint64 slowModeSeconds = 0;
    qint64 revision = 0;
    std::vector<ServerGroupInvite> invites;
    std::vector<ServerJoinRequest> joinRequests;
    // The public directory: listed by the owner, suspended by the platform.
    bool listed = false;
    bool listingSuspended = false;
    QString listingReason;
};

// A file of the social media store (a post's picture); its bytes live in the object store.
struct ServerImage {
    QString id;
    QString purpose = QStringLiteral("post");
    QString name;
    QString contentType;
    QString sha256;  // lower-case hex
    qint64 byteSize = 0;
    QString downloadUrl;  // a video's address on the media host; empty for a picture
    QString posterUrl;    // a video's first picture on the media host; empty when it has none
};

struct ServerComment {
    QString id;
    QString authorId;
    QString body;
    QDateTime createdAt;  // UTC
    std::optional<QString> parentId;
    std::optional<QString> stickerId;
    std::set<QString> likedBy;
};

struct ServerPost {
    QString id;
    QString authorId;
    QString body;
    QString postType = QStringLiteral("original");
    QString sourcePostId;  // empty unless a reshare
    QDateTime createdAt;   // UTC
    std::set<QString> likedBy;
    std::set<QString> bookmarkedBy;
    std::vector<ServerImage> images;
    std::vector<ServerComment> comments;            // oldest first
    QString visibility = QStringLiteral("public");  // "public", "followers", "friends", "private"
    QString replyPolicy = QStringLiteral("everyone");
    bool pinned = false;
    QString recommendationReason;      // shown to readers other than the author; empty: none
    std::set<QString> impressionKeys;  // one view per key
    qint64 baseViews = 0;              // views counted before the demo began
    qint64 baseLikes = 0;
    std::optional<Json> boost;  // the boost decoration as sent
};

// A reader's "not interested": the post itself, or its author in the recommended feed.
struct ServerFeedback {
    QString userId;
    QString postId;
    QString kind;  // "post" or "author"
    QString authorId;
};

struct ServerArticle {
    QString id;
    QString authorId;
    QString title;
    QString body;
    QString coverUrl;     // empty: none
    QDateTime createdAt;  // UTC
};

// One entry of a user's notification inbox.
struct ServerNotification {
    QString id;
    QString recipientId;
    qint64 sequence = 0;  // per recipient, rising
    QString kind;         // "follow", "post_like", "post_comment", "message_reply", "mention", "system"
    QString actorId;
    QString postId;
    QString commentId;
    QString chatId;
    QString messageId;
    QString body;
    QDateTime createdAt;  // UTC
    QDateTime readAt;     // UTC; invalid while unread
};

// Why a change was refused; the routes turn it into their status.
enum class Refusal {
    none,
    unknownChat,
    notMember,
    readOnly,
    unknownMessage,
    notSender,
};

// The chat and message a change touched, or why it was refused.
struct ChatChange {
    Refusal refusal = Refusal::none;
    ServerChat* chat = nullptr;
    ServerMessage* message = nullptr;

    explicit operator bool() const { return refusal == Refusal::none; }
};

// What the e-mail verification and CAPTCHA routes answer; tests change it.
struct VerificationSettings {
    bool emailRequired = true;
    int cooldownSeconds = 60;
    qint64 tokenLifetimeSeconds = 600;
    bool captchaEnabled = false;
    QString captchaRegion = QStringLiteral("cn");
    QString captchaPrefix;
    QString captchaSceneId;
    // A CAPTCHA parameter the server turns down with 400 "人机验证失败".
    QString rejectedCaptchaParam;
};

// The little world the test server answers about: users, their sessions,
// chats with members, messages and read positions, groups, who follows and
// blocks whom, and posts. Routes read and change it; the rules of who may do
// what live here so that every route applies the same ones.
class ServerState {
public:
    const ServerUser& addUser(const QString& handle, const QString& displayName);
    // A bearer token for the user, valid for `lifetime` seconds; `token`
    // empty: a new one (the same account may hold one token on several servers).
    const ServerSession& createSession(const QString& userId, qint64 lifetimeSeconds = 30 * 24 * 3600,
                                       const QString& token = {});
    void revokeSession(const QString& token);
    // Ends every session of the user except the one holding `keepToken`.
    void revokeOtherSessions(const QString& userId, const QString& keepToken);
    // The user's unexpired sessions, oldest token first; and what a login device tells of itself.
    std::vector<ServerSession> sessionsOf(const QString& userId) const;
    void describeSession(const QString& token, std::map<std::string, std::string> device);
    // What the client's request headers told of its device; keys it left out keep their value.
    void noteSessionDevice(const QString& token, const std::map<std::string, std::string>& device);

    std::optional<ServerUser> user(const QString& id) const;
    void setBio(const QString& userId, const QString& bio);
    void setDisplayName(const QString& userId, const QString& displayName);
    void setHandle(const QString& userId, const QString& handle);
    void setImages(const QString& userId, const QString& avatarUrl, const QString& backgroundUrl);
    std::vector<ServerUser> users() const;
    // The session of an unexpired token.
    std::optional<ServerSession> session(const QString& token) const;
    // Whether the user holds any unexpired session.
    bool hasSession(const QString& userId) const;

    // A new chat; `id` empty: a fresh one.
    ServerChat& addChat(const QString& kind, const QString& title, std::vector<QString> memberIds,
                        const QString& id = {});
    void removeChat(const QString& id);
    // Seeds a message without the membership rules; throws for an unknown chat.
    ServerMessage& addMessage(const QString& chatId, const QString& senderId, const QString& text);
    // A server that misplaces a message: a copy of it, same id and sender,
    // next in another chat's sequence; throws for an unknown chat.
    ServerMessage& copyMessageInto(const QString& chatId, const ServerMessage& message);
    ServerChat* chat(const QString& id);
    std::vector<const ServerChat*> chatsOf(const QString& userId) const;

    // A member's new message, next in the chat's sequence.
    ChatChange postMessage(const QString& chatId, const QString& senderId, const QString& text);
    // What forwarding `messages` of `source` together carries: a title
    // naming the source chat and a copy of each message.
    ServerForwardBundle forwardBundleOf(const ServerChat& source,
                                        const std::vector<const ServerMessage*>& messages) const;
    // The sender empties their own message for good.
    ChatChange recallMessage(const QString& chatId, const QString& messageId, const QString& userId);
    // The message of a chat the user belongs to, or why there is none.
    ChatChange memberMessage(const QString& chatId, const QString& userId, const QString& messageId);
    // Raises the member's read position to the message; never lowers it.
    ChatChange markRead(const QString& chatId, const QString& userId, const QString& messageId);
    // The chat as a member sees it: the members' read positions, the peer of
    // a direct chat and the newest message.
    Json chatRow(const ServerChat& chat, const QString& viewerId) const;

    ServerGroup& addGroup(const QString& name, std::vector<QString> memberIds);
    std::vector<const ServerGroup*> groupsOf(const QString& userId) const;
    // Every group, in the order they were made.
    std::vector<const ServerGroup*> allGroups() const {
        std::vector<const ServerGroup*> all;
        for (const auto& group : _groups) {
            all.push_back(&group);
        }
        return all;
    }
    // The group as a member sees it: with the member's role when it has a chat.
    Json groupRow(const ServerGroup& group, const QString& viewerId) const;

    // --- Groups with members, roles, invitations and join requests
    // (server_state_groups.cpp) ---
    // A group with its chat, owned by `ownerId`.
    ServerGroup& createGroup(const QString& ownerId, const QString& name, const QString& description,
                             const QString& visibility);
    ServerGroup* group(const QString& id);
    ServerGroup* groupByHandle(const QString& handle);
    // "owner", "admin" or "member" of an active member; none for others and the banned.
    std::optional<QString> groupRole(const ServerGroup& group, const QString& userId) const;
    // The member's own access: role, mute, the rules of the group.
    Json groupAccessRow(const ServerGroup& group, const QString& userId) const;
    Json groupMemberRow(const ServerGroup& group, const QString& userId) const;
    // Adds to the group and its chat; a ban is lifted only by an unban.
    void addGroupMember(ServerGroup& group, const QString& userId);
    void removeGroupMember(ServerGroup& group, const QString& userId);
    void removeGroup(const QString& id);
    // The invitation of a token, with its group; none when unknown.
    std::pair<ServerGroup*, ServerGroupInvite*> inviteByToken(const QString& token);
    Json inviteRow(const ServerGroup& group, const ServerGroupInvite& invite) const;
    Json joinRequestRow(const ServerGroup& group, const ServerJoinRequest& request) const;
    // Every join request of the user, newest first, with its group.
    std::vector<std::pair<const ServerGroup*, const ServerJoinRequest*>> joinRequestsOf(
        const QString& userId) const;
    static QString newInviteToken();

    // --- Search and reports (server_state_search.cpp) ---
    // Public groups whose name or handle holds the query, case-insensitive.
    // A filed report, newest first in reportsOf.
    void addReport(const QString& reporterId, Json report);
    std::vector<Json> reportsOf(const QString& reporterId) const;

    void setFollowing(const QString& userId, const QString& targetId, bool following);
    void setBlocked(const QString& userId, const QString& targetId, bool blocked);
    bool follows(const QString& userId, const QString& targetId) const;
    bool blocks(const QString& userId, const QString& targetId) const;
    // {"following", "followedBy", "blocked", "mutual"} of the user towards the target.
    Json relationship(const QString& userId, const QString& targetId) const;
    std::size_t followerCount(const QString& userId) const;
    std::size_t followingCount(const QString& userId) const;

    // Which of the user's lists other users are refused (server_state_privacy.cpp).
    void setListsHidden(const QString& userId, bool followers, bool following);
    bool followersHidden(const QString& userId) const;
    bool followingHidden(const QString& userId) const;

    ServerPost& addPost(const QString& authorId, const QString& body);
    // A post listed after every other one.
    ServerPost& addOldestPost(const QString& authorId, const QString& body);
    ServerPost* post(const QString& id);
    void removePost(const QString& id);
    // A post that was held once and is deleted now.
    bool wasRemoved(const QString& id) const { return _removedPosts.contains(id); }
    // Newest first.
    std::vector<const ServerPost*> posts() const;
    // The post as the viewer sees it: its author, counters, the viewer's like and its images.
    Json postRow(const ServerPost& post, const QString& viewerId) const;
    // --- Post audiences, reshares and feedback (server_state_posts.cpp) ---
    // Whether the viewer may read the post: its audience and blocks.
    bool canSee(const ServerPost& post, const QString& viewerId) const;
    // Whether the viewer's feedback keeps the post out of the viewer's feed of `filter`.
    bool hiddenByFeedback(const ServerPost& post, const QString& viewerId, const QString& filter) const;
    void setFeedback(const QString& userId, const QString& postId, const QString& kind, bool active);
    // The user's repost of the source, if any.
    const ServerPost* repostOf(const QString& userId, const QString& sourceId) const;
    // A repost (body empty) or a quote of the source by the user; a second
    // repost of the same source answers the first.
    ServerPost& reshare(const QString& userId, const QString& sourceId, const QString& kind,
                        const QString& body);
    // Removes the user's reposts of the source; how many there were.
    int withdrawRepost(const QString& userId, const QString& sourceId);
    // Pins the author's post, taking the mark off the author's other posts.
    void setPinned(ServerPost& post, bool pinned);
    // Counts one view per impression key.
    void recordImpression(ServerPost& post, const QString& key);
    std::size_t resharesOf(const QString& sourceId, const QString& kind) const;
    // The viewer's like state and counters of the post (the source of a repost).
    Json interactionsRow(const ServerPost& post, const QString& viewerId) const;

    // A comment as the viewer sees it, with its author.
    Json commentRow(const ServerComment& comment, const QString& postId, const QString& viewerId) const;

    ServerArticle& addArticle(const QString& authorId, const QString& title, const QString& body);
    // Newest first.
    std::vector<const ServerArticle*> articles() const;
    // The article with its author.
    Json articleRow(const ServerArticle& article) const;

    // A new unread entry at the end of the recipient's inbox; `kind` and the
    // ids it names are the caller's to keep consistent.
    ServerNotification& addNotification(ServerNotification notification);
    // The recipient's entries, newest first.
    std::vector<const ServerNotification*> notificationsOf(const QString& recipientId) const;
    // Marks the recipient's entries with these ids read (all when `ids` is empty).
    void readNotifications(const QString& recipientId, const std::vector<QString>& ids);
    // {"latestSequence", "revision", "unreadCount"} of the recipient's inbox.
    Json inboxState(const QString& recipientId) const;

    // --- App content and the inbox's extras (server_state_notifications.cpp) ---
    // The official announcement every account's app content carries; none: no announcement.
    void setAnnouncement(std::optional<Json> announcement) { _announcement = std::move(announcement); }
    // The brand campaigns every account's app content lists.
    void setAppCampaigns(Json campaigns) { _appCampaigns = std::move(campaigns); }
    // The directory's card columns the app content names (1 to 3; other values are the app's to read).
    void setPublicGroupColumns(int columns) { _publicGroupColumns = columns; }
    // The answer of GET /v1/app/content.
    Json appContent() const;
    // A pending join request of the user in the group, asked at `createdAt`.
    ServerJoinRequest& addJoinRequest(ServerGroup& group, const QString& requesterId,
                                      const QDateTime& createdAt);
    // The service's notification assistant: a channel of the user and the
    // assistant's own account, which chat rows name as the channel's peer.
    static constexpr const char* kNotificationAssistantId = "00000000-0000-4000-8000-000000000001";
    ServerChat& addNotificationAssistantChat(const QString& userId);

    VerificationSettings& verification() { return _verification; }

    static QString newId();

    // Memberships (server_state_payments.cpp): the users' tiers and the tier catalogue.
    void setMembership(const QString& userId, const QString& tierId, const QDateTime& endsAt);
    // The badge answer for a user: {"tierId", "endsAt"}; "free" without a membership in force.
    Json membershipBadge(const QString& userId) const;
    void setMembershipCatalog(Json tiers);
    Json membershipCatalog() const;
    // Membership orders. The same user and idempotency key always give the same order;
    // an unknown tier or period throws std::invalid_argument. Checkout links name the
    // checkout host with the path "/submit.php" and the order id in the query.
    Json createMembershipOrder(const QString& userId, const QString& tierId,
                               const std::optional<QString>& periodCode, const QString& method,
                               const QString& idempotencyKey);
    // The user's order, or nullptr.
    Json* membershipOrder(const QString& userId, const QString& orderId);
    // Newest first.
    std::vector<Json> membershipOrders(const QString& userId) const;
    void setMembershipOrderStatus(const QString& orderId, const QString& status);
    // {"active", "tierId", "endsAt", "displayName"} of a membership bought through an order and
    // still in force; {"active": false} otherwise.
    Json paidMembership(const QString& userId) const;
    // Coin recharge orders, keyed the same way; the body as the client sent it.
    Json createCoinOrder(const QString& userId, const Json& body);
    Json* coinOrder(const QString& userId, const QString& orderId);
    std::vector<Json> coinOrders(const QString& userId) const;
    Json coinConfig() const { return _coinConfig; }
    void setCoinConfig(Json config) { _coinConfig = std::move(config); }
    // What the checkout page does: a pending membership order puts its tier in force, a
    // pending coin order credits its coins. False for an unknown or settled order.
    bool payOrder(const QString& orderId);
    // The catalogue's payment methods and policies.
    Json paymentMethods() const { return _paymentMethods; }
    void setPaymentMethods(Json methods) { _paymentMethods = std::move(methods); }
    Json membershipPolicies() const { return _membershipPolicies; }
    void setCheckoutHost(const QString& host) { _checkoutHost = host; }
    const QString& checkoutHost() const { return _checkoutHost; }
    // The whole coins credited to the user by paid recharges.
    long long rechargedCoins(const QString& userId) const;

    // Meeting rights (server_state_me.cpp): each user's video quota in seconds and coins.
    struct MeetingQuota {
        qint64 includedSeconds = 0;
        qint64 purchasedSeconds = 0;
        qint64 usedSeconds = 0;
        qint64 coins = 0;
    };
    static constexpr qint64 kMeetingHourCoins = 600;
    void setMeetingQuota(const QString& userId, const MeetingQuota& quota);
    MeetingQuota meetingQuota(const QString& userId) const;
    // The "/v1/membership/current" and "/meeting-quota" answers; a bought membership in force
    // comes before the tier the user was given.
    Json membershipCurrent(const QString& userId) const;
    Json meetingQuotaJson(const QString& userId) const;
    // Buys video hours with coins; a key seen before answers its first
    // purchase again. Throws std::invalid_argument("金币不足") without coins.
    Json purchaseMeetingVideo(const QString& userId, int hours, const QString& key);

private:
    VerificationSettings _verification;
    std::map<QString, ServerUser> _users;
    std::map<QString, ServerSession> _sessions;
    std::list<ServerChat> _chats;  // a list: routes hold references while others are added
    std::vector<ServerGroup> _groups;
    std::map<QString, std::vector<Json>> _reports;
    std::set<std::pair<QString, QString>> _follows;  // (follower, followed)
    std::set<std::pair<QString, QString>> _blocks;   // (blocker, blocked)
    std::list<ServerPost> _posts;                    // oldest first
    std::list<ServerArticle> _articles;              // oldest first
    std::vector<ServerFeedback> _feedback;
    // Who wrote a removed post and when, so that its reposts can still name it.
    std::map<QString, ServerPost> _removedPosts;
    std::optional<Json> _announcement;
    Json _appCampaigns = Json::array();
    int _publicGroupColumns = 2;
    std::list<ServerNotification> _notifications;  // oldest first
    qint64 _inboxRevision = 0;
    std::map<QString, std::pair<bool, bool>> _hiddenLists;          // (followers, following)
    std::map<QString, std::pair<QString, QDateTime>> _memberships;  // user → (tier, ends at UTC)
    Json _membershipCatalog = Json::array();
    std::map<QString, MeetingQuota> _meetingQuotas;
    std::map<std::pair<QString, QString>, Json> _meetingPurchases;  // (user, key) → answer
    std::vector<Json> _membershipOrders;                            // oldest first, each with its "userId"
    std::vector<Json> _coinOrders;
    std::map<std::pair<QString, QString>, QString> _paymentKeys;  // (user, key) → order id
    std::map<QString, long long> _rechargedCoins;
    Json _coinConfig = Json::object();
    Json _paymentMethods = Json::array({{{"id", "alipay"}, {"name", "支付宝"}, {"configured", true}},
                                        {{"id", "wxpay"}, {"name", "微信支付"}, {"configured", true}}});
    Json _membershipPolicies = {{"membershipChange", "immediate_reset"}, {"membershipRefund", "disabled"}};
    QString _checkoutHost = QStringLiteral("pay.corvena.app");
};

Json toJson(const ServerUser& user);
Json toJson(const ServerChat& chat);
Json toJson(const ServerMessage& message, const QString& chatId);
Json toJson(const ServerGroup& group);
Json toJson(const ServerPost& post);
Json toJson(const ServerImage& image);
Json toJson(const ServerNotification& notification, const ServerUser& actor);
QString isoUtc(const QDateTime& time);

}  // namespace corvena::testserver
