#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <optional>

#include "ui/chat/stickers/sticker_records.h"
#include "ui/chat/stickers/sticker_view_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// "官方贴纸": the official packs, searched on the server after a 300 ms
// pause in typing and filtered by their own words, each addable once.
class StickerDiscoveryState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(corvena::ui::StickerListModel* packs READ packs CONSTANT)
    Q_PROPERTY(QStringList adding READ adding NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kDebounce{300};
    static constexpr const char* kLoadFailed = "暂时无法加载官方贴纸";
    static constexpr const char* kAddFailed = "未能添加，请重试";

    explicit StickerDiscoveryState(QObject* parent = nullptr);
    ~StickerDiscoveryState() override;

    QString query() const { return _query; }
    bool loading() const { return _loading; }
    QString errorText() const { return _error; }
    StickerListModel* packs() const { return _packs; }
    QStringList adding() const { return QStringList(_adding.begin(), _adding.end()); }

    Q_INVOKABLE void setQuery(const QString& text);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void install(const QString& packId);
    // "添加中", "已添加" or "添加".
    Q_INVOKABLE QString buttonText(const QVariantMap& pack) const;
    // The previews, or the cover when there are none; at most 5.
    Q_INVOKABLE QVariantList previewsOf(const QVariantMap& pack) const;

signals:
    void snack(const QString& text);

private:
    void repositorySet() override;
    OwnedTask<void> load();
    OwnedTask<void> runInstall(QString packId);

    QString _query;
    bool _loading = true;
    QString _error;
    QSet<QString> _adding;
    int _generation = 0;
    QTimer _debounce;
    StickerListModel* _packs;
};

// "我的贴纸": the added packs in their saved order, reordered by dragging,
// their link copied or the pack removed, one change at a time.
class StickerManagementState : public StickerViewState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString linkOrigin READ linkOrigin WRITE setLinkOrigin NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(corvena::ui::StickerListModel* packs READ packs CONSTANT)

public:
    static constexpr const char* kLoadFailed = "暂时无法更新我的贴纸";
    static constexpr const char* kReorderFailed = "排序未保存，请重试";
    static constexpr const char* kRemoveFailed = "移除未完成，请重试";

    explicit StickerManagementState(QObject* parent = nullptr);
    ~StickerManagementState() override;

    QString linkOrigin() const { return _linkOrigin; }
    void setLinkOrigin(const QString& origin);
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    StickerListModel* packs() const { return _packs; }

    Q_INVOKABLE void reload();
    // A dragged row dropped: `to` is the index before which it lands.
    Q_INVOKABLE void reorder(int from, int to);
    // "copy" or "remove".
    Q_INVOKABLE void action(const QString& packId, const QString& value);

signals:
    void snack(const QString& text);

private:
    void repositorySet() override;
    OwnedTask<void> load();
    OwnedTask<void> runReorder(std::vector<stickers::Json> before, std::vector<stickers::Json> after);
    OwnedTask<void> runRemove(QString packId);
    // A pack added or removed elsewhere (discovery, a pack sheet) while the list shows.
    void catalogChanged();
    void showCatalog(const stickers::Json& catalog);

    QMetaObject::Connection _listening;
    std::optional<stickers::Json> _shown;  // the catalogue the list was made from
    QString _linkOrigin;
    bool _loading = true;
    bool _busy = false;
    QString _error;
    StickerListModel* _packs;
};

// "查找当前贴纸": the given stickers whose emoji holds the typed text.
class StickerSearchState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList stickers READ stickers WRITE setStickers NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(corvena::ui::StickerListModel* matches READ matches CONSTANT)

public:
    explicit StickerSearchState(QObject* parent = nullptr);

    QVariantList stickers() const { return _stickers; }
    void setStickers(const QVariantList& stickers);
    QString query() const { return _query; }
    void setQuery(const QString& query);
    StickerListModel* matches() const { return _matches; }

signals:
    void changed();

private:
    void filter();

    QVariantList _stickers;
    QString _query;
    StickerListModel* _matches;
};

}  // namespace corvena::ui
