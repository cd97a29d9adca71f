#pragma once

#include <QObject>
#include <QPointer>
#include <type_traits>

#include "core/repository/social_repository.h"

namespace corvena::repository {

// Gives the views of one window (or of a page pushed outside the window's
// tree) the current repository. Controllers get the scope through their
// constructor; QML sees it as a context property. A controller that
// watches is called back whenever the repository notifies or is replaced;
// one that reads is not.
class SocialScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository NOTIFY repositoryChanged)

public:
    explicit SocialScope(SocialRepository* repository = nullptr, QObject* parent = nullptr);

    SocialRepository* repository() const { return _repository; }
    // The scope follows the new repository; watchers are called back.
    void setRepository(SocialRepository* repository);

    // A missing scope (or one without a repository) is a programming error:
    // both throw StateException.
    static SocialRepository& read(const SocialScope* scope);
    template <typename Receiver>
    static SocialRepository& watch(SocialScope* scope, Receiver* receiver, void (Receiver::*rebuild)()) {
        SocialRepository& repository = read(scope);
        scope->addWatcher(receiver, rebuild);
        return repository;
    }

    // For views that may live outside any scope: null then.
    static SocialRepository* maybeRead(const SocialScope* scope);
    template <typename Receiver>
    static SocialRepository* maybeWatch(SocialScope* scope, Receiver* receiver, void (Receiver::*rebuild)()) {
        SocialRepository* repository = maybeRead(scope);
        if (repository) {
            scope->addWatcher(receiver, rebuild);
        }
        return repository;
    }

signals:
    void repositoryChanged();
    // The repository notified, or another repository took its place.
    void changed();

private:
    template <typename Receiver>
    void addWatcher(Receiver* receiver, void (Receiver::*rebuild)()) {
        static_assert(std::is_base_of_v<QObject, Receiver>);
        // Watching twice registers one dependency, as rebuilding does.
        connect(this, &SocialScope::changed, receiver, rebuild, Qt::UniqueConnection);
    }

    QPointer<SocialRepository> _repository;
    QMetaObject::Connection _relay;
    QMetaObject::Connection _gone;
};

}  // namespace corvena::repository
