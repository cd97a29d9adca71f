/*
 * Opens post-related pages on a Navigator and lets callers wait until such a page has closed.
 * installPostPages stores the openers as steps in PostActionServices, and later calls arrive
 * through those steps. Each opener creates a page state, pushes it with its QML view, connects the
 * state's close signal to closing the route and then awaits routeEnd. Navigator and services are
 * held as QPointers and tested again after a suspension, because either can disappear in between.
 */
#include "ui/plaza/post_pages.h"

#include <QGuiApplication>

#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_end.h"
#include "ui/plaza/post_detail_state.h"
#include "ui/plaza/post_list_pages.h"
#include "ui/plaza/readonly_post_state.h"

namespace corvena::ui {

namespace {

// Shared by the pages that need no more wiring than a `closeRequested` signal. `page` arrives as a
// bare pointer, already constructed by the caller.
template <typename Page>
QCoro::Task<void> pushPage(QPointer<Navigator> navigator, QString name, QString view, Page* page) {
    if (!navigator) {
        // With no navigator to push onto, nothing else would take the page, so it is deleted here.
        delete page;
        co_return;
    }
    const int route = navigator->push(name, AppRoot::viewUrl(view), page);
    // The route number ties the request to this page's own route, whatever has been pushed on top
    // of it since.
    QObject::connect(page, &Page::closeRequested, navigator.data(), [navigator, route] {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    auto waiting = routeEnd(navigator, route);
    co_await std::move(waiting);
}

}  // namespace

QCoro::Task<void> openPostDetailPage(QPointer<Navigator> navigator, QPointer<PostActionServices> services,
                                     model::FeedPost post,
                                     std::function<void(QString, bool)> onPinnedChanged) {
    repository::SocialRepository* repo = services ? services->repository() : nullptr;
    if (!navigator || repo == nullptr) {
        co_return;
    }
    // The post handed in may be an old copy from a list, so it starts as not fresh; only a source
    // fetched below is marked fresh.
    PostDetailState::Options options{.initialPostFresh = false,
                                     .onPinnedChanged = std::move(onPinnedChanged)};
    if (post.isRepost()) {
        std::optional<model::FeedPost> source;
        // A failed fetch is swallowed and leaves `source` empty, which leads to the notice below.
        try {
            auto fetching = repo->fetchPost(post.interactionId());
            source = co_await std::move(fetching);
        } catch (const std::exception&) {
        }
        // Must come before the notice, which goes through `services`.
        if (!services || !navigator) {
            co_return;
        }
        if (!source) {
            services->notice(QStringLiteral("原动态暂不可查看"));
            co_return;
        }
        post = *source;
        options.initialPostFresh = true;
    }
    // Read again because the fetch may have suspended for a while; the pointer taken at the top
    // could be outdated by now.
    repo = services ? services->repository() : nullptr;
    if (repo == nullptr || !navigator) {
        co_return;
    }
    // This branch has no use for `options`, so onPinnedChanged is never called for the read-only
    // page.
    if (!repo->supportsPostInteractions()) {
        // The signed-out app: the post without counters, comments or likes.
        auto pushing =
            pushPage(navigator, QStringLiteral("post-readonly"), QStringLiteral("plaza/ReadonlyPostPage.qml"),
                     new ReadonlyPostState(services, std::move(post)));
        co_await std::move(pushing);
        co_return;
    }
    auto* page = new PostDetailState(services, std::move(post), std::move(options));
    const int route = navigator->push(QStringLiteral("post-detail"),
                                      AppRoot::viewUrl(QStringLiteral("plaza/PostDetailPage.qml")), page);
    // Tracks the page across the wait below, as it may be destroyed together with its route.
    QPointer<PostDetailState> guard(page);
    // Hidden, suspended or covered by another page, the detail reports no
    // seen replies; shown again, it looks at its rows anew.
    const auto shown = [](Qt::ApplicationState state) {
        return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    };
    // The current state is applied once by hand, because the signal reports only later changes.
    // With `page` as the context object, the connection ends when the page is destroyed, so the
    // captured raw pointer is not used after that.
    if (qGuiApp != nullptr) {
        page->setAppShown(shown(QGuiApplication::applicationState()));
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, page,
                         [page, shown](Qt::ApplicationState state) { page->setAppShown(shown(state)); });
    }
    // Every change of the stack depth is compared anew: the page counts as current only while its
    // own state is the top controller. Pushing another page over it gives false, popping that page
    // gives true again.
    QObject::connect(navigator.data(), &Navigator::depthChanged, page, [navigator, page] {
        if (navigator) {
            page->setRouteCurrent(navigator->topController() == page);
        }
    });
    QObject::connect(page, &PostDetailState::closed, navigator.data(), [navigator, route](bool) {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    auto waiting = routeEnd(navigator, route);
    co_await std::move(waiting);
    // If the page outlives its route, it is told that it was closed from outside.
    if (guard) {
        guard->abandon();
    }
}

// The stored lambdas can run long after this call, so they capture QPointers instead of the
// reference and the raw pointer. The repository passed to openPostDetail is ignored; the page uses
// the one held by the services.
void installPostPages(PostActionServices& services, Navigator* navigator) {
    QPointer<Navigator> stack(navigator);
    QPointer<PostActionServices> owner(&services);
    services.steps().openPostDetail = [stack, owner](repository::SocialRepository&, model::FeedPost post,
                                                     std::function<void(QString, bool)> pinned) {
        return openPostDetailPage(stack, owner, std::move(post), std::move(pinned));
    };
    services.steps().openBookmarks = [stack, owner]() -> QCoro::Task<void> {
        // When returnTo answers true, no second bookmarks page is created. The topic step has no
        // such check, so each call pushes a new page.
        if (!owner || !stack || stack->returnTo(QStringLiteral("bookmarks"))) {
            co_return;
        }
        auto pushing =
            pushPage(stack, QStringLiteral("bookmarks"), QStringLiteral("plaza/BookmarkedPostsPage.qml"),
                     new BookmarkedPostsState(owner));
        co_await std::move(pushing);
    };
    services.steps().openTopicPage = [stack, owner](QString tag) -> QCoro::Task<void> {
        if (!owner || !stack) {
            co_return;
        }
        auto pushing = pushPage(stack, QStringLiteral("feed-topic"),
                                QStringLiteral("plaza/FeedTopicPage.qml"), new FeedTopicState(owner, tag));
        co_await std::move(pushing);
    };
}

}  // namespace corvena::ui
