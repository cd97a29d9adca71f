#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "ui/chat/stickers/sticker_view_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// "创建贴纸": an image or GIF from the disk becomes a personal sticker. The
// request key is made when the page opens and again for every newly read
// image, never after a failed save, so saving again repeats the same request.
class StickerCreateState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QByteArray imageBytes READ imageBytes NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(bool picking READ picking NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString requestKey READ requestKey NOTIFY changed)

public:
    static constexpr qint64 kMaxBytes = 10485760;
    static constexpr const char* kTooLarge = "请选择10MB以内的图片或GIF";
    static constexpr const char* kReadFailed = "图片读取失败，请重新选择";
    static constexpr const char* kUncertain = "创建结果待确认，点击保存可安全重试";

    explicit StickerCreateState(QObject* parent = nullptr);

    // Only a server-backed repository can make stickers.
    bool available() const;
    QByteArray imageBytes() const { return _bytes; }
    bool hasImage() const { return !_bytes.isEmpty(); }
    bool picking() const { return _picking; }
    bool saving() const { return _saving; }
    bool canSave() const { return hasImage() && !_picking && !_saving; }
    QString requestKey() const { return _key; }

    // The file dialog opens (picking starts) and answers with a file or none.
    Q_INVOKABLE void beginPick();
    Q_INVOKABLE void picked(const QUrl& file);
    Q_INVOKABLE void cancelPick();
    Q_INVOKABLE void save();

signals:
    void notice(const QString& text);
    // The sticker exists: the page closes with true.
    void finished();

private:
    void repositorySet() override;
    QString newKey() const;
    OwnedTask<void> runSave();

    std::shared_ptr<const Clock> _clock = Clock::system();
    QByteArray _bytes;
    QString _key;
    bool _picking = false;
    bool _saving = false;
};

}  // namespace corvena::ui
