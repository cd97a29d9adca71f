/*
 * Reads a picked image into memory and sends it to the server repository as a new personal
 * sticker. Picking and saving exclude each other through two flags that canSave also checks. A
 * good pick replaces the bytes and the request key together, and save passes both to the
 * coroutine's request. Results reach the page as finished or as a notice.
 */
#include "ui/chat/stickers/sticker_create_state.h"

#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/chat/intake/file_intake.h"

namespace corvena::ui {

namespace {

// Gives null for a null object and for a repository of another type, so callers can test both
// cases at once.
repository::server::ApiSocialRepository* serverRepo(QObject* object) {
    return qobject_cast<repository::server::ApiSocialRepository*>(object);
}

}  // namespace

// newKey reads _clock, so _clock must stay declared before _key in the class; members are
// initialised in that order.
StickerCreateState::StickerCreateState(QObject* parent) : StickerViewState(parent), _key(newKey()) {}

QString StickerCreateState::newKey() const {
    return api::createIdempotencyKey(QStringLiteral("create-sticker"), *_clock);
}

void StickerCreateState::repositorySet() {
    emit changed();
}

bool StickerCreateState::available() const {
    return serverRepo(repository()) != nullptr;
}

void StickerCreateState::beginPick() {
    if (_picking || _saving) {
        return;
    }
    _picking = true;
    emit changed();
}

void StickerCreateState::cancelPick() {
    _picking = false;
    emit changed();
}

void StickerCreateState::picked(const QUrl& file) {
    if (_saving) {
        return;
    }
    std::vector<repository::AttachmentDraft> drafts;
    QString failure;
    try {
        drafts = media::readDropItems({file.isLocalFile() ? file.toLocalFile() : file.toString()});
        const repository::AttachmentDraft* draft = drafts.empty() ? nullptr : &drafts.front();
        const qint64 size = draft ? draft->size() : 0;
        // Accepts sizes from 1 byte up to and including kMaxBytes. The refusal is thrown so that
        // it ends in the same handling as the intake's own.
        if (!draft || draft->kind != u"image" || size < 1 || size > kMaxBytes || !draft->bytes) {
            throw api::ApiException(400, QString::fromUtf8(kTooLarge));
        }
        // Reached only after all checks, so a refused pick leaves the previous image and its key
        // in place.
        _bytes = *draft->bytes;
        _key = newKey();
    } catch (const api::ApiException& refused) {
        failure = refused.message();
    } catch (const media::IntakeRefused& refused) {
        // The intake refuses files over 10 MiB and empty ones in its own words.
        failure = QString::fromUtf8(kTooLarge);
    } catch (...) {
        failure = QString::fromUtf8(kReadFailed);
    }
    // Only images are read into memory; other drafts name the picked file itself.
    _picking = false;
    emit changed();
    if (!failure.isEmpty()) {
        emit notice(failure);
    }
}

void StickerCreateState::save() {
    if (!canSave() || !serverRepo(repository())) {
        return;
    }
    // Set before the coroutine starts, so a second save is refused by canSave and a new pick by
    // picked.
    _saving = true;
    emit changed();
    QCoro::connect(runSave(), this, [] {});
}

OwnedTask<void> StickerCreateState::runSave() {
    QPointer<repository::server::ApiSocialRepository> current = serverRepo(repository());
    QPointer<StickerCreateState> self(this);
    QString failure;
    try {
        auto creating = current->createPersonalSticker(_bytes, _key);
        co_await std::move(creating);
    } catch (const api::ApiException& refused) {
        // A refusal from the API has a definite reason to show. After any other exception the
        // outcome is unknown, and the untouched bytes and key let the user repeat the request.
        failure = refused.message();
    } catch (...) {
        failure = QString::fromUtf8(kUncertain);
    }
    // The page may have closed during the request; then no member may be touched and nobody is
    // left to tell.
    if (!self) {
        co_return;
    }
    _saving = false;
    emit changed();
    if (failure.isEmpty()) {
        emit finished();
    } else {
        emit notice(failure);
    }
}

}  // namespace corvena::ui
