#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/model/group_models.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the group preview shows and joins with, from a group or from an
// invitation.
struct GroupJoinTarget {
    QString groupId;
    QString name;
    QString description;
    QString avatarUrl;
    // Empty without an invitation.
    QString inviteToken;
    std::optional<std::int64_t> memberCount;
    bool approvalRequired = false;
    bool isMember = false;

    static GroupJoinTarget fromGroup(const model::GroupSummary& group);
    // Membership is read once from the groups the repository knows.
    static GroupJoinTarget fromInvite(const model::GroupInvitePreview& preview, const QString& token,
                                      const QList<model::GroupSummary>& groups);
};

// The compact group view in which a non-member opens, joins or asks to join
// a group. One operation at a time; a join request keeps the button off for
// the life of the dialog; after a join the next tap opens the conversation.
class GroupPreviewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through openGroupPreview")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString groupId READ groupId CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    Q_PROPERTY(QString memberLine READ memberLine CONSTANT)
    Q_PROPERTY(QObject* repository READ repositoryObject CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString action READ action NOTIFY changed)
    // "progress", "chat" or "group_add".
    Q_PROPERTY(QString actionIcon READ actionIcon NOTIFY changed)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    struct Services {
        // Shows the group's conversation in the caller's window; completes when it closes.
        std::function<QCoro::Task<void>(model::GroupSummary group)> openChat;
    };

    static constexpr const char* kJoinFailed = "暂时无法加入，请稍后重试。";

    GroupPreviewState(repository::SocialRepository* repository, GroupJoinTarget target, Services services,
                      QObject* parent = nullptr);

    const QString& name() const { return _target.name; }
    const QString& groupId() const { return _target.groupId; }
    const QString& description() const { return _target.description; }
    const QString& avatarUrl() const { return _target.avatarUrl; }
    QString memberLine() const;
    QObject* repositoryObject() const;
    QString status() const;
    QString action() const;
    QString actionIcon() const;
    bool actionEnabled() const { return !_busy && !_requested; }
    bool busy() const { return _busy; }
    bool requested() const { return _requested; }
    bool member() const { return _joined || _target.isMember; }
    QString error() const { return _error.value_or(QString()); }
    bool isOpen() const { return _open; }
    const GroupJoinTarget& target() const { return _target; }

    // The button: joins, asks or opens the conversation, as the group needs.
    Q_INVOKABLE void join();
    // The dialog went away; answers on their way change nothing.
    Q_INVOKABLE void close();

    OwnedTask<void> joinAsync();

signals:
    void changed();
    // The dialog closes (before the conversation opens).
    void closeRequested();

private:
    OwnedTask<void> openChat();
    void fail(const std::exception_ptr& failure);

    QPointer<repository::SocialRepository> _repository;
    const GroupJoinTarget _target;
    Services _services;
    bool _busy = false;
    bool _requested = false;
    bool _joined = false;
    bool _open = true;
    std::optional<QString> _error;
};

}  // namespace corvena::ui
