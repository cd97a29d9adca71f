#pragma once

#include <QString>
#include <QStringList>

namespace corvena::updater {

// The installer's command line: pairs of an option name and its value.
struct UpdateOptions {
    QString zip;
    QString target;
    QString exe;
    QString sha256;
    QString signer;
    int pid = 0;

    // `arguments` without the program name. Names are exact and
    // case-sensitive; a later pair of the same option wins, pairs of other
    // names are skipped and a trailing name without a value is ignored.
    static UpdateOptions parse(const QStringList& arguments);

    // Whether every option is present and well formed (the archive's
    // existence is checked later).
    bool complete() const;

    // Derived from the target and this process's id.
    QString parentFolder() const;
    QString stageFolder(qint64 ownPid) const;
    QString rollbackFolder(qint64 ownPid) const;
    QString failedFolder(qint64 ownPid) const;
    QString program() const;
};

// A decimal number the way C's atoi reads one: leading blanks, an optional
// sign, digits up to the first other character; 0 without digits. Clamped to
// the range of int.
int leadingInteger(const QString& text);

// 64 characters, each 0-9 or a-f.
bool isLowerHexDigest(const QString& text);

}  // namespace corvena::updater
