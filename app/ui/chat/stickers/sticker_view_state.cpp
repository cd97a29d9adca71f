/*
 * Keeps the repository behind the sticker views and runs repositorySet() only when the pointer
 * differs; repo() gives null for any other object type.
 */
#include "ui/chat/stickers/sticker_view_state.h"

#include "core/repository/social_repository.h"

namespace corvena::ui {

void StickerViewState::setRepository(QObject* repository) {
    if (_repository != repository) {
        _repository = repository;
        repositorySet();
    }
}

repository::SocialRepository* StickerViewState::repo() const {
    return qobject_cast<repository::SocialRepository*>(_repository.data());
}

}  // namespace corvena::ui
