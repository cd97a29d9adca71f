#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "ui/entry/aliyun_captcha_page.h"
#include "ui/entry/captcha_page_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// Shows the CAPTCHA dialog of one window: it makes the page's state and
// publishes it as `page`; CaptchaDialogHost.qml opens its popup while a page
// is set and reports the popup's closing through dialogClosed().
class CaptchaDialogHost : public CaptchaDialogPresenter {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page that asks for a CAPTCHA")
    Q_PROPERTY(corvena::ui::CaptchaPageState* page READ page NOTIFY pageChanged)

public:
    explicit CaptchaDialogHost(std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt(),
                               QObject* parent = nullptr);
    ~CaptchaDialogHost() override;

    CaptchaPageState* page() const { return _page.get(); }

    // The box's height for a screen (or window) of that height: 58 % of it,
    // kept within 360 to 460 px.
    Q_INVOKABLE static qreal dialogHeight(qreal screenHeight);
    static constexpr qreal kMaxWidth = 400;

    // The popup closed (a tap outside, Escape or the close button).
    Q_INVOKABLE void dialogClosed();

signals:
    void pageChanged();

protected:
    QCoro::Task<std::optional<CaptchaDialogOutcome>> present(CaptchaChallenge challenge,
                                                             CaptchaSubmit submit) override;

private:
    using Result = api::AsyncResult<std::optional<CaptchaDialogOutcome>>;
    void finish(std::optional<CaptchaDialogOutcome> outcome);

    struct PageDeleter {
        void operator()(CaptchaPageState* page) const { page->deleteLater(); }
    };

    const std::shared_ptr<api::TimerSource> _timers;
    std::unique_ptr<CaptchaPageState, PageDeleter> _page;
    std::shared_ptr<Result> _result;
};

}  // namespace corvena::ui
