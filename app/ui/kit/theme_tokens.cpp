/*
 * Supplies the light and dark colour sets, builds the text styles from one family list and decides
 * which brightness is in effect. The controller's `changed` signal and the application's palette
 * event both lead to `update`, which recomputes one flag and signals only when it flips; the
 * colour getters then read the other palette. For a controller to count, `install` has to run
 * before `create`, which returns the tokens the engine already has and otherwise makes some
 * without a controller. Reduced motion is separate state with a signal of its own.
 */
#include "ui/kit/theme_tokens.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <algorithm>

#include "ui/kit/motion.h"

namespace corvena::ui {

namespace {

// The spline starts at (0, 0) by itself, so one segment with two control points and the end point
// (1, 1) makes a whole easing from no progress to full progress.
QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

}  // namespace

// Built on the first call and shared by reference from then on. The designated initialisers must
// follow the order of the fields in `Palette`, and a field left out would be an invalid colour. A
// fourth number is the alpha: 0x14 on the hover tint is 20 of 255, about 8 percent.
const ThemeTokens::Palette& ThemeTokens::lightPalette() {
    static const Palette palette{
        .brand = QColor(0x62, 0x67, 0xB8),
        .onBrand = QColor(Qt::white),
        .surface = QColor(Qt::white),
        .background = QColor(0xF8, 0xF8, 0xFD),
        .text = QColor(0x27, 0x2C, 0x46),
        .secondaryText = QColor(0x70, 0x75, 0x8E),
        .hairline = QColor(0xE4, 0xE5, 0xF2),
        .brandContainer = QColor(0xEA, 0xEA, 0xFF),
        .inputFill = QColor(0xED, 0xF0, 0xFA),
        .secondaryAccent = QColor(0xA6, 0x6B, 0x95),
        .tertiaryAccent = QColor(0x9A, 0x7A, 0x4D),
        // Tone 40 of the standard error palette, as a seeded scheme makes it.
        .error = QColor(0xBA, 0x1A, 0x1A),
        .titleBar = QColor(0xF1, 0xF1, 0xF9),
        .titleBarHover = QColor(0x27, 0x2C, 0x46, 0x14),
        .danger = QColor(0xD9, 0x3A, 0x35),
        .onDanger = QColor(Qt::white),
        .unreadBadge = QColor(0xD9, 0x38, 0x4C),
        .onUnreadBadge = QColor(Qt::white),
        .inverseSurface = QColor(0x30, 0x34, 0x4B),
        .onInverseSurface = QColor(0xF1, 0xF0, 0xFB),
        .inversePrimary = QColor(0xC4, 0xC1, 0xFF),
        .outlineVariant = QColor(0xC8, 0xC8, 0xDA),
        .surfaceContainerLow = QColor(0xF3, 0xF3, 0xFA),
    };
    return palette;
}

// The danger and unread badge pairs repeat the light values, while the inverse roles turn round: a
// light surface under dark text. The hover tint is this palette's text colour at alpha 0x17, 23 of
// 255 or about 9 percent.
const ThemeTokens::Palette& ThemeTokens::darkPalette() {
    static const Palette palette{
        .brand = QColor(0xBE, 0xBA, 0xFF),
        .onBrand = QColor(0x23, 0x21, 0x3D),
        .surface = QColor(0x1C, 0x22, 0x35),
        .background = QColor(0x12, 0x17, 0x28),
        .text = QColor(0xEF, 0xEF, 0xFB),
        .secondaryText = QColor(0xB4, 0xB8, 0xD0),
        .hairline = QColor(0x34, 0x3B, 0x54),
        .brandContainer = QColor(0x35, 0x39, 0x55),
        .inputFill = QColor(0x2A, 0x32, 0x48),
        .secondaryAccent = QColor(0xE5, 0xB8, 0xD5),
        .tertiaryAccent = QColor(0xE9, 0xD3, 0xAD),
        // Tone 80 of the standard error palette.
        .error = QColor(0xFF, 0xB4, 0xAB),
        .titleBar = QColor(0x0E, 0x12, 0x21),
        .titleBarHover = QColor(0xEF, 0xEF, 0xFB, 0x17),
        .danger = QColor(0xD9, 0x3A, 0x35),
        .onDanger = QColor(Qt::white),
        .unreadBadge = QColor(0xD9, 0x38, 0x4C),
        .onUnreadBadge = QColor(Qt::white),
        .inverseSurface = QColor(0xE5, 0xE4, 0xF4),
        .onInverseSurface = QColor(0x2C, 0x30, 0x46),
        .inversePrimary = QColor(0x56, 0x5B, 0xAD),
        .outlineVariant = QColor(0x46, 0x4B, 0x63),
        .surfaceContainerLow = QColor(0x22, 0x28, 0x3C),
    };
    return palette;
}

ThemeTokens::ThemeTokens(session::ThemeController* controller, QObject* parent)
    : QObject(parent), _controller(controller) {
    if (controller != nullptr) {
        connect(controller, &session::ThemeController::changed, this, &ThemeTokens::update);
    }
    // A palette change reaches the application object as an event, so following the system needs a
    // filter there.
    if (qApp != nullptr) {
        qApp->installEventFilter(this);
    }
    // The same choice as in `update`, but stored without a signal, since nothing can be connected
    // to this object yet.
    _dark = controller != nullptr && controller->mode() != session::AppearanceMode::system
                ? controller->mode() == session::AppearanceMode::dark
                : systemDark();
    _reducedMotion = platformReducesMotion();
}

ThemeTokens* ThemeTokens::install(QQmlEngine& engine, session::ThemeController* controller) {
    useFontFamiliesForApplication();
    // Leaves the engine with a single tokens child, so that the search in `create` has one answer.
    // Deleting the null of a first call does nothing.
    delete engine.findChild<ThemeTokens*>(QString(), Qt::FindDirectChildrenOnly);
    auto* tokens = new ThemeTokens(controller, &engine);
    // The engine deletes the tokens as their parent; the JavaScript garbage collector must not do
    // so as well.
    QJSEngine::setObjectOwnership(tokens, QJSEngine::CppOwnership);
    return tokens;
}

ThemeTokens* ThemeTokens::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* tokens = engine->findChild<ThemeTokens*>(QString(), Qt::FindDirectChildrenOnly)) {
        return tokens;
    }
    return install(*engine, nullptr);
}

// Judges by the window background: lightness runs from 0 to 255, so a white window (255) is light
// and anything below the midpoint of 128 is dark.
bool ThemeTokens::systemDark() const {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QStringList ThemeTokens::fontFamilies() {
    // Latin in Noto Sans and Han in its CJK companion, which share their
    // design; the colour emoji come after every text font, so that digits and
    // punctuation stay in the text fonts.
    return {QStringLiteral("Noto Sans"),         QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans SC"),      QStringLiteral("Microsoft YaHei UI"),
            QStringLiteral("Segoe UI"),          QStringLiteral("PingFang SC"),
            QStringLiteral("Noto Color Emoji"),  QStringLiteral("Segoe UI Emoji"),
            QStringLiteral("Apple Color Emoji"), QStringLiteral("sans-serif")};
}

void ThemeTokens::useFontFamiliesForApplication() {
    // Without an application, or with one that has no GUI, there is no font to set.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    QFont font = QGuiApplication::font();
    // Only the families are replaced, the size and weight stay; a font that already has them is
    // not set again, which spares a repeated call the font change.
    if (font.families() != fontFamilies()) {
        font.setFamilies(fontFamilies());
        QGuiApplication::setFont(font);
    }
}

QEasingCurve ThemeTokens::pageEnterCurve() {
    return bezier(0.215, 0.61, 0.355, 1.0);
}

QEasingCurve ThemeTokens::pageExitCurve() {
    return bezier(0.55, 0.055, 0.675, 0.19);
}

QEasingCurve ThemeTokens::glide() {
    return glideCurve();
}

void ThemeTokens::setReducedMotion(bool reduced) {
    if (reduced != _reducedMotion) {
        _reducedMotion = reduced;
        emit motionChanged();
    }
}

int ThemeTokens::motion(int ms) const {
    return motionDuration(_reducedMotion, ms);
}

// Replaces the alpha instead of scaling it: a colour of alpha 0x14 at opacity 0.5 comes out half
// opaque. An opacity of 1.5 counts as 1.
QColor ThemeTokens::withAlpha(const QColor& colour, qreal opacity) {
    QColor result = colour;
    result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

// Only watches: the event goes on to the base class and is not swallowed. Under an explicit light
// or dark mode `update` finds the same flag and stays silent.
bool ThemeTokens::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        update();
    }
    return QObject::eventFilter(watched, event);
}

TextStyle ThemeTokens::style(qreal pixelSize, int weight, qreal lineHeight, qreal letterSpacing) {
    TextStyle style;
    style.font.setFamilies(fontFamilies());
    // Views size text in whole pixels: the half sizes of the scale round down,
    // below the next style up.
    style.font.setPixelSize(static_cast<int>(pixelSize));
    style.font.setWeight(static_cast<QFont::Weight>(weight));
    style.font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    style.lineHeight = lineHeight;
    return style;
}

TextStyle ThemeTokens::emojiGlyph() {
    TextStyle emoji = style(28, 400, 1.0);
    QStringList families{QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                         QStringLiteral("Apple Color Emoji")};
    families.append(fontFamilies());
    // The first of each duplicate is kept, so the emoji families appended again with the full list
    // drop out at the back and stay in front of the text fonts.
    families.removeDuplicates();
    emoji.font.setFamilies(families);
    return emoji;
}

// An explicit mode wins over the system. `_controller` turns null when the controller is
// destroyed, and the brightness then follows the system.
void ThemeTokens::update() {
    const bool dark = _controller && _controller->mode() != session::AppearanceMode::system
                          ? _controller->mode() == session::AppearanceMode::dark
                          : systemDark();
    if (dark != _dark) {
        _dark = dark;
        emit changed();
    }
}

}  // namespace corvena::ui
