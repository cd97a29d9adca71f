#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QMetaObject>
#include <QSet>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/api/api_client.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/guards/shared_flights.h"
#include "core/api/realtime/presence_heartbeat.h"
#include "core/api/realtime/realtime_transport.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/serial_queue.h"
#include "core/chat/chat_preferences.h"
#include "core/chat/user_remarks.h"
#include "core/media/attachment_upload_item.h"
#include "core/media/forward_queue.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/group_part_state.h"
#include "core/repository/social_repository.h"
#include "platform/app_lifecycle.h"

namespace corvena {
class PreferencesStore;
class SecureStore;
}  // namespace corvena

namespace corvena::e2ee {
class OlmIdentityChangedException;
struct OlmPrivatePayload;
class OlmMessageCipher;
class SecureHistoryCipher;
class E2eeAttachmentKeyVault;
class MessageHistoryStore;
}  // namespace corvena::e2ee
namespace corvena::media {
class AttachmentDownloads;
class AttachmentThumbnails;
class LocalThumbnails;
class MediaCache;
class PlayableVideos;
class MediaGeometry;
class LocalPreviewCache;
class PostMediaDraftStore;
}  // namespace corvena::media
namespace corvena::calls {
class CallController;
}
namespace corvena::desktop {
class SystemNotifications;
}
namespace corvena::social {
class ApiNotificationRepository;
class FeedLoader;
}  // namespace corvena::social

namespace corvena::repository::server {

class RealtimeEvents;
struct ProfileUpdate;
class MessageSync;
class ChatMessageViews;
class ChatResync;
class ChatHistory;
class SocialImages;
class ArticleList;

struct ApiSocialRepositoryOptions {
    std::shared_ptr<const Clock> clock = Clock::system();
    // Qt timers when absent.
    std::shared_ptr<api::TimerSource> timers;
    // The app's lifecycle; the repository observes it until dispose. May be absent.
    AppLifecycle* lifecycle = nullptr;
    // Where the history cipher and the attachment key vault keep their keys.
    SecureStore* secureStore = nullptr;
    // TLS, timers and jitter of the realtime link.
    api::RealtimeTransportOptions realtime;
    api::RandomUint32 random = api::secureRandomUint32;
    // Told every construction and teardown step by name ("create _mediaCache",
    // "dispose _heartbeat", ...), for diagnostics.
    std::function<void(const QString& step)> trace;
    // The app's desktop notifications: new messages of others are announced
    // there and cleared on read, recall, server clear and revocation; the
    // repository closes them on dispose. Must outlive the repository. May be absent.
    desktop::SystemNotifications* notifications = nullptr;
    // The thumbnail helper program; empty: "CorvenaThumbnailer" beside the executable.
    QString thumbnailer;
};

// What the server-backed repository of one signed-in account owns: the
// account, its services and per-concern state, its mutation runner and
// detached tasks, and the guards and change notification every part uses.
// The members keep the order of declaration they always had, which their
// destruction follows in reverse; the operations live in ApiSocialRepository.
class ApiRepositoryState : public repository::SocialRepository {
protected:
    // The preferences must outlive the repository; the client is owned from now on.
    ApiRepositoryState(std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user,
                       PreferencesStore& preferences, ApiSocialRepositoryOptions options, QObject* parent);
    ~ApiRepositoryState() override;

    const MutationRunner& mutations() const { return _mutations; }

    // The coalesced change notification; nothing after dispose.
    void notifyRepo();

    // --- Guards and the revision pattern --------------------------------------
    void _requireActive() const;
    void _requireMember(const QString& chatId) const;
    void _requireWritable(const QString& chatId) const;
    void _requirePrivacyEpoch(qint64 epochBefore) const;
    QCoro::Task<void> _mutate(QString key, std::function<QCoro::Task<void>(QString)> action);
    QCoro::Task<QString> _durableIdempotencyKey(QString prefix, QString identity);
    QCoro::Task<void> _clearDurableIdempotencyKey(QString prefix, QString identity);
    void _markChatKnown(const QString& chatId, bool awaitingValidation = false);
    qint64 _chatAccessRevision(const QString& chatId) const;

    // Tells the options' trace one construction or teardown step.
    void trace(const QString& step) const;

    // The sending, encryption and sticker parts' own state.
    std::shared_ptr<struct SendingState> _sendingState;
    mutable std::shared_ptr<struct E2eeState> _e2eeState;
    mutable std::shared_ptr<struct StickerState> _stickerState;

    // Chat facts, access and the parts built for messages, presence and history.
    bool _disposed = false;
    qint64 _privacyEpoch = 0;
    qint64 _groupRevisionCounter = 0;
    std::map<QString, qint64> _chatAccessRevisions;
    // Chat rows, membership and per-chat facts live with the collections and the readers.
    ChatReadingState _reading;
    bool _hasApiConnectionIssue = false;
    std::unique_ptr<RealtimeEvents> _realtimeEvents;
    std::unique_ptr<ChatResync> _chatResync;
    std::unique_ptr<MessageSync> _messageSync;
    std::unique_ptr<ChatMessageViews> _messageViews;
    std::unique_ptr<class ReadPositions> _readPositions;
    std::unique_ptr<class ChatPresence> _presence;
    std::unique_ptr<ChatHistory> _history;

    struct Done {};
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    // The account and its settings.
    const std::shared_ptr<api::RuvexApiClient> _client;
    const api::ApiUser _user;
    PreferencesStore& _preferences;
    const ApiSocialRepositoryOptions _options;
    const std::shared_ptr<api::TimerSource> _timers;
    QString _storageOrigin;
    QString _namespace;
    api::ApiUser _profileUser;

    // The services the repository owns, in the order they are built.
    std::unique_ptr<media::MediaCache> _mediaCache;
    std::unique_ptr<media::AttachmentDownloads> _attachmentDownloads;
    std::unique_ptr<media::LocalThumbnails> _localThumbnails;
    std::unique_ptr<media::AttachmentThumbnails> _attachmentThumbnails;
    std::unique_ptr<media::PlayableVideos> _playableVideos;
    std::unique_ptr<repository::local::LocalSocialRepository> _uiStore;
    std::unique_ptr<e2ee::OlmMessageCipher> _olmCipher;
    std::unique_ptr<media::MediaCache> _avatarCache;
    std::unique_ptr<e2ee::SecureHistoryCipher> _historyCipher;
    std::unique_ptr<e2ee::E2eeAttachmentKeyVault> _attachmentKeyVault;
    std::unique_ptr<e2ee::MessageHistoryStore> _historyStore;
    std::unique_ptr<calls::CallController> _calls;
    std::unique_ptr<chat::ChatPreferences> _chatPreferences;
    std::unique_ptr<media::MediaGeometry> _mediaGeometry;
    std::unique_ptr<chat::UserRemarks> _remarks;
    std::unique_ptr<ChatRowReader> _reader;
    std::unique_ptr<ChatCollections> _collections;
    std::unique_ptr<social::ApiNotificationRepository> _notificationRepository;
    std::unique_ptr<media::AttachmentUploadQueue> _attachmentUploadQueue;
    std::unique_ptr<media::PostPublishQueue> _postPublishQueue;
    std::unique_ptr<media::ForwardQueue> _forwardQueue;
    QHash<QString, std::vector<repository::GroupPinnedMessage>> _pinsByChat;
    std::unique_ptr<api::LocalRealtimeTransport> _realtime;
    std::unique_ptr<api::PresenceHeartbeat> _heartbeat;
    std::unique_ptr<media::LocalPreviewCache> _linkPreviews;
    std::shared_ptr<media::PostMediaDraftStore> _postMediaDraftStore;

    // Timers, the lifecycle link and the app content.
    std::unique_ptr<api::TimerHandle> _diagnosticsTimer;
    std::unique_ptr<api::TimerHandle> _presenceTimer;
    QMetaObject::Connection _lifecycleConnection;
    std::optional<QDateTime> _lastResumeRefresh;
    std::optional<json::Json> _savedDiagnostics;
    QDateTime _startedAt;
    // The last app content request and the monotonic time it started
    // (api_repository_app_content.cpp).
    std::shared_ptr<api::AsyncResult<model::AppContent>> _appContent;
    std::chrono::milliseconds _appContentAt{0};

    // The group, plaza, relationship, own profile and pin parts.
    QSet<QString> _groupPoliciesInFlight;
    std::shared_ptr<GroupPartState> _groupState = std::make_shared<GroupPartState>();
    std::unique_ptr<social::FeedLoader> _feed;
    std::unique_ptr<ArticleList> _articles;
    QSet<QString> _likesInFlight;
    QSet<QString> _relationshipsInFlight;
    qint64 _relationshipRevision = 0;
    std::map<QString, qint64> _relationRevisions;
    bool _ownProfileRefreshing = false;
    // Raised by every realtime profile update, so that a refresh read before it cannot undo it.
    quint64 _ownProfileGeneration = 0;
    // Raised when a pin refresh starts and around every pin change: a refresh
    // stores its result only while the counter holds the value it set.
    std::map<QString, qint64> _pinRequests;
    std::map<QString, model::GroupAccess> _pinAccess;
    qint64 _postPinRevision = 0;
    std::optional<repository::PostPinChange> _lastPostPinChange;
    // The write chain every post media draft store of the account shares.
    std::shared_ptr<SerialQueue> _postDraftWrites = std::make_shared<SerialQueue>();
    // Post media uploads of this run, by upload signature.
    std::map<QString, model::SocialImage> _uploadedPostMedia;
    // Local post video sources by media id, as last written; index writes run one at a time.
    std::map<QString, Json> _localPostVideos;
    SerialQueue _localVideoIndexWrites;

    // Mutations, detached tasks, idempotency keys and load flights.
    MutationRunner _mutations;
    DetachedTasks _detached;
    DurableIdempotencyKeys _durableKeys;
    Flight _homeLoad = std::make_shared<api::AsyncResult<bool>>();
    Flight _load = std::make_shared<api::AsyncResult<bool>>();
    Flight _olmRegistration;

    // Cache maintenance, social images and storage clearing.
    SharedFlights<QString> _validations;
    // User id -> newest absolute avatar URL, or none: the user has no avatar. Most recent last.
    std::deque<std::pair<QString, std::optional<QString>>> _rememberedAvatars;
    // Finished uploads by signature, and the keys of those not finished yet.
    std::map<QString, model::SocialImage> _uploadedImages;
    std::map<QString, QString> _pendingImageKeys;
    std::unique_ptr<SocialImages> _socialImages;
    mutable std::deque<std::pair<QDateTime, model::PublicUserProfile>> _publicProfiles;
    bool _storageClearing = false;
    // Coroutines hold a weak reference and stop after an await that outlived it.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server
