/*
 * Keeps the sticker panel's current section and decides what fills it. Selecting a pack or
 * changing the repository shows cached data first, then a coroutine fetches it anew. Results land
 * in _catalog or _pack; rebuild() turns these into the model's records and emits changed(), the
 * signal on which body(), sections() and suggestions() are read again. Late answers are dropped,
 * catalogue loads by _loadGeneration and pack loads by comparing their id with _section.
 */
#include "ui/chat/stickers/sticker_panel_state.h"

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

using stickers::Json;

StickerPanelState::StickerPanelState(QObject* parent)
    : QObject(parent), _stickers(new StickerListModel(this)) {}

StickerPanelState::~StickerPanelState() {
    ++_loadGeneration;
    disconnect(_listening);
}

QObject* StickerPanelState::repository() const {
    return _repository;
}

repository::SocialRepository* StickerPanelState::repo() const {
    return qobject_cast<repository::SocialRepository*>(_repository.data());
}

// State from the old repository is cleared before anything is shown from the new one. Raising
// _loadGeneration cuts off a catalogue load still running, and going back to "recent" does the
// same for a pack load, whose id no longer equals _section.
void StickerPanelState::setRepository(QObject* repository) {
    if (_repository == repository) {
        return;
    }
    disconnect(_listening);
    _repository = repository;
    ++_loadGeneration;
    _pack.reset();
    _section = QStringLiteral("recent");
    _error.clear();
    _catalog.reset();
    if (auto* current = repo()) {
        _catalog = current->cachedStickerData(QStringLiteral("catalog:"));
        _listening =
            connect(current, &repository::SocialRepository::changed, this, [this] { catalogChanged(); });
    }
    rebuild();
    emit repositoryChanged();
    reload();
}

bool StickerPanelState::canCreate() const {
    return qobject_cast<repository::server::ApiSocialRepository*>(_repository.data()) != nullptr;
}

// An empty cache leaves the present catalogue in place and an equal one is ignored, so a signal
// without a new catalogue does not rebuild the section.
void StickerPanelState::catalogChanged() {
    if (auto* current = repo()) {
        if (auto cached = current->cachedStickerData(QStringLiteral("catalog:"))) {
            if (!_catalog || *_catalog != *cached) {
                _catalog = std::move(cached);
                rebuild();
            }
        }
    }
}

void StickerPanelState::reload() {
    QCoro::connect(load(), this, [] {});
}

// A failed refresh keeps the old _catalog, so the panel goes on showing it beside the error text.
// rebuild() runs on both outcomes, since it also announces the new _error.
OwnedTask<void> StickerPanelState::load() {
    QPointer<repository::SocialRepository> current = repo();
    if (!current) {
        co_return;
    }
    const int generation = ++_loadGeneration;
    QPointer<StickerPanelState> self(this);
    try {
        auto loading = current->stickerCatalog();
        Json catalog = co_await std::move(loading);
        if (!self || generation != _loadGeneration) {
            co_return;
        }
        _catalog = std::move(catalog);
        _error.clear();
    } catch (...) {
        if (!self || generation != _loadGeneration) {
            co_return;
        }
        _error = QString::fromUtf8(kCatalogFailed);
    }
    rebuild();
}

// A key other than "recent" and "favorites" is taken as a pack id. _pack is emptied first so that
// another pack's stickers do not appear under the new section; without a cached pack body() gives
// "spinner" until loadPack() delivers.
void StickerPanelState::select(const QString& section) {
    _section = section;
    _pack.reset();
    const bool pack = section != u"recent" && section != u"favorites";
    if (pack) {
        if (auto* current = repo()) {
            _pack = current->cachedStickerData(QStringLiteral("pack:") + section);
        }
    }
    rebuild();
    if (pack) {
        QCoro::connect(loadPack(section), this, [] {});
    } else {
        reload();
    }
}

OwnedTask<void> StickerPanelState::loadPack(QString packId) {
    QPointer<repository::SocialRepository> current = repo();
    if (!current) {
        co_return;
    }
    QPointer<StickerPanelState> self(this);
    try {
        auto loading = current->stickerPack(packId);
        Json pack = co_await std::move(loading);
        // An answer for pack A is dropped while B is selected, but accepted if the user has come
        // back to A by then.
        if (!self || _section != packId) {
            co_return;
        }
        _pack = std::move(pack);
        _error.clear();
    } catch (...) {
        if (!self || _section != packId) {
            co_return;
        }
        _error = QString::fromUtf8(kPackFailed);
    }
    rebuild();
}

void StickerPanelState::created() {
    _section = QStringLiteral("favorites");
    _pack.reset();
    catalogChanged();
    // Needed besides catalogChanged(), which does not rebuild when the cache is unchanged; the
    // switch to favourites would then stay unseen until the load ends.
    rebuild();
    reload();
}

void StickerPanelState::choose(const QVariantMap& sticker) {
    emit chosen(sticker);
}

// Installed packs follow the two fixed entries in catalogue order; a pack whose cover is not an
// object gets an invalid QVariant.
QVariantList StickerPanelState::sections() const {
    QVariantList list;
    const auto entry = [this](const QString& key, const QString& label, const QString& icon,
                              const QVariant& cover) {
        return QVariantMap{{QStringLiteral("key"), key},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), icon},
                           {QStringLiteral("cover"), cover},
                           {QStringLiteral("selected"), key == _section}};
    };
    list << entry(QStringLiteral("recent"), QStringLiteral("最近使用"), QStringLiteral("history"),
                  QVariant());
    list << entry(QStringLiteral("favorites"), QStringLiteral("收藏贴纸"), QStringLiteral("bookmark_border"),
                  QVariant());
    if (_catalog) {
        for (const Json& pack : stickers::maps(*_catalog, "packs")) {
            if (!stickers::flag(pack, "installed")) {
                continue;
            }
            const auto cover = pack.find("cover");
            list << entry(
                stickers::text(pack, "id"), stickers::text(pack, "title"), QString(),
                cover != pack.end() && cover->is_object() ? stickers::toVariant(*cover) : QVariant());
        }
    }
    return list;
}

// The order of the tests matters: an empty model tells nothing until the catalogue, and for a pack
// section the pack too, has arrived. A loaded pack without stickers gives "suggestions", as an
// empty recent list does.
QString StickerPanelState::body() const {
    const bool pack = _section != u"recent" && _section != u"favorites";
    if (!_catalog || (pack && !_pack)) {
        return QStringLiteral("spinner");
    }
    if (!_stickers->records().empty()) {
        return QStringLiteral("grid");
    }
    return _section == u"favorites" ? QStringLiteral("favorites-empty") : QStringLiteral("suggestions");
}

// With 6 official packs not yet installed the first 4 are returned, each with at most its first 4
// previews. Before a catalogue is there the list is empty.
QVariantList StickerPanelState::suggestions() const {
    QVariantList list;
    if (!_catalog) {
        return list;
    }
    for (const Json& pack : stickers::maps(*_catalog, "packs")) {
        if (list.size() >= kMaxSuggestions) {
            break;
        }
        if (stickers::flag(pack, "official") && !stickers::flag(pack, "installed")) {
            QVariantList previews;
            for (const Json& preview : stickers::maps(pack, "previews")) {
                if (previews.size() < 4) {
                    previews << stickers::toVariant(preview);
                }
            }
            list << QVariantMap{{QStringLiteral("id"), stickers::text(pack, "id")},
                                {QStringLiteral("title"), stickers::text(pack, "title")},
                                {QStringLiteral("previews"), previews}};
        }
    }
    return list;
}

QVariantList StickerPanelState::sectionStickers() const {
    QVariantList list;
    for (const Json& sticker : _stickers->records()) {
        list << stickers::toVariant(sticker);
    }
    return list;
}

void StickerPanelState::rebuild() {
    std::vector<Json> shown;
    if (_section == u"recent" || _section == u"favorites") {
        if (_catalog) {
            shown = stickers::maps(*_catalog, _section == u"recent" ? "recent" : "favorites");
        }
    } else if (_pack) {
        shown = stickers::maps(*_pack, "items");
    }
    // The model is filled before the signal, because body() reads it. changed() goes out even for
    // equal records, as the section or the error may be new.
    _stickers->setRecords(std::move(shown));
    emit changed();
}

}  // namespace corvena::ui
