/*
 * Reposts a post, withdraws a repost or publishes a quote of it. showPostReshare awaits the choice
 * in a panel and then either calls the repository itself or hands over to a QuotePostPageState and
 * awaits its page. The quote page mirrors its text into a repository draft on each edit and
 * empties that draft once publishing succeeds. Its _present flag stops a finished request from
 * touching a page that has gone, while _closed records that the answer was given.
 */
#include "ui/plaza/post_reshare.h"

#include "core/api/api_exceptions.h"
#include "core/repository/social_repository.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

QCoro::Task<bool> showPostReshare(const PostActionServices& services,
                                  repository::SocialRepository& repository, model::FeedPost post) {
    if (!repository.supportsReshare() || !services.steps().pickReshare) {
        co_return false;
    }
    // The references could dangle once the panel has been awaited, so weak pointers are tested
    // before they are used again.
    QPointer<const PostActionServices> caller(&services);
    QPointer<repository::SocialRepository> repo(&repository);
    const ReshareChoices choices{post.reposted()};
    auto choiceTask = services.steps().pickReshare(choices);
    const std::optional<QString> choice = co_await std::move(choiceTask);
    if (!choice || !caller || !repo) {
        co_return false;
    }
    if (*choice == u"quote") {
        if (!services.steps().showQuotePage) {
            co_return false;
        }
        auto page = std::make_shared<QuotePostPageState>(&repository, post.displayedPost());
        auto publishedTask = services.steps().showQuotePage(page);
        const bool published = co_await std::move(publishedTask);
        co_return published;
    }
    const bool cancel = *choice == u"cancel";
    // Only "quote", "cancel" and "repost" are understood; another answer does nothing.
    if (!cancel && *choice != u"repost") {
        co_return false;
    }
    const QString id = post.interactionId();
    QString failure;
    try {
        if (cancel) {
            auto step = repository.cancelPostRepost(id);
            co_await std::move(step);
        } else {
            auto step = repository.resharePost(id);
            co_await std::move(step);
        }
    } catch (const api::ApiException& refused) {
        failure = refused.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("操作未完成，请稍后重试");
    }
    // With the services gone no notice can be shown, but the caller still learns whether the
    // request succeeded.
    if (!caller) {
        co_return failure.isEmpty();
    }
    if (!failure.isEmpty()) {
        services.notice(failure);
        co_return false;
    }
    services.notice(cancel ? QStringLiteral("已取消转帖") : QStringLiteral("已转帖"));
    co_return true;
}

QuotePostPageState::QuotePostPageState(repository::SocialRepository* repository, model::FeedPost post,
                                       QObject* parent)
    : QObject(parent), _repository(repository), _post(std::move(post)) {
    // Restores the text left from an earlier visit. draftKey() reads _post, which is already
    // initialized here; a post with id 42 uses "__post_quote:42".
    if (_repository) {
        _body = _repository->draftFor(draftKey());
    }
}

QString QuotePostPageState::draftKey() const {
    return QString::fromUtf8(kDraftPrefix) + _post.id();
}

void QuotePostPageState::setBody(const QString& text) {
    // Unchanged text returns early, which saves a draft write and keeps a two-way QML binding from
    // signalling again.
    if (text == _body) {
        return;
    }
    _body = text;
    if (_repository) {
        _repository->setDraft(draftKey(), _body);
    }
    emit changed();
}

int QuotePostPageState::length() const {
    // QString::size() would count UTF-16 units: "a😀" has 3 of those but 2 code points, and 2 is
    // the result here.
    return static_cast<int>(_body.toUcs4().size());
}

bool QuotePostPageState::canPublish() const {
    // Blank text is refused, yet the length is taken untrimmed, so surrounding spaces count. 10000
    // code points pass, 10001 do not.
    return !_busy && !_body.trimmed().isEmpty() && length() <= kMaxCodePoints;
}

QString QuotePostPageState::publishLabel() const {
    return _busy ? QStringLiteral("发布中…") : QStringLiteral("发布");
}

void QuotePostPageState::publish() {
    QCoro::connect(publishAsync(), this, [] {});
}

OwnedTask<void> QuotePostPageState::publishAsync() {
    if (!canPublish() || !_repository) {
        co_return;
    }
    QPointer<QuotePostPageState> self(this);
    // Repository, key, id and text are copied to locals, so the steps after the wait need no
    // member of a page that may be gone.
    QPointer<repository::SocialRepository> repository = _repository;
    const QString key = draftKey();
    const QString id = _post.id();
    const std::optional<QString> body = _body;
    _busy = true;
    _error.reset();
    emit changed();
    std::optional<QString> failure;
    try {
        auto step = repository->resharePost(id, body);
        co_await std::move(step);
    } catch (const api::ApiException& refused) {
        failure = refused.message();
    } catch (const std::exception&) {
        failure = QString::fromUtf8(kFailed);
    }
    if (!failure && repository) {
        // Cleared even when the page is already gone.
        repository->setDraft(key, QString());
    }
    if (!self || !_present) {
        co_return;
    }
    _busy = false;
    if (failure) {
        _error = failure;
        emit changed();
        co_return;
    }
    // Cleared directly instead of through setBody, as the draft was already emptied above.
    _body.clear();
    emit changed();
    // Both flags are set before the signal, so an abandon() that follows when the route closes
    // does not emit `closed` again.
    _closed = true;
    _present = false;
    emit closed(true);
}

void QuotePostPageState::abandon() {
    // A running request is not stopped: it still empties the draft on success, but then returns
    // without touching the page.
    _present = false;
    if (!_closed) {
        _closed = true;
        emit closed(false);
    }
}

void QuotePostPageState::leave() {
    // Refused while publishing, so the user's way out waits for the result.
    if (_busy || _closed) {
        return;
    }
    _closed = true;
    emit closed(false);
}

}  // namespace corvena::ui
