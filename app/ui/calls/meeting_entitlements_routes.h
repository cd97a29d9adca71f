#pragma once

#include <QObject>
#include <QString>

namespace corvena::calls {
class CallController;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;
class Navigator;

// Pushes the page "会议权益" of the meeting `callId` as a full page over the
// app, buying through the account's client of `calls`; its "去充值" opens the
// account's coin recharge page. Answers the page's controller, or nullptr
// when there is no client.
QObject* openMeetingEntitlements(Navigator& navigator, repository::SocialRepository* repository,
                                 calls::CallController& calls, const QString& callId, AppNotice* notices);

}  // namespace corvena::ui
