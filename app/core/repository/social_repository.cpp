/*
 * Carries the behaviour the repositories share, then the answers given when no server account
 * stands behind the interface. A data change reaches the views by two roads: the notify methods
 * count and signal at once, while _notify() queues one deliverCoalesced() for a whole burst. Texts
 * go from sendPendingText() to the outbox, which calls back through hooks into virtual methods
 * here, so an implementation can change the sending without touching the queue. Both halves look
 * at _disposed: once it is set, the revisions stand still and new sends are refused. The remaining
 * bodies do nothing, answer an empty value or fail with a sentence for the user.
 */
#include "core/repository/social_repository.h"

#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/model/identifiers.h"
#include "core/repository/repository_errors.h"

namespace corvena::repository {

SocialRepository::SocialRepository(QObject* parent)
    : QObject(parent), _videoCacheProgress(new VideoCacheProgress(this)) {}

// Stops only the outbox. disposeOwnState() is virtual and the derived part is already destroyed
// when this body runs, so an implementation's own teardown depends on an earlier dispose(). After
// such a call the outbox receives its dispose() a second time here.
SocialRepository::~SocialRepository() {
    // A send still running must not reach into the destroyed repository.
    if (_outbox) {
        _outbox->dispose();
    }
}

// --- Change notification and revisions --------------------------------------

void SocialRepository::dispose() {
    // A second call ends here, so disposeOwnState() is not run again by it.
    if (_disposed) {
        return;
    }
    // Runs while _disposed is still false, so the implementation can still notify during its
    // teardown. For the same reason an override must not call dispose() itself: the check above
    // would let it through and the two would recurse.
    disposeOwnState();
    // Set before the outbox is stopped, because the outbox's notify hook ends in
    // notifyListeners(), which this flag silences.
    _disposed = true;
    if (_outbox) {
        _outbox->dispose();
    }
    _videoCacheProgress->dispose();
}

// The single path for all five revisions: it takes the counter by reference and the matching
// signal as a member pointer, so the disposed check and the order of steps are the same for each
// of them.
void SocialRepository::bump(qint64& counter, void (SocialRepository::*signal)()) {
    if (_disposed) {
        return;
    }
    // Counted before the signal goes out, so a slot that reads the revision already sees the new
    // number. Going from 4 to 5, the listener reads 5.
    ++counter;
    emit(this->*signal)();
}

void SocialRepository::notifyThumbnailChanged() {
    bump(_thumbnailRevision, &SocialRepository::thumbnailRevisionChanged);
}
void SocialRepository::notifyAvatarChanged() {
    bump(_avatarRevision, &SocialRepository::avatarRevisionChanged);
}
void SocialRepository::notifyEntityChanged() {
    bump(_entityRevision, &SocialRepository::entityRevisionChanged);
}
void SocialRepository::notifyPlazaChanged() {
    bump(_plazaRevision, &SocialRepository::plazaRevisionChanged);
}
void SocialRepository::notifyChatListChanged() {
    bump(_chatListRevision, &SocialRepository::chatListRevisionChanged);
}

// Emits within the caller's own stack and does not compare the plaza and chat-list versions. A
// raised version stays unannounced until a delivery queued by _notify() runs.
void SocialRepository::notifyListeners() {
    if (!_disposed) {
        emit changed();
    }
}

void SocialRepository::_notify() {
    // A delivery already queued will cover this change too, so ten calls in one burst still post a
    // single event.
    if (_disposed || _notifyScheduled) {
        return;
    }
    _notifyScheduled = true;
    // The queued connection makes the delivery wait for the event loop, after the current
    // synchronous code has finished its changes. Qt drops the queued call if this object is
    // destroyed first.
    QMetaObject::invokeMethod(this, &SocialRepository::deliverCoalesced, Qt::QueuedConnection);
}

void SocialRepository::deliverCoalesced() {
    // Cleared before anything is emitted, so a listener that changes data and calls _notify()
    // again gets a further delivery instead of being swallowed by this one.
    _notifyScheduled = false;
    if (_disposed) {
        return;
    }
    // Only the difference matters, not its size: three raises take the version from 0 to 3, the
    // announced value jumps to 3, and the revision still moves by one. Copying the version before
    // the signal keeps a raise made by a listener pending for the next delivery.
    if (_plazaVersion != _announcedPlazaVersion) {
        _announcedPlazaVersion = _plazaVersion;
        notifyPlazaChanged();
    }
    if (_chatListVersion != _announcedChatListVersion) {
        _announcedChatListVersion = _chatListVersion;
        notifyChatListChanged();
    }
    // Comes after the revision signals, so a view that reacts to the general signal finds both
    // revisions up to date. It is sent even when neither version moved.
    emit changed();
}

// --- Helpers shared by every repository ---------------------------------------

QString SocialRepository::userName(const QString& userId, const QString& fallback) const {
    // Without an account neither remarks nor known names are looked up; the caller's fallback is
    // the whole answer.
    if (isLocalMode()) {
        return fallback;
    }
    // A remark wins over the name the user chose. Presence alone decides, so an empty string held
    // in the optional would be shown as it is.
    if (auto remark = userRemark(userId)) {
        return *remark;
    }
    return knownUserDisplayName(userId).value_or(fallback);
}

// Walks the pages of searchUsers() until one user has exactly the wanted handle. The search may
// return near matches, so each item is compared. No match by the last page gives std::nullopt,
// while a failed search passes its exception on to the caller.
QCoro::Task<std::optional<model::DirectoryUser>> SocialRepository::resolveHandle(QString handle) {
    const QString wanted = model::normalizedHandle(handle);
    const auto ownId = accountId();
    // The account's own handle is answered without a search. An absent handle compares unequal to
    // any string, so a repository without one goes on to the directory.
    if (ownId && accountHandle() == wanted) {
        co_return model::DirectoryUser(*ownId, wanted, accountName());
    }
    // Each page is asked of this repository again, which may have been
    // disposed or destroyed while the previous one was on its way.
    const QPointer<SocialRepository> self(this);
    QSet<QString> seenCursors;
    std::optional<QString> cursor;
    while (true) {
        auto searching = searchUsers(wanted, cursor);
        const DirectoryPage page = co_await std::move(searching);
        // Checked after every wait and before the loop touches this object again: the next round
        // would call a virtual method on it. The QPointer turns null on destruction, and
        // isDisposed() covers a repository that still exists but has been shut down.
        if (!self || self->isDisposed()) {
            throwDisposed();
        }
        for (const auto& user : page.items) {
            // Only the item's side is lowered here, so the match relies on normalizedHandle()
            // having produced lower case for the wanted one.
            if (user.handle().toLower() == wanted) {
                co_return std::optional<model::DirectoryUser>(user);
            }
        }
        cursor = page.nextCursor;
        if (!cursor) {
            co_return std::nullopt;
        }
        // Ends a walk that would otherwise circle for ever. With the cursors A, B, A the third
        // page is the one that throws, since A was recorded after the first.
        if (seenCursors.contains(*cursor)) {
            throw FormatException("Repeated directory cursor");
        }
        seenCursors.insert(*cursor);
    }
}

// A message with an id is keyed by it. Without one the key is built from its time and text, for
// example "local:" + time + ":hello", so two such messages with equal time and text share a key,
// and the key changes once the message receives an id.
QString SocialRepository::localMessageKey(const model::Message& message) {
    if (!message.id().isEmpty()) {
        return message.id();
    }
    return QStringLiteral("local:") + message.createdAt().value_or(message.time()) + u':' + message.text();
}

// Chat, attachment and content hash together form the key, as in "c1:a7:ab12" for a hash given as
// "AB12". Lowering the hash keeps one video from having two keys that differ only in letter case.
QString SocialRepository::videoCacheProgressKey(const model::MessageAttachment& attachment) const {
    return attachment.chatId() + u':' + attachment.id() + u':' + attachment.sha256().toLower();
}

// Keyed by content hash and not by attachment id, so the same picture sent twice shares one entry.
// The store comes from the virtual mediaGeometry(), which lets an implementation supply another
// one.
void SocialRepository::rememberAttachmentDimensions(const model::MessageAttachment& attachment,
                                                    const QByteArray& imageBytes) {
    mediaGeometry().remember(attachment.sha256(), imageBytes);
}

double SocialRepository::attachmentFrameRatio(const model::MessageAttachment& attachment,
                                              const QByteArray* imageBytes) {
    return mediaGeometry().frameRatio(attachment.sha256(), imageBytes);
}

// --- Outbox of pending texts ----------------------------------------------------

void SocialRepository::configureOutbox(TextOutboxEnvironment environment) {
    // The hooks capture a bare this, while a running send can keep the outbox alive longer than
    // the repository. That is sound only because the destructor and dispose() both dispose the
    // outbox. Each hook calls a virtual method, so the implementation's override is what runs.
    TextOutboxHooks hooks;
    hooks.pendingTextIdentity = [this](const QString& chatId, const QString& pendingId) {
        return pendingTextIdentity(chatId, pendingId);
    };
    hooks.preparePendingMessage = [this](QString chatId, QString pendingId) {
        return preparePendingMessage(std::move(chatId), std::move(pendingId));
    };
    hooks.sendQueuedText = [this](QString chatId, QString text, QString pendingId,
                                  std::optional<QString> replyTo) {
        return sendQueuedText(std::move(chatId), std::move(text), std::move(pendingId), std::move(replyTo));
    };
    hooks.sendQueuedSticker = [this](QString chatId, Json sticker, QString pendingId,
                                     std::optional<QString> replyTo) {
        return sendQueuedSticker(std::move(chatId), std::move(sticker), std::move(pendingId),
                                 std::move(replyTo));
    };
    hooks.completePendingMessage = [this](QString chatId, QString pendingId) {
        return completePendingMessage(std::move(chatId), std::move(pendingId));
    };
    hooks.accountId = [this] { return accountId(); };
    hooks.accountName = [this] { return accountName(); };
    // Outbox changes are announced at once and not through the coalescing _notify().
    hooks.notify = [this] { notifyListeners(); };
    // The former outbox may still be held by a send in progress, so dropping the pointer alone
    // would not stop it.
    if (_outbox) {
        _outbox->dispose();
    }
    _outbox = std::make_shared<TextOutbox>(std::move(environment), std::move(hooks));
    // Configuring a repository that is already disposed must not revive its sending, so the new
    // outbox is shut down straight away.
    if (_disposed) {
        _outbox->dispose();
    }
}

QList<model::Message> SocialRepository::pendingTextsFor(const QString& chatId) {
    return _outbox ? _outbox->pendingTextsFor(chatId) : QList<model::Message>();
}

qint64 SocialRepository::pendingTextRevisionFor(const QString& chatId) const {
    return _outbox ? _outbox->pendingTextRevisionFor(chatId) : 0;
}

// Refuses a disposed repository first and an unconfigured outbox second, each with its own
// exception. As a coroutine it reports both through the returned task.
QCoro::Task<void> SocialRepository::sendPendingText(QString chatId, QString text,
                                                    PendingTextOptions options) {
    if (_disposed) {
        throw StateException(TextOutbox::kSignedOut);
    }
    if (!_outbox) {
        throw NotImplementedException("sendPendingText");
    }
    const auto outbox = _outbox;  // the send may outlive this repository
    auto sending = outbox->sendPendingText(std::move(chatId), std::move(text), std::move(options));
    co_await std::move(sending);
}

QCoro::Task<void> SocialRepository::cancelPendingText(QString chatId, QString id) {
    if (!_outbox) {
        co_return;
    }
    // The local copy keeps the outbox alive across the wait, even if configureOutbox() replaces
    // the member or the repository goes away. With no outbox at all, cancelling succeeds quietly,
    // unlike sending.
    const auto outbox = _outbox;
    auto cancelling = outbox->cancelPendingText(std::move(chatId), std::move(id));
    co_await std::move(cancelling);
}

void SocialRepository::acknowledgePendingText(const QString& chatId, const QString& messageId) {
    if (_outbox) {
        _outbox->acknowledgePendingText(chatId, messageId);
    }
}

// --- Account, identity and capabilities -------------------------------------------

std::optional<QString> SocialRepository::accountId() const {
    return std::nullopt;
}
QString SocialRepository::accountName() const {
    return QString::fromUtf8(kDefaultAccountName);
}

std::optional<QString> SocialRepository::accountHandle() const {
    // Built once, on the first call, and reused. On the demo label "@local_demo · …" the group
    // takes "local_demo" and stops at the space, which is outside the character set. There is no
    // end anchor, so a name longer than 32 characters would be cut and not rejected.
    static const QRegularExpression pattern(QStringLiteral("^@([A-Za-z0-9_]{3,32})"));
    const auto match = pattern.match(QString::fromUtf8(kDemoAccountLabel));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toLower();
}

std::optional<QString> SocialRepository::avatarUrl() const {
    return std::nullopt;
}
std::optional<QString> SocialRepository::backgroundUrl() const {
    return std::nullopt;
}
std::optional<QString> SocialRepository::profileBio() const {
    return std::nullopt;
}
std::optional<IsoTime> SocialRepository::handleNextChangeAt() const {
    return std::nullopt;
}
// An implementation that keeps data per account has to answer its own value, otherwise two
// accounts would report the same namespace.
QString SocialRepository::cacheNamespace() const {
    return QStringLiteral("local");
}
bool SocialRepository::isLocalMode() const {
    return true;
}
// The capability answers start from false. An implementation that turns one to true must also
// override the operations behind it, or callers will run into the failing bodies below.
bool SocialRepository::supportsPublicProfiles() const {
    return false;
}
bool SocialRepository::supportsGroupManagement() const {
    return false;
}
bool SocialRepository::supportsGroupAdmissions() const {
    return false;
}
bool SocialRepository::supportsNotifications() const {
    return false;
}
bool SocialRepository::supportsServerFeed() const {
    return false;
}
bool SocialRepository::supportsPostInteractions() const {
    return false;
}
bool SocialRepository::supportsReshare() const {
    return false;
}
bool SocialRepository::supportsImageUpload() const {
    return false;
}
bool SocialRepository::supportsUserDirectory() const {
    return false;
}
bool SocialRepository::supportsPostBoost() const {
    return false;
}
bool SocialRepository::supportsFollowingFeed() const {
    return false;
}
bool SocialRepository::supportsBookmarks() const {
    return false;
}
bool SocialRepository::supportsAttachments() const {
    return false;
}
bool SocialRepository::supportsRecall() const {
    return false;
}
bool SocialRepository::supportsGroupCreation() const {
    return false;
}
bool SocialRepository::supportsProfileEditing() const {
    return false;
}
bool SocialRepository::supportsReplies() const {
    return false;
}
bool SocialRepository::supportsReadPositions() const {
    return false;
}
bool SocialRepository::hasApiConnectionIssue() const {
    return false;
}
std::optional<QString> SocialRepository::localPersistenceError() const {
    return std::nullopt;
}
std::optional<QString> SocialRepository::persistenceError() const {
    return std::nullopt;
}

QCoro::Task<std::optional<WindowsRelease>> SocialRepository::checkWindowsUpdate() {
    co_return std::nullopt;
}

QCoro::Task<model::AppContent> SocialRepository::fetchAppContent(bool) {
    co_return model::AppContent(2, std::nullopt, {});
}

QCoro::Task<Json> SocialRepository::passwordVerificationConfig() {
    co_return Json::object();
}
std::optional<Json> SocialRepository::cachedPasswordVerificationConfig() const {
    return std::nullopt;
}
QCoro::Task<Json> SocialRepository::checkHandleAvailable(QString) {
    co_return Json::object();
}

// The co_return after the failing call makes this body a coroutine. Without it the exception would
// leave the call itself, not the task, and a caller that handles errors around co_await could miss
// it. The other void operations below follow the same pattern.
QCoro::Task<void> SocialRepository::changeHandle(QString) {
    unsupported("当前模式不能修改用户名");
    co_return;
}
QCoro::Task<Json> SocialRepository::sendPasswordCode() {
    co_return unsupported<Json>("当前模式不能修改服务端密码");
}
QCoro::Task<Json> SocialRepository::verifyPasswordCode(QString, QString) {
    co_return unsupported<Json>("当前模式不能修改服务端密码");
}
QCoro::Task<void> SocialRepository::changePassword(QString, QString, QString) {
    unsupported("当前模式不能修改服务端密码");
    co_return;
}
QCoro::Task<void> SocialRepository::updateProfile(QString, QString, std::optional<QString>) {
    unsupported("当前模式不能编辑服务端个人资料");
    co_return;
}
QCoro::Task<void> SocialRepository::uploadProfileImage(AttachmentDraft, QString) {
    unsupported("当前模式不能上传图片");
    co_return;
}

// Returns a callable that ignores its argument and not an empty std::function, which would throw
// when called. Callers need no check.
std::function<void(const Json&)> SocialRepository::recordMediaOperation() const {
    return [](const Json&) {};
}

// --- Collections and paging ---------------------------------------------------------

QCoro::Task<void> SocialRepository::refresh() {
    co_return;
}
QCoro::Task<void> SocialRepository::loadMore(model::SocialCollection) {
    co_return;
}
PaginationStatus SocialRepository::paginationFor(model::SocialCollection) const {
    return {};
}
bool SocialRepository::isLoading() const {
    return false;
}
qint64 SocialRepository::groupRevision() const {
    return 0;
}
qint64 SocialRepository::relationshipRevision() const {
    return 0;
}
qint64 SocialRepository::postPinRevision() const {
    return 0;
}
std::optional<PostPinChange> SocialRepository::lastPostPinChange() const {
    return std::nullopt;
}
media::ForwardQueue* SocialRepository::forwardQueue() const {
    return nullptr;
}
media::AttachmentUploadQueue* SocialRepository::attachmentUploadQueue() const {
    return nullptr;
}
media::PostPublishQueue* SocialRepository::postPublishQueue() const {
    return nullptr;
}

// --- Chats ------------------------------------------------------------------------------

bool SocialRepository::canWriteChat(const QString&) const {
    return false;
}
bool SocialRepository::isChatValidated(const QString&) const {
    return false;
}
bool SocialRepository::isChatReadOnlyCached(const QString&) const {
    return false;
}

// Looks through the current chats() and hands back a copy of the first match, so the caller's
// value does not depend on the list. It never suspends, yet a missing chat still arrives as an
// exception in the task.
QCoro::Task<model::ChatPreview> SocialRepository::resolveChatForNavigation(QString chatId) {
    for (const auto& chat : chats()) {
        if (chat.id() == chatId) {
            co_return model::ChatPreview(chat);
        }
    }
    throw StateException("会话不存在或已不可访问");
}

QCoro::Task<model::ChatPreview> SocialRepository::createDirectChat(QString) {
    co_return unsupported<model::ChatPreview>("当前模式没有服务端私聊创建");
}
bool SocialRepository::isChatMuted(const QString&) const {
    return false;
}
// Succeeds without storing anything, so isChatMuted() still answers false afterwards. Pinning, in
// contrast, fails aloud.
QCoro::Task<void> SocialRepository::setChatMuted(QString, bool) {
    co_return;
}
bool SocialRepository::isChatPinned(const QString&) const {
    return false;
}
QCoro::Task<void> SocialRepository::setChatPinned(QString, bool) {
    unsupported("当前模式不支持会话设置");
    co_return;
}
QCoro::Task<void> SocialRepository::clearLocalChat(QString, bool) {
    unsupported("当前模式不支持清理会话");
    co_return;
}
model::ChatEncryptionState SocialRepository::encryptionForChat(const QString&) const {
    return {};
}
QCoro::Task<void> SocialRepository::setChatEncryption(QString, bool) {
    unsupported("当前模式不支持端到端加密");
    co_return;
}
std::vector<OlmPendingIdentityChange> SocialRepository::pendingOlmIdentityChangesForChat(
    const QString&) const {
    return {};
}
QCoro::Task<void> SocialRepository::acceptOlmIdentityChange(QString, OlmPendingIdentityChange) {
    unsupported("当前模式不支持端到端加密");
    co_return;
}
std::optional<bool> SocialRepository::directOnline(const QString&) const {
    return std::nullopt;
}
std::optional<IsoTime> SocialRepository::directLastSeen(const QString&) const {
    return std::nullopt;
}
std::optional<model::DirectMessagePolicy> SocialRepository::directPolicyFor(const QString&) const {
    return std::nullopt;
}
QCoro::Task<void> SocialRepository::refreshDirectPolicy(QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::refreshPresence(QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::refreshUserPresence(QString) {
    co_return;
}
bool SocialRepository::userOnline(const QString&) const {
    return false;
}
std::optional<qint64> SocialRepository::groupOnlineCount(const QString&) const {
    return std::nullopt;
}

// --- Messages, sending and pins -----------------------------------------------------

PaginationStatus SocialRepository::messagePaginationFor(const QString&) const {
    return {};
}
QCoro::Task<void> SocialRepository::loadOlderMessages(QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::refreshChat(QString) {
    co_return;
}
void SocialRepository::setMessageViewport(const QString&, const QString&, const QStringList&) {}
void SocialRepository::clearMessageViewport(const QString&) {}
QCoro::Task<void> SocialRepository::markVisibleMessageRead(QString, QString) {
    co_return;
}
std::optional<BigInt> SocialRepository::othersReadSequenceFor(const QString&) const {
    return std::nullopt;
}
std::optional<QString> SocialRepository::readPositionErrorFor(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> SocialRepository::sendImageBatch(QString, std::vector<AttachmentDraft>, QString,
                                                   std::optional<QString>) {
    unsupported("当前模式不支持批量图片发送");
    co_return;
}
QCoro::Task<void> SocialRepository::sendAttachment(QString, AttachmentDraft, QString,
                                                   std::optional<QString>) {
    unsupported("离线演示不能上传真实附件");
    co_return;
}
// Drops the local id and hands the text to sendLocal(). A failure there travels through this task
// back to the outbox that called the hook.
QCoro::Task<void> SocialRepository::sendQueuedText(QString chatId, QString text, QString,
                                                   std::optional<QString> replyToMessageId) {
    co_await sendLocal(chatId, text, replyToMessageId);
}
QCoro::Task<void> SocialRepository::sendQueuedSticker(QString, Json, QString, std::optional<QString>) {
    unsupported("请连接贴纸服务");
    co_return;
}
// Does nothing and succeeds, as completePendingMessage() does, so neither step stands in the way
// of a text that ends in sendLocal().
QCoro::Task<void> SocialRepository::preparePendingMessage(QString, QString) {
    co_return;
}
QCoro::Task<void> SocialRepository::completePendingMessage(QString, QString) {
    co_return;
}
QString SocialRepository::pendingTextIdentity(const QString&, const QString& localId) const {
    return localId;
}
QCoro::Task<void> SocialRepository::recallMessage(QString, QString) {
    unsupported("当前模式不能撤回服务端消息");
    co_return;
}
QCoro::Task<ProfilePage<model::Message>> SocialRepository::searchMessages(QString, QString,
                                                                          std::optional<QString>) {
    co_return ProfilePage<model::Message>{};
}
QCoro::Task<void> SocialRepository::setChatPinnedMessage(QString, QString, bool) {
    unsupported("当前模式不支持消息置顶");
    co_return;
}
std::optional<model::Message> SocialRepository::groupPinnedMessageForChat(const QString&) const {
    return std::nullopt;
}
std::vector<GroupPinnedMessage> SocialRepository::groupPinnedRecordsForChat(const QString&) const {
    return {};
}
QCoro::Task<void> SocialRepository::refreshGroupPinnedMessage(QString) {
    co_return;
}
bool SocialRepository::canPinGroupMessages(const QString&) const {
    return false;
}
bool SocialRepository::voicePlayed(const QString&, const QString&) const {
    return false;
}
QCoro::Task<void> SocialRepository::markVoicePlayed(QString, QString) {
    co_return;
}
bool SocialRepository::voiceTranscribed(const QString&, const QString&) const {
    return false;
}
std::optional<chat::VoiceTranscript> SocialRepository::voiceTranscriptCache(const QString&,
                                                                            const QString&) const {
    return std::nullopt;
}
// The transcript is discarded, so voiceTranscriptCache() keeps answering none for the same
// message.
QCoro::Task<void> SocialRepository::saveVoiceTranscriptCache(QString, QString, QString, bool) {
    co_return;
}
QCoro::Task<QString> SocialRepository::transcribeVoice(QString, QString) {
    co_return unsupported<QString>("当前数据源不支持语音转文字");
}
std::optional<LinkPreviewSnapshot> SocialRepository::cachedLinkPreview(const QString&) const {
    return std::nullopt;
}
// Keeps nothing: a lookup through cachedLinkPreview() misses however often a preview was stored.
void SocialRepository::cacheLinkPreview(const QString&, const LinkPreviewSnapshot&) {}
void SocialRepository::removeLinkPreview(const QString&) {}

}  // namespace corvena::repository
