#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>

#include "core/base/clock.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the chat page's header shows for one chat: the variant of a friend,
// a stranger, a group or a channel, with its presence line and controls.
struct ChatHeaderView {
    QString title;
    QString status;
    bool statusOnline = false;  // the status reads as online (primary colour)
    bool endToEnd = false;      // "端到端加密" after the status
    bool encrypted = false;     // the chat's mode is end-to-end
    bool wideLeading = false;   // 92 px leading slot (not a group, server-backed)
    bool settingsMenu = false;  // direct chat on the server: the private chat menu
    bool canManageEncryption = false;
    bool searchButton = false;  // "搜索历史消息"
    bool callMenu = false;
    bool callEnabled = false;
    bool titleTappable = false;
    bool strangerBanner = false;
    QString strangerText;
    bool meetingBanner = false;
    bool connectionIssue = false;  // the server-backed API keeps failing: the ring
    QString initials;
    QString peerId;

    QVariantMap toVariant() const;
    bool operator==(const ChatHeaderView&) const = default;
};

ChatHeaderView chatHeaderFor(const repository::SocialRepository& repository, const QString& chatId,
                             const Clock& clock);

// Where a call was asked for: the header's call menu or a call record's
// button in the timeline; a failed start says so in words of its own.
enum class CallOrigin { menu, record };

// Where the page sends a call. The calls subsystem rings it; until then the
// page keeps the requests.
class CallStarter {
public:
    virtual ~CallStarter() = default;
    // kind: "audio" or "video".
    virtual void start(const QString& chatId, const QString& kind, CallOrigin origin) = 0;
};

// Keeps every request, in order.
class RecordingCallStarter final : public CallStarter {
public:
    struct Request {
        QString chatId;
        QString kind;
        CallOrigin origin = CallOrigin::menu;
        bool operator==(const Request&) const = default;
    };
    void start(const QString& chatId, const QString& kind, CallOrigin origin) override {
        requests.append({chatId, kind, origin});
    }
    QList<Request> requests;
};

}  // namespace corvena::ui
