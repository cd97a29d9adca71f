#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The group QR card's dialog: the chosen theme and saving the card as a PNG
// at three times its size through the save dialog.
class GroupQrState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group page")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString link READ link CONSTANT)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    // [{name, start, end, text}] in the themes' order.
    Q_PROPERTY(QVariantList themes READ themes CONSTANT)
    // The group's picture once loaded; null draws the name's first character.
    Q_PROPERTY(QImage avatar READ avatar NOTIFY changed)

public:
    static constexpr qreal kScale = 3.0;
    static constexpr const char* kSaved = "二维码已保存";
    static constexpr const char* kSaveFailed = "保存失败，请重试";

    // The bytes of an avatar URL (the account's avatar cache).
    using AvatarFetch = std::function<QCoro::Task<QByteArray>(QString url)>;

    GroupQrState(QString name, QString link, std::function<void(const QString&)> notify,
                 QObject* parent = nullptr);
    ~GroupQrState() override;

    const QString& name() const { return _name; }
    const QString& link() const { return _link; }
    int theme() const { return _theme; }
    // The swatches do not react while a save runs.
    void setTheme(int theme);
    bool saving() const { return _saving; }
    QVariantList themes() const;
    QImage avatar() const { return _avatar; }
    // Loads the group's picture for the card and its PNG; a picture that does
    // not load leaves the name's character, as a group without one has.
    OwnedTask<void> loadAvatar(AvatarFetch fetch, QString url);

    // The card in the chosen theme as PNG bytes. Throws StateException when
    // no picture comes out.
    QByteArray renderPng() const;
    // The save dialog's file; nothing runs while a save runs.
    Q_INVOKABLE void saveTo(const QUrl& file);

signals:
    void changed();

private:
    const QString _name;
    const QString _link;
    std::function<void(const QString&)> _notify;
    int _theme = 0;
    bool _saving = false;
    QImage _avatar;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
