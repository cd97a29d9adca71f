#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvena::testing {

// The files under `folder` (and its subfolders) that hold any of `needles`
// as plain bytes: what a sealed store must never leave on disk.
// The forms in which a file may hold `text`: UTF-8, UTF-16 in either byte
// order, and JSON with every character outside ASCII as \uXXXX (lower- and
// upper-case hex).
inline QList<QByteArray> clearTextForms(const QString& text) {
    QList<QByteArray> forms{text.toUtf8()};
    QByteArray little;
    QByteArray big;
    QByteArray lowerEscaped;
    QByteArray upperEscaped;
    for (const QChar unit : text) {
        const ushort code = unit.unicode();
        little.append(char(code & 0xff)).append(char(code >> 8));
        big.append(char(code >> 8)).append(char(code & 0xff));
        if (code < 0x80) {
            lowerEscaped.append(char(code));
            upperEscaped.append(char(code));
        } else {
            const QByteArray hex = QByteArray::number(code, 16).rightJustified(4, '0');
            lowerEscaped.append("\\u").append(hex);
            upperEscaped.append("\\u").append(hex.toUpper());
        }
    }
    forms << little << big << lowerEscaped << upperEscaped;
    return forms;
}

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
