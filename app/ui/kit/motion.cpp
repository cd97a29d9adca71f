/*
 * Supplies the shared easing curve and reads from GTK's settings file whether the desktop wants
 * animations off. The path and size checks come first, then a line parser decides on the text
 * alone.
 */
#include "ui/kit/motion.h"

#include <QDir>
#include <QFile>
#include <QPointF>
#include <QStringView>

namespace corvena::ui {

QEasingCurve glideCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The last point is the segment's end; an easing curve has to finish at (1, 1).
    curve.addCubicBezierSegment(QPointF(0.25, 0.9), QPointF(0.3, 1.0), QPointF(1, 1));
    return curve;
}

bool gtkSettingsDisableAnimations(const QString& settingsText) {
    bool inSettings = false;
    bool disabled = false;
    for (QStringView line : QStringView(settingsText).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            inSettings = line == u"[Settings]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Entries before the first group header, or in another group, do not count.
        if (!inSettings || equals < 0 || line.left(equals).trimmed() != u"gtk-enable-animations") {
            continue;
        }
        // GLib's key files spell booleans "true"/"false" or "1"/"0"; the last
        // entry wins, as GTK reads it.
        const QStringView value = line.mid(equals + 1).trimmed();
        // An unrecognised value leaves the earlier result standing: "false" followed by "maybe"
        // stays disabled.
        if (value.compare(u"false", Qt::CaseInsensitive) == 0 || value == u"0") {
            disabled = true;
        } else if (value.compare(u"true", Qt::CaseInsensitive) == 0 || value == u"1") {
            disabled = false;
        }
    }
    return disabled;
}

bool platformReducesMotion() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules have relative paths ignored, so one counts as unset.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QDir::home().filePath(QStringLiteral(".config"));
    }
    QFile file(QDir(configHome).filePath(QStringLiteral("gtk-3.0/settings.ini")));
    // A settings file is a few lines; anything far larger is not one.
    constexpr qint64 kMaxSettingsBytes = 1 << 20;
    // The size is checked before `readAll`, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsBytes) {
        return false;
    }
    return gtkSettingsDisableAnimations(QString::fromUtf8(file.readAll()));
}

}  // namespace corvena::ui
