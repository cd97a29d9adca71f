#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
class CallController;
}

namespace corvena::ui {

class GroupMeetingEntry;

// The group's running meeting in an open group chat's header: read every
// 15 s and on every call signal while the app is in view, shown from the
// user's own call while they are in it, and a tap into the meeting entry.
class GroupMeetingBannerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat page")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool inMeeting READ inMeeting NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // "请稍候", "返回" or "加入"; empty while locked (a lock icon instead).
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kPoll{15'000};

    GroupMeetingBannerState(std::shared_ptr<api::TimerSource> timers, GroupMeetingEntry* entry,
                            QObject* parent = nullptr);
    ~GroupMeetingBannerState() override;

    // Starts over for this controller and chat: the old meeting is forgotten.
    void bind(calls::CallController* calls, const QString& chatId, bool canManage);
    // Whether the app is in view; reads wait while it is not, and coming back reads.
    void setAppVisible(bool visible);

    bool shown() const { return shownCall().has_value(); }
    bool video() const;
    bool locked() const;
    bool inMeeting() const;
    QString subtitle() const;
    QString actionText() const;
    bool loading() const { return _loading; }
    const QString& chatId() const { return _chatId; }
    const std::optional<api::Json>& polledCall() const { return _polled; }

    Q_INVOKABLE void tap();
    // A read now, or after the running one.
    void requestRead();

signals:
    void changed();

private:
    std::optional<api::Json> shownCall() const;
    void stop();
    OwnedTask<void> read();
    OwnedTask<void> runEntry();

    std::shared_ptr<api::TimerSource> _timers;
    QPointer<GroupMeetingEntry> _entry;
    QPointer<calls::CallController> _calls;
    QString _chatId;
    bool _canManage = false;
    bool _visible = true;
    std::optional<api::Json> _polled;
    std::unique_ptr<api::TimerHandle> _timer;
    bool _loading = false;
    bool _opening = false;
    bool _reloadPending = false;
    int _generation = 0;
    QMetaObject::Connection _controllerLink;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Which group chats in the chat list have a running meeting: each tile
// watches its chat while it exists, one 15 s timer reads every watched chat,
// reads wait while the app is hidden, and a 429 skips ticks instead of
// clearing what was shown.
class GroupMeetingIndicators : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kPoll{15'000};
    static constexpr int kMaxSkippedTicks = 8;

    explicit GroupMeetingIndicators(std::shared_ptr<api::TimerSource> timers, QObject* parent = nullptr);
    ~GroupMeetingIndicators() override;

    void bind(calls::CallController* calls);
    void setAppVisible(bool visible);

    // A tile came and went; watching twice needs two unwatches.
    Q_INVOKABLE void watch(const QString& chatId);
    Q_INVOKABLE void unwatch(const QString& chatId);
    // Bound with `revision` so a tile re-reads it on every change.
    Q_INVOKABLE bool running(const QString& chatId) const;
    int revision() const { return _revision; }
    // Ticks left to skip after a 429.
    int backoff() const { return _skip; }

signals:
    void changed();

private:
    struct Watch {
        int tiles = 0;
        bool shown = false;
        int generation = 0;
        bool reading = false;
    };
    void tick();
    OwnedTask<void> read(QString chatId);
    void set(const QString& chatId, bool shown);

    std::shared_ptr<api::TimerSource> _timers;
    QPointer<calls::CallController> _calls;
    std::unique_ptr<api::TimerHandle> _timer;
    QHash<QString, Watch> _watched;
    bool _visible = true;
    int _skip = 0;
    int _backoffTicks = 0;
    int _revision = 0;
    int _generation = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
