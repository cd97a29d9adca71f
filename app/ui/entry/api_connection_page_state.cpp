/*
 * Turns an approved session into a ready repository for the page's opener. The constructor picks
 * an origin and wires the QR and e-mail parts to the page through callbacks; the QR part hands its
 * session to _loginWithSession, which builds a client and repository for it, passes the account
 * gate, saves the login and emits completed. The page may go away during an await there, so that
 * coroutine works on locals and checks a guarded pointer before it touches members again.
 */
#include "ui/entry/api_connection_page_state.h"

#include <QUrl>
#include <stdexcept>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/api_origins.h"
#include "core/api/client_metadata.h"
#include "core/base/app_config.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/connection_scope.h"
#include "core/session/session_vault.h"
#include "core/storage/preferences_store.h"
#include "ui/me/qr_login_page_state.h"

namespace corvena::ui {

namespace {

using repository::server::ApiSocialRepository;

// The last origin that answered, when it is a plain https origin.
std::optional<QString> lastOrigin(const PreferencesStore& preferences, const AppConfig& config) {
    const std::optional<std::string> stored = preferences.getString(ApiSocialRepository::kLastOriginKey);
    if (!stored) {
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(*stored), QUrl::StrictMode);
    // Accepts a scheme and host, with at most a port and a lone slash. A stored http address, or
    // one with user info, a path such as /v1, a query or a fragment, is ignored, and the official
    // origin stays in use.
    const bool plain = url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() &&
                       url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
                       (url.path().isEmpty() || url.path() == u"/");
    if (!plain) {
        return std::nullopt;
    }
    return api::preferredApiUrl(api::originText(url), config);
}

// The stored endpoint list in order without repeats, then the official origin.
QStringList candidateOrigins(const PreferencesStore& preferences, const QString& official) {
    QStringList origins;
    if (const auto stored = preferences.value(ApiSocialRepository::kOriginsKey);
        stored && stored->is_array()) {
        for (const auto& item : *stored) {
            if (item.is_string()) {
                const QString origin = QString::fromStdString(item.get<std::string>());
                // Compared as exact text: stored A, B, A gives A, B and then the official origin,
                // while one origin written with and without a trailing slash stays as two entries.
                if (!origins.contains(origin)) {
                    origins << origin;
                }
            }
        }
    }
    if (!origins.contains(official)) {
        origins << official;
    }
    return origins;
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (text.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

}  // namespace

ApiConnectionPageState::ApiConnectionPageState(const session::ConnectionScope& connection,
                                               DeletionPresenterFor presentDeletion, bool registration,
                                               CaptchaDialogPresenter* captcha,
                                               std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      _connection(connection),
      _presentDeletion(std::move(presentDeletion)),
      _register(registration),
      _originText(connection.config().officialApiOrigin()) {
    const AppConfig& config = connection.config();
    if (const std::optional<QString> last = lastOrigin(connection.preferences(), config)) {
        _originText = *last;
    }
    // No access token: this client serves the page before sign-in, and an approved session gets a
    // client of its own in _loginWithSession.
    _client = connection.createApiClient(text::trimmed(_originText), std::nullopt);
    const QStringList origins = candidateOrigins(connection.preferences(), config.officialApiOrigin());
    _client->configureOrigins(origins);
    const QPointer<ApiConnectionPageState> self(this);

    EmailVerificationMode::Services services;
    services.clientFactory = connection.apiClientFactory();
    services.preferences = &connection.preferences();
    services.officialOrigin = config.officialApiOrigin();
    services.originField.text = [self] { return self ? self->_originText : QString(); };
    services.originField.replace = [self](const QString& origin) {
        if (self) {
            self->_originText = origin;
        }
    };
    services.captcha = captcha;
    // Copied, because the QR part below takes the parameter by move.
    services.clock = clock;
    _emailVerification = new EmailVerificationMode(std::move(services), this);
    _emailVerification->setExtraOrigins(origins);

    _qrLogin = new QrLoginPageState(
        _client, api::loadPlatformDeviceMetadata().deviceName(),
        [self](api::ApiSession session) -> QCoro::Task<void> {
            if (!self) {
                co_return;
            }
            co_await self->_loginWithSession(std::move(session));
        },
        std::move(clock));
    _qrLogin->setParent(this);
    _qrLogin->open();
}

ApiConnectionPageState::~ApiConnectionPageState() {
    // The child objects are deleted only later, by QObject's destructor, so the e-mail part is
    // stopped here while the page's members still exist. If dispose() was called before, this runs
    // it a second time.
    dispose();
    session::ConnectionScope::discard(std::move(_result));
    if (_client) {
        _client->close();
    }
}

void ApiConnectionPageState::dispose() {
    _disposed = true;
    _emailVerification->dispose();
}

void ApiConnectionPageState::leave() {
    if (shown()) {
        emit left();
    }
}

std::unique_ptr<repository::SocialRepository> ApiConnectionPageState::takeResult() {
    return std::move(_result);
}

OwnedTask<void> ApiConnectionPageState::_loginWithSession(api::ApiSession session) {
    const QPointer<ApiConnectionPageState> self(this);
    // Refers to the scope itself, not to a member of the page, so it stays valid when the page is
    // gone; the scope must outlive this coroutine.
    const session::ConnectionScope& connection = _connection;
    // Read at sign-in time, so an origin put in through originField counts.
    const QString origin = text::trimmed(_originText);
    _emailVerification->clearVerification();
    const DeletionPresenterFor presentDeletion = _presentDeletion;
    std::shared_ptr<api::RuvexApiClient> client;
    std::unique_ptr<repository::SocialRepository> repository;
    std::exception_ptr failure;
    try {
        client = connection.createApiClient(origin, session.accessToken());
        repository = connection.createServerRepository(client, session.user());
        const bool allowed = co_await ensureAccountAccess(client, presentDeletion(client));
        // The page may have gone while the gate was awaited, so it is checked again. This branch
        // ends without an error and without completed.
        if (!allowed || !self || !self->shown()) {
            // Declined or gone: the new server session ends with the sign-in.
            try {
                co_await client->logout();
            } catch (const std::exception&) {
                // The server forgets it at its expiry.
            }
            session::ConnectionScope::discard(std::move(repository));
            co_return;
        }
        // Comes before the vault is written, so a repository that reports a storage error leaves
        // no saved login; _friendlyError passes this message on unchanged.
        if (const std::optional<QString> error = repository->localPersistenceError()) {
            throw api::ApiTransportException(*error);
        }
        co_await connection.vault().save(origin, session);
        if (!self || !self->shown()) {
            session::ConnectionScope::discard(std::move(repository));
            co_return;
        }
        // Stored before the signal, because a handler of completed may call takeResult at once.
        // Nothing touches the page after the signal, so the handler may also delete it.
        self->_result = std::move(repository);
        emit self->completed();
        co_return;
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is kept and the clean-up,
        // which awaits logout, follows outside.
        failure = std::current_exception();
    }
    if (client) {
        try {
            co_await client->logout();
        } catch (const std::exception&) {
            // The server forgets it at its expiry.
        }
    }
    // A repository built on the client goes to discard; the client is closed directly only when
    // the failure came before there was a repository.
    if (repository) {
        session::ConnectionScope::discard(std::move(repository));
    } else if (client) {
        client->close();
    }
    const QString text = _friendlyError(failure, self ? self->_register : false);
    if (self && self->shown()) {
        self->_error = text;
        emit self->changed();
    }
    throw api::ApiTransportException(text);
}

QString ApiConnectionPageState::_friendlyError(std::exception_ptr failure, bool registration) {
    try {
        std::rethrow_exception(failure);
    } catch (const StateException& e) {
        return QString::fromUtf8(e.what());
    } catch (const api::ApiException& e) {
        const QString lower = e.message().toLower();
        // Tested before the handle words because a message can match both: a 409 with "Email
        // already exists" gets the e-mail text, while a 409 with "Handle already exists" goes on
        // to the later test and gets the text that fits `registration`.
        if (e.statusCode() == 409 && lower.contains(u"email")) {
            return QStringLiteral("该邮箱已被绑定，请使用其他邮箱，或登录已有账号。");
        }
        if (e.statusCode() == 401) {
            return QStringLiteral("账号或密码不正确，请重新输入。");
        }
        // Past this test only 409 is left; a 500, for example, ends here with the general text.
        if (e.statusCode() != 409) {
            return QStringLiteral("暂时无法完成操作，请检查输入后重试。");
        }
        if (containsAny(lower, {"handle", "exist", "already"})) {
            return registration
                       ? QStringLiteral("这个用户名已经被注册了，换一个新的试试。已有账号请切换到“登录”。")
                       : QStringLiteral("这个账号已经存在，请直接登录。");
        }
        return QStringLiteral("暂时无法完成操作，请检查输入后重试。");
    } catch (const api::ApiTransportException& e) {
        return e.message();
    } catch (const std::invalid_argument&) {
        return QStringLiteral("服务器暂时不可用，请稍后再试。");
    } catch (...) {
        return QStringLiteral("暂时无法完成操作，请稍后重试。");
    }
}

}  // namespace corvena::ui
