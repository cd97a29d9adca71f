/*
 * Supplies the contact card page with the account's details and turns them into a PNG file or a
 * copied link. Handle, name and link are read from the repository on each call, while the avatar
 * is loaded once in the background and kept. saveTo renders through renderPng, writes the file and
 * reports the outcome as a notice. A single changed signal covers all properties that can change,
 * including those the repository reports.
 */
#include "ui/me/contact_card_state.h"

#include <QBuffer>
#include <QDebug>
#include <QSaveFile>

#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/links/social_links.h"
#include "core/repository/social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"
#include "ui/me/contact_card.h"

namespace corvena::ui {

ContactCardState::ContactCardState(repository::SocialRepository* repository, links::LinkOrigins origins,
                                   AppNotice* notices, QObject* parent)
    : QObject(parent), _repository(repository), _origins(std::move(origins)), _notices(notices) {
    // Without a repository the state still works, but handle, name and link stay empty and the
    // card is unavailable.
    if (repository != nullptr) {
        connect(repository, &repository::SocialRepository::changed, this, &ContactCardState::changed);
        const QString url = text::trimmed(repository->avatarUrl().value_or(QString()));
        if (url.contains(QLatin1String("/v1/media/images/"))) {
            detachQuietly(this, loadAvatar(url), "contact card avatar");
        }
    }
}

ContactCardState::~ContactCardState() {
    *_alive = false;
}

QString ContactCardState::handle() const {
    return _repository ? text::trimmed(_repository->accountHandle().value_or(QString())) : QString();
}

QString ContactCardState::name() const {
    return _repository ? text::trimmed(_repository->accountName()) : QString();
}

// Empty when there is no handle or the link cannot be built; renderPng takes an empty link as the
// sign that no card can be made.
QString ContactCardState::link() const {
    if (!available()) {
        return {};
    }
    try {
        return links::SocialLinks(_origins).userLink(handle());
    } catch (const std::exception&) {
        return {};
    }
}

void ContactCardState::setTheme(int theme) {
    // Ignores a number outside the table, where ContactCardItem would clamp it, so _theme is
    // always a valid index.
    if (theme >= 0 && theme < int(kContactCardThemes.size()) && theme != _theme) {
        _theme = theme;
        emit changed();
    }
}

QVariantList ContactCardState::themes() const {
    QVariantList list;
    for (const ContactCardTheme& theme : kContactCardThemes) {
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(theme.name)},
                                {QStringLiteral("start"), QColor::fromRgba(theme.start)},
                                {QStringLiteral("end"), QColor::fromRgba(theme.end)},
                                {QStringLiteral("accent"), QColor::fromRgba(theme.accent)}});
    }
    return list;
}

qreal ContactCardState::displayWidth(qreal available) {
    // Zero, negative, infinite and NaN widths all fall back to 320. Otherwise 390 stays 390 and
    // 500 is cut to 416.
    const qreal width = available > 0 && std::isfinite(available) ? available : kUnboundedWidth;
    return std::min(width, kMaxWidth);
}

OwnedTask<void> ContactCardState::loadAvatar(QString url) {
    // Copied into the coroutine before it waits, because this object may be destroyed meanwhile.
    // The members hold the only lasting reference to the flag, so once they are gone the check
    // below ends the coroutine before it touches them.
    const std::weak_ptr<bool> alive = _alive;
    const QPointer<repository::SocialRepository> repository = _repository;
    auto loading = repository->avatarImageBytes(url);
    const QByteArray bytes = co_await std::move(loading);
    if (alive.expired()) {
        co_return;
    }
    const QImage image = QImage::fromData(bytes);
    // Bytes that do not decode leave the avatar null, and the card then shows the name's first
    // character.
    if (!image.isNull()) {
        _avatar = image;
        _avatarUrl = url;
        emit changed();
    }
}

QByteArray ContactCardState::renderPng() const {
    ContactCardContent content;
    content.handle = handle();
    content.name = name();
    content.link = link();
    content.avatar = _avatar;
    content.brandIcon = QImage(QStringLiteral(":/qt/qml/Corvena/Ui/assets/brand/corvena-icon.png"));
    if (content.link.isEmpty()) {
        throw StateException("card unavailable");
    }
    const QImage image = renderContactCard(content, _theme, kContactCardExportScale);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        bytes.isEmpty()) {
        throw StateException("cannot encode");
    }
    return bytes;
}

void ContactCardState::notify(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

void ContactCardState::saveTo(const QUrl& file) {
    // Listeners to changed and the notice run inside this call and could call it again, so the
    // flag is set before the first signal and cleared on both ways out.
    if (_saving || file.isEmpty()) {
        return;
    }
    _saving = true;
    emit changed();
    QByteArray png;
    try {
        png = renderPng();
    } catch (const std::exception& failure) {
        qWarning() << "contact card failed:" << failure.what();
        notify(QString::fromUtf8(kRenderFailed));
        _saving = false;
        emit changed();
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. A short write
    // or failed commit therefore leaves an existing file as it was.
    QSaveFile out(file.isLocalFile() ? file.toLocalFile() : file.toString());
    const bool saved = out.open(QIODevice::WriteOnly) && out.write(png) == png.size() && out.commit();
    notify(QString::fromUtf8(saved ? kSaved : kSaveFailed));
    _saving = false;
    emit changed();
}

void ContactCardState::copyLink() {
    // The callback captures a guarded pointer instead of this, so it does nothing if the notices
    // are gone by the time it runs.
    const QPointer<AppNotice> notices = _notices;
    copySocialLink(this, link(), _clipboard, [notices](const QString& text) {
        if (notices) {
            notices->show(text);
        }
    });
}

void ContactCardState::close() {
    emit closeRequested();
}

}  // namespace corvena::ui
