#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class Navigator;

// Pushes the forward page for these messages of the chat (and, when asked,
// its progress page); answers true once they were queued, false when the
// page closed without. False at once without a navigator or a forward queue.
QCoro::Task<bool> openForwardMessagesPage(Navigator* navigator, repository::SocialRepository* repository,
                                          QString sourceChatId, QStringList messageIds);

}  // namespace corvena::ui
