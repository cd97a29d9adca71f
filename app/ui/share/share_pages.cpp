/*
 * Builds a share sheet, shows it in the floating panel and waits until that panel has closed. The
 * sheet gets its outside effects as steps: clipboard, notice, links and the forward page. A close
 * request from the sheet finishes the panel request, which ends the wait here, and only then is
 * the sheet told that it is closed.
 */
#include "ui/share/share_pages.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/chat/forward_pages.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/share/share_sheet_state.h"

namespace corvena::ui {

SharePages::SharePages(FloatingActionPanelHost* panels, AppNotice* notices, links::SocialLinks links,
                       Navigator* navigator, QObject* parent)
    : QObject(parent), _panels(panels), _notices(notices), _navigator(navigator), _links(std::move(links)) {}

OwnedTask<void> SharePages::showShareSheet(repository::SocialRepository& repository, SharePayload payload,
                                           bool mediaMenu, std::function<QCoro::Task<void>()> onAddSticker) {
    if (!_panels) {
        co_return;
    }
    ShareSheetSteps steps;
    steps.setClipboard = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    };
    const QPointer<AppNotice> notices(_notices);
    steps.notice = [notices](const QString& text) {
        if (notices) {
            notices->show(text);
        }
    };
    steps.links = _links;
    const QPointer<Navigator> navigator(_navigator);
    // The forward step may run after the sheet has closed, so the navigator and the repository are
    // guarded and checked at the call.
    const QPointer<repository::SocialRepository> repo(&repository);
    steps.openForward = [navigator, repo](QString chatId, QStringList messageIds) -> QCoro::Task<void> {
        if (!navigator || !repo) {
            // Throwing, rather than returning, lets the sheet's action handling treat the missing
            // page as a failure.
            throw std::runtime_error("no forward page");
        }
        auto forwarding =
            openForwardMessagesPage(navigator.data(), repo.data(), std::move(chatId), std::move(messageIds));
        co_await std::move(forwarding);
    };
    auto* sheet = new ShareSheetState(&repository, std::move(payload), std::move(steps), mediaMenu,
                                      std::move(onAddSticker), this);
    const std::shared_ptr<FloatingPanelRequest> request =
        _panels->show(AppRoot::viewUrl(QStringLiteral("share/ShareSheet.qml")),
                      {{QStringLiteral("sheet"), QVariant::fromValue(sheet)}});
    // The sheet's connection must not own the request: the sheet is deleted only when the request
    // is destroyed, so a shared pointer here would keep both alive.
    const std::weak_ptr<FloatingPanelRequest> weak = request;
    connect(sheet, &ShareSheetState::closeRequested, sheet, [weak] {
        // A close request may come after the panel has finished, for example from an action that
        // ends late; it is then ignored.
        if (const auto open = weak.lock(); open && !open->finished()) {
            open->close(QVariant());
        }
    });
    const QPointer<ShareSheetState> guard(sheet);
    auto waiting = FloatingActionPanelHost::wait(request);
    co_await std::move(waiting);
    // The sheet is a child of this object and can be destroyed during the wait.
    if (guard) {
        guard->closed();
        // The panel's view may still draw the sheet while it lets it go: the sheet
        // goes with the panel.
        connect(request.get(), &QObject::destroyed, guard.data(), &QObject::deleteLater);
    }
}

}  // namespace corvena::ui
