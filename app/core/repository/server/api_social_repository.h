#pragma once

#include <qcoro/qcorotask.h>

#include <type_traits>

#include "core/repository/server/api_repository_state.h"

namespace corvena::repository::server {

// The server-backed repository of one signed-in account: builds and owns
// every per-account service, runs the account's timers, coalesces change
// notifications, follows the application lifecycle and tears everything
// down in order. After dispose every public operation fails with
// StateException "Repository is disposed" and no callback changes anything.
class ApiSocialRepository : public ApiRepositoryState {
    Q_OBJECT

public:
    static constexpr const char* kMissingSession = "API social mode requires an explicit session";
    static constexpr const char* kOriginsKey = "ruvex_api_origins_v1";
    static constexpr const char* kLastOriginKey = "ruvex_last_api_origin_v1";
    static constexpr const char* kDiagnosticsPrefix = "ruvex_cache_diagnostics_v1:";
    static constexpr std::chrono::milliseconds kDiagnosticsInterval{5000};
    static constexpr std::chrono::milliseconds kPresenceInterval{30000};
    static constexpr std::int64_t kAvatarCacheBytes = 67108864;  // 64 MiB
    // A connected resume refreshes the notification state at most this often.
    static constexpr std::chrono::seconds kResumeRefreshGap{300};

    // Throws std::invalid_argument(kMissingSession) when the client has no
    // access token, before any timer, listener or load starts. The
    // preferences must outlive the repository; the client is owned from now on.
    ApiSocialRepository(std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user,
                        PreferencesStore& preferences, ApiSocialRepositoryOptions options = {},
                        QObject* parent = nullptr);
    ~ApiSocialRepository() override;

    // The storage origin, ":" and the user id; every per-account key uses it.
    QString cacheNamespace() const override { return _namespace; }
    const QString& storageOrigin() const { return _storageOrigin; }
    const std::shared_ptr<api::RuvexApiClient>& client() const { return _client; }
    const api::ApiUser& user() const { return _user; }
    // The account's preferences (downloads of large attachments remember their files there).
    PreferencesStore& preferencesStore() const { return _preferences; }

    // The first collections load; then also the first feed load.
    QCoro::Task<void> homeLoadFuture();
    QCoro::Task<void> loadFuture();

    void didChangeAppLifecycleState(AppLifecycle::State state);

    // --- Interface members served by the base ---------------------------------
    std::optional<QString> accountId() const override { return _user.id(); }
    QString accountName() const override;
    std::optional<QString> accountHandle() const override;
    std::optional<QString> avatarUrl() const override { return _profileUser.avatarUrl(); }
    bool isLocalMode() const override { return false; }
    bool hasApiConnectionIssue() const override { return _hasApiConnectionIssue; }
    std::optional<QString> localPersistenceError() const override;
    std::optional<QString> persistenceError() const override { return localPersistenceError(); }
    bool isChatValidated(const QString& chatId) const override;
    bool canWriteChat(const QString& chatId) const override;
    int messageRevisionFor(const QString& chatId) const;
    media::ForwardQueue* forwardQueue() const override;
    media::AttachmentUploadQueue* attachmentUploadQueue() const override;
    media::PostPublishQueue* postPublishQueue() const override;
    calls::CallController* calls() const { return _calls.get(); }
    api::RealtimeTransport* realtimeTransport() const { return _realtime.get(); }
    void removeLinkPreview(const QString& url) override;
    std::optional<repository::LinkPreviewSnapshot> cachedLinkPreview(const QString& url) const override;

    // The plaza of a signed-in account offers everything its screens show.
    bool supportsServerFeed() const override { return true; }
    bool supportsFollowingFeed() const override { return true; }
    bool supportsBookmarks() const override { return true; }
    bool supportsPostInteractions() const override { return true; }
    bool supportsReshare() const override { return true; }
    bool supportsPostBoost() const override { return true; }
    bool supportsImageUpload() const override { return true; }

    QCoro::Task<void> refresh() override;
    QCoro::Task<void> loadMore(model::SocialCollection collection) override;
    QCoro::Task<void> refreshFeed() override;
    repository::PaginationStatus paginationFor(model::SocialCollection collection) const override;
    bool isLoading() const override;

    QList<model::ChatPreview> chats() const override;
    QList<model::GroupSummary> groups() const override;
    QList<model::FeedPost> posts() const override;
    QList<model::Message> messagesFor(const QString& chatId) const override;
    void openChat(const QString& chatId) override;
    repository::PaginationStatus messagePaginationFor(const QString& chatId) const override;
    QCoro::Task<void> loadOlderMessages(QString chatId) override;
    // The message reload of the chat (loadMessages).
    QCoro::Task<void> refreshChat(QString chatId) override;
    void setMessageViewport(const QString& viewKey, const QString& chatId,
                            const QStringList& visibleMessageIds) override;
    // Forgets what the view shows and writes pending history at once.
    void clearMessageViewport(const QString& viewKey) override;
    // Full load or sync of one chat; joins its running latest load.
    QCoro::Task<void> loadMessages(QString chatId);
    MessageSync& messageSync() const { return *_messageSync; }
    // Writes the chat's unwritten messages now and ends once they are on
    // disk; throws StateException with the save error when that write failed.
    // Whatever must wait until a message is stored (read receipts, envelope
    // acknowledgements) awaits this. Ends at once when the account keeps no
    // history (no secure store).
    QCoro::Task<void> flushHistory(QString chatId);
    // The encrypted history part; none without a secure store.
    ChatHistory* history() const { return _history.get(); }
    QCoro::Task<void> sendLocal(QString chatId, QString text,
                                std::optional<QString> replyToMessageId = std::nullopt) override;
    QCoro::Task<void> deleteLocalMessage(QString chatId, model::Message message) override;

    // --- Read positions, presence and the direct-message policy ----------------
    QCoro::Task<void> markVisibleMessageRead(QString chatId, QString messageId) override;
    std::optional<QString> readPositionErrorFor(const QString& chatId) const override;
    std::optional<BigInt> othersReadSequenceFor(const QString& chatId) const override;
    bool supportsReadPositions() const override;
    QCoro::Task<void> refreshPresence(QString chatId) override;
    QCoro::Task<void> refreshUserPresence(QString userId) override;
    bool userOnline(const QString& userId) const override;
    std::optional<bool> directOnline(const QString& chatId) const override;
    std::optional<IsoTime> directLastSeen(const QString& chatId) const override;

    // --- Chat settings and the chat directory ------------------------------------
    bool isChatMuted(const QString& chatId) const override;
    // Voice messages on this device: played, transcribed, the cached transcript.
    bool voicePlayed(const QString& chatId, const QString& messageId) const override;
    bool voiceTranscribed(const QString& chatId, const QString& messageId) const override;
    std::optional<chat::VoiceTranscript> voiceTranscriptCache(const QString& chatId,
                                                              const QString& messageId) const override;
    QCoro::Task<void> markVoicePlayed(QString chatId, QString messageId) override;
    QCoro::Task<void> markVoiceTranscribed(QString chatId, QString messageId);
    QCoro::Task<void> saveVoiceTranscriptCache(QString chatId, QString messageId, QString text,
                                               bool visible) override;
    // Asks the server to transcribe a voice message; its failures pass as they are.
    QCoro::Task<QString> transcribeVoice(QString chatId, QString messageId) override;
    bool isChatPinned(const QString& chatId) const override;
    QCoro::Task<void> setChatMuted(QString chatId, bool muted) override;
    QCoro::Task<void> setChatPinned(QString chatId, bool pinned) override;
    bool supportsUserDirectory() const override { return true; }
    QCoro::Task<Json> chatDirectory(QString query) override;
    QCoro::Task<void> refreshDirectPolicy(QString chatId) override;
    std::optional<model::DirectMessagePolicy> directPolicyFor(const QString& chatId) const override;
    std::optional<qint64> groupOnlineCount(const QString& chatId) const override;

    // --- Sending, recall, direct chats and navigation ---------------------------
    QCoro::Task<void> sendImageBatch(QString chatId, std::vector<repository::AttachmentDraft> images,
                                     QString caption, std::optional<QString> replyToMessageId) override;
    QCoro::Task<void> recallMessage(QString chatId, QString messageId) override;
    bool supportsRecall() const override { return true; }
    bool supportsAttachments() const override { return true; }
    // Queues one attachment; completes once it is queued.
    QCoro::Task<void> sendAttachment(QString chatId, repository::AttachmentDraft draft, QString caption = {},
                                     std::optional<QString> replyToMessageId = std::nullopt) override;
    bool supportsReplies() const override { return true; }

    // --- In-chat search and pinned messages --------------------------------------
    // The server's pages oldest first, an encrypted chat's (searched here)
    // newest first; a query of no or more than 100 code points finds nothing.
    QCoro::Task<repository::ProfilePage<model::Message>> searchMessages(
        QString chatId, QString query, std::optional<QString> cursor) override;
    QCoro::Task<void> refreshGroupPinnedMessage(QString chatId) override;
    QCoro::Task<void> setChatPinnedMessage(QString chatId, QString messageId, bool pinned) override;
    std::vector<repository::GroupPinnedMessage> groupPinnedRecordsForChat(
        const QString& chatId) const override;
    std::optional<model::Message> groupPinnedMessageForChat(const QString& chatId) const override;
    QCoro::Task<model::ChatPreview> createDirectChat(QString userId) override;
    // One creation in flight per user; later callers share it.
    QCoro::Task<model::ChatPreview> startDirectChat(QString userId);
    QCoro::Task<model::ChatPreview> resolveChatForNavigation(QString chatId) override;

    // --- Relationship lists and the lookup by handle ----------------------------
    QCoro::Task<repository::DirectoryPage> relations(model::RelationshipList list,
                                                     std::optional<QString> userId = std::nullopt,
                                                     std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<repository::DirectoryPage> lookupUser(QString handle) override;
    QCoro::Task<void> sendQueuedText(QString chatId, QString text, QString localId,
                                     std::optional<QString> replyToMessageId = std::nullopt) override;
    QCoro::Task<void> sendQueuedSticker(QString chatId, Json sticker, QString localId,
                                        std::optional<QString> replyToMessageId = std::nullopt) override;
    QCoro::Task<void> preparePendingMessage(QString chatId, QString localId) override;
    QCoro::Task<void> completePendingMessage(QString chatId, QString localId) override;
    QString pendingTextIdentity(const QString& chatId, const QString& localId) const override;
    model::ChatEncryptionState encryptionForChat(const QString& chatId) const override;
    // Clears the post composer's draft when the publication came from the
    // current composer session (`composerSession` is the publication's).
    QCoro::Task<void> _recoverComposerHandoff(std::optional<QString> composerSession);
    QString _composerSessionKey() const;

protected:
    QCoro::Task<model::ChatPreview> _createDirect(QString userId);
    // The guarded send of one text in the mode pinned for `sendKey`.
    QCoro::Task<model::Message> _sendTextMessage(QString chatId, QString text, QString sendKey,
                                                 std::optional<QString> replyToMessageId,
                                                 bool retainModePin = false);
    std::optional<model::MessageReply> _privateReply(const QString& chatId,
                                                     const std::optional<QString>& replyToMessageId) const;
    void _cancelDeferredOwnE2ee(const std::optional<QString>& messageId);
    QCoro::Task<model::ChatEncryptionState> _encryptionForSend(QString chatId, QString sendKey);
    QCoro::Task<void> _releaseEncryptionModePin(QString chatId, QString sendKey);
    QCoro::Task<void> _syncLegacyHiddenChats();
    // Puts a sent message into the chat's list; true when the list changed.
    bool _insertSentMessage(const QString& chatId, const model::Message& message);
    // After a text send: stops holding back its echo and, unless the
    // repository was disposed meanwhile, merges it into a chat the account
    // still belongs to. False when disposed.
    bool _takeSentText(const QString& chatId, const model::Message& sent);
    struct SendingState& sendingState();

private:
    QCoro::Task<model::Message> _sendTextBody(QString chatId, QString text, QString sendKey,
                                              std::optional<QString> replyToMessageId, bool retainModePin);
    QCoro::Task<void> _runDirectCreation(QString userId,
                                         std::shared_ptr<api::AsyncResult<model::ChatPreview>> flight);
    // One attempt of a send or a recall, run by the mutation runner.
    QCoro::Task<void> _sendLocalAttempt(QString chatId, QString trimmed,
                                        std::optional<QString> replyToMessageId, QString idempotencyKey);
    QCoro::Task<void> _recallAttempt(QString chatId, QString messageId);
    QCoro::Task<void> _uploadLegacyHiddenChats();
    void _replaceChatRow(const QString& chatId, const Json& row, bool atFront);

public:
    void toggleLike(const QString& postId) override;
    QString draftFor(const QString& key) const override;
    void setDraft(const QString& key, const QString& text) override;
    QCoro::Task<std::vector<repository::AttachmentDraft>> postDraftImages() override;
    QCoro::Task<void> setPostDraftImages(std::vector<repository::AttachmentDraft> drafts) override;
    QCoro::Task<void> clearPostDraftImages() override;
    QCoro::Task<void> flush() override;

    // How many tasks the repository started without waiting still run; they
    // outlive dispose, each stopping at its next await.
    int detachedRunning() const { return _detached.running(); }
    // Ends once none of them runs; safe to await after the repository is gone,
    // so whoever disposes it can wait before reusing its namespace.
    QCoro::Task<void> detachedIdle() const { return _detached.idle(); }

    // --- Plaza feed and post reads (api_repository_feed.cpp) --------------------
    QCoro::Task<void> selectFeedFilter(model::FeedFilter filter) override;
    QCoro::Task<void> searchFeed(QString text) override;
    model::FeedFilter feedFilter() const override;
    std::optional<QString> feedSearch() const override;
    QCoro::Task<model::FeedPost> fetchPost(QString postId) override;
    QCoro::Task<repository::ProfilePage<model::FeedPost>> profilePosts(
        QString userIdOrHandle, std::optional<QString> groupId,
        std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<repository::ProfilePage<model::FeedPost>> bookmarkedPosts(
        std::optional<QString> cursor) override;

    // --- Article list (api_repository_feed.cpp) ---------------------------------
    // No view reads it yet; a privacy change or a new link empties it and the
    // resynchronisation loads it again.
    QList<model::ArticleSummary> articles() const;
    repository::PaginationStatus articlePagination() const;
    qint64 articleGeneration() const;
    // The first page, joining a load that runs.
    QCoro::Task<void> _loadArticlePage();
    // The next page, when there is one and no load runs.
    QCoro::Task<void> loadMoreArticles();

    // --- Post interactions (api_repository_post_interactions.cpp) ---------------
    QCoro::Task<model::PostInteractions> setPostLiked(QString postId, bool liked) override;
    QCoro::Task<model::PostInteractions> postInteractions(QString postId) override;
    QCoro::Task<bool> setPostBookmarked(QString postId, bool bookmarked) override;
    QCoro::Task<bool> postBookmarked(QString postId) override;
    QCoro::Task<repository::ProfilePage<model::PostComment>> postComments(
        QString postId, QString order, std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<model::PostComment> createPostComment(QString postId, QString body,
                                                      std::optional<QString> parentId,
                                                      std::optional<QString> stickerId) override;
    QCoro::Task<void> deletePostComment(QString postId, QString commentId) override;
    QCoro::Task<repository::CommentLikeState> setPostCommentLiked(QString postId, QString commentId,
                                                                  bool liked) override;
    QCoro::Task<model::FeedPost> resharePost(QString postId,
                                             std::optional<QString> body = std::nullopt) override;
    QCoro::Task<void> cancelPostRepost(QString postId) override;
    QCoro::Task<void> recordPostImpression(QString postId, QString impressionId) override;
    QCoro::Task<void> setFeedFeedback(QString postId, QString target, QString value) override;

    // --- Relationships (api_repository_relationships.cpp) -----------------------
    QCoro::Task<model::RelationshipState> setFollowing(QString userId, bool following) override;
    QCoro::Task<model::RelationshipState> setBlocked(QString userId, bool blocked) override;
    qint64 relationshipRevision() const override { return _relationshipRevision; }
    // A relationship changed (here or announced by the server): caches that
    // depended on it are dropped; a privacy change also moves the privacy epoch.
    void _invalidateRelationships(bool privacyChanged, bool followingChanged, const QStringList& userIds);

    // --- Group administration (api_repository_group_admin.cpp) ------------------
    QCoro::Task<model::GroupMember> setGroupRole(QString groupId, QString userId, QString role) override;
    QCoro::Task<model::GroupMember> setGroupMuted(QString groupId, QString userId, bool muted) override;
    QCoro::Task<model::GroupMember> setGroupBanned(QString groupId, QString userId, bool banned) override;
    QCoro::Task<model::GroupOwnershipTransfer> transferGroupOwnership(QString groupId,
                                                                      QString userId) override;
    QCoro::Task<model::CreatedGroupInvite> createGroupInvite(
        QString groupId, std::int64_t expiresInSeconds, bool requiresApproval,
        std::optional<QString> inviteeId = std::nullopt) override;
    QCoro::Task<model::GroupSummary> groupByHandle(QString handle) override;
    // Throws 409 when the group revision moved since `revision` was taken.
    void _requireGroupRevision(qint64 revision) const;

    // --- Group records and reads (api_repository_groups.cpp) --------------------
    bool supportsGroupManagement() const override { return true; }
    bool supportsGroupAdmissions() const override { return true; }
    bool supportsGroupCreation() const override { return true; }
    qint64 groupRevision() const override { return _groupRevisionCounter; }
    QCoro::Task<model::GroupAccess> groupAccess(QString groupId) override;
    QCoro::Task<repository::ProfilePage<model::GroupMember>> groupMembers(
        QString groupId, std::optional<QString> query = std::nullopt, bool banned = false,
        std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<model::GroupSummary> previewGroup(QString idOrHandle) override;
    QCoro::Task<Json> groupDiscovery(QString query, std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<void> groupListing(QString groupId, std::optional<bool> enabled = std::nullopt) override;
    std::optional<QString> knownUserDisplayName(const QString& userId) const override;
    // Reads one group row and remembers its name and avatar; throws on a malformed row.
    model::GroupSummary _groupFromJson(const Json& row);
    void _rememberGroupMeta(std::optional<QString> groupId, std::optional<QString> avatarUrl,
                            std::optional<QString> name);
    void _rememberUserDisplayName(std::optional<QString> userId, std::optional<QString> displayName);
    QString _groupSnapshotKey() const;
    // The caller's access after a join: tried again (three attempts in all)
    // while group changes racing it make it fail with 409.
    QCoro::Task<model::GroupAccess> _groupAccessAfterJoin(QString groupId);

    // --- Joining, invitations and join requests (api_repository_group_membership.cpp)
    QCoro::Task<void> joinGroup(QString groupId) override;
    QCoro::Task<QString> acceptGroupInvite(QString token) override;
    QCoro::Task<model::GroupInvitePreview> previewGroupInvite(QString token) override;
    QCoro::Task<model::GroupInvite> revokeGroupInvite(QString groupId, QString inviteId) override;
    QCoro::Task<repository::ProfilePage<model::GroupInvite>> groupInvites(
        QString groupId, std::optional<QString> cursor = std::nullopt) override;
    // `token` is the invitation's token, or empty.
    QCoro::Task<std::optional<model::GroupJoinRequest>> createGroupJoinRequest(QString groupId,
                                                                               QString token) override;
    QCoro::Task<model::GroupJoinRequest> cancelGroupJoinRequest(QString groupId, QString requestId) override;
    QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> myGroupJoinRequests(
        std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> groupJoinRequests(
        QString groupId, std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<model::GroupJoinRequest> reviewGroupJoinRequest(QString groupId, QString requestId,
                                                                bool accept) override;
    // Identical creations in flight share one request.
    QCoro::Task<model::GroupSummary> createGroup(QString name, QString description,
                                                 QString visibility) override;

    // --- Group settings, capacity, clearing and leaving (api_repository_group_settings.cpp)
    QCoro::Task<model::GroupAccess> setGroupMemberPermissions(QString groupId,
                                                              model::GroupMemberPermissions permissions,
                                                              std::int64_t slowModeSeconds) override;
    QCoro::Task<void> updateGroupProfile(QString groupId, std::optional<AttachmentDraft> avatar, QString name,
                                         QString description, GroupProfileOptions options = {}) override;
    // One idempotency key per expansion (group and size), kept across
    // retries and restarts until the server answered.
    QCoro::Task<model::GroupSummary> expandGroup(QString groupId, std::int64_t size) override;
    QCoro::Task<std::vector<GroupExpansionOption>> groupExpansionOptions(QString groupId) override;
    QCoro::Task<void> clearGroupMessages(QString groupId) override;
    // Leaves the group, or dissolves it as its owner; the chat goes at once.
    QCoro::Task<void> leaveManagedGroup(QString groupId, QString chatId, bool dissolve);

    // --- Forwarded to the notification repository -----------------------------
    std::vector<model::SocialNotification> notifications() const override;
    repository::PaginationStatus notificationPagination() const override;
    std::optional<qint64> notificationUnreadCount() const override;
    bool notificationUnreadOnly() const override;
    std::optional<QString> notificationError() const override;
    QCoro::Task<void> refreshNotifications(std::optional<bool> unreadOnly = std::nullopt) override;
    QCoro::Task<void> loadMoreNotifications() override;
    QCoro::Task<void> readNotifications(QStringList ids) override;
    QCoro::Task<void> refreshNotificationState() override;

    // --- Own profile (api_repository_own_profile.cpp) ---------------------------
    std::optional<QString> backgroundUrl() const override { return _profileUser.backgroundUrl(); }
    std::optional<QString> profileBio() const override { return _profileUser.bio(); }
    std::optional<IsoTime> handleNextChangeAt() const override { return _profileUser.handleNextChangeAt(); }
    const api::ApiUser& profileUser() const { return _profileUser; }
    QCoro::Task<void> updateProfile(QString displayName, QString bio,
                                    std::optional<QString> avatarUrl) override;
    QCoro::Task<void> changeHandle(QString handle) override;
    // Reloads the own profile from the server; one at a time, failures swallowed.
    void _refreshOwnProfile();
    // A realtime "profile.updated" of the signed-in user.
    void _applyOwnProfileUpdate(const ProfileUpdate& update);

    // --- Password change (api_repository_password.cpp) -----------------------------
    QCoro::Task<Json> passwordVerificationConfig() override;
    std::optional<Json> cachedPasswordVerificationConfig() const override;
    QCoro::Task<Json> sendPasswordCode() override;
    QCoro::Task<Json> verifyPasswordCode(QString requestId, QString code) override;
    // An empty `verification` sends no token: the account needs none.
    QCoro::Task<void> changePassword(QString current, QString next, QString verification) override;

    // --- Public profiles (api_repository_profiles.cpp) ----------------------------
    bool supportsPublicProfiles() const override { return true; }
    bool supportsNotifications() const override { return true; }
    bool supportsProfileEditing() const override { return true; }
    // Refuses a page of another account, or one whose own-page flag is wrong.
    QCoro::Task<model::PublicUserProfile> publicProfile(
        QString userIdOrHandle, std::optional<QString> groupId = std::nullopt) override;
    // The own public page's name, bio, avatar and background into the own profile.
    void _mergeOwnPublicProfile(const model::PublicUserProfile& profile);

    // --- Chat pins (api_repository_pins_search.cpp) -------------------------------
    // All pinned rows of the group, unpinned ones included; nothing is stored.
    QCoro::Task<std::vector<repository::GroupPinnedMessage>> groupPinnedMessages(QString groupId);
    // From the access the chat's last pin refresh read; false before it.
    bool canPinGroupMessages(const QString& chatId) const override;
    // A recalled message leaves the chat's pins; true when it was pinned.
    bool _unpinRecalled(const QString& chatId, const QString& messageId);

    // --- Directory and plaza search (api_repository_search.cpp) --------------------
    QCoro::Task<repository::DirectoryPage> searchUsers(QString query,
                                                       std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<std::vector<model::DirectoryUser>> suggestUsers() override;
    QCoro::Task<QList<model::FeedPost>> searchPosts(QString query) override;
    QCoro::Task<std::vector<Json>> trendingSearches() override;
    // Never fails: a lost hit is only logged.
    QCoro::Task<void> recordSearchHit(QString term) override;

    // --- Publishing, edits and the profile pin (api_repository_publishing.cpp) ----
    // Refuses an empty body (also with media) and more than nine media.
    QCoro::Task<void> publishPost(QString body, std::vector<repository::AttachmentDraft> images,
                                  QString replyPolicy, QString visibility,
                                  repository::PublishPostOptions options = {}) override;
    QCoro::Task<void> setPostPinned(QString postId, bool pinned) override;
    QCoro::Task<model::FeedPost> updatePost(QString postId, QString body,
                                            std::optional<QString> visibility = std::nullopt,
                                            std::optional<QString> replyPolicy = std::nullopt) override;
    QCoro::Task<void> deletePost(QString postId) override;
    qint64 postPinRevision() const override { return _postPinRevision; }
    std::optional<repository::PostPinChange> lastPostPinChange() const override { return _lastPostPinChange; }
    // Uploads one post media draft as a "post" social image, or answers the
    // upload an earlier attempt made of the same content while the server
    // still has it (api_repository_post_media.cpp).
    QCoro::Task<model::SocialImage> _uploadPostMedia(
        repository::AttachmentDraft draft, api::UploadControl* control,
        std::function<void(std::int64_t, std::int64_t)> onBytes = {},
        std::function<void(const QString&)> onStage = {});

    // --- The post publish queue's side (api_repository_post_queue.cpp) --------------
    QCoro::Task<QString> enqueuePostPublication(QString body, std::vector<repository::AttachmentDraft> media,
                                                std::optional<QString> composerSession, QString replyPolicy,
                                                QString visibility) override;
    QCoro::Task<std::optional<QString>> beginPostComposerSession() override;
    QCoro::Task<void> restorePostPublicationDraft(
        std::shared_ptr<const repository::PostPublication> publication) override;
    // The sender the queue publishes through.
    QCoro::Task<void> _sendQueuedPostPublication(
        std::shared_ptr<media::PostPublication> publication, std::vector<repository::AttachmentDraft> drafts,
        api::UploadControl* control, std::function<void(const repository::PostPublishProgress&)> onProgress,
        std::function<QCoro::Task<void>(QStringList)> beforePublish);
    // Clears the composer's text and media when the publication came from its current session.
    QCoro::Task<void> _recoverComposerHandoff(std::shared_ptr<media::PostPublication> publication);
    std::shared_ptr<media::PostMediaDraftStore> _queuedPostDraftStore(const QString& publicationKey);
    QStringList _relatedPostDraftKeys() const;
    QString _postDraftMetaKey() const;
    QString _postQueuedDraftPrefix() const;

    // --- Local copies of the own post videos (api_repository_post_videos.cpp) ---------
    QCoro::Task<std::optional<Json>> postVideoLocalSource(model::SocialImage image) override;
    QCoro::Task<model::SocialImage> refreshPostVideo(model::SocialImage image) override;
    QCoro::Task<void> _rememberLocalPostVideo(QString mediaId, repository::AttachmentDraft draft);
    QCoro::Task<void> _forgetLocalPostVideo(QString mediaId);
    // {"sha256", "byteSize", "mime"} of a copy still on disk and intact, else none.
    QCoro::Task<std::optional<Json>> _localPostVideoSource(QString mediaId);
    QCoro::Task<void> _writeLocalVideoIndex(std::function<QCoro::Task<void>(Json& index)> mutation);
    static QString _videoMimeForName(const QString& name);

    // --- App content (api_repository_app_content.cpp) ------------------------------
    // One request serves every caller for a minute unless `force`; a failed one is forgotten.
    QCoro::Task<model::AppContent> fetchAppContent(bool force = false) override;

    // --- Updates, link previews, post replies and attachment reads --------------

    // Account and app content.
    QCoro::Task<std::optional<repository::WindowsRelease>> checkWindowsUpdate() override;
    QCoro::Task<Json> checkHandleAvailable(QString handle) override;

    // Chats and messages.
    void cacheLinkPreview(const QString& url, const repository::LinkPreviewSnapshot& snapshot) override;

    // Plaza and posts.
    QCoro::Task<void> markObservedPostReplies(QString postId, QStringList replyIds) override;

    // Media, stickers and storage.
    QCoro::Task<QByteArray> downloadAttachment(model::MessageAttachment attachment) override;
    QCoro::Task<QByteArray> downloadAttachmentWithProgress(model::MessageAttachment attachment,
                                                           Progress onProgress) override;
    QCoro::Task<std::optional<QByteArray>> restoreCachedAttachment(
        model::MessageAttachment attachment) override;
    std::optional<QByteArray> cachedAttachmentBytes(
        const model::MessageAttachment& attachment) const override;
    media::MediaCache& mediaCache() const { return *_mediaCache; }
    QCoro::Task<std::optional<QByteArray>> attachmentThumbnail(model::MessageAttachment attachment) override;
    std::optional<QByteArray> cachedAttachmentThumbnail(
        const model::MessageAttachment& attachment) const override;
    QCoro::Task<std::optional<QByteArray>> restoreCachedAttachmentThumbnail(
        model::MessageAttachment attachment) override;
    QCoro::Task<QString> attachmentPlaybackLocation(model::MessageAttachment attachment) override;
    QCoro::Task<std::optional<repository::VideoPlaybackSource>> windowsPlaybackSource(
        model::MessageAttachment attachment) override;
    QCoro::Task<std::optional<QString>> recoverVideoPlayback(model::MessageAttachment attachment) override;
    QCoro::Task<void> cacheIncomingVideo(model::MessageAttachment attachment) override;
    media::PlayableVideos& playableVideos() const { return *_playableVideos; }
    // Background fetches so bubbles render from local data; results and
    // failures are dropped (the loaders keep what they fetched).
    // A readable new message: its images, stickers, video thumbnails and playable videos.
    void _prefetchIncomingMedia(const model::Message& message);
    // An opened chat: media of its newest 8 cached messages and their senders' avatars.
    void _warmRecentMedia(const QString& chatId);
    media::AttachmentThumbnails& attachmentThumbnails() const { return *_attachmentThumbnails; }
    QCoro::Task<std::optional<repository::AttachmentDraft>> recalledAttachmentDraft(
        model::MessageAttachment attachment, Progress onProgress) override;
    model::MediaHostRules mediaHostRules() const override;
    // Media-operation timings (of the editors and pickers) to the client's telemetry.
    std::function<void(const Json&)> recordMediaOperation() const override;
    QCoro::Task<Json> stickerPack(QString packId) override;
    QCoro::Task<void> discardSticker(Json sticker) override;
    QCoro::Task<void> favoriteSticker(QString stickerId, bool favorite) override;
    QCoro::Task<void> reorderStickerPacks(QStringList packIds) override;

    // --- Social images, avatars and public profiles (api_repository_social_images.cpp)
    static constexpr std::chrono::seconds kPublicProfileFreshness{900};
    static constexpr std::size_t kPublicProfileEntries = 64;
    QCoro::Task<QByteArray> socialImageBytes(QString url) override;
    std::optional<QByteArray> cachedSocialImageBytes(const QString& url) const override;
    QCoro::Task<void> discardSocialImage(QString url) override;
    QCoro::Task<QByteArray> avatarImageBytes(QString url) override;
    std::optional<QByteArray> cachedAvatarImageBytes(const QString& url) const override;
    QCoro::Task<void> discardAvatarImage(QString url) override;
    QCoro::Task<void> clearAvatarCache() override;
    std::optional<model::PublicUserProfile> cachedPublicProfile(const QString& userId) const override;
    void _cachePublicProfile(const model::PublicUserProfile& profile);
    // Remembers a user's avatar; an authoritative source may also say the
    // user has none, and its change reaches every cached row of the user.
    void _rememberUserAvatar(const QString& userId, const std::optional<QString>& url, bool authoritative,
                             bool notify = true);
    std::optional<QString> resolveUserAvatarUrl(const QString& userId,
                                                const std::optional<QString>& url) const override;
    // An upload of a picture or video as social media ("post", "avatar" or
    // "background"); the same content and purpose is uploaded once.
    QCoro::Task<model::SocialImage> _uploadSocialImage(AttachmentDraft draft, QString purpose,
                                                       api::UploadControl* control = nullptr,
                                                       api::TransferProgress onProgress = {},
                                                       std::function<void(const QString&)> onStage = {});
    QCoro::Task<QString> _socialImageUploadSignature(AttachmentDraft draft, QString purpose,
                                                     api::UploadControl* control = nullptr);
    std::string _postUploadReceiptPreferenceKey(const QString& signature) const;
    QCoro::Task<void> uploadProfileImage(AttachmentDraft draft, QString kind) override;
    SocialImages& socialImages() const;
    media::MediaCache& avatarCache() const { return *_avatarCache; }

    // --- Storage usage and cache clearing (api_repository_storage.cpp) ----------
    static constexpr const char* kStorageClearing = "缓存正在清理，请稍后重试";
    // Stickers (api_repository_stickers.cpp): the server's objects kept as
    // they came, fresh for 120 s, and image bytes verified by SHA-256.
    QCoro::Task<Json> stickerCatalog(QString query = QString()) override;
    QCoro::Task<Json> stickerItem(QString stickerId) override;
    QCoro::Task<QByteArray> stickerBytes(Json sticker) override;
    std::optional<QByteArray> cachedStickerBytes(const Json& sticker) const override;
    std::optional<Json> cachedStickerData(const QString& key) const override;
    QCoro::Task<void> installStickerPack(QString packId, bool installed) override;
    QCoro::Task<void> saveMediaSticker(std::optional<QString> chatId, std::optional<QString> attachmentId,
                                       std::optional<QString> imageId) override;
    // A personal sticker from image bytes under the caller's idempotency key;
    // it becomes the first favourite. Answers the new sticker's object.
    QCoro::Task<Json> createPersonalSticker(QByteArray bytes, QString idempotencyKey);
    void _updateStickerFavorite(const Json& sticker, bool favorite);
    // Every sticker key is fetched again on its next read; stale objects stay readable.
    void _invalidateStickerData();
    QString _stickerPref() const;
    QCoro::Task<Json> _stickerData(QString key, std::function<QCoro::Task<Json>()> fetch);
    QCoro::Task<void> _cacheStickerPack(Json pack);
    void _rememberSticker(const QString& sha, const QByteArray& bytes);
    QCoro::Task<void> _sendPrivateSticker(QString chatId, Json sticker, QString localId,
                                          std::optional<QString> replyToMessageId);
    struct StickerState& stickerState() const;
    QCoro::Task<repository::MediaCacheStats> cacheStats() override;
    // Largest first; files of attachments in loaded messages carry their names.
    QCoro::Task<std::vector<repository::StorageCacheItem>> storageCacheItems() override;
    QCoro::Task<std::int64_t> clearStorageCacheItems(
        std::vector<repository::StorageCacheItem> items) override;
    QCoro::Task<void> clearRecreatableCache() override;
    // One clear at a time; background video caching waits while it runs.
    bool isClearingStorage() const { return _storageClearing; }

    // --- End-to-end encryption (api_repository_e2ee*.cpp) ---------------------
    // A direct chat in end-to-end mode.
    bool _usesOlm(const QString& chatId) const;
    // Switches a direct chat to "e2ee" (enabled) or "standard" under the
    // server's version check; enabling registers this device first.
    QCoro::Task<void> setChatEncryption(QString chatId, bool enabled) override;
    std::vector<repository::OlmPendingIdentityChange> pendingOlmIdentityChangesForChat(
        const QString& chatId) const override;
    // Pins the confirmed key and decrypts again what failed because of it.
    QCoro::Task<void> acceptOlmIdentityChange(QString chatId,
                                              repository::OlmPendingIdentityChange change) override;
    // This device's Olm device id; none when the account cannot be loaded.
    QCoro::Task<std::optional<QString>> currentOlmDeviceId();
    // Replaces this device's identity by a new one.
    QCoro::Task<void> resetCurrentOlmDevice();
    // When the server last accepted this device's identity key; none before
    // the first registration and after a reset.
    std::optional<QDateTime> olmDeviceIdentityTime() const;
    // Forwards one message or a bundle; encrypted messages are refused.
    QCoro::Task<void> forwardMessage(QString sourceChatId, QString messageId, QString targetChatId,
                                     QString idempotencyKey, QStringList messageIds);
    QCoro::Task<void> clearLocalChat(QString chatId, bool hide = false) override;
    // Private remarks on other users: the server first, then this device.
    std::optional<QString> userRemark(const QString& userId) const override;
    QCoro::Task<void> setUserRemark(QString userId, QString remark) override;
    // Replaces the local remarks by the server's, unless one changed here meanwhile.
    QCoro::Task<void> _refreshRemarks();

protected:
    struct E2eeState& e2eeState() const;
    bool _predatesDevice(const std::optional<QString>& createdAt) const;
    void _hideMessagesBeforeDeviceIdentity();
    repository::OlmPendingIdentityChange _rememberOlmIdentityChange(
        const e2ee::OlmIdentityChangedException& change);
    // Raises what the user sees for a failed Olm send; never returns.
    [[noreturn]] void _throwOlmFailure(std::exception_ptr failure);
    // The encrypted send of one payload in a direct chat: the peer's and this
    // user's devices each get an envelope. Attachment sends pass the payload
    // with its attachment keys and the uploaded object ids.
    QCoro::Task<api::Json> _sendPrivatePayload(
        QString chatId, qint64 encryptionVersion, QString sendKey, e2ee::OlmPrivatePayload payload,
        std::optional<std::vector<QString>> attachmentIds = std::nullopt);
    QCoro::Task<model::Message> _sendEncryptedText(QString chatId, QString text, QString sendKey,
                                                   std::optional<QString> replyToMessageId,
                                                   qint64 encryptionVersion, bool retainModePin);
    void _cachePrivatePayload(const QString& messageId, const e2ee::OlmPrivatePayload& payload);
    std::optional<e2ee::OlmPrivatePayload> _cachedPrivatePayload(const QString& messageId) const;
    // Whether an encrypted message stands in the direct chat of its sender and
    // this user, the only chat where it is read; none while the chat's kind or
    // peer is not known yet.
    std::optional<bool> _inItsDirectChat(const QString& chatId, const model::Message& message) const;
    // The decryption of one message; never fails for a message-level problem.
    QCoro::Task<model::Message> _decryptMessage(QString chatId, model::Message message,
                                                bool allowBackground = false, bool fetchEnvelope = false);
    model::Message _applyPrivatePayload(const QString& chatId, const model::Message& message,
                                        const e2ee::OlmPrivatePayload& payload) const;
    // A parsed page with what is known here already applied; fetches nothing.
    QList<model::Message> _decryptLoadedPage(const QString& chatId, QList<model::Message> page) const;
    // Acknowledges a decrypted message's envelope and drops its receipt; the
    // history write calls it once the message is on disk.
    QCoro::Task<void> _commitStoredMessage(QString messageId);
    void _scheduleOlmReceiveRetry(const QString& chatId, const QString& messageId, bool allowBackground,
                                  bool fast = false);
    QCoro::Task<void> _retryOlmMessage(QString chatId, model::Message message, bool allowBackground);
    QCoro::Task<void> _decryptRealtimeMessageBeforeCommit(QString chatId, api::Json chatRow,
                                                          model::Message message);
    void _scheduleVisibleDecrypt();
    QCoro::Task<void> _drainVisibleDecrypt();
    void _pruneInvisibleDecryptWork();
    // The lazily revealed window of encrypted history: the history restore
    // sets a chat's boundary, older loaded messages show 40 at a time.
    bool _lazyEncryptedHistory(const QString& chatId) const;
    // Lazy encrypted history that no view shows: reloading it would only move its revealed window.
    bool _lazyAndHidden(const QString& chatId) const;
    void _setEncryptedHistoryBoundary(const QString& chatId, std::optional<BigInt> sequence);
    bool _revealEncryptedWindow(const QString& chatId);
    bool _hasHiddenEncryptedHistory(const QString& chatId) const;
    // Where the window starts once restored rows joined the chat, and after
    // a latest-page load (whose oldest row and whether it reached the rows
    // held before are given).
    void _boundRestoredEncryptedHistory(const QString& chatId);
    void _boundLoadedEncryptedHistory(const QString& chatId, std::optional<BigInt> pageOldest,
                                      bool reachedHeld);
    // The history writer marks the chat dirty here.
    void _noteEncryptedHistoryChanged(const QString& chatId);
    // The plaintext of an encrypted attachment: its sealed container is
    // downloaded and verified as the server stores it, then opened with the
    // message's key. The downloads layer keeps one load per attachment and
    // caches the result in the account's private cache folder.
    QCoro::Task<QByteArray> _openE2eeAttachment(model::MessageAttachment attachment,
                                                std::function<void(std::int64_t, std::int64_t)> onProgress);
    // The plaintext file of an encrypted attachment in the chat's media cache
    // group: its container is downloaded into the staging folder (resumed,
    // verified), opened into the private folder and moved into the cache.
    QCoro::Task<QString> _downloadE2eeAttachmentFile(
        model::MessageAttachment attachment, std::function<void(std::int64_t, std::int64_t)> onProgress);
    // Opens a verified container into a new file of the private folder.
    QCoro::Task<QString> _openSealedFile(QString containerPath, model::MessageAttachment attachment,
                                         api::UploadControl* control);
    // "<media cache root>/.opened", readable by this user alone, made on use.
    QString _privateOpenFolder() const;
    // Removes the media cache entries of the encrypted messages' attachments.
    QCoro::Task<void> _purgeEncryptedMedia(QString chatId, QList<model::Message> removed);
    // The same for history rows the store dropped at or below the cutoff.
    QCoro::Task<void> _purgeEncryptedHistoryMedia(QString chatId, std::vector<Json> rows);
    void _disposeE2ee();

    void disposeOwnState() override;

    // --- Attachment sends and forwards (the queues' senders) -------------------
    QCoro::Task<void> _sendQueuedAttachment(std::shared_ptr<media::AttachmentUploadItem> item,
                                            api::UploadControl* control,
                                            std::function<void(std::int64_t)> progress);
    QCoro::Task<void> _forwardQueuedItem(media::ForwardItem item);
    // Sends an end-to-end encrypted message whose private payload is `payload`
    // ("text", "replyToMessageId", "reply" and "attachments", the keys of the
    // sealed uploads), under the send's idempotency key and naming the uploaded
    // containers, and answers the server's message. The encrypted send path
    // provides it.
    virtual QCoro::Task<Json> _sendPrivatePayload(QString chatId, Json payload, QString sendKey,
                                                  QStringList attachmentIds);
    // Starts the outgoing queues once the chats are loaded.
    void _startOutgoingQueues();
    // Keeps what was sent where the sender's own views find it without a
    // download: voice and images before the message goes (`beforeSend`),
    // other in-memory payloads and videos (as playable copies) after. Never
    // fails; failures are counted.
    QCoro::Task<void> _cacheQueuedMedia(std::vector<const media::AttachmentUploadItem*> media,
                                        std::vector<model::MessageAttachment> attachments, bool beforeSend);
    // Whether the realtime echo of an own encrypted message must wait: an
    // encrypted send of the chat is in the cipher, the message names an
    // attachment being sent privately, an encrypted upload of the chat runs,
    // or an encrypted text of the chat is still on its way.
    bool _ownEncryptedSendRunning(const QString& chatId, const model::Message& message);

    // What flush writes, in order: the stores first, then the queues.
    enum class FlushTarget {
        postDrafts,
        uiStore,
        linkPreviews,
        mediaCache,
        forwardQueue,
        attachmentUploadQueue,
        postPublishQueue,
    };
    virtual QCoro::Task<void> _flushTarget(FlushTarget target);

    // --- Pins, on-device search and chat writes ----------------------------------
    // The pinned rows of an answer in their order, each with the message it
    // carries; a row that does not read, or whose message belongs to another
    // chat, fails the whole answer.
    std::vector<repository::GroupPinnedMessage> _pinRecords(const QString& chatId,
                                                            const std::vector<Json>& items) const;
    // Encrypted direct chats are searched among the messages held here
    // (api_repository_private_search.cpp).
    bool _searchesOnDevice(const QString& chatId) const;
    repository::ProfilePage<model::Message> _searchPrivateMessages(
        const QString& chatId, const QString& query, const std::optional<QString>& cursor) const;

    // Every chat write goes through here. After success it refreshes the
    // direct-message policy (not awaited, unless `refreshPolicy` is false);
    // after a refusal it repairs local state (429: the policy; 409 on the
    // encryption mode: pins and snapshot; 403: the writable flag and the
    // chat's row, or revokes a chat that is gone) and rethrows the request's
    // failure, unless a repair fails first.
    template <typename T>
    QCoro::Task<T> _writeRequest(QString chatId, QCoro::Task<T> request, bool refreshPolicy = true) {
        const std::weak_ptr<int> life = _life;
        // Nothing to refresh or repair once the request outlived the repository.
        const auto gone = [&life, this] { return life.expired() || _disposed; };
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(request);
            } else {
                T result = co_await std::move(request);
                if (refreshPolicy && !gone()) {
                    _detached.run(refreshDirectPolicy(chatId), QStringLiteral("direct policy"));
                }
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if constexpr (std::is_void_v<T>) {
            if (!failure) {
                if (refreshPolicy && !gone()) {
                    _detached.run(refreshDirectPolicy(chatId), QStringLiteral("direct policy"));
                }
                co_return;
            }
        }
        if (gone()) {
            std::rethrow_exception(failure);
        }
        auto repairing = _afterWriteFailure(chatId, failure);
        co_await std::move(repairing);
        std::rethrow_exception(failure);
    }

    void _setChatWritable(const QString& chatId, bool writable);

    // Hooks of the realtime and link-status parts; the base only notifies.
    virtual void _onRealtimeEvent(const api::Json& frame);
    virtual void _onRealtimeStatus(api::RealtimeStatus status);
    virtual void _onTransportOutcome(bool reached);

    // Hooks of the encryption, revocation and media parts that a refused
    // chat write calls; the base does nothing until those parts override them.
    virtual QCoro::Task<void> _clearEncryptionModePins(QString chatId);
    virtual QCoro::Task<void> _refreshChatEncryptionSnapshot(QString chatId);
    virtual void _revokeChat(const QString& chatId);
    // Takes the chat's desktop notification away, without waiting.
    void _clearDesktopNotifications(const QString& chatId, std::optional<QString> messageId = std::nullopt);
    virtual QCoro::Task<void> _validateCachedChat(QString chatId, bool refreshMessages);

    QCoro::Task<void> _registerOlmDevice();
    void _saveDiagnostics();
    void _restoreDiagnostics();
    // The plaza feed's snapshots per filter (api_repository_snapshots.cpp).
    std::string _feedSnapshotKey(model::FeedFilter filter) const;
    void _saveFeedSnapshot(model::FeedFilter filter, const std::vector<json::Json>& items);
    void _restoreFeedSnapshot(model::FeedFilter filter);
    void _clearFeedSnapshots();
    void _refreshChatPresence();
    void _requestResync();

    // Realtime events, resynchronisation, revocation and link status; built
    // before the realtime link starts, disposed with the repository.
    void _buildRealtimeParts();
    void _disposeRealtimeParts();
    // Message loads, sync and paging, and what the conversation views read.
    void _buildMessageParts();
    // Read positions, presence and the direct-message policy (their own parts).
    void _buildPresenceParts();
    void _disposePresenceParts();
    // The encrypted message history: writing, restore and legacy migration
    // (api_repository_history.cpp); none without a secure store.
    void _buildHistoryParts();
    void _markHistoryDirty(const QString& chatId);

private:
    QCoro::Task<void> _updateEndpointList();
    // The repairs of a refused chat write; always ends by rethrowing `failure`
    // (or a repair's own failure).
    QCoro::Task<void> _afterWriteFailure(QString chatId, std::exception_ptr failure);
    media::PostMediaDraftStore& postMediaDraftStore();
    media::LocalPreviewCache& linkPreviews();
    std::unique_ptr<api::TimerHandle> startTimer(std::chrono::milliseconds interval,
                                                 void (ApiSocialRepository::*tick)());
    QCoro::Task<void> awaitLoads();
    QCoro::Task<void> runRegistration(std::shared_ptr<api::AsyncResult<bool>> flight);

    // Attachment bytes from memory, disk or server (built after the collections).
    void _buildMediaParts();
    // Playable video copies, video thumbnails and the helper that grabs frames.
    void _disposeMediaParts();
    void _fetchMediaAhead(const model::MessageAttachment& attachment, bool cacheVideo);

    enum class GroupPolicy { role, mute, ban };
    QCoro::Task<model::GroupMember> _groupPolicy(QString groupId, QString userId, GroupPolicy kind,
                                                 bool value);
    QCoro::Task<model::GroupSummary> _createGroup(QString signature, QString name, QString description,
                                                  QString visibility);
    QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> _admissionRequests(
        api::ApiPage<Json> page, std::optional<QString> usedCursor, std::optional<QString> groupId, bool own);
    void _buildFeed();
    QCoro::Task<model::RelationshipState> _changeRelationship(QString userId, bool block, bool value);
    // The own profile cache: restored once at construction, written on every change.
    void _restoreProfile();
    void _saveProfile();
    QString _profileKey() const;
    QCoro::Task<void> _runOwnProfileRefresh();
    std::optional<QString> _normalizedAvatarUrl(const std::optional<QString>& url) const;
    void _storePins(const QString& chatId, const std::vector<repository::GroupPinnedMessage>& records);
    // One direct publication under its idempotency key.
    QCoro::Task<void> _publish(QString body, std::vector<repository::AttachmentDraft> drafts,
                               QString replyPolicy, QString visibility,
                               repository::PublishPostOptions options, QString idempotencyKey);
    // A directory row with its avatar made absolute; the following flag only when asked.
    model::DirectoryUser _directoryUser(const model::DirectoryUser& row, bool keepFollowing) const;
    // The create request of a publication whose media are on the server.
    QCoro::Task<void> _createPost(QString body, QStringList mediaIds, QString replyPolicy, QString visibility,
                                  QString idempotencyKey);
    QString _localPostVideosKey() const;

    // Cache maintenance (api_repository_cache_maintenance.cpp): snapshot chats
    // confirmed one request each, metadata from cached rows, remembered avatars.
    static constexpr int kValidationAttempts = 3;
    static constexpr std::size_t kRememberedAvatars = 2048;
    QCoro::Task<void> _runValidateCachedChat(QString chatId, bool refreshMessages);
    void _hydrateCachedChatMeta(const Json& row);
    void _hydrateCachedChatMeta(const QString& chatId);
    std::optional<QString> _normalizeAvatarUrl(const std::optional<QString>& url) const;
    void _syncKnownUserProfileAcrossCaches(const QString& userId, const std::optional<QString>& avatarUrl,
                                           const QString& displayName, bool hasAvatar,
                                           const std::optional<QString>& previousAvatarUrl);
    // Social images and avatars, and the public profiles fetched lately (oldest first).
    void _buildSocialImageParts();
    void _forgetSocialImagesAfterPrivacyChange();
    // The clears of the storage page: the media memory caches emptied, their loads awaited.
    void _emptyMediaMemory();
    QCoro::Task<void> _mediaLoadsSettled();
};

}  // namespace corvena::repository::server
