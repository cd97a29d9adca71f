#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/media/attachment_files.h"
#include "core/media/attachment_sender.h"
#include "core/model/chat_models.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/intake/attachment_preview_model.h"
#include "ui/chat/stickers/sticker_panel_state.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

class QMimeData;

namespace corvena::media {
class LocalThumbnails;
}

namespace corvena::ui {

// The bottom region of a chat page: the send-error strip, the reply strip,
// the composer configured for the chat, and the ways attachments come in
// (attach button, drop, paste) with their one preview. Sends texts through
// the repository's outbox and hands attachments and voice messages to an
// `AttachmentSender`.
class ChatComposerRegion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(corvena::ui::ChatComposerController* composer READ composer CONSTANT)
    Q_PROPERTY(corvena::ui::AttachmentPreviewModel* preview READ preview CONSTANT)
    Q_PROPERTY(bool canWrite READ canWrite NOTIFY stateChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
    Q_PROPERTY(QString sendError READ sendError NOTIFY stateChanged)
    Q_PROPERTY(bool hasReply READ hasReply NOTIFY stateChanged)
    Q_PROPERTY(QString replyLabel READ replyLabel NOTIFY stateChanged)
    Q_PROPERTY(QString replyText READ replyText NOTIFY stateChanged)
    Q_PROPERTY(QString replyKey READ replyKey NOTIFY stateChanged)
    Q_PROPERTY(bool previewOpen READ previewOpen NOTIFY previewChanged)
    Q_PROPERTY(bool pasting READ pasting NOTIFY previewChanged)
    Q_PROPERTY(QString previewNotice READ previewNotice NOTIFY previewChanged)
    // The caption the preview opens with (a recalled message's text).
    Q_PROPERTY(QString previewCaption READ previewCaption NOTIFY previewChanged)
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
    // The sticker half of the panel; a chosen sticker goes out through `sendSticker`.
    Q_PROPERTY(corvena::ui::StickerPanelState* stickers READ stickers CONSTANT)
    Q_PROPERTY(QString linkOrigin READ linkOrigin NOTIFY shellChanged)
    // Where the file dialog starts (it then keeps the folder the user went to).
    Q_PROPERTY(QUrl pickFolder READ pickFolder CONSTANT)

public:
    static constexpr int kMaxCodePoints = 4000;
    static constexpr std::chrono::milliseconds kSendErrorShownFor{2000};

    explicit ChatComposerRegion(QObject* parent = nullptr);
    ~ChatComposerRegion() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    ChatComposerController* composer() const { return _composer; }
    AttachmentPreviewModel* preview() const { return _preview; }
    bool canWrite() const;
    bool sending() const { return _sending; }
    QString sendError() const { return _sendError; }
    bool hasReply() const { return _reply.has_value(); }
    QString replyLabel() const;
    QString replyText() const;
    QString replyKey() const;
    bool previewOpen() const { return _previewOpen; }
    bool pasting() const { return _pasting; }
    QString previewNotice() const { return _previewNotice; }
    QString previewCaption() const { return _previewCaption; }
    bool dragging() const { return _dragging; }
    StickerPanelState* stickers() const { return _stickers; }
    QString linkOrigin() const;
    QUrl pickFolder() const;
    void setDragging(bool dragging);

    // Tests and other hosts replace where attachments go.
    void setAttachmentSender(std::shared_ptr<media::AttachmentSender> sender);
    // The thumbnail helper that makes the preview's video frames (empty: the one beside the app).
    void setThumbnailProgram(const QString& program);
    // Tests replace how a recording is copied into the staging folder.
    void setVoiceCopy(media::AttachmentFiles::VoiceCopy copy) { _voiceCopy = std::move(copy); }

    // A recorded voice message (the voice input's hand-over): staged, then
    // sent answering the reply being written. The recording is deleted once
    // queued, or when the chat cannot take it; a failure keeps it and tells the user.
    void sendVoice(repository::AttachmentDraft draft);

    // Opens the preview with drafts made elsewhere (a recalled attachment)
    // and a caption. Staged files among them belong to the preview: they are
    // deleted unless they go out. False, deleting them, when the chat is not
    // writable or another preview or send runs.
    bool openDraftPreview(std::vector<repository::AttachmentDraft> drafts, const QString& caption);

    // The composer's text, through the outbox (also the strip's "重试").
    Q_INVOKABLE void send();
    // A sticker through the outbox, answering the reply being written.
    Q_INVOKABLE void sendSticker(const QVariantMap& sticker);
    Q_INVOKABLE void setReplyTo(const QString& messageId);
    Q_INVOKABLE void clearReply();
    // The attach button: asks the view for the file dialog.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void filesPicked(const QList<QUrl>& files);
    Q_INVOKABLE void dropFiles(const QList<QUrl>& files);
    // Ctrl+V in the composer: the clipboard's files or image into the preview.
    Q_INVOKABLE void paste();
    // Ctrl+V or "继续粘贴" in the preview. False when it left the key to the
    // caption: the clipboard holds text and no picture or file.
    Q_INVOKABLE bool pasteMore();
    Q_INVOKABLE void confirmPreview(const QString& caption);
    // The same with the caption read from its field.
    Q_INVOKABLE void confirmPreviewFrom(QObject* captionField);
    Q_INVOKABLE void cancelPreview();

    // The same, with the clipboard's content given.
    void pasteFrom(const QMimeData* data);
    bool pasteMoreFrom(const QMimeData* data);

signals:
    void shellChanged();
    void chatIdChanged();
    void stateChanged();
    void previewChanged();
    void draggingChanged();
    // The view opens the file dialog ("选择图片、视频或文件").
    void openFileDialog();
    // The timeline returns to the latest message.
    void scrollToLatest();

private:
    repository::SocialRepository* repository() const;
    void refresh();
    void loadDraft();
    void onEdited(const QString& text);
    void setSendError(const QString& text);
    void setSending(bool sending);
    void openPreview(std::vector<repository::AttachmentDraft> drafts, const QString& caption = {});
    // Deletes the preview's own staged files, except those of `kept`.
    void releaseOwnedFiles(const std::vector<repository::AttachmentDraft>& kept = {});
    // Picked and dropped files: one preview, or the refusal's text.
    void intakeFiles(const QList<QUrl>& files, const char* how, const QString& failureText);
    void notice(const QString& text);
    std::optional<model::GroupSummary> group() const;
    OwnedTask<QList<model::GroupMember>> searchMembers(QString query);
    qint64 nowMs() const;

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _repositoryChanged;
    QString _chatId;
    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<media::AttachmentSender> _sender;
    media::AttachmentFiles::VoiceCopy _voiceCopy;
    VoiceInputController* _voice;
    ChatComposerController* _composer;
    AttachmentPreviewModel* _preview;
    StickerPanelState* _stickers = nullptr;
    std::unique_ptr<api::TimerHandle> _sendErrorTimer;
    std::optional<model::Message> _reply;
    std::optional<model::Message> _previewReply;
    QString _sendError;
    int _chatGeneration = 0;
    int _sendGeneration = 0;
    bool _sending = false;
    bool _previewOpen = false;
    bool _pasting = false;
    bool _focusPending = false;
    bool _dragging = false;
    QString _previewNotice;
    QString _previewCaption;
    QStringList _ownedFiles;
    std::unique_ptr<media::LocalThumbnails> _thumbnails;
};

}  // namespace corvena::ui
