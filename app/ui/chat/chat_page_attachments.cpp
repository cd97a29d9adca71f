// The chat page's attachments: the services of its tiles and its pending uploads.
#include <qcoro/qcorotask.h>

#include <QDebug>

#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/attachment_upload_queue.h"
#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/tiles/large_attachment_transfer.h"
#include "ui/chat/tiles/voice_player.h"
#include "ui/chat/viewer/image_album_viewer.h"
#include "ui/share/share_pages.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// Stores the dialog that the default tile services prompt through. The prompt captures the pointer
// when it is built, so a changed dialog only takes effect once the services are rebuilt; services
// set through setTileServices are kept as they are.
void ChatPageController::setSaveDialog(AttachmentSaveDialog* dialog) {
    if (dialog == _saveDialog) {
        return;
    }
    _saveDialog = dialog;
    if (!_customTileServices) {
        applyDefaultTileServices();
    }
    emit shellChanged();
}

// Replaces the default services with the caller's own. The flag set here makes setSaveDialog leave
// them alone from then on. The caller's toggleTranscript is always overwritten with the page's
// own.
void ChatPageController::setTileServices(AttachmentTileServices services) {
    _customTileServices = true;
    // Must be read before the services are moved into the timeline below; togglePendingVoiceTask
    // later builds its player from this copy.
    _makePlayer = services.makePlayer;
    services.toggleTranscript = voiceTranscriptToggle();
    _timeline->setTileServices(std::move(services));
    syncPinnedTile(true);
}

// Builds one set of services from the current dialog and hands it to the timeline. Without a
// dialog, io keeps its default, and saveVideo reports a failure when it finds no io.
void ChatPageController::applyDefaultTileServices() {
    AttachmentTileServices services;
    if (_saveDialog) {
        // The dialog belongs to the page's view; a request after it went is a cancel.
        struct GuardedPrompt final : SavePathPrompt {
            QPointer<AttachmentSaveDialog> dialog;
            QCoro::Task<std::optional<QString>> askSavePath(QString title, QString proposedName) override {
                if (!dialog) {
                    co_return std::nullopt;
                }
                // The task sits in a named local so that it lives in the coroutine frame until the
                // await has finished.
                auto asking = dialog->askSavePath(std::move(title), std::move(proposedName));
                co_return co_await asking;
            }
        };
        auto prompt = std::make_shared<GuardedPrompt>();
        prompt->dialog = _saveDialog;
        services.io = std::make_shared<DialogAttachmentIO>(prompt);
    }
    services.makePlayer = makeMultimediaVoicePlayer;
    _makePlayer = makeMultimediaVoicePlayer;
    services.largeFiles = largeAttachmentTransferFor;
    // The services are handed away to the timeline, so the callback holds a QPointer and drops the
    // text once the page is gone.
    services.notice = [self = QPointer<ChatPageController>(this)](const QString& text) {
        if (self) {
            self->notice(text);
        }
    };
    services.toggleTranscript = voiceTranscriptToggle();
    _timeline->setTileServices(std::move(services));
    syncPinnedTile(true);
    if (!_pendingVoicePoll.isActive()) {
        _pendingVoicePoll.setInterval(250);
        // This function runs again whenever the dialog changes; the unique connection keeps one
        // tick from calling pollPendingVoice several times.
        _pendingVoicePoll.callOnTimeout(this, &ChatPageController::pollPendingVoice, Qt::UniqueConnection);
    }
}

// Lists the uploads of the current chat that still need a bubble of their own, in the order the
// queue gives them. Without a queue, a chat or items the list is empty.
QList<PendingUploadEntry> ChatPageController::pendingUploads(repository::SocialRepository* repo,
                                                             const QList<model::Message>& messages) const {
    media::AttachmentUploadQueue* queue = repo->attachmentUploadQueue();
    if (queue == nullptr || _chatId.isEmpty()) {
        return {};
    }
    const auto items = queue->itemsFor(_chatId);
    if (items.empty()) {
        return {};
    }
    // The chat's messages by id, indexed only while uploads wait for theirs.
    QHash<QString, const model::Message*> confirmed;
    confirmed.reserve(messages.size());
    for (const model::Message& message : messages) {
        if (!message.id().isEmpty()) {
            // The index stores pointers into the caller's list, so it must not outlive this call.
            // With a repeated id the later message wins.
            confirmed.insert(message.id(), &message);
        }
    }
    QList<PendingUploadEntry> uploads;
    for (const media::AttachmentUploadItem& item : items) {
        if (item.status == media::AttachmentUploadStatus::sent ||
            item.status == media::AttachmentUploadStatus::cancelled) {
            continue;
        }
        // Example: an item with message id "m1" stays listed while "m1" is not in messages, and
        // also while that message is encrypted and still pending. Once "m1" is there and readable,
        // the item is skipped, so the chat doesn't show it twice.
        if (item.messageId) {
            const model::Message* message = confirmed.value(*item.messageId);
            // The bubble stays until the sent message can show itself.
            if (message != nullptr && !(message->e2ee() && message->e2eePending())) {
                continue;
            }
        }
        // Each entry owns its own copy of the item, so later changes in the queue don't reach it;
        // the revision records which state of the queue it was taken from.
        uploads.append(
            PendingUploadEntry{std::make_shared<const media::AttachmentUploadItem>(item), queue->revision()});
    }
    return uploads;
}

void ChatPageController::retryUpload(const QString& key) {
    repository::SocialRepository* repo = repository();
    media::AttachmentUploadQueue* queue = repo ? repo->attachmentUploadQueue() : nullptr;
    if (queue == nullptr) {
        return;
    }
    // The lambda captures nothing and takes the task by value, because the closure is gone before
    // a suspended coroutine resumes, while parameters live on in its frame. Failures end here in
    // the log.
    auto retrying = [](QCoro::Task<void> task) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& failure) {
            qDebug().noquote() << "Corvena chat page: retrying an upload failed:" << failure.what();
        }
    };
    QCoro::connect(retrying(queue->retryItem(key)), this, [] {});
}

void ChatPageController::cancelUpload(const QString& key) {
    repository::SocialRepository* repo = repository();
    if (media::AttachmentUploadQueue* queue = repo ? repo->attachmentUploadQueue() : nullptr) {
        queue->cancel(key);
    }
}

}  // namespace corvena::ui

namespace corvena::ui {

// Emits only on a real difference, so the poll and the toggle can publish their whole state
// without checking first.
void ChatPageController::setPendingVoice(QVariantMap state) {
    if (state != _pendingVoice) {
        _pendingVoice = std::move(state);
        emit pendingVoiceChanged();
    }
}

void ChatPageController::togglePendingVoice(const QString& key) {
    QCoro::connect(togglePendingVoiceTask(key), this, [] {});
}

// One toggle has three outcomes: a playing clip pauses, a paused one resumes, anything else loads
// and plays from the start. The work is done on a local copy of the state, published once as busy
// and once with the result. The key is taken by value since it is read after suspension points
// could occur.
OwnedTask<void> ChatPageController::togglePendingVoiceTask(QString key) {
    if (_pendingVoice.value(QStringLiteral("busy")).toBool()) {
        co_return;
    }
    const QPointer<ChatPageController> self(this);
    QVariantMap state = _pendingVoice;
    // Example: while "a" plays, toggling "a" gives playing = true and pauses it. Toggling "b"
    // gives same = false, so both flags are false, "a" is stopped and "b" starts with a fresh map
    // that carries no old position, duration or error.
    const bool same = state.value(QStringLiteral("key")).toString() == key;
    const bool playing = same && state.value(QStringLiteral("playing")).toBool();
    const bool paused = same && state.value(QStringLiteral("paused")).toBool();
    if (!same) {
        _pendingVoicePoll.stop();
        if (_pendingPlayer) {
            _pendingPlayer->stop();
        }
        state = QVariantMap{{QStringLiteral("key"), key}};
    }
    // Busy is published before the first await; a second toggle arriving meanwhile returns at the
    // top instead of driving the same player twice.
    state.insert(QStringLiteral("busy"), true);
    state.remove(QStringLiteral("error"));
    setPendingVoice(state);
    // One player is reused for all clips and created on first use. The local shared pointer keeps
    // it alive across the awaits even if the page is destroyed. If no player could be made, the
    // next toggle tries again.
    const std::shared_ptr<VoicePlayer> player =
        _pendingPlayer ? _pendingPlayer
                       : (_makePlayer ? std::shared_ptr<VoicePlayer>(_makePlayer()) : nullptr);
    _pendingPlayer = player;
    try {
        // Thrown inside the try so that a missing player ends in the same error state as a failed
        // playback.
        if (!player) {
            throw PlatformException("no_player", "voice playback is not available");
        }
        if (playing) {
            auto pausing = player->pause();
            co_await pausing;
            if (!self) {
                co_return;
            }
            // Stopped once paused: a tick that finds the player not playing would clear the paused
            // flag and set the position to 0.
            _pendingVoicePoll.stop();
            state.insert(QStringLiteral("playing"), false);
            state.insert(QStringLiteral("paused"), true);
            state.insert(QStringLiteral("positionMs"), player->positionMs().value_or(0));
        } else {
            if (paused) {
                auto resuming = player->resume();
                co_await resuming;
            } else {
                repository::SocialRepository* repo = repository();
                media::AttachmentUploadQueue* queue = repo ? repo->attachmentUploadQueue() : nullptr;
                const std::optional<media::AttachmentUploadItem> item =
                    queue ? queue->item(key) : std::optional<media::AttachmentUploadItem>();
                if (!item) {
                    throw StateException("the upload is gone");
                }
                // A staged upload is read back from its file, with its recorded size passed along;
                // otherwise the bytes held in the item are played.
                const QByteArray bytes = item->filePath ? media::AttachmentFiles::readStagedAttachment(
                                                              *item->filePath, item->byteSize())
                                                        : item->bytes;
                auto starting = player->play(bytes, QStringLiteral("audio/wav"));
                co_await starting;
            }
            // The page went while playback was starting, so nothing is left to control the sound
            // and it is stopped here.
            if (!self) {
                player->stop();
                co_return;
            }
            state.insert(QStringLiteral("playing"), true);
            state.insert(QStringLiteral("paused"), false);
            state.insert(QStringLiteral("positionMs"), player->positionMs().value_or(0));
            // An unknown or zero duration is not written, so a value from an earlier start of the
            // same clip remains.
            if (const auto duration = player->durationMs(); duration && *duration > 0) {
                state.insert(QStringLiteral("durationMs"), *duration);
            }
            _pendingVoicePoll.start();
        }
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        _pendingVoicePoll.stop();
        state.insert(QStringLiteral("playing"), false);
        state.insert(QStringLiteral("paused"), false);
        state.insert(QStringLiteral("error"), QStringLiteral("本地播放失败，可重试"));
    }
    // The returns after busy was set all mean the page is gone; on a living page control comes
    // through here, or the clip could not be toggled again.
    state.insert(QStringLiteral("busy"), false);
    setPendingVoice(state);
}

// Copies the player's progress into the published state on each tick and notices when playback
// ends. Example: at 3000 ms it publishes 3000; after the end it publishes playing = false and
// position 0, then stops its own timer.
void ChatPageController::pollPendingVoice() {
    if (!_pendingPlayer) {
        _pendingVoicePoll.stop();
        return;
    }
    QVariantMap state = _pendingVoice;
    const bool playing = _pendingPlayer->isPlaying();
    state.insert(QStringLiteral("playing"), playing);
    state.insert(QStringLiteral("positionMs"), playing ? _pendingPlayer->positionMs().value_or(0) : 0);
    if (!playing) {
        _pendingVoicePoll.stop();
        state.insert(QStringLiteral("paused"), false);
    }
    setPendingVoice(state);
}

}  // namespace corvena::ui

namespace corvena::ui {

// Looks up a local path for the tile's video and announces it through videoReady. An exception and
// an empty path take the same way out: a notice, and viewerClosed on the tile.
void ChatPageController::openVideo(AttachmentTileState* tile) {
    const QPointer<AttachmentTileState> guard(tile);
    // Page and tile are passed as parameters rather than captured, so they stay valid after a
    // suspension; either may be destroyed during the lookup and is checked again afterwards.
    auto finding = [](QPointer<ChatPageController> self,
                      QPointer<AttachmentTileState> tile) -> QCoro::Task<void> {
        QString location;
        try {
            auto asking = self->videoLocation(tile);
            location = co_await asking;
        } catch (const std::exception& failure) {
            qDebug().noquote() << "Corvena chat page: the video cannot play:" << failure.what();
        }
        if (!self || !tile) {
            co_return;
        }
        if (location.isEmpty()) {
            self->notice(QStringLiteral("视频暂时无法播放"));
            tile->viewerClosed();
            co_return;
        }
        emit self->videoReady(tile, QUrl::fromLocalFile(location));
    };
    QCoro::connect(finding(this, guard), this, [] {});
}

// Gives an empty string when there is no repository or tile, which openVideo treats as a video
// that can't be played.
OwnedTask<QString> ChatPageController::videoLocation(AttachmentTileState* tile) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || tile == nullptr) {
        co_return QString();
    }
    auto locating = repo->attachmentPlaybackLocation(tile->attachment());
    co_return co_await locating;
}

// Fetches the video's local path, then passes it to the io service to be saved. Notices after an
// await appear only while here() holds.
OwnedTask<void> ChatPageController::saveVideo(model::MessageAttachment attachment) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    const QPointer<ChatPageController> self(this);
    const int generation = _chatGeneration;
    // True while the page lives and its generation is the one seen at the start. If it moves from
    // 4 to 5 during an await, the save's outcome is no longer announced.
    const auto here = [&] { return self && self->_chatGeneration == generation; };
    // Held for the whole save: a page that goes meanwhile leaves its dialog answering a cancel.
    const std::shared_ptr<NativeAttachmentIO> io = _timeline->tileServices().io;
    notice(QStringLiteral("正在保存视频…"));
    QString failure;
    try {
        if (!io) {
            throw StateException("no save dialog");
        }
        auto locating = repo->attachmentPlaybackLocation(attachment);
        const QString path = co_await locating;
        // Checked before saving starts, so a page that has moved on doesn't begin the second step.
        if (!here()) {
            co_return;
        }
        auto saving = io->saveVideoToGallery(attachment, path);
        // The await comes first, so here() judges the page as it is after the save. A false result
        // ends quietly, with neither a success nor a failure notice.
        if (co_await saving && here()) {
            self->notice(QStringLiteral("视频已保存"));
        }
        co_return;
    } catch (const PlatformException& platform) {
        // The host's own words, when it gave any after its code.
        const QString what = QString::fromUtf8(platform.what());
        const QString prefix = QString::fromStdString(platform.code()) + QStringLiteral(": ");
        // Example: code "io" with the text "io: disk full" leaves "disk full". Text without that
        // prefix leaves failure empty, and the general message below is shown.
        failure = what.startsWith(prefix) ? what.mid(prefix.size()).trimmed() : QString();
        qDebug().noquote() << "Corvena chat page: saving a video failed:" << what;
    } catch (const std::exception& error) {
        qDebug().noquote() << "Corvena chat page: saving a video failed:" << error.what();
    }
    if (here()) {
        self->notice(failure.isEmpty() ? QStringLiteral("视频保存失败，请重试") : failure);
    }
}

// Gives the album viewer its share, save and forward steps, each bound to this page by a QPointer.
// Objects of another type are ignored.
void ChatPageController::connectAlbum(QObject* albumObject) {
    auto* album = qobject_cast<ImageAlbumViewerState*>(albumObject);
    if (album == nullptr) {
        return;
    }
    const QPointer<ChatPageController> self(this);
    AlbumSteps steps;
    steps.shareSheet = [self](repository::SocialRepository& repo, SharePayload payload,
                              std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
        SharePages* share = self && self->_shell ? self->_shell->sharePages() : nullptr;
        if (share == nullptr) {
            // Thrown rather than returned, so the awaiting album learns that nothing was shown.
            throw StateException("no share sheet");
        }
        auto showing = share->showShareSheet(repo, std::move(payload), true, std::move(onAddSticker));
        co_await std::move(showing);
    };
    steps.saveVideo = [self](model::MessageAttachment attachment) -> QCoro::Task<void> {
        if (self) {
            auto saving = self->saveVideo(std::move(attachment));
            co_await saving;
        }
    };
    // Searches the current chat's messages at the time of the call and returns a copy, which stays
    // usable while the repository's list changes during a later await.
    const auto messageById = [self](const QString& id) -> std::optional<model::Message> {
        repository::SocialRepository* repo = self ? self->repository() : nullptr;
        if (repo != nullptr) {
            for (const model::Message& message : repo->messagesFor(self->_chatId)) {
                if (message.id() == id) {
                    return message;
                }
            }
        }
        return std::nullopt;
    };
    steps.canForward = [self, messageById](const QString& id) {
        const std::optional<model::Message> message = messageById(id);
        return self && message && self->canForward() && self->actionFacts(*message).canForward;
    };
    steps.forward = [self, messageById](QString id) -> QCoro::Task<void> {
        const std::optional<model::Message> message = messageById(id);
        // The message is looked up and checked anew, since it may have changed or gone after
        // canForward was last asked.
        if (self && message && self->actionFacts(*message).canForward) {
            QList<model::Message> one;
            one.append(*message);
            auto forwarding = self->forwardMessages(std::move(one));
            co_await forwarding;
        }
    };
    album->setSteps(std::move(steps));
}

void ChatPageController::setMediaViewerOpen(bool open) {
    if (_mediaViewerOpen == open) {
        return;
    }
    _mediaViewerOpen = open;
    emit mediaViewerChanged();
}

}  // namespace corvena::ui
