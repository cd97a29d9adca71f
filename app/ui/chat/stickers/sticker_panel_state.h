#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <optional>

#include "ui/chat/stickers/sticker_records.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The sticker half of the composer's panel: section buttons (recently used,
// favourites, each added pack), the chosen section's stickers, the empty
// views and the inline failure notice. Shows the repository's cached
// catalogue and packs at once and refreshes them; hands a chosen sticker to
// its host through `chosen` and sends nothing itself.
class StickerPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY repositoryChanged)
    Q_PROPERTY(QString section READ section NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(corvena::ui::StickerListModel* stickers READ stickers CONSTANT)
    // "spinner", "grid", "favorites-empty" or "suggestions".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString searchKey READ searchKey NOTIFY changed)
    // Only a server-backed repository makes personal stickers.
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY repositoryChanged)

public:
    static constexpr int kMaxSuggestions = 4;
    static constexpr const char* kCatalogFailed = "暂时无法更新，点击重试";
    static constexpr const char* kPackFailed = "贴纸暂时无法更新，点击重试";

    explicit StickerPanelState(QObject* parent = nullptr);
    ~StickerPanelState() override;

    QObject* repository() const;
    void setRepository(QObject* repository);
    QString section() const { return _section; }
    QVariantList sections() const;
    StickerListModel* stickers() const { return _stickers; }
    QString body() const;
    QVariantList suggestions() const;
    QString errorText() const { return _error; }
    QString searchKey() const { return QStringLiteral("sticker-search-") + _section; }
    bool canCreate() const;

    Q_INVOKABLE void select(const QString& section);
    // The notice's "重试": the current section again.
    Q_INVOKABLE void retry() { select(_section); }
    Q_INVOKABLE void reload();
    // A personal sticker was made: the favourites, with it first.
    Q_INVOKABLE void created();
    // A sheet or page closed: the catalogue again.
    Q_INVOKABLE void refresh() { reload(); }
    Q_INVOKABLE void choose(const QVariantMap& sticker);
    // The current section's stickers, for the emoji search.
    Q_INVOKABLE QVariantList sectionStickers() const;
    // A toast from one of the sticker views (sheets, pages, previews).
    Q_INVOKABLE void showNotice(const QString& text) { emit notice(text); }

signals:
    void repositoryChanged();
    void changed();
    void chosen(const QVariantMap& sticker);
    void notice(const QString& text);

private:
    repository::SocialRepository* repo() const;
    void catalogChanged();
    OwnedTask<void> load();
    OwnedTask<void> loadPack(QString packId);
    void rebuild();

    QPointer<QObject> _repository;
    QMetaObject::Connection _listening;
    QString _section = QStringLiteral("recent");
    std::optional<stickers::Json> _catalog;
    std::optional<stickers::Json> _pack;
    QString _error;
    int _loadGeneration = 0;
    StickerListModel* _stickers;
};

}  // namespace corvena::ui
