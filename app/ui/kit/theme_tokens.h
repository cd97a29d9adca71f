#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPointer>

#include "core/session/theme_controller.h"

class QQmlEngine;
class QJSEngine;

namespace corvena::ui {

// One style of the type scale: the font and the line height as a multiple
// of the size.
struct TextStyle {
    Q_GADGET
    Q_PROPERTY(QFont font MEMBER font CONSTANT)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight CONSTANT)

public:
    QFont font;
    qreal lineHeight = 1.0;
};

// The design system's tokens for the views: the colours of the brightness in
// effect, the type scale, radii, sizes and motion. One per QML engine, fed by
// the theme controller; the views read it as the singleton `Theme`.
class ThemeTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor brand READ brand NOTIFY changed)
    Q_PROPERTY(QColor onBrand READ onBrand NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
    Q_PROPERTY(QColor brandContainer READ brandContainer NOTIFY changed)
    Q_PROPERTY(QColor inputFill READ inputFill NOTIFY changed)
    Q_PROPERTY(QColor secondaryAccent READ secondaryAccent NOTIFY changed)
    Q_PROPERTY(QColor tertiaryAccent READ tertiaryAccent NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor titleBar READ titleBar NOTIFY changed)
    Q_PROPERTY(QColor titleBarHover READ titleBarHover NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor onDanger READ onDanger NOTIFY changed)
    Q_PROPERTY(QColor unreadBadge READ unreadBadge NOTIFY changed)
    Q_PROPERTY(QColor onUnreadBadge READ onUnreadBadge NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    // A person's face without a picture (the same gradient for everyone, in
    // both brightnesses) and the dot of a person who is online.
    Q_PROPERTY(QColor avatarFaceStart READ avatarFaceStart CONSTANT)
    Q_PROPERTY(QColor avatarFaceEnd READ avatarFaceEnd CONSTANT)
    Q_PROPERTY(QColor onAvatarFace READ onAvatarFace CONSTANT)
    Q_PROPERTY(QColor onlineDot READ onlineDot CONSTANT)
    // The fills of the user's own message bubbles and of everyone else's.
    Q_PROPERTY(QColor bubbleMine READ bubbleMine NOTIFY changed)
    Q_PROPERTY(QColor bubblePeer READ bubblePeer NOTIFY changed)

    // Opacities that differ between light and dark.
    Q_PROPERTY(qreal splashOpacity READ splashOpacity NOTIFY changed)
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity NOTIFY changed)
    Q_PROPERTY(qreal cardBorderOpacity READ cardBorderOpacity NOTIFY changed)
    Q_PROPERTY(qreal inputFillOpacity READ inputFillOpacity NOTIFY changed)
    Q_PROPERTY(qreal menuShadowOpacity READ menuShadowOpacity NOTIFY changed)
    Q_PROPERTY(qreal dialogShadowOpacity READ dialogShadowOpacity NOTIFY changed)
    Q_PROPERTY(qreal dividerOpacity READ dividerOpacity NOTIFY changed)
    Q_PROPERTY(qreal navigationIndicatorOpacity READ navigationIndicatorOpacity NOTIFY changed)
    // The floating action panel: its barrier, its surface and its shadow.
    Q_PROPERTY(qreal panelBarrierOpacity READ panelBarrierOpacity NOTIFY changed)
    Q_PROPERTY(qreal panelSurfaceOpacity READ panelSurfaceOpacity NOTIFY changed)
    Q_PROPERTY(qreal panelShadowOpacity READ panelShadowOpacity NOTIFY changed)

    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle displayMedium READ displayMedium CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle displaySmall READ displaySmall CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle appBarTitle READ appBarTitle CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle documentBody READ documentBody CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle toastText READ toastText CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle actionLabel READ actionLabel CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle segmentLabel READ segmentLabel CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle segmentLabelSelected READ segmentLabelSelected CONSTANT)
    // The conversation: message text, the time beside it, day separators.
    Q_PROPERTY(corvena::ui::TextStyle messageText READ messageText CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle emojiGlyph READ emojiGlyph CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle messageMeta READ messageMeta CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle dayLabel READ dayLabel CONSTANT)
    // A post's text in the feed, and the heading lines of a post body.
    Q_PROPERTY(corvena::ui::TextStyle postBody READ postBody CONSTANT)
    Q_PROPERTY(corvena::ui::TextStyle postHeading READ postHeading CONSTANT)

    Q_PROPERTY(int themeChangeMs READ themeChangeMs CONSTANT)
    Q_PROPERTY(QEasingCurve pageEnterCurve READ pageEnterCurve CONSTANT)
    Q_PROPERTY(QEasingCurve pageExitCurve READ pageExitCurve CONSTANT)
    // The app's recurring curve (see motion.h).
    Q_PROPERTY(QEasingCurve glide READ glide CONSTANT)
    // Whether animations are off: every `motion` duration is then zero.
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY motionChanged)

public:
    // The colours of one brightness.
    struct Palette {
        QColor brand, onBrand, surface, background, text, secondaryText, hairline, brandContainer, inputFill,
            secondaryAccent, tertiaryAccent, error;
        // The window's own title bar, the tint of its hovered caption
        // buttons, and the close button's red with the icon on it.
        QColor titleBar, titleBarHover, danger, onDanger;
        // The count of unread messages on a chat row, and its text.
        QColor unreadBadge, onUnreadBadge;
        // Notices over the content (the toast) and the text button on them.
        QColor inverseSurface, onInverseSurface, inversePrimary;
        // Borders and dividers of floating surfaces; the fill of the form fields.
        QColor outlineVariant, surfaceContainerLow;
    };
    static const Palette& lightPalette();
    static const Palette& darkPalette();

    // Not default-constructible, so QML takes the engine's tokens through `create`.
    ThemeTokens(session::ThemeController* controller, QObject* parent);

    // Gives `engine` the tokens of `controller`; the views' `Theme` is then
    // that object. Call before loading any view.
    static ThemeTokens* install(QQmlEngine& engine, session::ThemeController* controller);
    // The engine's tokens (made on first use, following the system, when none
    // were installed).
    static ThemeTokens* create(QQmlEngine* engine, QJSEngine*);

    bool dark() const { return _dark; }
    // Whether the platform's colours are dark, for the `system` mode.
    bool systemDark() const;

    const Palette& palette() const { return _dark ? darkPalette() : lightPalette(); }
    QColor bubbleMine() const { return _dark ? QColor(0x27, 0x5A, 0x72) : QColor(0xDC, 0xED, 0xF7); }
    QColor bubblePeer() const { return _dark ? QColor(0x1B, 0x2B, 0x36) : surface(); }
    QColor brand() const { return palette().brand; }
    QColor onBrand() const { return palette().onBrand; }
    QColor surface() const { return palette().surface; }
    QColor background() const { return palette().background; }
    QColor text() const { return palette().text; }
    QColor secondaryText() const { return palette().secondaryText; }
    QColor hairline() const { return palette().hairline; }
    QColor brandContainer() const { return palette().brandContainer; }
    QColor inputFill() const { return palette().inputFill; }
    QColor secondaryAccent() const { return palette().secondaryAccent; }
    QColor tertiaryAccent() const { return palette().tertiaryAccent; }
    QColor error() const { return palette().error; }
    QColor titleBar() const { return palette().titleBar; }
    QColor titleBarHover() const { return palette().titleBarHover; }
    QColor danger() const { return palette().danger; }
    QColor onDanger() const { return palette().onDanger; }
    QColor unreadBadge() const { return palette().unreadBadge; }
    QColor onUnreadBadge() const { return palette().onUnreadBadge; }
    QColor inverseSurface() const { return palette().inverseSurface; }
    QColor onInverseSurface() const { return palette().onInverseSurface; }
    QColor inversePrimary() const { return palette().inversePrimary; }
    QColor outlineVariant() const { return palette().outlineVariant; }
    QColor surfaceContainerLow() const { return palette().surfaceContainerLow; }
    static QColor avatarFaceStart() { return QColor(0x8F, 0x93, 0xE0); }
    static QColor avatarFaceEnd() { return QColor(0xD3, 0xA6, 0xCF); }
    static QColor onAvatarFace() { return QColor(Qt::white); }
    static QColor onlineDot() { return QColor(0x53, 0xC9, 0x6B); }

    qreal splashOpacity() const { return _dark ? 0.13 : 0.08; }
    qreal hoverOpacity() const { return _dark ? 0.07 : 0.045; }
    qreal cardBorderOpacity() const { return _dark ? 0.42 : 0.48; }
    qreal inputFillOpacity() const { return _dark ? 0.5 : 0.55; }
    qreal menuShadowOpacity() const { return _dark ? 0.36 : 0.14; }
    qreal dialogShadowOpacity() const { return _dark ? 0.4 : 0.14; }
    qreal dividerOpacity() const { return _dark ? 0.4 : 0.45; }
    qreal navigationIndicatorOpacity() const { return _dark ? 0.18 : 0.12; }
    qreal panelBarrierOpacity() const { return _dark ? 0.28 : 0.16; }
    qreal panelSurfaceOpacity() const { return _dark ? 0.96 : 0.98; }
    qreal panelShadowOpacity() const { return _dark ? 0.42 : 0.18; }

    static QStringList fontFamilies();
    // Every text without a font of its own (a Text that sets only a size or
    // a weight, Qt's own controls) falls back through the same families.
    // `install` does this.
    static void useFontFamiliesForApplication();
    static TextStyle displayMedium() { return style(36, 800, 1.2); }
    static TextStyle displaySmall() { return style(28, 800, 1.25); }
    static TextStyle headlineLarge() { return style(26, 700, 1.3); }
    static TextStyle headlineMedium() { return style(24, 800, 1.3); }
    static TextStyle headlineSmall() { return style(22, 800, 1.3); }
    static TextStyle titleLarge() { return style(18, 700, 1.35); }
    static TextStyle titleMedium() { return style(16, 700, 1.4); }
    static TextStyle titleSmall() { return style(14.5, 600, 1.4); }
    static TextStyle bodyLarge() { return style(15, 400, 1.6); }
    static TextStyle bodyMedium() { return style(14, 400, 1.55); }
    static TextStyle bodySmall() { return style(12.5, 400, 1.5); }
    static TextStyle labelLarge() { return style(14, 600, 1.3); }
    static TextStyle labelMedium() { return style(12, 600, 1.3); }
    static TextStyle labelSmall() { return style(11, 500, 1.3); }
    static TextStyle appBarTitle() { return style(19, 700, 1.3); }
    static TextStyle windowTitle() { return style(13, 700, 1.3, 0.2); }
    // Long reading text: the legal documents.
    static TextStyle documentBody() { return style(15, 400, 1.65); }
    static TextStyle toastText() { return style(14, 400, 1.4); }
    // The label of a context menu row.
    static TextStyle actionLabel() { return style(15.5, 500, 1.3); }
    // The labels of a segmented control; the selected one is bolder.
    static TextStyle segmentLabel() { return style(13, 600, 1.3); }
    static TextStyle segmentLabelSelected() { return style(13, 700, 1.3); }
    static TextStyle messageText() { return style(15, 400, 1.35); }
    // The composer's emoji grid: colour emoji fonts first, so that no text
    // font draws a glyph of its own in one colour.
    static TextStyle emojiGlyph();
    static TextStyle messageMeta() { return style(10, 400, 1.3); }
    static TextStyle dayLabel() { return style(11.5, 600, 1.3, 0.15); }
    static TextStyle postBody() { return style(14.5, 400, 1.55); }
    static TextStyle postHeading() { return style(20, 700, 1.3); }

    static int themeChangeMs() { return 220; }
    // Pages fade in with an ease-out cubic and leave with an ease-in cubic.
    static QEasingCurve pageEnterCurve();
    static QEasingCurve pageExitCurve();
    static QEasingCurve glide();

    bool reducedMotion() const { return _reducedMotion; }
    // Forces the setting, as tests and the screen renderer do; the engine's
    // views made afterwards follow it. Read from the platform at first.
    void setReducedMotion(bool reduced);
    // The duration of every animation of the views: `ms`, or zero while
    // animations are off. A binding does not follow a later change of the
    // setting by itself; the setting is fixed before the views are made.
    Q_INVOKABLE int motion(int ms = 200) const;

    // `colour` at `opacity`, for the many translucent uses of a role.
    Q_INVOKABLE static QColor withAlpha(const QColor& colour, qreal opacity);

signals:
    void changed();
    void motionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static TextStyle style(qreal pixelSize, int weight, qreal lineHeight, qreal letterSpacing = 0);
    void update();

    QPointer<session::ThemeController> _controller;
    bool _dark = false;
    bool _reducedMotion = false;
};

}  // namespace corvena::ui
