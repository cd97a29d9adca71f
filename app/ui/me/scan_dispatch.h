#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/links/link_origins.h"
#include "core/links/qr_login_link.h"

namespace corvena::ui {

// What a scanned text points to, in the order the scanner tries the kinds.
struct ScanTarget {
    enum class Kind { qrLogin, stickerPack, handle, groupInvite, group, post };
    Kind kind;
    QString value;  // the pack id, handle, token, group id or post id
    links::QrLoginPayload login;
    bool operator==(const ScanTarget&) const = default;
};

// The first kind whose parser accepts the trimmed text; nothing for other texts.
std::optional<ScanTarget> classifyScan(const QString& text, const links::LinkOrigins& origins);
// The row title of a code in the choice sheet.
QString scanChoiceTitle(const QString& text, const links::LinkOrigins& origins);
// The raw texts of the QR codes in a picture file, in the decoder's order;
// throws when the file is not a picture.
QStringList decodeQrCodes(const QString& path);

}  // namespace corvena::ui
