/*
 * Joins the message box, voice recorder, sticker panel and attachment preview to the current
 * account's repository. Changes of shell, account, chat or repository run through refresh(), which
 * works out what the box allows and which hint it shows. Text leaves through send(), stickers
 * through sendSticker(), recordings through sendVoice(), and files through an intake, the preview
 * and then confirmPreview(). Text, file and voice sends remember the chat generation and leave the
 * region alone if another chat was opened meanwhile. The shared _sending flag covers an open
 * preview as well as a send, and holds off further text and files.
 */
#include "ui/chat/composer/chat_composer_region.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <utility>

#include "core/api/api_exceptions.h"
#include "core/base/text_length.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_queue.h"
#include "core/media/local_thumbnails.h"
#include "core/repository/repository_attachment_sender.h"
#include "core/repository/social_repository.h"
#include "ui/chat/intake/file_intake.h"
#include "ui/chat/intake/pick_folder.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

const QString kAttachmentsUnavailable = QStringLiteral("附件发送暂未开放，请稍后再试");

// A plain function and not a coroutine lambda, so its arguments live in the coroutine frame and
// the task does not depend on the callable that started it. The caption stays empty.
QCoro::Task<void> sendStagedVoice(std::shared_ptr<media::AttachmentSender> sender, QString chatId,
                                  repository::AttachmentDraft staged, std::optional<QString> replyId) {
    std::vector<repository::AttachmentDraft> drafts;
    drafts.push_back(std::move(staged));
    co_await sender->send(chatId, std::move(drafts), QString(), replyId);
}

}  // namespace

// Members are initialised in declaration order, so _timers must be declared before _voice, and
// both before _composer, which takes them.
ChatComposerRegion::ChatComposerRegion(QObject* parent)
    : QObject(parent),
      _timers(api::TimerSource::qt()),
      _voice(new VoiceInputController(
          _timers, Clock::system(), [] { return std::make_unique<AudioSourceRecorder>(Clock::system()); },
          this)),
      _composer(new ChatComposerController(ChatComposerController::Config{}, _timers, _voice, this)),
      _preview(new AttachmentPreviewModel(this)) {
    _voice->setHandover([this](repository::AttachmentDraft draft) { sendVoice(std::move(draft)); });
    setThumbnailProgram(QString());
    connect(_composer, &ChatComposerController::changed, this, &ChatComposerRegion::onEdited);
    connect(_composer, &ChatComposerController::sendRequested, this, [this] { send(); });
    _stickers = new StickerPanelState(this);
    connect(_stickers, &StickerPanelState::chosen, this, &ChatComposerRegion::sendSticker);
    connect(_stickers, &StickerPanelState::notice, this, [this](const QString& text) {
        if (_shell) {
            emit _shell->notice(text);
        }
    });
    // The list shows the same repository name that searchMembers() matches against, so a member
    // found by that name also appears under it.
    _composer->setMemberSearch([this](QString query) { return searchMembers(std::move(query)); },
                               [this](const model::GroupMember& member) {
                                   const auto* repo = repository();
                                   return repo ? repo->userName(member.id(), member.displayName())
                                               : member.displayName();
                               });
}

ChatComposerRegion::~ChatComposerRegion() {
    // Covers a preview still open at the end. Files handed to a send have already left _ownedFiles
    // and are not touched here.
    releaseOwnedFiles();
}

void ChatComposerRegion::setThumbnailProgram(const QString& program) {
    _thumbnails = std::make_unique<media::LocalThumbnails>(program);
    // The callback holds a bare pointer into _thumbnails, so it has to be replaced together with
    // that object.
    _preview->setVideoFrames([thumbnails = _thumbnails.get()](QString path, int maxEdge) {
        return thumbnails->extractLocalVideoThumbnail(std::move(path), maxEdge);
    });
}

void ChatComposerRegion::setShell(AppShellState* shell) {
    if (shell == _shell) {
        return;
    }
    if (_shell) {
        disconnect(_shell, nullptr, this, nullptr);
    }
    _shell = shell;
    if (_shell) {
        connect(_shell, &AppShellState::accountChanged, this, &ChatComposerRegion::refresh);
    }
    refresh();
    emit shellChanged();
}

void ChatComposerRegion::setChatId(const QString& chatId) {
    if (chatId == _chatId) {
        return;
    }
    _chatId = chatId;
    // Cuts off sends still running for the previous chat: their completions compare this number
    // and then leave reply, error and busy state alone.
    ++_chatGeneration;
    _reply.reset();
    _sendErrorTimer.reset();
    _sendError.clear();
    // The old chat's send will not clear this any more, so it is cleared here; otherwise the new
    // chat would stay blocked.
    _sending = false;
    loadDraft();
    // A chat that opens is ready to be written in, once it may be.
    _focusPending = true;
    refresh();
    emit chatIdChanged();
}

void ChatComposerRegion::setAttachmentSender(std::shared_ptr<media::AttachmentSender> sender) {
    _sender = std::move(sender);
}

// A disposed repository counts as none, so callers need a single null check.
repository::SocialRepository* ChatComposerRegion::repository() const {
    return _repository && !_repository->isDisposed() ? _repository.data() : nullptr;
}

bool ChatComposerRegion::canWrite() const {
    const auto* repo = repository();
    return repo && !_chatId.isEmpty() && repo->canWriteChat(_chatId);
}

// Answers nothing for a chat that is no group, or a group the user is not a member of. The summary
// is a copy and does not hang on the repository's list.
std::optional<model::GroupSummary> ChatComposerRegion::group() const {
    const auto* repo = repository();
    if (!repo) {
        return std::nullopt;
    }
    for (const model::GroupSummary& group : repo->groups()) {
        if (group.isMember() && !group.id().isEmpty() && group.chat().id() == _chatId) {
            return group;
        }
    }
    return std::nullopt;
}

// Also runs on each change the repository reports, so it must be harmless to repeat and must not
// touch text being typed.
void ChatComposerRegion::refresh() {
    repository::SocialRepository* current = _shell ? _shell->repository() : nullptr;
    if (current != _repository) {
        disconnect(_repositoryChanged);
        _repository = current;
        if (_repository) {
            _repositoryChanged = connect(_repository, &repository::SocialRepository::changed, this,
                                         &ChatComposerRegion::refresh);
        }
        _stickers->setRepository(_repository);
        // The repository's own kind of sender is bound to one repository and is rebuilt with it;
        // any other kind set through setAttachmentSender() stays.
        if (!_sender || dynamic_cast<media::RepositoryAttachmentSender*>(_sender.get())) {
            _sender = std::make_shared<media::RepositoryAttachmentSender>(_repository);
        }
        // Only for a new repository. Reloading on ordinary changes would replace the text and move
        // the caret to its end while the user types.
        loadDraft();
    }
    const auto* repo = repository();
    QString kind;
    if (repo) {
        for (const model::ChatPreview& chat : repo->chats()) {
            if (chat.id() == _chatId) {
                kind = chat.kind();
                break;
            }
        }
    }
    const auto policy = repo ? repo->directPolicyFor(_chatId) : std::nullopt;
    const bool exhausted = policy && _shell && policy->exhausted(*_shell->clock());
    const bool writable = canWrite();
    QString disabledHint;
    // The order matters: a channel is named as such whatever its state, and the reasons for a
    // refusal appear only once the chat is validated. Until then the box says it is syncing.
    if (kind == u"channel") {
        disabledHint = QStringLiteral("频道仅支持浏览");
    } else if (repo && repo->isChatValidated(_chatId)) {
        disabledHint = exhausted ? QStringLiteral("今日非好友消息额度已用完")
                                 : QStringLiteral("当前已被禁言或暂时无法发送");
    } else {
        disabledHint = QStringLiteral("正在同步会话…");
    }
    const auto found = group();
    _composer->setDisabledHint(disabledHint);
    _composer->setEnabled(writable && !exhausted);
    _composer->setBusy(_sending);
    _composer->setGroupChat(found.has_value(), found && found->canManage());
    _voice->setAllowed(writable && !exhausted && !_sending);
    // A chat may open before it can be written in. The wish for focus then waits across refreshes
    // and is granted once, so later changes do not pull the focus back.
    if (_focusPending && _composer->enabled()) {
        _focusPending = false;
        _composer->requestFocus();
    }
    // A reply cannot outlive the right to write.
    if (!writable && _reply) {
        _reply.reset();
    }
    emit stateChanged();
}

void ChatComposerRegion::loadDraft() {
    const auto* repo = repository();
    _composer->setText(repo && !_chatId.isEmpty() ? repo->draftFor(_chatId) : QString());
}

// Reached by the user's edits and by the composer's own insertions, but not by setText(), so
// loading a draft neither clears an error nor stores the draft again.
void ChatComposerRegion::onEdited(const QString& text) {
    if (!_sendError.isEmpty()) {
        setSendError(QString());
        emit stateChanged();
    }
    if (auto* repo = repository(); repo && !_chatId.isEmpty()) {
        repo->setDraft(_chatId, text);
    }
}

// Stopping the old timer first keeps an earlier error's timeout from wiping a newer text. This
// emits nothing itself; the callers follow it with stateChanged, directly or through setSending().
void ChatComposerRegion::setSendError(const QString& text) {
    _sendErrorTimer.reset();
    _sendError = text;
    if (!text.isEmpty()) {
        _sendErrorTimer = _timers->start(kSendErrorShownFor, false, [this] {
            _sendErrorTimer.reset();
            _sendError.clear();
            emit stateChanged();
        });
    }
}

void ChatComposerRegion::setSending(bool sending) {
    _sending = sending;
    _composer->setBusy(sending);
    _voice->setAllowed(canWrite() && !sending);
    emit stateChanged();
}

void ChatComposerRegion::send() {
    const QString text = text::trimmed(_composer->text());
    const qsizetype count = text::codePoints(text);
    // Reached when the shortcut sends over-long text, which the composer passes on for this
    // message. 4001 code points are refused with their count and 4000 go on.
    if (count > kMaxCodePoints) {
        setSendError(QStringLiteral("消息最多4000字，当前%1字，请分条发送").arg(count));
        emit stateChanged();
        return;
    }
    auto* repo = repository();
    if (text.isEmpty() || _sending || repo == nullptr || !canWrite()) {
        return;
    }
    const QString chatId = _chatId;
    const int chatGen = _chatGeneration;
    // The box is released once the text is persisted, so a second text can start while the first
    // task still runs. This number keeps the older task's end from unlocking the box or showing
    // its error over the newer send.
    const int sendGen = ++_sendGeneration;
    const std::optional<model::Message> reply = _reply;
    setSendError(QString());
    setSending(true);

    repository::PendingTextOptions options;
    options.reply = reply;
    QPointer<ChatComposerRegion> self(this);
    // Success is handled here, at the moment the text is stored, and not at the end of the task. A
    // failure before this point leaves the text and the reply in place.
    options.onPersisted = [self, chatGen, text, chatId, reply] {
        if (!self || self->_chatGeneration != chatGen) {
            return;
        }
        // Clears the field only if it still holds what was sent; anything changed since stays.
        if (text::trimmed(self->_composer->text()) == text) {
            self->_composer->setText(QString());
            if (auto* repo = self->repository()) {
                // setText() does not announce a change, so the stored draft has to be emptied
                // separately.
                repo->setDraft(chatId, QString());
            }
        }
        // Only the reply that went out is dropped, not one chosen in the meantime.
        if (self->_reply && reply && self->_reply->id() == reply->id()) {
            self->_reply.reset();
        }
        self->setSending(false);
        emit self->scrollToLatest();
    };
    // Everything is passed by value or as a QPointer, because the region or the repository may be
    // destroyed while the send is awaited.
    auto run = [](QPointer<ChatComposerRegion> self, QPointer<repository::SocialRepository> repo,
                  QString chatId, QString text, repository::PendingTextOptions options, int chatGen,
                  int sendGen) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            co_await repo->sendPendingText(chatId, text, std::move(options));
        } catch (const api::ApiException& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            qDebug().noquote() << "Corvena composer: send failed:" << error.what();
            // The repository's own account of a storage problem is preferred to the general text;
            // the repository is checked since it may be gone by now.
            failure = (repo ? repo->localPersistenceError() : std::nullopt)
                          .value_or(QStringLiteral("发送失败，内容已保留，请重试。"));
        }
        if (!self || self->_chatGeneration != chatGen || self->_sendGeneration != sendGen) {
            co_return;
        }
        if (failure) {
            // setSending() below emits the stateChanged that makes this error visible.
            self->setSendError(*failure);
        }
        self->setSending(false);
    };
    QCoro::connect(run(this, repo, chatId, text, std::move(options), chatGen, sendGen), this, [] {});
}

QString ChatComposerRegion::linkOrigin() const {
    return _shell ? _shell->linkOrigins().base() : QString();
}

void ChatComposerRegion::sendSticker(const QVariantMap& sticker) {
    auto* repo = repository();
    if (!repo || !canWrite() || sticker.isEmpty()) {
        return;
    }
    repository::PendingTextOptions options;
    options.sticker = stickers::fromVariant(sticker);
    options.reply = _reply;
    // Dropped as soon as it is copied into the options, unlike a text's reply, which stays until
    // the text is persisted.
    _reply.reset();
    _composer->closePanel();
    emit stateChanged();
    emit scrollToLatest();
    // The outbox shows the sticker as sending and reports its own failures.
    detachQuietly(this, repo->sendPendingText(_chatId, QString(), std::move(options)), "send sticker");
}

// Keeps a copy of the message. An id that is not among the chat's messages changes nothing, and an
// earlier reply stays.
void ChatComposerRegion::setReplyTo(const QString& messageId) {
    const auto* repo = repository();
    if (!repo || !canWrite()) {
        return;
    }
    for (const model::Message& message : repo->messagesFor(_chatId)) {
        if (message.id() == messageId) {
            _reply = message;
            emit stateChanged();
            _composer->requestFocus();
            return;
        }
    }
}

void ChatComposerRegion::clearReply() {
    // An open preview counts as sending, so the reply cannot be cleared between opening the
    // preview and confirming it.
    if (_reply && !_sending) {
        _reply.reset();
        emit stateChanged();
    }
}

QString ChatComposerRegion::replyLabel() const {
    return _reply && _reply->isMine() ? QStringLiteral("回复自己的消息") : QStringLiteral("回复消息");
}

QString ChatComposerRegion::replyText() const {
    if (!_reply) {
        return {};
    }
    // Falls from the text to the attachment's name and then to a general label, so a picture
    // without words still shows something.
    if (!_reply->text().trimmed().isEmpty()) {
        return _reply->text();
    }
    if (_reply->attachment()) {
        return _reply->attachment()->name();
    }
    return QStringLiteral("原消息");
}

QString ChatComposerRegion::replyKey() const {
    if (!_reply) {
        return {};
    }
    // A message without an id is told apart by its text; one with the id "42" gives
    // "reply-strip-42".
    return QStringLiteral("reply-strip-") + (_reply->id().isEmpty() ? _reply->text() : _reply->id());
}

void ChatComposerRegion::setDragging(bool dragging) {
    if (dragging != _dragging) {
        _dragging = dragging;
        emit draggingChanged();
    }
}

void ChatComposerRegion::notice(const QString& text) {
    if (_shell) {
        emit _shell->notice(text);
    }
}

qint64 ChatComposerRegion::nowMs() const {
    return (_shell ? _shell->clock() : Clock::system())->now().toMSecsSinceEpoch();
}

QUrl ChatComposerRegion::pickFolder() const {
    return media::pickStartFolder();
}

void ChatComposerRegion::attach() {
    if (_sending || !canWrite()) {
        return;
    }
    const auto* repo = repository();
    if (!_sender || !_sender->available()) {
        notice(repo && repo->isLocalMode() ? QStringLiteral("离线演示不能上传真实附件，请先登录开发 API。")
                                           : kAttachmentsUnavailable);
        return;
    }
    emit openFileDialog();
}

namespace {

// Links that are not local files are left out without a word. If nothing remains, the intake ends
// quietly.
QStringList localPaths(const QList<QUrl>& files) {
    QStringList paths;
    for (const QUrl& url : files) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

}  // namespace

void ChatComposerRegion::filesPicked(const QList<QUrl>& files) {
    intakeFiles(files, "picked", QStringLiteral("文件读取失败，请重新选择"));
}

void ChatComposerRegion::dropFiles(const QList<QUrl>& files) {
    // Cleared before the intake checks, so the drop mark goes away even when the files are turned
    // down.
    setDragging(false);
    intakeFiles(files, "dropped", QStringLiteral("拖拽文件读取失败，请重新选择"));
}

// Shared by picking and dropping; `how` goes into the log alone. A refusal carries text meant for
// the user, while other failures are logged and shown as failureText.
void ChatComposerRegion::intakeFiles(const QList<QUrl>& files, const char* how, const QString& failureText) {
    const QStringList paths = localPaths(files);
    if (paths.isEmpty() || _sending || !canWrite()) {
        return;
    }
    try {
        openPreview(media::readDropItems(paths));
    } catch (const media::IntakeRefused& refused) {
        notice(QString::fromStdString(refused.what()));
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena composer:" << how << "files failed:" << failure.what();
        notice(failureText);
    }
}

void ChatComposerRegion::paste() {
    pasteFrom(QGuiApplication::clipboard()->mimeData());
}

void ChatComposerRegion::pasteFrom(const QMimeData* data) {
    if (_sending || !canWrite()) {
        return;
    }
    try {
        if (data) {
            // A clipboard without attachments yields no drafts, and openPreview() then leaves the
            // state as it was.
            openPreview(media::readClipboardAttachments(*data, nowMs()));
        }
    } catch (const media::IntakeRefused& refused) {
        notice(QString::fromStdString(refused.what()));
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena composer: clipboard failed:" << failure.what();
        notice(QStringLiteral("剪贴板附件读取失败"));
    }
    // Every paste returns the timeline to the latest message.
    emit scrollToLatest();
}

bool ChatComposerRegion::pasteMore() {
    return pasteMoreFrom(QGuiApplication::clipboard()->mimeData());
}

// Answers whether the paste is used up. It is false only when the clipboard was read, gave no
// attachments and holds text, so that the caller can paste the text itself. A refusal or failure
// counts as used up and shows in the preview's notice.
bool ChatComposerRegion::pasteMoreFrom(const QMimeData* data) {
    if (!_previewOpen || _pasting) {
        return true;
    }
    // Turns away a nested call, such as one made from a handler of the previewChanged signal
    // below.
    _pasting = true;
    _previewNotice.clear();
    emit previewChanged();
    bool taken = true;
    try {
        std::vector<repository::AttachmentDraft> drafts;
        if (data) {
            drafts = media::readClipboardAttachments(*data, nowMs());
        }
        taken = !drafts.empty() || data == nullptr || !data->hasText();
        _preview->append(std::move(drafts));
    } catch (const media::IntakeRefused& refused) {
        _previewNotice = QString::fromStdString(refused.what());
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena composer: clipboard failed:" << failure.what();
        _previewNotice = QStringLiteral("剪贴板读取失败，请重新复制图片");
    }
    _pasting = false;
    emit previewChanged();
    return taken;
}

// Takes over the staged files among the drafts whatever the answer: if it is false they are
// already deleted and the caller must not use them again. Files that do not pass the staged check
// are left on disk.
bool ChatComposerRegion::openDraftPreview(std::vector<repository::AttachmentDraft> drafts,
                                          const QString& caption) {
    QStringList owned;
    for (const auto& draft : drafts) {
        if (draft.path && media::AttachmentFiles::isDeletableStagedFile(*draft.path)) {
            owned << *draft.path;
        }
    }
    if (drafts.empty() || _sending || _previewOpen || !canWrite()) {
        for (const QString& path : owned) {
            media::AttachmentFiles::removeAttachmentFile(path);
        }
        return false;
    }
    // Overwriting is sound here because no preview is open, and cancelling or confirming one
    // empties the list.
    _ownedFiles = owned;
    openPreview(std::move(drafts), caption);
    return true;
}

void ChatComposerRegion::releaseOwnedFiles(const std::vector<repository::AttachmentDraft>& kept) {
    // The list is emptied before anything is deleted, so a second call finds nothing to do. With a
    // and b owned and b kept, a is deleted and b becomes the caller's concern.
    for (const QString& path : std::exchange(_ownedFiles, {})) {
        const bool goesOut =
            std::any_of(kept.begin(), kept.end(), [&path](const auto& draft) { return draft.path == path; });
        if (!goesOut) {
            media::AttachmentFiles::removeAttachmentFile(path);
        }
    }
}

void ChatComposerRegion::openPreview(std::vector<repository::AttachmentDraft> drafts,
                                     const QString& caption) {
    if (drafts.empty()) {
        return;
    }
    _preview->clear();
    _previewCaption = caption;
    _preview->append(std::move(drafts));
    _previewReply = _reply;
    _previewOpen = true;
    _previewNotice.clear();
    // Locks the box for as long as the preview is open. Each way out of the preview has to call
    // setSending(false), or the box stays busy.
    setSending(true);
    emit previewChanged();
}

void ChatComposerRegion::cancelPreview() {
    if (!_previewOpen) {
        return;
    }
    _previewOpen = false;
    _preview->clear();
    _previewNotice.clear();
    _previewCaption.clear();
    // Nothing goes out after a cancel, so all owned files are deleted.
    releaseOwnedFiles();
    emit previewChanged();
    setSending(false);
    emit scrollToLatest();
}

void ChatComposerRegion::confirmPreviewFrom(QObject* captionField) {
    confirmPreview(captionField ? captionField->property("text").toString() : QString());
}

void ChatComposerRegion::confirmPreview(const QString& caption) {
    if (!_previewOpen) {
        return;
    }
    // Taken before clear(), which empties the model.
    std::vector<repository::AttachmentDraft> drafts = _preview->drafts();
    _previewOpen = false;
    _preview->clear();
    _previewCaption.clear();
    // Cards the user removed drop their files; those that go out belong to
    // the send, and to the send queue once they are queued.
    QStringList ownedSent;
    // Worked out before releaseOwnedFiles(), which empties the list this compares against.
    for (const auto& draft : drafts) {
        if (draft.path && _ownedFiles.contains(*draft.path)) {
            ownedSent << *draft.path;
        }
    }
    releaseOwnedFiles(drafts);
    // Holds only the paths and no pointer to the region, so the send can still clean up after the
    // region is gone.
    const auto dropOwnedSent = [ownedSent] {
        for (const QString& path : ownedSent) {
            media::AttachmentFiles::removeAttachmentFile(path);
        }
    };
    emit previewChanged();
    // Both early exits delete the files that would have gone out and release the box, since no
    // task will follow to do either.
    if (drafts.empty() || !_sender) {
        dropOwnedSent();
        setSending(false);
        return;
    }
    if (!_sender->available()) {
        dropOwnedSent();
        notice(kAttachmentsUnavailable);
        setSending(false);
        return;
    }
    const std::optional<QString> replyId =
        _reply ? std::optional<QString>(_reply->id()) : std::optional<QString>();
    auto run = [](QPointer<ChatComposerRegion> self, std::shared_ptr<media::AttachmentSender> sender,
                  QString chatId, std::vector<repository::AttachmentDraft> drafts, QString caption,
                  std::optional<QString> replyId, int chatGen,
                  std::function<void()> dropOwnedSent) -> QCoro::Task<void> {
        // Read now, because the drafts are moved into the send below.
        const bool single = drafts.size() == 1;
        std::optional<QString> failure;
        try {
            co_await sender->send(chatId, std::move(drafts), caption, replyId);
        } catch (const std::invalid_argument& refused) {
            failure = QString::fromStdString(refused.what());
        } catch (const api::ApiException& error) {
            failure = error.message();
        } catch (const media::AttachmentEnqueueException& refused) {
            // The queue says why, such as a file removed since the preview.
            failure = refused.text();
        } catch (const std::exception& error) {
            qDebug().noquote() << "Corvena composer: attachments failed:" << error.what();
            failure = QStringLiteral("附件发送失败，请重试");
        }
        // Done before the check for the region and chat, so the file is removed even if the user
        // has moved on.
        if (failure && single) {
            // Nothing was queued, so nothing else will delete it. (Of several,
            // the ones before the failure may be queued and keep theirs.)
            dropOwnedSent();
        }
        // In another chat there is nothing to release: setChatId() has already cleared the busy
        // state.
        if (!self || self->_chatGeneration != chatGen) {
            co_return;
        }
        if (failure) {
            self->notice(*failure);
        } else if (self->_reply && replyId && self->_reply->id() == *replyId) {
            self->_reply.reset();
        }
        self->setSending(false);
        emit self->scrollToLatest();
    };
    QCoro::connect(run(this, _sender, _chatId, std::move(drafts), caption.trimmed(), replyId, _chatGeneration,
                       dropOwnedSent),
                   this, [] {});
}

// Takes charge of the recording's file. If it cannot be sent, the file is removed here, and the
// notice is limited to chats the user may write in, where the attachment service is the reason.
void ChatComposerRegion::sendVoice(repository::AttachmentDraft draft) {
    if (!canWrite() || !_sender || !_sender->available()) {
        media::AttachmentFiles::removeWindowsVoiceRecordingFile(draft.path);
        if (canWrite()) {
            notice(kAttachmentsUnavailable);
        }
        return;
    }
    const std::optional<QString> replyId =
        _reply ? std::optional<QString>(_reply->id()) : std::optional<QString>();
    // The busy flag is not raised for a recording, so the text box stays usable while it is being
    // queued.
    auto run = [](QPointer<ChatComposerRegion> self, std::shared_ptr<media::AttachmentSender> sender,
                  QString chatId, repository::AttachmentDraft draft, std::optional<QString> replyId,
                  media::AttachmentFiles::VoiceCopy copy, int chatGen) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            // The queue takes a staged copy, which outlives the recording and is deleted once sent.
            auto enqueue = [sender, chatId, replyId](repository::AttachmentDraft staged) {
                return sendStagedVoice(sender, chatId, std::move(staged), replyId);
            };
            co_await media::AttachmentFiles::enqueueRecordedVoice(std::move(draft), enqueue, std::move(copy));
        } catch (const api::ApiException& error) {
            failure = error.message();
        } catch (const media::AttachmentEnqueueException& error) {
            failure = error.text();
        } catch (const std::exception& error) {
            qDebug().noquote() << "Corvena composer: voice failed:" << error.what();
            failure = QStringLiteral("语音未能加入发送队列，请重试");
        }
        if (!self || self->_chatGeneration != chatGen) {
            co_return;
        }
        if (failure) {
            self->notice(*failure);
            co_return;
        }
        if (self->_reply && replyId && self->_reply->id() == *replyId) {
            self->_reply.reset();
            // Needed here because no setSending() follows to announce the dropped reply.
            emit self->stateChanged();
        }
        emit self->scrollToLatest();
    };
    QCoro::connect(run(this, _sender, _chatId, std::move(draft), replyId, _voiceCopy, _chatGeneration), this,
                   [] {});
}

// Uses nothing of the region after the wait, only its own locals, so the region may be destroyed
// while the members load. The caller trims the result to its own limit.
OwnedTask<QList<model::GroupMember>> ChatComposerRegion::searchMembers(QString query) {
    const auto found = group();
    // Guarded because the repository may disappear during the wait; names then fall back to the
    // display name.
    QPointer<repository::SocialRepository> repo = repository();
    if (!found || !repo) {
        co_return QList<model::GroupMember>{};
    }
    const std::optional<QString> ownId = repo->accountId();
    const auto page = co_await repo->groupMembers(found->id());
    QList<model::GroupMember> matches;
    for (const model::GroupMember& member : page.items) {
        // People who are no longer active, and the user's own account, are not offered.
        if (!member.active() || (ownId && member.id() == *ownId)) {
            continue;
        }
        const QString shown = repo ? repo->userName(member.id(), member.displayName()) : member.displayName();
        // The composer passes the query in lower case, so the other side is lowered too. A handle
        // must start with it, while a name may contain it anywhere: "li" finds the handle "lily"
        // but not "ali", though the display name "Ali" matches. An empty query matches all who
        // remain.
        if (member.handle().toLower().startsWith(query) || member.displayName().toLower().contains(query) ||
            shown.toLower().contains(query)) {
            matches.append(member);
        }
    }
    co_return matches;
}

}  // namespace corvena::ui
