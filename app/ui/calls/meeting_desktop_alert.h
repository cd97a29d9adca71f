#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

namespace corvena::ui {

// What a meeting's alerts reach of the desktop; a missing one is skipped.
struct MeetingDesktopAlert {
    std::function<QCoro::Task<void>()> playSound;
    std::function<QCoro::Task<bool>()> isForeground;
    // body, chat id, message id, title.
    std::function<QCoro::Task<void>(QString, QString, QString, QString)> showNotification;
    // The meeting page is minimised.
    std::function<bool()> minimized;
};

// The message sound, then the desktop notification unless the window is in
// front with the meeting page open. Nothing more once `alive` has expired;
// every failure of the desktop is ignored.
QCoro::Task<void> alertMeetingDesktop(MeetingDesktopAlert desktop, std::weak_ptr<bool> alive, QString title,
                                      QString body, QString chatId, QString messageId);

}  // namespace corvena::ui
