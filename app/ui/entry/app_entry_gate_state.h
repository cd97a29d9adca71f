#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "platform/app_lifecycle.h"
#include "ui/entry/app_update_gate.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::release {
class AppUpdateManager;
}

namespace corvena::ui {

// What stands in front of the root view: the legal consent until the current
// terms are accepted, then the root view, built once and kept. The splash and
// mobile update branches have nothing to do on the desktop: no splash is
// configured and the release check loads nothing.
class AppEntryGateState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool accepted READ accepted NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool agreed READ agreed WRITE setAgreed NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool splashWaiting READ splashWaiting NOTIFY changed)
    // Once true, stays true: the root view is built the first time it may be.
    Q_PROPERTY(bool appBuilt READ appBuilt NOTIFY changed)
    Q_PROPERTY(bool canBuildApp READ canBuildApp NOTIFY changed)
    // The mobile update branch; null without an update manager.
    Q_PROPERTY(corvena::ui::AppUpdateGate* updates READ updates CONSTANT)

public:
    static constexpr const char* kSaveFailed = "协议确认未能保存，请重试";
    static constexpr std::chrono::seconds kRecheckInterval{300};

    // `buildApp` runs once, when the root view is first needed. Without an
    // update manager the update branch has nothing to show.
    AppEntryGateState(PreferencesStore& preferences, std::shared_ptr<const Clock> clock,
                      std::function<void()> buildApp, release::AppUpdateManager* updates = nullptr,
                      QObject* parent = nullptr);

    bool accepted() const { return _accepted; }
    bool saving() const { return _saving; }
    bool agreed() const { return _agreed; }
    void setAgreed(bool agreed);
    QString error() const { return _error; }
    bool splashWaiting() const { return _splashWaiting; }
    bool appBuilt() const { return _appBuilt; }
    bool canBuildApp() const;
    AppUpdateGate* updates() const { return _updates; }

    // Follows the app's lifecycle (only "resumed" is remembered).
    void observe(AppLifecycle* lifecycle);

    // The accept button.
    Q_INVOKABLE void accept();
    // The decline button: the app is asked to quit.
    Q_INVOKABLE void decline();

signals:
    void changed();
    void quitRequested();

private:
    void _accept();
    // The release check: on the desktop no release source is configured.
    void _check();
    // Builds the root view the first time it may be shown.
    void buildAppOnce();

    PreferencesStore& _preferences;
    std::shared_ptr<const Clock> _clock;
    std::function<void()> _buildApp;
    bool _accepted = false;
    bool _saving = false;
    bool _resumed = true;
    bool _agreed = false;
    bool _splashWaiting = false;
    bool _appBuilt = false;
    AppUpdateGate* _updates = nullptr;
    QString _error;
    QTimer _recheckTimer;
};

}  // namespace corvena::ui
