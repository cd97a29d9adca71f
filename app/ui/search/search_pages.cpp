/*
 * Opens the search page as a route and ties it to the rest of the shell. The open call starts a
 * coroutine that finds the current repository, wraps the shell's services in guarded steps, pushes
 * a new page state and starts its discover load. The page acts outside itself only through those
 * steps, and its closeRequested signal leads back here to take the route down.
 */
#include "ui/search/search_pages.h"

#include <QPointer>

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/route_names.h"
#include "ui/search/search_page_state.h"

namespace corvena::ui {

namespace {

const QString kRoute = QStringLiteral("search");

}  // namespace

SearchPages::SearchPages(SearchPagesServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

SearchPages::~SearchPages() = default;

void SearchPages::open() {
    detachQuietly(this, openSearchPage(), "search page");
}

OwnedTask<void> SearchPages::openSearchPage() {
    repository::SocialRepository* repo = repository::SocialScope::maybeRead(_services.scope);
    const QPointer<Navigator> navigator(_services.navigator);
    // With no repository or no navigator there is nothing to open; when the route already exists,
    // returning to it is the whole job and no second state is made.
    if (repo == nullptr || navigator == nullptr || returnToExistingRoute(navigator, kRoute)) {
        co_return;
    }
    const QPointer<SearchPages> self(this);
    const QPointer<repository::SocialRepository> repoGuard(repo);
    SearchWindow window;
    // The steps can be called long after this coroutine has ended, so they hold guarded pointers
    // and do nothing once their target is gone.
    window.openPost = [self, repoGuard](model::FeedPost post) -> QCoro::Task<void> {
        if (self && repoGuard && self->_services.openPost) {
            auto opening = self->_services.openPost(*repoGuard, std::move(post));
            co_await std::move(opening);
        }
    };
    window.openProfile = [self](QString userId) -> QCoro::Task<void> {
        if (self && self->_services.openProfile) {
            auto opening = self->_services.openProfile(std::move(userId));
            co_await std::move(opening);
        }
    };
    window.openGroupPreview = [self](QString groupId) -> QCoro::Task<void> {
        if (self && self->_services.openGroupPreview) {
            auto opening = self->_services.openGroupPreview(std::move(groupId));
            co_await std::move(opening);
        }
    };
    window.notice = [self](const QString& text) {
        if (self && self->_services.notices != nullptr) {
            self->_services.notices->show(text);
        }
    };
    auto* page = new SearchPageState(repo, _services.preferences, std::move(window), _services.clock);
    navigator->push(kRoute, AppRoot::viewUrl(QStringLiteral("search/SearchPage.qml")), page);
    connect(page, &SearchPageState::closeRequested, page, [page, navigator] {
        // The page stops its timer and pending work before the navigator takes its route away.
        page->close();
        if (navigator) {
            navigator->close(page);
        }
    });
    // Not awaited: opening completes while the discover view may still be loading.
    detachQuietly(page, page->loadDiscover(), "search discover");
}

}  // namespace corvena::ui
