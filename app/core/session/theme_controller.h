#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <optional>
#include <string_view>

namespace corvena {
class PreferencesStore;
}

namespace corvena::session {

Q_NAMESPACE

// The user's appearance choice; stored by name.
enum class AppearanceMode { system, light, dark };
Q_ENUM_NS(AppearanceMode)

std::string_view appearanceModeName(AppearanceMode mode);
// The mode of exactly that name, or none.
std::optional<AppearanceMode> appearanceModeNamed(std::string_view name);

// Holds the appearance choice and keeps it in the preferences under
// "appearance_mode". The views follow `changed` at once; storing comes after.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(corvena::session::AppearanceMode mode READ mode NOTIFY changed)

public:
    static constexpr const char* kPreferenceKey = "appearance_mode";

    // Reads the stored choice at once; a missing or unknown one is `system`.
    explicit ThemeController(PreferencesStore& preferences, QObject* parent = nullptr);

    PreferencesStore& preferences() const { return _preferences; }
    AppearanceMode mode() const { return _mode; }

    // The same mode does nothing. A failed store keeps the new mode for this
    // run and reports false.
    bool setMode(AppearanceMode mode);

signals:
    void changed();

private:
    PreferencesStore& _preferences;
    AppearanceMode _mode = AppearanceMode::system;
};

}  // namespace corvena::session
