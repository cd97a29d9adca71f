// The chat page's voice transcripts: per voice message whether its transcript
// shows, runs or exists, asked of the server once and kept on this device.
#include <qcoro/qcorotask.h>

#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/repository/repository_errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {
namespace {

void saveTranscript(repository::SocialRepository* repo, const QString& chatId, const QString& messageId,
                    const QString& text, bool visible) {
    // Writes on this device's chat preferences; a failed write keeps the page's state.
    detachQuietly(repo, repo->saveVoiceTranscriptCache(chatId, messageId, text, visible),
                  "keeping a voice transcript");
}

}  // namespace

// Creates an empty entry when the message has none yet, so code that only reads uses constFind or
// value instead.
ChatPageController::VoiceTranscriptState& ChatPageController::_voiceTranscript(const QString& messageId) {
    return _voiceTranscripts[messageId];
}

// Fills the state from the device's cache the first time it is asked for. Without a repository the
// hydrated flag stays unset, so a later call still reads the cache.
ChatPageController::VoiceTranscriptState& ChatPageController::_voiceTranscriptFor(
    const model::Message& message) {
    VoiceTranscriptState& state = _voiceTranscript(message.id());
    const repository::SocialRepository* repo = repository();
    if (state.hydrated || repo == nullptr) {
        return state;
    }
    state.hydrated = true;
    // A stored text proves that the message was transcribed. Without one, only the separate flag
    // can tell.
    if (const auto stored = repo->voiceTranscriptCache(_chatId, message.id())) {
        state.text = stored->text;
        state.expanded = stored->visible;
        state.transcribed = true;
    } else {
        state.transcribed = repo->voiceTranscribed(_chatId, message.id());
    }
    return state;
}

void ChatPageController::toggleVoiceTranscription(const QString& messageId) {
    if (const model::Message* message = loadedMessage(messageId)) {
        QCoro::connect(_toggleVoiceTranscription(*message), this, [] {});
    }
}

// A tap hides an open transcript, shows a text already held, or asks the repository for one, in
// that order. Only the last case waits; a tap during a running request does nothing.
OwnedTask<void> ChatPageController::_toggleVoiceTranscription(model::Message message) {
    repository::SocialRepository* repo = repository();
    const QString messageId = message.id();
    if (messageId.isEmpty() || repo == nullptr) {
        co_return;
    }
    VoiceTranscriptState& state = _voiceTranscriptFor(message);
    if (state.loading) {
        co_return;
    }
    const QString chatId = _chatId;
    if (state.expanded) {
        state.expanded = false;
        showVoiceTranscript(messageId);
        // Hiding is saved only when there is a text to save with it.
        if (state.text) {
            saveTranscript(repo, chatId, messageId, *state.text, false);
        }
        co_return;
    }
    if (state.text) {
        state.expanded = true;
        showVoiceTranscript(messageId);
        saveTranscript(repo, chatId, messageId, *state.text, true);
        co_return;
    }

    // The page and the repository may both go away during the request, so what follows the wait
    // relies on guarded pointers and on the ids copied beforehand.
    const QPointer<ChatPageController> self(this);
    const QPointer<repository::SocialRepository> asked(repo);
    const int generation = _chatGeneration;
    auto asking = repo->transcribeVoice(chatId, messageId);
    // A repository that cannot transcribe refuses at once: no running state then.
    if (!asking.isReady()) {
        state.loading = true;
        state.expanded = true;
        showVoiceTranscript(messageId);
    }
    // The handlers only record the message. Showing it has to wait until the page is known to
    // exist and still be on the same chat.
    std::optional<QString> failure;
    QString text;
    try {
        text = co_await std::move(asking);
    } catch (const repository::UnsupportedOperationException& refused) {
        failure = refused.message();
    } catch (const api::ApiException& refused) {
        failure = refused.message();
    } catch (const std::exception& other) {
        qDebug().noquote() << "Corvena chat page: voice transcription failed:" << other.what();
        failure = QStringLiteral("语音转写暂未完成，请稍后重试");
    }
    if (!self) {
        co_return;
    }
    // An answer after the page left the chat is dropped; the state outlives
    // the switch, so a later tap asks again.
    VoiceTranscriptState& after = self->_voiceTranscript(messageId);
    // Cleared on every outcome while the page lives, even after a switch of chat; otherwise the
    // loading test at the top would refuse all later taps on this message.
    after.loading = false;
    if (self->_chatGeneration != generation) {
        after.expanded = false;
        co_return;
    }
    if (failure) {
        after.expanded = false;
        self->showVoiceTranscript(messageId);
        self->notice(*failure);
        co_return;
    }
    // The entry is completed before the tile is told, because showVoiceTranscript reads its values
    // from there.
    after.text = text;
    after.expanded = true;
    after.transcribed = true;
    self->showVoiceTranscript(messageId);
    if (asked && !asked->isDisposed()) {
        // Only the server's repository has this mark to set; for another kind the cast gives null
        // and just the device's copy is written.
        if (auto* server = qobject_cast<repository::server::ApiSocialRepository*>(asked.data())) {
            detachQuietly(server, server->markVoiceTranscribed(chatId, messageId),
                          "marking a voice message transcribed");
        }
        saveTranscript(asked.data(), chatId, messageId, text, true);
    }
}

// Copies the page's state onto the message's tile. It does nothing when the message is not loaded
// or its tile is not a voice tile, and a message without an entry shows the empty default state.
void ChatPageController::showVoiceTranscript(const QString& messageId) {
    const model::Message* message = loadedMessage(messageId);
    AttachmentTileState* tile = message ? _timeline->tileFor(*message) : nullptr;
    if (tile == nullptr || tile->tileKind() != AttachmentTileKind::voice) {
        return;
    }
    const VoiceTranscriptState state = _voiceTranscripts.value(messageId);
    tile->setTranscriptState(state.text.value_or(QString()), state.expanded, state.loading,
                             state.transcribed);
}

// Reads through constFind, so asking about an unknown message adds no entry and gives an empty
// string.
QString ChatPageController::voiceTranscriptionFact(const QString& messageId) const {
    const auto found = _voiceTranscripts.constFind(messageId);
    if (found == _voiceTranscripts.cend()) {
        return {};
    }
    return found->expanded  ? QStringLiteral("expanded")
           : found->loading ? QStringLiteral("running")
                            : QString();
}

// Returns a callback that finds the message behind a tile, as the tile knows only its attachment.
// The guarded pointer makes a call after the page's end do nothing.
std::function<void(AttachmentTileState*)> ChatPageController::voiceTranscriptToggle() {
    return [self = QPointer<ChatPageController>(this)](AttachmentTileState* tile) {
        if (!self || tile == nullptr) {
            return;
        }
        for (const ChatTimelineRow& row : self->_timeline->rows()) {
            if (!row.message || row.message->id().isEmpty()) {
                continue;
            }
            for (const model::MessageAttachment& attachment : row.message->mediaAttachments()) {
                // The attachment id is compared first because tileFor creates missing tiles; rows
                // that cannot match are thus left without one. The pointer comparison then
                // confirms that this very tile belongs to the row.
                if (attachment.id() == tile->attachmentId() &&
                    self->_timeline->tileFor(*row.message) == tile) {
                    self->toggleVoiceTranscription(row.message->id());
                    return;
                }
            }
        }
    };
}

}  // namespace corvena::ui
