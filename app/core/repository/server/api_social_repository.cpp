/*
 * Builds the signed-in account's repository out of its caches, stores, queues and connections,
 * keeps them running and takes them down again. The constructor creates the parts in order of
 * dependence and gives them callbacks into the repository, then starts the first load, the timers
 * and, where the client has it, the realtime connection. Realtime frames, transport outcomes and
 * lifecycle changes come back here and are passed to the part concerned. Coroutines that outlast a
 * wait keep a weak pointer to _life, because the repository may be destroyed meanwhile; _disposed
 * covers the time between disposal and destruction.
 */
#include "core/repository/server/api_social_repository.h"

#include <QDebug>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "core/api/api_origins.h"
#include "core/api/media/storage_hosts.h"
#include "core/base/crypto.h"
#include "core/base/iso_time.h"
#include "core/base/service_unavailable.h"
#include "core/calls/call_controller.h"
#include "core/desktop/system_notifications.h"
#include "core/e2ee/e2ee_attachment_key_vault.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/media/attachment_downloads.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/forward_queue.h"
#include "core/media/local_preview_cache.h"
#include "core/media/local_thumbnails.h"
#include "core/media/media_cache.h"
#include "core/media/persistent_media_geometry.h"
#include "core/media/playable_videos.h"
#include "core/media/post_media_draft_store.h"
#include "core/media/post_publish_queue.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/article_list.h"
#include "core/repository/server/chat_history.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_presence.h"
#include "core/repository/server/chat_resync.h"
#include "core/repository/server/message_sync.h"
#include "core/repository/server/read_positions.h"
#include "core/repository/server/realtime_events.h"
#include "core/repository/server/social_images.h"
#include "core/social/feed_loader.h"
#include "core/social/notification_repository.h"
#include "core/storage/preferences_store.h"
#include "core/storage/record_seal.h"

namespace corvena::repository::server {

using repository::NotImplementedException;

namespace {

// Preference keys are std::string while the namespace is a QString; the prefix is read as UTF-8
// before the two are joined.
std::string key(const char* prefix, const QString& tail) {
    return (QString::fromUtf8(prefix) + tail).toStdString();
}

QCoro::Task<void> refuseSending(const char* service, const char* member) {
    throw ServiceUnavailableException(service, member);
    co_return;
}

// A sender of a queue whose owning part is not in this build yet.
template <typename... Args>
std::function<QCoro::Task<void>(Args...)> refusingSender(const char* service, const char* member) {
    return [service, member](Args...) { return refuseSending(service, member); };
}

// A queued video's preview frame; the frame holds the helper while it runs.
QCoro::Task<std::optional<QByteArray>> videoThumbnail(std::shared_ptr<media::LocalThumbnails> thumbnails,
                                                      QString path, std::optional<std::int64_t> coverMs) {
    auto extracting = thumbnails->extractLocalVideoThumbnail(std::move(path), 480, true, coverMs);
    co_return co_await std::move(extracting);
}

// An https origin with a host and nothing else, or none.
std::optional<QString> acceptedEndpoint(const json::Json& item) {
    // Turns one entry of the server's endpoint list into an origin. Anything but an object is
    // refused here, before find() is used on it.
    if (!item.is_object()) {
        return std::nullopt;
    }
    const auto enabled = item.find("enabled");
    const auto base = item.find("baseUrl");
    // The entry must say true as a boolean: a missing flag, a 1 or the text "true" all refuse it,
    // as does a base that isn't a string.
    if (enabled == item.end() || !enabled->is_boolean() || !enabled->get<bool>() || base == item.end() ||
        !base->is_string()) {
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(base->get<std::string>()), QUrl::StrictMode);
    // A path of "/" passes and is cut off in the result, while "/v1" is refused, so two spellings
    // of one origin come out the same. A port isn't tested and stays in the returned origin.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/"))) {
        return std::nullopt;
    }
    return url.adjusted(QUrl::RemovePath).toString();
}

}  // namespace

// The order of the steps matters, since many parts keep references to ones created before them. If
// the body throws, the destructor doesn't run and dispose() isn't called; the members built so far
// are simply destroyed.
ApiSocialRepository::ApiSocialRepository(std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user,
                                         PreferencesStore& preferences, ApiSocialRepositoryOptions options,
                                         QObject* parent)
    : ApiRepositoryState(std::move(client), std::move(user), preferences, std::move(options), parent) {
    using namespace repository;
    // Goes into the saved diagnostics as startedAt, to show which run the counters belong to.
    _startedAt = _options.clock->now();
    const auto secureRandom = [](int count) { return crypto::randomBytes(count); };
    _restoreProfile();

    trace(QStringLiteral("create _mediaCache"));
    _mediaCache = std::make_unique<media::MediaCache>(_namespace);
    trace(QStringLiteral("create _uiStore"));
    _uiStore = std::make_unique<repository::local::LocalSocialRepository>(
        _preferences, QStringLiteral("ruvex_api_ui_v1:") + _namespace, _options.clock);
    trace(QStringLiteral("create _olmCipher"));
    _olmCipher = e2ee::nativeOlmMessageCipher(_client, _user.id(), _options.secureStore);
    trace(QStringLiteral("create _avatarCache"));
    // A cache apart from _mediaCache, with its own name and byte limit, so clearing media on the
    // storage page leaves avatars in place.
    _avatarCache =
        std::make_unique<media::MediaCache>(_namespace + QStringLiteral(":avatars"), kAvatarCacheBytes);
    trace(QStringLiteral("create _historyCipher"));
    _historyCipher =
        std::make_unique<e2ee::SecureHistoryCipher>(_namespace, _options.secureStore, secureRandom);
    trace(QStringLiteral("create _attachmentKeyVault"));
    _attachmentKeyVault =
        std::make_unique<e2ee::E2eeAttachmentKeyVault>(_namespace, _options.secureStore, secureRandom);
    trace(QStringLiteral("create _historyStore"));
    // Holds a reference to the history cipher, which therefore has to exist first.
    _historyStore = std::make_unique<e2ee::MessageHistoryStore>(_namespace, *_historyCipher);

    // Checked before the client gets callbacks into this object and before background work starts,
    // so a refused construction leaves nothing that could call back. The realtime transport
    // further down dereferences the token on the strength of this check.
    if (!_client->accessToken || _client->accessToken->isEmpty()) {
        throw std::invalid_argument(kMissingSession);
    }

    _client->configureAccountDisplayCache(_preferences, _user.id());
    // Qt timers of their own: the repository's timers stay the repository's.
    _client->configureTelemetryStore(_preferences);
    // The client is shared and can outlive the repository, so disposeOwnState() takes this hook
    // off again. The _disposed test covers outcomes that arrive while disposal is still under way.
    _client->onTransportOutcome = [this](bool reached) {
        if (!_disposed) {
            _onTransportOutcome(reached);
        }
    };
    trace(QStringLiteral("create calls"));
    _calls = std::make_unique<calls::CallController>(
        _client, _user.id(), _preferences,
        calls::CallControllerOptions{_namespace, _timers, _options.random});

    // The list _updateEndpointList() saved on an earlier start, used at once so that the first
    // requests needn't wait for a fresh one. Entries that aren't strings are skipped.
    QStringList origins;
    if (const auto stored = _preferences.value(kOriginsKey); stored && stored->is_array()) {
        for (const auto& item : *stored) {
            if (item.is_string()) {
                origins << QString::fromStdString(item.get<std::string>());
            }
        }
    }
    _client->configureOrigins(origins);
    // Captures the preferences and not the repository, so the preferences must live as long as
    // this callback is set.
    _client->onOriginChanged = [&prefs = _preferences](const QUrl& origin) {
        // Not awaited; a failed save only costs a probe on the next start.
        (void)prefs.set(kLastOriginKey, origin.toString().toStdString());
    };
    // Fetches the current list in the background; its answer replaces the origins configured just
    // above.
    _detached.run(_updateEndpointList(), QStringLiteral("endpoint list"));

    trace(QStringLiteral("create _chatPreferences"));
    _chatPreferences =
        std::make_unique<chat::ChatPreferences>(_preferences, key("ruvex_chat_choices_v1:", _namespace));
    trace(QStringLiteral("create _mediaGeometry"));
    _mediaGeometry = std::make_unique<media::MediaGeometry>(
        _preferences, QStringLiteral("ruvex_media_geometry_v1:") + _namespace);
    trace(QStringLiteral("create _remarks"));
    _remarks = std::make_unique<chat::UserRemarks>(_preferences,
                                                   key(chat::UserRemarks::kAccountKeyPrefix, _namespace));
    connect(_remarks.get(), &chat::UserRemarks::changed, this, [this] {
        notifyEntityChanged();
        notifyRepo();
    });

    // The reader reaches the repository through these callbacks alone. They capture this, so the
    // reader must not be used once the repository is gone; it is owned here for that reason.
    ChatReaderHooks readerHooks;
    readerHooks.logMessageFailure = [](const QString& chatId, const QString& phase,
                                       std::exception_ptr failure) {
        logMessageFailure(chatId, phase, failure);
    };
    readerHooks.notify = [this] { notifyRepo(); };
    readerHooks.markHistoryDirty = [this](const QString& chatId) { _markHistoryDirty(chatId); };
    readerHooks.clearNotifications = [this](const QString& chatId) { _clearDesktopNotifications(chatId); };
    readerHooks.isDisposed = [this] { return _disposed; };
    readerHooks.mergeReadState = [this](const QString& chatId, const Json& row) {
        mergeChatReadState(_reading, chatId, row);
    };
    readerHooks.userFacingError = [](std::exception_ptr failure) { return userFacingError(failure); };
    readerHooks.rememberUserDisplayName = [this](const QString& userId, const QString& name) {
        _rememberUserDisplayName(userId, name);
    };
    readerHooks.predatesDevice = [this](const std::optional<QString>& createdAt) {
        return _predatesDevice(createdAt);
    };
    // A chat that turned end-to-end takes its stored draft off the disk.
    readerHooks.takeStoredDraft = [this](const QString& chatId) {
        // Read before it is cleared, since the caller receives the text and the store no longer
        // has it afterwards. A chat without a draft causes no write.
        const QString draft = _uiStore->draftFor(chatId);
        if (!draft.isEmpty()) {
            _uiStore->setDraft(chatId, QString());
        }
        return draft;
    };
    // Hands the task back for the reader to wait on and passes false; the collections' hook of the
    // same name passes true and lets the check run detached.
    readerHooks.validateCachedChat = [this](QString chatId) {
        return _validateCachedChat(std::move(chatId), false);
    };
    readerHooks.normalizeAvatarUrl = [this](const std::optional<QString>& url) {
        return _normalizeAvatarUrl(url);
    };
    readerHooks.rememberUserAvatar = [this](const QString& userId, const std::optional<QString>& url,
                                            bool authoritative) {
        _rememberUserAvatar(userId, url, authoritative);
    };
    readerHooks.resolveUserAvatarUrl = [this](const QString& userId, const std::optional<QString>& url) {
        return resolveUserAvatarUrl(userId, url);
    };
    _reader = std::make_unique<ChatRowReader>(
        _reading, *_chatPreferences, _user.id(),
        api::StorageHosts::fromConfig(_client->config()).mediaHostRules(), std::move(readerHooks));
    CollectionHooks collectionHooks;
    collectionHooks.notify = [this] { notifyRepo(); };
    collectionHooks.privacyEpoch = [this] { return _privacyEpoch; };
    collectionHooks.chatListVersion = [this] { return _currentChatListVersion(); };
    collectionHooks.chatAccessRevisions = [this] {
        // A copy in the container type the collections expect. Later changes to the revisions
        // don't show in it, so it can serve as the earlier side of a comparison.
        QHash<QString, qint64> revisions;
        for (const auto& [chatId, revision] : _chatAccessRevisions) {
            revisions.insert(chatId, revision);
        }
        return revisions;
    };
    collectionHooks.clearApiConnectionIssue = [this] { _hasApiConnectionIssue = false; };
    collectionHooks.refreshOwnProfile = [this] { _refreshOwnProfile(); };
    collectionHooks.syncLegacyHiddenChats = [this] { return _syncLegacyHiddenChats(); };
    collectionHooks.userFacingError = [](std::exception_ptr failure) { return userFacingError(failure); };
    collectionHooks.groupFromJson = [this](const Json& row) { return _groupFromJson(row); };
    collectionHooks.rememberUserDisplayName = [this](const QString& userId, const QString& name) {
        _rememberUserDisplayName(userId, name);
    };
    collectionHooks.hydrateCachedChatMeta = [this](const QString& chatId) { _hydrateCachedChatMeta(chatId); };
    collectionHooks.validateCachedChat = [this](const QString& chatId) {
        _detached.run(_validateCachedChat(chatId, true), QStringLiteral("cached chat validation"));
    };
    collectionHooks.rememberUserAvatar = [this](const QString& userId, const std::optional<QString>& url) {
        _rememberUserAvatar(userId, url, true);
    };
    // The feed has to exist before the collections: the hooks below dereference _feed as soon as
    // they are called, and restoring the snapshots may call them.
    _buildFeed();
    collectionHooks.feedPosts = [this] { return _feed->posts(); };
    collectionHooks.loadMoreFeed = [this] { return _feed->loadMore(); };
    collectionHooks.feedPagination = [this] { return _feed->pagination(); };
    collectionHooks.restoreFeedSnapshot = [this] { _restoreFeedSnapshot(_feed->filter()); };
    trace(QStringLiteral("create _collections"));
    // Keeps references to the reader and the chat preferences, both created above.
    _collections = std::make_unique<ChatCollections>(_client, *_reader, _preferences, *_chatPreferences,
                                                     _namespace, _options.clock, std::move(collectionHooks));
    // Done before the first load is started further down, so that load finds the cached lists in
    // place and updates them.
    _collections->_restoreCollectionSnapshots();
    _buildMediaParts();
    _buildSocialImageParts();
    _rememberUserAvatar(_user.id(), _profileUser.avatarUrl(), true, false);

    trace(QStringLiteral("create _notificationRepository"));
    _notificationRepository = std::make_unique<social::ApiNotificationRepository>(
        _client, _preferences, QStringLiteral("ruvex_notifications_v1:") + _namespace);
    connect(_notificationRepository.get(), &social::ApiNotificationRepository::changed, this,
            &ApiSocialRepository::notifyRepo);

    trace(QStringLiteral("create _attachmentUploadQueue"));
    // The queue keeps the items, while the repository does the sending through the callbacks. The
    // thumbnail helper is shared into its callback, and each extraction holds it too, so a running
    // one survives the queue. The seal's key name ends in the namespace, which keeps the accounts'
    // keys apart.
    _attachmentUploadQueue = std::make_unique<media::AttachmentUploadQueue>(
        _preferences, QStringLiteral("ruvex_uploads_v1:") + _namespace, *_mediaCache, mediaHostRules(),
        [this](QString chatId, QString sendKey) { return _releaseEncryptionModePin(chatId, sendKey); },
        [this](std::shared_ptr<media::AttachmentUploadItem> item, api::UploadControl* control,
               std::function<void(std::int64_t)> progress) {
            return _sendQueuedAttachment(std::move(item), control, std::move(progress));
        },
        [thumbnails = std::make_shared<media::LocalThumbnails>(_options.thumbnailer)](
            QString path, std::optional<std::int64_t> coverMs) {
            return videoThumbnail(thumbnails, std::move(path), coverMs);
        },
        std::make_unique<RecordSeal>(_options.secureStore,
                                     (QStringLiteral("corvena_uploads_key_v1:") + _namespace).toStdString()));
    connect(_attachmentUploadQueue.get(), &media::AttachmentUploadQueue::changed, this,
            &ApiSocialRepository::notifyRepo);

    trace(QStringLiteral("create _postPublishQueue"));
    // The queue finds the drafts of a publication through its key and leaves two steps to the
    // repository: recovering what the composer handed over and sending the finished post. It works
    // on _mediaCache by reference, so the cache must outlive it.
    _postPublishQueue = std::make_unique<media::PostPublishQueue>(
        *_mediaCache, _postQueuedDraftPrefix(),
        [this](const QString& publicationKey) { return _queuedPostDraftStore(publicationKey); }, _preferences,
        [this](std::shared_ptr<media::PostPublication> publication) {
            return _recoverComposerHandoff(std::move(publication));
        },
        [this](std::shared_ptr<media::PostPublication> publication,
               std::vector<repository::AttachmentDraft> drafts, api::UploadControl* control,
               media::PostPublishQueue::OnProgress onProgress,
               media::PostPublishQueue::BeforePublish beforePublish) {
            return _sendQueuedPostPublication(std::move(publication), std::move(drafts), control,
                                              std::move(onProgress), std::move(beforePublish));
        },
        QStringLiteral("ruvex_post_publish_queue_v1:") + _namespace,
        media::PostPublishQueue::Options{.clock = _options.clock, .timers = _timers});
    connect(_postPublishQueue.get(), &media::PostPublishQueue::changed, this,
            &ApiSocialRepository::notifyRepo);

    trace(QStringLiteral("create _forwardQueue"));
    // The last callback makes the idempotency keys from the injected clock and random source, so a
    // fixed clock and source can be put in their place.
    _forwardQueue = std::make_unique<media::ForwardQueue>(
        _preferences, QStringLiteral("ruvex_forwards_v1:") + _namespace,
        [this](media::ForwardItem item) { return _forwardQueuedItem(std::move(item)); },
        [this] {
            return api::createIdempotencyKey(QStringLiteral("forward"), *_options.clock, _options.random);
        });
    connect(_forwardQueue.get(), &media::ForwardQueue::changed, this, &ApiSocialRepository::notifyRepo);

    // Comes before the timer, so that its first tick compares against the counters of the previous
    // save.
    _restoreDiagnostics();
    trace(QStringLiteral("start _diagnosticsTimer"));
    _diagnosticsTimer = startTimer(kDiagnosticsInterval, &ApiSocialRepository::_saveDiagnostics);
    connect(_uiStore.get(), &SocialRepository::changed, this, &ApiSocialRepository::notifyRepo);

    trace(QStringLiteral("start homeLoadFuture"));
    // A QCoro task runs from the call up to its first real wait, so refresh() is entered inside
    // this constructor. Nothing it does before that wait may need the parts built below.
    _detached.run(awaitLoads(), QStringLiteral("first load"));
    trace(QStringLiteral("start _presenceTimer"));
    _presenceTimer = startTimer(kPresenceInterval, &ApiSocialRepository::_refreshChatPresence);

    // These parts must stand before the transport starts, because its handlers pass frames and
    // status changes straight to _realtimeEvents and _chatResync.
    _buildMessageParts();
    _buildHistoryParts();
    _buildPresenceParts();
    _buildRealtimeParts();
    // Without realtime both _realtime and _heartbeat stay null, which is why the rest of the file
    // tests them before use.
    if (_client->realtime()) {
        trace(QStringLiteral("create _realtime"));
        _realtime = std::make_unique<api::LocalRealtimeTransport>(
            *_client->accessToken, api::LocalRealtimeTransport::probingOrigins(_client), _user.id(),
            _options.realtime);
        // Both signals are connected before start(), so the first status change and the first
        // frame are not missed.
        connect(_realtime.get(), &api::RealtimeTransport::statusChanged, this,
                [this](api::RealtimeStatus status) {
                    if (!_disposed) {
                        _onRealtimeStatus(status);
                    }
                });
        connect(_realtime.get(), &api::RealtimeTransport::events, this, [this](const api::Json& frame) {
            if (!_disposed) {
                _onRealtimeEvent(frame);
            }
        });
        _realtime->start();
        trace(QStringLiteral("create _heartbeat"));
        api::PresenceHeartbeatOptions heartbeatOptions;
        heartbeatOptions.clock = _options.clock;
        heartbeatOptions.timers = _timers;
        _heartbeat = std::make_unique<api::PresenceHeartbeat>(_client, _options.lifecycle, heartbeatOptions);
    }

    // The lifecycle source is optional. The connection is kept so that disposal can cut it first.
    if (_options.lifecycle) {
        _lifecycleConnection = connect(_options.lifecycle, &AppLifecycle::stateChanged, this,
                                       &ApiSocialRepository::didChangeAppLifecycleState);
    }
    trace(QStringLiteral("register Olm device"));
    _detached.run(_registerOlmDevice(), QStringLiteral("Olm device registration"));
    _detached.run(_refreshRemarks(), QStringLiteral("remarks refresh"));
    // The outbox asks the repository whether a chat is encrypted and gets yes if either source
    // says so: the state read from the server's rows, or the chat's entry in the list. The list is
    // copied once, so begin and end belong to the same container.
    configureOutbox({.preferences = &_preferences,
                     .keySuffix = cacheNamespace(),
                     .secureStore = _options.secureStore,
                     .clock = _options.clock,
                     .timers = _timers,
                     .random = _options.random,
                     .isEncryptedChat = [this](const QString& chatId) {
                         if (_reading._chatEncryption.value(chatId).enabled()) {
                             return true;
                         }
                         const auto list = chats();
                         return std::any_of(list.begin(), list.end(), [&](const model::ChatPreview& chat) {
                             return chat.id() == chatId && chat.encryption().enabled();
                         });
                     }});
}

// Runs while the parts are still alive; the members' own destructors follow after it.
ApiSocialRepository::~ApiSocialRepository() {
    dispose();
}

// One guard for the repository's periodic work: a tick after disposal does nothing. The caller
// owns the handle, and resetting it cancels the timer.
std::unique_ptr<api::TimerHandle> ApiSocialRepository::startTimer(std::chrono::milliseconds interval,
                                                                  void (ApiSocialRepository::*tick)()) {
    return _timers->start(interval, true, [this, tick] {
        if (!_disposed) {
            (this->*tick)();
        }
    });
}

// --- Loads ---------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::awaitLoads() {
    // Settles two shared results in turn, _homeLoad after the chats and _load after the feed, on
    // success, failure and destruction alike. The feed is tried even when the home load failed.
    const std::weak_ptr<int> life = _life;
    // Held here: whoever awaits the loads must hear an end even when the
    // repository is destroyed before they finish.
    const Flight homeLoad = _homeLoad;
    const Flight load = _load;
    // Uses the local copies and no member, because it is called when the repository no longer
    // exists.
    const auto gone = [&homeLoad, &load] {
        const auto disposed = std::make_exception_ptr(StateException(guard_text::kDisposed));
        homeLoad->setError(disposed);
        load->setError(disposed);
    };
    std::exception_ptr homeFailure;
    try {
        auto home = refresh();
        co_await std::move(home);
    } catch (...) {
        homeFailure = std::current_exception();
    }
    if (life.expired()) {
        gone();
        co_return;
    }
    // The queues start sending after a home load that succeeded and not otherwise.
    if (!homeFailure && !_disposed) {
        _startOutgoingQueues();
    }
    homeFailure ? homeLoad->setError(homeFailure) : homeLoad->setValue(true);
    // Whoever awaited the home load may have given the repository up meanwhile.
    if (life.expired()) {
        gone();
        co_return;
    }
    // Starts out with the home failure, and the first failure stays: if home fails with A and the
    // feed with B, _load ends with A. If home succeeded, B is reported.
    std::exception_ptr feedFailure = homeFailure;
    try {
        auto feed = refreshFeed();
        co_await std::move(feed);
    } catch (const ServiceUnavailableException&) {
        // A feed this build does not serve yet is no failure of the account's
        // load; the feed itself reports that it is not available.
    } catch (...) {
        if (!feedFailure) {
            feedFailure = std::current_exception();
        }
    }
    if (life.expired()) {
        gone();
        co_return;
    }
    feedFailure ? load->setError(feedFailure) : load->setValue(true);
    // Tested again because settling _load may resume a waiter that gives the repository up.
    if (!life.expired() && !_disposed) {
        _refreshChatPresence();
    }
}

// Starts nothing itself: it waits on the result awaitLoads() settles, so several callers can wait
// for the same load and see the same outcome.
QCoro::Task<void> ApiSocialRepository::homeLoadFuture() {
    auto waiting = api::AsyncResult<bool>::wait(_homeLoad);
    co_await waiting;
}

QCoro::Task<void> ApiSocialRepository::loadFuture() {
    auto waiting = api::AsyncResult<bool>::wait(_load);
    co_await waiting;
}

QCoro::Task<void> ApiSocialRepository::_updateEndpointList() {
    const std::weak_ptr<int> life = _life;
    // A copy of the shared pointer keeps the client alive through the request even if the
    // repository is destroyed meanwhile.
    const auto client = _client;
    auto request = client->apiEndpoints();
    const json::Json answer = co_await std::move(request);
    if (life.expired() || _disposed) {
        co_return;
    }
    // An answer without an items array leaves the present origins and the saved list alone. An
    // array in which no entry is accepted is still taken, and both become empty.
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) {
        co_return;
    }
    QStringList origins;
    // The same origins in the form the preferences store, which the constructor reads back on the
    // next start.
    json::Json stored = json::Json::array();
    for (const auto& item : *items) {
        if (const auto origin = acceptedEndpoint(item)) {
            origins << *origin;
            stored.push_back(origin->toStdString());
        }
    }
    _client->configureOrigins(origins);
    (void)_preferences.set(kOriginsKey, std::move(stored));
}

// --- Change notification and lifecycle ----------------------------------------------

void ApiSocialRepository::didChangeAppLifecycleState(AppLifecycle::State state) {
    if (_disposed) {
        return;
    }
    using State = AppLifecycle::State;
    switch (state) {
        case State::resumed: {
            const QDateTime now = _options.clock->now();
            // Without a live connection events may have been missed, so everything is caught up:
            // device registration, publish queue, connection, notifications and chats. With a live
            // one the notification state is enough, and that at most once per kResumeRefreshGap.
            if (!_realtime || _realtime->status() != api::RealtimeStatus::connected) {
                // Noted here too, so a further resume soon after the connection is back doesn't
                // fetch the notification state again.
                _lastResumeRefresh = now;
                _detached.run(_registerOlmDevice(), QStringLiteral("Olm device registration"));
                // Caught on the spot, because a failure in the publish queue must not keep the
                // reconnect and the resync below from running.
                try {
                    _postPublishQueue->networkRecovered();
                } catch (const std::exception& failure) {
                    qDebug().noquote() << "Corvena publish queue:" << failure.what();
                }
                if (_realtime) {
                    _realtime->reconnect();
                }
                _detached.run(_notificationRepository->refreshState(), QStringLiteral("notification state"));
                // An elapsed time equal to the gap already counts: one millisecond less is
                // skipped, the exact gap refreshes.
                _requestResync();
            } else if (!_lastResumeRefresh || _lastResumeRefresh->msecsTo(now) >=
                                                  std::chrono::milliseconds(kResumeRefreshGap).count()) {
                _lastResumeRefresh = now;
                _detached.run(_notificationRepository->refreshState(), QStringLiteral("notification state"));
            }
            break;
        }
        // The connection is suspended first, then what is pending gets written, as for a paused or
        // hidden app.
        case State::detached:
            if (_realtime) {
                _realtime->suspend();
            }
            _detached.run(flush(), QStringLiteral("flush"));
            break;
        case State::paused:
        case State::hidden:
            _detached.run(flush(), QStringLiteral("flush"));
            break;
        case State::inactive:
            break;
    }
}

// Writes out what the parts still hold, one after another. History goes first, and its failure
// ends the flush at once; failures of the next group are collected, so that one target that can't
// write doesn't stop the others.
QCoro::Task<void> ApiSocialRepository::flush() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    // Every await may outlive the repository or see it disposed; then the rest is not ours to write.
    const auto gone = [&life, this] { return life.expired() || _disposed; };
    std::exception_ptr failure;
    if (_history) {
        auto writing = _history->_flushHistory();
        co_await std::move(writing);
        if (gone()) {
            co_return;
        }
    }
    for (const FlushTarget target : {FlushTarget::postDrafts, FlushTarget::uiStore, FlushTarget::linkPreviews,
                                     FlushTarget::mediaCache}) {
        try {
            auto writing = _flushTarget(target);
            co_await std::move(writing);
        } catch (...) {
            // The first failure is the one reported at the end. If the UI store and the media
            // cache both fail, the caller sees the UI store's.
            if (!failure) {
                failure = std::current_exception();
            }
        }
        if (gone()) {
            co_return;
        }
        if (target == FlushTarget::postDrafts) {
            _saveDiagnostics();
        }
    }
    // The queues keep their own items; their write failures are not the caller's.
    for (const FlushTarget target :
         {FlushTarget::forwardQueue, FlushTarget::attachmentUploadQueue, FlushTarget::postPublishQueue}) {
        try {
            auto pending = _flushTarget(target);
            co_await std::move(pending);
        } catch (...) {
        }
        if (gone()) {
            co_return;
        }
    }
    // Thrown after the queues had their turn, so an earlier failure doesn't cost them their flush.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Not a coroutine itself: it returns the part's own task. An exception thrown while that task is
// being made comes out of this call, so flush() keeps both the call and the wait inside its try
// block.
QCoro::Task<void> ApiSocialRepository::_flushTarget(FlushTarget target) {
    switch (target) {
        case FlushTarget::postDrafts:
            return postMediaDraftStore().writeChain();
        case FlushTarget::uiStore:
            return _uiStore->flush();
        case FlushTarget::linkPreviews:
            return linkPreviews().flush();
        case FlushTarget::mediaCache:
            return _mediaCache->writeChain();
        case FlushTarget::forwardQueue:
            return _forwardQueue->flush();
        case FlushTarget::attachmentUploadQueue:
            return _attachmentUploadQueue->flush();
        case FlushTarget::postPublishQueue:
            return _postPublishQueue->flush();
    }
    // Reached just for a value outside the enum, as the cases above all return.
    throw std::invalid_argument("unknown flush target");
}

// Takes the parts down in a set order: first what could start new work, then the caches and
// history, then the queues and connections, and the client at the end. _disposed turns true in the
// middle, so steps that still need an active repository belong above that line.
void ApiSocialRepository::disposeOwnState() {
    if (_lifecycleConnection) {
        disconnect(_lifecycleConnection);
    }
    trace(QStringLiteral("leave lifecycle"));
    if (_heartbeat) {
        _heartbeat->dispose();
        trace(QStringLiteral("dispose _heartbeat"));
    }
    _presenceTimer.reset();
    trace(QStringLiteral("cancel _presenceTimer"));
    _calls->dispose();
    trace(QStringLiteral("dispose calls"));
    _feed->dispose();
    _articles->dispose();
    _diagnosticsTimer.reset();
    trace(QStringLiteral("cancel _diagnosticsTimer"));
    // The last snapshot, taken after the timer is gone and while the client can still be asked for
    // its counters.
    _saveDiagnostics();
    trace(QStringLiteral("save diagnostics"));
    linkPreviews().dispose();
    trace(QStringLiteral("dispose _linkPreviews"));
    _mediaCache->dispose();
    _attachmentDownloads->clear();
    _disposeMediaParts();
    trace(QStringLiteral("dispose _mediaCache"));

    if (_history) {
        // The last write pass still runs to its end; nothing is scheduled after it.
        _history->dispose();
        trace(QStringLiteral("flush _history"));
    }
    // From here on the guarded callbacks and ticks return early, and coroutines that wake up see
    // that they should stop.
    _disposed = true;
    _disposeE2ee();
    _disposeRealtimeParts();
    _disposePresenceParts();
    _messageSync->dispose();
    // Drops this object's hold on the shared registration; a caller already waiting in
    // _registerOlmDevice() has its own copy of the result.
    _olmRegistration.reset();
    _collections->dispose();
    trace(QStringLiteral("dispose _collections"));
    _avatarCache->dispose();
    trace(QStringLiteral("dispose _avatarCache"));
    if (_options.notifications != nullptr) {
        _options.notifications->close(this);
        trace(QStringLiteral("close desktop notifications"));
    }

    // Disconnected before it is disposed, so that changes it signals while shutting down no longer
    // reach notifyRepo(). The other parts below that signal changes follow the same order.
    _forwardQueue->disconnect(this);
    _forwardQueue->dispose();
    trace(QStringLiteral("dispose _forwardQueue"));
    _attachmentUploadQueue->disconnect(this);
    _attachmentUploadQueue->dispose();
    trace(QStringLiteral("dispose _attachmentUploadQueue"));
    _postPublishQueue->disconnect(this);
    _postPublishQueue->dispose();
    trace(QStringLiteral("dispose _postPublishQueue"));

    // Coroutines may hold the client beyond this point, and these callbacks refer to the
    // repository and its preferences, so they must be gone before either is.
    _client->onTransportOutcome = {};
    _client->onOriginChanged = {};
    trace(QStringLiteral("clear transport hook"));
    if (_realtime) {
        _realtime->disconnect(this);
        _realtime->dispose();
        trace(QStringLiteral("dispose _realtime"));
    }
    _notificationRepository->disconnect(this);
    _notificationRepository->dispose();
    trace(QStringLiteral("dispose _notificationRepository"));
    _uiStore->disconnect(this);
    _remarks->disconnect(this);
    _uiStore->dispose();
    trace(QStringLiteral("dispose _uiStore"));
    // Closed last, since calls, collections and the notification repository were all given this
    // client and are shut down before it.
    _client->close();
    trace(QStringLiteral("close client"));
}

// --- Timers' work ----------------------------------------------------------------------

void ApiSocialRepository::_restoreDiagnostics() {
    // Restores just the counters, as the value _saveDiagnostics() compares with. They are not
    // added to the client's own counts, and a stored value of another shape is ignored.
    const auto stored = _preferences.value(key(kDiagnosticsPrefix, _namespace));
    if (stored && stored->is_object()) {
        const auto counters = stored->find("counters");
        if (counters != stored->end() && counters->is_object()) {
            _savedDiagnostics = *counters;
        }
    }
}

// Called by the timer, by flush() and by disposal, so it has to be cheap when nothing has changed.
void ApiSocialRepository::_saveDiagnostics() {
    json::Json counters = json::Json::object();
    for (const auto& [name, value] : _client->diagnostics()) {
        counters[name.toStdString()] = value;
    }
    // Compares the counters alone. With the capture time included, two snapshots would differ on
    // nearly every call and be written each time.
    if (_savedDiagnostics == counters) {
        return;
    }
    json::Json snapshot = json::Json::object();
    snapshot["schema"] = 1;
    snapshot["startedAt"] = IsoTime::fromDateTime(_startedAt).toIsoUtc();
    snapshot["capturedAt"] = IsoTime::fromDateTime(_options.clock->now()).toIsoUtc();
    snapshot["counters"] = counters;
    // The counters are remembered as saved when the store accepts them. After a refusal the old
    // value stays, so the next call finds a difference and tries again.
    if (_preferences.set(key(kDiagnosticsPrefix, _namespace), std::move(snapshot))) {
        _savedDiagnostics = std::move(counters);
    }
}

void ApiSocialRepository::_requestResync() {
    _chatResync->requestResync();
}

// The frame goes on to the part built for it. The caller has already tested _disposed, and the
// same holds for the two forwarders after this one.
void ApiSocialRepository::_onRealtimeEvent(const api::Json& frame) {
    _realtimeEvents->_onRealtimeEvent(frame);
}

void ApiSocialRepository::_onRealtimeStatus(api::RealtimeStatus status) {
    _chatResync->_onRealtimeStatus(status);
}

void ApiSocialRepository::_onTransportOutcome(bool reached) {
    _chatResync->_onTransportOutcome(reached);
}

// Callers share one registration: while _olmRegistration is set, a further call waits for that
// result and doesn't start a second run. The constructor and an early resume can thus both ask for
// it.
QCoro::Task<void> ApiSocialRepository::_registerOlmDevice() {
    if (_disposed) {
        co_return;
    }
    Flight flight = _olmRegistration;
    if (!flight) {
        flight = std::make_shared<api::AsyncResult<bool>>();
        // Stored before the run begins, because the task starts at the call and anything it
        // triggers must find the registration already under way.
        _olmRegistration = flight;
        _detached.run(runRegistration(flight), QStringLiteral("Olm device registration"));
    }
    auto waiting = api::AsyncResult<bool>::wait(flight);
    co_await waiting;
}

// --- Chat writes ---------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::_afterWriteFailure(QString chatId, std::exception_ptr failure) {
    // Repairs local state after a refused write, then throws the given failure again for the
    // caller to show. Statuses 429, 409 and 403 have a repair; for a failure that isn't an
    // ApiException the status stays 0 and no branch applies.
    int status = 0;
    QString message;
    // An exception_ptr can't be examined directly, so the failure is thrown and caught here to get
    // at its status and message.
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        status = refused.statusCode();
        message = refused.message();
    } catch (...) {
    }
    const std::weak_ptr<int> life = _life;
    // The limit may come from the rules for direct chats, so these are fetched anew before the
    // failure goes on.
    if (status == 429) {
        auto refreshing = refreshDirectPolicy(chatId);
        // Of the conflicts, this concerns just those whose message speaks of the encryption state.
        // The pins are cleared before the snapshot is fetched; another 409 goes straight to the
        // rethrow.
        co_await std::move(refreshing);
    } else if (status == 409 && message.contains(QStringLiteral("加密状态"))) {
        auto clearing = _clearEncryptionModePins(chatId);
        co_await std::move(clearing);
        // The next step is a member call, so it is left out once the repository is gone or
        // disposed; the caller still gets the original failure.
        if (life.expired() || _disposed) {
            std::rethrow_exception(failure);
        }
        auto snapshot = _refreshChatEncryptionSnapshot(chatId);
        co_await std::move(snapshot);
    } else if (status == 403 && !_disposed) {
        // "@all" refusals concern one message, not the member's right to write.
        const bool mentionsAll = message.contains(QStringLiteral("@全体成员"));
        // A refusal in a direct chat doesn't mark it unwritable, and neither does one about
        // "@all". For other chats the mark is set before the server is asked, so the view reflects
        // it at once.
        if (!mentionsAll && _reading._chatKinds.value(chatId) != QLatin1String("direct")) {
            _setChatWritable(chatId, false);
        }
        // Read before the request and compared after it. If it was 7 and is 8 when the answer
        // arrives, the chat's access changed meanwhile, and the answer is neither stored nor used
        // to revoke the chat.
        const qint64 revision = _chatAccessRevision(chatId);
        notifyRepo();

        const auto client = _client;
        std::exception_ptr refetchFailure;
        std::optional<int> refetchStatus;
        try {
            auto fetching = client->chat(chatId);
            const json::Json answer = co_await std::move(fetching);
            // The test of life stands first, as the others read members. A chat no longer known is
            // skipped, so a late answer can't bring it back.
            if (!life.expired() && !_disposed && _chatAccessRevision(chatId) == revision &&
                _collections->state()._knownChats.contains(chatId)) {
                // An answer that isn't an object counts as one without an id. The 502 thrown for
                // it is caught by the handler below and becomes refetchStatus, which leads to no
                // further repair: a mismatched answer changes nothing.
                const auto id = answer.is_object() ? answer.find("id") : answer.end();
                if (id == answer.end() || !id->is_string() ||
                    QString::fromStdString(id->get<std::string>()) != chatId) {
                    throw api::ApiException(502, QString::fromUtf8(guard_text::kChatMismatch));
                }
                _reader->_chatFromJson(answer);
                // Replaces the chat's row: any row with this id is removed and the new one goes to
                // the end, so the id stays unique. Rows without a text id are kept.
                auto& rows = _collections->state()._chatRows;
                std::erase_if(rows, [&chatId](const json::Json& row) {
                    const auto rowId = row.find("id");
                    return rowId != row.end() && rowId->is_string() &&
                           QString::fromStdString(rowId->get<std::string>()) == chatId;
                });
                rows.push_back(answer);
            }
        } catch (const api::ApiException& refused) {
            refetchStatus = refused.statusCode();
        } catch (...) {
            // Failures other than an ApiException, so at most one of refetchStatus and
            // refetchFailure is set.
            refetchFailure = std::current_exception();
        }
        if (life.expired()) {
            std::rethrow_exception(failure);
        }
        const bool active = !_disposed;
        // A 404 under an unchanged revision means the chat is gone for this account, and it is
        // revoked. Where the request failed without a status, nothing is known, so a check runs in
        // the background. Other statuses leave the chat as marked above.
        if (refetchStatus == 404 && active && _chatAccessRevision(chatId) == revision) {
            _revokeChat(chatId);
            ++_groupRevisionCounter;
        } else if (refetchFailure && active && !mentionsAll) {
            _detached.run(_validateCachedChat(chatId, false), QStringLiteral("cached chat validation"));
        }
        notifyRepo();
    }
    std::rethrow_exception(failure);
}

void ApiSocialRepository::_revokeChat(const QString& chatId) {
    _chatResync->_revokeChat(chatId);
}

}  // namespace corvena::repository::server
