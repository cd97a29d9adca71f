/*
 * Exercises the signed-out repository and the behaviour shared by all repositories, with no server
 * involved. The signed-out tests build a LocalSocialRepository over preferences in a temporary
 * directory and wait for its tasks, expecting either a refusal sentence or a plain answer. Other
 * tests drive a ProbeRepository, whose directory and download hooks supply the remote answers and
 * whose request counter shows how many lookups were made. The general changed signal is deferred,
 * so drainEvents has to run before it is counted, while revision signals are checked straight
 * after the call.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "core/base/errors.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/repository_errors.h"
#include "core/storage/preferences_store.h"
#include "probe_repository.h"
#include "support/task_helpers.h"

namespace corvena::repository {
namespace {

using testing::drainEvents;
using testing::ProbeRepository;
using testing::SignalCounter;
using testing::waitForTask;

// Turns a task of any result type into a Task<void>, so that members with different results fit
// one table. The result is dropped, but an exception from the awaited task is rethrown by co_await
// and ends up in the outer task, which is where the table test looks for it. The inner task is
// taken by value and so lives in the coroutine frame until it finishes.
template <typename T>
QCoro::Task<void> settled(QCoro::Task<T> task) {
    co_await task;
}

// Builds the one attachment the tests share. The hash is written in capitals on purpose of the
// cache key check, which expects it in lower case. The size defaults to 0 and matters only to the
// download test, which passes 42.
model::MessageAttachment attachment(std::int64_t byteSize = 0) {
    return model::MessageAttachment({.id = QStringLiteral("Att-1"),
                                     .chatId = QStringLiteral("Chat-A"),
                                     .name = QStringLiteral("a.png"),
                                     .kind = QStringLiteral("image"),
                                     .contentType = QStringLiteral("image/png"),
                                     .sha256 = QStringLiteral("ABCDEF0123"),
                                     .byteSize = byteSize});
}

// One row of the refusal table: a label for the failure trace, a call that starts the member and
// hands back its task, and the exact sentence expected. The label is free text, so a member can
// have several rows for different arguments.
struct UnsupportedCase {
    const char* member;
    std::function<QCoro::Task<void>(SocialRepository&)> call;
    const char* message;
};

// Filler for ids, texts, handles and tokens alike. The refusals do not depend on its content. It
// is defined ahead of the table, and the lambdas can use it without a capture because it has
// namespace scope.
const QString x = QStringLiteral("x");

// Every member the signed-out repository cannot serve, with the sentence it shows.
const std::vector<UnsupportedCase> unsupportedCases = {
    {"changeHandle", [](auto& r) { return settled(r.changeHandle(x)); }, "当前模式不能修改用户名"},
    {"sendPasswordCode", [](auto& r) { return settled(r.sendPasswordCode()); }, "当前模式不能修改服务端密码"},
    {"verifyPasswordCode", [](auto& r) { return settled(r.verifyPasswordCode(x, x)); },
     "当前模式不能修改服务端密码"},
    {"changePassword", [](auto& r) { return settled(r.changePassword(x, x, x)); },
     "当前模式不能修改服务端密码"},
    {"updateProfile", [](auto& r) { return settled(r.updateProfile(x, x, std::nullopt)); },
     "当前模式不能编辑服务端个人资料"},
    {"uploadProfileImage",
     [](auto& r) { return settled(r.uploadProfileImage({}, QStringLiteral("avatar"))); },
     "当前模式不能上传图片"},
    {"createDirectChat", [](auto& r) { return settled(r.createDirectChat(x)); },
     "当前模式没有服务端私聊创建"},
    {"setChatPinned", [](auto& r) { return settled(r.setChatPinned(x, true)); }, "当前模式不支持会话设置"},
    {"clearLocalChat", [](auto& r) { return settled(r.clearLocalChat(x, true)); }, "当前模式不支持清理会话"},
    {"sendImageBatch", [](auto& r) { return settled(r.sendImageBatch(x, {}, x, std::nullopt)); },
     "当前模式不支持批量图片发送"},
    {"sendAttachment", [](auto& r) { return settled(r.sendAttachment(x, {})); }, "离线演示不能上传真实附件"},
    {"sendQueuedSticker", [](auto& r) { return settled(r.sendQueuedSticker(x, Json::object(), x)); },
     "请连接贴纸服务"},
    {"recallMessage", [](auto& r) { return settled(r.recallMessage(x, x)); }, "当前模式不能撤回服务端消息"},
    {"setChatPinnedMessage", [](auto& r) { return settled(r.setChatPinnedMessage(x, x, true)); },
     "当前模式不支持消息置顶"},
    {"sendLocal with a reply", [](auto& r) { return settled(r.sendLocal(QStringLiteral("design"), x, x)); },
     "本地预览不支持真实消息引用"},
    {"sendQueuedText with a reply",
     [](auto& r) { return settled(r.sendQueuedText(QStringLiteral("design"), x, x, x)); },
     "本地预览不支持真实消息引用"},
    {"selectFeedFilter following",
     [](auto& r) { return settled(r.selectFeedFilter(model::FeedFilter::following)); },
     "离线演示没有关注关系流"},
    {"selectFeedFilter recommended",
     [](auto& r) { return settled(r.selectFeedFilter(model::FeedFilter::recommended)); },
     "离线演示没有关注关系流"},
    {"fetchPost", [](auto& r) { return settled(r.fetchPost(x)); }, "当前模式没有服务端动态详情"},
    {"publishPost with images",
     [](auto& r) { return settled(r.publishPost(x, {AttachmentDraft{}}, QString(), QString())); },
     "当前模式不能发布图片动态"},
    {"enqueuePostPublication with media",
     [](auto& r) {
         // The single empty draft is what triggers the refusal. The same member with an empty list
         // succeeds in the neutral values test below.
         return settled(r.enqueuePostPublication(x, {AttachmentDraft{}}, std::nullopt, QString(), QString()));
     },
     "当前模式不能发布图片动态"},
    {"restorePostPublicationDraft", [](auto& r) { return settled(r.restorePostPublicationDraft(nullptr)); },
     "当前模式不支持待发布动态"},
    {"updatePost", [](auto& r) { return settled(r.updatePost(x, x)); }, "当前模式不能编辑动态"},
    {"deletePost", [](auto& r) { return settled(r.deletePost(x)); }, "当前模式不能删除动态"},
    {"postInteractions", [](auto& r) { return settled(r.postInteractions(x)); },
     "当前模式没有服务端动态互动"},
    {"setPostLiked", [](auto& r) { return settled(r.setPostLiked(x, true)); }, "当前模式没有服务端点赞"},
    {"setPostBookmarked", [](auto& r) { return settled(r.setPostBookmarked(x, true)); },
     "当前模式没有云端收藏"},
    {"bookmarkedPosts", [](auto& r) { return settled(r.bookmarkedPosts(std::nullopt)); },
     "当前模式没有云端收藏"},
    {"resharePost", [](auto& r) { return settled(r.resharePost(x)); }, "当前模式不支持转帖和引用"},
    {"cancelPostRepost", [](auto& r) { return settled(r.cancelPostRepost(x)); }, "当前模式不支持取消转帖"},
    {"postComments", [](auto& r) { return settled(r.postComments(x, QStringLiteral("latest"))); },
     "当前模式没有服务端评论"},
    {"createPostComment",
     [](auto& r) { return settled(r.createPostComment(x, x, std::nullopt, std::nullopt)); },
     "当前模式没有服务端评论"},
    {"deletePostComment", [](auto& r) { return settled(r.deletePostComment(x, x)); },
     "当前模式没有服务端评论管理"},
    {"setPostCommentLiked", [](auto& r) { return settled(r.setPostCommentLiked(x, x, true)); },
     "当前模式没有服务端评论点赞"},
    {"setFeedFeedback", [](auto& r) { return settled(r.setFeedFeedback(x, x, x)); },
     "当前模式不支持推荐反馈"},
    {"postBoostState", [](auto& r) { return settled(r.postBoostState(x)); }, "当前模式不支持动态加热"},
    {"quotePostBoost", [](auto& r) { return settled(r.quotePostBoost(x, Json::object())); },
     "当前模式不支持动态加热"},
    {"purchasePostBoost", [](auto& r) { return settled(r.purchasePostBoost(x, Json::object(), x)); },
     "当前模式不支持动态加热"},
    {"createGroup", [](auto& r) { return settled(r.createGroup(x, x, x)); }, "当前模式不能创建服务端群组"},
    {"previewGroup", [](auto& r) { return settled(r.previewGroup(x)); }, "当前模式没有群预览"},
    {"groupByHandle", [](auto& r) { return settled(r.groupByHandle(x)); }, "当前模式没有群搜索"},
    {"groupDiscovery", [](auto& r) { return settled(r.groupDiscovery(x)); }, "当前模式不支持群组发现"},
    {"joinGroup", [](auto& r) { return settled(r.joinGroup(x)); }, "当前模式不提供服务端加入群组"},
    {"myGroupJoinRequests", [](auto& r) { return settled(r.myGroupJoinRequests()); }, "当前模式没有入群申请"},
    {"cancelGroupJoinRequest", [](auto& r) { return settled(r.cancelGroupJoinRequest(x, x)); },
     "当前模式没有入群申请"},
    {"groupJoinRequests", [](auto& r) { return settled(r.groupJoinRequests(x)); }, "当前模式没有入群审核"},
    {"reviewGroupJoinRequest", [](auto& r) { return settled(r.reviewGroupJoinRequest(x, x, true)); },
     "当前模式没有入群审核"},
    {"groupInvites", [](auto& r) { return settled(r.groupInvites(x)); }, "当前模式没有群邀请"},
    {"createGroupInvite", [](auto& r) { return settled(r.createGroupInvite(x, 3600, false)); },
     "当前模式没有群邀请"},
    {"revokeGroupInvite", [](auto& r) { return settled(r.revokeGroupInvite(x, x)); }, "当前模式没有群邀请"},
    {"previewGroupInvite", [](auto& r) { return settled(r.previewGroupInvite(x)); }, "当前模式没有群邀请"},
    {"acceptGroupInvite", [](auto& r) { return settled(r.acceptGroupInvite(x)); }, "当前模式没有群邀请"},
    {"groupAccess", [](auto& r) { return settled(r.groupAccess(x)); }, "当前模式没有群权限管理"},
    {"groupMembers", [](auto& r) { return settled(r.groupMembers(x)); }, "当前模式没有群成员列表"},
    {"setGroupRole", [](auto& r) { return settled(r.setGroupRole(x, x, QStringLiteral("admin"))); },
     "当前模式没有群管理员设置"},
    {"setGroupMuted", [](auto& r) { return settled(r.setGroupMuted(x, x, true)); }, "当前模式没有群禁言"},
    {"setGroupBanned", [](auto& r) { return settled(r.setGroupBanned(x, x, true)); },
     "当前模式没有群移出管理"},
    {"setGroupMemberPermissions", [](auto& r) { return settled(r.setGroupMemberPermissions(x, {}, 0)); },
     "当前模式不支持成员权限管理"},
    {"transferGroupOwnership", [](auto& r) { return settled(r.transferGroupOwnership(x, x)); },
     "当前模式没有群主转让"},
    {"updateGroupProfile", [](auto& r) { return settled(r.updateGroupProfile(x, std::nullopt, x, x)); },
     "当前模式无法编辑群资料"},
    {"expandGroup", [](auto& r) { return settled(r.expandGroup(x, 500)); }, "当前模式不支持群组扩容"},
    {"groupExpansionOptions", [](auto& r) { return settled(r.groupExpansionOptions(x)); },
     "当前模式不支持群组扩容"},
    {"groupListing", [](auto& r) { return settled(r.groupListing(x, true)); }, "当前模式不支持群组公域展示"},
    {"clearGroupMessages", [](auto& r) { return settled(r.clearGroupMessages(x)); },
     "当前模式不支持清空群消息"},
    {"publicProfile", [](auto& r) { return settled(r.publicProfile(x)); }, "请先登录后查看用户主页"},
    {"profilePosts", [](auto& r) { return settled(r.profilePosts(x, std::nullopt)); },
     "当前模式没有服务端个人动态"},
    {"relations", [](auto& r) { return settled(r.relations(model::RelationshipList::followers)); },
     "当前模式没有服务端关系列表"},
    {"setFollowing", [](auto& r) { return settled(r.setFollowing(x, true)); }, "当前模式没有服务端关注"},
    {"setBlocked", [](auto& r) { return settled(r.setBlocked(x, true)); }, "当前模式没有服务端拉黑"},
    {"setUserRemark", [](auto& r) { return settled(r.setUserRemark(x, x)); }, "当前模式不支持备注"},
    {"searchUsers", [](auto& r) { return settled(r.searchUsers(x)); }, "当前模式没有服务端用户目录"},
    {"resolveHandle", [](auto& r) { return settled(r.resolveHandle(QStringLiteral("@someone"))); },
     "当前模式没有服务端用户目录"},
    {"downloadAttachment", [](auto& r) { return settled(r.downloadAttachment(attachment())); },
     "离线演示不能下载真实附件"},
    {"downloadAttachmentWithProgress",
     [](auto& r) { return settled(r.downloadAttachmentWithProgress(attachment(), nullptr)); },
     "离线演示不能下载真实附件"},
    {"attachmentPlaybackLocation",
     [](auto& r) { return settled(r.attachmentPlaybackLocation(attachment())); }, "当前模式不能播放视频"},
    {"socialImageBytes", [](auto& r) { return settled(r.socialImageBytes(x)); }, "当前模式不能读取图片"},
    {"avatarImageBytes", [](auto& r) { return settled(r.avatarImageBytes(x)); }, "当前模式不能读取图片"},
    {"stickerCatalog", [](auto& r) { return settled(r.stickerCatalog()); }, "贴纸需要连接服务"},
    {"stickerBytes", [](auto& r) { return settled(r.stickerBytes(Json::object())); }, "贴纸需要连接服务"},
    {"installStickerPack", [](auto& r) { return settled(r.installStickerPack(x, true)); },
     "贴纸需要连接服务"},
    {"saveMediaSticker", [](auto& r) { return settled(r.saveMediaSticker(x, x, std::nullopt)); },
     "当前模式不支持添加图片贴纸"},
    {"readNotifications", [](auto& r) { return settled(r.readNotifications({x})); }, "当前模式没有站内通知"},
};

// Walks the whole table against one repository, so a refused call must also leave the repository
// usable for the rows after it. A refusal has to travel inside the returned task: callers that
// only handle failures while awaiting would miss one thrown by the call itself.
TEST(SignedOutRepositoryTest, EveryUnsupportedMemberFailsThroughItsTaskWithItsSentence) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(PreferencesStore::kFileName));
    repository::local::LocalSocialRepository repository(preferences);
    for (const auto& row : unsupportedCases) {
        SCOPED_TRACE(row.member);
        // Declared outside the assertion because the macro runs its statement in a scope of its
        // own. The optional lets the task be created in there and awaited afterwards.
        std::optional<QCoro::Task<void>> task;
        // Only the call is checked here. A member that threw before returning its task would stop
        // the test at this row, whereas a stored exception stays quiet until the wait below.
        ASSERT_NO_THROW(task.emplace(row.call(repository)));
        try {
            waitForTask(std::move(*task));
            // Reached when the wait ends without an exception. The failure is recorded and the
            // loop goes on, so one run lists every member that wrongly completes.
            ADD_FAILURE() << "completed";
        } catch (const UnsupportedOperationException& error) {
            // Both sides are compared as UTF-8 bytes, which keeps the Chinese sentences readable
            // in the table and makes the match exact. An exception of another type is not caught
            // here and ends the test.
            EXPECT_EQ(error.message().toStdString(), row.message);
        }
    }
    // Nothing was stored by a refused send.
    EXPECT_EQ(repository.messagesFor(QStringLiteral("design")).size(), 2);
}

// Covers the members that do answer while signed out: fixed account details, empty directories,
// text-only posts and avatar addresses. They return usable values so that screens can be drawn
// without an account.
TEST(SignedOutRepositoryTest, ContentMembersAnswerTheirNeutralValues) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(PreferencesStore::kFileName));
    repository::local::LocalSocialRepository repository(preferences);

    EXPECT_EQ(repository.accountHandle(), QStringLiteral("local_demo"));
    EXPECT_EQ(repository.accountName(), QStringLiteral("Corvena 用户"));
    EXPECT_EQ(repository.cacheNamespace(), QStringLiteral("local"));
    // With no directory to ask, an unknown user id yields the fallback name given as the second
    // argument.
    EXPECT_EQ(repository.userName(QStringLiteral("anyone"), QStringLiteral("备用名")),
              QStringLiteral("备用名"));
    const auto content = waitForTask(repository.fetchAppContent());
    EXPECT_EQ(content, model::AppContent(2, std::nullopt, {}));
    EXPECT_EQ(waitForTask(repository.chatDirectory(x)).dump(),
              R"({"users":{"items":[]},"groups":{"items":[]}})");
    // This member fails with NotImplementedException and not with the
    // UnsupportedOperationException of the table, so it cannot simply be moved there as another
    // row.
    EXPECT_THROW(waitForTask(repository.stickerItem(x)), NotImplementedException);
    EXPECT_EQ(
        waitForTask(repository.enqueuePostPublication(QStringLiteral("只有文字"), {}, std::nullopt,
                                                      QStringLiteral("everyone"), QStringLiteral("public"))),
        QString());
    // The queued post was published at once: it is already the first entry in posts() when the
    // task has finished.
    EXPECT_EQ(repository.posts().first().body(), QStringLiteral("只有文字"));

    std::vector<PostPublishProgress> reports;
    PublishPostOptions options;
    // The callback writes to a local vector by reference, which is fine because the task is waited
    // for before the vector goes out of scope.
    options.onProgress = [&](const PostPublishProgress& progress) { reports.push_back(progress); };
    waitForTask(repository.publishPost(QStringLiteral("第二条"), {}, QString(), QString(), options));
    // A post without images has no upload steps to report, so the only report is the closing one,
    // with all four counters at 0.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (PostPublishProgress{QStringLiteral("complete"), 0, 0, 0, 0}));
    // Surrounding spaces are trimmed before the address is returned. A value of spaces alone is
    // empty after trimming and counts as no avatar, hence nullopt in the second check.
    EXPECT_EQ(repository.resolveUserAvatarUrl(x, QStringLiteral("  https://a/b.png ")),
              QStringLiteral("https://a/b.png"));
    EXPECT_EQ(repository.resolveUserAvatarUrl(x, QStringLiteral("   ")), std::nullopt);
}

// --- Change notification ------------------------------------------------------------

TEST(RepositoryNotificationTest, OneNotificationPerBurstMovingEachRaisedRevisionOnce) {
    ProbeRepository repository;
    SignalCounter changed(&repository, &SocialRepository::changed);
    std::vector<qint64> chatListSeenByListeners;
    // Records the revision as a listener sees it during the signal. The value must already be 1 at
    // that moment, because a listener that still read 0 would have no reason to refresh the chat
    // list.
    QObject::connect(&repository, &SocialRepository::changed,
                     [&] { chatListSeenByListeners.push_back(repository.chatListRevision()); });

    // Ten plain notifications and the two raises below form one burst, since control does not
    // return to the event loop in between.
    for (int i = 0; i < 10; ++i) {
        repository._notify();
    }
    repository._raiseChatListVersion();
    repository._raiseChatListVersion();
    // Nothing is delivered inside the calls themselves. The burst goes out only when the event
    // loop runs.
    EXPECT_EQ(changed.count, 0);
    drainEvents();
    EXPECT_EQ(changed.count, 1);
    // Two raises in the same burst move the revision from 0 to 1, not to 2. A raise marks the
    // version as changed, and the mark is applied once on delivery.
    EXPECT_EQ(repository.chatListRevision(), 1);
    EXPECT_EQ(repository.plazaRevision(), 0);
    // Exactly one entry shows that the listener ran once, and its value shows that the revision
    // moved before the signal was sent.
    EXPECT_EQ(chatListSeenByListeners, std::vector<qint64>{1});

    // A burst that raised no version still notifies, without moving a revision.
    repository._notify();
    drainEvents();
    EXPECT_EQ(changed.count, 2);
    // The mark left by the first burst was used up with it. If it had survived, this plain
    // notification would have moved the revision to 2.
    EXPECT_EQ(repository.chatListRevision(), 1);

    repository._raisePlazaVersion();
    repository._notify();
    drainEvents();
    // The raise and the notification again share a burst, and only the version that was raised
    // moves. The chat list stays at 1.
    EXPECT_EQ(repository.plazaRevision(), 1);
    EXPECT_EQ(repository.chatListRevision(), 1);
}

// Checks both sides of disposal: a burst that was already waiting is dropped, and later calls are
// ignored without a crash or a signal. Asynchronous work may finish after its repository was
// disposed, so these calls have to be harmless.
TEST(RepositoryNotificationTest, NothingArrivesAfterDispose) {
    ProbeRepository repository;
    SignalCounter changed(&repository, &SocialRepository::changed);
    SignalCounter plaza(&repository, &SocialRepository::plazaRevisionChanged);
    // Puts a delivery in the queue before dispose, so the first drain would expose it if disposal
    // did not cancel it.
    repository._raisePlazaVersion();
    repository._notify();
    repository.dispose();
    drainEvents();

    repository.notifyListeners();
    repository._notify();
    repository.notifyThumbnailChanged();
    repository.notifyAvatarChanged();
    repository.notifyEntityChanged();
    repository.notifyPlazaChanged();
    repository.notifyChatListChanged();
    // The progress map belongs to the repository and must refuse writes after disposal too, so it
    // is still empty at the end.
    repository.videoCacheProgress().setValue({{QStringLiteral("k"), 0.5}});
    drainEvents();
    EXPECT_EQ(changed.count, 0);
    EXPECT_EQ(plaza.count, 0);
    // The five counters start at 0 and only grow, so a sum of 0 means that none of them moved,
    // including the plaza version raised before disposal.
    EXPECT_EQ(repository.thumbnailRevision() + repository.avatarRevision() + repository.entityRevision() +
                  repository.plazaRevision() + repository.chatListRevision(),
              0);
    EXPECT_TRUE(repository.videoCacheProgress().value().isEmpty());
}

// Runs the same check over five revision counters through member pointers. A Qt signal is an
// ordinary member function, so its address can sit in the table beside those of the method that
// bumps the counter and the getter that reads it.
TEST(RepositoryNotificationTest, RevisionCountersGrowByOneAndTellTheirListenersAtOnce) {
    struct Counter {
        const char* name;
        void (SocialRepository::*bump)();
        qint64 (SocialRepository::*value)() const;
        void (SocialRepository::*signal)();
    };
    const Counter counters[] = {
        {"thumbnail", &SocialRepository::notifyThumbnailChanged, &SocialRepository::thumbnailRevision,
         &SocialRepository::thumbnailRevisionChanged},
        {"avatar", &SocialRepository::notifyAvatarChanged, &SocialRepository::avatarRevision,
         &SocialRepository::avatarRevisionChanged},
        {"entity", &SocialRepository::notifyEntityChanged, &SocialRepository::entityRevision,
         &SocialRepository::entityRevisionChanged},
        {"plaza", &SocialRepository::notifyPlazaChanged, &SocialRepository::plazaRevision,
         &SocialRepository::plazaRevisionChanged},
        {"chat list", &SocialRepository::notifyChatListChanged, &SocialRepository::chatListRevision,
         &SocialRepository::chatListRevisionChanged},
    };
    ProbeRepository repository;
    SignalCounter general(&repository, &SocialRepository::changed);
    for (const auto& counter : counters) {
        SCOPED_TRACE(counter.name);
        // A fresh counter for each row starts at 0, so its count can be compared with the same
        // expected value as the revision.
        SignalCounter heard(&repository, counter.signal);
        // Three rounds show that bumps are not merged: each call adds 1 and signals before it
        // returns, with no drainEvents in between. The raise methods tested above behave
        // differently and combine within a burst.
        for (qint64 expected = 1; expected <= 3; ++expected) {
            (repository.*counter.bump)();
            EXPECT_EQ((repository.*counter.value)(), expected);
            EXPECT_EQ(heard.count, expected);
        }
    }
    // Drained first because the general signal is deferred. Without this the count would be 0 even
    // if a notification were waiting.
    drainEvents();
    EXPECT_EQ(general.count, 0);  // revisions alone never notify the repository's listeners
}

// --- Handles ------------------------------------------------------------------------------

model::DirectoryUser user(const char* id, const char* handle) {
    // The id is reused as the third constructor argument, since these tests compare only ids and
    // handles.
    return model::DirectoryUser(QString::fromLatin1(id), QString::fromLatin1(handle),
                                QString::fromLatin1(id));
}

// The account's own handle is recognised before any directory lookup. Input is trimmed, a leading
// @ is removed and case is ignored, so " @CORVENA_ME " is compared as corvena_me.
TEST(ResolveHandleTest, OwnHandleInAnyWritingAnswersTheAccountWithoutARequest) {
    ProbeRepository repository;
    repository.ownId = QStringLiteral("me-1");
    repository.ownHandle = QStringLiteral("corvena_me");
    // An empty page means that a lookup would find nobody. A match can therefore come only from
    // the account's own data.
    repository.directory = [](const QString&, const std::optional<QString>&) { return DirectoryPage{}; };
    for (const char* written : {"@Corvena_Me", "  corvena_me  ", " @CORVENA_ME "}) {
        SCOPED_TRACE(written);
        const auto found = waitForTask(repository.resolveHandle(QString::fromLatin1(written)));
        ASSERT_TRUE(found);
        // The answer carries the handle as the account stores it, not as it was typed.
        EXPECT_EQ(*found, model::DirectoryUser(QStringLiteral("me-1"), QStringLiteral("corvena_me"),
                                               repository.accountName()));
    }
    EXPECT_EQ(repository.directoryRequests, 0);
}

// Follows cursors until a page holds an exact match, ignoring case, and stops there. When the last
// page has none, the answer is nullopt and not an error.
TEST(ResolveHandleTest, PagesToTheFirstCaseInsensitiveMatch) {
    ProbeRepository repository;
    QStringList queries;
    repository.directory = [&](const QString& query, const std::optional<QString>& cursor) {
        queries << query;
        if (!cursor) {
            // alice_2 merely begins with the wanted handle. It must not be accepted, so the search
            // has to go on with cursor c1.
            return DirectoryPage{{user("a0", "alice_2")}, QStringLiteral("c1")};
        }
        // Both entries match alice when case is ignored, and the first one wins, which gives a1.
        // The cursor c2 is offered but not followed.
        return DirectoryPage{{user("a1", "ALICE"), user("a2", "alice")}, QStringLiteral("c2")};
    };
    const auto found = waitForTask(repository.resolveHandle(QStringLiteral("@Alice")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), QStringLiteral("a1"));
    // Two entries mean two requests, and each carries the cleaned handle: "@Alice" was sent as
    // alice both times.
    EXPECT_EQ(queries, (QStringList{QStringLiteral("alice"), QStringLiteral("alice")}));

    repository.directory = [](const QString&, const std::optional<QString>&) {
        // No cursor marks the last page, so the search ends after bob without a match.
        return DirectoryPage{{user("b", "bob")}, std::nullopt};
    };
    EXPECT_EQ(waitForTask(repository.resolveHandle(QStringLiteral("alice"))), std::nullopt);
}

// A cursor seen before would send the search round in circles. Here the requests go from no cursor
// to c1, then c2, whose page points back to c1. Following it would repeat the same two pages
// forever, so the lookup fails instead.
TEST(ResolveHandleTest, ARepeatedCursorFailsEvenIfLaterPagesWouldMatch) {
    ProbeRepository repository;
    repository.directory = [](const QString&, const std::optional<QString>& cursor) {
        if (!cursor) {
            return DirectoryPage{{user("x", "xavier")}, QStringLiteral("c1")};
        }
        if (*cursor == u"c1") {
            return DirectoryPage{{user("y", "yvonne")}, QStringLiteral("c2")};
        }
        if (*cursor == u"c2") {
            // An empty page is not the end of the directory by itself. Its cursor is still
            // examined, and that is where the repetition is noticed.
            return DirectoryPage{{}, QStringLiteral("c1")};
        }
        return DirectoryPage{{user("w", "wanted")}, std::nullopt};
    };
    try {
        waitForTask(repository.resolveHandle(QStringLiteral("wanted")));
        FAIL() << "resolved";
    } catch (const FormatException& error) {
        EXPECT_STREQ(error.what(), "Repeated directory cursor");
    }
    // The requests were made with no cursor, c1 and c2. The repeated c1 is rejected before a
    // fourth request goes out.
    EXPECT_EQ(repository.directoryRequests, 3);
}

// --- Shared helpers -------------------------------------------------------------------------

TEST(RepositoryHelpersTest, LocalMessageKeys) {
    // Builds a message whose text and time are fixed, leaving the id and the creation time as the
    // two inputs that decide the key.
    const auto message = [](QString id, std::optional<QString> createdAt) {
        return model::Message({.text = QStringLiteral("你好"),
                               .time = QStringLiteral("09:30"),
                               .createdAt = createdAt,
                               .id = id});
    };
    // A message with an id uses it unchanged, even though a creation time is present. The other
    // forms are fallbacks: creation time plus text when the id is empty, then display time plus
    // text when there is no creation time either.
    EXPECT_EQ(SocialRepository::localMessageKey(
                  message(QStringLiteral("m-1"), QStringLiteral("2026-01-01T00:00:00Z"))),
              QStringLiteral("m-1"));
    EXPECT_EQ(SocialRepository::localMessageKey(message(QString(), QStringLiteral("2026-01-01T00:00:00Z"))),
              QStringLiteral("local:2026-01-01T00:00:00Z:你好"));
    EXPECT_EQ(SocialRepository::localMessageKey(message(QString(), std::nullopt)),
              QStringLiteral("local:09:30:你好"));
}

// Produces just enough of a PNG file for its size to be read: the signature, the IHDR chunk length
// and name, then the chunk data. The length of 13 covers 4 bytes of width, 4 of height and the 5
// bytes added at the end.
QByteArray pngHeader(quint32 width, quint32 height) {
    // The explicit length of 16 is needed because the literal contains zero bytes, at the first of
    // which a plain C string would end.
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const quint32 value : {width, height}) {
        // PNG stores numbers with the highest byte first, so the shift runs from 24 down to 0. A
        // width of 200 becomes 00 00 00 C8.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.append(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    return bytes + QByteArray("\x08\x02\0\0\0", 5);
}

// Produces the start of a JPEG file up to the frame header that holds the size. The JFIF segment
// before it states a length of 6, its own 2 bytes plus 4 letters, so a reader can step over it to
// the frame marker.
QByteArray jpegHeader(int width, int height) {
    QByteArray bytes("\xFF\xD8\xFF\xE0\0\x06JFIF\xFF\xC0\0\x11\x08", 15);
    // JPEG puts the height before the width, each in two bytes with the high one first. For 300 by
    // 100 this writes 00 64 and then 01 2C. Swapping the order would turn the expected ratio of 3
    // into one third.
    for (const int value : {height, width}) {
        bytes.append(static_cast<char>(value >> 8));
        bytes.append(static_cast<char>(value & 0xFF));
    }
    return bytes + QByteArray(10, '\0');
}

// The ratio is width divided by height, and the last readable size is remembered for the
// attachment. Each step depends on the one before it, so the order of the checks matters.
TEST(RepositoryHelpersTest, AttachmentFrameRatioRemembersImageHeaders) {
    ProbeRepository repository;
    const auto image = attachment();
    // Nothing is known about the image yet, so the default of 4 to 3 is returned.
    EXPECT_EQ(repository.attachmentFrameRatio(image), 1.3333333333333333);
    const QByteArray png = pngHeader(200, 100);
    EXPECT_EQ(repository.attachmentFrameRatio(image, &png), 2.0);
    // No bytes are passed this time. The 2.0 comes from the 200 by 100 header read in the previous
    // call.
    EXPECT_EQ(repository.attachmentFrameRatio(image), 2.0);
    const QByteArray garbage("not an image");
    // Bytes that are not an image neither fail nor erase the remembered size.
    EXPECT_EQ(repository.attachmentFrameRatio(image, &garbage), 2.0);
    // A new readable header replaces the old size, so 300 by 100 gives 3.0 from here on.
    repository.rememberAttachmentDimensions(image, jpegHeader(300, 100));
    EXPECT_EQ(repository.attachmentFrameRatio(image), 3.0);

    // The key joins the chat id, attachment id and hash. Only the hash is put in lower case, so
    // the same content written either way shares one key.
    EXPECT_EQ(repository.videoCacheProgressKey(image), QStringLiteral("Chat-A:Att-1:abcdef0123"));
}

TEST(RepositoryHelpersTest, DownloadWithProgressReportsOnceAfterTheBytesArrived) {
    ProbeRepository repository;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    repository.download = [&] {
        // Runs while the download is being served, which proves that no progress was reported
        // ahead of the bytes.
        EXPECT_TRUE(reports.empty());
        return QByteArray("hello");
    };
    const QByteArray bytes = waitForTask(repository.downloadAttachmentWithProgress(
        attachment(42),
        [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); }));
    EXPECT_EQ(bytes, QByteArray("hello"));
    // The first number is the size of what arrived, 5 bytes for hello. The second is the size
    // stated by the attachment, 42, and the two are not made to agree.
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 42}}));
}

}  // namespace
}  // namespace corvena::repository
