#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <cstdint>

namespace corvena::ui {

// The relation, followers and following columns of a user. The counts show
// even when a list is hidden; only the tap is withheld then. The view tells
// which columns have an opener (`followersOpener`, `followingOpener`) and
// calls `tapFollowers` / `tapFollowing`, which open only what may be opened.
class ProfileStatsRowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 followersCount MEMBER _followersCount NOTIFY changed)
    Q_PROPERTY(qint64 followingCount MEMBER _followingCount NOTIFY changed)
    Q_PROPERTY(bool mutual MEMBER _mutual NOTIFY changed)
    Q_PROPERTY(bool isSelf MEMBER _isSelf NOTIFY changed)
    Q_PROPERTY(bool followersHidden MEMBER _followersHidden NOTIFY changed)
    Q_PROPERTY(bool followingHidden MEMBER _followingHidden NOTIFY changed)
    Q_PROPERTY(bool followersOpener MEMBER _followersOpener NOTIFY changed)
    Q_PROPERTY(bool followingOpener MEMBER _followingOpener NOTIFY changed)
    Q_PROPERTY(QString relationValue READ relationValue NOTIFY changed)
    Q_PROPERTY(QString followersValue READ followersValue NOTIFY changed)
    Q_PROPERTY(QString followingValue READ followingValue NOTIFY changed)
    Q_PROPERTY(bool followersTappable READ followersTappable NOTIFY changed)
    Q_PROPERTY(bool followingTappable READ followingTappable NOTIFY changed)

public:
    using QObject::QObject;

    void setCounts(std::int64_t followers, std::int64_t following);
    void setRelation(bool mutual, bool isSelf);
    void setHidden(bool followers, bool following);
    void setOpeners(bool followers, bool following);

    QString relationValue() const;
    QString followersValue() const;
    QString followingValue() const;
    bool followersTappable() const { return _followersOpener && !_followersHidden; }
    bool followingTappable() const { return _followingOpener && !_followingHidden; }

    Q_INVOKABLE void tapFollowers();
    Q_INVOKABLE void tapFollowing();

signals:
    void changed();
    void openFollowers();
    void openFollowing();

private:
    qint64 _followersCount = 0;
    qint64 _followingCount = 0;
    bool _mutual = false;
    bool _isSelf = false;
    bool _followersHidden = false;
    bool _followingHidden = false;
    bool _followersOpener = false;
    bool _followingOpener = false;
};

}  // namespace corvena::ui
