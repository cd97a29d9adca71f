/*
 * Holds editable copies of the account's name, handle and bio and writes them back through the
 * repository. The setters change the copies, and views read everything again on the one changed
 * signal. saveAsync validates, then either goes on to finishSave or stops with the confirm
 * question open, where answerConfirm takes over. The busy flag covers that whole path, the open
 * question included, and keeps a second save or pickFile from starting. The editor can go away
 * during a request, so checkHandle and finishSave test a QPointer to it before touching members
 * again.
 */
#include "ui/profile/profile_editor_state.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/api/api_exceptions.h"
#include "core/model/profile_limits.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

// Accepts capitals because the handle is lowercased before it is sent: "Ab_1" passes here and goes
// out as "ab_1". The lowercase pattern below is for text already converted.
const QRegularExpression& fieldHandlePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{3,32}$"));
    return pattern;
}

const QRegularExpression& modelHandlePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{3,32}$"));
    return pattern;
}

// Needs non-null bytes. pick stores only drafts that passed isSupportedImage, so whatever does not
// start as a PNG is a JPEG here.
QString dataAddress(const repository::AttachmentDraft& draft) {
    const QByteArray& bytes = *draft.bytes;
    const char* type = bytes.startsWith("\x89PNG") ? "image/png" : "image/jpeg";
    return QStringLiteral("data:%1;base64,").arg(QLatin1String(type)) + QString::fromLatin1(bytes.toBase64());
}

}  // namespace

ProfileEditorState::ProfileEditorState(repository::SocialRepository* repository,
                                       std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), _repository(repository), _clock(clock ? std::move(clock) : Clock::system()) {
    // The fields are copied once. A later change of the repository makes views read the getters
    // again, but it does not overwrite what the user has typed.
    if (_repository) {
        _name = _repository->accountName();
        _handle = _repository->accountHandle().value_or(QString());
        _bio = _repository->profileBio().value_or(QString());
        _nextHandleChange = _repository->handleNextChangeAt();
        connect(_repository, &repository::SocialRepository::changed, this, &ProfileEditorState::changed);
    }
}

ProfileEditorState::~ProfileEditorState() = default;

void ProfileEditorState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "profile editor");
}

// --- Fields ------------------------------------------------------------------------

void ProfileEditorState::setName(const QString& name) {
    // The cut counts UTF-16 units. With 80 held and 81 typed, the first 80 are kept and the signal
    // makes the field read them back.
    if (name != _name) {
        _name = name.left(80);
        emit changed();
    }
}

void ProfileEditorState::setHandle(const QString& handle) {
    if (handle == _handle) {
        return;
    }
    _handle = handle;
    ++_handleEdits;
    _taken = false;
    emit changed();
}

void ProfileEditorState::setBio(const QString& bio) {
    if (bio != _bio && !model::profileBioValidationError(bio)) {
        _bio = bio;
    }
    // A refused edit reads the held text back into the field.
    emit changed();
}

// Without a known change time the handle is free, and it is free again at the very moment the time
// is reached.
bool ProfileEditorState::handleLocked() const {
    return _nextHandleChange && _nextHandleChange->toUtc() > _clock->now();
}

QString ProfileEditorState::formatDate(const IsoTime& time) {
    return time.toLocal().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString ProfileEditorState::handleSupport() const {
    if (handleLocked()) {
        return QStringLiteral("下次可修改：") + formatDate(*_nextHandleChange);
    }
    if (_taken) {
        return QStringLiteral("该用户名已被占用，换一个试试");
    }
    return QStringLiteral("3–32 位字母、数字或下划线；每 30 天可修改一次");
}

QString ProfileEditorState::bioCounter() const {
    return QString::number(model::profileBioCharacterCount(_bio)) + QStringLiteral(" / 200 · 换行 ") +
           QString::number(model::profileBioLineBreakCount(_bio)) + QStringLiteral(" / 3");
}

// The limits themselves still fit: 200 characters with 3 line breaks is not over, 201 characters
// or 4 breaks is.
bool ProfileEditorState::bioCounterOver() const {
    return model::profileBioCharacterCount(_bio) > 200 || model::profileBioLineBreakCount(_bio) > 3;
}

bool ProfileEditorState::canPick() const {
    return !_busy && _repository && _repository->supportsImageUpload();
}

QString ProfileEditorState::avatarSource() const {
    if (_avatar) {
        return dataAddress(*_avatar);
    }
    return _repository ? _repository->avatarUrl().value_or(QString()) : QString();
}

QString ProfileEditorState::backgroundSource() const {
    if (_background) {
        return dataAddress(*_background);
    }
    return _repository ? _repository->backgroundUrl().value_or(QString()) : QString();
}

QString ProfileEditorState::accountName() const {
    return _repository ? _repository->accountName() : QString();
}

void ProfileEditorState::setBusy(bool busy) {
    _busy = busy;
    emit changed();
}

// --- Availability ------------------------------------------------------------------

OwnedTask<void> ProfileEditorState::checkHandle() {
    const QPointer<ProfileEditorState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    const QString candidate = _handle.trimmed().toLower();
    // Nothing is asked for a handle that is locked, empty, malformed or already the account's own.
    // A taken mark left from before is cleared, as it would otherwise block the save.
    if (!repo || handleLocked() || candidate.isEmpty() ||
        candidate == repo->accountHandle().value_or(QString()) ||
        !modelHandlePattern().match(candidate).hasMatch()) {
        if (_taken) {
            _taken = false;
            emit changed();
        }
        co_return;
    }
    // Remembers the edit count at the time of asking. If it was 5 and the user types one more
    // letter, it is 6 when the answer comes, and the answer is ignored.
    const qint64 asked = _handleEdits;
    _checking = true;
    emit changed();
    try {
        auto checking = repo->checkHandleAvailable(candidate);
        const model::Json answer = co_await std::move(checking);
        // An answer is about the text it was asked for: an edit since drops it.
        if (self && _handleEdits == asked) {
            const auto available = answer.find("available");
            // Only an explicit true frees the handle; an answer where "available" is missing or
            // not a boolean marks it as taken.
            _taken = !(available != answer.end() && available->is_boolean() && available->get<bool>());
        }
    } catch (const std::exception&) {
        // A failed check says nothing about the handle.
    }
    if (self) {
        _checking = false;
        emit changed();
    }
}

// --- Pictures ------------------------------------------------------------------------

bool ProfileEditorState::isSupportedImage(const repository::AttachmentDraft& draft) {
    // Looks at the leading signature bytes alone, not at the file name or whether the rest
    // decodes. The size tests come first, so short or empty data is refused.
    if (!draft.bytes) {
        return false;
    }
    const QByteArray& bytes = *draft.bytes;
    return (bytes.size() >= 8 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) ||
           (bytes.size() >= 3 && bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3)));
}

// No draft means nothing was chosen, and the held picture stays. A new picture resets its uploaded
// flag, without which finishSave would skip it after an earlier upload.
void ProfileEditorState::pick(std::optional<repository::AttachmentDraft> draft, bool avatar) {
    if (!draft) {
        return;
    }
    if (!isSupportedImage(*draft)) {
        _error = QString::fromUtf8(kPictureUnreadable);
        emit changed();
        return;
    }
    if (avatar) {
        _avatar = std::move(draft);
        _avatarUploaded = false;
    } else {
        _background = std::move(draft);
        _backgroundUploaded = false;
    }
    emit changed();
}

void ProfileEditorState::pickFile(const QUrl& file, bool avatar) {
    if (_busy || !canPick()) {
        return;
    }
    QFile source(file.toLocalFile());
    // An address that is not a local file gives an empty path, which fails to open and ends in the
    // same message as a file over 10485760 bytes.
    if (!source.open(QIODevice::ReadOnly) || source.size() > 10 * 1024 * 1024) {
        _error = QString::fromUtf8(kPictureUnreadable);
        emit changed();
        return;
    }
    repository::AttachmentDraft draft;
    draft.name = QFileInfo(source.fileName()).fileName();
    draft.kind = QStringLiteral("image");
    draft.bytes = source.readAll();
    pick(std::move(draft), avatar);
}

// --- Saving --------------------------------------------------------------------------

bool ProfileEditorState::validate() {
    // All three errors are worked out before returning, so the user sees every faulty field at
    // once and corrected ones lose their message.
    _nameError = _name.trimmed().isEmpty() ? QStringLiteral("请输入显示名称") : QString();
    _handleError = fieldHandlePattern().match(_handle.trimmed()).hasMatch()
                       ? QString()
                       : QStringLiteral("用户名需为 3–32 位字母、数字或下划线");
    _bioError = model::profileBioValidationError(_bio).value_or(QString());
    emit changed();
    return _nameError.isEmpty() && _handleError.isEmpty() && _bioError.isEmpty();
}

// An API error shows its own message; for other failures the repository's persistence error is
// preferred over the general text. It emits nothing itself, so the caller's setBusy(false) is what
// makes the error visible.
void ProfileEditorState::fail(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        _error = error.message();
    } catch (...) {
        const std::optional<QString> persistence =
            _repository ? _repository->persistenceError() : std::nullopt;
        _error = persistence.value_or(QString::fromUtf8(kSaveFailed));
    }
}

OwnedTask<void> ProfileEditorState::saveAsync() {
    // validate stands last because it rewrites the field errors, which a save that is already
    // running or waiting for its answer must not do.
    if (_busy || _confirmOpen || !_repository || !validate()) {
        co_return;
    }
    _error.reset();
    setBusy(true);
    // Relies on the mark from the last availability check and sends no new request.
    if (_taken) {
        _error = QString::fromUtf8(kHandleTaken);
        setBusy(false);
        co_return;
    }
    const QString handle = _handle.trimmed().toLower();
    // Compares the normalized text: " Ming " against the account's "ming" is no change and asks
    // nothing. While the handle is locked, a differing text is passed over and the rest is still
    // saved.
    if (!handleLocked() && handle != _repository->accountHandle().value_or(QString())) {
        // Nothing is sent before the user agreed to the new handle.
        _confirmOpen = true;
        emit changed();
        co_return;
    }
    auto finishing = finishSave(false);
    co_await std::move(finishing);
}

// The save is still marked busy while the question is open, so declining has to release it.
// Agreeing keeps it set until finishSave ends. A second answer finds the question closed and does
// nothing.
void ProfileEditorState::answerConfirm(bool yes) {
    if (!_confirmOpen) {
        return;
    }
    _confirmOpen = false;
    if (!yes) {
        setBusy(false);
        return;
    }
    emit changed();
    detach(finishSave(true));
}

OwnedTask<void> ProfileEditorState::finishSave(bool changeHandle) {
    const QPointer<ProfileEditorState> self(this);
    const QPointer<repository::SocialRepository> repo = _repository;
    try {
        if (_avatar && !_avatarUploaded && repo) {
            auto uploading = repo->uploadProfileImage(*_avatar, QStringLiteral("avatar"));
            co_await std::move(uploading);
            if (!self) {
                co_return;
            }
            // Set only after the upload has finished. If it throws, the flag stays false and the
            // next save sends the picture again.
            _avatarUploaded = true;
        }
        if (_background && !_backgroundUploaded && repo) {
            auto uploading = repo->uploadProfileImage(*_background, QStringLiteral("background"));
            co_await std::move(uploading);
            if (!self) {
                co_return;
            }
            _backgroundUploaded = true;
        }
        if (!repo) {
            // Thrown so that a vanished repository takes the same way out as a failed request: the
            // error text is set and busy is released.
            throw std::runtime_error("the account is gone");
        }
        if (changeHandle) {
            auto changing = repo->changeHandle(_handle.trimmed().toLower());
            co_await std::move(changing);
            if (!self) {
                co_return;
            }
        }
        // The avatar address is read here, after any new avatar has been uploaded, not when the
        // save began.
        auto updating = repo->updateProfile(_name, _bio, repo->avatarUrl());
        co_await std::move(updating);
        if (!self) {
            co_return;
        }
        setBusy(false);
        emit notice(QString::fromUtf8(kSaved));
        emit closeRequested();
        co_return;
    } catch (...) {
        // Pictures already uploaded keep their flags and the fields keep their text, so saving
        // again resumes with what is left.
        if (self) {
            fail(std::current_exception());
        }
    }
    if (self) {
        setBusy(false);
    }
}

}  // namespace corvena::ui
