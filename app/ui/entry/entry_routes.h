#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "core/repository/social_scope.h"
#include "ui/entry/aliyun_captcha_page.h"
#include "ui/me/account_access_gate.h"

namespace corvena::api {
class RuvexApiClient;
}
namespace corvena::repository {
class SocialRepository;
}
namespace corvena::session {
class ConnectionScope;
}

namespace corvena::ui {

class Navigator;

// Opens the pages of signing in and of the saved accounts on the navigator
// and wires their answers back to the opener.
class EntryRoutes : public QObject {
    Q_OBJECT

public:
    using ConnectionDone = std::function<void(std::unique_ptr<repository::SocialRepository>)>;

    EntryRoutes(Navigator& navigator, const session::ConnectionScope& connection,
                std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);

    // The scope of the signed-in views, while there is one; the accounts page
    // reads the current account from it.
    void setSocialScope(repository::SocialScope* social) { _social = social; }
    // The window's CAPTCHA dialog, for the pages that may ask for one.
    void setCaptcha(CaptchaDialogPresenter* captcha) { _captcha = captcha; }

    // Pushes the connection page. `done` runs once: with the repository of a
    // finished sign-in (its login already saved in the vault), or with none
    // when the page was left.
    void openConnection(bool registration, ConnectionDone done);
    // Pushes the saved-accounts page.
    void openAccounts();
    // Shows the pending-deletion view for a new sign-in (whose client
    // withdraws the deletion) and answers the choice.
    PendingDeletionPresenter deletionPresenter(std::shared_ptr<api::RuvexApiClient> client);

private:
    Navigator& _navigator;
    const session::ConnectionScope& _connection;
    std::shared_ptr<const Clock> _clock;
    QPointer<repository::SocialScope> _social;
    QPointer<CaptchaDialogPresenter> _captcha;
};

}  // namespace corvena::ui
