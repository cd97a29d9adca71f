#pragma once

#include <unistd.h>

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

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

// Resident KiB of a process by what is mapped: each file by its path, the
// allocator's main heap as "[heap]", anonymous memory as "[anon]".
inline QMap<QString, qint64> residentByMapping(qint64 pid) {
    QMap<QString, qint64> resident;
    QString current;
    for (const QString& line : procFile(pid, "smaps").split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        // A mapping's first line starts with its address range; its fields are "Name:   N kB".
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const qsizetype dash = line.indexOf(QLatin1Char('-'));
        if (dash > 0 && (colon < 0 || dash < colon)) {
            const QStringList parts = line.simplified().split(QLatin1Char(' '));
            current = parts.size() > 5 ? parts.mid(5).join(QLatin1Char(' ')) : QStringLiteral("[anon]");
            continue;
        }
        if (line.startsWith(QLatin1String("Rss:"))) {
            resident[current] += line.mid(4).trimmed().split(QLatin1Char(' ')).value(0).toLongLong();
        }
    }
    return resident;
}

// Prints what grew or shrank by at least `thresholdKb` from `before` to `after`,
// largest first.
inline void printMappingChange(const char* what, const QMap<QString, qint64>& before,
                               const QMap<QString, qint64>& after, qint64 thresholdKb = 512) {
    std::vector<std::pair<qint64, QString>> changes;
    QStringList names = before.keys() + after.keys();
    names.removeDuplicates();
    for (const QString& name : names) {
        const qint64 change = after.value(name) - before.value(name);
        if (std::abs(change) >= thresholdKb) {
            changes.emplace_back(change, name);
        }
    }
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    for (const auto& [change, name] : changes) {
        std::printf("  %s: %+8.1f MiB  %s\n", what, double(change) / 1024.0, qPrintable(name));
    }
}

}  // namespace corvena::bench
