/*
 * Prepares one post for display without an account and passes its few actions on to the window's
 * services. The constructor hands the clock, the repository and then the post to a content child,
 * and the text getters derive their lines from the stored post. Sharing runs as a coroutine that
 * turns a failure into a toast. Without services the post still shows, but the actions do nothing.
 */
#include "ui/plaza/readonly_post_state.h"

#include <QStringList>

#include "core/repository/social_repository.h"
#include "ui/plaza/post_content.h"
#include "ui/plaza/post_content_state.h"

namespace corvena::ui {

QCoro::Task<void> sharePostLink(QPointer<PostActionServices> services, QString postId) {
    repository::SocialRepository* repo = services ? services->repository() : nullptr;
    if (repo == nullptr || !services->steps().showShareSheet) {
        co_return;
    }
    // On failure the toast has already been shown, so the caller just stops.
    const std::optional<QString> link = services->postLinkOrNotice(postId);
    if (!link) {
        co_return;
    }
    const SharePayload payload{QStringLiteral("分享动态"), QStringLiteral("text/plain"),
                               QStringLiteral("Corvena.png"), true, *link};
    // `services` is not touched after this call, as the window may close while the sheet is open.
    auto step = services->steps().showShareSheet(*repo, payload);
    co_await std::move(step);
}

ReadonlyPostState::ReadonlyPostState(PostActionServices* services, model::FeedPost post, QObject* parent)
    : QObject(parent), _services(services), _post(std::move(post)), _content(new PostContentState(this)) {
    // The content state is a child of this object and is deleted with it.
    if (_services) {
        _content->setClock(_services->sharedClock());
        _content->setRepository(_services->repository());
    }
    _content->setPreview(false);
    _content->setPost(_post);
}

ReadonlyPostState::~ReadonlyPostState() = default;

QString ReadonlyPostState::handleText() const {
    // No handle gives an empty text, not a lone "@".
    return _post.handle().isEmpty() ? QString() : QStringLiteral("@") + _post.handle();
}

QString ReadonlyPostState::metaLine() const {
    QStringList parts;
    const QString time = _services ? _post.timeLabel(_services->clock()) : _post.time();
    if (!time.isEmpty()) {
        parts << time;
    }
    if (const auto topic = meaningfulPostTopic(_post)) {
        // Adds "#" where it is missing: time "09:00" with topic "Qt" or "#Qt" gives "09:00 · #Qt"
        // both times. An empty part leaves no separator behind.
        parts << (topic->startsWith(u'#') ? *topic : QStringLiteral("#") + *topic);
    }
    return parts.join(QStringLiteral(" · "));
}

void ReadonlyPostState::share() {
    QCoro::connect(shareAsync(), this, [] {});
}

OwnedTask<void> ReadonlyPostState::shareAsync() {
    QPointer<ReadonlyPostState> self(this);
    try {
        auto step = sharePostLink(_services, _post.id());
        co_await std::move(step);
    } catch (const std::exception&) {
        // `_services` is a member, so `self` must be tested before it is read.
        if (self && _services) {
            _services->notice(QStringLiteral("操作失败，请重试"));
        }
    }
}

void ReadonlyPostState::openProfile(const QString& userId) {
    repository::SocialRepository* repo = _services ? _services->repository() : nullptr;
    if (repo == nullptr || userId.isEmpty() || !_services->steps().openPublicProfile) {
        return;
    }
    QCoro::connect(_services->steps().openPublicProfile(*repo, userId), this, [] {});
}

void ReadonlyPostState::openTopic(const QString& tag) {
    if (_services) {
        _services->openTopic(tag);
    }
}

void ReadonlyPostState::showNotice(const QString& text) const {
    if (_services) {
        _services->notice(text);
    }
}

}  // namespace corvena::ui
