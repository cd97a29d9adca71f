/*
 * Turns an archive entry's name into path segments, or refuses it. Checks on the whole name come
 * first and give invalidName; then each segment is examined, and one bad segment refuses the whole
 * name as unsafePath. Refused names carry no segments.
 */
#include "updater/entry_names.h"

#include <QRegularExpression>
#include <algorithm>

namespace corvena::updater {
namespace {

// Characters a Windows name cannot hold.
bool isReservedCharacter(QChar c) {
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('|') || c == QLatin1Char('?') ||
           c == QLatin1Char('*');
}

}  // namespace

EntryNames::Checked EntryNames::check(const QString& name) {
    QString normal = name;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes are already slashes here, so this also stops "\\server\x", and the colon stops
    // "C:\x".
    if (normal.isEmpty() || normal.startsWith(QLatin1Char('/')) || normal.contains(QLatin1Char(':'))) {
        return {Verdict::invalidName, {}};
    }
    for (const QChar c : normal) {
        if (c.unicode() < 32) {
            return {Verdict::invalidName, {}};
        }
    }
    // Folder entries usually end in "/", which would leave an empty last segment: "lib/" becomes
    // "lib".
    while (normal.endsWith(QLatin1Char('/'))) {
        normal.chop(1);
    }
    const QStringList segments = normal.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        // Windows drops trailing dots and spaces, so "a.txt." would land on "a.txt". An empty
        // segment comes from "a//b".
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')) ||
            std::any_of(segment.begin(), segment.end(), isReservedCharacter) || isDeviceName(segment)) {
            return {Verdict::unsafePath, {}};
        }
    }
    return {Verdict::ok, segments};
}

bool EntryNames::isDeviceName(const QString& segment) {
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return device.match(segment).hasMatch();
}

}  // namespace corvena::updater
