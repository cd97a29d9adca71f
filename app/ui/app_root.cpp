/*
 * Builds the object graph of the running app on the host's window and messenger, and takes it down
 * again. The constructor goes from the data folder and stores to the services, then to the root
 * state, the root view and the shell's callbacks, and ends by creating the QML entry gate inside
 * the window. It does not start the root state directly: the gate is handed a callback for that.
 * Many callbacks capture `this` and look up their target when called, so the order of teardown
 * matters as much as the order of construction.
 */
#include "ui/app_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQuickStyle>
#include <stdexcept>

#include "core/api/api_client.h"
#include "core/base/app_config.h"
#include "core/calls/gst_webrtc_engine.h"
#include "core/calls/rtc_engine_gate.h"
#include "core/desktop/system_notifications.h"
#include "core/desktop/windows_desktop_notifications.h"
#include "core/desktop/windows_window.h"
#include "core/payments/splash_ads.h"
#include "core/release/app_update_manager.h"
#include "core/release/installed_version.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "core/session/session_storage.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/keychain_key_provider.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store_opener.h"
#include "platform/app_lifecycle.h"
#include "ui/calls/call_shell_binding.h"
#include "ui/entry/app_entry_gate_state.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/tap_outside_unfocus.h"
#include "ui/kit/test_driver.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/settings/settings_routes.h"
#include "ui/media/video_fullscreen_host.h"
#include "ui/qt_translations.h"
#include "ui/root_view_state.h"
#include "ui/shell/windows_title_bar_state.h"

namespace corvena::ui {

// The name may include a folder: entry/AppEntryGate.qml becomes
// qrc:/qt/qml/Corvena/Ui/entry/AppEntryGate.qml.
QUrl AppRoot::viewUrl(const QString& fileName) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/") + fileName);
}

AppRoot::AppRoot(const embedding::AppLaunch& launch)
    : _qtTranslations(std::make_unique<QtTranslations>()),
      _messenger(launch.messenger),
      _window(launch.window),
      _engine(std::make_unique<QQmlEngine>()) {
    // Throwing is how this constructor reports that it cannot start; corvena_app_create catches it
    // and returns null to the host.
    if (_window.isNull() || _messenger == nullptr) {
        throw std::runtime_error("the host gave no window or no channels");
    }
    _config = std::make_unique<AppConfig>(AppConfig::fromEnvironment());
    const QString dataDir = _config->dataDir();
    // mkpath also succeeds when the folder exists. It has to come before the stores, whose files
    // lie in this folder.
    if (!QDir().mkpath(dataDir)) {
        throw std::runtime_error("cannot create the data folder " + dataDir.toStdString());
    }
    // From here on the order follows the references: the theme takes the preferences, the vault
    // takes the opener and the config, and the notifications take the desktop notifications. A
    // corrupt preferences file throws here and ends the start.
    _preferences = std::make_unique<PreferencesStore>(QDir(dataDir).filePath(PreferencesStore::kFileName));
    _theme = std::make_unique<session::ThemeController>(*_preferences);
    // This only records the path and the key provider. The keychain is not asked for anything
    // until someone calls open().
    _secureStore = std::make_unique<SecureStoreOpener>(QDir(dataDir).filePath(SecureStore::kFileName),
                                                       std::make_shared<KeychainKeyProvider>());
    _vault = std::make_unique<session::SessionVault>(
        std::make_shared<session::SecureSessionStorage>(*_secureStore), *_config);
    _rateLimits = std::make_unique<api::RateLimitEvents>();
    _lifecycle = std::make_unique<AppLifecycle>();
    _lifecycle->setWindow(_window);
    _updates = std::make_unique<release::AppUpdateManager>(*_messenger);
    _desktopNotifications = std::make_unique<desktop::WindowsDesktopNotifications>(*_messenger);
    _notifications = std::make_unique<desktop::SystemNotifications>(*_desktopNotifications, *_messenger);

    api::ApiClientOptions clientOptions;
    clientOptions.config = *_config;
    // A raw pointer that travels with each copy of these options, so `_rateLimits` has to outlive
    // the clients made from them.
    clientOptions.rateLimitEvents = _rateLimits.get();
    session::RootServices services;
    services.theme = _theme.get();
    services.vault = _vault.get();
    services.config = *_config;
    services.createApiClient = session::localApiClientFactory(clientOptions);
    services.createServerRepository = [this](std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user) {
        repository::server::ApiSocialRepositoryOptions options;
        options.lifecycle = _lifecycle.get();
        // Read when a repository is made, not when this callback is set up. By then store() gives
        // the opened store, or nullptr if it has not been opened or could not be.
        options.secureStore = _secureStore->store();
        options.notifications = _notifications.get();
        return std::make_unique<repository::server::ApiSocialRepository>(std::move(client), std::move(user),
                                                                         *_preferences, std::move(options));
    };
    _rootState = std::make_unique<session::RootState>(std::move(services));
    _rootState->observe(_lifecycle.get());
    _windowsWindow = std::make_unique<desktop::WindowsWindow>(*_messenger);
    _titleBar = std::make_unique<WindowsTitleBarState>(*_windowsWindow, _window.data());
    VideoFullscreenHost::install(_window.data(), *_windowsWindow);
    // The host tells when a screenshot went to the clipboard.
    _windowsWindow->setScreenshotCopiedHandler([this] {
        // The handler belongs to `_windowsWindow`, not to the root state, hence the check; the
        // destructor also clears the handler before anything it uses goes away.
        if (_rootState) {
            emit _rootState->notice(QStringLiteral("已复制"));
        }
    });
    _rootView = std::make_unique<RootViewState>(*_rootState);
    // Filled step by step down to setShellServices, because some entries need objects that are
    // built in between, such as the settings routes and the RTC gate.
    AppShellServices shellServices;
    shellServices.lifecycle = _lifecycle.get();
    shellServices.messenger = _messenger;
    shellServices.preferences = _preferences.get();
    shellServices.paymentGatewayHost = _config->paymentGatewayHost();
    shellServices.linkOrigins =
        links::LinkOrigins{_config->publicWebOrigin(), _config->legacyPublicWebHost()};
    shellServices.activateNotifications =
        [this](repository::SocialRepository* repository, const QString& scope, const QString& userId,
               const std::optional<QString>& handle, AppShellServices::OpenChat open) {
            // The argument order differs from the callback's own: `open` moves ahead of `handle`,
            // and `userId` goes last.
            _notifications->activate(repository, scope, std::move(open), handle, userId);
        };
    shellServices.closeNotifications = [this](repository::SocialRepository* repository) {
        _notifications->close(repository);
    };
    shellServices.observeChat = [this](QObject* page, const QString& scope, const QString& chatId,
                                       std::function<bool()> seen) {
        _notifications->observe(page, scope, chatId, std::move(seen));
    };
    shellServices.unobserveChat = [this](QObject* page) { _notifications->unobserve(page); };
    shellServices.notifyIncomingCall = [this](const QString& callId, const QString& chatId,
                                              const QString& title, const QString& body) {
        detachQuietly(_notifications.get(), _notifications->showCall(callId, chatId, title, body),
                      "call notification");
    };
    shellServices.meetingAlerts.playSound = [this] { return _notifications->playSound(); };
    shellServices.meetingAlerts.isForeground = [this] { return _notifications->isForeground(); };
    shellServices.meetingAlerts.showNotification = [this](QString body, QString chatId, QString messageId,
                                                          QString title) {
        return _notifications->showMeetingAlert(std::move(body), std::move(chatId), std::move(messageId),
                                                std::move(title));
    };
    _notifications->setMeetingOpener([this](const QString& chatId) {
        // The shell is looked up on each call, since there may be none at that moment. A request
        // that arrives without a shell or without its calls does nothing.
        AppShellState* shell = _rootView ? _rootView->shell() : nullptr;
        if (shell != nullptr && shell->calls() != nullptr) {
            shell->calls()->returnToMeeting(chatId);
        }
    });
    // The host brings the window forward on a tap; the call page comes back full size.
    _notifications->setCallOpener([this](const QString& callId) {
        AppShellState* shell = _rootView ? _rootView->shell() : nullptr;
        if (shell != nullptr && shell->calls() != nullptr) {
            shell->calls()->returnToCall(callId);
        }
    });
    // Several of these fields point into `_rootView`, so the routes are built after it and reset
    // before it in the destructor.
    SettingsRoutesServices settings;
    settings.navigator = _rootView->navigator();
    settings.scope = &_rootView->social();
    settings.theme = _theme.get();
    settings.connection = &_rootView->connection();
    settings.notices = _rootView->notices();
    settings.messenger = _messenger;
    settings.notifications = _notifications.get();
    settings.openAccounts = [this] { _rootView->openAccounts(); };
    // Passed as a function rather than a pointer, so the routes ask for the current shell each
    // time.
    settings.shell = [this] { return _rootView->shell(); };
    settings.update = SettingsRoutes::appUpdateServices(_config->installerSignerSha256());
    _settings = std::make_unique<SettingsRoutes>(std::move(settings));
    // The settings callbacks reach the root view and the shell callbacks reach the settings. Both
    // go through `this` when called, so neither side needs the other at construction.
    shellServices.openSettings = [this] { _settings->openHub(); };
    shellServices.theme = _theme.get();
    shellServices.openSettingsPage = [this](const QString& key) { return _settings->open(key); };
    shellServices.offersSettingsPage = [this](const QString& key) { return _settings->offers(key); };
    shellServices.openWindowsUpdate = [this] { _settings->openUpdate(); };
    // Call media: the RTC service is the account's server; it names the media server
    // the call's WebRTC goes through.
    _rtcGate = std::make_unique<calls::RtcEngineGate>([this]() -> std::unique_ptr<calls::RtcEngine> {
        // The official origin is the fallback. It stays in use when the repository is absent or of
        // another kind, as qobject_cast then gives null, or when its client has no active origin;
        // otherwise the client's origin replaces it.
        QUrl origin(_config->officialApiOrigin());
        auto* server =
            qobject_cast<repository::server::ApiSocialRepository*>(_rootView->social().repository());
        if (server != nullptr && server->client() && server->client()->activeOrigin()) {
            origin = *server->client()->activeOrigin();
        }
        // Devices are switched off just for the exact value 1 of the variable; when it is unset,
        // or holds something like true, they stay in use.
        calls::GstWebRtcEngineOptions options;
        options.routes = calls::serviceMediaRoutes(origin);
        // Test runs on machines without a sound card or camera ask for the stand-ins.
        options.useDevices = qEnvironmentVariable("CORVENA_MEDIA_STAND_INS") != u"1";
        return std::make_unique<calls::GstWebRtcEngine>(std::move(options));
    });
    shellServices.rtcGate = _rtcGate.get();
    // The services are moved away here, so a field assigned after this line would not reach the
    // view.
    _rootView->setShellServices(std::move(shellServices));
    _rootView->rateLimits()->subscribe(_rateLimits.get());
    _rootView->panelAnchor().watch(_window.data());

    // Qt Quick Controls takes its style when the first QML importing it is loaded, so this has to
    // precede the component below. The import path and the theme tokens are likewise put in place
    // before that.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    ThemeTokens::install(*_engine, _theme.get());

    // Without a keychain the app says so once; nothing of an account is kept.
    QObject::connect(
        _rootState.get(), &session::RootState::changed, _rootState.get(), [this, told = false]() mutable {
            // The store opens late, so the failure is looked for at each change of the root state.
            // `told` lives inside the closure and is set before the notice goes out, so a change
            // triggered by the notice cannot repeat it.
            if (!told && _secureStore->failure()) {
                told = true;
                emit _rootState->notice(QStringLiteral("保存账号需要系统钥匙串，本次登录不会被保存。"));
            }
        });
    // The restore starts with the root view, once the terms are accepted; it
    // reads the vault itself, and the secure store opens on that first read.
    _gate = std::make_unique<AppEntryGateState>(
        *_preferences, Clock::system(), [this] { _rootState->start(); }, _updates.get());
    _gate->observe(_lifecycle.get());
    // Queued, so quit() runs from the event loop after the code that emitted the signal has
    // returned.
    QObject::connect(_gate.get(), &AppEntryGateState::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The splash attempt's stages go to the telemetry of the account restored at
    // start; no splash runs on this host, so its play is over at once.
    _splash = std::make_unique<payments::SplashAdsController>(
        [this](const json::Json& event) {
            // Events that arrive before an account has set up the telemetry are dropped.
            if (_splashTelemetry) {
                _splashTelemetry->record(event);
            }
        },
        Clock::system(), _messenger);
    // The options are captured by copy, as the local variable is gone once the constructor
    // returns.
    QObject::connect(_vault.get(), &session::SessionVault::changed, _vault.get(), [this, clientOptions] {
        const auto active = _vault->active();
        // The first active, unexpired account sets up the telemetry, and later changes leave it
        // alone. An absent or expired account just waits for the next change.
        if (_splashTelemetry || !active || active->expired(QDateTime::currentDateTimeUtc())) {
            return;
        }
        payments::SplashTelemetryServices telemetry;
        telemetry.origin = active->origin();
        telemetry.token = active->token();
        telemetry.preferences = _preferences.get();
        telemetry.createClient = [clientOptions](const QString& origin, const QString& token) {
            // The factory takes the token first, the reverse of this callback's parameters. Both
            // are strings, so the compiler would not notice a swap.
            return api::RuvexApiClient::create(token, origin, clientOptions, false);
        };
        // The captured messenger is used before the co_await and not after it, so the coroutine
        // does not read the closure once it has been suspended. Name 2.1.0 with code 57 gives
        // 2.1.0+57.
        telemetry.loadVersion = [messenger = _messenger]() -> QCoro::Task<QString> {
            auto loading = release::InstalledVersion::load(*messenger);
            const release::InstalledVersion version = co_await std::move(loading);
            co_return version.versionName() + u'+' + QString::number(version.versionCode());
        };
        _splashTelemetry = std::make_unique<payments::SplashAdTelemetry>(std::move(telemetry));
    });

    QQmlComponent component(_engine.get(), viewUrl(QStringLiteral("entry/AppEntryGate.qml")));
    if (component.isError()) {
        throw std::runtime_error(component.errorString().toStdString());
    }
    // beginCreate stops short of completion, which lets the properties and the parent be set
    // before completeCreate finishes the bindings and runs the onCompleted handlers.
    QObject* object = component.beginCreate(_engine->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    // Covers both a failed creation, where `object` is null and the delete does nothing, and a
    // root object that is not an item, which has to be freed here.
    if (item == nullptr) {
        delete object;
        throw std::runtime_error("the entry gate is not a visual item: " +
                                 component.errorString().toStdString());
    }
    component.setInitialProperties(item,
                                   {{QStringLiteral("controller"), QVariant::fromValue(_gate.get())},
                                    {QStringLiteral("rootView"), QVariant::fromValue(_rootView.get())},
                                    {QStringLiteral("titleBar"), QVariant::fromValue(_titleBar.get())}});
    // A visual parent displays the item but does not own it, so the destructor deletes it through
    // `_root`.
    item->setParentItem(_window->contentItem());
    component.completeCreate();
    _root = item;
    // A press outside a focused text field ends its editing, in every page.
    TapOutsideUnfocus::install(_window.data());
    _testDriver = TestDriver::fromEnvironment(_window.data());
}

AppRoot::~AppRoot() {
    // The root view goes before the engine that created it, and the root state
    // (with its repository) before the services it uses.
    _testDriver.reset();
    // The handler captures `this`, so it is cleared before the members it reads are destroyed.
    _windowsWindow->setScreenshotCopiedHandler({});
    VideoFullscreenHost::uninstall(_window.data());
    // The QML item holds the gate, the root view and the title bar as properties, so it goes
    // before them. Deleting null is harmless if it is already gone.
    delete _root.data();
    // The controller's callback records into `_splashTelemetry`, so the controller goes first.
    _splash.reset();
    _splashTelemetry.reset();
    _gate.reset();
    _settings.reset();
    // The view was built on a reference to the root state, so it must be gone before the state is.
    _rootView.reset();
    _rootState.reset();
}

}  // namespace corvena::ui
