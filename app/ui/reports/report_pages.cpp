/*
 * Opens a report page on the navigator, and asks before blocking a user. The block is a coroutine:
 * blockReportedUser sets _asking, waits for the blockAnswered signal, and calls the repository
 * after a yes from answerBlock. _asking is the shared state that keeps a second question from
 * opening while one is up. The outcome of the block, and a refusal to report without a server
 * account, are shown through notice.
 */
#include "ui/reports/report_pages.h"

#include <qcoro/qcorosignal.h>

#include "core/api/api_exceptions.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/owner_waits.h"
#include "ui/reports/report_editor_state.h"

namespace corvena::ui {

ReportPages::ReportPages(Navigator* navigator, AppNotice* notices, std::shared_ptr<const Clock> clock,
                         QObject* parent)
    : QObject(parent),
      _navigator(navigator),
      _notices(notices),
      _clock(clock ? std::move(clock) : Clock::system()) {}

ReportPages::~ReportPages() {
    // A question still open is answered with no, which blockReportedUser takes as its reason to
    // stop before any request.
    if (_asking) {
        emit blockAnswered(false);
    }
}

void ReportPages::notice(const QString& text) const {
    if (_notices) {
        _notices->show(text);
    }
}

QCoro::Task<void> ReportPages::openReportPage(repository::SocialRepository* repository, QString targetId,
                                              QString label, QString type) {
    // A null repository or one of another kind gives a null cast and ends in the sign-in notice.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    if (server == nullptr) {
        notice(QString::fromUtf8(kSignInFirst));
        co_return;
    }
    if (!_navigator || targetId.isEmpty()) {
        co_return;
    }
    auto* page = new ReportEditorState(server->client(), {type, targetId, label}, _clock);
    const QPointer<AppNotice> notices(_notices);
    connect(page, &ReportEditorState::notice, page, [notices](const QString& text) {
        if (notices) {
            notices->show(text);
        }
    });
    const QPointer<Navigator> stack(_navigator);
    connect(page, &ReportEditorState::closeRequested, page, [page, stack] {
        // A close request made while the report is being submitted is ignored, so the page stays
        // on the stack.
        if (stack && !page->submitting()) {
            page->close();
            stack->close(page);
        }
    });
    _navigator->push(QStringLiteral("report"), AppRoot::viewUrl(QStringLiteral("reports/ReportPage.qml")),
                     page);
}

void ReportPages::answerBlock(bool yes) {
    if (_asking) {
        // Cleared before the signals go out, so a second answer does nothing and listeners already
        // find the question closed.
        _asking = false;
        emit changed();
        emit blockAnswered(yes);
    }
}

OwnedTask<void> ReportPages::blockReportedUser(repository::SocialRepository* repository, QString userId) {
    const QPointer<ReportPages> self(this);
    const QPointer<repository::SocialRepository> repo(repository);
    if (repo == nullptr || userId.isEmpty() || _asking) {
        co_return;
    }
    _asking = true;
    emit changed();
    const bool yes = co_await ownSignal(this, &ReportPages::blockAnswered);
    // The page owner and the repository may both have gone during the wait, so the pointers are
    // tested again before use.
    if (!self || !yes || !repo) {
        co_return;
    }
    try {
        auto blocking = repo->setBlocked(userId, true);
        co_await std::move(blocking);
        if (self) {
            self->notice(QString::fromUtf8(kBlocked));
        }
    } catch (const api::ApiException& refusal) {
        if (self) {
            self->notice(refusal.message());
        }
    } catch (const std::exception&) {
        if (self) {
            self->notice(QString::fromUtf8(kBlockFailed));
        }
    }
}

}  // namespace corvena::ui
