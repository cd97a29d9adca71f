#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QBuffer>
#include <QMovie>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/model/message_parts.h"
#include "ui/kit/owned_task.h"

namespace corvena::media {
class QuietMediaRetry;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// One sticker image: loads its bytes through the repository (a sticker
// record, or the sticker attachment of a message), shows them fitted in its
// square and plays an animated image only while it is on screen (inside the
// nearest scrolling view and the window), visible, allowed to animate and the
// app is in front. Failed loads and undecodable bytes are retried quietly
// while it is on screen; undecodable cached bytes are discarded first.
class StickerImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY inputsChanged)
    // A sticker record ("id", "sha256", "byteSize", "url").
    Q_PROPERTY(QVariantMap sticker READ sticker WRITE setSticker NOTIFY inputsChanged)
    // Or the sticker attachment of a message.
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY inputsChanged)
    // Or bytes at hand (a picture being made into a sticker).
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY inputsChanged)
    // False while the surrounding screen is covered.
    Q_PROPERTY(bool animationEnabled READ animationEnabled WRITE setAnimationEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasBytes READ hasBytes NOTIFY stateChanged)
    Q_PROPERTY(bool frameReady READ frameReady NOTIFY stateChanged)
    Q_PROPERTY(bool decodeFailed READ decodeFailed NOTIFY stateChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY stateChanged)
    Q_PROPERTY(bool inView READ inView NOTIFY stateChanged)
    Q_PROPERTY(bool appActive READ appActive NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY frameChanged)

public:
    explicit StickerImage(QQuickItem* parent = nullptr);
    ~StickerImage() override;

    QObject* repository() const;
    void setRepository(QObject* repository);
    QVariantMap sticker() const { return _sticker; }
    void setSticker(const QVariantMap& sticker);
    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    QString messageId() const { return _messageId; }
    void setMessageId(const QString& messageId);
    QByteArray bytes() const { return _localBytes; }
    void setBytes(const QByteArray& bytes);
    bool animationEnabled() const { return _animationEnabled; }
    void setAnimationEnabled(bool enabled);

    bool loading() const { return _loading; }
    bool hasBytes() const { return _bytes.has_value(); }
    bool frameReady() const { return _frameReady; }
    bool decodeFailed() const { return _decodeFailed; }
    bool animated() const { return _movie && _movie->frameCount() > 1; }
    bool inView() const { return _inView; }
    bool appActive() const { return _appActive; }
    bool playing() const;
    int currentFrame() const { return _movie ? _movie->currentFrameNumber() : -1; }

    void paint(QPainter* painter) override;

    // The key of what is shown: a new key reloads, the same key keeps the image.
    QString cacheKey() const;
public slots:
    // Recomputes whether the image is on screen now.
    void checkVisibility();

signals:
    void inputsChanged();
    void stateChanged();
    void frameChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    repository::SocialRepository* repo() const;
    std::optional<model::MessageAttachment> attachment() const;
    api::Json record() const;
    std::optional<QByteArray> initialBytes() const;
    OwnedTask<QByteArray> loadBytes();
    OwnedTask<void> discardBytes();
    void inputsMoved();
    void show(std::optional<QByteArray> bytes);
    void startLoad();
    OwnedTask<void> runLoad(int generation);
    OwnedTask<void> runRetry(int generation);
    void updatePlayback();
    void setInView(bool inView);
    void watchFlickable();
    media::QuietMediaRetry& retry();

    QPointer<QObject> _repository;
    QVariantMap _sticker;
    QString _chatId;
    QString _messageId;
    QString _key;
    QByteArray _localBytes;
    bool _animationEnabled = true;
    std::optional<QByteArray> _bytes;
    QBuffer _buffer;
    std::unique_ptr<QMovie> _movie;
    QImage _frame;
    bool _loading = false;
    bool _frameReady = false;
    bool _decodeFailed = false;
    bool _inView = true;
    bool _appActive = true;
    int _generation = 0;
    std::unique_ptr<media::QuietMediaRetry> _retry;
    QPointer<QQuickItem> _flickable;
    QList<QMetaObject::Connection> _flickableConnections;
    QMetaObject::Connection _windowConnection;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::ui
