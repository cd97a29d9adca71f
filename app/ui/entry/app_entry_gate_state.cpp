/*
 * Holds back the root view until the legal terms are accepted and no update is required. The
 * constructor, the accept button and the update gate's signal lead to buildAppOnce, which asks
 * canBuildApp and runs the build callback a single time. Consent is read from the preferences at
 * the start and written there on accept.
 */
#include "ui/entry/app_entry_gate_state.h"

#include "core/session/legal_consent.h"
#include "core/storage/preferences_store.h"

namespace corvena::ui {

AppEntryGateState::AppEntryGateState(PreferencesStore& preferences, std::shared_ptr<const Clock> clock,
                                     std::function<void()> buildApp, release::AppUpdateManager* updates,
                                     QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _clock(std::move(clock)),
      _buildApp(std::move(buildApp)),
      _accepted(session::LegalConsent::accepted(preferences)) {
    if (updates != nullptr) {
        _updates = new AppUpdateGate(
            *updates, [this] { _check(); }, this);
        connect(_updates, &AppUpdateGate::changed, this, [this] {
            buildAppOnce();
            emit changed();
        });
    }
    _recheckTimer.setInterval(kRecheckInterval);
    connect(&_recheckTimer, &QTimer::timeout, this, [this] {
        if (_resumed && _accepted) {
            _check();
        }
    });
    _recheckTimer.start();
    if (_accepted) {
        // No splash is configured on the desktop, so nothing waits for one.
        _check();
        // With consent already stored, the callback runs inside this constructor, so it must not
        // count on the finished gate.
        buildAppOnce();
    }
}

void AppEntryGateState::setAgreed(bool agreed) {
    if (_saving || agreed == _agreed) {
        return;
    }
    _agreed = agreed;
    emit changed();
}

bool AppEntryGateState::canBuildApp() const {
    return _accepted && !_splashWaiting && !(_updates != nullptr && _updates->required());
}

void AppEntryGateState::observe(AppLifecycle* lifecycle) {
    _resumed = lifecycle->state() == AppLifecycle::State::resumed;
    connect(lifecycle, &AppLifecycle::stateChanged, this,
            [this](AppLifecycle::State state) { _resumed = state == AppLifecycle::State::resumed; });
}

void AppEntryGateState::accept() {
    _accept();
}

void AppEntryGateState::decline() {
    if (!_saving) {
        emit quitRequested();
    }
}

void AppEntryGateState::_accept() {
    if (!_agreed || _saving) {
        return;
    }
    // Set before the signal, so a handler that calls back into accept, setAgreed or decline
    // changes nothing while the save runs.
    _saving = true;
    _error.clear();
    emit changed();
    try {
        session::LegalConsent::accept(_preferences, *_clock);
        _accepted = true;
        _check();
    } catch (const std::exception&) {
        _error = QString::fromUtf8(kSaveFailed);
    }
    _saving = false;
    // After a failed save _accepted is still false, so this builds nothing and the user can try
    // again.
    buildAppOnce();
    emit changed();
}

void AppEntryGateState::_check() {
    // A mobile host loads its release and installed version here; the
    // desktop is updated through its own manifest, so there is nothing to load.
}

void AppEntryGateState::buildAppOnce() {
    if (_appBuilt || !canBuildApp()) {
        return;
    }
    // Set before the callback, so a call that comes back here from within it cannot build twice.
    _appBuilt = true;
    if (_buildApp) {
        _buildApp();
    }
}

}  // namespace corvena::ui
