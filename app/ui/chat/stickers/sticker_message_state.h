#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "ui/chat/stickers/sticker_view_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// What a sticker message does when tapped: a sticker of an object-storage
// pack path ("/stickers/<pack>/<file>") named "sticker-<id>.webp" opens its
// pack's sheet (sending from it goes into the message's chat), a personal
// sticker opens its preview; anything else ignores taps.
class StickerMessageState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY changed)
    Q_PROPERTY(QString packId READ packId NOTIFY changed)
    Q_PROPERTY(QString stickerId READ stickerId NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)

public:
    static constexpr const char* kLookupFailed = "贴纸暂时无法查看，请稍后重试";

    using StickerViewState::StickerViewState;

    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    QString messageId() const { return _messageId; }
    void setMessageId(const QString& messageId);
    QString packId() const { return _packId; }
    QString stickerId() const { return _stickerId; }
    bool tappable() const { return !_packId.isEmpty() && !_stickerId.isEmpty(); }

    // The pack id of an object-storage sticker URL; empty otherwise.
    static QString packIdOf(const QString& url);
    // The sticker id of an attachment named "sticker-<id>.webp"; empty otherwise.
    static QString stickerIdOf(const QString& name);

    Q_INVOKABLE void tap();
    // Queues a sticker chosen in the pack sheet into this message's chat.
    Q_INVOKABLE void send(const QVariantMap& sticker);

signals:
    void openPack(const QString& packId);
    void openPreview(const QVariantMap& sticker);
    void notice(const QString& text);

private:
    void repositorySet() override;
    void resolve();
    OwnedTask<void> lookUp();

    QString _chatId;
    QString _messageId;
    QString _packId;
    QString _stickerId;
};

}  // namespace corvena::ui
