#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QStringList>

namespace corvena::testing {

// The files under `folder` (and its subfolders) that hold any of `needles`
// as plain bytes: what a sealed store must never leave on disk.
inline QStringList filesInTheClear(const QString& folder, const QList<QByteArray>& needles) {
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly)) {
            found << file.fileName() + QStringLiteral(" (unreadable)");
            continue;
        }
        const QByteArray bytes = file.readAll();
        for (const QByteArray& needle : needles) {
            if (bytes.contains(needle)) {
                found << file.fileName();
                break;
            }
        }
    }
    return found;
}

}  // namespace corvena::testing
