// The comment actions of the post detail page: sending, replying, liking,
// the comment menu and deletion, each through the page's action runner.
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <utility>

#include "core/model/record_fields.h"
#include "core/repository/social_repository.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/stickers/sticker_records.h"
#include "ui/plaza/comment_tree.h"
#include "ui/plaza/post_detail_state.h"
#include "ui/plaza/post_detail_support.h"

namespace corvena::ui {

namespace {

using post_detail::clamped;
using post_detail::isNotFound;
using post_detail::kCommentLikeCeiling;

}  // namespace

// Runs one page action at a time. The action waits for no queue: when the page is busy, loading,
// unavailable or closed, the call ends at once and the action is dropped. Otherwise _busy holds
// until the step has finished, and a failure that leaves the step becomes _actionError here, so
// actions can simply throw.
OwnedTask<void> PostDetailState::run(OwnedStep<PostDetailState> action) {
    if (!_interactions || _busy || _loading || _loadingMore || _unavailable || _closed) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    _busy = true;
    _actionError.clear();
    refreshRows();
    // The failure is kept and looked at only after the check below, because no member may be
    // touched until it is known that the page outlived the await.
    std::exception_ptr failure;
    try {
        auto step = runStep(self, std::move(action));
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _closed) {
        co_return;
    }
    if (failure) {
        // A not-found answer to an action means the post itself is treated as gone: comments,
        // cursor and interactions are dropped, and _unavailable makes run, replyTo and
        // toggleCommentLikeAsync return early from then on. Any other failure leaves the page as
        // it was, with kFailed as its message.
        const bool gone = isNotFound(failure);
        _actionError = QString::fromUtf8(gone ? kGone : kFailed);
        if (gone) {
            ++_generation;
            _unavailable = true;
            _interactions.reset();
            _comments.clear();
            _nextCursor.reset();
            _postError = QString::fromUtf8(kGone);
        }
    }
    _busy = false;
    refreshRows();
    settle();
}

void PostDetailState::send() {
    launch(sendAsync());
}

// A sticker goes out through the same path as text; an empty map is ignored, so a bare tap on
// nothing cannot start a send.
void PostDetailState::sendSticker(const QVariantMap& sticker) {
    if (sticker.isEmpty()) {
        return;
    }
    _composer->closePanel();
    launch(sendAsync(stickers::fromVariant(QVariant(sticker))));
}

// Sends the composer's text, a sticker, or both, as a comment or as a reply to _replyTarget. The
// work sits in a step given to run, so it is refused while another action is busy. After the await
// the step goes on only if the page still exists and is open.
OwnedTask<void> PostDetailState::sendAsync(std::optional<model::Json> sticker) {
    auto action = [sticker](QPointer<PostDetailState> self) -> OwnedTask<void> {
        PostDetailState* page = self.data();
        repository::SocialRepository* repo = page ? page->repository() : nullptr;
        if (repo == nullptr) {
            co_return;
        }
        page->_sending = true;
        page->updateComposer();
        const QString text = page->_composer->text();
        // Blank text is refused unless a sticker goes with it. The limit counts UTF-16 units, so
        // an emoji outside the basic plane uses two. The trimmed copy serves this test alone; the
        // text is sent as typed.
        if ((text.trimmed().isEmpty() && !sticker) || text.size() > kCommentLimit) {
            page->_sending = false;
            page->updateComposer();
            co_return;
        }
        std::optional<QString> parentId;
        if (page->_replyTarget) {
            parentId = page->_replyTarget->id();
        }
        std::optional<QString> stickerId;
        if (sticker) {
            stickerId = model::textOf(*sticker, "id");
        }
        // Holds an empty record so that the result can be assigned inside the try block and still
        // be used after it.
        model::PostComment created = model::PostComment(model::PostComment::Fields{});
        try {
            auto request = repo->createPostComment(page->_post.id(), text, parentId, stickerId);
            created = co_await std::move(request);
        } catch (...) {
            if (self) {
                self->_sending = false;
                self->updateComposer();
            }
            throw;
        }
        if (!self || self->_closed) {
            co_return;
        }
        page = self.data();
        // The composer and its stored draft are cleared only if the text is still what was sent.
        // If "hello" was sent and the reader has since typed "hello again", the new text stays.
        if (page->_composer->text() == text) {
            page->_composer->setText(QString());
            if (repository::SocialRepository* current = page->repository()) {
                current->setDraft(page->draftKey(), QString());
            }
        }
        page->_replyTarget.reset();
        // A refresh may already have brought the new comment in. Then it is neither inserted twice
        // nor counted twice.
        if (!page->indexOf(created.id())) {
            page->_comments.insert(page->_comments.begin(), created);
            page->changeCommentCount(1);
        }
        page->notice(QStringLiteral("评论已发布"));
        page->_sending = false;
        page->refreshRows();
    };
    auto running = run(action);
    co_await std::move(running);
}

// Closes the question opened by commentActionAsync. The target is taken out before anything is
// launched, so a second answer finds nothing to delete.
void PostDetailState::answerDelete(bool yes) {
    const std::optional<model::PostComment> target = std::exchange(_pendingDelete, std::nullopt);
    emit changed();
    if (yes && target) {
        launch(deleteCommentAsync(target->id()));
    }
}

OwnedTask<void> PostDetailState::deleteCommentAsync(QString commentId) {
    auto action = [commentId](QPointer<PostDetailState> self) -> OwnedTask<void> {
        repository::SocialRepository* repo = self ? self->repository() : nullptr;
        if (repo == nullptr) {
            co_return;
        }
        auto request = repo->deletePostComment(self->_post.id(), commentId);
        co_await std::move(request);
        if (!self || self->_closed) {
            co_return;
        }
        // The size is compared because the comment may have left the list during the await; the
        // count drops by one only when this call really removed it. Replies with other ids stay in
        // the list.
        const auto before = self->_comments.size();
        std::erase_if(self->_comments,
                      [&](const model::PostComment& comment) { return comment.id() == commentId; });
        if (self->_comments.size() != before) {
            self->changeCommentCount(-1);
        }
        self->refreshRows();
    };
    auto running = run(action);
    co_await std::move(running);
}

void PostDetailState::toggleCommentLike(const QString& commentId) {
    launch(toggleCommentLikeAsync(commentId));
}

// Shows the new like at once and corrects it when the answer comes. It does not go through run, so
// likes on different comments can overlap and can go on while _busy is set; _likingComments blocks
// a second tap on the same comment until the first is settled.
OwnedTask<void> PostDetailState::toggleCommentLikeAsync(QString commentId) {
    repository::SocialRepository* repo = repository();
    const auto at = indexOf(commentId);
    if (repo == nullptr || _likingComments.contains(commentId) || !at || _unavailable) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    // With 4 likes and not yet liked, the page shows 5 at once. If the server answers 7, 7 is
    // shown; if the request fails, this copy brings back 4.
    const model::PostComment before = _comments[*at];
    const bool target = !before.liked();
    _likingComments.insert(commentId);
    _comments[*at] =
        before.withLikes(target, clamped(before.likesCount() + (target ? 1 : -1), kCommentLikeCeiling));
    refreshRows();
    std::optional<repository::CommentLikeState> answer;
    try {
        auto request = repo->setPostCommentLiked(_post.id(), commentId, target);
        answer = co_await std::move(request);
    } catch (const std::exception&) {
    }
    if (!self || _closed) {
        co_return;
    }
    // The position is looked up again, since the list may have changed during the await and the
    // old index could name another comment.
    if (const auto now = indexOf(commentId)) {
        _comments[*now] = answer ? _comments[*now].withLikes(answer->liked, answer->likesCount) : before;
    }
    if (!answer) {
        notice(QStringLiteral("评论点赞未成功，请重试"));
    }
    _likingComments.erase(commentId);
    refreshRows();
}

void PostDetailState::toggleReplies(const QString& rootId) {
    // erase returns how many ids it removed, so 0 means the thread was folded and must now be
    // opened.
    if (!_expanded.erase(rootId)) {
        _expanded.insert(rootId);
    }
    refreshRows();
}

void PostDetailState::replyTo(const QString& commentId) {
    const auto at = indexOf(commentId);
    if (!at || _unavailable) {
        return;
    }
    _replyTarget = _comments[*at];
    // The whole thread is opened from its root, so the comment being answered is not hidden in a
    // folded branch.
    _expanded.insert(commentRootOf(_comments, _comments[*at]));
    ++_focusRequests;
    refreshRows();
    _composer->requestFocus();
    emit focusRequested();
}

void PostDetailState::cancelReply() {
    _replyTarget.reset();
    refreshRows();
}

void PostDetailState::focusComment() {
    ++_focusRequests;
    _composer->requestFocus();
    emit focusRequested();
    emit commentsWanted();
}

void PostDetailState::openProfile(const QString& userId) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || userId.isEmpty() || !_services || !_services->steps().openPublicProfile) {
        return;
    }
    launch(_services->steps().openPublicProfile(*repo, userId));
}

// Builds the menu from what the comment holds: copy needs a body, the sticker entry needs a
// sticker, delete needs the right to delete. An unknown id gives an empty list. The values are the
// words that commentActionAsync compares against.
QVariantList PostDetailState::commentMenuEntries(const QString& commentId) const {
    QVariantList entries;
    const auto at = indexOf(commentId);
    if (!at) {
        return entries;
    }
    const model::PostComment& comment = _comments[*at];
    const auto entry = [](const QString& value, const QString& label, const QString& icon, bool destructive,
                          bool enabled) {
        return QVariantMap{{QStringLiteral("value"), value},     {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), icon},       {QStringLiteral("destructive"), destructive},
                           {QStringLiteral("enabled"), enabled}, {QStringLiteral("key"), QString()}};
    };
    if (!comment.body().isEmpty()) {
        entries << entry(QStringLiteral("copy"), QStringLiteral("复制评论"), QStringLiteral("content_copy"),
                         false, true);
    }
    if (comment.isSticker()) {
        entries << entry(QStringLiteral("favorite-sticker"), QStringLiteral("收藏贴纸"),
                         QStringLiteral("star"), false, true);
    }
    entries << entry(QStringLiteral("profile"), QStringLiteral("查看主页"), QStringLiteral("person"), false,
                     true);
    // Delete stays visible but disabled while the page is not ready, and it carries a key made
    // from the comment's id.
    if (comment.canDelete()) {
        QVariantMap remove = entry(QStringLiteral("delete"), QStringLiteral("删除评论"),
                                   QStringLiteral("delete"), true, ready());
        remove.insert(QStringLiteral("key"), QStringLiteral("delete-comment-") + comment.id());
        entries << remove;
    }
    return entries;
}

void PostDetailState::showCommentMenu(const QString& commentId, QPointF anchor) {
    if (!_services || !_services->steps().showOptionsPanel) {
        return;
    }
    QPointer<PostDetailState> self(this);
    const QVariantList entries = commentMenuEntries(commentId);
    // The page, entries, point and id are passed as parameters, not captured. Parameters are
    // copied into the coroutine's frame, while captures would live in the lambda object, which
    // ends with this method while the panel is still open.
    auto flow = [](QPointer<PostDetailState> page, QVariantList offered, QPointF at,
                   QString id) -> QCoro::Task<void> {
        auto picking = page->_services->steps().showOptionsPanel(offered, at);
        const std::optional<QString> value = co_await std::move(picking);
        if (page && value) {
            auto acting = page->commentActionAsync(id, *value);
            co_await std::move(acting);
        }
    };
    launch(flow(self, entries, anchor, commentId));
}

// Carries out the chosen entry. The comment is looked up again by id because the list may have
// changed while the menu was open; if it is gone, nothing happens.
OwnedTask<void> PostDetailState::commentActionAsync(QString commentId, QString action) {
    const auto at = indexOf(commentId);
    repository::SocialRepository* repo = repository();
    if (!at || repo == nullptr || _closed) {
        co_return;
    }
    const model::PostComment comment = _comments[*at];
    if (action == u"delete") {
        // The right to delete and the page's state are tested again, as both may differ from when
        // the menu was built. This only stores the question; the deletion waits for answerDelete.
        if (comment.canDelete() && ready()) {
            _pendingDelete = comment;
            emit changed();
        }
    } else if (action == u"profile") {
        openProfile(comment.authorId());
    } else if (action == u"copy") {
        if (_services && _services->steps().setClipboardText) {
            _services->steps().setClipboardText(comment.body());
        }
        notice(QStringLiteral("评论已复制"));
    } else if (action == u"favorite-sticker") {
        QPointer<PostDetailState> self(this);
        // Stays false both when the request throws and when the sticker has no id, so both cases
        // end in the retry notice.
        bool done = false;
        try {
            const std::optional<QString> id =
                comment.sticker() ? model::textOf(*comment.sticker(), "id") : std::nullopt;
            if (id) {
                auto request = repo->favoriteSticker(*id, true);
                co_await std::move(request);
                done = true;
            }
        } catch (const std::exception&) {
        }
        if (self) {
            notice(done ? QStringLiteral("已添加到收藏贴纸") : QStringLiteral("收藏未完成，请重试"));
        }
    }
}

}  // namespace corvena::ui
