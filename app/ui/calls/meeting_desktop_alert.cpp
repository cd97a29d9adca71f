/*
 * Plays a meeting's alert sound, then shows its notification, each in its own try block so a
 * failing sound does not block the notification.
 */
#include "ui/calls/meeting_desktop_alert.h"

#include <exception>

namespace corvena::ui {

QCoro::Task<void> alertMeetingDesktop(MeetingDesktopAlert desktop, std::weak_ptr<bool> alive, QString title,
                                      QString body, QString chatId, QString messageId) {
    if (desktop.playSound) {
        try {
            auto playing = desktop.playSound();
            co_await std::move(playing);
        } catch (const std::exception&) {
        }
    }
    // The owner may go away during a wait, so expiry is tested after the sound and again after the
    // foreground question.
    if (alive.expired() || !desktop.showNotification) {
        co_return;
    }
    try {
        bool foreground = false;
        if (desktop.isForeground) {
            auto asking = desktop.isForeground();
            foreground = co_await std::move(asking);
        }
        if (alive.expired()) {
            co_return;
        }
        // A missing callback leaves its value false, so without `isForeground` the notification is
        // shown.
        const bool minimized = desktop.minimized && desktop.minimized();
        if (foreground && !minimized) {
            co_return;
        }
        auto showing = desktop.showNotification(body, chatId, messageId, title);
        co_await std::move(showing);
    } catch (const std::exception&) {
    }
}

}  // namespace corvena::ui
