#pragma once

#include <QString>
#include <optional>

#include "core/links/link_origins.h"

namespace corvena::links {

// What the QR code of a desktop sign-in carries.
struct QrLoginPayload {
    QString challenge;  // lower-case version-4 UUID
    QString token;      // 43 characters of URL-safe base64

    bool operator==(const QrLoginPayload&) const = default;
};

// "corvena://qr-login?challenge=…&token=…".
QString buildQrLoginLink(const QString& challenge, const QString& token);
// The payload of a QR-login link in the app scheme or on a QR-login web host;
// nullopt for anything else.
std::optional<QrLoginPayload> parseQrLoginLink(const QString& text, const LinkOrigins& origins);

}  // namespace corvena::links
