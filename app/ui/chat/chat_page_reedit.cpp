// The chat page's re-edit of a recalled message and the pinned bar's thumbnail.
#include <qcoro/qcorotask.h>

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/repository/social_repository.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/pinned_labels.h"

namespace corvena::ui {
namespace {

const QString kReeditFailed = QStringLiteral("原附件暂时无法恢复，已保留可编辑文字");

// Removes the files behind drafts that will not be used. A draft without a path has no file here
// and is skipped.
void dropStagedFiles(const std::vector<repository::AttachmentDraft>& drafts) {
    for (const auto& draft : drafts) {
        if (draft.path) {
            media::AttachmentFiles::removeAttachmentFile(*draft.path);
        }
    }
}

}  // namespace

// Offers only recalled messages with something to bring back: an attachment, or text that is more
// than white space. A text of three spaces and no attachment is left out.
QStringList ChatPageController::reeditableIds() const {
    QStringList ids;
    for (auto it = _recalledMessages.cbegin(); it != _recalledMessages.cend(); ++it) {
        if (!it->text().trimmed().isEmpty() || !pinnedAttachments(*it).empty()) {
            ids.append(it.key());
        }
    }
    return ids;
}

// Text alone goes back to the composer at once. With attachments the work continues in
// reeditAttachments, since their files have to be rebuilt first. An id that is not held is
// ignored.
void ChatPageController::reeditRecalled(const QString& messageId) {
    const auto kept = _recalledMessages.constFind(messageId);
    if (kept == _recalledMessages.cend()) {
        return;
    }
    if (pinnedAttachments(*kept).empty()) {
        restoreRecalledText(kept->text());
        return;
    }
    // One attachment re-edit at a time; a second tap while one runs is ignored.
    if (_reediting) {
        return;
    }
    // The message is passed by value, so the coroutine keeps its own copy even if
    // _recalledMessages changes while it waits.
    QCoro::connect(reeditAttachments(*kept), this, [] {});
}

void ChatPageController::restoreRecalledText(const QString& text) {
    emit restoreComposerText(text);
    emit followLatest();
}

// A negative fraction means no progress has been reported yet. Rounding down keeps 0.999 at 99%,
// so 100% appears only when the fraction reaches 1.
QString ChatPageController::reeditProgressLine() const {
    if (_reeditFraction < 0) {
        return QStringLiteral("优先使用本机缓存");
    }
    return QString::number(static_cast<int>(std::floor(_reeditFraction * 100))) + u'%';
}

// Rebuilds the attachments one after another, then hands all drafts to the preview together. If
// one fails, none is used and only the text returns to the composer, with a notice.
OwnedTask<void> ChatPageController::reeditAttachments(model::Message message) {
    // The page or the repository can be destroyed while the coroutine waits, so both are held
    // through guarded pointers. The generation tells later whether the page has moved to another
    // chat.
    const QPointer<ChatPageController> self(this);
    const QPointer<repository::SocialRepository> repo = repository();
    const int generation = _chatGeneration;
    const std::vector<model::MessageAttachment> attachments = pinnedAttachments(message);
    _reediting = true;
    _reeditFraction = -1;
    emit reeditChanged();

    std::vector<repository::AttachmentDraft> drafts;
    bool failed = false;
    try {
        for (std::size_t index = 0; index < attachments.size(); ++index) {
            if (!repo || repo->isDisposed()) {
                throw StateException("Repository is disposed");
            }
            // Shown only while this re-edit runs on this chat, and only forward.
            const auto progress = [self, generation, index, count = attachments.size()](std::int64_t received,
                                                                                        std::int64_t total) {
                if (!self || !self->_reediting || self->_chatGeneration != generation) {
                    return;
                }
                // Each attachment takes an equal share of the bar, and an unknown total counts as
                // nothing received. With three attachments and half of the second in, the result
                // is (1 + 0.5) / 3 = 0.5.
                const double part = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
                const double fraction = (double(index) + part) / double(count);
                // The start value of -1 lets even a first report of 0 through, which switches the
                // line from the cache hint to a percentage.
                if (fraction > self->_reeditFraction) {
                    self->_reeditFraction = fraction;
                    emit self->reeditChanged();
                }
            };
            auto rebuilding = repo->recalledAttachmentDraft(attachments[index], progress);
            std::optional<repository::AttachmentDraft> draft = co_await std::move(rebuilding);
            // An empty result is turned into an exception so that it takes the same path as a
            // failed rebuild.
            if (!draft) {
                throw StateException("原附件已不在本机缓存中");
            }
            drafts.push_back(std::move(*draft));
            // Tested after the draft is stored, so that the cleanup below also covers the file
            // just made.
            if (!self) {
                break;
            }
        }
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena chat page: recalled attachment not rebuilt:" << failure.what();
        failed = true;
    }
    if (!self) {
        dropStagedFiles(drafts);
        co_return;
    }
    // Reset before the generation is compared, because reeditRecalled refuses a new attachment
    // re-edit while this flag is set, whichever chat is open by then.
    _reediting = false;
    _reeditFraction = -1;
    emit reeditChanged();
    if (_chatGeneration != generation) {
        dropStagedFiles(drafts);
        co_return;
    }
    if (failed) {
        dropStagedFiles(drafts);
    }
    // The preview takes the drafts' files; when it cannot open, it drops them.
    if (failed || !_composerRegion || !_composerRegion->openDraftPreview(std::move(drafts), message.text())) {
        restoreRecalledText(message.text());
        notice(kReeditFailed);
    }
}

// --- The pinned bar's thumbnail ----------------------------------------------------------

QString ChatPageController::pinnedIcon() const {
    // None for pictures, videos and stickers: they have the thumbnail.
    return _pinnedMessage && !_pinnedMessage->redacted() ? pinnedMessageInlineIcon(*_pinnedMessage)
                                                         : QString();
}

// Makes the tile match the pinned message. An unchanged attachment keeps its tile and whatever it
// has loaded, unless restart asks for a new one.
void ChatPageController::syncPinnedTile(bool restart) {
    std::optional<model::MessageAttachment> shown;
    repository::SocialRepository* repo = repository();
    if (_pinnedMessage && !_pinnedMessage->redacted() && repo != nullptr) {
        const std::vector<model::MessageAttachment> attachments = pinnedAttachments(*_pinnedMessage);
        if (!attachments.empty()) {
            // Only the first attachment decides. A pinned message that starts with a file gets no
            // thumbnail, even if a picture follows.
            const AttachmentTileKind kind = attachmentTileKind(attachments.front());
            if (kind == AttachmentTileKind::image || kind == AttachmentTileKind::video ||
                kind == AttachmentTileKind::sticker) {
                shown = attachments.front();
            }
        }
    }
    if (!restart && _pinnedTile && shown && _pinnedTile->attachment() == *shown) {
        return;
    }
    if (!_pinnedTile && !shown) {
        return;
    }
    // The old tile is stopped at once but deleted from the event loop, so code still running on it
    // can finish.
    if (_pinnedTile) {
        _pinnedTile->dispose();
        _pinnedTile->deleteLater();
        _pinnedTile = nullptr;
    }
    if (shown) {
        auto* tile = new AttachmentTileState(repo, *shown, _timeline->tileServices(), this);
        _pinnedTile = tile;
        if (tile->tileKind() == AttachmentTileKind::sticker) {
            // A sticker tile only restores what is cached; the bar fetches the small picture.
            auto fetch = [](QPointer<AttachmentTileState> tile) -> QCoro::Task<void> {
                try {
                    co_await tile->restored();
                    // The tile may have been replaced during the wait, so the pointer is tested
                    // again before use.
                    if (tile && !tile->hasBytes()) {
                        co_await tile->load();
                    }
                } catch (const std::exception& failure) {
                    qDebug().noquote() << "Corvena chat page: pinned sticker:" << failure.what();
                }
            };
            // The lambda captures nothing and takes its pointer as a parameter. The coroutine
            // therefore owns what it needs after the lambda has gone out of scope.
            QCoro::connect(fetch(tile), tile, [] {});
        }
    }
    emit pinnedTileChanged();
}

}  // namespace corvena::ui
