/*
 * Turns pictures and scanned texts into something the app can open. decodeQrCodes() takes the raw
 * texts out of a picture file, classifyScan() finds what one text points to, and scanChoiceTitle()
 * names it for a list. They share no state; both text functions trim their input and test it
 * against the given link origins.
 */
#include "ui/me/scan_dispatch.h"

#include <ZXing/ReadBarcode.h>

#include <QImage>

#include "core/base/errors.h"
#include "core/links/social_links.h"

namespace corvena::ui {

std::optional<ScanTarget> classifyScan(const QString& text, const links::LinkOrigins& origins) {
    const QString trimmed = text.trimmed();
    // The first match wins, so this order settles a text that more than one parser would accept. A
    // login fills only the login field, the other kinds only value.
    if (const auto login = links::parseQrLoginLink(trimmed, origins)) {
        return ScanTarget{ScanTarget::Kind::qrLogin, {}, *login};
    }
    const links::SocialLinks social(origins);
    if (const auto pack = social.stickerPackIdFromLink(trimmed)) {
        return ScanTarget{ScanTarget::Kind::stickerPack, *pack, {}};
    }
    if (const auto handle = social.publicHandleFromLink(trimmed)) {
        return ScanTarget{ScanTarget::Kind::handle, *handle, {}};
    }
    if (const auto token = social.groupInviteToken(trimmed)) {
        return ScanTarget{ScanTarget::Kind::groupInvite, *token, {}};
    }
    if (const auto group = social.groupIdFromLink(trimmed)) {
        return ScanTarget{ScanTarget::Kind::group, *group, {}};
    }
    if (const auto post = social.postIdFromLink(trimmed)) {
        return ScanTarget{ScanTarget::Kind::post, *post, {}};
    }
    return std::nullopt;
}

QString scanChoiceTitle(const QString& text, const links::LinkOrigins& origins) {
    const QString trimmed = text.trimmed();
    const links::SocialLinks social(origins);
    if (const auto handle = social.publicHandleFromLink(trimmed)) {
        return QStringLiteral("@") + *handle;
    }
    if (links::parseQrLoginLink(trimmed, origins)) {
        return QStringLiteral("登录电脑端");
    }
    if (social.postIdFromLink(trimmed)) {
        return QStringLiteral("动态分享");
    }
    // This is a fallback, not a test: it is reached by whatever the three checks above turn down.
    return QStringLiteral("群组邀请");
}

QStringList decodeQrCodes(const QString& path) {
    const QImage image(path);
    // A missing file also gives a null image and ends in the same exception.
    if (image.isNull()) {
        throw FormatException("not a picture");
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so grey must live until decoding is done. The row length
    // is passed because QImage pads rows to 4 bytes: a picture 101 pixels wide has rows of 104
    // bytes.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) {
            texts.append(QString::fromStdWString(result.text()));
        }
    }
    return texts;
}

}  // namespace corvena::ui
