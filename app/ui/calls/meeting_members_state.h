/*
 * Offers the members overlay to QML as one state object with two list models, one for the members
 * and one for raised hands. QML reads the properties, which share the single signal changed, and
 * calls the invokable methods; the models report their rows through their own signals. What the
 * state needs from its surroundings comes in through MeetingMembersServices. Searches and actions
 * are started as tasks, so the methods that start them return before an answer is there.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/timer_source.h"
#include "core/calls/call_controller.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
// Declared only, as this header stores just a pointer; code that calls the policy needs its full
// definition.
class MeetingPolicy;
}

namespace corvena::ui {

// Sends one meeting action through the controller and tells its outcome in
// one toast: `success`, the server's message, or "会议操作未完成". Never fails.
QCoro::Task<> runMeetingAction(QPointer<calls::CallController> controller,
                               std::function<void(const QString&)> notice, QString action, QString success,
                               calls::MeetingActionOptions options = {});

// Rows of the members overlay (and of its raised-hand queue).
class MeetingMemberListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the members overlay")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // Starts above Qt::UserRole, so the values don't collide with Qt's own roles. A new role also
    // needs a case in data() and a name in roleNames().
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        NameRole,
        AvatarLetterRole,
        AvatarUrlRole,
        AccentRole,
        SelfRole,
        HostRole,
        StatusRole,
        SharingRole,
        CameraOnRole,
        MicrophoneMutedRole,
        MenuRole,
    };
    // A snapshot for one member, filled by rowOf(). setRows() compares userId alone to decide
    // whether the list has kept its order.
    struct Row {
        QString userId;
        QString name;
        QString avatarUrl;
        bool self = false;
        bool host = false;
        QString status;
        bool sharing = false;
        bool cameraOn = false;
        // A row counts as muted until its state has been read.
        bool microphoneMuted = true;
        bool menu = false;
        api::Json entry;
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    // The reference shows the live rows, and setRows() replaces their contents, so don't hold on
    // to elements of it across a rebuild.
    const std::vector<Row>& rows() const { return _rows; }

signals:
    void countChanged();

private:
    std::vector<Row> _rows;
};

// The controller and policy are plain pointers that are not owned here. Either may be null and any
// callback may be empty: the code tests for that before use and then does without.
struct MeetingMembersServices {
    calls::CallController* controller = nullptr;
    calls::MeetingPolicy* policy = nullptr;
    // Null selects the Qt timers; another source can be passed in to control the search pause.
    std::shared_ptr<api::TimerSource> timers;
    // A toast; skipped by the page when it is gone or ending.
    std::function<void(const QString&)> notice;
    // The page is shown and not ending.
    std::function<bool()> alive;
    // The page redraws (the overlay changed the stage's choices).
    std::function<void()> changed;
};

// The members overlay: the participants with local and server search, the
// host's raised-hand queue and the per-member management menu.
class MeetingMembersState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meeting controls")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(int participantCount READ participantCount NOTIFY changed)
    Q_PROPERTY(bool queueShown READ queueShown NOTIFY changed)
    Q_PROPERTY(QString queueTitle READ queueTitle NOTIFY changed)
    Q_PROPERTY(QObject* queue READ queue CONSTANT)
    Q_PROPERTY(QObject* members READ members CONSTANT)
    Q_PROPERTY(QString searchText READ searchText NOTIFY changed)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY changed)
    Q_PROPERTY(bool searchLoading READ searchLoading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY changed)

public:
    // Time without typing before the server is asked: a text changed again after 200 ms starts a
    // new wait of 280 ms.
    static constexpr std::chrono::milliseconds kSearchPause{280};
    // Limits the rows shown, not the count in the title.
    static constexpr int kQueueRows = 5;

    explicit MeetingMembersState(MeetingMembersServices services, QObject* parent = nullptr);
    ~MeetingMembersState() override;

    bool isOpen() const;
    int participantCount() const;
    bool queueShown() const;
    QString queueTitle() const;
    // Both models are members of this object, so their addresses stay the same for its whole life
    // and the properties can be CONSTANT.
    QObject* queue() { return &_queue; }
    QObject* members() { return &_members; }
    const MeetingMemberListModel& memberRows() const { return _members; }
    const MeetingMemberListModel& queueRows() const { return _queue; }
    QString searchText() const { return _searchText; }
    QString searchHint() const;
    bool searchLoading() const { return _remoteSearchLoading; }
    bool busy() const;
    // Also true for an empty result, which means that the server was asked and found nobody.
    bool hasRemoteResults() const { return _remoteSearchResults.has_value(); }
    // True during the pause before a request; searchLoading() covers the request itself.
    bool searchPending() const { return _remoteSearchTimer != nullptr; }
    bool confirmOpen() const { return _pendingConfirm.has_value(); }
    QString confirmTitle() const;
    QString confirmText() const;
    QString confirmButton() const;

    // The members control: clears the search, then opens.
    Q_INVOKABLE void openFresh();
    Q_INVOKABLE void setOpen(bool open);
    Q_INVOKABLE void setSearchText(const QString& text);
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void approveHand(const QString& userId);
    Q_INVOKABLE void lowerHand(const QString& userId);
    Q_INVOKABLE void lowerAllHands();
    // [{value, label, destructive}] of the row's management menu.
    Q_INVOKABLE QVariantList menuEntries(int row) const;
    // Takes a value from menuEntries() for the same row number.
    Q_INVOKABLE void chooseMenu(int row, const QString& value);
    // Has an effect only while confirmOpen() is true; either answer closes the question.
    Q_INVOKABLE void answerConfirm(bool yes);
    Q_INVOKABLE void tapMember(int row);

    // Rebuilds the rows (the call, the local microphone or the search changed).
    void rebuild();
    // Waits for the started actions and searches (tests, teardown).
    QCoro::Task<> idle() const { return _detached.idle(); }

signals:
    void changed();

private:
    void scheduleRemoteSearch(const QString& text);
    OwnedTask<> runRemoteSearch(QString term);
    void action(const QString& name, const QString& success, calls::MeetingActionOptions options = {});
    MeetingMemberListModel::Row rowOf(const api::Json& entry) const;
    bool alive() const;

    // Its controller pointer is used only during construction; later code goes through
    // _controller.
    MeetingMembersServices _services;
    // Becomes null when the controller is destroyed, which is why the methods test it each time.
    QPointer<calls::CallController> _controller;
    MeetingMemberListModel _members;
    MeetingMemberListModel _queue;
    QString _searchText;
    // Tells three cases apart: no value means the local filter applies, an empty list means no
    // match, and a filled list replaces the local matches.
    std::optional<std::vector<api::Json>> _remoteSearchResults;
    bool _remoteSearchLoading = false;
    // Set only while a search waits for its pause; the callback clears it before the request
    // starts.
    std::unique_ptr<api::TimerHandle> _remoteSearchTimer;
    // The open question, where action is "kick" or "transfer_host" and name serves only the texts.
    struct Confirm {
        QString action;
        QString userId;
        QString name;
    };
    std::optional<Confirm> _pendingConfirm;
    // Raised hands found by the last rebuild(), without the host's; it can exceed the rows in
    // _queue.
    int _queueLength = 0;
    QMetaObject::Connection _link;
    // Holds the running searches and actions that idle() waits for. Members are destroyed in
    // reverse order, so as the last one it goes before the state that a search uses.
    repository::server::DetachedTasks _detached;
};

}  // namespace corvena::ui
