#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "embedding/app_entry.h"

namespace corvena {
class AppConfig;
class PreferencesStore;
class SecureStoreOpener;
class AppLifecycle;
}  // namespace corvena
namespace corvena::api {
class RateLimitEvents;
}
namespace corvena::calls {
class RtcEngineGate;
}
namespace corvena::release {
class AppUpdateManager;
}
namespace corvena::payments {
class SplashAdsController;
class SplashAdTelemetry;
}  // namespace corvena::payments
namespace corvena::desktop {
class WindowsWindow;
class WindowsDesktopNotifications;
class SystemNotifications;
}  // namespace corvena::desktop
namespace corvena::session {
class ThemeController;
class SessionVault;
class RootState;
}  // namespace corvena::session

namespace corvena::ui {

class AppEntryGateState;
class QtTranslations;
class RootViewState;
class SettingsRoutes;
class TestDriver;
class WindowsTitleBarState;

// The running app inside the host's window: the services that live for the
// whole run (configuration, preferences, theme, secure store, saved
// accounts, the root state), one QML engine and the entry gate placed in the
// window's content, which shows the root view once the terms are accepted.
class AppRoot final : public embedding::AppInstance {
public:
    // Throws std::runtime_error when the configuration, the data folder or the
    // root view cannot be had.
    explicit AppRoot(const embedding::AppLaunch& launch);
    ~AppRoot() override;

    QQmlEngine& engine() { return *_engine; }
    // The mobile package download the entry gate's update branch follows;
    // idle on the desktop, whose host has no update channel.
    release::AppUpdateManager& updates() { return *_updates; }
    QQuickItem* rootItem() const { return _root; }
    // The desktop message notifications; the shell activates and closes them.
    desktop::SystemNotifications& notifications() { return *_notifications; }

    // Where the app's views live inside the resources.
    static QUrl viewUrl(const QString& fileName);

private:
    // Installed before any view is made, removed after the last one is gone.
    std::unique_ptr<QtTranslations> _qtTranslations;
    embedding::BinaryMessenger* _messenger;
    QPointer<QQuickWindow> _window;
    // The host's window channel, and the title bar that uses it.
    std::unique_ptr<desktop::WindowsWindow> _windowsWindow;
    std::unique_ptr<WindowsTitleBarState> _titleBar;
    std::unique_ptr<AppConfig> _config;
    std::unique_ptr<calls::RtcEngineGate> _rtcGate;
    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<session::ThemeController> _theme;
    std::unique_ptr<SecureStoreOpener> _secureStore;
    std::unique_ptr<session::SessionVault> _vault;
    std::unique_ptr<api::RateLimitEvents> _rateLimits;
    std::unique_ptr<AppLifecycle> _lifecycle;
    std::unique_ptr<release::AppUpdateManager> _updates;
    // Outlive the root state: its repositories announce to them until disposed.
    std::unique_ptr<desktop::WindowsDesktopNotifications> _desktopNotifications;
    std::unique_ptr<desktop::SystemNotifications> _notifications;
    std::unique_ptr<session::RootState> _rootState;
    std::unique_ptr<RootViewState> _rootView;
    // The settings hub and the pages behind it.
    std::unique_ptr<SettingsRoutes> _settings;
    std::unique_ptr<AppEntryGateState> _gate;
    std::unique_ptr<QQmlEngine> _engine;
    QPointer<QQuickItem> _root;
    // Only when the scenario test asks for it through the environment.
    std::unique_ptr<TestDriver> _testDriver;
    // The start's splash advertisement (inert on this host) and its telemetry for the restored account.
    std::unique_ptr<payments::SplashAdsController> _splash;
    std::unique_ptr<payments::SplashAdTelemetry> _splashTelemetry;
};

}  // namespace corvena::ui
