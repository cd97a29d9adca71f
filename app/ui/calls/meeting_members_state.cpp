/*
 * Keeps the list of meeting members in step with the call and turns choices made on it into
 * meeting actions. A change of the controller or of the search text leads to rebuild(), which
 * picks the participants, converts them with rowOf() and hands them to two list models. A typed
 * search filters locally at once and, after a pause, asks the server, whose answer then takes the
 * place of the local matches. Actions run as detached tasks through runMeetingAction(); removing a
 * member and handing over the host role first wait in _pendingConfirm for an answer.
 */
#include "ui/calls/meeting_members_state.h"

#include <QColor>
#include <QDebug>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/calls/call_map.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"
#include "ui/calls/meeting_grid.h"

namespace corvena::ui {

using api::Json;
namespace values = calls::meeting;
namespace map = calls::map;

// The arguments are taken by value because the coroutine goes on after its caller has returned;
// references could dangle across the co_await. The controller comes as a QPointer, so one
// destroyed before the start ends the task silently.
QCoro::Task<> runMeetingAction(QPointer<calls::CallController> controller,
                               std::function<void(const QString&)> notice, QString action, QString success,
                               calls::MeetingActionOptions options) {
    if (!controller) {
        co_return;
    }
    // Collects the outcome of all three paths for the single notice at the end. If it stays empty,
    // as with a refusal that has no message, no notice is given.
    QString text;
    try {
        auto sending = controller->meetingAction(action, std::move(options));
        co_await std::move(sending);
        text = success;
    } catch (const api::ApiException& refused) {
        text = refused.message();
    } catch (...) {
        text = QStringLiteral("会议操作未完成");
    }
    if (notice && !text.isEmpty()) {
        notice(text);
    }
}

// --- Rows -------------------------------------------------------------------------------

int MeetingMemberListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no child rows, so Qt's model contract asks for 0 under a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant MeetingMemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case UserIdRole:
            return row.userId;
        case NameRole:
            return row.name;
        case AvatarLetterRole:
            return meeting::avatarLetter(row.name);
        case AvatarUrlRole:
            return row.avatarUrl;
        case AccentRole:
            // The colour follows the user id, so a renamed member keeps it. The name stands in
            // only when there is no id.
            return QColor::fromRgba(meeting::ambientAccentFor(row.userId.isEmpty() ? row.name : row.userId));
        case SelfRole:
            return row.self;
        case HostRole:
            return row.host;
        case StatusRole:
            return row.status;
        case SharingRole:
            return row.sharing;
        case CameraOnRole:
            return row.cameraOn;
        case MicrophoneMutedRole:
            return row.microphoneMuted;
        case MenuRole:
            return row.menu;
        default:
            return {};
    }
}

// QML delegates bind to these names. Two differ from the Row fields: self goes out as isSelf and
// menu as hasMenu.
QHash<int, QByteArray> MeetingMemberListModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {NameRole, "name"},
            {AvatarLetterRole, "avatarLetter"},
            {AvatarUrlRole, "avatarUrl"},
            {AccentRole, "accent"},
            {SelfRole, "isSelf"},
            {HostRole, "host"},
            {StatusRole, "status"},
            {SharingRole, "sharing"},
            {CameraOnRole, "cameraOn"},
            {MicrophoneMutedRole, "microphoneMuted"},
            {MenuRole, "hasMenu"}};
}

// Chooses the gentler update where it can. If the same ids stand in the same order, for example a,
// b before and after, only dataChanged goes out and views keep their delegates and scroll
// position. A new, missing or moved id, such as b, a, resets the model.
void MeetingMemberListModel::setRows(std::vector<Row> rows) {
    bool sameOrder = rows.size() == _rows.size();
    for (std::size_t i = 0; sameOrder && i < rows.size(); ++i) {
        // Only ids are compared; a changed name or microphone state is no reason for a reset.
        sameOrder = rows[i].userId == _rows[i].userId;
    }
    if (!sameOrder) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        // Sent after every reset, even if members only changed places. The other path needs no
        // such signal because its sizes are equal.
        emit countChanged();
        return;
    }
    _rows = std::move(rows);
    // For an empty list the last row would be -1, which gives no valid index, so nothing is
    // emitted.
    if (!_rows.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

// --- The overlay ------------------------------------------------------------------------

MeetingMembersState::MeetingMembersState(MeetingMembersServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _controller(_services.controller) {
    // scheduleRemoteSearch() uses the timers without a null check, so a source must be set here.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    if (_controller) {
        _link = connect(_controller, &calls::CallController::changed, this, &MeetingMembersState::rebuild);
    }
    // Fills the models once at the start, since the controller may not emit changed for some time.
    rebuild();
}

MeetingMembersState::~MeetingMembersState() {
    // QObject cuts its connections only in its own destructor, after the models of this class are
    // gone. Cutting this one here keeps a late changed from running rebuild() on destroyed
    // members.
    disconnect(_link);
}

// Without a callback the page counts as alive.
bool MeetingMembersState::alive() const {
    return !_services.alive || _services.alive();
}

// The open flag lives in the policy's media state, not in this class, so without a policy the
// overlay is closed and setOpen() has no effect.
bool MeetingMembersState::isOpen() const {
    return _services.policy && _services.policy->media().membersOpen;
}

// Without a controller the count is 1, not 0.
int MeetingMembersState::participantCount() const {
    return _controller ? values::participantCount(*_controller) : 1;
}

bool MeetingMembersState::busy() const {
    return _controller && _controller->busy();
}

// When the controller holds only part of the participants, the hint says that the search covers
// the whole room and gives the full count.
QString MeetingMembersState::searchHint() const {
    if (_controller && values::participantsTruncated(*_controller)) {
        return QStringLiteral("搜索全房 ") + QString::number(participantCount()) +
               QStringLiteral(" 位参会成员（支持昵称/账号）");
    }
    return QStringLiteral("搜索参会成员");
}

// rebuild() fills the queue only for someone who may manage the meeting, so for others this is
// false.
bool MeetingMembersState::queueShown() const {
    return _queue.rowCount() > 0;
}

QString MeetingMembersState::queueTitle() const {
    const int counted = _controller ? values::raisedHandCount(*_controller) : 0;
    // The controller's count wins when it is at least 1, as it can exceed the hands found in the
    // list: 12 reported and 3 listed shows 12. Otherwise the hands counted by rebuild() are shown.
    const int n = counted >= 1 ? counted : _queueLength;
    return QStringLiteral("举手申请上麦（") + QString::number(n) + QStringLiteral("）");
}

// Turns one participant entry into a finished row; both the members list and the queue use it, so
// they show the same values.
MeetingMemberListModel::Row MeetingMembersState::rowOf(const Json& entry) const {
    MeetingMemberListModel::Row row;
    // The raw entry is kept because menuEntries() and chooseMenu() read fields from it that have
    // no place of their own in the row.
    row.entry = entry;
    row.userId = values::userIdOf(entry);
    row.name = map::text(entry, "displayName").value_or(QString());
    if (row.name.isEmpty()) {
        row.name = QStringLiteral("群成员");
    }
    row.avatarUrl = map::text(entry, "avatarUrl").value_or(QString());
    // The check for an empty id keeps an entry without one from matching a controller whose own id
    // is empty.
    row.self = _controller && !row.userId.isEmpty() && row.userId == _controller->userId();
    row.host = map::flag(entry, "isHost");
    row.status = meeting::memberStatusLabel(entry);
    row.sharing = map::flag(entry, "screenSharing");
    row.cameraOn = map::flag(entry, "cameraEnabled");
    // The user's own row shows the local microphone state from the policy, while other rows rely
    // on what their entry reports.
    if (row.self && _services.policy) {
        row.microphoneMuted = _services.policy->media().microphoneMuted;
    } else {
        row.microphoneMuted = !map::flag(entry, "microphoneEnabled");
    }
    // The host's row never has a menu, and nobody has one unless the viewer may manage the
    // meeting.
    row.menu = _controller && _controller->canManageGroupMeeting() && !row.host;
    return row;
}

// Picks the entries from one of three sources: all participants for a blank query, the server's
// results if there are any, else local matches. The results replace the local matches and are not
// merged with them.
void MeetingMembersState::rebuild() {
    std::vector<Json> entries;
    const QString query = _searchText.trimmed().toLower();
    const auto all = _controller ? values::participants(*_controller) : std::vector<Json>{};
    if (query.isEmpty()) {
        entries = all;
    } else if (_remoteSearchResults) {
        entries = *_remoteSearchResults;
    } else {
        for (const auto& entry : all) {
            for (const char* key : {"displayName", "handle", "username"}) {
                const auto value = map::text(entry, key);
                // Both sides are in lower case, so the match ignores case. The break below keeps
                // an entry that matches in two fields from being listed twice.
                if (value && value->toLower().contains(query)) {
                    entries.push_back(entry);
                    break;
                }
            }
        }
    }
    std::vector<MeetingMemberListModel::Row> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        rows.push_back(rowOf(entry));
    }
    _members.setRows(std::move(rows));

    std::vector<MeetingMemberListModel::Row> queue;
    // Starts again from zero on each rebuild, as the loop below counts every raised hand anew.
    _queueLength = 0;
    if (_controller && _controller->canManageGroupMeeting()) {
        // Goes through all participants and not the filtered entries, so a search never hides a
        // raised hand.
        for (const auto& entry : all) {
            if (map::flag(entry, "handRaised") && !map::flag(entry, "isHost")) {
                // Counts beyond the rows shown: with 8 raised hands _queueLength ends at 8 while
                // the queue gets the first 5.
                if (++_queueLength <= kQueueRows) {
                    queue.push_back(rowOf(entry));
                }
            }
        }
    }
    _queue.setRows(std::move(queue));
    emit changed();
}

// Drops the old search, including one still waiting for its pause, and rebuilds before opening, so
// the overlay appears with the full list.
void MeetingMembersState::openFresh() {
    _searchText.clear();
    _remoteSearchResults.reset();
    _remoteSearchLoading = false;
    _remoteSearchTimer.reset();
    rebuild();
    if (alive()) {
        setOpen(true);
    }
}

void MeetingMembersState::setOpen(bool open) {
    // An unchanged state returns early, which spares the subscription sync and the page redraw.
    if (!_services.policy || _services.policy->media().membersOpen == open) {
        return;
    }
    // Stored before the sync, so that syncLiveKitSubscriptions() runs with the new value in place.
    _services.policy->media().membersOpen = open;
    _services.policy->syncLiveKitSubscriptions();
    emit changed();
    if (_services.changed) {
        _services.changed();
    }
}

void MeetingMembersState::setSearchText(const QString& text) {
    if (text == _searchText) {
        return;
    }
    _searchText = text;
    // Comes before rebuild() because clearing the text drops the server results and the loading
    // flag, and rebuild() then announces that state.
    scheduleRemoteSearch(text);
    rebuild();
}

void MeetingMembersState::clearSearch() {
    _searchText.clear();
    scheduleRemoteSearch(QString());
    rebuild();
}

// Waits for a pause in typing before asking the server. _remoteSearchTimer holds one pending
// search at most, the one for the latest text; blank text starts none.
void MeetingMembersState::scheduleRemoteSearch(const QString& text) {
    _remoteSearchTimer.reset();
    const QString term = text.trimmed();
    if (term.isEmpty()) {
        if (_remoteSearchResults || _remoteSearchLoading) {
            _remoteSearchResults.reset();
            _remoteSearchLoading = false;
        }
        return;
    }
    // The callback can fire after this object is gone, so it holds a QPointer and checks it before
    // touching a member.
    const QPointer<MeetingMembersState> self(this);
    _remoteSearchTimer = _services.timers->start(kSearchPause, false, [self, term] {
        if (!self) {
            return;
        }
        self->_remoteSearchTimer.reset();
        // Checked again after the pause, as the overlay may have been closed in the meantime.
        if (!self->alive() || !self->isOpen()) {
            return;
        }
        self->_detached.run(self->runRemoteSearch(term), QStringLiteral("meeting member search"));
    });
}

OwnedTask<> MeetingMembersState::runRemoteSearch(QString term) {
    // Taken before the co_await, because this object may be destroyed while the request is under
    // way.
    const QPointer<MeetingMembersState> self(this);
    auto client = _controller ? _controller->client() : nullptr;
    const auto callId = _controller ? _controller->id() : std::nullopt;
    if (!client || !callId) {
        co_return;
    }
    _remoteSearchLoading = true;
    emit changed();
    try {
        auto asking = client->meetingParticipants(*callId, term);
        const Json answer = co_await std::move(asking);
        // The order matters: self is tested first, and members are read only if the object still
        // exists. An answer for "li" that arrives when the field already holds "lin" is dropped.
        if (!self || !alive() || _searchText.trimmed() != term) {
            co_return;
        }
        std::vector<Json> items;
        // Entries that are no objects are skipped. An answer without items gives an empty list,
        // which still counts as a result, so the overlay shows no members instead of the local
        // matches.
        if (const auto found = answer.find("items"); found != answer.end() && found->is_array()) {
            for (const auto& entry : *found) {
                if (entry.is_object()) {
                    items.push_back(entry);
                }
            }
        }
        _remoteSearchResults = std::move(items);
        _remoteSearchLoading = false;
        rebuild();
    } catch (const std::exception& failure) {
        if (self) {
            // The failure goes to the debug log only; the user gets no notice.
            qDebug().noquote() << "meeting member search failed:" << failure.what();
            _remoteSearchLoading = false;
            rebuild();
        }
    }
}

void MeetingMembersState::action(const QString& name, const QString& success,
                                 calls::MeetingActionOptions options) {
    // The task gets its own copies of the controller pointer and the notice callback, so
    // runMeetingAction() doesn't touch this object while it runs.
    _detached.run(runMeetingAction(_controller, _services.notice, name, success, std::move(options)),
                  QStringLiteral("meeting action"));
}

void MeetingMembersState::approveHand(const QString& userId) {
    if (userId.isEmpty() || busy()) {
        return;
    }
    // Actions on one member name that person in targetUserId; the invitation in chooseMenu() uses
    // the userIds list instead.
    calls::MeetingActionOptions options;
    options.targetUserId = userId;
    action(QStringLiteral("approve_hand"), QStringLiteral("已同意上麦"), std::move(options));
}

void MeetingMembersState::lowerHand(const QString& userId) {
    if (userId.isEmpty() || busy()) {
        return;
    }
    calls::MeetingActionOptions options;
    options.targetUserId = userId;
    action(QStringLiteral("lower_hand"), QStringLiteral("已忽略举手"), std::move(options));
}

void MeetingMembersState::lowerAllHands() {
    if (!busy()) {
        action(QStringLiteral("lower_all_hands"), QStringLiteral("已清空全部举手"));
    }
}

// Builds the menu from the member's present rights. A row out of range or without menu gives an
// empty list.
QVariantList MeetingMembersState::menuEntries(int row) const {
    QVariantList entries;
    const auto& rows = _members.rows();
    if (row < 0 || row >= static_cast<int>(rows.size()) || !rows[static_cast<std::size_t>(row)].menu) {
        return entries;
    }
    const Json& entry = rows[static_cast<std::size_t>(row)].entry;
    auto add = [&entries](const char* value, const char* label, bool destructive) {
        entries.push_back(QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                                      {QStringLiteral("label"), QString::fromUtf8(label)},
                                      {QStringLiteral("destructive"), destructive}});
    };
    const bool canSpeak = map::flag(entry, "canSpeak");
    // A pending invitation hides the entry, so the host can't invite the same member twice; a
    // missing status doesn't count as pending.
    if (!canSpeak && map::text(entry, "speakInvitationStatus") != u"pending") {
        add("invite", "邀请上麦", false);
    }
    // Offered when either holds: the right to speak without an open microphone, or an open
    // microphone without that right.
    if (canSpeak || map::flag(entry, "microphoneEnabled")) {
        add("force_mute", "强制下麦", false);
    }
    add("transfer_host", "移交主持人", false);
    add("kick", "移出会议", true);
    return entries;
}

// Inviting and muting are sent at once. Handing over the host role and removing a member only
// store a question, which answerConfirm() settles; other values do nothing.
void MeetingMembersState::chooseMenu(int row, const QString& value) {
    const auto& rows = _members.rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    const auto& member = rows[static_cast<std::size_t>(row)];
    if (member.userId.isEmpty()) {
        return;
    }
    calls::MeetingActionOptions options;
    if (value == u"invite") {
        options.userIds = std::vector<QString>{member.userId};
        action(QStringLiteral("invite_speak"), QStringLiteral("已发送上麦邀请"), std::move(options));
    } else if (value == u"force_mute") {
        options.targetUserId = member.userId;
        action(QStringLiteral("force_mute"), QStringLiteral("已强制该成员下麦"), std::move(options));
    } else if (value == u"transfer_host" || value == u"kick") {
        const auto name = map::text(member.entry, "displayName");
        // Keeps the id and name instead of the row number, since a rebuild may move the rows while
        // the question is open.
        _pendingConfirm =
            Confirm{value, member.userId, name && !name->isEmpty() ? *name : QStringLiteral("该成员")};
        emit changed();
    }
}

QString MeetingMembersState::confirmTitle() const {
    if (!_pendingConfirm) {
        return {};
    }
    return _pendingConfirm->action == u"kick"
               ? QStringLiteral("移出 ") + _pendingConfirm->name + QStringLiteral("？")
               : QStringLiteral("移交主持人？");
}

QString MeetingMembersState::confirmText() const {
    if (!_pendingConfirm) {
        return {};
    }
    return _pendingConfirm->action == u"kick"
               ? QStringLiteral("成员会被立即移出会议并关闭麦克风和摄像头。")
               : QStringLiteral("将主持人权限移交给 ") + _pendingConfirm->name +
                     QStringLiteral(" 后，你将失去会议管理权限。");
}

QString MeetingMembersState::confirmButton() const {
    if (!_pendingConfirm) {
        return {};
    }
    return _pendingConfirm->action == u"kick" ? QStringLiteral("移出会议") : QStringLiteral("确认移交");
}

void MeetingMembersState::answerConfirm(bool yes) {
    if (!_pendingConfirm) {
        return;
    }
    // Copied because the reset on the next line destroys the original. Resetting before the signal
    // lets listeners see the question closed and makes a second answer do nothing.
    const Confirm confirm = *_pendingConfirm;
    _pendingConfirm.reset();
    emit changed();
    if (!yes || !alive()) {
        return;
    }
    calls::MeetingActionOptions options;
    options.targetUserId = confirm.userId;
    // chooseMenu() stores only kick and transfer_host, so the else branch is the handover.
    if (confirm.action == u"kick") {
        action(QStringLiteral("kick"), QStringLiteral("成员已移出会议"), std::move(options));
    } else {
        action(QStringLiteral("transfer_host"), QStringLiteral("主持人已移交"), std::move(options));
    }
}

// Brings the tapped member's shared screen onto the stage; tapping someone who isn't sharing does
// nothing.
void MeetingMembersState::tapMember(int row) {
    const auto& rows = _members.rows();
    if (row < 0 || row >= static_cast<int>(rows.size()) || !_services.policy) {
        return;
    }
    const auto& member = rows[static_cast<std::size_t>(row)];
    if (!member.sharing || member.userId.isEmpty()) {
        return;
    }
    setOpen(false);
    _services.policy->setAudioOnlyMode(false, true);
    _services.policy->media().selectedScreenShareUserId = member.userId;
    _services.policy->media().preferParticipantsGrid = false;
    // setOpen() may already have synced, but before the share was selected, so a second sync is
    // needed for the new choices.
    _services.policy->syncLiveKitSubscriptions();
    if (_services.changed) {
        _services.changed();
    }
}

}  // namespace corvena::ui
