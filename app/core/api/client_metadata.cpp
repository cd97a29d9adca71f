#include "core/api/client_metadata.h"

#include <QRegularExpression>
#include <QSysInfo>

#include "core/base/text_length.h"

namespace corvena::api {

QString firstVersionLine(const QString& versionText) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const QString line = versionText.split(lineBreaks).value(0).trimmed();
    return text::truncateUtf16(line, 120);
}

ClientDeviceMetadata loadPlatformDeviceMetadata() {
    const QString version = QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelType() +
                            QLatin1Char(' ') + QSysInfo::kernelVersion();
    return ClientDeviceMetadata{QStringLiteral("Windows"), firstVersionLine(version)};
}

}  // namespace corvena::api
