#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/model/group_models.h"
#include "ui/groups/group_admissions_state.h"
#include "ui/groups/group_member_list_model.h"
#include "ui/groups/group_qr_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class ChatNavigation;
class Navigator;

// One opened group page: its profile, member, administrator, permission and
// banned views share this state. Loads run one at a time under a generation
// counter; a reload asked for while something blocks it waits in a pending
// flag. Every change re-reads the server; nothing is kept of its own.
class GroupManagementState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through openGroupManagement")
    Q_PROPERTY(QString mode READ mode CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString groupId READ groupId CONSTANT)
    // The account, for the members' badges.
    Q_PROPERTY(QObject* repository READ repositoryObject CONSTANT)
    Q_PROPERTY(corvena::ui::GroupMemberListModel* members READ memberModel CONSTANT)
    Q_PROPERTY(bool accessLoaded READ accessLoaded NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(bool canSetRoles READ canSetRoles NOTIFY changed)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY changed)
    Q_PROPERTY(QString mutedNote READ mutedNote NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool showBanned READ showBanned NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool leaving READ leaving NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int memberTick READ memberTick NOTIFY memberTickChanged)
    // Every loaded member row, in server order, for the profile's members tab.
    Q_PROPERTY(QVariantList memberRows READ memberRows NOTIFY memberTickChanged)
    // Profile view.
    Q_PROPERTY(bool groupKnown READ groupKnown NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    Q_PROPERTY(QString groupInitial READ groupInitial NOTIFY changed)
    Q_PROPERTY(QString groupAvatarUrl READ groupAvatarUrl NOTIFY changed)
    Q_PROPERTY(QString countLine READ countLine NOTIFY changed)
    Q_PROPERTY(QString publicLink READ publicLink NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(bool notificationsMuted READ notificationsMuted NOTIFY changed)
    Q_PROPERTY(bool meetingEnabled READ meetingEnabled NOTIFY changed)
    Q_PROPERTY(bool moreEnabled READ moreEnabled NOTIFY changed)
    Q_PROPERTY(bool canReport READ canReport NOTIFY changed)
    // Permissions.
    Q_PROPERTY(bool permissionsVisible READ permissionsVisible NOTIFY changed)
    Q_PROPERTY(QVariantMap permissions READ permissionsView NOTIFY changed)
    Q_PROPERTY(bool allMedia READ allMedia NOTIFY changed)
    Q_PROPERTY(int slowModeSeconds READ slowModeSeconds NOTIFY changed)
    Q_PROPERTY(int slowModeIndex READ slowModeIndex NOTIFY changed)
    Q_PROPERTY(QStringList slowModeLabels READ slowModeLabels CONSTANT)
    Q_PROPERTY(bool permissionsDirty READ permissionsDirty NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    // The open question, empty when none: title, text, action, danger, checkbox.
    Q_PROPERTY(QVariantMap confirmation READ confirmation NOTIFY confirmationChanged)
    Q_PROPERTY(
        bool clearForEveryone READ clearForEveryone WRITE setClearForEveryone NOTIFY confirmationChanged)
    // Content tabs.
    Q_PROPERTY(QString section READ section NOTIFY changed)
    Q_PROPERTY(bool contentLoading READ contentLoading NOTIFY changed)
    Q_PROPERTY(QVariantList contentItems READ contentItems NOTIFY changed)
    Q_PROPERTY(QString contentEmptyText READ contentEmptyText NOTIFY changed)

public:
    // What the page calls outside itself; every member may be absent.
    struct Services {
        // The window's toast.
        std::function<void(const QString& text)> notify;
        Navigator* navigator = nullptr;
        ChatNavigation* chatNavigation = nullptr;
        std::shared_ptr<api::TimerSource> timers;
        // Opens another copy of the page (mode, title).
        std::function<void(QString mode, QString title)> subpage;
        // Opens a user's public profile seen from the group.
        std::function<void(QString userId, QString groupId)> openProfile;
        // Hands over to the group meeting (chat id, may manage); completes when it ends.
        std::function<QCoro::Task<void>(QString chatId, bool canManage)> openGroupMeeting;
        // Reads the group chat's running meeting: the "call" object or null.
        std::function<QCoro::Task<model::Json>(QString chatId)> groupCall;
        // Closes every page above the first when no shell is around.
        std::function<void()> closeToFirst;
        // Asks before opening a link outside the app.
        std::function<void(QString url)> openLink;
        // The group's public link (handle or empty, group id).
        std::function<QString(QString handle, QString groupId)> groupLink;
        // Opens the group's profile editor; `closed` runs when it goes away.
        std::function<void(std::function<void()> closed)> editProfile;
        // The admissions page's services; absent: the editor offers no admissions row.
        std::function<GroupAdmissionsState::Services()> admissionServices;
        // The report page of the group (id, name); absent where reports cannot be sent.
        std::function<QCoro::Task<void>(QString groupId, QString name)> openReport;
        // Long-lived links made for sharing, by group id.
        std::shared_ptr<std::map<QString, model::CreatedGroupInvite>> shareInvites;
    };

    static constexpr std::chrono::milliseconds kSearchDelay{280};
    static constexpr int kPageSize = 30;

    GroupManagementState(repository::SocialRepository* repository, QString groupId, QString groupName,
                         QString mode, Services services, QObject* parent = nullptr);
    ~GroupManagementState() override;

    // Stores the revision, starts listening and loads.
    void start();
    // The page went away: answers on their way are dropped.
    Q_INVOKABLE void close();

    const QString& mode() const { return _mode; }
    const QString& title() const { return _title; }
    const QString& groupId() const { return _groupId; }
    QObject* repositoryObject() const;
    GroupMemberListModel* memberModel() const { return _model.get(); }
    bool accessLoaded() const { return _access.has_value(); }
    bool canManage() const { return _access && _access->canManage(); }
    bool canSetRoles() const { return _access && _access->canSetRoles(); }
    bool isOwner() const { return _access && _access->role() == u"owner"; }
    QString mutedNote() const;
    const QString& query() const { return _query; }
    bool loading() const { return _loading; }
    bool loadingMore() const { return _loadingMore; }
    bool hasMore() const { return _nextCursor.has_value(); }
    QString error() const { return _error.value_or(QString()); }
    bool showBanned() const { return _showBanned; }
    QString emptyText() const;
    bool leaving() const { return _leaving; }
    bool busy() const { return _busy; }
    int memberTick() const { return _memberTick; }
    const std::vector<model::GroupMember>& members() const { return _members; }
    const std::optional<model::GroupAccess>& access() const { return _access; }
    bool isBusyMember(const QString& id) const { return _busyMembers.contains(id); }
    // How many loads ran; a test counts the reloads of a burst.
    int loadCount() const { return _loadCount; }

    // --- Members ------------------------------------------------------------
    Q_INVOKABLE void searchMembers(const QString& text);
    Q_INVOKABLE void more();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void reload();
    bool canManageMember(const model::GroupMember& member) const;
    // "sheet" (the member sheet opens), "profile" or "" (nothing).
    Q_INVOKABLE QString openMember(const QString& memberId);
    // The sheet's view of a member: name, avatar, rows [{key,label,tone,action}].
    Q_INVOKABLE QVariantMap memberSheet(const QString& memberId) const;
    Q_INVOKABLE void act(const QString& memberId, const QString& action);
    Q_INVOKABLE void transfer(const QString& memberId);
    OwnedTask<void> actAsync(QString memberId, QString action);
    OwnedTask<void> transferAsync(QString memberId);
    Q_INVOKABLE void openAdmins();
    Q_INVOKABLE void closeMemberSheet() { emit memberSheetCloseRequested(); }
    QVariantList memberRows() const;
    Q_INVOKABLE void openBanned();

    // --- Profile view -------------------------------------------------------
    bool groupKnown() const { return group().has_value(); }
    QString groupName() const;
    QString groupInitial() const;
    QString groupAvatarUrl() const;
    QString countLine() const;
    QString publicLink() const;
    QString description() const;
    bool notificationsMuted() const;
    bool meetingEnabled() const { return _access.has_value() && !_busy; }
    bool moreEnabled() const { return groupKnown() && !_leaving; }
    // A known group of the server-backed repository, with a report page to open.
    bool canReport() const;
    // "举报群组 · 文字与图片举证".
    Q_INVOKABLE void report();
    Q_INVOKABLE void toggleNotifications();
    // "编辑": the editor, and a reload once it closes.
    Q_INVOKABLE void editProfile();
    Q_INVOKABLE void searchGroup();
    Q_INVOKABLE void copyLink();
    // The QR card of the public link, owned by the page; nullptr without a link.
    Q_INVOKABLE corvena::ui::GroupQrState* openQrCard();
    // The "更多" sheet's entries: [{key,label,icon,danger}].
    Q_INVOKABLE QVariantList moreEntries() const;
    Q_INVOKABLE void chooseMore(const QString& key);

    // --- Leaving, clearing, the meeting -------------------------------------
    Q_INVOKABLE void leaveGroup() { runQuietly(confirmLeaveGroup(false)); }
    Q_INVOKABLE void dissolveGroup() { runQuietly(confirmLeaveGroup(true)); }
    Q_INVOKABLE void clearMessages() { runQuietly(clearMessagesAsync()); }
    Q_INVOKABLE void enterMeeting() { runQuietly(chooseCallKind()); }
    OwnedTask<void> confirmLeaveGroup(bool dissolve);
    OwnedTask<void> clearMessagesAsync();
    OwnedTask<void> chooseCallKind();
    const QVariantMap& confirmation() const { return _confirmation; }
    bool clearForEveryone() const { return _clearForEveryone; }
    void setClearForEveryone(bool value);
    // The open question's answer: true for its action, false for "取消".
    Q_INVOKABLE void answer(bool accepted);

    // --- Permissions --------------------------------------------------------
    bool permissionsVisible() const { return canManage() && _permissions.has_value(); }
    QVariantMap permissionsView() const;
    bool allMedia() const;
    int slowModeSeconds() const { return int(_slowModeSeconds); }
    int slowModeIndex() const;
    QStringList slowModeLabels() const;
    bool permissionsDirty() const { return _permissionsDirty; }
    bool saving() const { return _saving; }
    const std::optional<model::GroupMemberPermissions>& workingPermissions() const { return _permissions; }
    // key: one of the thirteen flags, or "allMedia".
    Q_INVOKABLE void setPermission(const QString& key, bool value);
    Q_INVOKABLE void chooseSlowMode(int index);
    Q_INVOKABLE void savePermissions() { runQuietly(savePermissionsAsync()); }
    OwnedTask<void> savePermissionsAsync();

    // --- Content tabs -------------------------------------------------------
    const QString& section() const { return _section; }
    bool contentLoading() const { return _contentLoading; }
    Q_INVOKABLE void selectSection(const QString& section);
    // Messages of the selected tab (at most what the tab counts).
    QList<model::Message> profileItems(const QString& section) const;
    QVariantList contentItems() const;
    QString contentEmptyText() const;
    Q_INVOKABLE void openContentLink(const QString& url);
    OwnedTask<void> loadProfileContent();

signals:
    void changed();
    void memberTickChanged();
    void confirmationChanged();
    void confirmationAnswered(bool accepted);
    // The view pushes the member sheet for this member.
    void memberSheetRequested(const QString& memberId);
    void memberSheetCloseRequested();
    void closeRequested();

private:
    struct Question {
        QString title;
        QString text;
        QString action;
        bool danger = false;
        bool checkbox = false;
    };

    OwnedTask<void> load(bool preserve = false);
    OwnedTask<void> moreAsync();
    OwnedTask<bool> ask(Question question);
    void repositoryChanged();
    void flushReload();
    bool blocked() const;
    void tick();
    void showRows();
    void notify(const QString& text);
    void runQuietly(QCoro::Task<void> task);
    void reloadIfUnblocked();
    void replaceMember(const model::GroupMember& member);
    std::optional<model::GroupMember> memberById(const QString& id) const;
    std::optional<model::GroupSummary> group() const;
    QString nameOf(const model::GroupMember& member) const;
    QString chatId() const;
    static QString failureText(const std::exception_ptr& failure, const QString& fallback);
    static QString describe(const std::exception_ptr& failure);

    QPointer<repository::SocialRepository> _repository;
    QString _groupId;
    QString _title;
    QString _mode;
    Services _services;
    std::unique_ptr<GroupMemberListModel> _model;

    std::optional<model::GroupAccess> _access;
    std::vector<model::GroupMember> _members;
    QString _query;
    QSet<QString> _usedCursors;
    QSet<QString> _busyMembers;
    std::optional<QString> _nextCursor;
    std::optional<QString> _error;
    bool _showBanned = false;
    bool _loading = false;
    bool _loadingMore = false;
    bool _loadInFlight = false;
    bool _reloadPending = false;
    bool _leaving = false;
    bool _busy = false;
    bool _open = true;
    int _generation = 0;
    qint64 _groupRevision = 0;
    int _memberTick = 0;
    int _loadCount = 0;
    std::unique_ptr<api::TimerHandle> _searchTimer;
    // The first sight of each member opened in a sheet, shown when its row is gone.
    std::map<QString, model::GroupMember> _sheetMembers;

    std::optional<model::GroupMemberPermissions> _permissions;
    std::int64_t _slowModeSeconds = 0;
    bool _permissionsDirty = false;
    bool _saving = false;

    QVariantMap _confirmation;
    bool _clearForEveryone = false;

    QString _section = QStringLiteral("members");
    bool _contentLoading = false;
};

}  // namespace corvena::ui
