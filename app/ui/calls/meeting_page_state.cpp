/*
 * Turns the call controller, the policy's media state and the live session into values QML can
 * bind to, along with a list model for the participant tiles. Getters such as stageMode() work out
 * their answer from those sources on each read, while notices, the failed flag and the elapsed
 * time are pushed in by setters. refresh() first settles which share is featured, then rebuilds
 * the tiles, then signals the change. Taps that pick a share or a fullscreen view write the shared
 * media state, have the policy sync its subscriptions and end in refresh().
 */
#include "ui/calls/meeting_page_state.h"

#include <QColor>
#include <QDebug>

#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/calls/meeting_values.h"

namespace corvena::ui {

using api::Json;
namespace values = calls::meeting;
namespace map = calls::map;

// --- Tiles ------------------------------------------------------------------------------

int MeetingParticipantsModel::rowCount(const QModelIndex& parent) const {
    // A list model has no child items, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : static_cast<int>(_tiles.size());
}

QVariant MeetingParticipantsModel::data(const QModelIndex& index, int role) const {
    // isValid() already rules out negative rows, so only the upper bound needs a check here.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& tile = _tiles[static_cast<std::size_t>(index.row())];
    switch (role) {
        case UserIdRole:
            return tile.userId;
        case NameRole:
            return tile.name;
        case AvatarLetterRole:
            return meeting::avatarLetter(tile.avatarName);
        case AvatarUrlRole:
            return tile.avatarUrl;
        case SelfRole:
            return tile.self;
        case ConnectedRole:
            return tile.connected;
        case SharingRole:
            return tile.sharing;
        case MutedRole:
            return tile.muted;
        case HandRaisedRole:
            return tile.handRaised;
        case HostRole:
            return tile.host;
        case CanSpeakRole:
            return tile.canSpeak;
        case SpeakingRole:
            return tile.speaking;
        case ShowsVideoRole:
            return tile.showsVideo;
        // The accent is keyed by user id, so it survives a change of name; the name is the key
        // only for a tile that has no id.
        case AccentRole:
            return QColor::fromRgba(
                meeting::ambientAccentFor(tile.userId.isEmpty() ? tile.name : tile.userId));
        case FeedRole:
            // _feeds runs parallel to _tiles, and setTiles() replaces both together, so a row
            // valid for one is valid for the other. A null feed means there is no picture to show.
            return QVariant::fromValue(_feeds[static_cast<std::size_t>(index.row())]);
        default:
            return {};
    }
}

// These strings are the names that delegates use to read the roles; a role missing here can't be
// reached by name from QML.
QHash<int, QByteArray> MeetingParticipantsModel::roleNames() const {
    return {{UserIdRole, "userId"},
            {NameRole, "name"},
            {AvatarLetterRole, "avatarLetter"},
            {AvatarUrlRole, "avatarUrl"},
            {SelfRole, "isSelf"},
            {ConnectedRole, "connected"},
            {SharingRole, "sharing"},
            {MutedRole, "muted"},
            {HandRaisedRole, "handRaised"},
            {HostRole, "host"},
            {CanSpeakRole, "canSpeak"},
            {SpeakingRole, "speaking"},
            {ShowsVideoRole, "showsVideo"},
            {AccentRole, "accent"},
            {FeedRole, "feed"}};
}

// Feeds are looked up before the tiles are moved, because the tiles are what feedOf() reads. It is
// called just for tiles that show video, and an empty function leaves all feeds null.
void MeetingParticipantsModel::setTiles(std::vector<meeting::Tile> tiles,
                                        std::function<QObject*(const meeting::Tile&)> feedOf) {
    std::vector<QObject*> feeds;
    feeds.reserve(tiles.size());
    for (const auto& tile : tiles) {
        feeds.push_back(tile.showsVideo && feedOf ? feedOf(tile) : nullptr);
    }
    // Rows count as unchanged when the sequence of user ids is the same. Ids a, b followed by a, b
    // update in place, while b, a or a, b, c cause a reset. The size comparison also keeps
    // _tiles[i] within bounds.
    bool sameOrder = tiles.size() == _tiles.size();
    for (std::size_t i = 0; sameOrder && i < tiles.size(); ++i) {
        sameOrder = tiles[i].userId == _tiles[i].userId;
    }
    if (!sameOrder) {
        // The swap has to sit between the two reset calls, as Qt requires; views then drop what
        // they hold about the old rows.
        beginResetModel();
        _tiles = std::move(tiles);
        _feeds = std::move(feeds);
        endResetModel();
        return;
    }
    _tiles = std::move(tiles);
    _feeds = std::move(feeds);
    // With no tiles, rowCount() - 1 would be -1 and give an invalid index. No role list is passed,
    // so views treat all roles of these rows as changed.
    if (!_tiles.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

// --- The page ---------------------------------------------------------------------------

MeetingPageState::MeetingPageState(MeetingPageServices services, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _controller(_services.controller),
      _session(_services.session) {
    // The pointers were initialised from the _services member, since the parameter had already
    // been moved from. Controller and active speaker changes affect the tiles and run a full
    // refresh; a new speaker name changes just text, so it emits changed() without a rebuild.
    if (_controller) {
        _links.push_back(
            connect(_controller, &calls::CallController::changed, this, &MeetingPageState::refresh));
    }
    if (_session) {
        _links.push_back(connect(_session, &calls::LiveKitMeetingSession::activeSpeakersChanged, this,
                                 &MeetingPageState::refresh));
        _links.push_back(connect(_session, &calls::LiveKitMeetingSession::speakerNameChanged, this,
                                 &MeetingPageState::changed));
    }
    // Fills the share selection and the tiles before anything binds to the page, so no signal is
    // needed yet.
    updateFeaturedShare();
    rebuildTiles();
}

MeetingPageState::~MeetingPageState() {
    // QObject would drop these connections too, but in its base destructor, after _participants
    // and the other members are gone. Cutting them here keeps a late signal from running refresh()
    // on destroyed members.
    for (const auto& link : _links) {
        disconnect(link);
    }
}

void MeetingPageState::refresh() {
    // The order matters to listeners: by the time changed() is emitted, the share selection and
    // the tiles already match the new state.
    updateFeaturedShare();
    rebuildTiles();
    emit changed();
}

QString MeetingPageState::title() const {
    if (!_controller) {
        return QStringLiteral("群组会议");
    }
    const auto name = map::text(_controller->peer(), "displayName");
    return name ? *name : QStringLiteral("群组会议");
}

bool MeetingPageState::locked() const {
    return _controller && values::locked(*_controller);
}

bool MeetingPageState::joined() const {
    return _services.policy && _services.policy->media().joined;
}

QString MeetingPageState::speakerName() const {
    if (!joined() || !_session) {
        return {};
    }
    return _session->speakerName().value_or(QString());
}

QString MeetingPageState::summary() const {
    if (!_controller) {
        return {};
    }
    QString line;
    // The line is built as plan, head count, role. With a plan label P and 5 participants the
    // caller reads "P · 5 人 · 主持人"; without a plan the line starts at the count.
    if (const auto plan = values::customPlanLabel(*_controller)) {
        line = *plan + QStringLiteral(" · ");
    }
    const auto caller = _controller->call() ? map::text(*_controller->call(), "callerId") : std::nullopt;
    const QString role =
        caller == _controller->userId() ? QStringLiteral("主持人") : QStringLiteral("参会成员");
    return line + QString::number(values::participantCount(*_controller)) + QStringLiteral(" 人 · ") + role;
}

QString MeetingPageState::subtitle() const {
    if (!joined()) {
        return status();
    }
    return summary();
}

QString MeetingPageState::status() const {
    if (!_controller) {
        return QStringLiteral("通话已结束");
    }
    // Neither ringing nor accepted means the call is over, and the call's own status says how it
    // ended. A missing call or another status gets the general ended line.
    if (!_controller->ringing() && !_controller->accepted()) {
        const auto state = _controller->call() ? map::text(*_controller->call(), "status") : std::nullopt;
        if (state == u"rejected") {
            return QStringLiteral("对方已拒绝");
        }
        if (state == u"cancelled") {
            return QStringLiteral("已取消");
        }
        if (state == u"missed") {
            return QStringLiteral("无人接听");
        }
        return QStringLiteral("通话已结束");
    }
    if (_controller->ringing()) {
        return QStringLiteral("群组会议邀请 · 点击加入后进入会议室");
    }
    if (!joined()) {
        return QStringLiteral("正在加入会议室…");
    }
    // The remote identities leave out the local user, hence the + 1: three others read as "4
    // 人正在会议". No session, or nobody else in the room, gives the waiting line.
    const int others = _session ? static_cast<int>(_session->remoteIdentities().size()) : 0;
    return others > 0 ? QString::number(others + 1) + QStringLiteral(" 人正在会议")
                      : QStringLiteral("会议已开启 · 等待群成员加入");
}

QString MeetingPageState::clockText() const {
    return meeting::clockText(_elapsed);
}

bool MeetingPageState::audioOnly() const {
    return _services.policy && _services.policy->media().audioOnly;
}

bool MeetingPageState::listenPillShown() const {
    if (!_controller) {
        return false;
    }
    // A running share hides the pill even in audio-only mode. Without one, a single active video
    // stream or audio-only mode is enough to show it.
    return values::screenShares(*_controller).empty() &&
           (values::activeVideoStreamCount(*_controller) >= 1 || audioOnly());
}

std::optional<Json> MeetingPageState::featuredShare() const {
    if (!_controller || !_services.policy) {
        return std::nullopt;
    }
    // The selection is just a user id, so it is looked up in the current shares on each call. An
    // id whose owner no longer shares gives nothing, even before updateFeaturedShare() has cleared
    // it.
    const auto& selected = _services.policy->media().selectedScreenShareUserId;
    if (!selected) {
        return std::nullopt;
    }
    for (const auto& share : values::screenShares(*_controller)) {
        if (values::userIdOf(share) == *selected) {
            return share;
        }
    }
    return std::nullopt;
}

void MeetingPageState::updateFeaturedShare() {
    if (!_controller || !_services.policy) {
        return;
    }
    auto& media = _services.policy->media();
    const auto shares = values::screenShares(*_controller);
    // make_tuple copies both ids, so the comparison at the end sees what changed. A tuple of
    // references would be compared with itself.
    const auto before = std::make_tuple(media.selectedScreenShareUserId, media.fullscreenScreenUserId);
    // When the last share ends, the wish for the grid is dropped as well, so the next share to
    // start is featured by itself.
    if (shares.empty()) {
        media.selectedScreenShareUserId.reset();
        media.preferParticipantsGrid = false;
    } else {
        auto sharing = [&shares](const QString& user) {
            return std::any_of(shares.begin(), shares.end(),
                               [&user](const Json& share) { return values::userIdOf(share) == user; });
        };
        // A selection whose owner stopped sharing is cleared first, which lets the next step pick
        // a successor. With A selected and B and C sharing, B takes over, unless the user prefers
        // the grid; then nothing is selected.
        if (media.selectedScreenShareUserId && !sharing(*media.selectedScreenShareUserId)) {
            media.selectedScreenShareUserId.reset();
        }
        if (!media.selectedScreenShareUserId && !media.preferParticipantsGrid) {
            media.selectedScreenShareUserId = values::userIdOf(shares.front());
        }
    }
    // The fullscreen id is cleared but not handed to another share, so a viewer drops out of
    // fullscreen instead of suddenly seeing someone else's screen. With no shares left the search
    // finds nothing and clears it too.
    if (media.fullscreenScreenUserId) {
        const bool stillSharing = std::any_of(shares.begin(), shares.end(), [&media](const Json& share) {
            return values::userIdOf(share) == *media.fullscreenScreenUserId;
        });
        if (!stillSharing) {
            media.fullscreenScreenUserId.reset();
        }
    }
    // This runs on each refresh, so the policy is asked to sync just when one of the two ids has
    // moved.
    if (before != std::make_tuple(media.selectedScreenShareUserId, media.fullscreenScreenUserId)) {
        _services.policy->syncLiveKitSubscriptions();
    }
}

QString MeetingPageState::stageMode() const {
    // Audio-only outranks a share, and a share outranks the grid. "screenWaiting" is kept for the
    // user's own share whose stop is still unconfirmed; other people's shares stay "screen".
    if (audioOnly()) {
        return QStringLiteral("audioOnly");
    }
    const auto share = featuredShare();
    if (!share) {
        return QStringLiteral("grid");
    }
    const bool own = _controller && values::userIdOf(*share) == _controller->userId();
    if (own && screenStopUnconfirmed()) {
        return QStringLiteral("screenWaiting");
    }
    return QStringLiteral("screen");
}

QString MeetingPageState::shareName(const Json& share) const {
    // Names are tried in order: the share's own, the participant entry's, "你" for the local user,
    // then a general word. An own share that carries a display name therefore shows that name, not
    // "你".
    if (const auto name = map::text(share, "displayName")) {
        return *name;
    }
    const QString user = values::userIdOf(share);
    if (_controller) {
        for (const auto& entry : values::participants(*_controller)) {
            if (values::userIdOf(entry) == user) {
                if (const auto name = map::text(entry, "displayName")) {
                    return *name;
                }
                // The first entry with this id decides; a later duplicate is not tried when it has
                // no name.
                break;
            }
        }
        if (user == _controller->userId()) {
            return QStringLiteral("你");
        }
    }
    return QStringLiteral("参会成员");
}

QString MeetingPageState::shareUserId() const {
    const auto share = featuredShare();
    return share ? values::userIdOf(*share) : QString();
}

bool MeetingPageState::sharePaused() const {
    const auto share = featuredShare();
    // A share without a state compares unequal to "paused" and so counts as running.
    return share && map::text(*share, "state") == u"paused";
}

QString MeetingPageState::shareLabel() const {
    const auto share = featuredShare();
    if (!share) {
        return {};
    }
    return shareName(*share) +
           (sharePaused() ? QStringLiteral(" · 投屏已暂停") : QStringLiteral(" · 投屏中"));
}

QObject* MeetingPageState::shareFeed() const {
    const auto share = featuredShare();
    // While any share is fullscreen the stage hands out no feed, and fullscreenFeed() supplies the
    // track instead. A paused share has none in either place.
    if (!share || sharePaused() || !_session || screenFullscreen()) {
        return nullptr;
    }
    const QString user = values::userIdOf(*share);
    const bool own = _controller && user == _controller->userId();
    // The last argument asks for the user's screen track; rebuildTiles() passes false there to get
    // the camera.
    const auto track = _session->videoTrackFor(user, own, true);
    return track ? track->feed() : nullptr;
}

QString MeetingPageState::sharePlaceholder() const {
    const auto share = featuredShare();
    if (!share) {
        return {};
    }
    // A pause is reported first, whoever shares. For someone else's share the only remaining
    // reason is a picture still connecting.
    if (sharePaused()) {
        return QStringLiteral("投屏已暂停");
    }
    const bool own = _controller && values::userIdOf(*share) == _controller->userId();
    if (!own) {
        return QStringLiteral("正在连接投屏画面…");
    }
    // The controller can still list the user's own share when no local capture is running. The
    // local flag tells the two apart: set means sharing, unset means the stream was cut.
    const bool sharing = _services.policy && _services.policy->media().screenSharing;
    return sharing ? QStringLiteral("正在分享本机屏幕") : QStringLiteral("本机投屏流已断开");
}

QString MeetingPageState::sharePlaceholderDetail() const {
    // The detail is chosen by comparing the text of sharePlaceholder(), so a change of wording
    // there has to be repeated here or the second line disappears.
    const QString line = sharePlaceholder();
    if (line == u"正在分享本机屏幕") {
        return QStringLiteral("你可以切换到任意窗口或收起会议，参会人会持续看到共享画面");
    }
    if (line == u"本机投屏流已断开") {
        return QStringLiteral("可重新发起投屏或清除异常状态");
    }
    return {};
}

QString MeetingPageState::audioOnlyLine() const {
    const QString speaker = _session ? _session->speakerName().value_or(QString()) : QString();
    return speaker.isEmpty() ? QStringLiteral("已暂停接收视频画面，大幅省电省流量")
                             : QStringLiteral("正在发言：") + speaker;
}

QString MeetingPageState::audioOnlyChip() const {
    if (!_controller) {
        return {};
    }
    // A share outranks cameras, and the first share in the list supplies the name. With no share
    // and no active stream the result is empty.
    const auto shares = values::screenShares(*_controller);
    if (!shares.empty()) {
        return map::text(shares.front(), "displayName").value_or(QStringLiteral("主持人")) +
               QStringLiteral(" 正在共享屏幕");
    }
    const int streams = values::activeVideoStreamCount(*_controller);
    return streams > 0
               ? QStringLiteral("当前有 ") + QString::number(streams) + QStringLiteral(" 路摄像头画面开启")
               : QString();
}

QString MeetingPageState::audioOnlyButton() const {
    const bool shares = _controller && !values::screenShares(*_controller).empty();
    return shares ? QStringLiteral("点击查看投屏画面") : QStringLiteral("点击查看会议画面");
}

QString MeetingPageState::notice() const {
    // The page's own notice covers the controller's error, which shows through once the notice has
    // been cleared.
    if (!_notice.isEmpty()) {
        return _notice;
    }
    return _controller && _controller->error() ? *_controller->error() : QString();
}

bool MeetingPageState::callActive() const {
    return _controller && (_controller->ringing() || _controller->accepted());
}

bool MeetingPageState::screenStopUnconfirmed() const {
    return _services.policy && _services.policy->media().screenStopUnconfirmed;
}

bool MeetingPageState::screenFullscreen() const {
    return _services.policy && _services.policy->media().fullscreenScreenUserId.has_value();
}

std::optional<Json> MeetingPageState::fullscreenShare() const {
    // screenFullscreen() being true proves that both the policy and the id exist, which the
    // dereference in the loop relies on.
    if (!screenFullscreen() || !_controller) {
        return std::nullopt;
    }
    for (const auto& share : values::screenShares(*_controller)) {
        if (values::userIdOf(share) == *_services.policy->media().fullscreenScreenUserId) {
            return share;
        }
    }
    return std::nullopt;
}

QString MeetingPageState::fullscreenTitle() const {
    const auto share = fullscreenShare();
    if (!share) {
        return {};
    }
    return shareName(*share) +
           (fullscreenPaused() ? QStringLiteral(" · 投屏已暂停") : QStringLiteral(" · 投屏中"));
}

QString MeetingPageState::fullscreenUserId() const {
    const auto share = fullscreenShare();
    return share ? values::userIdOf(*share) : QString();
}

bool MeetingPageState::fullscreenPaused() const {
    const auto share = fullscreenShare();
    return share && map::text(*share, "state") == u"paused";
}

QObject* MeetingPageState::fullscreenFeed() const {
    // The share is found only while a fullscreen id is set, so unlike shareFeed() this needs no
    // separate fullscreen check.
    const auto share = fullscreenShare();
    if (!share || fullscreenPaused() || !_session) {
        return nullptr;
    }
    const QString user = values::userIdOf(*share);
    const auto track = _session->videoTrackFor(user, _controller && user == _controller->userId(), true);
    return track ? track->feed() : nullptr;
}

int MeetingPageState::participantCount() const {
    // Without a controller the count is 1, not 0.
    return _controller ? values::participantCount(*_controller) : 1;
}

QVariantMap MeetingPageState::gridLayout(double width, double height, int count) const {
    const bool video = _controller && _controller->kind() == u"video";
    const auto g = meeting::gridGeometry(width, height, count, video);
    // QML reads these values by key, so the spelling of each key is part of the interface.
    return {{QStringLiteral("columns"), g.columns},
            {QStringLiteral("tileWidth"), g.tileWidth},
            {QStringLiteral("tileHeight"), g.tileHeight},
            {QStringLiteral("gap"), g.gap},
            {QStringLiteral("sidePadding"), g.sidePadding},
            {QStringLiteral("topPadding"), g.topPadding},
            {QStringLiteral("bottomPadding"), g.bottomPadding},
            {QStringLiteral("compact"), g.compact},
            {QStringLiteral("tiny"), g.tiny},
            {QStringLiteral("radius"), g.radius},
            {QStringLiteral("avatarSize"), g.avatarSize}};
}

void MeetingPageState::rebuildTiles() {
    if (!_controller) {
        return;
    }
    // The local user's joined, camera and mute state is taken from the media state. Without a
    // policy the context keeps its defaults for them.
    meeting::TileContext context;
    context.selfId = _controller->userId();
    if (const auto* policy = _services.policy) {
        context.selfJoined = policy->media().joined;
        context.selfCameraOn = policy->media().cameraOn;
        context.selfMuted = policy->media().microphoneMuted;
    }
    // The lambdas hold a guarded pointer, so they answer false or null once the session is gone
    // instead of touching it. Without a session the context's functions stay unset and the speaker
    // list keeps its default.
    QPointer<calls::LiveKitMeetingSession> session = _session;
    if (session) {
        context.connected = [session](const QString& user) {
            return session && session->isUserConnected(user);
        };
        context.hasCameraTrack = [session](const QString& user, bool self) {
            return session && session->videoTrackFor(user, self, false) != nullptr;
        };
        context.speakers = session->activeSpeakerIds();
    }
    auto feedOf = [session](const meeting::Tile& tile) -> QObject* {
        if (!session) {
            return nullptr;
        }
        const auto track = session->videoTrackFor(tile.userId, tile.self, false);
        return track ? track->feed() : nullptr;
    };
    // orderedTiles() decides order and content, and setTiles() then calls feedOf() for the tiles
    // that show video before it returns.
    _participants.setTiles(meeting::orderedTiles(values::participants(*_controller), context), feedOf);
}

// --- Taps -------------------------------------------------------------------------------

void MeetingPageState::setFailed(bool failed, const QString& notice) {
    // Flag and text are set together: false with a text shows a plain notice, and false with an
    // empty text clears both. The serial rises even for an unchanged text, so a repeated message
    // can be told from one already shown.
    _failed = failed;
    _notice = notice;
    ++_noticeSerial;
    emit changed();
}

void MeetingPageState::setRetrying(bool retrying) {
    _retrying = retrying;
    emit changed();
}

void MeetingPageState::setElapsedSeconds(qint64 seconds) {
    _elapsed = seconds;
    emit changed();
}

void MeetingPageState::showNotice(const QString& text) {
    // While the page is failed, its failure text must not be overwritten by passing messages;
    // setFailed() is what lifts this. Empty text is ignored, so a notice can't be cleared from
    // here.
    if (_failed || text.isEmpty()) {
        return;
    }
    _notice = text;
    ++_noticeSerial;
    emit changed();
}

void MeetingPageState::minimize() {
    if (_services.onMinimize) {
        _services.onMinimize();
    }
}

void MeetingPageState::toggleAudioOnly() {
    if (_services.policy) {
        _services.policy->setAudioOnlyMode(!audioOnly());
        refresh();
    }
}

void MeetingPageState::watchFromAudioOnly() {
    if (!_services.policy || !_controller) {
        return;
    }
    // Audio-only mode ends first. If someone is sharing, the first share is then selected
    // outright, replacing an earlier selection or a wish for the grid.
    _services.policy->setAudioOnlyMode(false, true);
    const auto shares = values::screenShares(*_controller);
    if (!shares.empty() && !values::userIdOf(shares.front()).isEmpty()) {
        _services.policy->media().selectedScreenShareUserId = values::userIdOf(shares.front());
        _services.policy->media().preferParticipantsGrid = false;
        _services.policy->syncLiveKitSubscriptions();
    }
    refresh();
}

void MeetingPageState::tapTile(int row) {
    const auto& tiles = _participants.tiles();
    // The row comes from QML and may be older than the current tiles, so it is checked against
    // both ends of the list.
    if (row < 0 || row >= static_cast<int>(tiles.size()) || !_services.policy) {
        return;
    }
    // This refers into the model's own list, which refresh() replaces, so everything needed from
    // the tile is read before that call.
    const auto& tile = tiles[static_cast<std::size_t>(row)];
    auto& media = _services.policy->media();
    // A tile that is both sharing and showing video opens its share on the stage; the camera goes
    // fullscreen only when there is no share. A tile with neither returns early, without a sync.
    if (tile.sharing && !tile.userId.isEmpty()) {
        media.selectedScreenShareUserId = tile.userId;
        media.preferParticipantsGrid = false;
    } else if (tile.showsVideo) {
        // A tile without a uid clears the field, so the uid of an earlier fullscreen user can't
        // stay next to the new user id.
        media.fullscreenUid = tile.hasUid ? std::optional<qint64>(tile.uid) : std::nullopt;
        media.fullscreenUserId = tile.userId;
        media.fullscreenScreenUserId.reset();
    } else {
        return;
    }
    _services.policy->syncLiveKitSubscriptions();
    refresh();
}

void MeetingPageState::openScreenFullscreen(const QString& userId) {
    if (!_services.policy || userId.isEmpty()) {
        return;
    }
    auto& media = _services.policy->media();
    // Camera and screen fullscreen exclude each other, so the camera fields are emptied first. If
    // this user is not sharing, updateFeaturedShare() clears the new id again during refresh().
    media.fullscreenUid.reset();
    media.fullscreenUserId.reset();
    media.fullscreenScreenUserId = userId;
    _services.policy->syncLiveKitSubscriptions();
    refresh();
}

void MeetingPageState::closeFullscreen() {
    if (!_services.policy) {
        return;
    }
    auto& media = _services.policy->media();
    media.fullscreenUid.reset();
    media.fullscreenUserId.reset();
    media.fullscreenScreenUserId.reset();
    _services.policy->syncLiveKitSubscriptions();
    refresh();
}

void MeetingPageState::showParticipantsGrid() {
    if (!_services.policy) {
        return;
    }
    // Both lines are needed: with the selection cleared alone, refresh() would pick the first
    // share again. The preference holds until a share is chosen or the last one ends.
    _services.policy->media().selectedScreenShareUserId.reset();
    _services.policy->media().preferParticipantsGrid = true;
    _services.policy->syncLiveKitSubscriptions();
    refresh();
}

void MeetingPageState::retry() {
    // A retry is ignored while one is running. The flag is not set here but by whoever runs the
    // attempt, through setRetrying().
    if (!_retrying && _services.onRetry) {
        _services.onRetry();
    }
}

bool MeetingPageState::busy() const {
    return _controller && _controller->busy();
}

void MeetingPageState::retryScreenStop() {
    if (!busy() && _services.onRetryScreenStop) {
        _services.onRetryScreenStop();
    }
}

void MeetingPageState::leave() {
    if (_services.onLeave) {
        _services.onLeave();
    }
}

void MeetingPageState::close() {
    if (_services.onClose) {
        _services.onClose();
    }
}

void MeetingPageState::back() {
    // Each press undoes one layer and returns, so leaving a fullscreen view with the members list
    // open takes two presses before the overlay or the page is considered.
    if (_services.policy) {
        const auto& media = _services.policy->media();
        if (media.fullscreenUid || media.fullscreenUserId || media.fullscreenScreenUserId) {
            closeFullscreen();
            return;
        }
        if (media.membersOpen) {
            _services.policy->media().membersOpen = false;
            _services.policy->syncLiveKitSubscriptions();
            refresh();
            return;
        }
    }
    if (_services.closeLeaveOverlay && _services.closeLeaveOverlay()) {
        return;
    }
    // Closing takes both conditions: a failed join on a call that still rings or was accepted is
    // minimised, so the user can come back to it.
    if (_failed && !callActive()) {
        close();
        return;
    }
    minimize();
}

}  // namespace corvena::ui
