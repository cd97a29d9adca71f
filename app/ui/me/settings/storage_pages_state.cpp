/*
 * Keeps the state of the storage overview and of the category page, which share selecting and
 * clearing through StoragePageBase. A page's load() fills _items from the repository and drops
 * selected keys that are no longer listed; its refresh() then rebuilds the rows and emits
 * changed(). Whatever alters _items, _selected or _clearing has to end in refresh(), or the views
 * keep old values. _clearing locks the selection and further clears while one runs, and each
 * coroutine checks a QPointer to its page after waiting, because the page may have closed
 * meanwhile.
 */
#include "ui/me/settings/storage_pages_state.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>

#include "core/media/media_helpers.h"
#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

using media::storageBytesLabel;
using repository::StorageCacheItem;
using repository::StorageCategory;

namespace {

// The order of both the overview's rows and its arcs, so that the two match.
constexpr StorageCategory kOrder[] = {StorageCategory::videos, StorageCategory::images,
                                      StorageCategory::files, StorageCategory::other};

std::int64_t bytesOf(const std::vector<StorageCacheItem>& items) {
    // The start value sets the type of the running sum; a plain 0 would add up in int and overflow
    // with large caches.
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const StorageCacheItem& item) { return sum + item.size; });
}

}  // namespace

// ---- texts ----

QString StorageTexts::categoryName(StorageCategory category) {
    switch (category) {
        case StorageCategory::videos:
            return QStringLiteral("视频");
        case StorageCategory::images:
            return QStringLiteral("图片");
        case StorageCategory::files:
            return QStringLiteral("文件");
        case StorageCategory::other:
            break;
    }
    return QStringLiteral("其他缓存");
}

QString StorageTexts::categoryIcon(StorageCategory category) {
    switch (category) {
        case StorageCategory::videos:
            return QStringLiteral("movie");
        case StorageCategory::images:
            return QStringLiteral("image");
        case StorageCategory::files:
            return QStringLiteral("description");
        case StorageCategory::other:
            break;
    }
    return QStringLiteral("auto_awesome");
}

// Videos get an invalid QColor, the same as a number outside the categories gets from
// StoragePageBase::categoryColour(), so a view has to bring its own colour for them.
QColor StorageTexts::categoryColour(StorageCategory category) {
    switch (category) {
        case StorageCategory::images:
            return QColor(0x4D, 0xC3, 0xC0);
        case StorageCategory::files:
            return QColor(0x91, 0x80, 0xDF);
        case StorageCategory::other:
            return QColor(0xF2, 0xAD, 0x4A);
        case StorageCategory::videos:
            break;
    }
    return {};
}

QString StorageTexts::confirmText(const std::vector<StorageCacheItem>& items) {
    return QStringLiteral("共 ") + QString::number(items.size()) + QStringLiteral(" 项，") +
           storageBytesLabel(bytesOf(items)) + QStringLiteral("。草稿和待发送文件会保留。");
}

// Fewer removed than requested is no failure: 3 of 5 gives the text saying that the rest has
// changed or is in use, 5 of 5 the plain one.
QString StorageTexts::clearNotice(std::int64_t removed, std::int64_t requested) {
    if (removed == requested) {
        return QStringLiteral("已清理 ") + QString::number(removed) + QStringLiteral(" 项缓存");
    }
    return QStringLiteral("已清理 ") + QString::number(removed) +
           QStringLiteral(" 项；其余缓存已变化或正在使用，请重新选择。");
}

// One decimal, without the percent sign: 1 of 3 bytes gives "33.3". Shares are rounded one by one,
// so three such parts add up to 99.9. An empty cache gives "0" and avoids a division by zero.
QString StorageTexts::percent(std::int64_t bytes, std::int64_t total) {
    if (total <= 0) {
        return QStringLiteral("0");
    }
    return QString::number(static_cast<double>(bytes) * 100.0 / static_cast<double>(total), 'f', 1);
}

// ---- models ----

QVariant StorageCategoriesModel::data(const QModelIndex& index, int role) const {
    const StorageCategoryRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case CategoryRole:
            return row->key;
        case NameRole:
            return row->name;
        case IconRole:
            return row->icon;
        case SubtitleRole:
            return row->subtitle;
        case SizeRole:
            return row->size;
        case CountRole:
            return row->count;
        case CheckedRole:
            return row->checked;
        default:
            return {};
    }
}

// QML delegates reach the fields by these names, so renaming one breaks the views. The list
// replaces Qt's standard roles, which therefore have no name here.
QHash<int, QByteArray> StorageCategoriesModel::roleNames() const {
    return {{CategoryRole, "category"}, {NameRole, "name"}, {IconRole, "icon"},
            {SubtitleRole, "subtitle"}, {SizeRole, "size"}, {CountRole, "count"},
            {CheckedRole, "checked"}};
}

QVariant StorageEntriesModel::data(const QModelIndex& index, int role) const {
    const StorageEntryRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return row->key;
        case NameRole:
            return row->name;
        case DetailRole:
            return row->detail;
        case PreviewRole:
            return row->preview;
        case CategoryRole:
            return row->category;
        case SelectedRole:
            return row->selected;
        default:
            return {};
    }
}

QHash<int, QByteArray> StorageEntriesModel::roleNames() const {
    return {{KeyRole, "key"},         {NameRole, "name"},         {DetailRole, "detail"},
            {PreviewRole, "preview"}, {CategoryRole, "category"}, {SelectedRole, "selected"}};
}

// ---- shared ----

StoragePageBase::StoragePageBase(repository::SocialScope* scope, AppNotice* notices, QObject* parent)
    : QObject(parent), _scope(scope), _notices(notices) {}

// Counts listed items whose key is selected, not the keys in _selected.
int StoragePageBase::selectedCount() const {
    return static_cast<int>(selectedItems().size());
}

// Walks _items, so the result keeps the listing's order and leaves out a selected key that is not
// listed.
std::vector<StorageCacheItem> StoragePageBase::selectedItems() const {
    std::vector<StorageCacheItem> selected;
    std::copy_if(_items.begin(), _items.end(), std::back_inserter(selected),
                 [this](const StorageCacheItem& item) { return _selected.contains(item.key); });
    return selected;
}

// Run after each successful load. With a, b and c selected and a new listing of b and d, only b
// stays selected, so a vanished item can't linger in the count.
void StoragePageBase::keepListedSelection() {
    QSet<QString> listed;
    for (const StorageCacheItem& item : _items) {
        if (_selected.contains(item.key)) {
            listed.insert(item.key);
        }
    }
    _selected = std::move(listed);
}

void StoragePageBase::show(const QString& text) {
    if (_notices) {
        _notices->show(text);
    }
}

void StoragePageBase::reload() {
    // Skipped during a clear: clear() and clearEverything() read the list again themselves before
    // they finish.
    if (!_clearing) {
        QCoro::connect(load(), this, [] {});
    }
}

void StoragePageBase::setSelected(const QString& key, bool selected) {
    // clear() has already taken its list of items and empties the selection when it succeeds, so a
    // change made meanwhile would be lost.
    if (_clearing) {
        return;
    }
    if (selected) {
        _selected.insert(key);
    } else {
        _selected.remove(key);
    }
    refresh();
}

QColor StoragePageBase::categoryColour(int category) const {
    // The number comes from the view, so it is checked before the cast to the enum.
    return category >= 0 && category <= 3
               ? StorageTexts::categoryColour(static_cast<StorageCategory>(category))
               : QColor();
}

QString StoragePageBase::confirmSelectedText() const {
    return StorageTexts::confirmText(selectedItems());
}

void StoragePageBase::clearSelected() {
    QCoro::connect(clear(), this, [] {});
}

// Clears what was selected at the moment of the call, then loads again whether that worked or not.
// A failure keeps the selection, so the user can try once more; a success drops it even if some
// items could not be removed.
OwnedTask<void> StoragePageBase::clear() {
    std::vector<StorageCacheItem> chosen = selectedItems();
    if (chosen.empty() || _clearing) {
        co_return;
    }
    const QPointer<StoragePageBase> self(this);
    const QPointer<repository::SocialRepository> repository = _scope ? _scope->repository() : nullptr;
    // Set before the first wait, so a second tap finds it and returns. It stays set through the
    // reload, which keeps the old list from being selected or cleared again.
    _clearing = true;
    refresh();
    // Counted before chosen is moved away in the call below.
    const auto requested = static_cast<std::int64_t>(chosen.size());
    try {
        if (!repository) {
            // Goes to the handler below, so a missing repository shows the same notice as a failed
            // clear.
            throw std::runtime_error("no repository");
        }
        auto clearing = repository->clearStorageCacheItems(std::move(chosen));
        const std::int64_t removed = co_await std::move(clearing);
        if (self) {
            show(StorageTexts::clearNotice(removed, requested));
            _selected.clear();
        }
    } catch (const std::exception&) {
        if (self) {
            show(QString::fromUtf8(StorageOverviewState::kClearFailed));
        }
    }
    if (!self) {
        co_return;
    }
    auto reloading = load();
    co_await std::move(reloading);
    if (self) {
        // Reset only after load(), whose own refresh() still shows the page as clearing; hence the
        // further refresh().
        _clearing = false;
        refresh();
    }
}

// ---- overview ----

StorageOverviewState::StorageOverviewState(repository::SocialScope* scope, AppNotice* notices,
                                           QObject* parent)
    : StoragePageBase(scope, notices, parent) {
    // Gives the view its four rows with zero counts before the first listing arrives.
    refresh();
    QCoro::connect(load(), this, [] {});
}

std::int64_t StorageOverviewState::listedBytes() const {
    return bytesOf(_items);
}

QString StorageOverviewState::listedSize() const {
    return storageBytesLabel(listedBytes());
}

QString StorageOverviewState::usageText() const {
    // The repository's total is preferred, the listed sum stands in until it is known. The value
    // is held between 0 and kLimit, so a cache over the limit reads as exactly full.
    const std::int64_t used =
        std::clamp(_stats ? _stats->totalBytes : listedBytes(), std::int64_t{0}, kLimit);
    return storageBytesLabel(used) + QStringLiteral(" / ") + storageBytesLabel(kLimit);
}

double StorageOverviewState::usageFraction() const {
    // Clamped after the division: a cache of twice kLimit gives 1.0 and not 2.0.
    const std::int64_t used = _stats ? _stats->totalBytes : listedBytes();
    return std::clamp(static_cast<double>(used) / static_cast<double>(kLimit), 0.0, 1.0);
}

QString StorageOverviewState::countText() const {
    return QString::number(_items.size()) + QStringLiteral(" 项 · 点击分类查看缓存内容");
}

QString StorageOverviewState::mainButtonText() const {
    if (_clearing) {
        return QStringLiteral("正在清理…");
    }
    const std::vector<StorageCacheItem> chosen = selectedItems();
    if (chosen.empty()) {
        return QStringLiteral("选择要清理的缓存");
    }
    return QStringLiteral("清理已选 · ") + storageBytesLabel(bytesOf(chosen));
}

QString StorageOverviewState::keptText() const {
    // What the total has beyond the listed items can't be selected here: a total of 500 bytes with
    // 380 listed reports 120 as kept. Without a total, or with nothing left over, the text is
    // empty.
    if (!_stats || _stats->totalBytes <= listedBytes()) {
        return {};
    }
    return QStringLiteral("另有 ") + storageBytesLabel(_stats->totalBytes - listedBytes()) +
           QStringLiteral(" 草稿、待发送文件等保留数据。");
}

// Angles are in radians, and the sweeps divide one full turn, 6.28318, by size. With 300 bytes of
// videos and 100 of files, videos start at -1.5708 and sweep 4.712385; files start at 3.141585 and
// sweep 1.570795. An empty cache gives no arcs, which also avoids dividing by zero.
QVariantList StorageOverviewState::arcs() const {
    QVariantList arcs;
    const std::int64_t total = listedBytes();
    if (total <= 0) {
        return arcs;
    }
    double start = -1.5708;
    for (const StorageCategory category : kOrder) {
        std::int64_t bytes = 0;
        for (const StorageCacheItem& item : _items) {
            bytes += item.category == category ? item.size : 0;
        }
        // A category without bytes gets no arc, and the next one starts where the last drawn arc
        // ended.
        if (bytes <= 0) {
            continue;
        }
        const double sweep = static_cast<double>(bytes) * 6.28318 / static_cast<double>(total);
        arcs.append(QVariantMap{{QStringLiteral("category"), static_cast<int>(category)},
                                {QStringLiteral("start"), start},
                                {QStringLiteral("sweep"), sweep}});
        start += sweep;
    }
    return arcs;
}

void StorageOverviewState::refresh() {
    const std::int64_t total = listedBytes();
    std::vector<StorageCategoryRow> rows;
    for (const StorageCategory category : kOrder) {
        StorageCategoryRow row{static_cast<int>(category), StorageTexts::categoryName(category),
                               StorageTexts::categoryIcon(category)};
        bool all = true;
        for (const StorageCacheItem& item : _items) {
            if (item.category == category) {
                ++row.count;
                row.bytes += item.size;
                all = all && _selected.contains(item.key);
            }
        }
        // The count is needed as well, since all stays true for a category without items and would
        // tick an empty row.
        row.checked = row.count > 0 && all;
        // Shares are of the listed bytes, not of the repository's total, so kept data does not
        // lower them.
        row.subtitle = QString::number(row.count) + QStringLiteral(" 项 · ") +
                       StorageTexts::percent(row.bytes, total) + QStringLiteral("%");
        row.size = storageBytesLabel(row.bytes);
        rows.push_back(std::move(row));
    }
    _categories.update(std::move(rows));
    emit changed();
}

// Completes a partly selected category before it ever empties one: with 2 of 3 items selected the
// first call selects the third, the next one deselects all three.
void StorageOverviewState::toggleCategory(int category) {
    if (_clearing) {
        return;
    }
    std::vector<QString> keys;
    // Has to be known before any key changes, hence the two passes. For an empty category it stays
    // true, but there are no keys to act on.
    bool all = true;
    for (const StorageCacheItem& item : _items) {
        if (static_cast<int>(item.category) == category) {
            keys.push_back(item.key);
            all = all && _selected.contains(item.key);
        }
    }
    for (const QString& key : keys) {
        if (all) {
            _selected.remove(key);
        } else {
            _selected.insert(key);
        }
    }
    refresh();
}

// Items and stats are stored together once both reads have succeeded. If either throws, the page
// keeps its earlier figures and only the error text is set.
OwnedTask<void> StorageOverviewState::load() {
    const QPointer<StorageOverviewState> self(this);
    const QPointer<repository::SocialRepository> repository = _scope ? _scope->repository() : nullptr;
    try {
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        auto listing = repository->storageCacheItems();
        std::vector<StorageCacheItem> items = co_await std::move(listing);
        // The repository is checked too, because it may have gone during the first wait and is
        // called again just below.
        if (!self || !repository) {
            co_return;
        }
        auto counting = repository->cacheStats();
        const repository::MediaCacheStats stats = co_await std::move(counting);
        if (!self) {
            co_return;
        }
        _items = std::move(items);
        _stats = stats;
        _loading = false;
        _error.clear();
        keepListedSelection();
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        _loading = false;
        _error = QString::fromUtf8(kReadFailed);
    }
    refresh();
}

void StorageOverviewState::clearAll() {
    QCoro::connect(clearEverything(), this, [] {});
}

void StorageOverviewState::clearAvatars() {
    QCoro::connect(clearAvatarCache(), this, [] {});
}

// Follows the same course as clear(), but needs no selection: the repository decides what can be
// fetched again.
OwnedTask<void> StorageOverviewState::clearEverything() {
    if (_clearing) {
        co_return;
    }
    const QPointer<StorageOverviewState> self(this);
    const QPointer<repository::SocialRepository> repository = _scope ? _scope->repository() : nullptr;
    _clearing = true;
    refresh();
    try {
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        auto clearingAll = repository->clearRecreatableCache();
        co_await std::move(clearingAll);
        if (self) {
            // Only on success; after a failure the user's selection is still there.
            _selected.clear();
            show(QStringLiteral("可重新获取的缓存已清理"));
        }
    } catch (const std::exception&) {
        if (self) {
            show(QString::fromUtf8(kClearFailed));
        }
    }
    if (!self) {
        co_return;
    }
    auto reloadingAll = load();
    co_await std::move(reloadingAll);
    if (self) {
        _clearing = false;
        refresh();
    }
}

// Shares the _clearing lock with the other clears, yet leaves the selection and the listed items
// alone and does not load again.
OwnedTask<void> StorageOverviewState::clearAvatarCache() {
    if (_clearing) {
        co_return;
    }
    const QPointer<StorageOverviewState> self(this);
    const QPointer<repository::SocialRepository> repository = _scope ? _scope->repository() : nullptr;
    _clearing = true;
    refresh();
    try {
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        auto clearingAvatars = repository->clearAvatarCache();
        co_await std::move(clearingAvatars);
        if (self) {
            show(QStringLiteral("本账号的头像缓存已清理"));
        }
    } catch (const std::exception&) {
        if (self) {
            show(QStringLiteral("头像缓存清理失败，请稍后重试"));
        }
    }
    if (self) {
        _clearing = false;
        refresh();
    }
}

// ---- category page ----

StorageCategoryState::StorageCategoryState(repository::SocialScope* scope, AppNotice* notices,
                                           std::optional<StorageCategory> category, QObject* parent)
    : StoragePageBase(scope, notices, parent), _category(category) {
    refresh();
    QCoro::connect(load(), this, [] {});
}

QString StorageCategoryState::title() const {
    // Without a category the page lists everything, hence the general title.
    return _category ? StorageTexts::categoryName(*_category) : QStringLiteral("全部历史缓存");
}

QString StorageCategoryState::summary() const {
    return QString::number(_items.size()) + QStringLiteral(" 项 · ") + storageBytesLabel(bytesOf(_items));
}

QString StorageCategoryState::selectAllText() const {
    // The emptiness test matters: with no items 0 equals 0, and the button would offer to deselect
    // nothing.
    const bool all = !_items.empty() && selectedCount() == static_cast<int>(_items.size());
    return all ? QStringLiteral("取消全选") : QStringLiteral("全选");
}

QString StorageCategoryState::clearText() const {
    if (_clearing) {
        return QStringLiteral("正在清理…");
    }
    return QStringLiteral("清理已选 ") + QString::number(_selected.size()) + QStringLiteral(" 项");
}

void StorageCategoryState::toggleAll() {
    if (!canSelectAll()) {
        return;
    }
    // Clears only when every item is selected; a partial selection is completed first, as with the
    // overview's categories.
    if (selectedCount() == static_cast<int>(_items.size())) {
        _selected.clear();
    } else {
        for (const StorageCacheItem& item : _items) {
            _selected.insert(item.key);
        }
    }
    refresh();
}

void StorageCategoryState::refresh() {
    std::vector<StorageEntryRow> rows;
    for (const StorageCacheItem& item : _items) {
        QString detail = storageBytesLabel(item.size);
        if (item.modified) {
            // The date is taken in local time, so an item changed around midnight UTC shows the
            // user's own day. 4 July reads "7/4", without a year.
            const QDate day = item.modified->toLocalTime().date();
            detail += QStringLiteral(" · ") + QString::number(day.month()) + QLatin1Char('/') +
                      QString::number(day.day());
        }
        // Only images that have a path get a preview; for the others the path stays empty.
        const bool image = item.category == StorageCategory::images && item.path;
        rows.push_back(StorageEntryRow{item.key, item.name, detail, image ? *item.path : QString(),
                                       static_cast<int>(item.category), _selected.contains(item.key)});
    }
    _entries.update(std::move(rows));
    emit changed();
}

OwnedTask<void> StorageCategoryState::load() {
    const QPointer<StorageCategoryState> self(this);
    const QPointer<repository::SocialRepository> repository = _scope ? _scope->repository() : nullptr;
    try {
        if (!repository) {
            throw std::runtime_error("no repository");
        }
        auto listingCategory = repository->storageCacheItems();
        std::vector<StorageCacheItem> items = co_await std::move(listingCategory);
        if (!self) {
            co_return;
        }
        // Narrows the full listing to this page's category, or keeps it whole when there is none.
        // This uses the page through this, so it must follow the self check.
        std::erase_if(
            items, [this](const StorageCacheItem& item) { return _category && item.category != *_category; });
        _items = std::move(items);
        // Has to come after _items is replaced, since it compares the selection with the new list.
        keepListedSelection();
        _loading = false;
        _error.clear();
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        // A failed read also ends the loading state; the items read before stay listed beside the
        // error.
        _loading = false;
        _error = QString::fromUtf8(kReadFailed);
    }
    refresh();
}

}  // namespace corvena::ui
