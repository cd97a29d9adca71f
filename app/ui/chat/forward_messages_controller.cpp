/*
 * Runs the page that picks target chats and queues the forward. toggle keeps the picked chats in
 * _targets, and submit checks the chosen messages with forwardRefusal before it awaits the queue.
 * While _saving is set, toggling and submitting are refused; a failure clears it and shows its
 * text, so the page can try again. The answer callback fires at most once, either after queueing
 * or from the destructor.
 */
#include "ui/chat/forward_messages_controller.h"

#include "core/media/forward_queue.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

// An encrypted message does not end the search at once, because a later one may carry media, and
// that refusal wins. An encrypted text followed by an encrypted image gives the media text, in
// either order; encrypted texts alone give the general one. An empty list is not refused.
std::optional<QString> forwardRefusal(const std::vector<model::Message>& messages) {
    bool encrypted = false;
    for (const model::Message& message : messages) {
        if (!message.e2ee()) {
            continue;
        }
        if (message.attachment() || !message.attachments().empty()) {
            return QStringLiteral("无法转发端到端加密媒体");
        }
        encrypted = true;
    }
    if (encrypted) {
        return QStringLiteral("端到端加密消息暂不支持转发");
    }
    return std::nullopt;
}

ForwardMessagesController::ForwardMessagesController(repository::SocialRepository* repository,
                                                     QString sourceChatId, QStringList messageIds,
                                                     Answer answer, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _sourceChatId(std::move(sourceChatId)),
      _messageIds(std::move(messageIds)),
      _answer(std::move(answer)) {
    if (_repository) {
        connect(_repository, &repository::SocialRepository::changed, this,
                &ForwardMessagesController::changed);
        // The queue's changes are passed on too, since hasFailedForwards reads its failure count.
        if (media::ForwardQueue* forwards = queue()) {
            connect(forwards, &media::ForwardQueue::changed, this, &ForwardMessagesController::changed);
        }
    }
}

ForwardMessagesController::~ForwardMessagesController() {
    answer(false);
}

// The callback is moved out of the member before it runs, so a call from within it, or the
// destructor's later answer(false), finds nothing to call.
void ForwardMessagesController::answer(bool queued) {
    if (_answer) {
        const Answer once = std::exchange(_answer, {});
        once(queued);
    }
}

// Null also for a disposed repository, so callers test the result instead of the repository.
media::ForwardQueue* ForwardMessagesController::queue() const {
    return _repository && !_repository->isDisposed() ? _repository->forwardQueue() : nullptr;
}

QString ForwardMessagesController::title() const {
    return bundle() ? QStringLiteral("合并转发 %1 条消息").arg(_messageIds.size())
                    : QStringLiteral("转发消息");
}

// Stored trimmed and in lower case, the form candidates compares with. After " Ann " the query is
// "ann", and setting "ANN" then emits nothing.
void ForwardMessagesController::setQuery(const QString& text) {
    const QString query = text.trimmed().toLower();
    if (query != _query) {
        _query = query;
        emit changed();
    }
}

QVariantList ForwardMessagesController::candidates() const {
    QVariantList rows;
    if (!_repository || _repository->isDisposed()) {
        return rows;
    }
    for (const model::ChatPreview& chat : _repository->chats()) {
        // Chats the account cannot write to are left out; an empty query matches every title.
        if (!_repository->canWriteChat(chat.id()) || !chat.title().toLower().contains(_query)) {
            continue;
        }
        const QString name = _repository->userName(chat.peerId().value_or(QString()), chat.title());
        const bool checked = std::any_of(_targets.begin(), _targets.end(),
                                         [&](const auto& target) { return target.first == chat.id(); });
        rows.append(QVariantMap{{QStringLiteral("id"), chat.id()},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("initials"), chat.initials()},
                                {QStringLiteral("subtitle"),
                                 chat.kind() == u"group" ? QStringLiteral("群组") : QStringLiteral("私聊")},
                                {QStringLiteral("checked"), checked}});
    }
    return rows;
}

// Ignored while saving, so the picked chats stay as they were submitted. A chat ticked again goes
// to the end: ticking A and B, then A twice more, leaves B, A.
void ForwardMessagesController::toggle(const QString& chatId) {
    if (_saving || !_repository) {
        return;
    }
    const auto found = std::find_if(_targets.begin(), _targets.end(),
                                    [&](const auto& target) { return target.first == chatId; });
    if (found != _targets.end()) {
        _targets.erase(found);
    } else {
        // The shown name is fixed at the moment of ticking. An id that is not among the loaded
        // chats adds nothing.
        for (const model::ChatPreview& chat : _repository->chats()) {
            if (chat.id() == chatId) {
                _targets.emplace_back(chatId,
                                      _repository->userName(chat.peerId().value_or(QString()), chat.title()));
            }
        }
    }
    emit changed();
}

QString ForwardMessagesController::moreText() const {
    if (!_repository || _repository->isDisposed()) {
        return {};
    }
    const repository::PaginationStatus status = _repository->paginationFor(model::SocialCollection::chats);
    // An error keeps the line visible even when hasMore is false, so that the retry stays within
    // reach.
    if (!status.hasMore && !status.error) {
        return {};
    }
    // Loading is tested before the error, so a retry under way shows as loading and not as failed.
    if (status.loading) {
        return QStringLiteral("加载中…");
    }
    return status.error ? QStringLiteral("加载失败，重试") : QStringLiteral("加载更多会话");
}

bool ForwardMessagesController::moreEnabled() const {
    // The loading state is recognised by its text, so this literal must stay the same as the one
    // moreText returns.
    return !moreText().isEmpty() && moreText() != u"加载中…";
}

void ForwardMessagesController::loadMore() {
    if (_repository && moreEnabled()) {
        QCoro::connect(_repository->loadMore(model::SocialCollection::chats), this, [] {});
    }
}

bool ForwardMessagesController::hasFailedForwards() const {
    const media::ForwardQueue* forwards = queue();
    return forwards != nullptr && forwards->failed() > 0;
}

QString ForwardMessagesController::submitText() const {
    return _saving ? QStringLiteral("正在保存…") : QStringLiteral("转发到 %1 个会话").arg(_targets.size());
}

// Ends the saving state but keeps the picked chats, so the user can submit again without ticking
// them anew.
void ForwardMessagesController::fail(const QString& text) {
    _saving = false;
    _error = text;
    emit changed();
}

void ForwardMessagesController::submit() {
    QCoro::connect(submitAsync(), this, [] {});
}

OwnedTask<void> ForwardMessagesController::submitAsync() {
    if (!canSubmit()) {
        co_return;
    }
    // Set before anything is awaited, so a second submit is turned away by canSubmit. It stays set
    // after success, as the page is about to close.
    _saving = true;
    _error.clear();
    emit changed();
    // A null queue also covers a repository that is gone or disposed, so the code after this check
    // can read _repository.
    media::ForwardQueue* forwards = queue();
    if (forwards == nullptr) {
        fail(QStringLiteral("当前账号不支持转发"));
        co_return;
    }
    // The messages are gathered only for the refusal check; the queue is given the ids.
    std::vector<model::Message> chosen;
    for (const model::Message& message : _repository->messagesFor(_sourceChatId)) {
        if (_messageIds.contains(message.id())) {
            chosen.push_back(message);
        }
    }
    if (const std::optional<QString> refusal = forwardRefusal(chosen)) {
        fail(*refusal);
        co_return;
    }
    // The page can be destroyed while the queue is still saving. After the await, members are
    // reached only through this pointer.
    QPointer<ForwardMessagesController> self(this);
    try {
        co_await forwards->enqueue(_sourceChatId, _messageIds, _targets);
    } catch (const std::exception&) {
        if (self) {
            self->fail(QStringLiteral("无法保存转发任务，请检查储存空间后重试"));
        }
        co_return;
    }
    if (self) {
        // The answer comes before the close request: closing can destroy the page, and the
        // destructor would then answer false for tasks that were queued.
        self->answer(true);
        emit self->closeRequested();
    }
}

}  // namespace corvena::ui
