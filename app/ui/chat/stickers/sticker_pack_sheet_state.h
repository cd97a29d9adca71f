/*
 * Declares the state that QML binds to for a pack's sheet and for the preview of one sticker.
 * Apart from the constant item list, the properties declared here share the changed() signal, so
 * one emission makes their bindings read again. Results of user actions leave through separate
 * signals for the view to show. Both types override repositorySet() to recompute what they hold
 * from the repository.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include "ui/chat/stickers/sticker_records.h"
#include "ui/chat/stickers/sticker_view_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// One pack's sheet: the cached record at once, then the server's; adding or
// removing the whole pack (one change at a time) and its public link.
class StickerPackSheetState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString packId READ packId WRITE setPackId NOTIFY changed)
    Q_PROPERTY(QString linkOrigin READ linkOrigin WRITE setLinkOrigin NOTIFY changed)
    Q_PROPERTY(bool hasPack READ hasPack NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(corvena::ui::StickerListModel* items READ items CONSTANT)

public:
    static constexpr const char* kLoadFailed = "暂时无法更新贴纸包，可稍后重试";
    static constexpr const char* kChangeFailed = "操作未完成，请检查网络";

    explicit StickerPackSheetState(QObject* parent = nullptr);

    QString packId() const { return _packId; }
    void setPackId(const QString& packId);
    QString linkOrigin() const { return _linkOrigin; }
    void setLinkOrigin(const QString& origin);
    bool hasPack() const { return _pack.has_value(); }
    QString title() const;
    QString description() const;
    bool installed() const;
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    QString buttonText() const;
    // Disabled without a record, since install() takes its direction from that record.
    bool buttonEnabled() const { return hasPack() && !_busy; }
    StickerListModel* items() const { return _items; }

    // A failed reload keeps the shown pack and fills errorText; without a repository nothing
    // happens.
    Q_INVOKABLE void reload();
    // Works as a toggle between adding and removing, and is ignored while busy or without a record
    // or repository.
    Q_INVOKABLE void install();
    // Puts the pack's public link on the clipboard; answers it.
    Q_INVOKABLE QString copyLink();

signals:
    // The app's toast.
    void notice(const QString& text);
    // The standard snack bar.
    void snack(const QString& text);

private:
    void repositorySet() override;
    void start();
    // Replaces the record and the list rows together, then emits changed(); nullopt empties both.
    void setPack(std::optional<stickers::Json> pack);
    OwnedTask<void> load();
    OwnedTask<void> runInstall();

    QString _packId;
    QString _linkOrigin;
    std::optional<stickers::Json> _pack;
    // Cleared by start() and by a successful load.
    QString _error;
    // Covers a pack change and the reload that follows it; a plain reload() leaves it alone.
    bool _busy = false;
    // Created once in the constructor with this state as parent, then refilled and not replaced,
    // so the items property can be CONSTANT.
    StickerListModel* _items;
};

// The preview of one sticker: its favourite toggle, whether its pack can
// be shown (not for a personal sticker).
class StickerPreviewState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap sticker READ sticker WRITE setSticker NOTIFY changed)
    Q_PROPERTY(bool favorite READ favorite NOTIFY changed)
    Q_PROPERTY(bool personal READ personal NOTIFY changed)
    Q_PROPERTY(QString packId READ packId NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    static constexpr const char* kFavoriteFailed = "收藏未完成，请重试";

    using StickerViewState::StickerViewState;

    QVariantMap sticker() const { return _sticker; }
    void setSticker(const QVariantMap& sticker);
    bool favorite() const { return _favorite; }
    bool personal() const;
    QString packId() const { return _sticker.value(QStringLiteral("packId")).toString(); }
    bool busy() const { return _busy; }

    // Ignored while an earlier toggle runs or without a repository.
    Q_INVOKABLE void toggleFavorite();

signals:
    void done();
    void notice(const QString& text);

private:
    void repositorySet() override;
    OwnedTask<void> runToggle();
    // Reads the favourite flag from the repository by the sticker's id; false without a
    // repository.
    void evaluate();

    QVariantMap _sticker;
    bool _favorite = false;
    bool _busy = false;
};

}  // namespace corvena::ui
