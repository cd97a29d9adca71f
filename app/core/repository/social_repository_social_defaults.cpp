// The defaults of the plaza, group, profile, media and notification members of
// the repository interface: what the signed-out app answers.

#include "core/repository/repository_errors.h"
#include "core/repository/social_repository.h"

namespace corvena::repository {

// --- Plaza and posts ----------------------------------------------------------------------

model::FeedFilter SocialRepository::feedFilter() const {
    // The answer is fixed, so a successful selectFeedFilter call does not change it: nothing here
    // stores a selection, and all is the one filter this default can report.
    return model::FeedFilter::all;
}

// Checks the filter before refreshing. With all, the unsupported branch is skipped and the awaited
// refreshFeed finishes at once. With another value, unsupported is called first, so the rejection
// comes before any refresh work. The value is taken by copy because a coroutine parameter lives in
// the coroutine frame, whereas a reference could dangle after a suspension.
QCoro::Task<void> SocialRepository::selectFeedFilter(model::FeedFilter filter) {
    if (filter != model::FeedFilter::all) {
        unsupported("离线演示没有关注关系流");
    }
    co_await refreshFeed();
}

// The bare co_return is what makes this body a coroutine and gives the caller a finished Task to
// await. With an empty body the function would be an ordinary one that returns no Task.
QCoro::Task<void> SocialRepository::refreshFeed() {
    co_return;
}
// nullopt means that no search is active, which is different from an active search for an empty
// string. searchFeed stores nothing, so this stays nullopt after a search as well.
std::optional<QString> SocialRepository::feedSearch() const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::searchFeed(QString) {
    co_return;
}
// An empty list is a normal result here, so a caller shows no matches and needs no error path.
// fetchPost differs: it has no neutral FeedPost to give and goes through unsupported.
QCoro::Task<QList<model::FeedPost>> SocialRepository::searchPosts(QString) {
    co_return QList<model::FeedPost>{};
}
QCoro::Task<std::vector<Json>> SocialRepository::trendingSearches() {
    co_return std::vector<Json>{};
}
QCoro::Task<void> SocialRepository::recordSearchHit(QString) {
    co_return;
}
QCoro::Task<model::FeedPost> SocialRepository::fetchPost(QString) {
    // The template argument has to be spelled out, since the result type cannot be deduced from
    // the message. It gives co_return an expression of the Task's own value type, and the same
    // form serves the other value-returning members that refuse a request.
    co_return unsupported<model::FeedPost>("当前模式没有服务端动态详情");
}

QCoro::Task<void> SocialRepository::publishPost(QString, std::vector<AttachmentDraft> images, QString,
                                                QString, PublishPostOptions options) {
    if (!images.empty()) {
        unsupported("当前模式不能发布图片动态");
    }
    if (options.onProgress) {
        options.onProgress(PostPublishProgress{QStringLiteral("complete"), 0, 0, 0, 0});
    }
}

QCoro::Task<QString> SocialRepository::enqueuePostPublication(QString body,
                                                              std::vector<AttachmentDraft> media,
                                                              std::optional<QString>, QString replyPolicy,
                                                              QString visibility) {
    // The drafts are moved because media is not used again after this call. The unnamed optional
    // argument is not forwarded, and no options are passed, so publishPost takes the default given
    // in its declaration.
    co_await publishPost(body, std::move(media), replyPolicy, visibility);
    // The result is a null QString, for which isEmpty() is true. A caller must not treat it as a
    // key for finding the publication later.
    co_return QString();
}

QCoro::Task<std::optional<QString>> SocialRepository::beginPostComposerSession() {
    co_return std::nullopt;
}
// The shared pointer is never dereferenced, so a null draft takes the same path as a filled one.
QCoro::Task<void> SocialRepository::restorePostPublicationDraft(std::shared_ptr<const PostPublication>) {
    unsupported("当前模式不支持待发布动态");
    // This statement keeps the function a coroutine. If the call above throws, the exception is
    // therefore held in the Task and reaches the caller at co_await, not at the plain call.
    co_return;
}
QCoro::Task<model::FeedPost> SocialRepository::updatePost(QString, QString, std::optional<QString>,
                                                          std::optional<QString>) {
    co_return unsupported<model::FeedPost>("当前模式不能编辑动态");
}
QCoro::Task<void> SocialRepository::deletePost(QString) {
    unsupported("当前模式不能删除动态");
    co_return;
}
// Completes without an error and without recording anything, unlike deletePost. Normal completion
// is therefore no proof that the pin state changed.
QCoro::Task<void> SocialRepository::setPostPinned(QString, bool) {
    co_return;
}
QCoro::Task<model::PostInteractions> SocialRepository::postInteractions(QString) {
    co_return unsupported<model::PostInteractions>("当前模式没有服务端动态互动");
}
QCoro::Task<model::PostInteractions> SocialRepository::setPostLiked(QString, bool) {
    co_return unsupported<model::PostInteractions>("当前模式没有服务端点赞");
}
bool SocialRepository::isLiked(const QString&) const {
    return false;
}
// Reading and writing differ on purpose of the result: the query answers a plain false, which a
// view can show directly, while setPostBookmarked goes through unsupported for both true and
// false.
QCoro::Task<bool> SocialRepository::postBookmarked(QString) {
    co_return false;
}
QCoro::Task<bool> SocialRepository::setPostBookmarked(QString, bool) {
    co_return unsupported<bool>("当前模式没有云端收藏");
}
QCoro::Task<ProfilePage<model::FeedPost>> SocialRepository::bookmarkedPosts(std::optional<QString>) {
    co_return unsupported<ProfilePage<model::FeedPost>>("当前模式没有云端收藏");
}
QCoro::Task<model::FeedPost> SocialRepository::resharePost(QString, std::optional<QString>) {
    co_return unsupported<model::FeedPost>("当前模式不支持转帖和引用");
}
QCoro::Task<void> SocialRepository::cancelPostRepost(QString) {
    unsupported("当前模式不支持取消转帖");
    co_return;
}
QCoro::Task<ProfilePage<model::PostComment>> SocialRepository::postComments(QString, QString,
                                                                            std::optional<QString>) {
    co_return unsupported<ProfilePage<model::PostComment>>("当前模式没有服务端评论");
}
QCoro::Task<model::PostComment> SocialRepository::createPostComment(QString, QString, std::optional<QString>,
                                                                    std::optional<QString>) {
    co_return unsupported<model::PostComment>("当前模式没有服务端评论");
}
QCoro::Task<void> SocialRepository::deletePostComment(QString, QString) {
    unsupported("当前模式没有服务端评论管理");
    co_return;
}
QCoro::Task<CommentLikeState> SocialRepository::setPostCommentLiked(QString, QString, bool) {
    co_return unsupported<CommentLikeState>("当前模式没有服务端评论点赞");
}
// Completes quietly, as recordPostImpression does, so screens that report what was seen need no
// special case for this mode. The list is not examined, and an empty one behaves the same.
QCoro::Task<void> SocialRepository::markObservedPostReplies(QString, QStringList) {
    co_return;
}
QCoro::Task<void> SocialRepository::recordPostImpression(QString, QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::setFeedFeedback(QString, QString, QString) {
    unsupported("当前模式不支持推荐反馈");
    co_return;
}
QCoro::Task<Json> SocialRepository::postBoostState(QString) {
    co_return unsupported<Json>("当前模式不支持动态加热");
}
QCoro::Task<Json> SocialRepository::quotePostBoost(QString, Json) {
    co_return unsupported<Json>("当前模式不支持动态加热");
}
QCoro::Task<Json> SocialRepository::purchasePostBoost(QString, Json, QString) {
    co_return unsupported<Json>("当前模式不支持动态加热");
}
// Hands back a copy of the image it was given, with nothing renewed. A caller can go on using the
// result as usual, but must not expect its contents to differ from the argument.
QCoro::Task<model::SocialImage> SocialRepository::refreshPostVideo(model::SocialImage image) {
    co_return model::SocialImage(image);
}
QCoro::Task<std::optional<Json>> SocialRepository::postVideoLocalSource(model::SocialImage) {
    co_return std::nullopt;
}

// --- Groups ---------------------------------------------------------------------------------

QCoro::Task<model::GroupSummary> SocialRepository::createGroup(QString, QString, QString) {
    co_return unsupported<model::GroupSummary>("当前模式不能创建服务端群组");
}
QCoro::Task<model::GroupSummary> SocialRepository::previewGroup(QString) {
    co_return unsupported<model::GroupSummary>("当前模式没有群预览");
}
QCoro::Task<model::GroupSummary> SocialRepository::groupByHandle(QString) {
    co_return unsupported<model::GroupSummary>("当前模式没有群搜索");
}
QCoro::Task<Json> SocialRepository::groupDiscovery(QString, std::optional<QString>) {
    co_return unsupported<Json>("当前模式不支持群组发现");
}
QCoro::Task<void> SocialRepository::joinGroup(QString) {
    unsupported("当前模式不提供服务端加入群组");
    co_return;
}
// Returns nullopt where the other join request members call unsupported. Callers must test the
// optional before reading a request from it, since completion alone does not mean that one exists.
QCoro::Task<std::optional<model::GroupJoinRequest>> SocialRepository::createGroupJoinRequest(QString,
                                                                                             QString) {
    co_return std::nullopt;
}
QCoro::Task<ProfilePage<model::GroupJoinRequest>> SocialRepository::myGroupJoinRequests(
    std::optional<QString>) {
    co_return unsupported<ProfilePage<model::GroupJoinRequest>>("当前模式没有入群申请");
}
QCoro::Task<model::GroupJoinRequest> SocialRepository::cancelGroupJoinRequest(QString, QString) {
    co_return unsupported<model::GroupJoinRequest>("当前模式没有入群申请");
}
QCoro::Task<ProfilePage<model::GroupJoinRequest>> SocialRepository::groupJoinRequests(
    QString, std::optional<QString>) {
    co_return unsupported<ProfilePage<model::GroupJoinRequest>>("当前模式没有入群审核");
}
QCoro::Task<model::GroupJoinRequest> SocialRepository::reviewGroupJoinRequest(QString, QString, bool) {
    co_return unsupported<model::GroupJoinRequest>("当前模式没有入群审核");
}
QCoro::Task<ProfilePage<model::GroupInvite>> SocialRepository::groupInvites(QString, std::optional<QString>) {
    co_return unsupported<ProfilePage<model::GroupInvite>>("当前模式没有群邀请");
}
QCoro::Task<model::CreatedGroupInvite> SocialRepository::createGroupInvite(QString, std::int64_t, bool,
                                                                           std::optional<QString>) {
    co_return unsupported<model::CreatedGroupInvite>("当前模式没有群邀请");
}
QCoro::Task<model::GroupInvite> SocialRepository::revokeGroupInvite(QString, QString) {
    co_return unsupported<model::GroupInvite>("当前模式没有群邀请");
}
QCoro::Task<model::GroupInvitePreview> SocialRepository::previewGroupInvite(QString) {
    co_return unsupported<model::GroupInvitePreview>("当前模式没有群邀请");
}
QCoro::Task<QString> SocialRepository::acceptGroupInvite(QString) {
    co_return unsupported<QString>("当前模式没有群邀请");
}
QCoro::Task<model::GroupAccess> SocialRepository::groupAccess(QString) {
    co_return unsupported<model::GroupAccess>("当前模式没有群权限管理");
}
QCoro::Task<ProfilePage<model::GroupMember>> SocialRepository::groupMembers(QString, std::optional<QString>,
                                                                            bool, std::optional<QString>) {
    co_return unsupported<ProfilePage<model::GroupMember>>("当前模式没有群成员列表");
}
QCoro::Task<model::GroupMember> SocialRepository::setGroupRole(QString, QString, QString) {
    co_return unsupported<model::GroupMember>("当前模式没有群管理员设置");
}
// The flag is not examined, so lifting a mute is refused just like setting one. setGroupBanned
// treats its flag the same way.
QCoro::Task<model::GroupMember> SocialRepository::setGroupMuted(QString, QString, bool) {
    co_return unsupported<model::GroupMember>("当前模式没有群禁言");
}
QCoro::Task<model::GroupMember> SocialRepository::setGroupBanned(QString, QString, bool) {
    co_return unsupported<model::GroupMember>("当前模式没有群移出管理");
}
QCoro::Task<model::GroupAccess> SocialRepository::setGroupMemberPermissions(QString,
                                                                            model::GroupMemberPermissions,
                                                                            std::int64_t) {
    co_return unsupported<model::GroupAccess>("当前模式不支持成员权限管理");
}
QCoro::Task<model::GroupOwnershipTransfer> SocialRepository::transferGroupOwnership(QString, QString) {
    co_return unsupported<model::GroupOwnershipTransfer>("当前模式没有群主转让");
}
QCoro::Task<void> SocialRepository::updateGroupProfile(QString, std::optional<AttachmentDraft>, QString,
                                                       QString, GroupProfileOptions) {
    unsupported("当前模式无法编辑群资料");
    co_return;
}
QCoro::Task<model::GroupSummary> SocialRepository::expandGroup(QString, std::int64_t) {
    co_return unsupported<model::GroupSummary>("当前模式不支持群组扩容");
}
QCoro::Task<std::vector<GroupExpansionOption>> SocialRepository::groupExpansionOptions(QString) {
    co_return unsupported<std::vector<GroupExpansionOption>>("当前模式不支持群组扩容");
}
// The optional flag is ignored, so a call with nullopt also ends in unsupported, not only one that
// carries true or false.
QCoro::Task<void> SocialRepository::groupListing(QString, std::optional<bool>) {
    unsupported("当前模式不支持群组公域展示");
    co_return;
}
QCoro::Task<void> SocialRepository::clearGroupMessages(QString) {
    unsupported("当前模式不支持清空群消息");
    co_return;
}

// --- Profiles and relationships ------------------------------------------------------------

QCoro::Task<model::PublicUserProfile> SocialRepository::publicProfile(QString, std::optional<QString>) {
    co_return unsupported<model::PublicUserProfile>("请先登录后查看用户主页");
}
// A miss is reported as nullopt and starts no fetch, because this is a plain synchronous function.
// publicProfile is the awaitable counterpart.
std::optional<model::PublicUserProfile> SocialRepository::cachedPublicProfile(const QString&) const {
    return std::nullopt;
}
QCoro::Task<ProfilePage<model::FeedPost>> SocialRepository::profilePosts(QString, std::optional<QString>,
                                                                         std::optional<QString>) {
    co_return unsupported<ProfilePage<model::FeedPost>>("当前模式没有服务端个人动态");
}
QCoro::Task<DirectoryPage> SocialRepository::relations(model::RelationshipList, std::optional<QString>,
                                                       std::optional<QString>) {
    co_return unsupported<DirectoryPage>("当前模式没有服务端关系列表");
}
// The value is constant for every user, so code that compares two readings from this default sees
// no change.
qint64 SocialRepository::relationRevisionFor(const QString&) const {
    return 0;
}
QCoro::Task<model::RelationshipState> SocialRepository::setFollowing(QString, bool) {
    co_return unsupported<model::RelationshipState>("当前模式没有服务端关注");
}
QCoro::Task<model::RelationshipState> SocialRepository::setBlocked(QString, bool) {
    co_return unsupported<model::RelationshipState>("当前模式没有服务端拉黑");
}
std::optional<QString> SocialRepository::knownUserDisplayName(const QString&) const {
    return std::nullopt;
}
std::optional<QString> SocialRepository::userRemark(const QString&) const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::setUserRemark(QString, QString) {
    unsupported("当前模式不支持备注");
    co_return;
}
// An exact lookup yields a default-constructed page, while searchUsers goes through unsupported.
// Callers have to handle both outcomes: a page without an error here, and a refusal there.
QCoro::Task<DirectoryPage> SocialRepository::lookupUser(QString) {
    co_return DirectoryPage{};
}
QCoro::Task<DirectoryPage> SocialRepository::searchUsers(QString, std::optional<QString>) {
    co_return unsupported<DirectoryPage>("当前模式没有服务端用户目录");
}
QCoro::Task<std::vector<model::DirectoryUser>> SocialRepository::suggestUsers() {
    co_return std::vector<model::DirectoryUser>{};
}
// Builds the full nested shape even though there is nothing to list:
// {"users":{"items":[]},"groups":{"items":[]}}. Readers can then walk both items arrays without
// first checking that the keys exist. The query text has no effect on the result.
QCoro::Task<Json> SocialRepository::chatDirectory(QString) {
    Json directory = Json::object();
    directory["users"] = Json{{"items", Json::array()}};
    directory["groups"] = Json{{"items", Json::array()}};
    co_return directory;
}
// The user argument is ignored and the result depends on url alone. An absent url becomes an empty
// string, so absent, empty and blank input all end as nullopt. For example, "  a.png " gives
// "a.png" and "   " gives nullopt. The text is only trimmed; its form as a URL is not checked.
std::optional<QString> SocialRepository::resolveUserAvatarUrl(const QString&,
                                                              const std::optional<QString>& url) const {
    const QString trimmed = url.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// --- Media, stickers and storage --------------------------------------------------------------

QCoro::Task<QByteArray> SocialRepository::downloadAttachment(model::MessageAttachment) {
    co_return unsupported<QByteArray>("离线演示不能下载真实附件");
}
QCoro::Task<QByteArray> SocialRepository::downloadAttachmentWithProgress(model::MessageAttachment attachment,
                                                                         Progress onProgress) {
    // The transfer itself is left to downloadAttachment. If that await throws, the code below is
    // skipped and no progress is reported.
    QByteArray bytes = co_await downloadAttachment(attachment);
    // An empty callback must be skipped, because calling an empty std::function-style object is an
    // error. When set, it runs once, after the bytes have arrived. The first number is the size
    // received and the second the size the attachment declares, so 500 bytes for an attachment
    // declaring 500 gives (500, 500). The two are not checked against each other.
    if (onProgress) {
        onProgress(bytes.size(), attachment.byteSize());
    }
    co_return bytes;
}
// nullopt stands for a cache miss and must be kept apart from an engaged but empty QByteArray,
// which would mean that an attachment with no bytes was found.
QCoro::Task<std::optional<QByteArray>> SocialRepository::restoreCachedAttachment(model::MessageAttachment) {
    co_return std::nullopt;
}
std::optional<QByteArray> SocialRepository::cachedAttachmentBytes(const model::MessageAttachment&) const {
    return std::nullopt;
}
QCoro::Task<std::optional<QByteArray>> SocialRepository::attachmentThumbnail(model::MessageAttachment) {
    co_return std::nullopt;
}
std::optional<QByteArray> SocialRepository::cachedAttachmentThumbnail(const model::MessageAttachment&) const {
    return std::nullopt;
}
QCoro::Task<std::optional<QByteArray>> SocialRepository::restoreCachedAttachmentThumbnail(
    model::MessageAttachment) {
    co_return std::nullopt;
}
QCoro::Task<QString> SocialRepository::attachmentPlaybackLocation(model::MessageAttachment) {
    co_return unsupported<QString>("当前模式不能播放视频");
}
QCoro::Task<std::optional<VideoPlaybackSource>> SocialRepository::windowsPlaybackSource(
    model::MessageAttachment) {
    co_return std::nullopt;
}
QCoro::Task<std::optional<QString>> SocialRepository::recoverVideoPlayback(model::MessageAttachment) {
    co_return std::nullopt;
}
QCoro::Task<void> SocialRepository::cacheIncomingVideo(model::MessageAttachment) {
    co_return;
}
// Returns a reference to the object behind _videoCacheProgress, not a copy, so callers share its
// state. The pointer is dereferenced without a check and must be set before the first call. The
// reference must not be kept beyond the life of that object.
VideoCacheProgress& SocialRepository::videoCacheProgress() {
    return *_videoCacheProgress;
}
QCoro::Task<std::optional<AttachmentDraft>> SocialRepository::recalledAttachmentDraft(
    model::MessageAttachment, Progress) {
    co_return std::nullopt;
}
QCoro::Task<QByteArray> SocialRepository::socialImageBytes(QString) {
    co_return unsupported<QByteArray>("当前模式不能读取图片");
}
std::optional<QByteArray> SocialRepository::cachedSocialImageBytes(const QString&) const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::discardSocialImage(QString) {
    co_return;
}
// Has no refusal of its own: the url goes to socialImageBytes, and its bytes or its exception come
// back through the await. A change to that method's behaviour therefore affects avatars too. The
// cached avatar lookup does not delegate and answers nullopt by itself.
QCoro::Task<QByteArray> SocialRepository::avatarImageBytes(QString url) {
    co_return co_await socialImageBytes(url);
}
std::optional<QByteArray> SocialRepository::cachedAvatarImageBytes(const QString&) const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::discardAvatarImage(QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::clearAvatarCache() {
    co_return;
}
QCoro::Task<Json> SocialRepository::stickerCatalog(QString) {
    co_return unsupported<Json>("贴纸需要连接服务");
}
// Gives an empty JSON object, not a null value, so key lookups such as contains() work but find
// nothing. stickerCatalog calls unsupported instead.
QCoro::Task<Json> SocialRepository::stickerPack(QString) {
    co_return Json::object();
}
QCoro::Task<Json> SocialRepository::stickerItem(QString) {
    throw NotImplementedException("stickerItem");
    // Never reached, yet needed: without a coroutine keyword the throw above would leave the call
    // directly. With it, the exception is stored in the Task and is rethrown when the caller
    // awaits.
    co_return Json();
}
QCoro::Task<QByteArray> SocialRepository::stickerBytes(Json) {
    co_return unsupported<QByteArray>("贴纸需要连接服务");
}
std::optional<QByteArray> SocialRepository::cachedStickerBytes(const Json&) const {
    return std::nullopt;
}
std::optional<Json> SocialRepository::cachedStickerData(const QString&) const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::discardSticker(Json) {
    co_return;
}
// Favouriting and reordering finish without storing anything, while installStickerPack calls
// unsupported for both values of its flag. Callers cannot take completion as a sign that a sticker
// change was kept.
QCoro::Task<void> SocialRepository::favoriteSticker(QString, bool) {
    co_return;
}
QCoro::Task<void> SocialRepository::installStickerPack(QString, bool) {
    unsupported("贴纸需要连接服务");
    co_return;
}
QCoro::Task<void> SocialRepository::reorderStickerPacks(QStringList) {
    co_return;
}
QCoro::Task<void> SocialRepository::saveMediaSticker(std::optional<QString>, std::optional<QString>,
                                                     std::optional<QString>) {
    unsupported("当前模式不支持添加图片贴纸");
    co_return;
}
QCoro::Task<MediaCacheStats> SocialRepository::cacheStats() {
    co_return MediaCacheStats{};
}
QCoro::Task<std::vector<StorageCacheItem>> SocialRepository::storageCacheItems() {
    co_return std::vector<StorageCacheItem>{};
}
// Reports 0 whatever the list holds, which agrees with storageCacheItems offering no entries to
// clear.
QCoro::Task<std::int64_t> SocialRepository::clearStorageCacheItems(std::vector<StorageCacheItem>) {
    co_return 0;
}
QCoro::Task<void> SocialRepository::clearRecreatableCache() {
    co_return;
}
// Stays at 0, so code that reloads images when this number changes is not triggered by the
// default, not even after clearAvatarCache or clearRecreatableCache.
qint64 SocialRepository::imageReloadEpoch() const {
    return 0;
}
model::MediaHostRules SocialRepository::mediaHostRules() const {
    return {};
}
std::optional<QString> SocialRepository::connectionStatusText() const {
    return std::nullopt;
}
QMap<QString, QString> SocialRepository::galleryVideoHeaders() const {
    return {};
}

// --- Notifications ----------------------------------------------------------------------------

std::vector<model::SocialNotification> SocialRepository::notifications() const {
    return {};
}
PaginationStatus SocialRepository::notificationPagination() const {
    return {};
}
// nullopt says that the count is unknown, which differs from a known count of 0. A badge should
// test the optional before using a number.
std::optional<qint64> SocialRepository::notificationUnreadCount() const {
    return std::nullopt;
}
bool SocialRepository::notificationUnreadOnly() const {
    return false;
}
std::optional<QString> SocialRepository::notificationError() const {
    return std::nullopt;
}
// Does nothing with the optional flag, so notificationUnreadOnly still answers false afterwards,
// even when true was passed.
QCoro::Task<void> SocialRepository::refreshNotifications(std::optional<bool>) {
    co_return;
}
QCoro::Task<void> SocialRepository::loadMoreNotifications() {
    co_return;
}
// The list is not examined, so an empty one is refused as well. The refresh and load-more members
// complete quietly, which leaves this as the one notification call that goes through unsupported.
QCoro::Task<void> SocialRepository::readNotifications(QStringList) {
    unsupported("当前模式没有站内通知");
    co_return;
}
QCoro::Task<void> SocialRepository::refreshNotificationState() {
    co_return;
}

}  // namespace corvena::repository
