#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/repository/social_repository.h"

namespace corvena::ui {

// The initial of a name: its first user-perceived character after trimming
// (a flag or an emoji sequence whole), "?" for a blank name.
QString defaultAvatarInitial(const QString& name);
// What a face without a picture shows: the trimmed label when it is not
// blank, else the initial of the name.
QString avatarFaceText(const QString& name, const QString& label = {});
// The face's font size as a share of its diameter: longer texts get a
// smaller one.
qreal avatarFaceFontScale(const QString& shown);
// The name to show for a user: the viewer's remark, else the name the
// repository knows, else the fallback; the fallback without a repository.
QString displayUserName(const repository::SocialRepository* repository, const QString& userId,
                        const QString& fallback);

// The controller of UserAvatar.qml and AppAvatar.qml: which picture to load
// and which face to show while there is none. Follows only the repository's
// avatar revision, so long lists of avatars do not rebuild on every change
// of the repository.
//
// `account` set (AppAvatar): the face shows the whole trimmed label; a blank
// label stands for the signed-in account and shows its name's initial.
// `account` unset (UserAvatar): the face shows the initial of `name`.
class UserAvatarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   inputChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY inputChanged)
    Q_PROPERTY(bool account READ account WRITE setAccount NOTIFY inputChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl WRITE setAvatarUrl NOTIFY inputChanged)
    Q_PROPERTY(QString faceText READ faceText NOTIFY faceChanged)
    Q_PROPERTY(qreal faceScale READ faceScale NOTIFY faceChanged)
    // The picture to load; empty: the face alone.
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY faceChanged)

public:
    explicit UserAvatarState(QObject* parent = nullptr);

    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString name() const { return _name; }
    void setName(const QString& name);
    QString label() const { return _label; }
    void setLabel(const QString& label);
    bool account() const { return _account; }
    void setAccount(bool account);
    QString userId() const { return _userId; }
    void setUserId(const QString& userId);
    QString avatarUrl() const { return _avatarUrl; }
    void setAvatarUrl(const QString& url);

    QString faceText() const;
    qreal faceScale() const { return avatarFaceFontScale(faceText()); }
    QString imageUrl() const;

signals:
    void inputChanged();
    void faceChanged();

private:
    template <typename T>
    void assign(T& field, const T& value);

    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _revision;
    QString _name;
    QString _label;
    bool _account = false;
    QString _userId;
    QString _avatarUrl;
};

// displayUserName for a view: rebuilds with every notification of the
// repository, since a remark may change at any time.
class UserDisplayName : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   textChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY textChanged)
    Q_PROPERTY(QString fallback READ fallback WRITE setFallback NOTIFY textChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    using QObject::QObject;

    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString userId() const { return _userId; }
    void setUserId(const QString& userId);
    QString fallback() const { return _fallback; }
    void setFallback(const QString& fallback);
    QString text() const { return displayUserName(_repository, _userId, _fallback); }

signals:
    void textChanged();

private:
    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _changed;
    QString _userId;
    QString _fallback;
};

}  // namespace corvena::ui
