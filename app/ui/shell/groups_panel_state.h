#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/model/group_models.h"
#include "ui/groups/group_management_state.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository

namespace corvena::ui {

// A group as its tile shows it.
struct GroupTile {
    QString key;  // the group id
    QString name;
    QString initials;
    QString subtitle;  // "<n> 位成员 · <description>"
    bool canManage = false;
    bool operator==(const GroupTile&) const = default;
};

class GroupTilesModel : public KeyedRowsModel<GroupTile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the contacts panel")

public:
    enum Role { GroupIdRole = Qt::UserRole + 1, NameRole, InitialsRole, SubtitleRole, CanManageRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The contacts section: the tabs "群组" (the user's groups, optionally only
// those they manage) and "个人" (the friends), the people search toggle, the
// group menu, and opening a group's or a friend's chat through the shell.
class GroupsPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    Q_PROPERTY(bool managedOnly READ managedOnly WRITE setManagedOnly NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(qreal availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(int margin READ margin NOTIFY layoutChanged)
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY layoutChanged)
    Q_PROPERTY(bool canJoinGroups READ canJoinGroups NOTIFY repositoryChanged)
    Q_PROPERTY(int repositoryGeneration READ repositoryGeneration NOTIFY repositoryChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool hasMoreGroups READ hasMoreGroups NOTIFY changed)
    Q_PROPERTY(bool loadingMoreGroups READ loadingMoreGroups NOTIFY changed)
    Q_PROPERTY(QString groupsError READ groupsError NOTIFY changed)
    Q_PROPERTY(corvena::ui::GroupTilesModel* groups READ groups CONSTANT)

public:
    static constexpr const char* kOpenFailed = "暂时无法打开聊天，请稍后重试";
    static constexpr const char* kNoManaged = "还没有创建或管理的群组";
    static constexpr const char* kNoGroups = "加入的群组会显示在这里";

    using OpenChat = std::function<void(const model::ChatPreview&)>;

    // From QML: the scope and the chat opener come with the shell.
    explicit GroupsPanelState(QObject* parent = nullptr);
    GroupsPanelState(repository::SocialScope* scope, OpenChat openChat, QObject* parent = nullptr);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);

    int tab() const { return _tab; }
    // To "群组" the people search closes.
    void setTab(int tab);
    bool managedOnly() const { return _managedOnly; }
    void setManagedOnly(bool managedOnly);
    bool searching() const { return _searching; }
    qreal availableWidth() const { return _width; }
    void setAvailableWidth(qreal width);
    // Wide from 660 px; its group grid has 3 columns from 1180 px.
    bool wide() const { return _width >= 660; }
    int margin() const { return wide() ? 22 : 16; }
    int gridColumns() const { return _width >= 1180 ? 3 : 2; }
    bool canJoinGroups() const;
    int repositoryGeneration() const { return _repositoryGeneration; }
    QString emptyText() const;
    bool hasMoreGroups() const;
    bool loadingMoreGroups() const;
    QString groupsError() const;
    GroupTilesModel* groups() const { return _groups; }

    // The header's search toggle: shows "个人" and opens or closes its search.
    Q_INVOKABLE void toggleSearch();
    // The "+" menu: "create", "join" or "discover".
    Q_INVOKABLE void chooseMenu(const QString& value);
    Q_INVOKABLE void openGroup(const QString& groupId);
    Q_INVOKABLE void manageGroup(const QString& groupId);
    Q_INVOKABLE void inviteToGroup(const QString& groupId);
    Q_INVOKABLE void editGroup(const QString& groupId);
    Q_INVOKABLE void loadMoreGroups();
    // Opens (or creates) the direct chat with a friend.
    Q_INVOKABLE void openPerson(const QString& userId);
    OwnedTask<void> openPersonChat(QString userId);
    Q_INVOKABLE void showNotice(const QString& text);

signals:
    void shellChanged();
    void changed();
    void layoutChanged();
    void repositoryChanged();
    // The keyboard focus should go (the search closed, a menu opened).
    void dropFocus();
    void notice(const QString& text);

private:
    void attach(repository::SocialScope* scope);
    void rebuild();
    std::optional<model::GroupSummary> groupById(const QString& groupId) const;
    // The group pages open on the shell's stack and report through the panel's notice.
    GroupManagementState::Services groupServices();
    OwnedTask<void> loadMore();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialScope> _scope;
    QPointer<repository::SocialRepository> _repository;
    OpenChat _openChat;
    GroupTilesModel* _groups;
    int _tab = 0;
    bool _managedOnly = false;
    bool _searching = false;
    qreal _width = 0;
    int _repositoryGeneration = 0;
    // Share links made by the editors opened from this panel.
    std::shared_ptr<std::map<QString, model::CreatedGroupInvite>> _shareInvites =
        std::make_shared<std::map<QString, model::CreatedGroupInvite>>();
};

}  // namespace corvena::ui
