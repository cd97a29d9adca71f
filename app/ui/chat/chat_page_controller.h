#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "core/chat/chat_dates.h"
#include "core/chat/timeline_cache.h"
#include "ui/calls/group_meeting_banner_state.h"
#include "ui/chat/chat_encryption.h"
#include "ui/chat/chat_header.h"
#include "ui/chat/chat_message_search.h"
#include "ui/chat/chat_timeline_model.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/composer/chat_composer_region.h"
#include "ui/chat/message_actions.h"
#include "ui/chat/tiles/attachment_tile_state.h"
#include "ui/chat/tiles/native_attachment_io.h"
#include "ui/chat/tiles/pending_attachment_bubble.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class PinnedMessagesController;
class ImageAlbumViewerState;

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
    // Whether the chat's album covers the page (the view binds it).
    Q_PROPERTY(bool mediaViewerOpen READ mediaViewerOpen WRITE setMediaViewerOpen NOTIFY mediaViewerChanged)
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
    // Locating a message: the job runs, and the message marked for a moment.
    Q_PROPERTY(bool locating READ locating NOTIFY locateChanged)
    Q_PROPERTY(QString highlightedMessageId READ highlightedMessageId NOTIFY locateChanged)
    // The actions menu of one message.
    Q_PROPERTY(bool menuOpen READ menuOpen NOTIFY menuChanged)
    Q_PROPERTY(QString menuMessageId READ menuMessageId NOTIFY menuChanged)
    Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY menuChanged)
    Q_PROPERTY(bool menuReactions READ menuReactions NOTIFY menuChanged)
    Q_PROPERTY(QRectF menuAnchor READ menuAnchor NOTIFY menuChanged)
    Q_PROPERTY(QStringList reactionEmoji READ reactionEmoji CONSTANT)
    // The page's reactions by message id: [{emoji, count, mine}].
    Q_PROPERTY(QVariantMap reactions READ reactions NOTIFY menuChanged)
    // A local delete waiting for its confirmation.
    Q_PROPERTY(QString deleteCandidateId READ deleteCandidateId NOTIFY menuChanged)
    Q_PROPERTY(QString replyToId READ replyToId NOTIFY replyChanged)
    Q_PROPERTY(QString replyToPreview READ replyToPreview NOTIFY replyChanged)
    // Selection of messages.
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectionChanged)
    Q_PROPERTY(bool canForward READ canForward NOTIFY selectionChanged)
    Q_PROPERTY(QStringList reeditableIds READ reeditableIds NOTIFY recalledChanged)
    // A recalled attachment being rebuilt for its preview, and the progress line under it.
    Q_PROPERTY(bool reediting READ reediting NOTIFY reeditChanged)
    Q_PROPERTY(QString reeditProgressLine READ reeditProgressLine NOTIFY reeditChanged)
    // Pins: the bar's message, its place among the chat's pins, the right to unpin.
    Q_PROPERTY(QString pinnedMessageId READ pinnedMessageId NOTIFY pinsChanged)
    Q_PROPERTY(QString pinnedLabel READ pinnedLabel NOTIFY pinsChanged)
    Q_PROPERTY(QString pinnedSender READ pinnedSender NOTIFY pinsChanged)
    Q_PROPERTY(int pinnedCount READ pinnedCount NOTIFY pinsChanged)
    Q_PROPERTY(int pinnedIndex READ pinnedIndex NOTIFY pinsChanged)
    Q_PROPERTY(bool canManagePins READ canManagePins NOTIFY pinsChanged)
    Q_PROPERTY(bool pinBusy READ pinBusy NOTIFY pinsChanged)
    Q_PROPERTY(QVariantList pinnedRecords READ pinnedRecords NOTIFY pinsChanged)
    // The bar's thumbnail: the tile of the pin's first picture, video or sticker, else null.
    Q_PROPERTY(corvena::ui::AttachmentTileState* pinnedTile READ pinnedTile NOTIFY pinnedTileChanged)
    // The icon before the label when there is no thumbnail ("mic", "description", "forum" or "").
    Q_PROPERTY(QString pinnedIcon READ pinnedIcon NOTIFY pinsChanged)
    // The open in-chat search, null while closed.
    Q_PROPERTY(corvena::ui::ChatMessageSearch* search READ search NOTIFY searchChanged)
    // The page's composer: Escape closes its emoji panel before anything else.
    Q_PROPERTY(
        corvena::ui::ChatComposerController* composer READ composer WRITE setComposer NOTIFY shellChanged)
    // The page's composer region: a recalled attachment reopens in its preview.
    Q_PROPERTY(corvena::ui::ChatComposerRegion* composerRegion READ composerRegion WRITE setComposerRegion
                   NOTIFY shellChanged)
    // The header's variant for the chat (see ChatHeaderView::toVariant).
    Q_PROPERTY(QVariantMap header READ headerVariant NOTIFY stateChanged)
    // End-to-end controls of a direct chat: the switch, and the review of a
    // changed device identity ({own, device, previousKey, newKey}).
    Q_PROPERTY(bool encryptionAvailable READ encryptionAvailable NOTIFY encryptionChanged)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY encryptionChanged)
    Q_PROPERTY(bool encryptionBusy READ encryptionBusy NOTIFY encryptionChanged)
    Q_PROPERTY(int identityChangeCount READ identityChangeCount NOTIFY encryptionChanged)
    Q_PROPERTY(QVariantMap identityReview READ identityReview NOTIFY encryptionChanged)
    Q_PROPERTY(bool reviewingIdentity READ reviewingIdentity NOTIFY encryptionChanged)
    // The local player of pending voice uploads: {key, playing, busy, positionMs, durationMs, error}.
    Q_PROPERTY(QVariantMap pendingVoice READ pendingVoice NOTIFY pendingVoiceChanged)
    // The page's save dialog; attachment tiles save and open files through it.
    Q_PROPERTY(
        corvena::ui::AttachmentSaveDialog* saveDialog READ saveDialog WRITE setSaveDialog NOTIFY shellChanged)
    // A group chat's running meeting under the header; null outside server-backed group chats.
    Q_PROPERTY(
        corvena::ui::GroupMeetingBannerState* meetingBanner READ meetingBanner NOTIFY meetingBannerChanged)

public:
    // Within this distance of the oldest loaded message a user scroll loads
    // the next older page.
    static constexpr qreal kLoadOlderDistance = 180;
    // Farther than this from the latest message nothing is read and the
    // jump button shows.
    static constexpr qreal kReadDistance = 240;
    // Closer than this to the latest message, arrivals scroll into view.
    static constexpr qreal kFollowDistance = 8;
    // The timeline holds the newest messages up to this many when a chat
    // opens, and as many more each time the view nears its oldest one: an
    // opening costs the rows in view and their neighbours, not the history.
    static constexpr qsizetype kTimelineWindow = 60;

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

    // --- Locating -------------------------------------------------------------
    static constexpr int kHighlightMs = 1600;
    // Loads older pages until the message is among the loaded ones, asks the
    // view to bring it into view and marks it for 1600 ms. A newer job, a
    // drag, closing the search or another chat ends a job silently; its
    // failures show as notices.
    Q_INVOKABLE void locateMessage(const QString& messageId);
    OwnedTask<void> locate(QString messageId);
    // The user dragged the timeline: a running locate job stops.
    Q_INVOKABLE void userDragged();
    bool locating() const { return _locating; }
    QString highlightedMessageId() const { return _highlightedMessageId; }

    // --- Message actions -------------------------------------------------------
    static constexpr int kMenuAnchorWidth = 260;
    static constexpr int kMenuAnchorHeight = 72;
    // Opens the menu for a message of the timeline at the bubble's rectangle.
    Q_INVOKABLE void openMessageActions(const QString& messageId, const QRectF& anchor);
    Q_INVOKABLE void chooseMessageAction(const QString& result);
    OwnedTask<void> carryOut(QString result);
    Q_INVOKABLE void dismissMessageActions();
    Q_INVOKABLE void confirmDelete(bool confirmed);
    OwnedTask<void> deleteConfirmed();
    Q_INVOKABLE void toggleReaction(const QString& messageId, const QString& emoji);
    // The reaction chips under a bubble: [{emoji, count, mine}].
    Q_INVOKABLE QVariantList reactionsFor(const QString& messageId) const;
    QVariantMap reactions() const;
    Q_INVOKABLE void clearReply();
    // Facts of the menu for a loaded message at the clock's time.
    MessageActionFacts actionFacts(const model::Message& message) const;
    bool menuOpen() const { return _menu.has_value(); }
    QString menuMessageId() const { return _menu ? _menu->message.id() : QString(); }
    QVariantList menuEntries() const;
    QList<MessageActionEntry> menuRows() const {
        return _menu ? _menu->entries : QList<MessageActionEntry>{};
    }
    bool menuReactions() const { return _menu && _menu->reactions; }
    QRectF menuAnchor() const { return _menu ? _menu->anchor : QRectF(); }
    QStringList reactionEmoji() const { return messageReactions(); }
    QString deleteCandidateId() const { return _deleteCandidate ? _deleteCandidate->id() : QString(); }
    QString replyToId() const { return _replyTo ? _replyTo->id() : QString(); }
    QString replyToPreview() const;
    const QHash<QString, model::Message>& recalledMessages() const { return _recalledMessages; }
    // The recall entry's window closed while the menu is open: it goes.
    void refreshRecallEntry();

    // Forwarding: the page offers "转发" only with a forwarder. The forwarder
    // lets the user pick targets and answers true once the forwards are queued.
    using Forwarder = std::function<QCoro::Task<bool>(QString chatId, QStringList messageIds)>;
    void setForwarder(Forwarder forwarder);
    // A forwarder set by the host, or the account's forward queue with a page stack.
    bool canForward() const;
    // The forward page over the chat: true once the user queued the forwards.
    OwnedTask<bool> pickForwardTargets(QStringList messageIds);
    // The selection bar's "转发": the selected messages in timeline order.
    Q_INVOKABLE void forwardSelected();
    // Forwards what can be forwarded of the messages (not recalled, with an
    // id); a queued forward leaves selection mode with "正在转发".
    OwnedTask<void> forwardMessages(QList<model::Message> messages);

    // --- Recalled messages and senders ------------------------------------------
    // Own recalled messages whose content the page still holds (text or attachment).
    QStringList reeditableIds() const;
    // "重新编辑": the recalled text goes back into the composer; a recalled
    // attachment is rebuilt (cache first, else downloaded, with progress)
    // and opens in the attachment preview with the text as its caption.
    // When it cannot be rebuilt the text goes into the composer instead.
    Q_INVOKABLE void reeditRecalled(const QString& messageId);
    OwnedTask<void> reeditAttachments(model::Message message);
    bool reediting() const { return _reediting; }
    // "优先使用本机缓存" until a progress report, then the whole percentage.
    QString reeditProgressLine() const;
    // The long press on a sender's avatar in a group: "@handle " into the composer.
    Q_INVOKABLE void mentionSender(const QString& messageId);
    // A tap on a sender's avatar: the sender's profile, in the group's context.
    Q_INVOKABLE void openMessageSender(const QString& messageId);
    // The header's title or avatar, and the stranger banner's "查看主页": the peer's profile.
    Q_INVOKABLE void openPeerProfile();

    // --- Selection ---------------------------------------------------------------
    Q_INVOKABLE void toggleSelection(const QString& messageId);
    Q_INVOKABLE void clearSelection();
    QStringList selectedIds() const { return _selected; }
    bool selecting() const { return !_selected.isEmpty(); }

    // --- Pins --------------------------------------------------------------------
    QString pinnedMessageId() const { return _pinnedMessage ? _pinnedMessage->id() : QString(); }
    QString pinnedLabel() const;
    QString pinnedSender() const;
    int pinnedCount() const;
    int pinnedIndex() const;
    bool canManagePins() const;
    bool pinBusy() const { return _pinBusy; }
    QVariantList pinnedRecords() const;
    AttachmentTileState* pinnedTile() const { return _pinnedTile; }
    QString pinnedIcon() const;
    Q_INVOKABLE void setMessagePinned(const QString& messageId, bool pinned);
    OwnedTask<void> setPinned(model::Message message, bool pinned);
    // Locates the shown pin and moves the bar on to the next one.
    Q_INVOKABLE void tapPinnedBar();
    Q_INVOKABLE void unpinAll();
    OwnedTask<void> unpinAllAsync();
    // A forwarded record's card: the whole record on a page of its own.
    Q_INVOKABLE void openForwardBundle(const QString& messageId);
    // The page of every pin, above the chat on the window's page stack.
    Q_INVOKABLE void openPinnedMessages();
    // A group chat's title: the group's page in its profile view.
    Q_INVOKABLE void openGroupInfo();
    // Its controller, for a caller that shows it elsewhere (the page owns none).
    PinnedMessagesController* makePinnedMessages(QObject* parent);
    // Follows the repository's pinned records.
    void pinnedChanged();

    // --- Header -------------------------------------------------------------------
    ChatHeaderView header() const;
    QVariantMap headerVariant() const { return header().toVariant(); }
    // The call menu: "audio" or "video", only while the header enables calls.
    Q_INVOKABLE void startCall(const QString& kind);
    // The header's "群组会议": the group meeting entry with its sheet.
    Q_INVOKABLE void openGroupMeeting();
    GroupMeetingBannerState* meetingBanner() const { return _meetingBanner.get(); }
    // A call record's button: a new call of the record's kind ("audio" or
    // "video") in this chat, on the same terms as the menu.
    Q_INVOKABLE void callAgain(const QString& kind);
    // The calls subsystem's starter; until one is set the page records requests.
    void setCallStarter(CallStarter* starter) { _callStarter = starter ? starter : &_recordedCalls; }
    const RecordingCallStarter& recordedCalls() const { return _recordedCalls; }

    // --- Encryption -----------------------------------------------------------------
    void setEncryptionService(ChatEncryptionService* service);
    bool encryptionAvailable() const;
    bool encrypted() const;
    bool encryptionBusy() const { return _encryptionBusy; }
    int identityChangeCount() const;
    QVariantMap identityReview() const;
    bool reviewingIdentity() const { return _reviewingIdentity; }
    // Switches the mode for the messages sent from now on.
    Q_INVOKABLE void setEncryption(bool enabled);
    OwnedTask<void> switchEncryption(bool enabled);
    // Accepts the first pending identity change after the user verified it.
    Q_INVOKABLE void acceptIdentityChange();
    OwnedTask<void> acceptFirstIdentityChange();

    // --- Attachments ----------------------------------------------------------------
    AttachmentSaveDialog* saveDialog() const { return _saveDialog; }
    void setSaveDialog(AttachmentSaveDialog* dialog);
    // The tiles' services; by default the save dialog, Qt Multimedia and the account's large files.
    void setTileServices(AttachmentTileServices services);
    // A pending upload's "重试" and "取消"/"移除".
    Q_INVOKABLE void retryUpload(const QString& key);
    Q_INVOKABLE void cancelUpload(const QString& key);
    // A local file the viewer plays the tile's video from; "" when none can be had.
    OwnedTask<QString> videoLocation(AttachmentTileState* tile);
    Q_INVOKABLE void openVideo(corvena::ui::AttachmentTileState* tile);
    // The album's share sheet, video save and forward go through this page.
    Q_INVOKABLE void connectAlbum(QObject* album);
    // "保存视频": a playable copy of the video through the tiles' save dialog.
    OwnedTask<void> saveVideo(model::MessageAttachment attachment);
    // Escape, and a change of chat, close the album before anything else of the page.
    bool mediaViewerOpen() const { return _mediaViewerOpen; }
    void setMediaViewerOpen(bool open);
    // Plays, pauses or resumes a pending voice upload from its local bytes.
    Q_INVOKABLE void togglePendingVoice(const QString& key);
    OwnedTask<void> togglePendingVoiceTask(QString key);
    QVariantMap pendingVoice() const { return _pendingVoice; }

    // --- Voice transcripts ------------------------------------------------------------
    // The page's view of one voice message's transcript, kept for the page's
    // whole life (a chat switch keeps it).
    struct VoiceTranscriptState {
        std::optional<QString> text;
        bool expanded = false;     // shown under the bubble
        bool loading = false;      // a transcription request runs
        bool transcribed = false;  // a transcript exists for the message
        bool hydrated = false;     // the stored flags and transcript were read
    };
    // The menu entry and the voice tile's button: shows or hides the
    // transcript, asking the server for it the first time.
    Q_INVOKABLE void toggleVoiceTranscription(const QString& messageId);
    OwnedTask<void> _toggleVoiceTranscription(model::Message message);
    // The state of a message id, created when absent.
    VoiceTranscriptState& _voiceTranscript(const QString& messageId);
    // The same, read from the repository the first time.
    VoiceTranscriptState& _voiceTranscriptFor(const model::Message& message);

    ChatComposerController* composer() const { return _composer; }
    void setComposer(ChatComposerController* composer) { _composer = composer; }
    ChatComposerRegion* composerRegion() const { return _composerRegion; }
    void setComposerRegion(ChatComposerRegion* region) { _composerRegion = region; }

    // --- Search -------------------------------------------------------------------
    ChatMessageSearch* search() const { return _search; }
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void closeSearch();
    // The results sheet's own search, starting from the open search's query.
    Q_INVOKABLE corvena::ui::ChatMessageSearch* openResultsSearch();

    // The page's 60 s tick: while the page is seen, a new local day relabels
    // the day separators and the chat's direct-message policy is refreshed.
    void minuteTick();

signals:
    void shellChanged();
    void meetingBannerChanged();
    void chatIdChanged();
    void observableChanged();
    void stateChanged();
    // Messages arrived at the newest end while the list stood at the latest
    // message: the view shows them.
    void followLatest();
    // The view brings the message's row into view, animated or not, and keeps
    // it in that place while rows around it change height, until the user
    // moves the list.
    void positionRow(int row, const QString& messageId, bool animate);
    void locateChanged();
    void menuChanged();
    void replyChanged();
    void selectionChanged();
    void pinsChanged();
    void searchChanged();
    void encryptionChanged();
    void recalledChanged();
    void reeditChanged();
    void pinnedTileChanged();
    void pendingVoiceChanged();
    // The viewer plays the video from this file URL.
    void videoReady(corvena::ui::AttachmentTileState* tile, const QUrl& location);
    void mediaViewerChanged();
    void closeMediaViewerRequested();
    // The composer takes the text whole, caret at its end, and the focus.
    void restoreComposerText(const QString& text);
    // The composer inserts the mention at its caret.
    void insertComposerMention(const QString& handle);
    // The text put on the clipboard.
    void copyText(const QString& text);
    // A chosen entry whose view lives elsewhere: "report".
    void actionRequested(const QString& result, const QString& messageId);

private:
    void placeCall(const QString& kind, CallOrigin origin);

    struct Menu {
        model::Message message;
        QList<MessageActionEntry> entries;
        bool reactions = false;
        QRectF anchor;
        int chatGeneration = 0;
    };

    repository::SocialRepository* repository() const;
    void notice(const QString& text);
    void notice(const QString& text, const QString& actionLabel, std::function<void()> action);
    const model::Message* loadedMessage(const QString& messageId) const;
    bool isPinned(const model::Message& message) const;
    bool isGroupChat() const;
    QString chatKind() const;
    void retireSearch();
    void refreshPins();
    void refreshPeerState();
    void locateFocus();
    void attach();
    void rebuild();
    void runReadCheck();
    void restoreRecalledText(const QString& text);
    // Follows the shown pin; `restart` makes a new tile (new services or repository).
    void syncPinnedTile(bool restart = false);
    void clearViewport();
    void setShowJumpToLatest(bool show);
    qsizetype windowStart(const QList<model::Message>& messages);
    // Takes the window down to the held message at `index`, or to the oldest one.
    void widenWindowTo(const QList<model::Message>& messages, qsizetype index);
    bool widenWindow();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    QPointer<repository::SocialRepository> _viewportRepository;
    QMetaObject::Connection _repositoryChanged;
    QString _chatId;
    ChatTimelineModel* _timeline;
    std::shared_ptr<const chat::ChatDates> _dates;
    std::unique_ptr<chat::ChatTimelineCache<PendingUploadEntry>> _cache;
    QList<chat::ChatTimelineEntry<PendingUploadEntry>> _entries;
    // The oldest held message the timeline shows (empty before the first
    // rows), its position at the last rebuild, and how many messages the
    // window held then, for when that message is gone.
    QString _windowOldestId;
    qsizetype _windowFrom = 0;
    qsizetype _windowCount = kTimelineWindow;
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
    // Locating.
    int _scrollGeneration = 0;
    QString _focusLocated;
    bool _locating = false;
    QString _highlightedMessageId;
    QTimer _highlightTimer;
    // Actions.
    std::optional<Menu> _menu;
    QTimer _recallTimer;
    std::optional<model::Message> _deleteCandidate;
    std::optional<model::Message> _replyTo;
    QHash<QString, QHash<QString, int>> _reactionCounts;
    QHash<QString, QString> _myReactions;
    QHash<QString, model::Message> _recalledMessages;
    bool _reediting = false;
    double _reeditFraction = -1;  // none reported yet
    QPointer<ChatComposerRegion> _composerRegion;
    QStringList _selected;
    // Pins.
    std::optional<model::Message> _pinnedMessage;
    QString _pinnedSignature;
    bool _pinBusy = false;
    bool _pinRight = false;  // canManagePins as last announced
    QPointer<AttachmentTileState> _pinnedTile;
    Forwarder _forwarder;
    QPointer<ChatComposerController> _composer;
    RecordingCallStarter _recordedCalls;
    std::unique_ptr<GroupMeetingBannerState> _meetingBanner;
    QPointer<calls::CallController> _meetingCalls;
    bool _meetingManaged = false;
    void syncMeetingBanner();
    bool managesGroup() const;
    CallStarter* _callStarter = &_recordedCalls;
    ChatEncryptionService* _encryption = nullptr;
    // Over the signed-in repository, unless the host set a service of its own.
    std::unique_ptr<RepositoryChatEncryption> _repositoryEncryption;
    bool _encryptionBusy = false;
    bool _reviewingIdentity = false;
    // Search.
    QPointer<ChatMessageSearch> _search;
    QPointer<ChatMessageSearch> _sheetSearch;
    // Attachments.
    QPointer<AttachmentSaveDialog> _saveDialog;
    bool _customTileServices = false;
    std::function<std::unique_ptr<VoicePlayer>()> _makePlayer;
    std::shared_ptr<VoicePlayer> _pendingPlayer;
    bool _mediaViewerOpen = false;
    QVariantMap _pendingVoice;
    QTimer _pendingVoicePoll;
    void setPendingVoice(QVariantMap state);
    void pollPendingVoice();
    QList<PendingUploadEntry> pendingUploads(repository::SocialRepository* repo,
                                             const QList<model::Message>& messages) const;
    void applyDefaultTileServices();
    QHash<QString, VoiceTranscriptState> _voiceTranscripts;
    // The tiles' transcribe button, which runs the toggle for the tile's message.
    std::function<void(AttachmentTileState*)> voiceTranscriptToggle();
    // The menu's word for a message's transcript: "expanded", "running" or empty.
    QString voiceTranscriptionFact(const QString& messageId) const;
    // Hands the message's state to its voice tile.
    void showVoiceTranscript(const QString& messageId);
};

}  // namespace corvena::ui
