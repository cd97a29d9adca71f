#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/payments/json_text.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"

namespace corvena::payments {
class MembershipBadgeCaches;
}

namespace corvena::ui {

class MembershipPassSheetState;

// The controller of MembershipBadge.qml: which tier one user's badge shows. Asks the
// server through the repository's badge caches (one request per user and 120 s), keeps
// the answer current with a refresh timer while the app is in the foreground, and lets
// the account's own badge go the moment its membership ends. Only the server-backed
// repository asks; without one, or with the local one, no badge shows.
class MembershipBadgeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   inputChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY inputChanged)
    // False while the app is not in the resumed state: no refresh then.
    Q_PROPERTY(bool foreground READ foreground WRITE setForeground NOTIFY foregroundChanged)
    Q_PROPERTY(QString tier READ tier NOTIFY tierChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY tierChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY tierChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)
    // The identity sheet while it is shown, and the avatar it shows.
    Q_PROPERTY(QObject* passSheet READ passSheet NOTIFY passSheetChanged)
    Q_PROPERTY(QString sheetAvatarUrl READ sheetAvatarUrl NOTIFY passSheetChanged)

public:
    explicit MembershipBadgeState(QObject* parent = nullptr);
    ~MembershipBadgeState() override;

    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString userId() const { return _userId; }
    void setUserId(const QString& userId);
    QString userName() const { return _userName; }
    void setUserName(const QString& name);
    bool foreground() const { return _foreground; }
    void setForeground(bool foreground);
    QString tier() const { return _tier; }
    bool shown() const;
    QString tooltip() const;
    bool opening() const { return _opening; }
    bool loading() const { return _loading; }
    // The delay of the running refresh timer, or -1 without one (for tests).
    int refreshDelayMs() const { return _refresh.isActive() ? _refresh.interval() : -1; }

    void setClock(std::shared_ptr<const Clock> clock) { _clock = std::move(clock); }

    QObject* passSheet() const;
    QString sheetAvatarUrl() const { return _sheetAvatarUrl; }

    // A tap on the badge: checks with the server that the membership still holds, then
    // shows the identity sheet, from which the viewer may go on to the membership centre
    // (through the account's PaymentPages). One at a time; only for the server-backed
    // repository.
    Q_INVOKABLE void open();

    static constexpr const char* kNoMembership = "该用户当前没有有效会员";
    static constexpr const char* kIdentityFailed = "会员详情暂时无法读取，请重试";

signals:
    void inputChanged();
    void foregroundChanged();
    void tierChanged();
    void openingChanged();
    void passSheetChanged();

private:
    void restart();
    void load();
    OwnedTask<void> loadAsync();
    OwnedTask<void> showIdentity();
    // The sheet's answer: true to open the membership centre; false when closed otherwise.
    OwnedTask<bool> showSheet(payments::Json tier, payments::Json tiers, std::optional<QString> expiry,
                              QString avatarUrl);
    void endOpening();
    void toast(const QString& text);
    void show(const QString& tier);
    bool own() const;
    payments::MembershipBadgeCaches* caches() const;

    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _revision;
    QString _userId;
    QString _userName;
    QString _tier = QStringLiteral("free");
    bool _foreground = true;
    bool _loading = false;
    bool _opening = false;
    QPointer<MembershipPassSheetState> _passSheet;
    QString _sheetAvatarUrl;
    QTimer _refresh;
    std::shared_ptr<const Clock> _clock = Clock::system();
};

// The name a MemberName shows: the viewer's remark, else the known display name, else
// the given name; follows the repository's entity revision.
class MemberNameState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository WRITE setRepository NOTIFY
                   inputChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputChanged)
    Q_PROPERTY(QString shownName READ shownName NOTIFY shownNameChanged)

public:
    explicit MemberNameState(QObject* parent = nullptr);

    repository::SocialRepository* repository() const { return _repository; }
    void setRepository(repository::SocialRepository* repository);
    QString userId() const { return _userId; }
    void setUserId(const QString& userId);
    QString name() const { return _name; }
    void setName(const QString& name);
    QString shownName() const { return _shownName; }

signals:
    void inputChanged();
    void shownNameChanged();

private:
    void update();

    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _revision;
    QString _userId;
    QString _name;
    QString _shownName;
};

}  // namespace corvena::ui
