#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <memory>

#include "core/links/link_origins.h"
#include "ui/kit/owned_task.h"
#include "ui/profile/copy_social_link.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;

// The personal contact card: the account's handle, name, avatar and the QR
// code of its profile link in one of five themes; saved as a PNG at three
// times its size through the save dialog, or its link copied.
class ContactCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the me tab")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString handle READ handle NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QImage avatar READ avatar NOTIFY changed)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QVariantList themes READ themes CONSTANT)

public:
    static constexpr const char* kSaved = "名片已保存到相册";
    static constexpr const char* kSaveFailed = "保存失败";
    static constexpr const char* kRenderFailed = "图片准备失败，请重试";
    static constexpr qreal kMaxWidth = 416;
    static constexpr qreal kUnboundedWidth = 320;

    ContactCardState(repository::SocialRepository* repository, links::LinkOrigins origins, AppNotice* notices,
                     QObject* parent = nullptr);
    ~ContactCardState() override;

    // Without a handle there is no card.
    bool available() const { return !handle().isEmpty(); }
    QString handle() const;
    QString name() const;
    QString link() const;
    QImage avatar() const { return _avatar; }
    int theme() const { return _theme; }
    void setTheme(int theme);
    bool saving() const { return _saving; }
    QVariantList themes() const;

    // The card's shown width in a space that wide (0 or less: unbounded).
    Q_INVOKABLE static qreal displayWidth(qreal available);
    // The card as PNG bytes at three times its size; throws when it cannot be made.
    QByteArray renderPng() const;
    // The save dialog's file; nothing runs while a save runs.
    Q_INVOKABLE void saveTo(const QUrl& file);
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void close();
    void setClipboardWriter(ClipboardWriter writer) { _clipboard = std::move(writer); }

signals:
    void changed();
    void closeRequested();

private:
    OwnedTask<void> loadAvatar(QString url);
    void notify(const QString& text);

    QPointer<repository::SocialRepository> _repository;
    links::LinkOrigins _origins;
    QPointer<AppNotice> _notices;
    ClipboardWriter _clipboard = systemClipboardWriter();
    QImage _avatar;
    QString _avatarUrl;
    int _theme = 0;
    bool _saving = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
