#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvena::updater {

// The rules every name in an update archive must pass before anything is
// written. The same archive installs on Windows, so names Windows cannot
// hold or would read differently are refused too.
class EntryNames {
public:
    enum class Verdict { ok, invalidName, unsafePath };

    // The name with "\" read as "/" and trailing "/" removed, split into its
    // segments; the verdict says why it was refused.
    struct Checked {
        Verdict verdict = Verdict::ok;
        QStringList segments;
        QString path() const { return segments.join(QLatin1Char('/')); }
    };

    static Checked check(const QString& name);

    // A device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), alone or
    // followed by "." and anything, in any letter case.
    static bool isDeviceName(const QString& segment);
};

}  // namespace corvena::updater
