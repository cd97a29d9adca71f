/*
 * Holds what the QR card's dialog shows and turns it into a PNG file. The name and link are fixed
 * at construction, while the theme and the avatar may change later and are announced through one
 * signal. saveTo gets its bytes from renderPng, writes them and reports the outcome through the
 * notify callback.
 */
#include "ui/groups/group_qr_state.h"

#include <QBuffer>
#include <QDebug>
#include <QSaveFile>

#include "core/base/errors.h"
#include "ui/groups/group_qr_card.h"

namespace corvena::ui {

GroupQrState::GroupQrState(QString name, QString link, std::function<void(const QString&)> notify,
                           QObject* parent)
    : QObject(parent), _name(std::move(name)), _link(std::move(link)), _notify(std::move(notify)) {}

GroupQrState::~GroupQrState() = default;

OwnedTask<void> GroupQrState::loadAvatar(AvatarFetch fetch, QString url) {
    if (!fetch || url.trimmed().isEmpty()) {
        co_return;
    }
    // The object may be destroyed while the fetch is suspended. This weak pointer lives in the
    // coroutine's frame, so it can be tested afterwards without touching `this`.
    const std::weak_ptr<bool> alive = _alive;
    QByteArray bytes;
    try {
        auto loading = fetch(url);
        bytes = co_await std::move(loading);
    } catch (const std::exception& failure) {
        qWarning() << "group QR card avatar failed:" << failure.what();
        co_return;
    }
    const QImage image = QImage::fromData(bytes);
    // This test must stay ahead of any member access after the await. Bytes that do not decode
    // give a null image and leave the avatar as it was.
    if (alive.expired() || image.isNull()) {
        co_return;
    }
    _avatar = image;
    emit changed();
}

void GroupQrState::setTheme(int theme) {
    if (!_saving && theme >= 0 && theme < int(kQrCardThemes.size()) && theme != _theme) {
        _theme = theme;
        emit changed();
    }
}

QVariantList GroupQrState::themes() const {
    QVariantList list;
    for (const QrCardTheme& theme : kQrCardThemes) {
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(theme.name)},
                                {QStringLiteral("start"), QColor::fromRgba(theme.gradient[0])},
                                {QStringLiteral("end"), QColor::fromRgba(theme.gradient[2])},
                                {QStringLiteral("text"), theme.textColour()}});
    }
    return list;
}

QByteArray GroupQrState::renderPng() const {
    QrCardContent content;
    content.name = _name;
    content.link = _link;
    content.avatar = _avatar;
    content.brandIcon = QImage(QStringLiteral(":/qt/qml/Corvena/Ui/assets/brand/corvena-icon.png"));
    const QImage image = renderGroupQrCard(content, kQrCardThemes[std::size_t(_theme)], kScale);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The checks run in order and stop at the first failure, so nothing is encoded into a buffer
    // that did not open.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        bytes.isEmpty()) {
        throw StateException("无法生成二维码");
    }
    return bytes;
}

void GroupQrState::saveTo(const QUrl& file) {
    if (_saving) {
        return;
    }
    // The flag stays set until after the notify callback, so a callback that calls saveTo again
    // returns at once.
    _saving = true;
    emit changed();
    bool saved = false;
    try {
        const QByteArray png = renderPng();
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
        // write leaves an existing file untouched.
        QSaveFile out(file.isLocalFile() ? file.toLocalFile() : file.toString());
        saved = out.open(QIODevice::WriteOnly) && out.write(png) == png.size() && out.commit();
    } catch (const std::exception& failure) {
        qWarning() << "group QR card failed:" << failure.what();
    }
    if (_notify) {
        _notify(QString::fromUtf8(saved ? kSaved : kSaveFailed));
    }
    _saving = false;
    emit changed();
}

}  // namespace corvena::ui
