/*
 * Builds the menu of a post, shows it from a button and carries out the owner's settings picked in
 * it. PostOptionsButtonState gets the entries from its callbacks, shows them in a panel and hands
 * the chosen action string to the selection handler. postMenuEntries writes those strings and
 * handlePostOwnerAction matches the same literals, so the two must change together. Deletion takes
 * its own path through deletePostWithConfirmation, which waits on a PostManagementDialogState. The
 * work is done in coroutines that suspend while the user or the server answers, so objects may be
 * gone on resumption.
 */
#include "ui/plaza/post_menu.h"

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

namespace {

PostMenuEntry entry(const char* action, const char* label, const char* icon, bool destructive = false) {
    return PostMenuEntry{QString::fromUtf8(action), QString::fromUtf8(label), QString::fromUtf8(icon),
                         destructive};
}

// `value` must be the exact string the model reports for the setting, because
// handlePostOwnerAction compares it with both the current and the saved value.
QVariantMap choice(const char* value, const char* title, const QString& subtitle, bool enabled = true) {
    return QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                       {QStringLiteral("title"), QString::fromUtf8(title)},
                       {QStringLiteral("subtitle"), subtitle},
                       {QStringLiteral("enabled"), enabled}};
}

}  // namespace

QVariantMap PostMenuEntry::toVariant() const {
    return QVariantMap{{QStringLiteral("value"), action},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("icon"), icon},
                       {QStringLiteral("destructive"), destructive}};
}

QVariantList menuVariants(const std::vector<PostMenuEntry>& entries) {
    QVariantList list;
    for (const PostMenuEntry& item : entries) {
        list.push_back(item.toVariant());
    }
    return list;
}

// The order of the push_back calls is the menu order. An owner's public, unpinned post that is no
// repost, with canBoost and canReshare set, gives visibility, reply, pin-on, boost, share,
// reshare, copy, delete. Someone else's followers-only post without canReshare gives just report
// and block.
std::vector<PostMenuEntry> postMenuEntries(const model::FeedPost& post, bool canBoost, bool isOwner,
                                           const Clock& clock, bool canReshare) {
    const bool isPublic = post.visibility() == u"public";
    std::vector<PostMenuEntry> entries;
    if (isOwner) {
        entries.push_back(entry("visibility", "谁可以看", "visibility"));
        entries.push_back(entry("reply", "谁可以回复", "forum"));
        entries.push_back(post.pinned() ? entry("pin-off", "取消置顶", "push_pin")
                                        : entry("pin-on", "置顶到主页", "push_pin"));
        if (canBoost && isPublic && !post.isRepost()) {
            // Only the label depends on a running boost; the action stays "boost". The state is
            // read from the clock once, so a menu left open keeps the label it was built with.
            const bool active = post.boost() && post.boost()->active(clock);
            entries.push_back(entry("boost", active ? "管理加热" : "动态加热", "local_fire_department"));
        }
    } else {
        entries.push_back(entry("report", "举报动态", "flag"));
        entries.push_back(entry("block", "屏蔽该作者", "person_off"));
    }
    if (isPublic) {
        entries.push_back(entry("share", "分享动态", "share"));
    }
    // Reshare depends on the caller's flag alone, not on isPublic, unlike the share and copy
    // entries around it.
    if (canReshare) {
        entries.push_back(entry("reshare", "转帖或引用", "repeat"));
    }
    if (isPublic) {
        entries.push_back(entry("copy", "复制链接", "link"));
    }
    if (isOwner) {
        entries.push_back(entry("delete", "删除动态", "delete", true));
    }
    return entries;
}

bool postHasVideo(const model::FeedPost& post) {
    for (const model::SocialImage& image : post.images()) {
        if (image.isVideo()) {
            return true;
        }
    }
    return false;
}

// A video disables only the "public" row and swaps its subtitle for the reason; the three narrower
// audiences stay selectable.
PostChoiceSheet postVisibilitySheet(const model::FeedPost& post) {
    const bool video = postHasVideo(post);
    return PostChoiceSheet{QStringLiteral("谁可以看"), post.visibility(),
                           QVariantList{
                               choice("public", "所有人",
                                      video ? QStringLiteral("含视频的动态不能公开")
                                            : QStringLiteral("任何人可见，可出现在广场"),
                                      !video),
                               choice("followers", "关注我的人", QStringLiteral("只有关注你的人可以看到")),
                               choice("friends", "我的好友", QStringLiteral("只有互相关注的好友可以看到")),
                               choice("private", "仅自己", QStringLiteral("只有你能看到")),
                           }};
}

PostChoiceSheet postReplyPolicySheet(const model::FeedPost& post) {
    return PostChoiceSheet{QStringLiteral("谁可以回复"), post.replyPolicy(),
                           QVariantList{
                               choice("everyone", "所有人", QStringLiteral("任何人都可以回复这条动态")),
                               choice("followers", "关注我的人", QStringLiteral("只有关注你的人可以回复")),
                               choice("friends", "我的好友", QStringLiteral("只有互相关注的好友可以回复")),
                           }};
}

// `post` and `action` are taken by value so that the coroutine frame keeps them across
// suspensions. `services` and `repository` are references and must outlive the task. An action
// with no branch here, such as "share" or "delete", ends in false without any effect.
QCoro::Task<bool> handlePostOwnerAction(const PostActionServices& services,
                                        repository::SocialRepository& repository, model::FeedPost post,
                                        QString action) {
    const PostActionSteps& steps = services.steps();
    if (action == u"visibility" || action == u"reply") {
        const bool visibility = action == u"visibility";
        // Calling an empty std::function would throw, so a missing picker counts as no change.
        if (!steps.pickChoice) {
            co_return false;
        }
        PostChoiceSheet sheet = visibility ? postVisibilitySheet(post) : postReplyPolicySheet(post);
        const QString current = sheet.current;
        auto chosenTask = steps.pickChoice(sheet);
        const std::optional<QString> chosen = co_await std::move(chosenTask);
        // Dismissing the sheet and picking the value already set both end here, without a request.
        if (!chosen || *chosen == current) {
            co_return false;
        }
        const QString id = post.id();
        const QString body = post.body();
        std::optional<QString> newVisibility;
        std::optional<QString> newReplyPolicy;
        if (visibility) {
            newVisibility = *chosen;
        } else {
            newReplyPolicy = *chosen;
        }
        // The current body is sent along, and just one of the two optionals is filled. Picking
        // "friends" in the visibility sheet calls updatePost(id, body, "friends", nullopt).
        auto savedTask = repository.updatePost(id, body, newVisibility, newReplyPolicy);
        const model::FeedPost saved = co_await std::move(savedTask);
        // A request that succeeds is not enough: the returned post must carry the chosen value,
        // otherwise the caller gets an exception instead of true.
        if (visibility && saved.visibility() != *chosen) {
            throw StateException("可见范围未保存");
        }
        if (!visibility && saved.replyPolicy() != *chosen) {
            throw StateException("回复权限未保存");
        }
        co_return true;
    }
    if (action == u"pin-on" || action == u"pin-off") {
        const QString id = post.id();
        auto step = repository.setPostPinned(id, action == u"pin-on");
        co_await std::move(step);
        co_return true;
    }
    if (action == u"boost") {
        if (steps.openBoostPage) {
            auto step = steps.openBoostPage(repository, post);
            co_await std::move(step);
        }
        // False even after the boost page was opened, since none of the settings this function
        // reports on was changed here.
        co_return false;
    }
    if (action == u"copy") {
        // The link uses the id of the displayed post, which for a repost is its embedded source,
        // not the repost itself.
        steps.setClipboardText(services.links().postLink(post.displayedPost().id()));
        co_return false;
    }
    co_return false;
}

QCoro::Task<bool> deletePostWithConfirmation(const PostActionServices& services,
                                             repository::SocialRepository& repository, model::FeedPost post) {
    if (post.authorId() != repository.accountId().value_or(QString()) || !services.steps().showDeleteDialog) {
        co_return false;
    }
    // The shared pointer stays in this coroutine's frame, so the dialog state lives at least until
    // the answer arrives.
    auto dialog = std::make_shared<PostManagementDialogState>(&repository, std::move(post));
    auto deletedTask = services.steps().showDeleteDialog(dialog);
    const bool deleted = co_await std::move(deletedTask);
    co_return deleted;
}

PostManagementDialogState::PostManagementDialogState(repository::SocialRepository* repository,
                                                     model::FeedPost post, QObject* parent)
    : QObject(parent), _repository(repository), _post(std::move(post)) {}

QString PostManagementDialogState::submitLabel() const {
    return _busy ? QStringLiteral("正在删除…") : QStringLiteral("删除");
}

// Starts the coroutine without waiting for it. The empty callback drops the completion, so the
// view learns the outcome through `changed` and `closed`.
void PostManagementDialogState::submit() {
    QCoro::connect(submitAsync(), this, [] {});
}

OwnedTask<void> PostManagementDialogState::submitAsync() {
    // The author is compared again here because the account may have changed while the dialog was
    // open.
    if (_busy || !_repository || _post.authorId() != _repository->accountId().value_or(QString())) {
        co_return;
    }
    QPointer<PostManagementDialogState> self(this);
    // Set before the first suspension, so a second press returns at the guard above and cancel()
    // is refused while the request runs.
    _busy = true;
    _error.reset();
    emit changed();
    const QString id = _post.id();
    std::optional<QString> failure;
    try {
        auto step = _repository->deletePost(id);
        co_await std::move(step);
    } catch (const api::ApiException& refused) {
        // A 404 means the post cannot be found any more, so it gets its own text; other refusals
        // show the server's message. Failures of another kind leave the result unknown, hence the
        // "not confirmed" text below.
        failure = refused.statusCode() == 404 ? QString::fromUtf8(kGone) : refused.message();
    } catch (const std::exception&) {
        failure = QString::fromUtf8(kUnconfirmed);
    }
    // `self` is tested first, because reading _present on a destroyed dialog would be invalid.
    // After detach() the object may still exist, but its state is left untouched and no signal is
    // sent.
    if (!self || !_present) {
        co_return;
    }
    _busy = false;
    if (failure) {
        _error = failure;
        emit changed();
        co_return;
    }
    emit changed();
    // Cleared before `closed` is emitted, so a cancel() called from a connected slot returns early
    // and sends no second answer.
    _present = false;
    emit closed(true);
}

void PostManagementDialogState::cancel() {
    if (_busy || !_present) {
        return;
    }
    _present = false;
    emit closed(false);
}

PostOptionsButtonState::PostOptionsButtonState(QString tooltip, QString icon, Callbacks callbacks,
                                               QObject* parent)
    : QObject(parent),
      _tooltip(std::move(tooltip)),
      _icon(std::move(icon)),
      _callbacks(std::move(callbacks)) {}

void PostOptionsButtonState::setEnabled(bool enabled) {
    if (_enabled != enabled) {
        _enabled = enabled;
        emit changed();
    }
}

void PostOptionsButtonState::press(QPointF anchor, bool anchored) {
    // Without an anchor the panel receives nullopt rather than a default point, which would read
    // as the window's origin.
    std::optional<QPointF> at;
    if (anchored) {
        at = anchor;
    }
    QCoro::connect(show(at), this, [] {});
}

// Runs one round of the menu: the optional onOpen step, building the entries, the panel, then the
// selection handler. Being disabled, having no usable entries or lacking a panel callback ends it
// early, before `open` is ever set.
OwnedTask<void> PostOptionsButtonState::show(std::optional<QPointF> anchor) {
    if (_open || !_enabled) {
        co_return;
    }
    QPointer<PostOptionsButtonState> self(this);
    if (_callbacks.onOpen) {
        try {
            auto step = _callbacks.onOpen();
            co_await std::move(step);
        } catch (const std::exception&) {
            // The menu opens with what the card holds.
        }
        if (!self) {
            co_return;
        }
    }
    QVariantList items;
    for (const QVariant& item : _callbacks.itemBuilder ? _callbacks.itemBuilder() : QVariantList()) {
        const QVariantMap map = item.toMap();
        // Entries whose `value` is not a QString are dropped, because the panel answers with a
        // string and nothing could be selected for them.
        if (map.value(QStringLiteral("value")).typeId() == QMetaType::QString) {
            items.push_back(map);
        }
    }
    if (items.isEmpty() || !_callbacks.showPanel) {
        co_return;
    }
    _open = true;
    emit changed();
    // The destructor resets _open on every way out, including an exception from the panel or the
    // handler. As `close` lives to the end of the coroutine, the button counts as open until
    // onSelected has finished, not just until the panel closes, and presses are ignored meanwhile.
    struct Close {
        QPointer<PostOptionsButtonState> button;
        ~Close() {
            if (button) {
                button->_open = false;
                emit button->changed();
            }
        }
    } close{self};
    auto valueTask = _callbacks.showPanel(items, anchor);
    const std::optional<QString> value = co_await std::move(valueTask);
    // `self` is tested before _callbacks is read, since the button may have been destroyed while
    // the panel was up.
    if (value && self && _callbacks.onSelected) {
        auto step = _callbacks.onSelected(*value);
        co_await std::move(step);
    }
}

}  // namespace corvena::ui
