/*
 * Holds the repository that a window's views share and passes its change signal on as the scope's
 * own. setRepository moves both connections to the new repository, and the static readers return
 * whatever pointer the scope holds at that moment.
 */
#include "core/repository/social_scope.h"

#include "core/base/errors.h"

namespace corvena::repository {

SocialScope::SocialScope(SocialRepository* repository, QObject* parent) : QObject(parent) {
    setRepository(repository);
}

void SocialScope::setRepository(SocialRepository* repository) {
    if (repository == _repository) {
        return;
    }
    // If the old connections stayed, the replaced repository would still trigger changed, and its
    // destruction would null the pointer to its successor.
    disconnect(_relay);
    disconnect(_gone);
    _repository = repository;
    if (repository) {
        _relay = connect(repository, &SocialRepository::changed, this, &SocialScope::changed);
        _gone = connect(repository, &QObject::destroyed, this, [this] {
            _repository = nullptr;
            emit repositoryChanged();
            emit changed();
        });
    }
    emit repositoryChanged();
    emit changed();
}

SocialRepository& SocialScope::read(const SocialScope* scope) {
    SocialRepository* repository = maybeRead(scope);
    if (!repository) {
        throw StateException("No SocialScope with a repository above this view");
    }
    return *repository;
}

SocialRepository* SocialScope::maybeRead(const SocialScope* scope) {
    return scope ? scope->_repository.data() : nullptr;
}

}  // namespace corvena::repository
