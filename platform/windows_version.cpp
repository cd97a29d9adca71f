#include "platform/windows_version.h"

#include <QSysInfo>

namespace corvena {

QString windowsVersionText() {
#ifdef Q_OS_WIN
    // "10.0.<build>" on every Windows this app runs on.
    return QSysInfo::kernelVersion();
#else
    return QStringLiteral("10.0.1000000");
#endif
}

}  // namespace corvena
