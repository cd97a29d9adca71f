/*
 * Writes texts to the clipboard through a replaceable writer function and reports the outcome as a
 * message. The copier object hands itself to the free function as the caller and turns the message
 * into its notice signal. Post links take the same path once they are built from the held origins.
 */
#include "ui/profile/copy_social_link.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/links/social_links.h"

namespace corvena::ui {

ClipboardWriter systemClipboardWriter() {
    return [](const QString& text) {
        QClipboard* clipboard = qGuiApp != nullptr ? QGuiApplication::clipboard() : nullptr;
        if (clipboard == nullptr) {
            return false;
        }
        clipboard->setText(text);
        return true;
    };
}

void copySocialLink(const QObject* caller, const QString& text, const ClipboardWriter& writer,
                    const std::function<void(const QString&)>& notice) {
    // Taken before the writer runs, so a caller deleted during the write reads as null afterwards
    // and its callback is not called.
    const QPointer<const QObject> guard(caller);
    bool copied = false;
    try {
        // An empty writer counts as a failed copy, since calling an empty std::function would
        // throw.
        copied = writer && writer(text);
    } catch (const std::exception&) {
        copied = false;
    }
    if (guard.isNull() || !notice) {
        return;
    }
    notice(QString::fromUtf8(copied ? kLinkCopied : kLinkCopyFailed));
}

SocialLinkCopier::SocialLinkCopier(QObject* parent) : QObject(parent), _writer(systemClipboardWriter()) {}

void SocialLinkCopier::setOrigins(links::LinkOrigins origins) {
    _origins = std::move(origins);
    emit originChanged();
}

void SocialLinkCopier::setPublicWebOrigin(const QString& origin) {
    if (_origins.publicWebOrigin != origin) {
        _origins.publicWebOrigin = origin;
        emit originChanged();
    }
}

void SocialLinkCopier::copy(const QString& text) {
    copySocialLink(this, text, _writer, [this](const QString& message) { emit notice(message); });
}

void SocialLinkCopier::copyPostLink(const QString& postId) {
    QString link;
    try {
        link = links::SocialLinks(_origins).postLink(postId);
    } catch (const std::exception&) {
        emit notice(QString::fromUtf8(kLinkCopyFailed));
        return;
    }
    copy(link);
}

}  // namespace corvena::ui
