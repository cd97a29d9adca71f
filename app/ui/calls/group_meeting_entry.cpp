/*
 * Runs the way into a group meeting as one coroutine flow. open() resets the state left by the
 * last flow, hands over to run(), and turns an exception from it into the full-meeting dialog or a
 * notice. run() reads the group's call, stores it in _meeting, raises the confirmation sheet and
 * waits on sheetClosed before it starts the call. The title, subtitle, info and button texts are
 * computed from _meeting and _videoOffered, so a change to either becomes visible with the next
 * changed().
 */
#include "ui/calls/group_meeting_entry.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "ui/kit/owner_waits.h"

namespace corvena::ui {

namespace {

const QString kFallback = QStringLiteral("暂时无法加入会议，请稍后重试");

// The defaults describe a failure that did not come from the server. An ApiException fills all
// three fields, while another exception sets just the type and so shows the fallback text with
// status "local".
struct Failure {
    QString type;
    QString status = QStringLiteral("local");
    QString message = kFallback;
};

// Recognises a full meeting by the wording of the message, so this must keep step with the texts
// the server sends.
bool meetingFull(const QString& message) {
    return message.contains(QStringLiteral("人数已达")) || message.contains(QStringLiteral("人数已上限"));
}

}  // namespace

GroupMeetingEntry::GroupMeetingEntry(GroupMeetingEntryServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

QString GroupMeetingEntry::title() const {
    return _meeting ? QStringLiteral("加入群组会议") : QStringLiteral("开启群组会议");
}

QString GroupMeetingEntry::subtitle() const {
    if (!_meeting) {
        return QStringLiteral("群内可见 · 成员自愿加入");
    }
    // A meeting without a readable participantCount is shown with 0 people.
    return QString::number(calls::map::integer(*_meeting, "participantCount").value_or(0)) +
           QStringLiteral(" 人在会议中 · 群成员可直接加入");
}

QString GroupMeetingEntry::info() const {
    if (_meeting) {
        return {};
    }
    return _videoOffered ? QStringLiteral("所有群成员都可加入语音会议；视频/投屏使用会员额度")
                         : QStringLiteral("所有群成员都可加入语音会议；视频/投屏需要会员额度");
}

bool GroupMeetingEntry::locked() const {
    return _meeting && calls::map::flag(*_meeting, "locked");
}

QString GroupMeetingEntry::confirmText() const {
    if (locked()) {
        return QStringLiteral("会议已锁定");
    }
    return _meeting ? QStringLiteral("加入会议") : QStringLiteral("发起会议");
}

QString GroupMeetingEntry::fullDialogText() const {
    return _mayExpand
               ? QStringLiteral("当前会议人数已经达到上限。你可以前往会议权益扩充本场人数，再重新加入。")
               : QStringLiteral("当前会议人数已经达到上限。请联系主持人扩容，或稍后再试。");
}

void GroupMeetingEntry::confirm() {
    // A locked meeting leaves the sheet up and ignores the button, while dismiss() still works.
    if (_sheetOpen && !locked()) {
        closeSheet(true);
    }
}

void GroupMeetingEntry::dismiss() {
    if (_sheetOpen) {
        closeSheet(false);
    }
}

void GroupMeetingEntry::closeSheet(bool confirmed) {
    // The flag drops before sheetClosed resumes the waiting run(), so a second tap finds the sheet
    // closed and emits nothing.
    _sheetOpen = false;
    emit changed();
    emit sheetClosed(confirmed);
}

void GroupMeetingEntry::closeFullDialog(bool expand) {
    if (!_fullOpen) {
        return;
    }
    _fullOpen = false;
    emit changed();
    // The answer is masked with _mayExpand, so a user who may not expand gets false whatever the
    // dialog passed in.
    emit fullDialogClosed(expand && _mayExpand);
}

OwnedTask<void> GroupMeetingEntry::open(QPointer<QObject> screen, QPointer<calls::CallController> calls,
                                        QString chatId, bool canManage) {
    // _busy stays set through the sheet and the full dialog, so a second open() returns at once
    // and does not disturb the waiting flow.
    if (_busy) {
        co_return;
    }
    const QPointer<GroupMeetingEntry> self(this);
    _busy = true;
    _read = false;
    _meeting.reset();
    _videoOffered = false;
    // A screen that goes while the sheet is up takes the sheet with it.
    const QMetaObject::Connection gone =
        screen ? connect(screen.data(), &QObject::destroyed, this, [this] { dismiss(); })
               : QMetaObject::Connection();
    std::optional<Failure> failure;
    try {
        auto running = run(screen, calls, chatId, canManage);
        co_await std::move(running);
    } catch (const api::ApiException& refused) {
        failure =
            Failure{QStringLiteral("ApiException"), QString::number(refused.statusCode()), refused.message()};
    } catch (const std::exception& other) {
        failure = Failure{QString::fromLatin1(typeid(other).name())};
    }
    // The entry itself can be destroyed during the wait; no member may be touched until this check
    // has passed.
    if (!self) {
        co_return;
    }
    disconnect(gone);
    if (failure) {
        qDebug().noquote() << "group-meeting join failed type=" + failure->type +
                                  " status=" + failure->status;
    }
    if (failure && screen) {
        // Without a successful read there is no meeting to describe, so a "full" message from
        // before that point becomes a plain notice.
        if (meetingFull(failure->message) && _read) {
            const std::optional<QString> callId =
                _meeting ? calls::map::text(*_meeting, "callId") : std::optional<QString>();
            // Expanding needs both the right to manage and a call id, since the entitlements page
            // is opened for that id.
            _mayExpand = canManage && callId.has_value();
            _fullOpen = true;
            emit changed();
            const bool expand = co_await ownSignal(this, &GroupMeetingEntry::fullDialogClosed);
            if (!self) {
                co_return;
            }
            // Screen and controller are tested again because either can go while the dialog is up.
            if (expand && screen && calls && callId && _services.openEntitlements) {
                _services.openEntitlements(*calls, *callId);
            }
        } else if (_services.notice) {
            _services.notice(failure->message);
        }
    }
    _busy = false;
}

OwnedTask<void> GroupMeetingEntry::run(QPointer<QObject> screen, QPointer<calls::CallController> calls,
                                       QString chatId, bool canManage) {
    const QPointer<GroupMeetingEntry> self(this);
    const auto inOtherCall = [&] { return calls->active() && !calls->groupPending(); };
    if (!calls) {
        throw std::runtime_error("no call controller");
    }
    // A call in this same group passes here and is brought to the front further down; a call
    // elsewhere is refused before the server is asked.
    if (inOtherCall() && (!calls->isGroup() || calls->chatId() != chatId)) {
        throw api::ApiException(409, QStringLiteral("请先离开当前会议或结束通话"));
    }
    const std::shared_ptr<api::RuvexApiClient> client = calls->client();
    if (!client) {
        throw std::runtime_error("signed out");
    }
    auto reading = client->groupCall(chatId);
    const api::Json answer = co_await std::move(reading);
    if (!self || !screen || !calls) {
        co_return;
    }
    _read = true;
    if (const auto found = answer.find("call"); found != answer.end() && found->is_object()) {
        _meeting = *found;
    }
    // The controller learns what the server reported before inOtherCall() is asked again, so the
    // second answer rests on fresh state.
    calls->reconcileGroupMeeting(chatId, _meeting);
    if (inOtherCall()) {
        calls->showCurrentCall();
        co_return;
    }
    // A meeting without the field yields an empty optional, which compares unequal to "kicked" and
    // lets the flow go on.
    if (_meeting && calls::map::text(*_meeting, "joinBlockedReason") == u"kicked") {
        throw api::ApiException(403, QStringLiteral("你已被移出本次会议，新会议开启后可再次加入"));
    }
    // A quota that cannot be read offers no video.
    try {
        auto quota = client->meetingQuota();
        const api::Json value = co_await std::move(quota);
        _videoOffered = calls::map::flag(value, "videoEnabled");
    } catch (const std::exception&) {
        _videoOffered = false;
    }
    if (!self || !screen || !calls) {
        co_return;
    }
    // A running meeting's own kind wins. With none given, the quota decides: video if offered,
    // otherwise audio.
    QString kind = _meeting ? calls::map::text(*_meeting, "kind").value_or(QString()) : QString();
    if (kind.isEmpty()) {
        kind = _videoOffered ? QStringLiteral("video") : QStringLiteral("audio");
    }
    if (!_meeting && !canManage) {
        throw api::ApiException(403, QStringLiteral("当前没有进行中的会议，只有群主或管理员可以发起"));
    }
    _sheetOpen = true;
    emit changed();
    // The flow rests here until confirm() or dismiss() closes the sheet. A destroyed screen ends
    // in dismiss() too, so the wait does not outlast it.
    const bool confirmed = co_await ownSignal(this, &GroupMeetingEntry::sheetClosed);
    if (!self || !confirmed || !screen || !calls) {
        co_return;
    }
    calls::StartOptions options;
    // Joining starts with the camera off and without a permission request, even where kind is
    // "video".
    options.cameraEnabled = false;
    options.requestMediaPermissions = false;
    if (_meeting) {
        // The id makes this a join of the meeting that was read; without one the options carry no
        // room.
        options.existingRoomId = calls::map::text(*_meeting, "callId");
    }
    auto starting = calls->start(chatId, kind, options);
    co_await std::move(starting);
}

}  // namespace corvena::ui
