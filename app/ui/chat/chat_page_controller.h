#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "core/chat/chat_dates.h"
#include "core/chat/timeline_cache.h"
#include "ui/chat/chat_timeline_model.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The chat page carries no upload entries yet; uploads join the timeline
// with the media intake.
struct NoTimelineUpload {
    bool operator==(const NoTimelineUpload&) const = default;
};
inline QDateTime timelineQueuedAt(const NoTimelineUpload&) {
    return {};
}
inline bool timelineUploadActive(const NoTimelineUpload&) {
    return false;
}

// The state of one open conversation: its timeline, older pages, the place
// the user reads, and what the page reports as seen and read. The view tells
// it where the list stands after each frame (`reportViewport`); everything
// that decides lives here. A page keeps one controller for the chat it
// shows; another chat id switches it in place and resets the chat's state.
class ChatPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(corvena::ui::ChatTimelineModel* timeline READ timeline CONSTANT)
    // Whether the page is really seen (on screen, allowed to report reads,
    // the app in front). Nothing is reported while it is false.
    Q_PROPERTY(bool observable READ observable WRITE setObservable NOTIFY observableChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
    Q_PROPERTY(bool hasMoreOlder READ hasMoreOlder NOTIFY stateChanged)
    Q_PROPERTY(QString olderError READ olderError NOTIFY stateChanged)
    Q_PROPERTY(QString readPositionError READ readPositionError NOTIFY stateChanged)
    Q_PROPERTY(bool showJumpToLatest READ showJumpToLatest NOTIFY stateChanged)
    Q_PROPERTY(bool canWrite READ canWrite NOTIFY stateChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY stateChanged)

public:
    // Within this distance of the oldest loaded message a user scroll loads
    // the next older page.
    static constexpr qreal kLoadOlderDistance = 180;
    // Farther than this from the latest message nothing is read and the
    // jump button shows.
    static constexpr qreal kReadDistance = 240;
    // Closer than this to the latest message, arrivals scroll into view.
    static constexpr qreal kFollowDistance = 8;

    explicit ChatPageController(QObject* parent = nullptr);
    ~ChatPageController() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    ChatTimelineModel* timeline() const { return _timeline; }
    bool observable() const { return _observable; }
    void setObservable(bool observable);

    bool loadingOlder() const;
    bool hasMoreOlder() const;
    QString olderError() const;
    QString readPositionError() const;
    bool showJumpToLatest() const { return _showJumpToLatest; }
    bool canWrite() const;
    bool empty() const { return _timeline->rowCount() == 0; }

    // After a frame: the list's distance from the latest message and from
    // the oldest loaded one, whether a user scroll moved it, and the ids of
    // the messages whose bubbles overlap the viewport.
    Q_INVOKABLE void reportViewport(qreal offsetFromLatest, qreal distanceToOldest, bool userScroll,
                                    const QStringList& visibleIds);
    // One older page, unless one loads or none is left.
    Q_INVOKABLE void loadOlder();
    // Reports the newest visible message as read again.
    Q_INVOKABLE void resyncReadPosition();
    // Sends a text through the outbox; blank texts are ignored.
    Q_INVOKABLE void sendText(const QString& text);
    // Sends a failed pending text again.
    Q_INVOKABLE void retryText(const QString& messageId);

    // The key of this page's message viewport in the repository.
    QString viewKey() const;

    // The page's 60 s tick: while the page is seen, a new local day relabels
    // the day separators and the chat's direct-message policy is refreshed.
    void minuteTick();

signals:
    void shellChanged();
    void chatIdChanged();
    void observableChanged();
    void stateChanged();
    // Messages arrived at the newest end while the list stood at the latest
    // message: the view shows them.
    void followLatest();

private:
    repository::SocialRepository* repository() const;
    void attach();
    void rebuild();
    void runReadCheck();
    void clearViewport();
    void setShowJumpToLatest(bool show);

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    QPointer<repository::SocialRepository> _viewportRepository;
    QMetaObject::Connection _repositoryChanged;
    QString _chatId;
    ChatTimelineModel* _timeline;
    std::shared_ptr<const chat::ChatDates> _dates;
    std::unique_ptr<chat::ChatTimelineCache<NoTimelineUpload>> _cache;
    QList<chat::ChatTimelineEntry<NoTimelineUpload>> _entries;
    QHash<QString, int> _localKeys;  // messages without id: their key number
    int _chatGeneration = 0;
    bool _observable = false;
    bool _loadingOlder = false;
    bool _showJumpToLatest = false;
    qreal _offsetFromLatest = 0;
    QStringList _visibleIds;
    std::optional<QString> _lastReadMessageId;
    bool _rebuilding = false;
    bool _relabelDays = false;
    QDateTime _today;
    QTimer _minuteTimer;
};

}  // namespace corvena::ui
