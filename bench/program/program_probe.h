#pragma once

#include <unistd.h>

#include <QFile>
#include <QString>

namespace corvena::bench {

// The wheel that scrolls a long list in both the program and the plain window:
// one notch down every this many milliseconds.
constexpr int kWheelIntervalMs = 50;
constexpr int kWheelDelta = -120;

// What /proc says of a process (0: this one).
inline QString procFile(qint64 pid, const char* name) {
    QFile file(pid > 0 ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name))
                       : QStringLiteral("/proc/self/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// User and system CPU time, in seconds.
inline double cpuSeconds(qint64 pid) {
    const QString stat = procFile(pid, "stat");
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    if (fields.size() < 13) {
        return 0;
    }
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Resident set size, in KiB.
inline qint64 rssKb(qint64 pid) {
    for (const QString& line : procFile(pid, "status").split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("VmRSS:"))) {
            return line.mid(6).trimmed().split(QLatin1Char(' ')).value(0).toLongLong();
        }
    }
    return 0;
}

}  // namespace corvena::bench
