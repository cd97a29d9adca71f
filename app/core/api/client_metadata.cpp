/*
 * Gathers what the client tells the service about this computer and cuts each free text to a fixed
 * length.
 */
#include "core/api/client_metadata.h"

#include <QRegularExpression>
#include <QSysInfo>

#include "core/base/text_length.h"

namespace corvena::api {

// A text that begins with a line break gives an empty result, since the part before the first
// break is what counts. Trimming comes before the cut, so outer blanks do not use up the 120.
QString firstVersionLine(const QString& versionText) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const QString line = versionText.split(lineBreaks).value(0).trimmed();
    return text::truncateUtf16(line, 120);
}

namespace {

// The host name is cut to 64, the suffix is not. A blank host name leaves only `what`, without
// brackets.
QString named(const QString& hostName, const QString& what) {
    const QString host = text::truncateUtf16(hostName.trimmed(), 64);
    return host.isEmpty() ? what : host + QStringLiteral(" (") + what + QLatin1Char(')');
}

}  // namespace

QString ClientDeviceMetadata::deviceName() const {
    return named(hostName, platform);
}

QString ClientDeviceMetadata::encryptionDeviceName() const {
    return named(hostName, platform + QStringLiteral(" desktop"));
}

ClientDeviceMetadata loadPlatformDeviceMetadata() {
    const QString version = QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelType() +
                            QLatin1Char(' ') + QSysInfo::kernelVersion();
    return ClientDeviceMetadata{QStringLiteral("Linux"), firstVersionLine(version),
                                QSysInfo::machineHostName()};
}

}  // namespace corvena::api
