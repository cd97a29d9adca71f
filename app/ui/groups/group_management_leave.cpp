// The "更多" sheet of a group page (leave, clear, dissolve), its confirmations
// and the meeting entry.
#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QPointer>
#include <exception>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_management_state.h"
#include "ui/kit/owner_waits.h"
#include "ui/shell/chat_navigation.h"

namespace corvena::ui {

// Publishes the question through _confirmation and suspends until answer() emits the matching
// signal. A filled _confirmation marks a question as open. Callers must check that it is empty
// first, since a single answer would resume two waiting questions at once.
OwnedTask<bool> GroupManagementState::ask(Question question) {
    const QPointer<GroupManagementState> self(this);
    _confirmation = {{QStringLiteral("title"), question.title},
                     {QStringLiteral("text"), question.text},
                     {QStringLiteral("action"), question.action},
                     {QStringLiteral("danger"), question.danger},
                     {QStringLiteral("checkbox"), question.checkbox}};
    emit confirmationChanged();
    const bool accepted = co_await ownSignal(this, &GroupManagementState::confirmationAnswered);
    // The page may be gone by the time the wait ends; the result is a local, so it can still be
    // returned.
    if (self) {
        _confirmation.clear();
        emit confirmationChanged();
    }
    co_return accepted;
}

void GroupManagementState::answer(bool accepted) {
    // An answer with no question open is dropped.
    if (_confirmation.isEmpty()) {
        return;
    }
    emit confirmationAnswered(accepted);
}

void GroupManagementState::setClearForEveryone(bool value) {
    if (_clearForEveryone == value) {
        return;
    }
    _clearForEveryone = value;
    // Keeps the text in step with the choice while the question is open. Questions without the
    // checkbox, such as leaving, keep their own text.
    if (_confirmation.value(QStringLiteral("checkbox")).toBool()) {
        _confirmation.insert(QStringLiteral("text"),
                             value ? QStringLiteral("将同步清除所有成员的群聊历史消息，此操作无法撤销。")
                                   : QStringLiteral("仅清除本机聊天记录，不影响其他成员。"));
    }
    emit confirmationChanged();
}

QVariantList GroupManagementState::moreEntries() const {
    QVariantList entries{QVariantMap{{QStringLiteral("key"), QStringLiteral("leave")},
                                     {QStringLiteral("label"), QStringLiteral("退出群组")},
                                     {QStringLiteral("icon"), QStringLiteral("logout")},
                                     {QStringLiteral("danger"), false}},
                         QVariantMap{{QStringLiteral("key"), QStringLiteral("clear")},
                                     {QStringLiteral("label"), QStringLiteral("清空消息")},
                                     {QStringLiteral("icon"), QStringLiteral("cleaning_services")},
                                     {QStringLiteral("danger"), false}}};
    // Only the owner is offered dissolving; confirmLeaveGroup() checks this again before it asks.
    if (isOwner()) {
        entries.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("dissolve")},
                                   {QStringLiteral("label"), QStringLiteral("解散群组")},
                                   {QStringLiteral("icon"), QStringLiteral("delete")},
                                   {QStringLiteral("danger"), true}});
    }
    return entries;
}

void GroupManagementState::chooseMore(const QString& key) {
    // Leaving and the other running actions exclude each other, so a choice made in the meantime
    // is ignored.
    if (!_open || _leaving || _busy) {
        return;
    }
    if (key == u"leave") {
        leaveGroup();
    } else if (key == u"clear") {
        clearMessages();
    } else if (key == u"dissolve") {
        dissolveGroup();
    }
}

// Asks, then leaves or dissolves through one server call that differs only in the dissolve flag.
// An owner cannot simply leave: the group has to be handed over or dissolved, so that case ends
// with a notice before any question appears.
OwnedTask<void> GroupManagementState::confirmLeaveGroup(bool dissolve) {
    if (_leaving || _busy || !_confirmation.isEmpty()) {
        co_return;
    }
    if (dissolve && !isOwner()) {
        co_return;
    }
    if (!dissolve && isOwner()) {
        notify(QStringLiteral("请先在编辑中转让群主，或选择解散群组"));
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    Question question =
        dissolve ? Question{QStringLiteral("解散群组？"),
                            QStringLiteral(
                                "解散后所有成员将失去此群的访问权限，邀请链接同时失效。此操作无法撤销。"),
                            QStringLiteral("解散群组"), true, false}
                 : Question{QStringLiteral("退出群组？"), QStringLiteral("退出后将不再接收此群的消息。"),
                            QStringLiteral("退出群组"), true, false};
    const bool confirmed = co_await ask(question);
    // The checks from before the question are repeated because another action may have started, or
    // the page closed, while it was open.
    if (!self || !confirmed || !_open || _leaving || _busy) {
        co_return;
    }
    const QPointer<ChatNavigation> navigation(_services.chatNavigation);
    // Set before the request so that the sheet, clearing and the paging loop of the content tabs
    // stop at once. Only a failure resets it; after success the page takes no more actions.
    _leaving = true;
    _reloadPending = false;
    ++_generation;
    emit changed();
    const QPointer<repository::SocialRepository> repo(_repository);
    try {
        // The call exists only on the server repository. Any other kind, or none, throws into the
        // handler below and is reported like a failed request.
        auto* server = dynamic_cast<repository::server::ApiSocialRepository*>(_repository.data());
        if (server == nullptr) {
            throw std::runtime_error("group management needs the server");
        }
        // Copies held by the coroutine outlive the page if it is deleted during the call.
        const QString groupId = _groupId;
        const QString chat = chatId();
        co_await server->leaveManagedGroup(groupId, chat, dissolve);
    } catch (...) {
        const auto failure = std::current_exception();
        if (self && _open) {
            _leaving = false;
            notify(failureText(failure, QStringLiteral("操作未完成，请重试")));
            emit changed();
            runQuietly(load(true));
        }
        co_return;
    }
    if (!self || !_open) {
        co_return;
    }
    notify(dissolve ? QStringLiteral("群组已解散") : QStringLiteral("退出成功"));
    // Going home is preferred; closing back to the first page is the fallback when there is no
    // navigation object.
    if (navigation) {
        navigation->goHome();
    } else if (_services.closeToFirst) {
        _services.closeToFirst();
    }
    // Leaving the page may have deleted it, so from here on only the local repository pointer is
    // used, no member.
    if (repo) {
        try {
            co_await repo->refresh();
        } catch (const std::exception&) {
            // The group is already gone from the lists; a failed refresh changes nothing shown.
        }
    }
}

OwnedTask<void> GroupManagementState::clearMessagesAsync() {
    if (_busy || _leaving || !_confirmation.isEmpty() || _repository == nullptr) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    const bool owner = isOwner();
    // Sets the starting choice by role. A manager who is not the owner clears for everyone and
    // gets no checkbox; the owner starts with this device only and can tick the checkbox; a plain
    // member clears just this device.
    _clearForEveryone = canManage() && !owner;
    const Question question{QStringLiteral("是否清除群组消息？"),
                            _clearForEveryone
                                ? QStringLiteral("将同步清除所有成员的群聊历史消息，此操作无法撤销。")
                                : QStringLiteral("仅清除本机聊天记录，不影响其他成员。"),
                            QStringLiteral("确认清除"), true, owner};
    const bool confirmed = co_await ask(question);
    if (!self || !confirmed || !_open || _leaving || _busy) {
        co_return;
    }
    _busy = true;
    emit changed();
    // Read after the answer, because the checkbox may have changed it meanwhile. The right is
    // checked again too: if canManage() has turned false during the question, only the local copy
    // is cleared.
    const bool everyone = _clearForEveryone && canManage();
    try {
        if (everyone) {
            const QString groupId = _groupId;
            co_await _repository->clearGroupMessages(groupId);
        } else {
            const QString chat = chatId();
            co_await _repository->clearLocalChat(chat);
        }
        if (self && _open) {
            notify(everyone ? QStringLiteral("群聊消息已清除") : QStringLiteral("本地消息已清除"));
        }
    } catch (...) {
        const auto failure = std::current_exception();
        if (self && _open) {
            qDebug().noquote() << "Corvena: group messages not cleared:" << describe(failure);
            notify(failureText(failure, QStringLiteral("清除未完成，请重试")));
        }
    }
    // Success and failure meet here, so _busy is released either way as long as the page is open.
    if (!self || !_open) {
        co_return;
    }
    _busy = false;
    emit changed();
    flushReload();
}

// Managers go straight to the meeting because they may start one. Other members first need a
// running meeting, so it is looked up for them, and a null answer or a failed lookup keeps them
// out with a notice.
OwnedTask<void> GroupManagementState::chooseCallKind() {
    if (dynamic_cast<repository::server::ApiSocialRepository*>(_repository.data()) == nullptr || !_access ||
        _busy) {
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    _busy = true;
    emit changed();
    // Both values are taken before the first wait, so a later change of _access does not alter
    // this run.
    const QString chat = _access->chatId();
    const bool manage = _access->canManage();
    bool enter = true;
    if (!manage) {
        try {
            if (!_services.groupCall) {
                throw std::runtime_error("no meeting reader");
            }
            const model::Json call = co_await _services.groupCall(chat);
            if (self && call.is_null()) {
                notify(QStringLiteral("当前没有进行中的会议，只有群主或管理员可以发起"));
                enter = false;
            }
        } catch (const std::exception&) {
            if (self && _open) {
                notify(QStringLiteral("暂时无法读取群组会议，请稍后重试"));
            }
            enter = false;
        }
    }
    // _busy stays set until this call finishes, which keeps the sheet's actions and a second
    // meeting entry blocked until then.
    if (self && enter && _open && _services.openGroupMeeting) {
        try {
            co_await _services.openGroupMeeting(chat, manage);
        } catch (const std::exception&) {
            // The meeting reports its own failures.
        }
    }
    if (!self || !_open) {
        co_return;
    }
    _busy = false;
    emit changed();
    flushReload();
}

}  // namespace corvena::ui
