#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/social_models.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The compact summary of a public profile that links and codes open before
// the full page: face, name, handle, bio, counts, and the way on to the
// profile and its relationship lists. Every way on closes the dialog first.
class UserPreviewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through openUserPreview")
    Q_PROPERTY(QObject* repository READ repositoryObject CONSTANT)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString handleLine READ handleLine CONSTANT)
    Q_PROPERTY(QString bio READ bio CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    Q_PROPERTY(qint64 followers READ followers CONSTANT)
    Q_PROPERTY(qint64 following READ following CONSTANT)
    Q_PROPERTY(bool mutual READ mutual CONSTANT)
    Q_PROPERTY(bool isSelf READ isSelf CONSTANT)
    Q_PROPERTY(bool followersHidden READ followersHidden CONSTANT)
    Q_PROPERTY(bool followingHidden READ followingHidden CONSTANT)

public:
    struct Services {
        std::function<QCoro::Task<void>(QString userId)> openProfile;
        // No user id: the account's own lists.
        std::function<QCoro::Task<void>(model::RelationshipList list, std::optional<QString> userId)>
            openRelationships;
    };

    UserPreviewState(repository::SocialRepository* repository, model::PublicUserProfile profile,
                     Services services, QObject* parent = nullptr);

    QObject* repositoryObject() const;
    const QString& userId() const { return _profile.id(); }
    // The viewer's remark when one is set.
    QString name() const;
    QString handleLine() const;
    QString bio() const;
    QString avatarUrl() const { return _profile.avatarUrl().value_or(QString()); }
    qint64 followers() const { return _profile.followersCount(); }
    qint64 following() const { return _profile.followingCount(); }
    bool mutual() const { return _profile.relationship().mutual(); }
    bool isSelf() const { return _profile.isSelf(); }
    bool followersHidden() const { return _profile.followersHidden(); }
    bool followingHidden() const { return _profile.followingHidden(); }
    const model::PublicUserProfile& profile() const { return _profile; }

    Q_INVOKABLE void openProfile();
    Q_INVOKABLE void openFollowers();
    Q_INVOKABLE void openFollowing();
    Q_INVOKABLE void close();

signals:
    void closeRequested();

private:
    void openList(model::RelationshipList list);

    QPointer<repository::SocialRepository> _repository;
    const model::PublicUserProfile _profile;
    Services _services;
    bool _open = true;
};

}  // namespace corvena::ui
