/*
 * Awaits the profile, hands it to a state object that the panel host owns, then waits for the
 * panel to end and closes the state. The state and the panel request refer to each other only
 * through signals and weak pointers, so either may go first.
 */
#include "ui/profile/user_preview_opener.h"

#include <QPointer>
#include <QUrl>

#include "core/repository/social_repository.h"
#include "ui/kit/floating_action_panel_host.h"

namespace corvena::ui {

namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/Corvena/Ui/profile/UserPreviewDialog.qml"));

}  // namespace

QCoro::Task<void> openUserPreview(FloatingActionPanelHost* panels, QObject* context,
                                  repository::SocialRepository* repository, QString userIdOrHandle,
                                  UserPreviewState::Services services) {
    // Callers pass raw pointers, but these objects can be destroyed while the coroutine is
    // suspended. The guarded copies are tested again after the profile arrives.
    const QPointer<FloatingActionPanelHost> host(panels);
    const QPointer<QObject> caller(context);
    const QPointer<repository::SocialRepository> repo(repository);
    if (!repo || !host || !repo->supportsPublicProfiles()) {
        co_return;
    }
    auto loading = repo->publicProfile(userIdOrHandle);
    model::PublicUserProfile profile = co_await std::move(loading);
    if (!caller || !host || !repo) {
        co_return;
    }
    auto* state = new UserPreviewState(repo.data(), std::move(profile), std::move(services), host.data());
    const QPointer<UserPreviewState> guard(state);
    const std::shared_ptr<FloatingPanelRequest> request =
        host->showCentred(kDialog, {{QStringLiteral("preview"), QVariant::fromValue(state)}}, 380);
    // The lambdas must not hold the request strongly: that would keep it alive, and the expiry
    // test below would never let the state be deleted.
    const std::weak_ptr<FloatingPanelRequest> weak = request;
    QObject::connect(state, &UserPreviewState::closeRequested, state, [weak] {
        if (const auto open = weak.lock(); open && !open->finished()) {
            open->close(QVariant());
        }
    });
    // The panel's content binds to the state until it has faded out, which
    // may be after the panel ended: the state goes once another panel
    // replaces this one (or with the host).
    QObject::connect(host.data(), &FloatingActionPanelHost::requestChanged, state, [state, weak] {
        if (weak.expired()) {
            state->deleteLater();
        }
    });
    auto waiting = FloatingActionPanelHost::wait(request);
    co_await std::move(waiting);
    // The host may have gone during the wait and taken its child state with it.
    if (guard) {
        guard->close();
    }
}

}  // namespace corvena::ui
