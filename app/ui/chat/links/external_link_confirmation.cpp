/*
 * Holds one address between ask(), which stores it, and answer(), which takes it out and, on a
 * yes, gives it to the opener. The dialog counts as open while the stored URL is valid.
 */
#include "ui/chat/links/external_link_confirmation.h"

#include <QDesktopServices>
#include <algorithm>

#include "core/links/social_links.h"

namespace corvena::ui {

ExternalLinkConfirmation::ExternalLinkConfirmation(QObject* parent)
    : QObject(parent), _opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

bool ExternalLinkConfirmation::ask(const QString& linkText) {
    const std::optional<QUrl> url = links::externalWebUri(linkText);
    if (!url) {
        return false;
    }
    _url = *url;
    emit changed();
    return true;
}

void ExternalLinkConfirmation::answer(bool proceed) {
    // Emptied before the opener runs, so a second answer finds nothing left to open.
    const QUrl url = std::exchange(_url, QUrl());
    emit changed();
    if (!proceed || !url.isValid()) {
        return;
    }
    bool opened = false;
    try {
        opened = _opener && _opener(url);
    } catch (const std::exception&) {
        opened = false;
    }
    if (!opened) {
        emit notice(QString::fromUtf8(kOpenFailed));
    }
}

qreal linkPreviewDialogHeight(qreal screenHeight, qreal topInset, qreal bottomInset, qreal keyboard) {
    // With 800 high, insets of 40 and 20 and a keyboard of 300, this gives 392.
    return std::max<qreal>(0, screenHeight - topInset - bottomInset - keyboard - 48);
}

}  // namespace corvena::ui
