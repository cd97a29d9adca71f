/*
 * Binds the post steps to real panels, dialogs and pages, and lets each caller wait for the
 * outcome. Panel steps open a QML view on the panel host and read the value it closes with. The
 * delete dialog and the message are published as properties through `changed`, and their
 * coroutines sleep until a closing signal. The quote page is pushed as a route and ends either by
 * its own signal or with the route.
 */
#include "ui/plaza/post_window_steps.h"

#include <qcoro/qcorosignal.h>

#include <memory>

#include "ui/app_root.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/route_end.h"
#include "ui/plaza/post_reshare.h"

namespace corvena::ui {

namespace {

// Accepts a string and nothing else. A panel closed without a value gives none, and so does a
// number such as 3, which `toString` alone would turn into "3".
std::optional<QString> textOf(const std::optional<QVariant>& value) {
    if (!value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

}  // namespace

PostWindowSteps::PostWindowSteps(FloatingActionPanelHost* panels, Navigator* navigator, QObject* parent)
    : QObject(parent), _panels(panels), _navigator(navigator) {}

PostWindowSteps::~PostWindowSteps() {
    // A caller waiting for the message resumes.
    if (_messageOpen) {
        // Cleared before the signal, so a caller that resumes here no longer finds a message open.
        _messageOpen = false;
        emit messageClosed();
    }
}

PostActionSteps PostWindowSteps::steps() {
    PostActionSteps steps;
    // The steps are copied out and can outlive this object, so each lambda holds a guarded pointer
    // and tests it when called.
    QPointer<PostWindowSteps> self(this);
    steps.showOptionsPanel = [self](QVariantList entries,
                                    std::optional<QPointF> anchor) -> QCoro::Task<std::optional<QString>> {
        if (!self || !self->_panels) {
            co_return std::nullopt;
        }
        const QVariantMap properties{{QStringLiteral("entries"), entries}};
        auto valueTask = self->_panels->open(AppRoot::viewUrl(QStringLiteral("plaza/PostMenuPanel.qml")),
                                             properties, anchor, 280);
        // Captures live in the lambda, not in the coroutine frame, and `self` may be null after
        // the wait. From here on only the local result is used; keep it that way in the steps
        // below.
        const std::optional<QVariant> value = co_await std::move(valueTask);
        co_return textOf(value);
    };
    steps.pickChoice = [self](PostChoiceSheet sheet) -> QCoro::Task<std::optional<QString>> {
        if (!self || !self->_panels) {
            co_return std::nullopt;
        }
        const QVariantMap properties{{QStringLiteral("title"), sheet.title},
                                     {QStringLiteral("current"), sheet.current},
                                     {QStringLiteral("choices"), sheet.choices}};
        auto valueTask =
            self->_panels->open(AppRoot::viewUrl(QStringLiteral("plaza/PostChoiceSheet.qml")), properties);
        const std::optional<QVariant> value = co_await std::move(valueTask);
        co_return textOf(value);
    };
    steps.pickReshare = [self](ReshareChoices choices) -> QCoro::Task<std::optional<QString>> {
        if (!self || !self->_panels) {
            co_return std::nullopt;
        }
        const QVariantMap properties{{QStringLiteral("reposted"), choices.reposted}};
        auto valueTask =
            self->_panels->open(AppRoot::viewUrl(QStringLiteral("plaza/ReshareChoicePanel.qml")), properties);
        const std::optional<QVariant> value = co_await std::move(valueTask);
        co_return textOf(value);
    };
    steps.showDeleteDialog = [self](std::shared_ptr<PostManagementDialogState> dialog) -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        auto deletedTask = self->showDeleteDialog(dialog);
        const bool deleted = co_await std::move(deletedTask);
        co_return deleted;
    };
    steps.showMessage = [self](QString title, QString text) -> QCoro::Task<void> {
        if (self) {
            auto step = self->showMessage(title, text);
            co_await std::move(step);
        }
    };
    steps.showQuotePage = [self](std::shared_ptr<QuotePostPageState> page) -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        auto publishedTask = self->showQuotePage(page);
        const bool published = co_await std::move(publishedTask);
        co_return published;
    };
    return steps;
}

OwnedTask<bool> PostWindowSteps::showDeleteDialog(std::shared_ptr<PostManagementDialogState> dialog) {
    // One dialog at a time: a second request returns at once with false, which its caller reads as
    // not confirmed.
    if (_deleteDialog) {
        co_return false;
    }
    QPointer<PostWindowSteps> self(this);
    _deleteDialog = dialog;
    emit changed();
    // The `dialog` parameter is kept in the coroutine frame, so the dialog outlives the wait even
    // if this object goes away.
    const bool deleted = co_await qCoro(dialog.get(), &PostManagementDialogState::closed);
    // `self` has to be tested first, because `_deleteDialog` is a member and this object may be
    // gone after the wait.
    if (self && _deleteDialog == dialog) {
        _deleteDialog.reset();
        emit changed();
    }
    co_return deleted;
}

OwnedTask<void> PostWindowSteps::showMessage(QString title, QString text) {
    // A second message is dropped, not queued, and its caller continues without waiting.
    if (_messageOpen) {
        co_return;
    }
    _messageTitle = title;
    _messageText = text;
    _messageOpen = true;
    emit changed();
    co_await ownSignal(this, &PostWindowSteps::messageClosed);
}

void PostWindowSteps::closeMessage() {
    if (_messageOpen) {
        _messageOpen = false;
        emit changed();
        // Sent last, when the state is already closed, so a caller that resumes can show its next
        // message straight away.
        emit messageClosed();
    }
}

OwnedTask<bool> PostWindowSteps::showQuotePage(std::shared_ptr<QuotePostPageState> page) {
    if (!_navigator) {
        co_return false;
    }
    // A local copy, since this object may be destroyed while the page is open and its members must
    // not be read after the wait.
    QPointer<Navigator> navigator = _navigator;
    const int route = navigator->push(QStringLiteral("post-quote"),
                                      AppRoot::viewUrl(QStringLiteral("plaza/QuotePostPage.qml")), nullptr,
                                      {{QStringLiteral("page"), QVariant::fromValue(page.get())}});
    // The route may close under the page (back, or every route at once).
    const auto settled = std::make_shared<bool>(false);
    // The flag is shared because the callback may run after this coroutine has ended. If the route
    // ends first, the flag is still false and the page is abandoned. If the page closes first, the
    // flag is set before `closeRoute`, so ending the route does not abandon a page that has
    // already finished.
    whenRouteEnds(navigator, route, page.get(), [page, settled] {
        if (!*settled) {
            page->abandon();
        }
    });
    const bool published = co_await qCoro(page.get(), &QuotePostPageState::closed);
    *settled = true;
    if (navigator) {
        navigator->closeRoute(route);
    }
    co_return published;
}

}  // namespace corvena::ui
