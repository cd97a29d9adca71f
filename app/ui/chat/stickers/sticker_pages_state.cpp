/*
 * Backs the sticker pages with list models: finding and adding official packs, arranging or
 * removing added ones, and narrowing given stickers by emoji. The pack pages ask the repository in
 * coroutines, filter the catalogue into records for a StickerListModel and then emit changed().
 * After an await they check a QPointer to themselves before touching members, since the page may
 * be gone. Discovery drops outdated catalogues by a generation number; management admits one
 * reorder or removal at a time through _busy.
 */
#include "ui/chat/stickers/sticker_pages_state.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/repository/social_repository.h"

namespace corvena::ui {

using stickers::Json;

namespace {

// "title description tags", each as text, lower case.
QString wordsOf(const Json& pack) {
    // A field that is not a string comes as its JSON text, so tags ["cat","dog"] are searched in
    // that form: "cat" is found there, "cat dog" is not.
    return (stickers::text(pack, "title") + u' ' + stickers::text(pack, "description") + u' ' +
            stickers::text(pack, "tags"))
        .toLower();
}

}  // namespace

// --- Discovery ------------------------------------------------------------------------

StickerDiscoveryState::StickerDiscoveryState(QObject* parent)
    : StickerViewState(parent), _packs(new StickerListModel(this)) {
    _debounce.setSingleShot(true);
    _debounce.setInterval(kDebounce);
    connect(&_debounce, &QTimer::timeout, this, &StickerDiscoveryState::reload);
}

// A load that resumes later finds its QPointer null, and the || in load() then keeps it from
// reading _generation of a destroyed object.
StickerDiscoveryState::~StickerDiscoveryState() {
    _debounce.stop();
    ++_generation;
}

void StickerDiscoveryState::repositorySet() {
    reload();
}

void StickerDiscoveryState::setQuery(const QString& text) {
    _query = text.trimmed();
    _debounce.start();
    emit changed();
}

void StickerDiscoveryState::reload() {
    // A pending wait is dropped, because the load started here already takes the newest _query and
    // the timer would just ask again.
    _debounce.stop();
    QCoro::connect(load(), this, [] {});
}

// The newest call owns _loading and _error: an older one returns without touching them, whether it
// succeeded or failed. When the newest fails, the packs shown before stay in the model.
OwnedTask<void> StickerDiscoveryState::load() {
    QPointer<repository::SocialRepository> current = repo();
    if (!current) {
        co_return;
    }
    QPointer<StickerDiscoveryState> self(this);
    const int generation = ++_generation;
    // A copy, because setQuery() can change _query during the await without raising _generation;
    // the filter below must use the words that were asked for.
    const QString query = _query;
    _loading = true;
    _error.clear();
    emit changed();
    try {
        auto loading = current->stickerCatalog(query);
        const Json catalog = co_await std::move(loading);
        if (!self || generation != _generation) {
            co_return;
        }
        std::vector<Json> shown;
        for (const Json& pack : stickers::maps(catalog, "packs")) {
            if (stickers::flag(pack, "official") &&
                (query.isEmpty() || wordsOf(pack).contains(query.toLower()))) {
                shown.push_back(pack);
            }
        }
        _packs->setRecords(std::move(shown));
    } catch (...) {
        if (!self || generation != _generation) {
            co_return;
        }
        _error = QString::fromUtf8(kLoadFailed);
    }
    _loading = false;
    emit changed();
}

QString StickerDiscoveryState::buttonText(const QVariantMap& pack) const {
    if (_adding.contains(pack.value(QStringLiteral("id")).toString())) {
        return QStringLiteral("添加中");
    }
    return stickers::flag(stickers::fromVariant(pack), "installed") ? QStringLiteral("已添加")
                                                                    : QStringLiteral("添加");
}

// Only an object serves as the cover; with neither previews nor such a cover the list is empty. Of
// 7 previews the first 5 are returned.
QVariantList StickerDiscoveryState::previewsOf(const QVariantMap& pack) const {
    const Json record = stickers::fromVariant(pack);
    std::vector<Json> previews = stickers::maps(record, "previews");
    if (previews.empty()) {
        const auto cover = record.find("cover");
        if (cover != record.end() && cover->is_object()) {
            previews.push_back(*cover);
        }
    }
    QVariantList list;
    for (const Json& preview : previews) {
        if (list.size() < 5) {
            list << stickers::toVariant(preview);
        }
    }
    return list;
}

// The id goes into _adding before the task starts, so a second press on the same pack returns at
// the guard. Other packs can be added meanwhile.
void StickerDiscoveryState::install(const QString& packId) {
    if (_adding.contains(packId) || !repo()) {
        return;
    }
    _adding.insert(packId);
    emit changed();
    QCoro::connect(runInstall(packId), this, [] {});
}

// packId is taken by value because the coroutine can outlive the caller's reference. Success marks
// the pack in the list without a new load. On both outcomes the id leaves _adding, or the pack
// could not be tried again.
OwnedTask<void> StickerDiscoveryState::runInstall(QString packId) {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerDiscoveryState> self(this);
    bool ok = true;
    try {
        auto adding = current->installStickerPack(packId, true);
        co_await std::move(adding);
    } catch (...) {
        ok = false;
    }
    if (!self) {
        co_return;
    }
    if (ok) {
        // Read after the await, so a list replaced by a reload in the meantime is the one that
        // gets marked. If the pack is no longer in it, setRecords() sees equal records and does
        // nothing.
        std::vector<Json> records = _packs->records();
        for (Json& pack : records) {
            if (stickers::text(pack, "id") == packId) {
                pack["installed"] = true;
            }
        }
        _packs->setRecords(std::move(records));
    } else {
        emit snack(QString::fromUtf8(kAddFailed));
    }
    _adding.remove(packId);
    emit changed();
}

// --- Management -----------------------------------------------------------------------

StickerManagementState::StickerManagementState(QObject* parent)
    : StickerViewState(parent), _packs(new StickerListModel(this)) {}

StickerManagementState::~StickerManagementState() {
    disconnect(_listening);
}

// The old connection goes first so that the former repository cannot feed this list, and _shown is
// emptied so that the new one's cached catalogue counts as different.
void StickerManagementState::repositorySet() {
    disconnect(_listening);
    _shown.reset();
    if (auto* current = repo()) {
        _listening = connect(current, &repository::SocialRepository::changed, this,
                             &StickerManagementState::catalogChanged);
    }
    reload();
}

void StickerManagementState::catalogChanged() {
    // A drag or removal under way owns the list until it ends.
    auto* current = repo();
    if (current == nullptr || _busy || _loading) {
        return;
    }
    // Comparing with _shown skips signals that brought no new catalogue; an empty _shown differs
    // from whatever is cached.
    if (auto cached = current->cachedStickerData(QStringLiteral("catalog:")); cached && cached != _shown) {
        showCatalog(*cached);
        emit changed();
    }
}

void StickerManagementState::showCatalog(const Json& catalog) {
    std::vector<Json> mine;
    for (const Json& pack : stickers::maps(catalog, "packs")) {
        if (stickers::flag(pack, "installed")) {
            mine.push_back(pack);
        }
    }
    _packs->setRecords(std::move(mine));
    // The whole catalogue is kept, not just the installed packs, because catalogChanged() compares
    // it with the whole cached one.
    _shown = catalog;
}

void StickerManagementState::setLinkOrigin(const QString& origin) {
    if (_linkOrigin != origin) {
        _linkOrigin = origin;
        emit changed();
    }
}

void StickerManagementState::reload() {
    QCoro::connect(load(), this, [] {});
}

OwnedTask<void> StickerManagementState::load() {
    QPointer<repository::SocialRepository> current = repo();
    if (!current) {
        co_return;
    }
    QPointer<StickerManagementState> self(this);
    try {
        auto loading = current->stickerCatalog();
        const Json catalog = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        showCatalog(catalog);
        _error.clear();
    } catch (...) {
        if (!self) {
            co_return;
        }
        _error = QString::fromUtf8(kLoadFailed);
    }
    _loading = false;
    emit changed();
}

// Moves the row in the model at once and saves afterwards; runReorder() puts the old order back if
// saving fails. `to` may equal count, which means after the last row.
void StickerManagementState::reorder(int from, int to) {
    const int count = _packs->rowCount();
    if (_busy || from < 0 || from >= count || to < 0 || to > count) {
        return;
    }
    std::vector<Json> before = _packs->records();
    std::vector<Json> after = before;
    // Taking the row out shifts the later ones up by one. In A B C D, from 0 to 3 becomes 2 and
    // gives B C A D; from 1 to 2 becomes 1, which is no move; from 3 to 1 stays 1 and gives A D B
    // C.
    if (from < to) {
        --to;
    }
    if (from == to) {
        return;
    }
    Json moved = after[std::size_t(from)];
    after.erase(after.begin() + from);
    after.insert(after.begin() + to, std::move(moved));
    _busy = true;
    _packs->setRecords(after);
    emit changed();
    QCoro::connect(runReorder(std::move(before), std::move(after)), this, [] {});
}

OwnedTask<void> StickerManagementState::runReorder(std::vector<Json> before, std::vector<Json> after) {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerManagementState> self(this);
    QStringList ids;
    for (const Json& pack : after) {
        ids << stickers::text(pack, "id");
    }
    // A repository that has gone counts as a failed save, so the list is rolled back and _busy
    // released.
    bool ok = current != nullptr;
    if (ok) {
        try {
            auto ordering = current->reorderStickerPacks(ids);
            co_await std::move(ordering);
        } catch (...) {
            ok = false;
        }
    }
    if (!self) {
        co_return;
    }
    if (!ok) {
        _packs->setRecords(std::move(before));
        emit snack(QString::fromUtf8(kReorderFailed));
    }
    _busy = false;
    emit changed();
}

void StickerManagementState::action(const QString& packId, const QString& value) {
    if (value == u"copy") {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(stickers::packLink(_linkOrigin, packId));
        }
        emit snack(QStringLiteral("贴纸组链接已复制"));
    } else if (value == u"remove" && !_busy) {
        _busy = true;
        emit changed();
        QCoro::connect(runRemove(packId), this, [] {});
    }
}

// The row stays until the repository call succeeds, the reverse of reorder(), so a failure needs
// no rollback.
OwnedTask<void> StickerManagementState::runRemove(QString packId) {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerManagementState> self(this);
    bool ok = current != nullptr;
    if (ok) {
        try {
            auto removing = current->installStickerPack(packId, false);
            co_await std::move(removing);
        } catch (...) {
            ok = false;
        }
    }
    if (!self) {
        co_return;
    }
    if (ok) {
        std::vector<Json> rows = _packs->records();
        rows.erase(
            std::remove_if(rows.begin(), rows.end(),
                           [&packId](const Json& pack) { return stickers::text(pack, "id") == packId; }),
            rows.end());
        _packs->setRecords(std::move(rows));
    } else {
        emit snack(QString::fromUtf8(kRemoveFailed));
    }
    _busy = false;
    emit changed();
}

// --- Emoji search ----------------------------------------------------------------------

StickerSearchState::StickerSearchState(QObject* parent)
    : QObject(parent), _matches(new StickerListModel(this)) {}

void StickerSearchState::setStickers(const QVariantList& stickers) {
    _stickers = stickers;
    filter();
}

void StickerSearchState::setQuery(const QString& query) {
    if (_query != query) {
        _query = query;
        filter();
    }
}

// Starts from the full _stickers each time, so deleting a character brings stickers back. Blank
// text lets every map entry through; other entries are skipped.
void StickerSearchState::filter() {
    const QString wanted = _query.trimmed();
    std::vector<Json> shown;
    for (const QVariant& entry : _stickers) {
        if (entry.typeId() != QMetaType::QVariantMap) {
            continue;
        }
        const Json sticker = stickers::fromVariant(entry);
        // A substring test: a sticker whose text holds two emoji is found by either, and one
        // without emoji text matches only a blank query.
        if (wanted.isEmpty() || stickers::text(sticker, "emoji").contains(wanted)) {
            shown.push_back(sticker);
        }
    }
    _matches->setRecords(std::move(shown));
    emit changed();
}

}  // namespace corvena::ui
