/*
 * Drives a sticker pack's sheet, which adds or removes the pack as a whole, and the preview of a
 * single sticker with its favourite toggle. In the sheet, a new repository or pack id goes through
 * start(), which shows the cached record and then has load() fetch a fresh one; setPack() passes
 * either on to the list model. A change to a pack or favourite runs as a coroutine that holds a
 * busy flag and checks that its object still exists after waiting.
 */
#include "ui/chat/stickers/sticker_pack_sheet_state.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/repository/social_repository.h"

namespace corvena::ui {

using stickers::Json;

StickerPackSheetState::StickerPackSheetState(QObject* parent)
    : StickerViewState(parent), _items(new StickerListModel(this)) {}

void StickerPackSheetState::repositorySet() {
    start();
}

void StickerPackSheetState::setPackId(const QString& packId) {
    if (_packId != packId) {
        _packId = packId;
        start();
    }
}

void StickerPackSheetState::setLinkOrigin(const QString& origin) {
    if (_linkOrigin != origin) {
        _linkOrigin = origin;
        emit changed();
    }
}

void StickerPackSheetState::start() {
    _error.clear();
    auto* current = repo();
    // With no repository, pack id or cached record this empties the sheet, so the previous pack's
    // stickers do not stay under the new id.
    setPack(current && !_packId.isEmpty() ? current->cachedStickerData(QStringLiteral("pack:") + _packId)
                                          : std::nullopt);
    if (current && !_packId.isEmpty()) {
        reload();
    }
}

void StickerPackSheetState::setPack(std::optional<Json> pack) {
    _pack = std::move(pack);
    // The rows are replaced before changed() goes out, because buttonText() reads the row count:
    // twelve items give "(12)" in its text.
    _items->setRecords(_pack ? stickers::maps(*_pack, "items") : std::vector<Json>{});
    emit changed();
}

QString StickerPackSheetState::title() const {
    const QString text = _pack ? stickers::text(*_pack, "title") : QString();
    return text.isEmpty() ? QStringLiteral("贴纸包") : text;
}

QString StickerPackSheetState::description() const {
    return _pack ? stickers::text(*_pack, "description") : QString();
}

bool StickerPackSheetState::installed() const {
    return _pack && stickers::flag(*_pack, "installed");
}

QString StickerPackSheetState::buttonText() const {
    if (_busy) {
        return QStringLiteral("正在保存…");
    }
    if (installed()) {
        return QStringLiteral("移除贴纸包");
    }
    return QStringLiteral("添加整套贴纸 (%1)").arg(_items->rowCount());
}

void StickerPackSheetState::reload() {
    QCoro::connect(load(), this, [] {});
}

OwnedTask<void> StickerPackSheetState::load() {
    QPointer<repository::SocialRepository> current = repo();
    if (!current) {
        co_return;
    }
    QPointer<StickerPackSheetState> self(this);
    const QString packId = _packId;
    try {
        auto loading = current->stickerPack(packId);
        Json pack = co_await std::move(loading);
        // Drops an answer that arrives after the sheet moved to another pack, so a slow earlier
        // load cannot overwrite the newer one. self is tested first, since _packId is a member.
        if (!self || _packId != packId) {
            co_return;
        }
        _error.clear();
        setPack(std::move(pack));
    } catch (...) {
        if (!self || _packId != packId) {
            co_return;
        }
        // The pack already on screen stays; only the error text joins it.
        _error = QString::fromUtf8(kLoadFailed);
        emit changed();
    }
}

void StickerPackSheetState::install() {
    if (_busy || !_pack || !repo()) {
        return;
    }
    QCoro::connect(runInstall(), this, [] {});
}

OwnedTask<void> StickerPackSheetState::runInstall() {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerPackSheetState> self(this);
    // Fixed before the wait: an installed pack gives false and is removed, any other gives true
    // and is added.
    const bool wanted = !installed();
    const QString packId = _packId;
    _busy = true;
    emit changed();
    try {
        auto changing = current->installStickerPack(packId, wanted);
        co_await std::move(changing);
        if (!self) {
            co_return;
        }
        if (_pack) {
            Json pack = *_pack;
            // Marks a copy of the shown record, so installed() follows the change without waiting
            // for the reload below.
            pack["installed"] = wanted;
            setPack(pack);
        }
        emit notice(wanted ? QStringLiteral("贴纸添加成功") : QStringLiteral("已移除贴纸包"));
        // load() handles a failed fetch itself, so a reload that fails after a successful change
        // shows kLoadFailed, not kChangeFailed. The sheet stays busy until it ends.
        auto loading = load();
        co_await std::move(loading);
    } catch (...) {
        if (!self) {
            co_return;
        }
        _error = QString::fromUtf8(kChangeFailed);
    }
    // Reached after success and failure alike, which releases the button in both cases.
    if (self) {
        _busy = false;
        emit changed();
    }
}

QString StickerPackSheetState::copyLink() {
    const QString link = stickers::packLink(_linkOrigin, _packId);
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(link);
    }
    emit snack(QStringLiteral("贴纸组链接已复制"));
    return link;
}

// --- Preview ----------------------------------------------------------------------------

void StickerPreviewState::repositorySet() {
    evaluate();
}

void StickerPreviewState::setSticker(const QVariantMap& sticker) {
    if (_sticker != sticker) {
        _sticker = sticker;
        evaluate();
    }
}

void StickerPreviewState::evaluate() {
    const auto* current = repo();
    _favorite = current && stickers::isFavorite(*current, _sticker.value(QStringLiteral("id")).toString());
    emit changed();
}

bool StickerPreviewState::personal() const {
    const QVariant value = _sticker.value(QStringLiteral("personal"));
    // Only a real boolean counts: a "personal" value of 1 or "true" as a string is not personal.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

void StickerPreviewState::toggleFavorite() {
    if (_busy || !repository()) {
        return;
    }
    QCoro::connect(runToggle(), this, [] {});
}

OwnedTask<void> StickerPreviewState::runToggle() {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerPreviewState> self(this);
    _busy = true;
    emit changed();
    // The outcome is held until busy is cleared, so handlers of done() and notice() already find
    // the toggle free.
    bool ok = true;
    try {
        auto toggling = current->favoriteSticker(_sticker.value(QStringLiteral("id")).toString(), !_favorite);
        co_await std::move(toggling);
    } catch (...) {
        ok = false;
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    emit changed();
    if (ok) {
        emit done();
    } else {
        emit notice(QString::fromUtf8(kFavoriteFailed));
    }
}

}  // namespace corvena::ui
