/*
 * Picks the face text and picture of an avatar and the display name of a user. The free functions
 * hold the text rules; the two classes keep the inputs, compute their results on each read and
 * signal when a result may have changed. In UserAvatarState an input change emits inputChanged,
 * which the constructor passes on to faceChanged, while a new avatar revision emits faceChanged
 * alone.
 */
#include "ui/kit/user_avatar_state.h"

#include "core/base/text_length.h"

namespace corvena::ui {

QString defaultAvatarInitial(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    return text::leadingGraphemes(trimmed, 1);
}

QString avatarFaceText(const QString& name, const QString& label) {
    const QString shown = label.trimmed();
    return shown.isEmpty() ? defaultAvatarInitial(name) : shown;
}

qreal avatarFaceFontScale(const QString& shown) {
    // An empty text counts as short too. On a face 100 across, one character gets size 37 and two
    // or more get 31.
    return text::graphemeClusters(shown) <= 1 ? 0.37 : 0.31;
}

QString displayUserName(const repository::SocialRepository* repository, const QString& userId,
                        const QString& fallback) {
    if (repository == nullptr) {
        return fallback;
    }
    const QString name = repository->userName(userId, fallback);
    // The repository was given the fallback already; this covers an empty answer from it.
    return name.isEmpty() ? fallback : name;
}

UserAvatarState::UserAvatarState(QObject* parent) : QObject(parent) {
    connect(this, &UserAvatarState::inputChanged, this, &UserAvatarState::faceChanged);
}

template <typename T>
void UserAvatarState::assign(T& field, const T& value) {
    if (field == value) {
        return;
    }
    field = value;
    emit inputChanged();
}

void UserAvatarState::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    // The old connection goes first, or a repository that was replaced would go on emitting
    // faceChanged here. For the first repository there is nothing to disconnect, which does no
    // harm.
    disconnect(_revision);
    _repository = repository;
    if (repository != nullptr) {
        _revision = connect(repository, &repository::SocialRepository::avatarRevisionChanged, this,
                            &UserAvatarState::faceChanged);
    }
    emit inputChanged();
}

void UserAvatarState::setName(const QString& name) {
    assign(_name, name);
}
void UserAvatarState::setLabel(const QString& label) {
    assign(_label, label);
}
void UserAvatarState::setAccount(bool account) {
    assign(_account, account);
}
void UserAvatarState::setUserId(const QString& userId) {
    assign(_userId, userId);
}
void UserAvatarState::setAvatarUrl(const QString& url) {
    assign(_avatarUrl, url);
}

QString UserAvatarState::faceText() const {
    if (!_account) {
        return defaultAvatarInitial(_name);
    }
    const QString label = _label.trimmed();
    if (!label.isEmpty()) {
        return label;
    }
    // A destroyed repository reads as null through the QPointer; the name is then empty and the
    // face shows "?".
    return defaultAvatarInitial(_repository ? _repository->accountName() : QString());
}

QString UserAvatarState::imageUrl() const {
    if (_repository == nullptr) {
        return {};
    }
    // An empty url is passed on as none, and an answer of none becomes the empty string, which
    // leaves the face alone.
    const std::optional<QString> url = _avatarUrl.isEmpty() ? std::nullopt : std::optional(_avatarUrl);
    return _repository->resolveUserAvatarUrl(_userId, url).value_or(QString());
}

void UserDisplayName::setRepository(repository::SocialRepository* repository) {
    if (_repository == repository) {
        return;
    }
    disconnect(_changed);
    _repository = repository;
    if (repository != nullptr) {
        _changed =
            connect(repository, &repository::SocialRepository::changed, this, &UserDisplayName::textChanged);
    }
    emit textChanged();
}

void UserDisplayName::setUserId(const QString& userId) {
    if (_userId != userId) {
        _userId = userId;
        emit textChanged();
    }
}

void UserDisplayName::setFallback(const QString& fallback) {
    if (_fallback != fallback) {
        _fallback = fallback;
        emit textChanged();
    }
}

}  // namespace corvena::ui
