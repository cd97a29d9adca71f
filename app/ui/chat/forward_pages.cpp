/*
 * Opens the forward page and turns its outcome into the result of a coroutine. The page's callback
 * emits answered on a ForwardAnswer, and the coroutine waits for that signal. Closing and the
 * progress page are wired to the navigator here, so the controllers need not know it.
 */
#include "ui/chat/forward_pages.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>
#include <QUrl>
#include <memory>

#include "core/repository/social_repository.h"
#include "ui/chat/forward_messages_controller.h"
#include "ui/chat/forward_progress_controller.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

QCoro::Task<bool> openForwardMessagesPage(Navigator* navigator, repository::SocialRepository* repository,
                                          QString sourceChatId, QStringList messageIds) {
    if (navigator == nullptr || repository == nullptr || repository->forwardQueue() == nullptr) {
        co_return false;
    }
    // The page answers once: true when queued, false when it closes without.
    const auto answer = std::make_shared<ForwardAnswer>();
    // The coroutine holds the only strong reference to the answer object. If the coroutine is
    // gone, the weak pointer is empty and a late answer goes nowhere.
    auto* page = new ForwardMessagesController(repository, std::move(sourceChatId), std::move(messageIds),
                                               [weak = std::weak_ptr<ForwardAnswer>(answer)](bool queued) {
                                                   if (const auto waiting = weak.lock()) {
                                                       emit waiting->answered(queued);
                                                   }
                                               });
    navigator->push(QStringLiteral("forward-messages"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardMessagesPage.qml")), page);
    // The pages' signals may arrive after the navigator was destroyed, so the handlers test this
    // pointer first.
    const QPointer<Navigator> stack(navigator);
    QObject::connect(page, &ForwardMessagesController::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
    QObject::connect(page, &ForwardMessagesController::progressRequested, page, [page, stack] {
        // The queue is looked up when progress is asked for, as the repository may have been
        // disposed since the page opened.
        if (!stack || page->queue() == nullptr) {
            return;
        }
        auto* progress = new ForwardProgressController(page->queue());
        stack->push(QStringLiteral("forward-progress"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardProgressPage.qml")), progress);
        QObject::connect(progress, &ForwardProgressController::closeRequested, progress, [progress, stack] {
            if (stack) {
                stack->close(progress);
            }
        });
    });
    // An answer given before this await would be missed, so the steps above must not submit or
    // close the page. The page's destructor answers false, which ends the wait however the page
    // goes.
    co_return co_await qCoro(answer.get(), &ForwardAnswer::answered);
}

}  // namespace corvena::ui
