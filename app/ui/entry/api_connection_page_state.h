#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "core/api/records/client_records.h"
#include "core/base/clock.h"
#include "ui/entry/email_verification_mode.h"
#include "ui/kit/owned_task.h"
#include "ui/me/account_access_gate.h"
#include "ui/me/qr_login_page_state.h"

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

// The sign-in page: a signed-out client for the right origin shown through
// the QR sign-in, and the turning of an approved session into a ready
// account: its repository built, the account gate passed, the login saved
// in the vault. The page ends with `completed` (the repository waits in
// `takeResult`) or `left`.
class ApiConnectionPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page's opener")
    Q_PROPERTY(corvena::ui::QrLoginPageState* qrLogin READ qrLogin CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The registration's e-mail verification; the desktop page never starts it.
    Q_PROPERTY(corvena::ui::EmailVerificationMode* emailVerification READ emailVerification CONSTANT)

public:
    // The pending-deletion view of a new sign-in, which withdraws the
    // deletion with that sign-in's client.
    using DeletionPresenterFor =
        std::function<PendingDeletionPresenter(std::shared_ptr<api::RuvexApiClient>)>;

    ApiConnectionPageState(const session::ConnectionScope& connection, DeletionPresenterFor presentDeletion,
                           bool registration = false, CaptchaDialogPresenter* captcha = nullptr,
                           std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~ApiConnectionPageState() override;

    QrLoginPageState* qrLogin() const { return _qrLogin; }
    EmailVerificationMode* emailVerification() const { return _emailVerification; }
    QString error() const { return _error; }
    QString originText() const { return _originText; }
    const std::shared_ptr<api::RuvexApiClient>& client() const { return _client; }

    // Signs in with a session the phone approved. Completes after `completed`
    // or after discarding the sign-in; fails with ApiTransportException
    // carrying the text for the user.
    OwnedTask<void> _loginWithSession(api::ApiSession session);
    // The repository of a finished sign-in, once.
    std::unique_ptr<repository::SocialRepository> takeResult();

    // The user leaves the page.
    Q_INVOKABLE void leave();
    // The page is gone: later steps discard what they built.
    void dispose();

    static QString _friendlyError(std::exception_ptr failure, bool registration);

signals:
    void changed();
    void completed();
    void left();

private:
    bool shown() const { return !_disposed; }

    const session::ConnectionScope& _connection;
    DeletionPresenterFor _presentDeletion;
    bool _register;
    QString _originText;
    std::shared_ptr<api::RuvexApiClient> _client;
    QrLoginPageState* _qrLogin = nullptr;
    EmailVerificationMode* _emailVerification = nullptr;
    QString _error;
    std::unique_ptr<repository::SocialRepository> _result;
    bool _disposed = false;
};

}  // namespace corvena::ui
