/*
 * Builds the states of two group pages, pushes each with its QML view and starts it. Both go
 * through pushPage, which also ties the state's close request to the navigator.
 */
#include "ui/groups/group_directory_opener.h"

#include <QPointer>
#include <QUrl>

#include "core/repository/server/api_social_repository.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

namespace {

template <typename State>
State* pushPage(Navigator* navigator, const QString& name, const QUrl& view, State* state) {
    const QPointer<Navigator> stack(navigator);
    navigator->push(name, view, state);
    // The state is the connection's context, so the link ends with it, and the weak pointer covers
    // a navigator destroyed first. Connecting before start() means a close request made while
    // starting is not lost.
    QObject::connect(state, &State::closeRequested, state, [state, stack] {
        if (stack) {
            stack->close(state);
        }
    });
    state->start();
    return state;
}

}  // namespace

GroupDiscoveryState* openGroupDiscovery(repository::SocialRepository* repository, Navigator* navigator,
                                        GroupDiscoveryState::Services services) {
    if (navigator == nullptr) {
        return nullptr;
    }
    // A discovery page already on the stack is reused, and then the services passed in are
    // ignored.
    if (navigator->returnTo(QStringLiteral("group-discovery"))) {
        return qobject_cast<GroupDiscoveryState*>(navigator->topController());
    }
    return pushPage(navigator, QStringLiteral("group-discovery"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupDiscoveryPage.qml")),
                    new GroupDiscoveryState(repository, std::move(services)));
}

GroupListingState* openGroupListing(repository::SocialRepository* repository, Navigator* navigator,
                                    const QString& groupId) {
    if (navigator == nullptr || groupId.isEmpty()) {
        return nullptr;
    }
    return pushPage(navigator, QStringLiteral("group/") + groupId + QStringLiteral("/listing"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupListingSettingsPage.qml")),
                    new GroupListingState(groupListingRequests(repository), groupId));
}

GroupListingState::Listing groupListingRequests(repository::SocialRepository* repository) {
    auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(repository);
    if (server == nullptr) {
        // Other repositories, and a null one, give an empty Listing.
        return {};
    }
    const QPointer<repository::server::ApiSocialRepository> api(server);
    // The returned function may outlive the repository, hence the QPointer. Captures live in the
    // lambda object rather than the coroutine frame, so api is read only before the co_await. A
    // throw here reaches whoever awaits the task.
    return [api](QString groupId, std::optional<bool> enabled) -> QCoro::Task<model::Json> {
        if (!api) {
            throw std::runtime_error("signed out");
        }
        auto request = api->client()->groupListing(std::move(groupId), enabled);
        co_return co_await std::move(request);
    };
}

}  // namespace corvena::ui
