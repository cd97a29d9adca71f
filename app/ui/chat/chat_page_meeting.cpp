// The group chat's meeting: the banner under the header and the entry.
#include "core/calls/call_controller.h"
#include "core/repository/social_repository.h"
#include "ui/calls/call_shell_binding.h"
#include "ui/chat/chat_page_controller.h"

namespace corvena::ui {

// Looks for the group whose chat id is this page's. Without a repository, or when no group
// matches, the answer is false, so an unknown chat gets no managing rights.
bool ChatPageController::managesGroup() const {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        return false;
    }
    for (const model::GroupSummary& group : repo->groups()) {
        if (group.chat().id() == _chatId) {
            return group.canManage();
        }
    }
    return false;
}

// Brings the banner in line with the present state and can be called repeatedly: it drops a banner
// no longer wanted, creates a missing one, and rebinds one whose controller, chat or managing
// right has changed.
void ChatPageController::syncMeetingBanner() {
    CallShellBinding* binding = _shell ? _shell->calls() : nullptr;
    calls::CallController* controller = binding != nullptr ? binding->controller() : nullptr;
    const bool wanted = controller != nullptr && !_chatId.isEmpty() && header().meetingBanner;
    if (!wanted) {
        if (_meetingBanner) {
            _meetingBanner.reset();
            _meetingCalls = nullptr;
            emit meetingBannerChanged();
        }
        return;
    }
    const bool manages = managesGroup();
    if (!_meetingBanner) {
        _meetingBanner = std::make_unique<GroupMeetingBannerState>(nullptr, binding->entry());
        // The signal reports only later changes, so the current visibility is set by hand first.
        // The banner is the receiver, so its destruction ends the connection.
        _meetingBanner->setAppVisible(binding->windowVisible());
        connect(binding, &CallShellBinding::windowVisibleChanged, _meetingBanner.get(),
                &GroupMeetingBannerState::setAppVisible);
        emit meetingBannerChanged();
    } else if (_meetingCalls == controller && _meetingBanner->chatId() == _chatId &&
               _meetingManaged == manages) {
        return;
    }
    // Remembered so that the next sync with nothing changed returns early.
    _meetingCalls = controller;
    _meetingManaged = manages;
    _meetingBanner->bind(controller, _chatId, manages);
}

void ChatPageController::openGroupMeeting() {
    CallShellBinding* binding = _shell ? _shell->calls() : nullptr;
    if (binding != nullptr && header().meetingBanner) {
        binding->openGroupMeeting(this, _chatId, managesGroup());
    }
}

}  // namespace corvena::ui
