/*
 * Declares the contract that views program against and account implementations fill in. Shared
 * work such as notification, the outbox and name lookup is not virtual, and it reaches the
 * implementation through the virtual members it calls. An implementation supplies the pure virtual
 * members, overrides what its mode supports, and reports changes through the protected methods:
 * raise a version, then call _notify(). The outbox exists only after configureOutbox(), and
 * dispose() has to come before destruction if the implementation's own teardown is to run.
 * Asynchronous members return QCoro tasks, while the plain getters answer at once.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/big_int.h"
#include "core/base/iso_time.h"
#include "core/chat/chat_preferences.h"
#include "core/model/attachment_draft.h"
#include "core/model/chat_models.h"
#include "core/model/group_models.h"
#include "core/model/media_geometry.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"
#include "core/model/video_cache_progress.h"
#include "core/repository/olm_identity_change.h"
#include "core/repository/text_outbox.h"

namespace corvena::repository {

using model::Json;

// The one interface between the views and the data of the current account.
// Views reach it through SocialScope. It is a change notifier (`changed`)
// with five revision counters that only grow, so views can rebuild narrowly.
// Every member has a body here: where the signed-out mode cannot do
// something the body fails with an UnsupportedOperationException carrying the
// sentence the view shows; other bodies answer an empty value. Asynchronous
// members report every failure through their task. After dispose() nothing
// is notified any more. UI thread only.
class SocialRepository : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocalMode READ isLocalMode CONSTANT)
    Q_PROPERTY(QString accountName READ accountName NOTIFY changed)
    Q_PROPERTY(qint64 thumbnailRevision READ thumbnailRevision NOTIFY thumbnailRevisionChanged)
    Q_PROPERTY(qint64 avatarRevision READ avatarRevision NOTIFY avatarRevisionChanged)
    Q_PROPERTY(qint64 entityRevision READ entityRevision NOTIFY entityRevisionChanged)
    Q_PROPERTY(qint64 plazaRevision READ plazaRevision NOTIFY plazaRevisionChanged)
    Q_PROPERTY(qint64 chatListRevision READ chatListRevision NOTIFY chatListRevisionChanged)

public:
    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

    // Stored as UTF-8 bytes with characters beyond Latin-1, so it has to be read with
    // QString::fromUtf8, as accountName() does.
    static constexpr const char* kDefaultAccountName = "Corvena 用户";
    // More than display text: the default accountHandle() parses the handle out of its beginning.
    // It must keep starting with "@" and at least three letters, digits or underscores, or the
    // demo account loses its handle.
    static constexpr const char* kDemoAccountLabel = "@local_demo · 本地演示账号";

    // A parent given here owns the repository in the usual QObject way and deletes it with itself.
    // That deletion does not call dispose(), so the implementation's teardown still has to be
    // asked for beforehand.
    explicit SocialRepository(QObject* parent = nullptr);
    ~SocialRepository() override;

    // --- Change notification and revisions ---------------------------------

    bool isDisposed() const { return _disposed; }
    // Runs the implementation's own disposal, then stops the outbox and
    // silences every notifier. Later calls do nothing.
    void dispose();

    // The number has no meaning beyond being different from before. A view can keep the value it
    // last drew with and rebuild only when the two differ.
    qint64 thumbnailRevision() const { return _thumbnailRevision; }
    qint64 avatarRevision() const { return _avatarRevision; }
    qint64 entityRevision() const { return _entityRevision; }
    qint64 plazaRevision() const { return _plazaRevision; }
    qint64 chatListRevision() const { return _chatListRevision; }
    // Each adds one to its counter and tells its listeners at once; nothing
    // after dispose.
    void notifyThumbnailChanged();
    // Sends only its own signal and not changed(), so a view that listens to the general signal
    // alone does not hear of it.
    void notifyAvatarChanged();
    void notifyEntityChanged();
    void notifyPlazaChanged();
    void notifyChatListChanged();

    // --- Helpers shared by every repository ---------------------------------

    // The name to show for a user.
    QString userName(const QString& userId, const QString& fallback) const;
    // The user who has exactly this handle, or none.
    QCoro::Task<std::optional<model::DirectoryUser>> resolveHandle(QString handle);
    // Keys hidden messages, selections and per-message view state.
    static QString localMessageKey(const model::Message& message);
    QString videoCacheProgressKey(const model::MessageAttachment& attachment) const;
    // Goes with attachmentFrameRatio(): both use the attachment's hash as the key, so what is
    // remembered here can serve any later attachment with the same content.
    void rememberAttachmentDimensions(const model::MessageAttachment& attachment,
                                      const QByteArray& imageBytes);
    // Callers that have only the attachment and not its bytes leave imageBytes out, which passes a
    // null pointer on to the store. The method is not const because mediaGeometry() hands out a
    // mutable store.
    double attachmentFrameRatio(const model::MessageAttachment& attachment,
                                const QByteArray* imageBytes = nullptr);

    // --- Outbox of pending texts --------------------------------------------

    QList<model::Message> pendingTextsFor(const QString& chatId);
    // Reads 0 until an outbox is configured, and from then on whatever the outbox counts for this
    // chat.
    qint64 pendingTextRevisionFor(const QString& chatId) const;
    // The strings are taken by value, as in the other asynchronous members. A coroutine keeps its
    // parameters in its own frame, whereas a reference could point to a dead string after the
    // first wait.
    QCoro::Task<void> sendPendingText(QString chatId, QString text, PendingTextOptions options = {});
    // Completes without an error when no outbox has been configured, so callers need not ask
    // first.
    QCoro::Task<void> cancelPendingText(QString chatId, QString id);
    // Tells the outbox that a message with this id has arrived. The id is the one
    // pendingTextIdentity() foretells, so an override of that method must answer what the server
    // will echo. Without an outbox the call is ignored.
    void acknowledgePendingText(const QString& chatId, const QString& messageId);

    // --- Account, identity and capabilities ---------------------------------

    virtual std::optional<QString> accountId() const;
    // The property of the same name is tied to changed(). An implementation whose name can change
    // must emit that signal when it does, or bound views keep the old one.
    virtual QString accountName() const;
    // Lower case, without "@".
    virtual std::optional<QString> accountHandle() const;
    // In the optional getters std::nullopt means there is no value, which is different from an
    // empty string. Callers test for presence before they read.
    virtual std::optional<QString> avatarUrl() const;
    virtual std::optional<QString> backgroundUrl() const;
    virtual std::optional<QString> profileBio() const;
    virtual std::optional<IsoTime> handleNextChangeAt() const;
    // Asked of the implementation, since the default answer is the same text for each repository
    // that does not override it.
    virtual QString cacheNamespace() const;
    // Exposed as a CONSTANT property, so an override has to give one answer for the object's whole
    // life; a binding will not read it again. The answer also steers userName(), which skips
    // remarks and known names in local mode.
    virtual bool isLocalMode() const;
    virtual bool supportsPublicProfiles() const;
    virtual bool supportsGroupManagement() const;
    virtual bool supportsGroupAdmissions() const;
    virtual bool supportsNotifications() const;
    virtual bool supportsServerFeed() const;
    virtual bool supportsPostInteractions() const;
    virtual bool supportsReshare() const;
    virtual bool supportsImageUpload() const;
    virtual bool supportsUserDirectory() const;
    virtual bool supportsPostBoost() const;
    virtual bool supportsFollowingFeed() const;
    virtual bool supportsBookmarks() const;
    virtual bool supportsAttachments() const;
    virtual bool supportsRecall() const;
    virtual bool supportsGroupCreation() const;
    virtual bool supportsProfileEditing() const;
    virtual bool supportsReplies() const;
    virtual bool supportsReadPositions() const;
    virtual bool hasApiConnectionIssue() const;
    virtual std::optional<QString> localPersistenceError() const;
    virtual std::optional<QString> persistenceError() const;
    virtual QCoro::Task<std::optional<WindowsRelease>> checkWindowsUpdate();
    // Default arguments of virtual methods follow the static type of the caller's pointer and not
    // the override. An override should repeat the same default, or the call will behave
    // differently depending on which type it goes through.
    virtual QCoro::Task<model::AppContent> fetchAppContent(bool force = false);
    virtual QCoro::Task<Json> passwordVerificationConfig();
    virtual std::optional<Json> cachedPasswordVerificationConfig() const;
    virtual QCoro::Task<Json> checkHandleAvailable(QString handle);
    virtual QCoro::Task<void> changeHandle(QString handle);
    virtual QCoro::Task<Json> sendPasswordCode();
    // Both arguments are plain strings, so swapping the challenge and the code compiles without a
    // warning.
    virtual QCoro::Task<Json> verifyPasswordCode(QString challenge, QString code);
    // The order is the present password, the new one, then the verification. All three have the
    // same type, so only the position tells them apart.
    virtual QCoro::Task<void> changePassword(QString current, QString next, QString verification);
    virtual QCoro::Task<void> updateProfile(QString displayName, QString bio,
                                            std::optional<QString> avatarUrl);
    // kind: "avatar" or "background".
    virtual QCoro::Task<void> uploadProfileImage(AttachmentDraft draft, QString kind);
    // The function handed out can be stored and called later. An override that captures the
    // repository must allow for it being gone by then.
    virtual std::function<void(const Json&)> recordMediaOperation() const;

    // --- Collections and paging ---------------------------------------------

    virtual QList<model::ChatPreview> chats() const = 0;
    virtual QList<model::GroupSummary> groups() const = 0;
    virtual QList<model::FeedPost> posts() const = 0;
    // The default completes at once and emits nothing, so a caller that waits for it must not
    // count on a changed() signal to follow.
    virtual QCoro::Task<void> refresh();
    virtual QCoro::Task<void> loadMore(model::SocialCollection collection);
    virtual PaginationStatus paginationFor(model::SocialCollection collection) const;
    virtual bool isLoading() const;
    virtual qint64 groupRevision() const;
    virtual qint64 relationshipRevision() const;
    virtual qint64 postPinRevision() const;
    virtual std::optional<PostPinChange> lastPostPinChange() const;
    // Each of the three queues is a plain pointer that is null by default. Callers have to test
    // it, and they do not become its owner.
    virtual media::ForwardQueue* forwardQueue() const;
    virtual media::AttachmentUploadQueue* attachmentUploadQueue() const;
    virtual media::PostPublishQueue* postPublishQueue() const;

    // --- Chats ----------------------------------------------------------------

    virtual void openChat(const QString& chatId) = 0;
    // Answers false by default, so a chat is not writable until an implementation says so.
    virtual bool canWriteChat(const QString& chatId) const;
    virtual bool isChatValidated(const QString& chatId) const;
    virtual bool isChatReadOnlyCached(const QString& chatId) const;
    // The chat among `chats`; a StateException when there is none.
    virtual QCoro::Task<model::ChatPreview> resolveChatForNavigation(QString chatId);
    // The default fails and does not answer an empty chat, so a caller that gets a value can use
    // it without further checks.
    virtual QCoro::Task<model::ChatPreview> createDirectChat(QString userId);
    virtual bool isChatMuted(const QString& chatId) const;
    virtual QCoro::Task<void> setChatMuted(QString chatId, bool muted);
    virtual bool isChatPinned(const QString& chatId) const;
    // Takes the state to reach and not a request to flip it, so repeating a call asks for the same
    // result.
    virtual QCoro::Task<void> setChatPinned(QString chatId, bool pinned);
    virtual QCoro::Task<void> clearLocalChat(QString chatId, bool hide = false);
    // End-to-end encryption of direct chats: the chat's mode ("standard",
    // version 0 when unknown), the switch of a direct chat, and the peer
    // device keys that changed and wait for the user's confirmation.
    virtual model::ChatEncryptionState encryptionForChat(const QString& chatId) const;
    // The default fails even when enabled is false, so switching encryption off is refused in the
    // same way as switching it on.
    virtual QCoro::Task<void> setChatEncryption(QString chatId, bool enabled);
    virtual std::vector<OlmPendingIdentityChange> pendingOlmIdentityChangesForChat(
        const QString& chatId) const;
    // The change is passed back whole, as pendingOlmIdentityChangesForChat() listed it, so the
    // confirmation names the very change the user was shown.
    virtual QCoro::Task<void> acceptOlmIdentityChange(QString chatId, OlmPendingIdentityChange change);
    // Has three answers: online, offline and unknown. Testing the optional itself only tells
    // whether the state is known, so a chat known to be offline would pass such a test; the value
    // inside must be read as well.
    virtual std::optional<bool> directOnline(const QString& chatId) const;
    virtual std::optional<IsoTime> directLastSeen(const QString& chatId) const;
    virtual std::optional<model::DirectMessagePolicy> directPolicyFor(const QString& chatId) const;
    virtual QCoro::Task<void> refreshDirectPolicy(QString chatId);
    virtual QCoro::Task<void> refreshPresence(QString chatId);
    virtual QCoro::Task<void> refreshUserPresence(QString userId);
    // Unlike directOnline() it cannot say unknown: false covers both offline and not known.
    virtual bool userOnline(const QString& userId) const;
    // An absent count is not zero. A view that shows 0 for std::nullopt would claim that nobody is
    // online.
    virtual std::optional<qint64> groupOnlineCount(const QString& chatId) const;

    // --- Messages, sending and pins -------------------------------------------

    virtual QList<model::Message> messagesFor(const QString& chatId) const = 0;
    // Paging of one chat's messages, kept apart from paginationFor(), which speaks of whole
    // collections.
    virtual PaginationStatus messagePaginationFor(const QString& chatId) const;
    virtual QCoro::Task<void> loadOlderMessages(QString chatId);
    virtual QCoro::Task<void> refreshChat(QString chatId);
    // Reports which messages are on screen. The default ignores it, as it ignores
    // clearMessageViewport(), so views can call both in any mode.
    virtual void setMessageViewport(const QString& viewKey, const QString& chatId,
                                    const QStringList& visibleMessageIds);
    virtual void clearMessageViewport(const QString& chatId);
    virtual QCoro::Task<void> markVisibleMessageRead(QString chatId, QString messageId);
    virtual std::optional<BigInt> othersReadSequenceFor(const QString& chatId) const;
    virtual std::optional<QString> readPositionErrorFor(const QString& chatId) const;
    // The final step for texts in a repository that keeps the default sendQueuedText(): the outbox
    // hook calls that method and it calls this one. An implementation has to throw when the text
    // could not be sent, because a normal return is all the hook has to tell success from failure.
    virtual QCoro::Task<void> sendLocal(QString chatId, QString text,
                                        std::optional<QString> replyToMessageId = std::nullopt) = 0;
    // The images are taken as a vector by value. A caller that no longer needs them should move
    // them in, which avoids copying each draft.
    virtual QCoro::Task<void> sendImageBatch(QString chatId, std::vector<AttachmentDraft> images,
                                             QString caption, std::optional<QString> replyToMessageId);
    virtual QCoro::Task<void> sendAttachment(QString chatId, AttachmentDraft draft, QString caption = {},
                                             std::optional<QString> replyToMessageId = std::nullopt);
    // The hooks the outbox sends through.
    virtual QCoro::Task<void> sendQueuedText(QString chatId, QString text, QString localId,
                                             std::optional<QString> replyToMessageId = std::nullopt);
    // Receives the sticker as JSON and not as text. The default fails, so an implementation that
    // queues stickers needs its own body even when it is content with the default for texts.
    virtual QCoro::Task<void> sendQueuedSticker(QString chatId, Json sticker, QString localId,
                                                std::optional<QString> replyToMessageId = std::nullopt);
    // The local id is the one pendingTextIdentity() and completePendingMessage() receive for the
    // same message, so an override can use it to tie the steps of one send together.
    virtual QCoro::Task<void> preparePendingMessage(QString chatId, QString localId);
    virtual QCoro::Task<void> completePendingMessage(QString chatId, QString localId);
    // The id the sent message will carry, so its echo can be matched.
    virtual QString pendingTextIdentity(const QString& chatId, const QString& localId) const;
    virtual QCoro::Task<void> recallMessage(QString chatId, QString messageId);
    // Takes the whole message because one without an id can only be told apart by
    // localMessageKey(), which needs its time and text.
    virtual QCoro::Task<void> deleteLocalMessage(QString chatId, model::Message message) = 0;
    virtual QCoro::Task<ProfilePage<model::Message>> searchMessages(QString chatId, QString query,
                                                                    std::optional<QString> cursor);
    // Pinning and unpinning share this method; pinned is the state wanted for that one message.
    virtual QCoro::Task<void> setChatPinnedMessage(QString chatId, QString messageId, bool pinned);
    virtual std::optional<model::Message> groupPinnedMessageForChat(const QString& chatId) const;
    virtual std::vector<GroupPinnedMessage> groupPinnedRecordsForChat(const QString& chatId) const;
    virtual QCoro::Task<void> refreshGroupPinnedMessage(QString chatId);
    // Whether a member may pin in the group chat by the group's access that the
    // last pin refresh read; false without it.
    virtual bool canPinGroupMessages(const QString& chatId) const;
    virtual bool voicePlayed(const QString& chatId, const QString& messageId) const;
    // The default remembers nothing, so voicePlayed() goes on answering false.
    virtual QCoro::Task<void> markVoicePlayed(QString chatId, QString messageId);
    virtual bool voiceTranscribed(const QString& chatId, const QString& messageId) const;
    virtual std::optional<chat::VoiceTranscript> voiceTranscriptCache(const QString& chatId,
                                                                      const QString& messageId) const;
    // With the default body the text is lost, and a later voiceTranscriptCache() returns none. A
    // caller that still needs the transcript has to keep its own copy.
    virtual QCoro::Task<void> saveVoiceTranscriptCache(QString chatId, QString messageId, QString text,
                                                       bool visible);
    // The server's transcript of a voice message ("" when it heard no words).
    virtual QCoro::Task<QString> transcribeVoice(QString chatId, QString messageId);
    // Takes the address as the key, so the same spelling has to be used when storing, looking up
    // and removing.
    virtual std::optional<LinkPreviewSnapshot> cachedLinkPreview(const QString& url) const;
    virtual void cacheLinkPreview(const QString& url, const LinkPreviewSnapshot& snapshot);
    virtual void removeLinkPreview(const QString& url);

    // --- Drafts ---------------------------------------------------------------
    // Keys: a chat id, "__post_composer", "__post_comment:" or "__post_quote:"
    // followed by a post id.

    virtual QString draftFor(const QString& key) const = 0;
    // Returns nothing and cannot report a failed write. A caller that must know the text has been
    // written waits for flush(). For a comment on the post 42 the key is "__post_comment:42".
    virtual void setDraft(const QString& key, const QString& text) = 0;
    // The composer's pictures have calls of their own because setDraft() carries only a string.
    // These return tasks, so a caller has to wait before relying on the result.
    virtual QCoro::Task<std::vector<AttachmentDraft>> postDraftImages() = 0;
    virtual QCoro::Task<void> setPostDraftImages(std::vector<AttachmentDraft> drafts) = 0;
    virtual QCoro::Task<void> clearPostDraftImages() = 0;
    // Writes everything pending.
    virtual QCoro::Task<void> flush() = 0;

    // --- Plaza and posts ------------------------------------------------------

    virtual model::FeedFilter feedFilter() const;
    virtual QCoro::Task<void> selectFeedFilter(model::FeedFilter filter);
    virtual QCoro::Task<void> refreshFeed();
    virtual std::optional<QString> feedSearch() const;
    virtual QCoro::Task<void> searchFeed(QString text);
    virtual QCoro::Task<QList<model::FeedPost>> searchPosts(QString query);
    virtual QCoro::Task<std::vector<Json>> trendingSearches();
    virtual QCoro::Task<void> recordSearchHit(QString term);
    virtual QCoro::Task<model::FeedPost> fetchPost(QString postId);
    // The two strings after the images have the same type, with the reply policy first and the
    // visibility second, so an exchange of the two would compile.
    virtual QCoro::Task<void> publishPost(QString body, std::vector<AttachmentDraft> images,
                                          QString replyPolicy, QString visibility,
                                          PublishPostOptions options = {});
    // The publication's id in the publish queue; "" when it was published at once.
    virtual QCoro::Task<QString> enqueuePostPublication(QString body, std::vector<AttachmentDraft> media,
                                                        std::optional<QString> composerSession,
                                                        QString replyPolicy, QString visibility);
    // The optional it answers has the type enqueuePostPublication() takes as composerSession, so a
    // missing session can be passed on unchanged.
    virtual QCoro::Task<std::optional<QString>> beginPostComposerSession();
    // Sharing ownership keeps the publication alive while the task waits, even if the queue lets
    // go of it. The const prevents the restoring code from changing what others may still read.
    virtual QCoro::Task<void> restorePostPublicationDraft(std::shared_ptr<const PostPublication> publication);
    // A visibility or reply policy that is left out arrives as std::nullopt, which an override can
    // tell from an empty string.
    virtual QCoro::Task<model::FeedPost> updatePost(QString postId, QString body,
                                                    std::optional<QString> visibility = std::nullopt,
                                                    std::optional<QString> replyPolicy = std::nullopt);
    virtual QCoro::Task<void> deletePost(QString postId);
    virtual QCoro::Task<void> setPostPinned(QString postId, bool pinned);
    virtual QCoro::Task<model::PostInteractions> postInteractions(QString postId);
    // Names the wanted state and answers the interactions afterwards. toggleLike() receives no
    // wanted state and returns nothing, so a caller that must end in a definite state belongs
    // here.
    virtual QCoro::Task<model::PostInteractions> setPostLiked(QString postId, bool liked);
    virtual bool isLiked(const QString& postId) const;
    virtual void toggleLike(const QString& postId) = 0;
    virtual QCoro::Task<bool> postBookmarked(QString postId);
    virtual QCoro::Task<bool> setPostBookmarked(QString postId, bool bookmarked);
    virtual QCoro::Task<ProfilePage<model::FeedPost>> bookmarkedPosts(std::optional<QString> cursor);
    virtual QCoro::Task<model::FeedPost> resharePost(QString postId,
                                                     std::optional<QString> body = std::nullopt);
    virtual QCoro::Task<void> cancelPostRepost(QString postId);
    // order: "recommended" or "latest".
    virtual QCoro::Task<ProfilePage<model::PostComment>> postComments(
        QString postId, QString order, std::optional<QString> cursor = std::nullopt);
    // The parent and the sticker are neighbours of the same optional type without defaults. A
    // top-level comment passes std::nullopt for the parent, and a comment without a sticker does
    // the same for the last argument.
    virtual QCoro::Task<model::PostComment> createPostComment(QString postId, QString body,
                                                              std::optional<QString> parentId,
                                                              std::optional<QString> stickerId);
    virtual QCoro::Task<void> deletePostComment(QString postId, QString commentId);
    virtual QCoro::Task<CommentLikeState> setPostCommentLiked(QString postId, QString commentId, bool liked);
    virtual QCoro::Task<void> markObservedPostReplies(QString postId, QStringList replyIds);
    virtual QCoro::Task<void> recordPostImpression(QString postId, QString impressionId);
    virtual QCoro::Task<void> setFeedFeedback(QString postId, QString target, QString value);
    virtual QCoro::Task<Json> postBoostState(QString postId);
    virtual QCoro::Task<Json> quotePostBoost(QString postId, Json options);
    virtual QCoro::Task<Json> purchasePostBoost(QString postId, Json options, QString requestKey);
    virtual QCoro::Task<model::SocialImage> refreshPostVideo(model::SocialImage image);
    virtual QCoro::Task<std::optional<Json>> postVideoLocalSource(model::SocialImage image);

    // --- Groups ---------------------------------------------------------------

    virtual QCoro::Task<model::GroupSummary> createGroup(QString name, QString description,
                                                         QString visibility);
    virtual QCoro::Task<model::GroupSummary> previewGroup(QString idOrHandle);
    virtual QCoro::Task<model::GroupSummary> groupByHandle(QString handle);
    virtual QCoro::Task<Json> groupDiscovery(QString query, std::optional<QString> cursor = std::nullopt);
    virtual QCoro::Task<void> joinGroup(QString groupId);
    // The result can be empty although the task succeeded, so callers have to check it before
    // reading the request.
    virtual QCoro::Task<std::optional<model::GroupJoinRequest>> createGroupJoinRequest(QString groupId,
                                                                                       QString message);
    virtual QCoro::Task<ProfilePage<model::GroupJoinRequest>> myGroupJoinRequests(
        std::optional<QString> cursor = std::nullopt);
    virtual QCoro::Task<model::GroupJoinRequest> cancelGroupJoinRequest(QString groupId, QString requestId);
    virtual QCoro::Task<ProfilePage<model::GroupJoinRequest>> groupJoinRequests(
        QString groupId, std::optional<QString> cursor = std::nullopt);
    // Accepting and declining share this call; accept set to false is the refusal.
    virtual QCoro::Task<model::GroupJoinRequest> reviewGroupJoinRequest(QString groupId, QString requestId,
                                                                        bool accept);
    virtual QCoro::Task<ProfilePage<model::GroupInvite>> groupInvites(
        QString groupId, std::optional<QString> cursor = std::nullopt);
    // The lifetime is a duration in seconds and not a point in time: one day is 86400.
    virtual QCoro::Task<model::CreatedGroupInvite> createGroupInvite(
        QString groupId, std::int64_t expiresInSeconds, bool requiresApproval,
        std::optional<QString> inviteeId = std::nullopt);
    virtual QCoro::Task<model::GroupInvite> revokeGroupInvite(QString groupId, QString inviteId);
    virtual QCoro::Task<model::GroupInvitePreview> previewGroupInvite(QString token);
    // Answers the group id.
    virtual QCoro::Task<QString> acceptGroupInvite(QString token);
    virtual QCoro::Task<model::GroupAccess> groupAccess(QString groupId);
    virtual QCoro::Task<ProfilePage<model::GroupMember>> groupMembers(
        QString groupId, std::optional<QString> query = std::nullopt, bool banned = false,
        std::optional<QString> cursor = std::nullopt);
    // role: "admin" or "member".
    virtual QCoro::Task<model::GroupMember> setGroupRole(QString groupId, QString userId, QString role);
    virtual QCoro::Task<model::GroupMember> setGroupMuted(QString groupId, QString userId, bool muted);
    virtual QCoro::Task<model::GroupMember> setGroupBanned(QString groupId, QString userId, bool banned);
    // The slow-mode interval is in seconds as well, so half a minute is 30. It travels with the
    // permissions in one call, which means a caller that changes one of them must supply the other
    // too.
    virtual QCoro::Task<model::GroupAccess> setGroupMemberPermissions(
        QString groupId, model::GroupMemberPermissions permissions, std::int64_t slowModeSeconds);
    virtual QCoro::Task<model::GroupOwnershipTransfer> transferGroupOwnership(QString groupId,
                                                                              QString userId);
    // The picture is optional but the name and description are not, so a caller that changes only
    // the avatar still has to pass both texts.
    virtual QCoro::Task<void> updateGroupProfile(QString groupId, std::optional<AttachmentDraft> avatar,
                                                 QString name, QString description,
                                                 GroupProfileOptions options = {});
    virtual QCoro::Task<model::GroupSummary> expandGroup(QString groupId, std::int64_t size);
    virtual QCoro::Task<std::vector<GroupExpansionOption>> groupExpansionOptions(QString groupId);
    // Leaving enabled out gives std::nullopt, which is not the same as false. An override has to
    // test for presence first and then read the value, because an optional that holds false still
    // counts as true in a condition.
    virtual QCoro::Task<void> groupListing(QString groupId, std::optional<bool> enabled = std::nullopt);
    virtual QCoro::Task<void> clearGroupMessages(QString groupId);

    // --- Profiles and relationships -------------------------------------------

    virtual QCoro::Task<model::PublicUserProfile> publicProfile(
        QString userIdOrHandle, std::optional<QString> groupId = std::nullopt);
    // Takes a user id only, whereas publicProfile() also accepts a handle. Someone who has just a
    // handle needs resolveHandle() first.
    virtual std::optional<model::PublicUserProfile> cachedPublicProfile(const QString& userId) const;
    virtual QCoro::Task<ProfilePage<model::FeedPost>> profilePosts(
        QString userIdOrHandle, std::optional<QString> groupId, std::optional<QString> cursor = std::nullopt);
    virtual QCoro::Task<DirectoryPage> relations(model::RelationshipList list,
                                                 std::optional<QString> userId = std::nullopt,
                                                 std::optional<QString> cursor = std::nullopt);
    virtual qint64 relationRevisionFor(const QString& userId) const;
    // Names the state wanted and answers the resulting relationship, so the caller can show the
    // outcome and need not assume that its request was met in full.
    virtual QCoro::Task<model::RelationshipState> setFollowing(QString userId, bool following);
    virtual QCoro::Task<model::RelationshipState> setBlocked(QString userId, bool blocked);
    // The second choice of userName(), after the remark. Answer std::nullopt when the name is not
    // known: an empty string counts as a name there and would hide the fallback.
    virtual std::optional<QString> knownUserDisplayName(const QString& userId) const;
    // The first choice of userName(), so a user without a remark must be answered with
    // std::nullopt and not with an empty string.
    virtual std::optional<QString> userRemark(const QString& userId) const;
    virtual QCoro::Task<void> setUserRemark(QString userId, QString remark);
    virtual QCoro::Task<DirectoryPage> lookupUser(QString handle);
    // resolveHandle() calls this repeatedly, first without a cursor and then with the nextCursor
    // of the page before. An override has to end with a page that has none, and it must not give
    // the same cursor twice in one walk, or the lookup throws.
    virtual QCoro::Task<DirectoryPage> searchUsers(QString query,
                                                   std::optional<QString> cursor = std::nullopt);
    virtual QCoro::Task<std::vector<model::DirectoryUser>> suggestUsers();
    virtual QCoro::Task<Json> chatDirectory(QString query);
    virtual std::optional<QString> resolveUserAvatarUrl(const QString& userId,
                                                        const std::optional<QString>& url) const;

    // --- Media, stickers and storage ------------------------------------------

    virtual QCoro::Task<QByteArray> downloadAttachment(model::MessageAttachment attachment);
    // An empty std::function throws when it is called, so an override has to test onProgress
    // before reporting through it.
    virtual QCoro::Task<QByteArray> downloadAttachmentWithProgress(model::MessageAttachment attachment,
                                                                   Progress onProgress);
    // Not having the bytes is an ordinary answer here, given as std::nullopt. It differs from a
    // failure, which reaches the caller as an exception when the task is awaited.
    virtual QCoro::Task<std::optional<QByteArray>> restoreCachedAttachment(
        model::MessageAttachment attachment);
    virtual std::optional<QByteArray> cachedAttachmentBytes(const model::MessageAttachment& attachment) const;
    virtual QCoro::Task<std::optional<QByteArray>> attachmentThumbnail(model::MessageAttachment attachment);
    virtual std::optional<QByteArray> cachedAttachmentThumbnail(
        const model::MessageAttachment& attachment) const;
    virtual QCoro::Task<std::optional<QByteArray>> restoreCachedAttachmentThumbnail(
        model::MessageAttachment attachment);
    // A file path the player can open.
    virtual QCoro::Task<QString> attachmentPlaybackLocation(model::MessageAttachment attachment);
    virtual QCoro::Task<std::optional<VideoPlaybackSource>> windowsPlaybackSource(
        model::MessageAttachment attachment);
    virtual QCoro::Task<std::optional<QString>> recoverVideoPlayback(model::MessageAttachment attachment);
    virtual QCoro::Task<void> cacheIncomingVideo(model::MessageAttachment attachment);
    // dispose() stops the object this class created itself and does not go through this method. An
    // override that answers another one has to stop that one in disposeOwnState(). Entries are
    // told apart by videoCacheProgressKey().
    virtual VideoCacheProgress& videoCacheProgress();
    virtual QCoro::Task<std::optional<AttachmentDraft>> recalledAttachmentDraft(
        model::MessageAttachment attachment, Progress onProgress);
    virtual QCoro::Task<QByteArray> socialImageBytes(QString url);
    // Synchronous, so it cannot wait for a transfer. On std::nullopt the caller turns to
    // socialImageBytes() and awaits it.
    virtual std::optional<QByteArray> cachedSocialImageBytes(const QString& url) const;
    virtual QCoro::Task<void> discardSocialImage(QString url);
    virtual QCoro::Task<QByteArray> avatarImageBytes(QString url);
    virtual std::optional<QByteArray> cachedAvatarImageBytes(const QString& url) const;
    virtual QCoro::Task<void> discardAvatarImage(QString url);
    virtual QCoro::Task<void> clearAvatarCache();
    // The catalogue; a non-empty query searches the official packs ("q").
    virtual QCoro::Task<Json> stickerCatalog(QString query = QString());
    virtual QCoro::Task<Json> stickerPack(QString packId);
    virtual QCoro::Task<Json> stickerItem(QString stickerId);
    // Takes the sticker's JSON and not its id, as cachedStickerBytes() and discardSticker() do, so
    // a caller holding only an id needs stickerItem() first.
    virtual QCoro::Task<QByteArray> stickerBytes(Json sticker);
    virtual std::optional<QByteArray> cachedStickerBytes(const Json& sticker) const;
    virtual std::optional<Json> cachedStickerData(const QString& key) const;
    virtual QCoro::Task<void> discardSticker(Json sticker);
    virtual QCoro::Task<void> favoriteSticker(QString stickerId, bool favorite);
    virtual QCoro::Task<void> installStickerPack(QString packId, bool installed);
    // The sequence of the ids is the information here, so the list must not be sorted or rebuilt
    // from an unordered container on its way.
    virtual QCoro::Task<void> reorderStickerPacks(QStringList packIds);
    // All three arguments are optional strings in a row with no defaults. A caller writes out
    // std::nullopt for what it does not have, and the position alone says which is which.
    virtual QCoro::Task<void> saveMediaSticker(std::optional<QString> chatId,
                                               std::optional<QString> attachmentId,
                                               std::optional<QString> imageId);
    virtual QCoro::Task<MediaCacheStats> cacheStats();
    virtual QCoro::Task<std::vector<StorageCacheItem>> storageCacheItems();
    // Answers how many files were removed.
    virtual QCoro::Task<std::int64_t> clearStorageCacheItems(std::vector<StorageCacheItem> items);
    virtual QCoro::Task<void> clearRecreatableCache();
    // Moves exactly when every managed image view has to load its image again.
    virtual qint64 imageReloadEpoch() const;
    // The object-storage hosts media addresses may name; none by default.
    virtual model::MediaHostRules mediaHostRules() const;
    // A short text about the link to the server for the chat list and the
    // chat header; none while there is nothing to say.
    virtual std::optional<QString> connectionStatusText() const;
    // Extra request headers for a video the post gallery shows.
    virtual QMap<QString, QString> galleryVideoHeaders() const;

    // --- Notifications --------------------------------------------------------

    virtual std::vector<model::SocialNotification> notifications() const;
    virtual PaginationStatus notificationPagination() const;
    // An absent count means the number is not known, and a badge should not treat it as zero
    // unread.
    virtual std::optional<qint64> notificationUnreadCount() const;
    virtual bool notificationUnreadOnly() const;
    virtual std::optional<QString> notificationError() const;
    // Leaving unreadOnly out is a third choice beside true and false, so an override must check
    // that the optional holds a value before reading it.
    virtual QCoro::Task<void> refreshNotifications(std::optional<bool> unreadOnly = std::nullopt);
    virtual QCoro::Task<void> loadMoreNotifications();
    virtual QCoro::Task<void> readNotifications(QStringList ids);
    virtual QCoro::Task<void> refreshNotificationState();

signals:
    // The repository's data changed; views that watch it rebuild.
    void changed();
    // The revision signals carry no argument. The counter has already moved when they arrive, so a
    // slot reads the new value from the getter. In a coalesced delivery the plaza and chat-list
    // signals come before changed().
    void thumbnailRevisionChanged();
    void avatarRevisionChanged();
    void entityRevisionChanged();
    void plazaRevisionChanged();
    void chatListRevisionChanged();

protected:
    // The implementation's own teardown; runs once, before the interface's.
    virtual void disposeOwnState() {}
    // Where attachment ratios are remembered; the in-memory store by default.
    virtual MediaGeometryStore& mediaGeometry() { return _mediaGeometry; }

    // Tells the listeners at once (nothing after dispose).
    void notifyListeners();
    // Asks for one notification on the next turn of the event loop; every
    // change of one synchronous burst shares it. Before the listeners hear
    // it, the plaza and chat-list revisions move once each if their versions
    // were raised during the burst.
    void _notify();
    // Raising a version tells nobody by itself: the revision moves only when a delivery asked for
    // by _notify() compares the versions. notifyListeners() makes no such comparison, so it cannot
    // take the place of _notify() here.
    void _raisePlazaVersion() { ++_plazaVersion; }
    void _raiseChatListVersion() { ++_chatListVersion; }
    // Moves with every change of the chat list, so a load can tell that
    // rows arrived while it waited.
    qint64 _currentChatListVersion() const { return _chatListVersion; }

    // Gives the repository its outbox of pending texts, sending through the
    // hooks below (pendingTextIdentity, preparePendingMessage, ...). Until
    // then the outbox is empty and sends fail.
    void configureOutbox(TextOutboxEnvironment environment);
    // Null until configureOutbox() has run. The pointer does not own the outbox, and a second
    // configuration replaces it, so do not keep it across a wait.
    TextOutbox* outbox() const { return _outbox.get(); }

private:
    void bump(qint64& counter, void (SocialRepository::*signal)());
    // Queued by _notify() and not meant to be called directly, because it clears the mark that a
    // delivery is still on its way.
    void deliverCoalesced();

    qint64 _thumbnailRevision = 0;
    qint64 _avatarRevision = 0;
    qint64 _entityRevision = 0;
    qint64 _plazaRevision = 0;
    qint64 _chatListRevision = 0;
    // Created in the constructor, which is why dispose() can use it without a null check.
    VideoCacheProgress* _videoCacheProgress;
    // What mediaGeometry() answers by default. It lives and dies with the repository, so an
    // implementation that wants ratios to last longer has to override that method.
    MemoryMediaGeometry _mediaGeometry;
    // Shared with its running sends, which find it disposed once the
    // repository is gone.
    std::shared_ptr<TextOutbox> _outbox;
    // Set by dispose() after the implementation's teardown. The outbox pointer stays set, so it
    // cannot serve as a sign that the repository has been shut down.
    bool _disposed = false;

    // True from the moment a delivery is queued until it begins; meanwhile further calls of
    // _notify() add nothing.
    bool _notifyScheduled = false;
    // The versions count changes of the data, and the announced values below hold what the last
    // delivery saw. Equal numbers mean that nothing is owed. With version 7 and announced 5, the
    // next delivery moves the revision once and sets the announced value to 7.
    qint64 _plazaVersion = 0;
    qint64 _chatListVersion = 0;
    qint64 _announcedPlazaVersion = 0;
    qint64 _announcedChatListVersion = 0;
};

}  // namespace corvena::repository
