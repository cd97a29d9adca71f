/*
 * Turns an appearance choice into its stored name and back, and carries it between memory and the
 * preferences: construction reads it, setMode writes it.
 */
#include "core/session/theme_controller.h"

#include "core/storage/preferences_store.h"

namespace corvena::session {

std::string_view appearanceModeName(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::light:
            return "light";
        case AppearanceMode::dark:
            return "dark";
        case AppearanceMode::system:
            break;
    }
    return "system";
}

std::optional<AppearanceMode> appearanceModeNamed(std::string_view name) {
    // A mode added to the enum must join this list as well, or its stored name finds no match and
    // the constructor falls back to `system`. The comparison is exact, so "Dark" gives none.
    for (const AppearanceMode mode : {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark}) {
        if (appearanceModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

ThemeController::ThemeController(PreferencesStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {
    if (const auto stored = preferences.getString(kPreferenceKey)) {
        _mode = appearanceModeNamed(*stored).value_or(AppearanceMode::system);
    }
}

bool ThemeController::setMode(AppearanceMode mode) {
    if (mode == _mode) {
        return true;
    }
    _mode = mode;
    emit changed();
    return _preferences.set(kPreferenceKey, std::string(appearanceModeName(mode)));
}

}  // namespace corvena::session
