/*
 * Publishes one CAPTCHA page at a time and turns its end into the answer that present() hands
 * back. The page's callback, the popup's closing and the destructor all meet in finish(), which
 * takes the page and the result out of the members.
 */
#include "ui/entry/captcha_dialog_host.h"

#include <QtGlobal>

#include "ui/kit/owner_waits.h"

namespace corvena::ui {

CaptchaDialogHost::CaptchaDialogHost(std::shared_ptr<api::TimerSource> timers, QObject* parent)
    : CaptchaDialogPresenter(parent), _timers(std::move(timers)) {}

CaptchaDialogHost::~CaptchaDialogHost() {
    finish(std::nullopt);
}

qreal CaptchaDialogHost::dialogHeight(qreal screenHeight) {
    // A height of 500 gives 290 and is raised to 360, 700 gives 406, 900 gives 522 and is cut to
    // 460.
    return qBound<qreal>(360, screenHeight * 0.58, 460);
}

void CaptchaDialogHost::dialogClosed() {
    finish(std::nullopt);
}

QCoro::Task<std::optional<CaptchaDialogOutcome>> CaptchaDialogHost::present(CaptchaChallenge challenge,
                                                                            CaptchaSubmit submit) {
    auto result = std::make_shared<Result>();
    _result = result;
    const QPointer<CaptchaDialogHost> self(this);
    _page.reset(new CaptchaPageState(std::move(challenge), std::move(submit), _timers,
                                     [self](std::optional<CaptchaDialogOutcome> outcome) {
                                         if (self) {
                                             self->finish(std::move(outcome));
                                         }
                                     }));
    emit pageChanged();
    // Nothing of the host waits here: the dialog answers, and the host's end answers
    // "no outcome" for a dialog still open.
    return answerOf(result);
}

void CaptchaDialogHost::finish(std::optional<CaptchaDialogOutcome> outcome) {
    // Emptied before dispose(), which may call back into finish(): the nested call then finds
    // neither page nor result, so the first outcome is the one delivered.
    const std::shared_ptr<Result> result = std::exchange(_result, nullptr);
    if (auto page = std::move(_page)) {
        page->dispose();
        emit pageChanged();
    }
    if (result) {
        result->setValue(std::move(outcome));
    }
}

}  // namespace corvena::ui
