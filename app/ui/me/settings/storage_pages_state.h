#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>

#include "core/model/repository_records.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialScope;
}

namespace corvena::ui {

class AppNotice;

// The texts both storage pages share.
struct StorageTexts {
    static QString categoryName(repository::StorageCategory category);
    static QString categoryIcon(repository::StorageCategory category);
    // The fixed colour of images, files and other entries; none for videos,
    // which take the theme's primary colour.
    static QColor categoryColour(repository::StorageCategory category);
    // The question before a clear of these entries.
    static QString confirmText(const std::vector<repository::StorageCacheItem>& items);
    static QString clearNotice(std::int64_t removed, std::int64_t requested);
    // One decimal, or "0" without any bytes.
    static QString percent(std::int64_t bytes, std::int64_t total);
};

// One category line of the overview.
struct StorageCategoryRow {
    int key = 0;  // the category
    QString name;
    QString icon;
    QString subtitle;
    QString size;
    std::int64_t bytes = 0;
    int count = 0;
    bool checked = false;
    bool operator==(const StorageCategoryRow&) const = default;
};

class StorageCategoriesModel : public KeyedRowsModel<StorageCategoryRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page")
public:
    enum Role {
        CategoryRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        SubtitleRole,
        SizeRole,
        CountRole,
        CheckedRole
    };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One listed entry of the category page.
struct StorageEntryRow {
    QString key;
    QString name;
    QString detail;
    QString preview;  // a file path for image entries with one
    int category = 0;
    bool selected = false;
    bool operator==(const StorageEntryRow&) const = default;
};

class StorageEntriesModel : public KeyedRowsModel<StorageEntryRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page")
public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, DetailRole, PreviewRole, CategoryRole, SelectedRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// What both pages hold: the listed entries, the selection and the clear.
class StoragePageBase : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool clearing READ clearing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(bool canLeave READ canLeave NOTIFY changed)

public:
    bool loading() const { return _loading; }
    bool clearing() const { return _clearing; }
    QString error() const { return _error; }
    int selectedCount() const;
    bool canLeave() const { return !_clearing; }
    const std::vector<repository::StorageCacheItem>& items() const { return _items; }
    const QSet<QString>& selectedKeys() const { return _selected; }

    Q_INVOKABLE void reload();
    // The question for the selected entries.
    Q_INVOKABLE QString confirmSelectedText() const;
    // After the question answered yes.
    Q_INVOKABLE void clearSelected();
    Q_INVOKABLE void setSelected(const QString& key, bool selected);
    Q_INVOKABLE QColor categoryColour(int category) const;
    OwnedTask<void> clear();
    virtual OwnedTask<void> load() = 0;

signals:
    void changed();
    void closeRequested();

protected:
    StoragePageBase(repository::SocialScope* scope, AppNotice* notices, QObject* parent);
    std::vector<repository::StorageCacheItem> selectedItems() const;
    void keepListedSelection();
    void show(const QString& text);
    virtual void refresh() = 0;

    QPointer<repository::SocialScope> _scope;
    QPointer<AppNotice> _notices;
    std::vector<repository::StorageCacheItem> _items;
    QSet<QString> _selected;
    bool _loading = true;
    bool _clearing = false;
    QString _error;
};

// "存储空间": the account's cache by category against the 2 GiB limit, with
// clearing of the selected entries, of everything that can be fetched again
// and of the avatars.
class StorageOverviewState : public StoragePageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings routes")
    Q_PROPERTY(corvena::ui::StorageCategoriesModel* categories READ categories CONSTANT)
    Q_PROPERTY(QString listedSize READ listedSize NOTIFY changed)
    Q_PROPERTY(QString usageText READ usageText NOTIFY changed)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY changed)
    Q_PROPERTY(QString keptText READ keptText NOTIFY changed)
    // The ring's arcs: {category, start, sweep} in radians, videos first.
    Q_PROPERTY(QVariantList arcs READ arcs NOTIFY changed)

public:
    static constexpr std::int64_t kLimit = 2147483648;
    static constexpr const char* kReadFailed = "暂时无法读取缓存，请重试。";
    static constexpr const char* kClearFailed = "部分缓存未能清理，正在重新读取。";

    StorageOverviewState(repository::SocialScope* scope, AppNotice* notices, QObject* parent = nullptr);

    StorageCategoriesModel* categories() { return &_categories; }
    QString listedSize() const;
    QString usageText() const;
    double usageFraction() const;
    QString countText() const;
    QString mainButtonText() const;
    QString keptText() const;
    QVariantList arcs() const;

    // Ticks or unticks every entry of a category.
    Q_INVOKABLE void toggleCategory(int category);
    // After "清理全部…" answered yes.
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void clearAvatars();
    OwnedTask<void> load() override;
    OwnedTask<void> clearEverything();
    OwnedTask<void> clearAvatarCache();

protected:
    void refresh() override;

private:
    std::int64_t listedBytes() const;

    StorageCategoriesModel _categories;
    std::optional<repository::MediaCacheStats> _stats;
};

// The entries of one category, or of all, with selection and clearing.
class StorageCategoryState : public StoragePageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overview")
    Q_PROPERTY(corvena::ui::StorageEntriesModel* entries READ entries CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString selectAllText READ selectAllText NOTIFY changed)
    Q_PROPERTY(bool canSelectAll READ canSelectAll NOTIFY changed)
    Q_PROPERTY(QString clearText READ clearText NOTIFY changed)

public:
    static constexpr const char* kReadFailed = "无法读取缓存，请重试。";

    StorageCategoryState(repository::SocialScope* scope, AppNotice* notices,
                         std::optional<repository::StorageCategory> category, QObject* parent = nullptr);

    StorageEntriesModel* entries() { return &_entries; }
    QString title() const;
    QString summary() const;
    QString selectAllText() const;
    bool canSelectAll() const { return !_clearing && !_loading && !_items.empty(); }
    QString clearText() const;

    Q_INVOKABLE void toggleAll();
    OwnedTask<void> load() override;

protected:
    void refresh() override;

private:
    std::optional<repository::StorageCategory> _category;
    StorageEntriesModel _entries;
};

}  // namespace corvena::ui
