#pragma once

#include <QEasingCurve>
#include <QString>

namespace corvena::ui {

// The duration animations take unless they say otherwise.
inline constexpr int kDefaultMotionMs = 200;

// Every animation's duration: `ms`, or zero while animations are off.
constexpr int motionDuration(bool reducedMotion, int ms = kDefaultMotionMs) {
    return reducedMotion || ms < 0 ? 0 : ms;
}

// The curve that recurs throughout the app's motion: the cubic Bézier with
// the control points (0.25, 0.9) and (0.3, 1.0).
QEasingCurve glideCurve();

// Whether the text of a GTK settings file turns animations off
// ("gtk-enable-animations" false in its [Settings] group).
bool gtkSettingsDisableAnimations(const QString& settingsText);

// Whether the desktop asks for no animations: GTK's setting in
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini (~/.config when unset). A missing or
// unreadable file means animations stay on.
bool platformReducesMotion();

}  // namespace corvena::ui
