/*
 * Builds the controller of a boost page, ties its signals to the window and puts it on the
 * navigator. Messages go to the notices, a request for coins is passed on as this object's own
 * signal, and a close request closes the page and then its route. The signals are connected before
 * the page is pushed and opened, so nothing it emits while opening is missed.
 */
#include "ui/coins/post_boost_pages.h"

#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/coins/post_boost_page_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

PostBoostPages::PostBoostPages(Navigator* navigator, AppNotice* notices, std::shared_ptr<const Clock> clock,
                               PreferencesStore* devicePreferences, QObject* parent)
    : QObject(parent),
      _navigator(navigator),
      _notices(notices),
      _clock(clock ? std::move(clock) : Clock::system()),
      _devicePreferences(devicePreferences) {}

PostBoostPageState* PostBoostPages::openBoostPage(repository::SocialRepository& repository,
                                                  model::FeedPost post) {
    if (!_navigator) {
        return nullptr;
    }
    // The result of this cast decides both the store and the mode: a server repository lends its
    // own preferences, any other kind gets the device's and serverBacked false.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(&repository);
    PostBoostPageState::Services services;
    services.preferences = server ? &server->preferencesStore() : _devicePreferences;
    services.clock = _clock;
    services.serverBacked = server != nullptr;
    auto* page = new PostBoostPageState(&repository, std::move(post), services);
    const QPointer<AppNotice> notices(_notices);
    connect(page, &PostBoostPageState::transientMessage, page, [notices](const QString& text) {
        if (notices) {
            notices->show(text);
        }
    });
    const QPointer<PostBoostPages> self(this);
    const QPointer<repository::SocialRepository> repo(&repository);
    connect(page, &PostBoostPageState::openCoinRecharge, page, [self, repo, page] {
        // Both are checked when the signal comes, since this opener or the repository may be gone
        // while the page still lives.
        if (self && repo) {
            emit self->openCoinRecharge(repo, repo->cacheNamespace(), page);
        }
    });
    const QPointer<Navigator> stack(_navigator);
    connect(page, &PostBoostPageState::closeRequested, page, [page, stack] {
        page->close();
        if (stack) {
            stack->close(page);
        }
    });
    _navigator->push(QStringLiteral("post-boost"),
                     AppRoot::viewUrl(QStringLiteral("coins/PostBoostPage.qml")), page);
    detachQuietly(page, page->open(), "boost page opening");
    return page;
}

}  // namespace corvena::ui
