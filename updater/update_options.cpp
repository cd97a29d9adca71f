/*
 * Turns the argument list into an UpdateOptions value, checks its text and derives the paths an
 * update works with. Parsing never fails: absent options keep their defaults, so complete() has to
 * pass before the derived paths are relied on. The working folders take the caller's process id as
 * a suffix, so the same id must be passed each time to get the same names.
 */
#include "updater/update_options.h"

#include <limits>

#include "updater/update_messages.h"

namespace corvena::updater {

UpdateOptions UpdateOptions::parse(const QStringList& arguments) {
    UpdateOptions options;
    // Steps by whole pairs, so an unknown name still consumes the argument after it. With five
    // arguments, i takes 0 and 2 and the fifth is never read.
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == QLatin1String("--zip")) {
            options.zip = value;
        } else if (name == QLatin1String("--target")) {
            options.target = value;
        } else if (name == QLatin1String("--exe")) {
            options.exe = value;
        } else if (name == QLatin1String("--sha256")) {
            options.sha256 = value;
        } else if (name == QLatin1String("--signer")) {
            options.signer = value;
        } else if (name == QLatin1String("--pid")) {
            options.pid = leadingInteger(value);
        }
    }
    return options;
}

bool UpdateOptions::complete() const {
    return !zip.isEmpty() && !target.isEmpty() && exe == QLatin1String(kProgramName) &&
           !target.contains(QLatin1Char('"')) && sha256.size() == 64 && isLowerHexDigest(signer);
}

QString UpdateOptions::parentFolder() const {
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    // "/opt/Corvena" gives "/opt" and a bare "Corvena" gives "."; "/Corvena" gives an empty
    // string, which stageFolder() still turns into a path under the root.
    return slash < 0 ? QStringLiteral(".") : target.left(slash);
}

QString UpdateOptions::stageFolder(qint64 ownPid) const {
    return parentFolder() + QStringLiteral("/.corvena-update-") + QString::number(ownPid);
}

QString UpdateOptions::rollbackFolder(qint64 ownPid) const {
    return target + QStringLiteral(".previous-") + QString::number(ownPid);
}

QString UpdateOptions::failedFolder(qint64 ownPid) const {
    return target + QStringLiteral(".failed-") + QString::number(ownPid);
}

QString UpdateOptions::program() const {
    return target + QLatin1Char('/') + exe;
}

int leadingInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() &&
           (text[i] == QLatin1Char(' ') || (text[i] >= QLatin1Char('\t') && text[i] <= QLatin1Char('\r')))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // One past the largest int, 2147483648, is the magnitude of the smallest int, so a negative
    // number can reach it.
    constexpr qint64 limit = qint64{std::numeric_limits<int>::max()} + 1;
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        // Clamping at every digit keeps value * 10 far inside qint64, however long the digit run
        // is.
        value = std::min(limit, value * 10 + (text[i].unicode() - '0'));
    }
    if (negative) {
        return static_cast<int>(-value);
    }
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

bool isLowerHexDigest(const QString& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

}  // namespace corvena::updater
