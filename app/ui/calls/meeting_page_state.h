#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "core/api/api_values.h"
#include "ui/calls/meeting_grid.h"

namespace corvena::calls {
class CallController;
class LiveKitMeetingSession;
class MeetingPolicy;
}  // namespace corvena::calls

namespace corvena::ui {

// The tiles of the participant grid in display order.
class MeetingParticipantsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meeting page")

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        NameRole,
        AvatarLetterRole,
        AvatarUrlRole,
        SelfRole,
        ConnectedRole,
        SharingRole,
        MutedRole,
        HandRaisedRole,
        HostRole,
        CanSpeakRole,
        SpeakingRole,
        ShowsVideoRole,
        AccentRole,
        FeedRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the tiles: rows that keep their user id are updated in place.
    void setTiles(std::vector<meeting::Tile> tiles, std::function<QObject*(const meeting::Tile&)> feedOf);
    const std::vector<meeting::Tile>& tiles() const { return _tiles; }

private:
    std::vector<meeting::Tile> _tiles;
    std::vector<QObject*> _feeds;
};

// What the meeting page around the page state gives it.
struct MeetingPageServices {
    calls::CallController* controller = nullptr;
    calls::MeetingPolicy* policy = nullptr;
    // The room, when the meeting runs in one.
    calls::LiveKitMeetingSession* session = nullptr;
    std::function<void()> onMinimize, onClose, onRetry, onLeave, onRetryScreenStop;
    // Closes the leave overlay when it is open; true when it was.
    std::function<bool()> closeLeaveOverlay;
};

// The full-window meeting: top bar, subtitle, notices, the stage (grid,
// shared screen or audio-only card), the failed state and the fullscreen
// screen. Rebuilt from the call controller and the media state on every change.
class MeetingPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call page")

    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool joined READ joined NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString speakerName READ speakerName NOTIFY changed)
    Q_PROPERTY(QString clock READ clockText NOTIFY changed)
    Q_PROPERTY(bool listenPillShown READ listenPillShown NOTIFY changed)
    Q_PROPERTY(bool audioOnly READ audioOnly NOTIFY changed)
    Q_PROPERTY(QString stageMode READ stageMode NOTIFY changed)
    Q_PROPERTY(QString shareUserId READ shareUserId NOTIFY changed)
    Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY changed)
    Q_PROPERTY(bool sharePaused READ sharePaused NOTIFY changed)
    Q_PROPERTY(QObject* shareFeed READ shareFeed NOTIFY changed)
    Q_PROPERTY(QString sharePlaceholder READ sharePlaceholder NOTIFY changed)
    Q_PROPERTY(QString sharePlaceholderDetail READ sharePlaceholderDetail NOTIFY changed)
    Q_PROPERTY(QString audioOnlyLine READ audioOnlyLine NOTIFY changed)
    Q_PROPERTY(QString audioOnlyChip READ audioOnlyChip NOTIFY changed)
    Q_PROPERTY(QString audioOnlyButton READ audioOnlyButton NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(int noticeSerial READ noticeSerial NOTIFY changed)
    Q_PROPERTY(bool callActive READ callActive NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    Q_PROPERTY(bool screenStopUnconfirmed READ screenStopUnconfirmed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool screenFullscreen READ screenFullscreen NOTIFY changed)
    Q_PROPERTY(QString fullscreenTitle READ fullscreenTitle NOTIFY changed)
    Q_PROPERTY(QString fullscreenUserId READ fullscreenUserId NOTIFY changed)
    Q_PROPERTY(bool fullscreenPaused READ fullscreenPaused NOTIFY changed)
    Q_PROPERTY(QObject* fullscreenFeed READ fullscreenFeed NOTIFY changed)
    Q_PROPERTY(QObject* participants READ participants CONSTANT)
    Q_PROPERTY(int participantCount READ participantCount NOTIFY changed)

public:
    explicit MeetingPageState(MeetingPageServices services, QObject* parent = nullptr);
    ~MeetingPageState() override;

    QString title() const;
    bool locked() const;
    bool joined() const;
    QString subtitle() const;
    QString speakerName() const;
    QString summary() const;
    QString clockText() const;
    bool listenPillShown() const;
    bool audioOnly() const;
    // "audioOnly", "grid", "screen" or "screenWaiting".
    QString stageMode() const;
    QString shareUserId() const;
    QString shareLabel() const;
    bool sharePaused() const;
    QObject* shareFeed() const;
    QString sharePlaceholder() const;
    QString sharePlaceholderDetail() const;
    QString audioOnlyLine() const;
    QString audioOnlyChip() const;
    QString audioOnlyButton() const;
    bool failed() const { return _failed; }
    QString notice() const;
    int noticeSerial() const { return _noticeSerial; }
    bool callActive() const;
    bool retryEnabled() const { return !_retrying; }
    bool screenStopUnconfirmed() const;
    bool busy() const;
    bool screenFullscreen() const;
    QString fullscreenTitle() const;
    QString fullscreenUserId() const;
    bool fullscreenPaused() const;
    QObject* fullscreenFeed() const;
    QObject* participants() { return &_participants; }
    int participantCount() const;
    // The call's status line (ringing, joining, head count).
    QString status() const;

    // The grid's division of an area of this size among `count` tiles.
    Q_INVOKABLE QVariantMap gridLayout(double width, double height, int count) const;

    // --- Set by the call page ---
    void setFailed(bool failed, const QString& notice);
    void setRetrying(bool retrying);
    void setElapsedSeconds(qint64 seconds);
    // One short line under the stage; a failed join's notice stays.
    void showNotice(const QString& text);
    // The media state or the room changed.
    void refresh();

    // --- Taps ---
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleAudioOnly();
    Q_INVOKABLE void watchFromAudioOnly();
    Q_INVOKABLE void tapTile(int row);
    Q_INVOKABLE void openScreenFullscreen(const QString& userId);
    Q_INVOKABLE void closeFullscreen();
    Q_INVOKABLE void showParticipantsGrid();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void retryScreenStop();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void close();
    // The back rule: fullscreen, members, leave overlay, failed-and-over, else minimise.
    Q_INVOKABLE void back();

signals:
    void changed();

private:
    std::optional<api::Json> featuredShare() const;
    std::optional<api::Json> fullscreenShare() const;
    QString shareName(const api::Json& share) const;
    void updateFeaturedShare();
    void rebuildTiles();

    MeetingPageServices _services;
    QPointer<calls::CallController> _controller;
    QPointer<calls::LiveKitMeetingSession> _session;
    MeetingParticipantsModel _participants;
    bool _failed = false;
    QString _notice;
    int _noticeSerial = 0;
    bool _retrying = false;
    qint64 _elapsed = 0;
    std::vector<QMetaObject::Connection> _links;
};

}  // namespace corvena::ui
