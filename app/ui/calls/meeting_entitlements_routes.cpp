/*
 * Builds the callbacks and data of one meeting's entitlements page, creates its controller and
 * pushes both as a route. The controller reaches back into the app through callbacks and a signal,
 * and guarded pointers cover the notices, the repository and the navigator, which may be gone when
 * these run.
 */
#include "ui/calls/meeting_entitlements_routes.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

#include "core/calls/call_controller.h"
#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/calls/meeting_entitlements_page_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/membership/payment_pages.h"

namespace corvena::ui {

QObject* openMeetingEntitlements(Navigator& navigator, repository::SocialRepository* repository,
                                 calls::CallController& calls, const QString& callId, AppNotice* notices) {
    MeetingEntitlementsServices services;
    services.client = calls.client();
    // Checked before anything is created, so a null result leaves the navigator untouched.
    if (!services.client) {
        return nullptr;
    }
    services.callId = callId;
    services.accountKey = calls.userId();
    services.notice = [notices = QPointer<AppNotice>(notices)](const QString& text) {
        if (notices) {
            notices->show(text);
        }
    };
    // The guard only tells whether the repository still lives; the raw pointer beside it is used
    // after that check.
    const QPointer<QObject> owner(repository);
    services.recharge = [owner, repository]() -> QCoro::Task<void> {
        PaymentPages* pages = owner ? PaymentPages::of(repository) : nullptr;
        QObject* page = pages != nullptr ? pages->openCoinRecharge() : nullptr;
        // Without a page the task completes at once, so the awaiting caller is never left hanging.
        if (page != nullptr) {
            // The recharge page's controller lives as long as its route.
            co_await qCoro(page, &QObject::destroyed);
        }
    };
    auto* page = new MeetingEntitlementsPageState(std::move(services));
    const QPointer<Navigator> stack(&navigator);
    const int route =
        navigator.push(QStringLiteral("meeting-entitlements"),
                       AppRoot::viewUrl(QStringLiteral("calls/MeetingEntitlementsPage.qml")), page);
    // Connected after the push because the handler needs the route's number.
    QObject::connect(page, &MeetingEntitlementsPageState::closeRequested, &navigator, [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
    return page;
}

}  // namespace corvena::ui
