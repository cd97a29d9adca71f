/*
 * Keeps the state behind a page of group invitations and join requests, in a form QML can bind to.
 * The getters derive what the page shows from a few private fields, often from whether an optional
 * holds a value. QML calls invokables that return void, while the longer work is declared as
 * coroutines returning OwnedTask. Nearly every changing property shares the changed signal, so one
 * emission makes QML read them all again; the token and the dialog have signals of their own, and
 * the properties marked CONSTANT are never announced.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/links/social_links.h"
#include "core/model/group_models.h"
#include "ui/groups/group_admission_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
// Naming the class is enough here because the header holds only pointers and references to it;
// code that calls its methods needs the full definition.
class SocialRepository;
}

namespace corvena::ui {

// The page of invitations and join requests. With a group id it is the
// managers' page (invitations made and revoked, requests reviewed); without
// one it is the user's own (the join box, their requests). Loads replace both
// lists under a generation counter; actions run one at a time and re-read the
// server afterwards.
class GroupAdmissionsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through openGroupAdmissions")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool manager READ manager CONSTANT)
    Q_PROPERTY(QString tokenHint READ tokenHint CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(bool showRequests READ showRequests NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
    Q_PROPERTY(QString previewDescription READ previewDescription NOTIFY changed)
    Q_PROPERTY(QString previewMembers READ previewMembers NOTIFY changed)
    Q_PROPERTY(bool previewNeedsApproval READ previewNeedsApproval NOTIFY changed)
    Q_PROPERTY(QString createdLink READ createdLink NOTIFY changed)
    Q_PROPERTY(QString createdNote READ createdNote NOTIFY changed)
    Q_PROPERTY(bool hasMoreInvites READ hasMoreInvites NOTIFY changed)
    Q_PROPERTY(bool hasMoreRequests READ hasMoreRequests NOTIFY changed)
    Q_PROPERTY(corvena::ui::AdmissionRowsModel* invites READ inviteModel CONSTANT)
    Q_PROPERTY(corvena::ui::AdmissionRowsModel* requests READ requestModel CONSTANT)
    // The open dialog, empty when none: kind ("invite" or "confirm"), title, text, action, cancel.
    Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY dialogChanged)
    Q_PROPERTY(bool inviteApproval READ inviteApproval WRITE setInviteApproval NOTIFY dialogChanged)
    // Index into inviteDayChoices: 0, 1, 7 or 30 days.
    Q_PROPERTY(int inviteDaysIndex READ inviteDaysIndex WRITE setInviteDaysIndex NOTIFY dialogChanged)
    Q_PROPERTY(QStringList inviteDayLabels READ inviteDayLabels CONSTANT)
    Q_PROPERTY(QString inviteAction READ inviteAction NOTIFY dialogChanged)

public:
    // Callbacks through which the page reaches the window, clipboard and other pages without
    // depending on them. A std::function may be empty, and calling an empty one throws
    // std::bad_function_call.
    struct Services {
        // The window's toast.
        std::function<void(const QString& text)> notify;
        // Copies a link and reports the copy itself.
        std::function<void(const QString& link)> copyLink;
        // Takes a user id, whereas openRequester receives the id of a request; the two are not
        // interchangeable.
        std::function<void(QString userId)> openProfile;
        // Opens a group's preview sheet (the group when already fetched); completes when it closes.
        std::function<QCoro::Task<void>(QString groupId, std::optional<model::GroupSummary> group)>
            openGroupPreview;
        links::LinkOrigins origins;
    };

    // These messages are plain narrow strings, so they need no construction at startup. Convert
    // them with QString::fromUtf8, because a Latin-1 conversion would garble the Chinese text.
    static constexpr const char* kDefaultTitle = "群邀请与入群审核";
    static constexpr const char* kGone = "权限或邀请已失效，请刷新后重试。";
    static constexpr const char* kConflict = "状态已变化，请刷新确认，勿重复提交。";
    static constexpr const char* kUnconfirmed = "操作未确认成功，请刷新确认后重试。";
    static constexpr const char* kNotALink = "请粘贴 Corvena 的完整 HTTPS 群链接，或输入 @群用户名。";
    static constexpr const char* kLinkChanged = "链接已变化，请重新查找群组。";
    static constexpr const char* kRequested = "入群申请已提交，等待管理员审核。";
    static constexpr const char* kJoined = "已加入群组，返回群组列表即可开始聊天。";

    // An empty group id opens the personal page.
    GroupAdmissionsState(repository::SocialRepository* repository, QString groupId, QString title,
                         Services services, QObject* parent = nullptr);
    ~GroupAdmissionsState() override;

    // Stores the revision, starts listening and loads.
    void start();
    // The page went away: answers on their way are dropped.
    Q_INVOKABLE void close();

    const QString& title() const { return _title; }
    // Says which page this is, not what the user may do: with a group id it is true even while
    // canManage() is false. It rests on a const field, which is why the property can be CONSTANT.
    bool manager() const { return !_groupId.isEmpty(); }
    QString tokenHint() const;
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    // _loadingMore is left out, so fetching a further page does not count as blocking.
    bool blocked() const { return _busy || _loading; }
    bool loadingMore() const { return _loadingMore; }
    // False until _access holds a value; the first test also keeps the empty optional from being
    // dereferenced.
    bool canManage() const { return _access && _access->canManage(); }
    // False during a load on both pages. Afterwards the personal page gives true at once, while
    // the managers' page also needs canManage(), so a member without that right sees no requests.
    bool showRequests() const { return !_loading && (!manager() || canManage()); }
    // QML can't tell a missing error from an empty one, since both arrive as an empty string.
    QString error() const { return _error.value_or(QString()); }
    QString notice() const { return _notice.value_or(QString()); }
    const QString& token() const { return _token; }
    void setToken(const QString& text);
    bool hasPreview() const { return _preview.has_value(); }
    QString previewName() const;
    QString previewDescription() const;
    QString previewMembers() const;
    bool previewNeedsApproval() const;
    QString createdLink() const;
    QString createdNote() const;
    // The cursor itself is the flag: an engaged optional means another page exists, even if its
    // string is empty. Reset it to nullopt at the end of the list.
    bool hasMoreInvites() const { return _inviteCursor.has_value(); }
    bool hasMoreRequests() const { return _requestCursor.has_value(); }
    // The state keeps ownership, so callers must not delete the model or hold it longer than the
    // state. CONSTANT promises QML that the pointer stays the same; change the rows, not the model
    // object.
    AdmissionRowsModel* inviteModel() const { return _inviteModel.get(); }
    AdmissionRowsModel* requestModel() const { return _requestModel.get(); }
    // A reference into the state: a load replaces the list, so don't keep it, or iterators into
    // it, across an event loop turn or a co_await.
    const std::vector<model::GroupInvite>& invites() const { return _invites; }
    const std::vector<model::GroupJoinRequest>& requests() const { return _requests; }
    const std::optional<model::CreatedGroupInvite>& created() const { return _created; }
    const QVariantMap& dialog() const { return _dialog; }
    bool inviteApproval() const { return _inviteApproval; }
    void setInviteApproval(bool value);
    // A position, not a number of days: in the choices 0, 1, 7, 30 the index 2 stands for 7 days.
    int inviteDaysIndex() const { return _inviteDaysIndex; }
    void setInviteDaysIndex(int index);
    QStringList inviteDayLabels() const;
    QString inviteAction() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void createInvite();
    Q_INVOKABLE void revoke(const QString& inviteId);
    // decision: "cancel", "accept" or "decline".
    Q_INVOKABLE void actOnRequest(const QString& requestId, const QString& decision);
    Q_INVOKABLE void moreInvites();
    Q_INVOKABLE void moreRequests();
    Q_INVOKABLE void copyCreatedLink();
    Q_INVOKABLE void openRequester(const QString& requestId);
    // The join box: "查找群组" and the preview card's button.
    Q_INVOKABLE void checkToken();
    Q_INVOKABLE void join();
    // The open dialog's answer: true for its action.
    Q_INVOKABLE void answer(bool accepted);

    OwnedTask<void> load();
    OwnedTask<void> createInviteAsync();
    // Strings are taken by value because a coroutine copies its parameters into its frame; a
    // reference could dangle once the caller has gone on after the first suspension.
    OwnedTask<void> revokeAsync(QString inviteId);
    OwnedTask<void> requestActionAsync(QString requestId, QString decision);
    // One coroutine serves both lists; true picks the invitations, false the requests.
    OwnedTask<void> moreAsync(bool invitations);
    OwnedTask<void> checkTokenAsync();
    OwnedTask<void> joinAsync();

signals:
    void changed();
    void tokenChanged();
    void dialogChanged();
    void dialogAnswered(bool accepted);
    void closeRequested();

private:
    // The answer arrives through co_await, so the calling coroutine can carry on in one piece.
    // Other events run in the meantime, and state read before the question may be out of date
    // after it.
    OwnedTask<bool> ask(QVariantMap dialog);
    // Runs one server action: busy meanwhile; a failure is described and the page reloads.
    OwnedTask<void> perform(OwnedStep<GroupAdmissionsState> action);
    void repositoryChanged();
    repository::SocialRepository& repo() const;
    void showRows();
    void setError(std::optional<QString> error);
    void runQuietly(QCoro::Task<void> task);
    // Returns a copy, which stays valid when _requests is replaced during a wait.
    std::optional<model::GroupJoinRequest> requestById(const QString& id) const;
    // Takes an exception_ptr so that a failure can be carried out of its catch block; C++ forbids
    // co_await inside a handler.
    static QString describe(const std::exception_ptr& failure);

    // Not owned. The QPointer turns null when the repository is destroyed, which can happen during
    // any wait, so a check made before a co_await doesn't hold after it.
    QPointer<repository::SocialRepository> _repository;
    const QString _groupId;
    const QString _title;
    Services _services;
    links::SocialLinks _links;
    std::unique_ptr<AdmissionRowsModel> _inviteModel;
    std::unique_ptr<AdmissionRowsModel> _requestModel;

    QString _token;
    std::optional<model::GroupAccess> _access;
    std::optional<model::GroupInvitePreview> _preview;
    std::optional<QString> _previewToken;
    std::optional<model::CreatedGroupInvite> _created;
    std::vector<model::GroupInvite> _invites;
    std::vector<model::GroupJoinRequest> _requests;
    QSet<QString> _usedInviteCursors;
    QSet<QString> _usedRequestCursors;
    std::optional<QString> _inviteCursor;
    std::optional<QString> _requestCursor;
    std::optional<QString> _error;
    std::optional<QString> _notice;
    // Starts true, so before the first load blocked() is already true and showRequests() false,
    // and the page doesn't open looking like a finished, empty one.
    bool _loading = true;
    bool _busy = false;
    bool _loadingMore = false;
    bool _open = true;
    int _generation = 0;
    qint64 _groupRevision = 0;

    QVariantMap _dialog;
    bool _inviteApproval = true;
    int _inviteDaysIndex = 0;
};

}  // namespace corvena::ui
