// The chat page's message actions, reactions, selection and pins.
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/model/message_recall_policy.h"
#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/forward_bundle_controller.h"
#include "ui/chat/forward_messages_controller.h"
#include "ui/chat/forward_pages.h"
#include "ui/chat/forward_progress_controller.h"
#include "ui/chat/pinned_messages_controller.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_names.h"
#include "ui/profile/profile_pages.h"
#include "ui/reports/report_pages.h"

namespace corvena::ui {
namespace {

// An ApiException brings a message fit to show to the user; for other exceptions the caller's
// fallback is shown instead of their technical text.
QString errorText(const std::exception& failure, const QString& fallback) {
    if (const auto* api = dynamic_cast<const api::ApiException*>(&failure)) {
        return api->message();
    }
    return fallback;
}

// The one-line label of a pinned message: its text, else what it carries.
QString oneLineLabel(const model::Message& message) {
    // Line breaks and runs of spaces collapse into single spaces, and a text of white space alone
    // counts as empty, so the label falls through to the attachment.
    const QString text = message.text().simplified();
    if (!text.isEmpty()) {
        return text;
    }
    if (const auto& attachment = message.attachment()) {
        const QString& kind = attachment->kind();
        if (kind == u"image") {
            return QStringLiteral("[图片]");
        }
        if (kind == u"video") {
            return QStringLiteral("[视频]");
        }
        if (kind == u"audio") {
            return QStringLiteral("[语音]");
        }
        if (kind == u"sticker") {
            return QStringLiteral("[贴纸]");
        }
        return QStringLiteral("[文件] ") + attachment->name();
    }
    if (message.call()) {
        return QStringLiteral("[通话]");
    }
    return QStringLiteral("聊天消息");
}

// The repository's cached catalogue lists the favourite stickers.
bool stickerIsFavourite(const repository::SocialRepository& repo, const QString& stickerId) {
    if (stickerId.isEmpty()) {
        return false;
    }
    // Until the catalogue has been cached, or when it has another shape than expected, no sticker
    // counts as a favourite.
    const auto catalog = repo.cachedStickerData(QStringLiteral("catalog:"));
    if (!catalog || !catalog->is_object()) {
        return false;
    }
    const auto favorites = catalog->find("favorites");
    if (favorites == catalog->end() || !favorites->is_array()) {
        return false;
    }
    // An entry without an id compares as an empty string, which cannot match because an empty
    // stickerId was turned away above.
    const std::string id = stickerId.toStdString();
    return std::any_of(favorites->begin(), favorites->end(), [&id](const auto& entry) {
        return entry.is_object() && entry.value("id", std::string()) == id;
    });
}

}  // namespace

// Notices travel as signals of the shell, which displays them; without a shell the text is
// dropped.
void ChatPageController::notice(const QString& text) {
    if (_shell) {
        emit _shell->notice(text);
    }
}

void ChatPageController::notice(const QString& text, const QString& actionLabel,
                                std::function<void()> action) {
    if (_shell) {
        emit _shell->actionNotice(text, actionLabel, std::move(action));
    }
}

// The pointer refers to a message held by the timeline and may be null. Use it at once, or copy
// the message before a coroutine suspends, since the timeline can change in the meantime.
const model::Message* ChatPageController::loadedMessage(const QString& messageId) const {
    return messageId.isEmpty() ? nullptr : _timeline->messageById(messageId);
}

// Looks through the chat list on each call. A chat that is not listed gives an empty string, which
// matches neither "direct" nor "group", so checks built on it refuse.
QString ChatPageController::chatKind() const {
    if (const repository::SocialRepository* repo = repository()) {
        for (const model::ChatPreview& chat : repo->chats()) {
            if (chat.id() == _chatId) {
                return chat.kind();
            }
        }
    }
    return {};
}

bool ChatPageController::isGroupChat() const {
    return chatKind() == u"group";
}

// In a direct chat both sides may pin. In a group, managers may, and so may members to whom the
// repository grants the right for this chat; other kinds of chat have no pins to manage.
bool ChatPageController::canManagePins() const {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        return false;
    }
    const QString kind = chatKind();
    if (kind == u"direct") {
        return true;
    }
    if (kind != u"group") {
        return false;
    }
    for (const model::GroupSummary& group : repo->groups()) {
        if (group.chat().id() == _chatId && group.canManage()) {
            return true;
        }
    }
    return repo->canPinGroupMessages(_chatId);
}

bool ChatPageController::isPinned(const model::Message& message) const {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || message.id().isEmpty()) {
        return false;
    }
    for (const repository::GroupPinnedMessage& record : repo->groupPinnedRecordsForChat(_chatId)) {
        // Records that carry an unpin time are history and do not count as pinned.
        if (!record.unpinnedAt && record.id == message.id()) {
            return true;
        }
    }
    // The message shown in the pinned bar counts as pinned even when the records do not list it.
    return _pinnedMessage && _pinnedMessage->id() == message.id();
}

// Gathers what the menu needs to know about one message: its own state, and what the repository
// and the chat allow right now. carryOut calls it again before some actions, because rights can
// change while the menu is open.
MessageActionFacts ChatPageController::actionFacts(const model::Message& message) const {
    MessageActionFacts facts;
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        return facts;
    }
    facts.pending = message.pending();
    facts.hasText = !message.text().isEmpty();
    facts.recalled = message.redacted();
    facts.hasId = !message.id().isEmpty();
    facts.mine = _timeline->isMine(message);
    facts.systemEvent = message.systemEvent().has_value();
    facts.attachmentKind = message.attachment() ? message.attachment()->kind() : QString();
    facts.awaitingDecryption = message.e2eePending();
    facts.undecryptable = message.e2eeUnavailable();
    // Replying needs a repository that supports it, an id to refer to, a message that was not
    // recalled and the right to write in this chat. The menu shows its reactions under the same
    // condition.
    facts.canReply = repo->supportsReplies() && !facts.recalled && facts.hasId && repo->canWriteChat(_chatId);
    facts.canRecall =
        repo->supportsRecall() && model::MessageRecallPolicy::canRecall(message, *_shell->clock());
    const QString kind = chatKind();
    // A message still being sent, or one whose sending failed, cannot be pinned, nor can a
    // recalled one.
    facts.canPin = (kind == u"group" || kind == u"direct") && canManagePins() && !facts.recalled &&
                   facts.hasId && !facts.pending && !message.sendFailed();
    facts.pinned = isPinned(message);
    // An encrypted message never leaves its chat: the menu does not offer what would be refused.
    facts.canForward = canForward() && !facts.recalled && facts.hasId && !message.e2ee();
    facts.stickerFavourite = stickerIsFavourite(*repo, stickerIdOf(message));
    facts.transcription = voiceTranscriptionFact(message.id());
    return facts;
}

// A forwarder set here takes the place of the target picker. canForward depends on it, so the
// selection's state is announced again.
void ChatPageController::setForwarder(Forwarder forwarder) {
    _forwarder = std::move(forwarder);
    emit selectionChanged();
}

void ChatPageController::forwardSelected() {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || _selected.isEmpty()) {
        return;
    }
    // Timeline order, not the order of selecting; messages no longer shown drop out.
    QList<model::Message> chosen;
    for (const model::Message& message : repo->messagesFor(_chatId)) {
        if (!message.id().isEmpty() && _selected.contains(message.id())) {
            chosen.append(message);
        }
    }
    QCoro::connect(forwardMessages(std::move(chosen)), this, [] {});
}

// Filters the messages, checks whether forwarding is allowed, then waits until the forwarder or
// the picker reports whether something was queued. Both the menu's single forward and the
// forwarding of a selection end up here, so the rules hold for both.
OwnedTask<void> ChatPageController::forwardMessages(QList<model::Message> messages) {
    QStringList ids;
    std::vector<model::Message> kept;
    // `ids` and `kept` are filled together: the ids go to the forwarder or the picker, the whole
    // messages to the refusal check.
    for (const model::Message& message : messages) {
        if (!message.redacted() && !message.id().isEmpty()) {
            ids.append(message.id());
            kept.push_back(message);
        }
    }
    if (ids.isEmpty() || !canForward()) {
        co_return;
    }
    // Refused before any target is picked, with the text the picker would give.
    if (const std::optional<QString> refusal = forwardRefusal(kept)) {
        notice(*refusal);
        co_return;
    }
    QPointer<ChatPageController> self(this);
    // Remembered so that a result arriving after the page has switched chats neither clears the
    // new chat's selection nor shows a notice there.
    const int generation = _chatGeneration;
    bool queued = false;
    try {
        if (_forwarder) {
            queued = co_await _forwarder(_chatId, ids);
        } else {
            queued = co_await pickForwardTargets(ids);
        }
    } catch (const std::exception& failure) {
        if (self && self->_chatGeneration == generation) {
            self->notice(errorText(failure, QStringLiteral("转发失败，请重试")));
        }
        co_return;
    }
    // When nothing was queued, the selection stays as it was and the user can try again.
    if (queued && self && self->_chatGeneration == generation) {
        self->clearSelection();
        self->notice(QStringLiteral("正在转发"));
    }
}

// Without a forwarder of its own the page needs the repository's queue to send through and a
// navigator to open the picker on.
bool ChatPageController::canForward() const {
    if (_forwarder) {
        return true;
    }
    const repository::SocialRepository* repo = repository();
    return repo != nullptr && repo->forwardQueue() != nullptr && _shell && _shell->navigator() != nullptr;
}

OwnedTask<bool> ChatPageController::pickForwardTargets(QStringList messageIds) {
    auto opening = openForwardMessagesPage(_shell ? _shell->navigator() : nullptr, repository(), _chatId,
                                           std::move(messageIds));
    co_return co_await std::move(opening);
}

void ChatPageController::mentionSender(const QString& messageId) {
    const model::Message* message = loadedMessage(messageId);
    // Mentions make sense in groups alone, and they are written with the sender's handle, so a
    // sender without one is skipped below.
    if (message == nullptr || !message->sender() || !isGroupChat()) {
        return;
    }
    const QString handle = message->sender()->handle;
    if (!handle.isEmpty()) {
        emit insertComposerMention(handle);
    }
}

void ChatPageController::openMessageSender(const QString& messageId) {
    const model::Message* message = loadedMessage(messageId);
    repository::SocialRepository* repo = repository();
    if (message == nullptr || !message->sender() || message->sender()->id.isEmpty() || repo == nullptr ||
        !repo->supportsPublicProfiles() || !_shell || _shell->profiles() == nullptr) {
        return;
    }
    // In a group the profile is opened along with the group's own id, which differs from the
    // chat's id; elsewhere it stays empty.
    QString groupId;
    if (isGroupChat()) {
        for (const model::GroupSummary& group : repo->groups()) {
            if (group.chat().id() == _chatId) {
                groupId = group.id();
                break;
            }
        }
    }
    _shell->profiles()->openProfile(message->sender()->id, groupId);
}

void ChatPageController::openPeerProfile() {
    const QString peer = header().peerId;
    // The peer id is empty when header() has nothing to describe, and then no profile opens.
    if (!peer.isEmpty() && _shell && _shell->profiles() != nullptr) {
        _shell->profiles()->openProfile(peer);
    }
}

// Worked out anew on each call, so the result matches the repository at that moment. The methods
// here that read a title, a peer id or the call state all rely on this one source.
ChatHeaderView ChatPageController::header() const {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty() || !_shell) {
        return {};
    }
    return chatHeaderFor(*repo, _chatId, *_shell->clock());
}

void ChatPageController::startCall(const QString& kind) {
    placeCall(kind, CallOrigin::menu);
}

void ChatPageController::callAgain(const QString& kind) {
    placeCall(kind, CallOrigin::record);
}

void ChatPageController::placeCall(const QString& kind, CallOrigin origin) {
    const ChatHeaderView view = header();
    // Callers pass the kind as free text, so it is checked here. callEnabled is asked again as
    // well, because a call record's button stays in the timeline even after a friendship has
    // ended.
    if ((kind == u"audio" || kind == u"video") && view.callEnabled) {
        // The shell's calls unless a test put its own starter in.
        CallStarter* starter = _callStarter == &_recordedCalls && _shell && _shell->callStarter()
                                   ? _shell->callStarter()
                                   : _callStarter;
        starter->start(_chatId, kind, origin);
    }
}

// --- Encryption ---------------------------------------------------------------------------

void ChatPageController::setEncryptionService(ChatEncryptionService* service) {
    // The service is not owned: whoever sets it has to keep it alive while it is in use here. Null
    // switches the encryption controls off.
    _encryption = service;
    emit encryptionChanged();
}

bool ChatPageController::encryptionAvailable() const {
    const repository::SocialRepository* repo = repository();
    // The mode can be switched in direct chats on the server alone; a group, a local repository or
    // an unlisted chat makes this false.
    return _encryption != nullptr && repo != nullptr && !repo->isLocalMode() && chatKind() == u"direct";
}

bool ChatPageController::encrypted() const {
    return header().encrypted;
}

int ChatPageController::identityChangeCount() const {
    return _encryption && !_chatId.isEmpty()
               ? static_cast<int>(_encryption->pendingIdentityChanges(_chatId).size())
               : 0;
}

QVariantMap ChatPageController::identityReview() const {
    if (!_encryption || _chatId.isEmpty()) {
        return {};
    }
    const QList<PendingIdentityChange> changes = _encryption->pendingIdentityChanges(_chatId);
    if (changes.isEmpty()) {
        return {};
    }
    // Changes are reviewed one at a time. acceptFirstIdentityChange takes the front entry as well,
    // so what is displayed and what is accepted agree as long as the list keeps its order.
    const PendingIdentityChange& change = changes.front();
    const repository::SocialRepository* repo = repository();
    // Tells a change on one of the user's own devices from one on the peer's.
    const bool own = repo && repo->accountId() == change.userId;
    return {{QStringLiteral("own"), own},
            {QStringLiteral("device"), shortOlmDeviceId(change.deviceId)},
            {QStringLiteral("previousKey"), formatOlmIdentityKey(change.previousKey)},
            {QStringLiteral("newKey"), formatOlmIdentityKey(change.newKey)}};
}

void ChatPageController::setEncryption(bool enabled) {
    QCoro::connect(switchEncryption(enabled), this, [] {});
}

// Switches the mode through the service and reports the outcome. The busy flag turns a second
// switch away while the first is running, so two requests from this page do not overlap.
OwnedTask<void> ChatPageController::switchEncryption(bool enabled) {
    if (!encryptionAvailable() || _encryptionBusy) {
        co_return;
    }
    QPointer<ChatPageController> self(this);
    ChatEncryptionService* service = _encryption;
    const int generation = _chatGeneration;
    _encryptionBusy = true;
    emit encryptionChanged();
    std::optional<QString> failure;
    try {
        co_await service->setChatEncryption(_chatId, enabled);
    } catch (const std::exception& error) {
        // The failure is stored, not reported here, so that success and failure both pass through
        // the clean-up below.
        failure = encryptionFailureText(error);
    }
    if (!self) {
        co_return;
    }
    // Cleared before the generation is compared: if the page has moved to another chat, the notice
    // is left out, but the controls must not stay locked.
    self->_encryptionBusy = false;
    emit self->encryptionChanged();
    emit self->stateChanged();
    if (self->_chatGeneration == generation) {
        self->notice(failure   ? *failure
                     : enabled ? QStringLiteral("已开启，对方和你的其他设备会同步此状态")
                               : QStringLiteral("已关闭，仅影响之后发送的消息"));
    }
}

void ChatPageController::acceptIdentityChange() {
    QCoro::connect(acceptFirstIdentityChange(), this, [] {});
}

// Follows the same pattern as switchEncryption, with its own flag: a second tap while a
// confirmation is running is ignored instead of accepting the next change unseen.
OwnedTask<void> ChatPageController::acceptFirstIdentityChange() {
    if (_reviewingIdentity || !_encryption || _chatId.isEmpty()) {
        co_return;
    }
    const QList<PendingIdentityChange> changes = _encryption->pendingIdentityChanges(_chatId);
    if (changes.isEmpty()) {
        co_return;
    }
    QPointer<ChatPageController> self(this);
    ChatEncryptionService* service = _encryption;
    const int generation = _chatGeneration;
    _reviewingIdentity = true;
    emit encryptionChanged();
    std::optional<QString> failure;
    try {
        co_await service->acceptIdentityChange(_chatId, changes.front());
    } catch (const std::exception& error) {
        failure = errorText(error, QStringLiteral("身份核实未完成，请稍后重试"));
    }
    if (!self) {
        co_return;
    }
    self->_reviewingIdentity = false;
    emit self->encryptionChanged();
    if (self->_chatGeneration == generation) {
        self->notice(failure ? *failure : QStringLiteral("设备安全密钥已更新，加密会话将重新建立"));
    }
}

// --- The menu ---------------------------------------------------------------------------

void ChatPageController::openMessageActions(const QString& messageId, const QRectF& anchor) {
    const model::Message* message = loadedMessage(messageId);
    // A recalled message has no menu, and an id that is no longer loaded opens none.
    if (message == nullptr || message->redacted() || repository() == nullptr) {
        return;
    }
    // The menu keeps a copy of the message, so it stays valid when the timeline drops or replaces
    // the original. The chat generation stored with it lets carryOut discard a choice made for
    // another chat.
    Menu menu{*message, {}, false, {}, _chatGeneration};
    const MessageActionFacts facts = actionFacts(*message);
    menu.entries = messageActionEntries(facts);
    menu.reactions = facts.canReply;
    menu.anchor = anchor.isValid() ? anchor : QRectF();
    _menu = std::move(menu);
    // A timer left from an earlier menu would otherwise run on against this one.
    _recallTimer.stop();
    if (facts.canRecall) {
        if (const auto deadline = model::MessageRecallPolicy::deadline(*message)) {
            const qint64 left = _shell->clock()->now().msecsTo(*deadline);
            // The timer waits for the rest of the recall window. With 45 seconds left it runs for
            // 45000 ms; a deadline already passed gives 0, and a clock far off is capped at two
            // minutes.
            _recallTimer.start(static_cast<int>(std::clamp<qint64>(left, 0, 120'000)));
        }
    }
    emit menuChanged();
}

// Takes the recall entry out of an open menu once the window has closed. While recalling is still
// possible the entry stays and the timer is kept running.
void ChatPageController::refreshRecallEntry() {
    if (!_menu) {
        return;
    }
    if (model::MessageRecallPolicy::canRecall(_menu->message, *_shell->clock())) {
        // A clock that stands still (or runs slow): look again later.
        if (!_recallTimer.isActive()) {
            _recallTimer.start(1000);
        }
        return;
    }
    const auto removed =
        _menu->entries.removeIf([](const MessageActionEntry& e) { return e.result == u"recall"; });
    // removeIf returns how many entries went, so a second call finds none and sends no needless
    // signal.
    if (removed > 0) {
        emit menuChanged();
    }
}

QVariantList ChatPageController::menuEntries() const {
    QVariantList list;
    if (_menu) {
        for (const MessageActionEntry& entry : _menu->entries) {
            list.append(entry.toVariant());
        }
    }
    return list;
}

void ChatPageController::dismissMessageActions() {
    if (_menu) {
        _menu.reset();
        _recallTimer.stop();
        emit menuChanged();
    }
}

void ChatPageController::chooseMessageAction(const QString& result) {
    QCoro::connect(carryOut(result), this, [] {});
}

// Carries out the chosen entry. It copies the menu, closes it and then works on the copy. Branches
// that touch the page after an await check `self` and the generation first, because by then the
// page may be gone or show another chat.
OwnedTask<void> ChatPageController::carryOut(QString result) {
    if (!_menu) {
        co_return;
    }
    // The recall entry checks the window once more; a closed one only goes.
    if (result == u"recall" && !model::MessageRecallPolicy::canRecall(_menu->message, *_shell->clock())) {
        refreshRecallEntry();
        co_return;
    }
    // dismissMessageActions resets _menu, so the copy has to be taken before it.
    const Menu menu = *_menu;
    dismissMessageActions();
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || menu.chatGeneration != _chatGeneration) {
        co_return;
    }
    const model::Message message = menu.message;
    QPointer<ChatPageController> self(this);
    const int generation = _chatGeneration;
    const QString chatId = _chatId;

    if (result.startsWith(u"react:")) {
        // Checked again, since the right to write may have been lost while the menu was open.
        // "react:" is six characters long, so mid(6) leaves the emoji.
        if (actionFacts(message).canReply) {
            toggleReaction(message.id(), result.mid(6));
        }
    } else if (result == u"copy") {
        if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
            clipboard->setText(message.text());
        }
        emit copyText(message.text());
    } else if (result == u"reply") {
        if (repo->canWriteChat(_chatId)) {
            _replyTo = message;
            emit replyChanged();
        }
    } else if (result == u"select") {
        toggleSelection(message.id());
    } else if (result == u"local-delete") {
        // Nothing is deleted yet: the message is remembered as a candidate, and confirmDelete
        // settles it.
        _deleteCandidate = message;
        emit menuChanged();
    } else if (result == u"pin" || result == u"unpin") {
        co_await setPinned(message, result == u"pin");
    } else if (result == u"voice-transcription") {
        co_await _toggleVoiceTranscription(message);
    } else if (result == u"cancel-send") {
        // Sending can be cancelled just for a message that was still pending when the menu opened.
        // A failure is logged without a notice.
        if (message.pending() && !message.id().isEmpty()) {
            try {
                co_await repo->cancelPendingText(chatId, message.id());
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena chat page: cancel send failed:" << failure.what();
            }
        }
    } else if (result == u"recall") {
        try {
            co_await repo->recallMessage(chatId, message.id());
            if (self && self->_chatGeneration == generation) {
                // Keeps the copy taken before the recall, with its original content, under the
                // message's id.
                self->_recalledMessages.insert(message.id(), message);
                emit self->recalledChanged();
            }
        } catch (const std::exception& failure) {
            if (self && self->_chatGeneration == generation) {
                self->notice(QStringLiteral("撤回失败：") + errorText(failure, QStringLiteral("请稍后重试")));
            }
        }
    } else if (result == u"copy-image") {
        if (message.attachment() && message.attachment()->kind() == u"image") {
            try {
                // The cached file is tried first, and a download follows just when the cache has
                // none.
                std::optional<QByteArray> bytes =
                    co_await repo->restoreCachedAttachment(*message.attachment());
                if (!bytes) {
                    bytes = co_await repo->downloadAttachment(*message.attachment());
                }
                const QImage image = QImage::fromData(*bytes);
                if (image.isNull()) {
                    // Joins the path of a failed download: the catch below logs it and shows the
                    // same notice.
                    throw std::runtime_error("undecodable image");
                }
                if (self && self->_chatGeneration == generation) {
                    if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
                        clipboard->setImage(image);
                    }
                    self->notice(QStringLiteral("图片已复制"));
                }
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena chat page: copy image failed:" << failure.what();
                if (self && self->_chatGeneration == generation) {
                    self->notice(QStringLiteral("图片复制失败，请重试"));
                }
            }
        }
    } else if (result == u"favorite-sticker") {
        const QString stickerId = stickerIdOf(message);
        if (!stickerId.isEmpty()) {
            try {
                // The entry works as a switch: the new state is the opposite of what the cached
                // catalogue says now.
                co_await repo->favoriteSticker(stickerId, !stickerIsFavourite(*repo, stickerId));
            } catch (const std::exception& failure) {
                if (self && self->_chatGeneration == generation) {
                    self->notice(errorText(failure, QStringLiteral("收藏未完成，请重试")));
                }
            }
        }
    } else if (result == u"save-sticker") {
        if (message.attachment() && message.attachment()->kind() == u"image") {
            try {
                co_await repo->saveMediaSticker(message.attachment()->chatId(), message.attachment()->id(),
                                                std::nullopt);
                if (self && self->_chatGeneration == generation) {
                    self->notice(QStringLiteral("已添加到收藏和最近贴纸"));
                }
            } catch (const std::exception& failure) {
                if (self && self->_chatGeneration == generation) {
                    self->notice(errorText(failure, QStringLiteral("添加未完成，请稍后重试")));
                }
            }
        }
    } else if (result == u"save-video") {
        if (message.attachment() && message.attachment()->isVideo()) {
            co_await saveVideo(*message.attachment());
        }
    } else if (result == u"report") {
        // The report page needs something to name the message by: its text, else the attachment's
        // name, else a general label.
        QString label = message.text().trimmed();
        if (label.isEmpty() && message.attachment()) {
            label = message.attachment()->name();
        }
        if (label.isEmpty()) {
            label = QStringLiteral("聊天消息");
        }
        if (ReportPages* reports = _shell ? _shell->reports() : nullptr) {
            auto opening = reports->openReportPage(repo, message.id(), label, QStringLiteral("message"));
            co_await std::move(opening);
        }
        emit actionRequested(result, message.id());
    } else if (result == u"forward") {
        // The right to forward is checked again at this moment; a single message then takes the
        // same way as a selection.
        if (actionFacts(message).canForward) {
            QList<model::Message> one;
            one.append(message);
            co_await forwardMessages(std::move(one));
        }
    }
}

// Answers the question raised by "local-delete". Declining forgets the candidate; confirming
// starts the deletion. A second answer finds no candidate and does nothing.
void ChatPageController::confirmDelete(bool confirmed) {
    if (!_deleteCandidate) {
        return;
    }
    if (!confirmed) {
        _deleteCandidate.reset();
        emit menuChanged();
        return;
    }
    QCoro::connect(deleteConfirmed(), this, [] {});
}

OwnedTask<void> ChatPageController::deleteConfirmed() {
    repository::SocialRepository* repo = repository();
    // The candidate is known to be set, as confirmDelete has checked it. It is copied and cleared
    // before the await, so a repeated confirmation cannot delete twice.
    const model::Message message = *_deleteCandidate;
    _deleteCandidate.reset();
    emit menuChanged();
    if (repo == nullptr) {
        co_return;
    }
    QPointer<ChatPageController> self(this);
    const int generation = _chatGeneration;
    try {
        co_await repo->deleteLocalMessage(_chatId, message);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena chat page: local delete failed:" << failure.what();
        if (self && self->_chatGeneration == generation) {
            self->notice(QStringLiteral("本地删除未完成，请重试"));
        }
        co_return;
    }
    if (!self || self->_chatGeneration != generation) {
        co_return;
    }
    // The message is gone from this device, so whatever on the page still refers to it is cleared:
    // its place in the selection, the pinned bar and the reply. After a failure this is not
    // reached and they stay.
    const QString key = message.id();
    if (self->_selected.removeAll(key) > 0) {
        emit self->selectionChanged();
    }
    if (self->_pinnedMessage && self->_pinnedMessage->id() == key) {
        self->_pinnedMessage.reset();
        emit self->pinsChanged();
    }
    if (self->_replyTo && self->_replyTo->id() == key) {
        self->_replyTo.reset();
        emit self->replyChanged();
    }
}

// --- Reactions and reply -----------------------------------------------------------------

void ChatPageController::toggleReaction(const QString& messageId, const QString& emoji) {
    if (messageId.isEmpty() || emoji.isEmpty()) {
        return;
    }
    // The user has at most one reaction to a message. With 👍 at 1 as their own, choosing ❤ removes
    // 👍 and sets ❤ to 1; choosing ❤ again takes it away and leaves the message without reactions.
    const QString previous = _myReactions.value(messageId);
    // operator[] creates an empty entry for a message without reactions. The reference stays valid
    // because the outer hash is not changed again until the last step.
    QHash<QString, int>& counts = _reactionCounts[messageId];
    const auto decrease = [&counts](const QString& which) {
        // A missing count is taken as 1, so it falls to 0 and the entry is removed; counts of zero
        // or less are not stored.
        const int left = counts.value(which, 1) - 1;
        if (left <= 0) {
            counts.remove(which);
        } else {
            counts.insert(which, left);
        }
    };
    if (!previous.isEmpty() && previous != emoji) {
        decrease(previous);
    }
    if (previous == emoji) {
        decrease(emoji);
        _myReactions.remove(messageId);
    } else {
        counts.insert(emoji, counts.value(emoji, 0) + 1);
        _myReactions.insert(messageId, emoji);
    }
    // Drops the entry once it is empty, so that reactions() does not list messages without any.
    if (counts.isEmpty()) {
        _reactionCounts.remove(messageId);
    }
    emit menuChanged();
}

QVariantList ChatPageController::reactionsFor(const QString& messageId) const {
    QVariantList chips;
    const QHash<QString, int> counts = _reactionCounts.value(messageId);
    // Going through the fixed list of emojis gives the chips a stable order, which a QHash does
    // not. An emoji outside that list gets no chip.
    for (const QString& emoji : messageReactions()) {
        if (counts.contains(emoji)) {
            chips.append(QVariantMap{{QStringLiteral("emoji"), emoji},
                                     {QStringLiteral("count"), counts.value(emoji)},
                                     {QStringLiteral("mine"), _myReactions.value(messageId) == emoji}});
        }
    }
    return chips;
}

QVariantMap ChatPageController::reactions() const {
    QVariantMap map;
    for (auto it = _reactionCounts.cbegin(); it != _reactionCounts.cend(); ++it) {
        map.insert(it.key(), reactionsFor(it.key()));
    }
    return map;
}

QString ChatPageController::replyToPreview() const {
    return _replyTo ? oneLineLabel(*_replyTo) : QString();
}

void ChatPageController::clearReply() {
    if (_replyTo) {
        _replyTo.reset();
        emit replyChanged();
    }
}

// --- Selection ----------------------------------------------------------------------------

void ChatPageController::toggleSelection(const QString& messageId) {
    if (messageId.isEmpty()) {
        return;
    }
    // removeAll returns the number removed, so 0 means the message was not selected before and is
    // added now. The list keeps the order of selecting, which forwardSelected replaces with
    // timeline order.
    if (_selected.removeAll(messageId) == 0) {
        _selected.append(messageId);
    }
    emit selectionChanged();
}

void ChatPageController::clearSelection() {
    if (!_selected.isEmpty()) {
        _selected.clear();
        emit selectionChanged();
    }
}

// --- Pins -----------------------------------------------------------------------------------

int ChatPageController::pinnedCount() const {
    const repository::SocialRepository* repo = repository();
    // At least 1 even without records, so a position such as "1 of n" remains sensible for the
    // bar.
    return std::max<int>(1, repo ? static_cast<int>(repo->groupPinnedRecordsForChat(_chatId).size()) : 0);
}

// The position, counted from 0, of the bar's message among the records. It is 0 as well when no
// message is shown or the records do not hold it.
int ChatPageController::pinnedIndex() const {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || !_pinnedMessage) {
        return 0;
    }
    const auto records = repo->groupPinnedRecordsForChat(_chatId);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].id == _pinnedMessage->id()) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

QString ChatPageController::pinnedLabel() const {
    return _pinnedMessage ? oneLineLabel(*_pinnedMessage) : QString();
}

// Builds the controller of the pinned messages page. Its hooks hold a QPointer to this object, so
// they do nothing once the chat page is gone while the other page is still open.
PinnedMessagesController* ChatPageController::makePinnedMessages(QObject* parent) {
    const QPointer<ChatPageController> self(this);
    PinnedMessagesController::Hooks hooks;
    hooks.locate = [self](const QString& recordId) {
        if (self) {
            self->locateMessage(recordId);
        }
    };
    // Unpinning from that page goes through setPinned, so the same checks, busy flag and notices
    // apply as on the chat page.
    hooks.unpin = [self](model::Message message) -> QCoro::Task<void> {
        if (self) {
            co_await self->setPinned(std::move(message), false);
        }
    };
    // Title, right to pin and shown message are read once, at this point.
    return new PinnedMessagesController(repository(), _chatId, header().title, canManagePins(),
                                        pinnedMessageId(), _shell ? _shell->clock() : Clock::system(),
                                        std::move(hooks), parent);
}

void ChatPageController::openForwardBundle(const QString& messageId) {
    Navigator* navigator = _shell ? _shell->navigator() : nullptr;
    if (navigator == nullptr || repository() == nullptr || messageId.isEmpty()) {
        return;
    }
    auto* page = new ForwardBundleController(repository(), _chatId, messageId);
    navigator->push(QStringLiteral("forward-bundle"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardBundlePage.qml")), page);
    const QPointer<Navigator> stack(navigator);
    // The page itself is the context of the connection, so closing works even after this
    // controller is gone; the navigator is guarded separately because it may go first.
    connect(page, &ForwardBundleController::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
}

void ChatPageController::openPinnedMessages() {
    Navigator* navigator = _shell ? _shell->navigator() : nullptr;
    // If the pinned messages page is already in the stack, the navigator returns to it and no
    // second one is made.
    if (navigator == nullptr || repository() == nullptr ||
        returnToExistingRoute(navigator, QStringLiteral("pinned-messages"))) {
        return;
    }
    PinnedMessagesController* page = makePinnedMessages(nullptr);
    navigator->push(QStringLiteral("pinned-messages"),
                    QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/PinnedMessagesPage.qml")), page);
    const QPointer<Navigator> stack(navigator);
    connect(page, &PinnedMessagesController::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
    // Here the context is this controller, because the lambdas call its notice(); the connections
    // end with it.
    connect(page, &PinnedMessagesController::failed, this, [this](const QString& text) { notice(text); });
    connect(page, &PinnedMessagesController::notice, this, [this](const QString& text) { notice(text); });
}

QString ChatPageController::pinnedSender() const {
    // In a direct chat the sender is left out, and the bar shows the label alone.
    if (!_pinnedMessage || !isGroupChat() || !_pinnedMessage->sender()) {
        return {};
    }
    return _pinnedMessage->sender()->displayName.trimmed();
}

QVariantList ChatPageController::pinnedRecords() const {
    QVariantList list;
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        return list;
    }
    for (const repository::GroupPinnedMessage& record : repo->groupPinnedRecordsForChat(_chatId)) {
        list.append(
            QVariantMap{{QStringLiteral("id"), record.id},
                        {QStringLiteral("label"), oneLineLabel(record.message)},
                        {QStringLiteral("pinnedAt"), QString::fromStdString(record.pinnedAt.toIsoUtc())}});
    }
    return list;
}

// Brings the pinned bar in line with the repository's records. It can be called freely: without a
// change in the records or in the right to pin it sends no signal.
void ChatPageController::pinnedChanged() {
    // A member's right to pin comes with the group's access, which a pin
    // refresh may bring without changing any record.
    const bool right = canManagePins();
    const bool rightChanged = right != _pinRight;
    _pinRight = right;
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || _chatId.isEmpty()) {
        if (rightChanged) {
            emit pinsChanged();
        }
        return;
    }
    const auto records = repo->groupPinnedRecordsForChat(_chatId);
    QStringList parts;
    for (const repository::GroupPinnedMessage& record : records) {
        // The signature covers the id, the pin time, the text and the number of attachments, so an
        // edited pinned message also counts as a change.
        parts << record.id + QString::fromStdString(record.pinnedAt.toIsoUtc()) + record.message.text() +
                     QString::number(record.message.attachments().size());
    }
    const QString signature = parts.join(u'|');
    // Unchanged records leave the bar's message alone, so a refresh does not undo the step made by
    // tapPinnedBar.
    if (signature == _pinnedSignature) {
        if (rightChanged) {
            emit pinsChanged();
        }
        return;
    }
    _pinnedSignature = signature;
    // The shown message stays if it is still among the records, in its current version; otherwise
    // the first record takes over. With a, b, c pinned and b shown, unpinning b moves the bar to
    // a; without records the bar becomes empty.
    std::optional<model::Message> next;
    for (const repository::GroupPinnedMessage& record : records) {
        if (_pinnedMessage && record.id == _pinnedMessage->id()) {
            next = record.message;
            break;
        }
    }
    if (!next && !records.empty()) {
        next = records.front().message;
    }
    _pinnedMessage = next;
    emit pinsChanged();
}

// Looks among the loaded messages first and then in the pinned records, because a pinned message
// may lie far outside the loaded part of the timeline. An id found in neither place is ignored.
void ChatPageController::setMessagePinned(const QString& messageId, bool pinned) {
    if (const model::Message* message = loadedMessage(messageId)) {
        QCoro::connect(setPinned(*message, pinned), this, [] {});
        return;
    }
    if (const repository::SocialRepository* repo = repository()) {
        for (const repository::GroupPinnedMessage& record : repo->groupPinnedRecordsForChat(_chatId)) {
            if (record.id == messageId) {
                QCoro::connect(setPinned(record.message, pinned), this, [] {});
                return;
            }
        }
    }
}

// The common path for pinning and unpinning. One operation runs at a time: a call made while
// _pinBusy is set returns without a notice, so callers with several messages have to await them in
// turn.
OwnedTask<void> ChatPageController::setPinned(model::Message message, bool pinned) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || _pinBusy || message.id().isEmpty() || !canManagePins()) {
        co_return;
    }
    QPointer<ChatPageController> self(this);
    const int generation = _chatGeneration;
    _pinBusy = true;
    emit pinsChanged();
    try {
        co_await repo->setChatPinnedMessage(_chatId, message.id(), pinned);
        if (self && self->_chatGeneration == generation) {
            // The records are read first, which keeps the message shown before if it is still
            // pinned. After pinning, the code below then puts the new message into the bar
            // instead.
            self->pinnedChanged();
            if (pinned) {
                self->_pinnedMessage.reset();
                for (const auto& record : repo->groupPinnedRecordsForChat(self->_chatId)) {
                    if (record.id == message.id()) {
                        self->_pinnedMessage = record.message;
                    }
                }
            }
            self->notice(pinned ? QStringLiteral("消息已置顶") : QStringLiteral("已取消置顶"));
        }
    } catch (const std::exception& failure) {
        if (self && self->_chatGeneration == generation) {
            self->notice(errorText(failure, QStringLiteral("置顶操作失败，请重试")));
        }
    }
    // Released on success and failure alike, and also when the page has switched chats, since the
    // flag belongs to the page and would block pinning in the next chat.
    if (self) {
        self->_pinBusy = false;
        emit self->pinsChanged();
    }
}

// A tap jumps to the message shown and moves the bar on to the next pinned one, so repeated taps
// walk through them all.
void ChatPageController::tapPinnedBar() {
    const repository::SocialRepository* repo = repository();
    if (repo == nullptr || !_pinnedMessage || _pinnedMessage->redacted()) {
        return;
    }
    // Copied because _pinnedMessage is replaced before the jump, which must still go to the
    // message the user tapped.
    const model::Message shown = *_pinnedMessage;
    const auto records = repo->groupPinnedRecordsForChat(_chatId);
    if (records.size() >= 2 && !shown.id().isEmpty()) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].id == shown.id()) {
                at = i;
                break;
            }
        }
        // The remainder wraps around at the end: with a, b, c pinned and c shown, (2 + 1) % 3 is
        // 0, so the bar turns to a while the page goes to c.
        const auto& next = records[(at + 1) % records.size()];
        if (next.id != shown.id()) {
            _pinnedMessage = next.message;
            emit pinsChanged();
        }
    }
    if (!shown.id().isEmpty()) {
        locateMessage(shown.id());
    }
}

void ChatPageController::unpinAll() {
    QCoro::connect(unpinAllAsync(), this, [] {});
}

OwnedTask<void> ChatPageController::unpinAllAsync() {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    QPointer<ChatPageController> self(this);
    // A copy of the list, because unpinning changes the repository's records while the loop runs.
    const auto records = repo->groupPinnedRecordsForChat(_chatId);
    for (const repository::GroupPinnedMessage& record : records) {
        if (!self) {
            co_return;
        }
        // Awaited one by one, since setPinned turns away a call while another runs. It handles its
        // own failures, so one message that cannot be unpinned does not stop the rest.
        co_await self->setPinned(record.message, false);
    }
}

}  // namespace corvena::ui
