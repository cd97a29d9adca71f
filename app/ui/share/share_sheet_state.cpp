/*
 * Drives the share sheet: it works out which actions a payload allows, runs the chosen one and
 * reports the outcome. An action is a coroutine that pauses for the chat picker, the confirmation
 * or the save dialog, each of which answers through a signal. Closing the sheet answers whatever
 * is still pending, so no action stays suspended. As the sheet may be closed or destroyed during a
 * pause, the code after it checks a guarded pointer and the closed and cancelled flags before
 * touching the sheet.
 */
#include "ui/share/share_sheet_state.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>
#include <QSaveFile>
#include <QVariantMap>
#include <exception>

#include "core/model/attachment_draft.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

// ---- the chat picker ----

QVariant ShareTargetsModel::data(const QModelIndex& index, int role) const {
    const ShareTargetRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case ChatIdRole:
            return row->key;
        case TitleRole:
            return row->title;
        case AvatarUrlRole:
            return row->avatarUrl;
        case KindLabelRole:
            return row->kindLabel;
        default:
            return {};
    }
}

QHash<int, QByteArray> ShareTargetsModel::roleNames() const {
    return {{ChatIdRole, "chatId"},
            {TitleRole, "title"},
            {AvatarUrlRole, "avatarUrl"},
            {KindLabelRole, "kindLabel"}};
}

ShareTargetState::ShareTargetState(repository::SocialRepository* repository, QObject* parent)
    : QObject(parent), _repository(repository), _model(new ShareTargetsModel(this)) {
    if (_repository) {
        connect(_repository, &repository::SocialRepository::changed, this, &ShareTargetState::rebuild);
    }
    rebuild();
}

// Runs at construction, on each repository change and on each new search text. Only chats the user
// can write to are listed. Titles match as substrings without regard to case, so "LUN" finds "Team
// Lunch", and an empty search text matches every title.
void ShareTargetState::rebuild() {
    std::vector<ShareTargetRow> rows;
    if (_repository) {
        const QString needle = _search.toLower();
        for (const model::ChatPreview& chat : _repository->chats()) {
            if (_repository->canWriteChat(chat.id()) && chat.title().toLower().contains(needle)) {
                rows.push_back({chat.id(), chat.title(), chat.avatarUrl().value_or(QString()),
                                chat.kind() == u"group" ? QStringLiteral("群聊") : QStringLiteral("私聊")});
            }
        }
    }
    _model->update(std::move(rows));
    emit changed();
}

void ShareTargetState::search(const QString& text) {
    if (text != _search) {
        _search = text;
        rebuild();
    }
}

void ShareTargetState::choose(const QString& chatId) {
    // The picker gives one answer in its life; choose and back share this flag, so whichever comes
    // second is ignored.
    if (_finished || !_repository) {
        return;
    }
    // The chat is looked up again by id, since the list may have changed since the rows were
    // built. An unknown id emits nothing and leaves the picker open.
    for (const model::ChatPreview& chat : _repository->chats()) {
        if (chat.id() == chatId) {
            _finished = true;
            emit finished(chat);
            return;
        }
    }
}

void ShareTargetState::back() {
    if (!_finished) {
        _finished = true;
        // An empty answer means that no chat was chosen; pickChat resumes with it and the action
        // ends without sending.
        emit finished(std::nullopt);
    }
}

// ---- the sheet ----

ShareSheetState::ShareSheetState(repository::SocialRepository* repository, SharePayload payload,
                                 ShareSheetSteps steps, bool mediaMenu,
                                 std::function<QCoro::Task<void>()> onAddSticker, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _payload(std::move(payload)),
      _steps(std::move(steps)),
      _mediaMenu(mediaMenu),
      _onAddSticker(std::move(onAddSticker)) {}

ShareSheetState::~ShareSheetState() {
    closed();
}

void ShareSheetState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "share sheet");
}

QString ShareSheetState::preview() const {
    if (_payload.type.startsWith(u"text/") && !_payload.text.isEmpty()) {
        return _payload.text;
    }
    // An image named cat.png reads "图片 · cat.png", and without a file name just "图片". A text
    // payload whose text is empty also lands here and reads as "文件".
    const QString kind = _payload.type.startsWith(u"image/")   ? QStringLiteral("图片")
                         : _payload.type.startsWith(u"video/") ? QStringLiteral("视频")
                                                               : QStringLiteral("文件");
    return _payload.fileName.isEmpty() ? kind : kind + QStringLiteral(" · ") + _payload.fileName;
}

// The order of the keys is the order of the rows, and runAsync refuses a key that is not in this
// list. For example, an image with bytes and no text, outside the media menu and without a sticker
// step or external sharing, gives "chat" and "save".
QStringList ShareSheetState::actionKeys() const {
    QStringList keys;
    // Forwarding needs the source chat and at least one message id. The media menu offers "chat"
    // only in that case, while the plain sheet can also send the content to a picked chat.
    const bool forwardable = _payload.sourceChatId && !_payload.messageIds.isEmpty();
    if (!_mediaMenu || forwardable) {
        keys << QStringLiteral("chat");
    }
    if (_onAddSticker) {
        keys << QStringLiteral("sticker");
    }
    if (_payload.externalShare) {
        keys << QStringLiteral("external");
    }
    const bool media = _payload.type.startsWith(u"image/") || _payload.type.startsWith(u"video/");
    if ((_payload.bytes || _payload.loader) && media) {
        keys << QStringLiteral("save");
    }
    if (!_payload.text.isEmpty()) {
        keys << QStringLiteral("copy");
    }
    return keys;
}

QVariantList ShareSheetState::actions() const {
    QVariantList list;
    for (const QString& key : actionKeys()) {
        QString title;
        QString icon;
        if (key == u"chat") {
            title = _mediaMenu ? QStringLiteral("转发") : QStringLiteral("发送到 Corvena 聊天");
            icon = QStringLiteral("send");
        } else if (key == u"sticker") {
            title = QStringLiteral("添加到贴纸");
            icon = QStringLiteral("emoji_emotions");
        } else if (key == u"external") {
            title = QStringLiteral("分享到其他 App");
            icon = QStringLiteral("ios_share");
        } else if (key == u"save") {
            title = QStringLiteral("保存到相册");
            icon = QStringLiteral("download");
        } else {
            // This last branch takes every key not named above, so a new key in actionKeys needs
            // its own branch or it will be shown as copy.
            title = QStringLiteral("复制内容或链接");
            icon = QStringLiteral("content_copy");
        }
        list.append(QVariantMap{
            {QStringLiteral("key"), key}, {QStringLiteral("title"), title}, {QStringLiteral("icon"), icon}});
    }
    return list;
}

void ShareSheetState::cancel() {
    // The flag is set before the panel has closed, so an action that is still loading neither
    // opens a save dialog nor sends afterwards.
    _cancelled = true;
    emit closeRequested();
}

void ShareSheetState::closed() {
    // Both flags are set before any answer is given, because each answer can resume a waiting
    // action, which must already see the sheet as closed. Calling this again is harmless: the
    // answers below are given only while something is open.
    _cancelled = true;
    _closed = true;
    if (_picker) {
        _picker->back();
    }
    if (_confirmOpen) {
        answerConfirm(false);
    }
    answerSave(QUrl());
}

void ShareSheetState::answerConfirm(bool yes) {
    if (_confirmOpen) {
        // Cleared before the signal, so that a second answer finds nothing open and the waiting
        // action resumes once.
        _confirmOpen = false;
        emit changed();
        emit confirmAnswered(yes);
    }
}

void ShareSheetState::answerSave(const QUrl& file) {
    if (_saveOpen) {
        _saveOpen = false;
        emit saveAnswered(file);
    }
}

OwnedTask<bool> ShareSheetState::saveThroughDialog(QByteArray bytes, QString fileName) {
    const QPointer<ShareSheetState> self(this);
    _saveOpen = true;
    emit saveRequested(fileName);
    const QUrl chosen = co_await ownSignal(this, &ShareSheetState::saveAnswered);
    // An empty URL is the answer for a dismissed dialog and for a closing sheet; it counts as not
    // saved, not as a failure.
    if (_closed || chosen.isEmpty()) {
        co_return false;
    }
    QSaveFile file(chosen.isLocalFile() ? chosen.toLocalFile() : chosen.toString());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write leaves an existing file as it was. The exception becomes the sheet's error text in
    // runAsync.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error("the file was not written");
    }
    co_return true;
}

void ShareSheetState::finishWithToast(const QString& text) {
    // After a cancel or close the result is dropped without a notice, even if the action itself
    // succeeded.
    if (_closed || _cancelled) {
        return;
    }
    if (_steps.notice) {
        _steps.notice(text);
    }
    emit closeRequested();
}

// Gets the payload's content: bytes already in memory win over the loader, and with neither the
// result is empty. The preparing flag is on for the length of the load.
OwnedTask<std::optional<QByteArray>> ShareSheetState::data() {
    const QPointer<ShareSheetState> self(this);
    if (!_closed) {
        _preparing = true;
        emit changed();
    }
    // The copy keeps the loader and its captures alive in this coroutine even if the sheet is
    // destroyed while loading.
    const SharePayload payload = _payload;
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        if (payload.bytes) {
            bytes = payload.bytes;
        } else if (payload.loader) {
            auto loading = payload.loader();
            bytes = co_await std::move(loading);
        }
    } catch (const std::exception&) {
        // The failure is kept and thrown again further down, so the preparing flag is reset on
        // both paths first.
        failure = std::current_exception();
    }
    if (self && !self->_closed) {
        self->_preparing = false;
        emit self->changed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

OwnedTask<std::optional<model::ChatPreview>> ShareSheetState::pickChat() {
    const QPointer<ShareSheetState> self(this);
    auto* picker = new ShareTargetState(_repository, this);
    _picker = picker;
    emit changed();
    const std::optional<model::ChatPreview> chosen = co_await qCoro(picker, &ShareTargetState::finished);
    // The picker is a child of the sheet, so when the sheet is gone the picker has gone with it
    // and needs no cleanup.
    if (self) {
        self->_picker = nullptr;
        picker->deleteLater();
        emit self->changed();
    }
    co_return chosen;
}

OwnedTask<void> ShareSheetState::runAsync(QString key) {
    const QPointer<ShareSheetState> self(this);
    // One action runs at a time: a second press is ignored until the busy flag is cleared at the
    // end.
    if (_busy || _closed || !actionKeys().contains(key)) {
        co_return;
    }
    _busy = true;
    _error.clear();
    emit changed();
    // The payload and steps are copied and the repository is guarded, because the code after a
    // pause may run without the sheet.
    const SharePayload payload = _payload;
    const QPointer<repository::SocialRepository> repo(_repository);
    const ShareSheetSteps steps = _steps;
    const QString text = payload.text.isEmpty() ? payload.title : payload.text;
    try {
        if (key == u"external") {
            // The desktop has no system share: the content goes to the clipboard.
            if (!steps.setClipboard) {
                throw std::runtime_error("no clipboard");
            }
            steps.setClipboard(text);
            if (self) {
                self->finishWithToast(QStringLiteral("分享内容已复制到剪贴板"));
            }
        } else if (key == u"save") {
            auto preparing = data();
            std::optional<QByteArray> bytes = co_await std::move(preparing);
            if (!bytes) {
                // A loader may finish without giving any bytes; the text, or the title when there
                // is no text, is then saved as UTF-8.
                bytes = text.toUtf8();
            }
            // Loading can take a while, so a sheet cancelled meanwhile must not bring up a file
            // dialog.
            if (self && !self->_closed && !self->_cancelled) {
                // A save step from outside takes precedence over the sheet's own dialog.
                auto saving = steps.saveFile
                                  ? steps.saveFile(*bytes, QStringLiteral("保存文件"), payload.fileName)
                                  : self->saveThroughDialog(*bytes, payload.fileName);
                const bool saved = co_await std::move(saving);
                if (saved && self) {
                    self->finishWithToast(QStringLiteral("文件已保存"));
                }
            }
        } else if (key == u"sticker") {
            auto adding = _onAddSticker();
            co_await std::move(adding);
            if (self) {
                self->finishWithToast(QStringLiteral("已添加到收藏和最近贴纸"));
            }
        } else if (key == u"copy") {
            if (!steps.setClipboard) {
                throw std::runtime_error("no clipboard");
            }
            steps.setClipboard(payload.text);
            if (self) {
                self->finishWithToast(QStringLiteral("已复制"));
            }
        } else if (key == u"chat") {
            // With a source chat and message ids, the messages themselves are forwarded by id;
            // otherwise a chat is picked and the content is sent as a new message.
            if (payload.sourceChatId && !payload.messageIds.isEmpty()) {
                if (!steps.openForward) {
                    throw std::runtime_error("no forward page");
                }
                // The forward page comes up in the window, not under the panel: the sheet goes first.
                if (self && !self->_closed) {
                    emit self->closeRequested();
                }
                // Uses only the local copies, since the close request above may already have
                // closed the sheet.
                auto forwarding = steps.openForward(*payload.sourceChatId, payload.messageIds);
                co_await std::move(forwarding);
            } else {
                auto picking = pickChat();
                const std::optional<model::ChatPreview> chat = co_await std::move(picking);
                if (chat && self && !self->_closed) {
                    self->_confirmTitle = QStringLiteral("发送给 ") + chat->title();
                    self->_confirmOpen = true;
                    emit self->changed();
                    // Waits for answerConfirm; closing the sheet answers no, so nothing is sent
                    // without a yes.
                    const bool yes = co_await qCoro(self.data(), &ShareSheetState::confirmAnswered);
                    if (yes && self && !self->_closed) {
                        // A public link of the product goes as text; anything else with its content.
                        std::optional<QByteArray> bytes;
                        if (!steps.links.isCorvenaPublicLink(payload.text)) {
                            auto preparing = self->data();
                            bytes = co_await std::move(preparing);
                        }
                        // Checked again after the load: a cancel up to this point still prevents
                        // the send, while one made later only suppresses the notice.
                        if (self && !self->_closed && !self->_cancelled && repo) {
                            // No bytes means a public link or a payload without content, such as
                            // plain text; both go out as an ordinary text message.
                            if (!bytes) {
                                auto sending = repo->sendLocal(chat->id(), payload.text);
                                co_await std::move(sending);
                            } else {
                                repository::AttachmentDraft draft;
                                draft.name = payload.fileName;
                                draft.bytes = *bytes;
                                // The kind follows the prefix of the type: "image/webp" becomes
                                // "image" and "application/pdf" becomes "file".
                                draft.kind = payload.type.startsWith(u"image/")   ? QStringLiteral("image")
                                             : payload.type.startsWith(u"video/") ? QStringLiteral("video")
                                                                                  : QStringLiteral("file");
                                auto sending =
                                    repo->sendAttachment(chat->id(), std::move(draft), payload.text);
                                co_await std::move(sending);
                            }
                            if (self) {
                                self->finishWithToast(QStringLiteral("已发送"));
                            }
                        }
                    }
                }
            }
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena share action failed:" << failure.what();
        // A failure after closing, such as one from the forward page, is only logged, as there is
        // no sheet left to show it.
        if (self && !self->_closed) {
            self->_error = QString::fromUtf8(kFailed);
        }
    }
    // Reached after success and after a caught failure alike, so a sheet that is still open
    // accepts another try.
    if (self && !self->_closed) {
        self->_busy = false;
        emit self->changed();
    }
}

}  // namespace corvena::ui
