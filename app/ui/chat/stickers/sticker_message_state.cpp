/*
 * Finds the sticker carried by one message of a chat and decides what a tap on it opens. Setting
 * either id, or the repositorySet() hook, runs resolve(), which rederives the pack and sticker ids
 * that make the message tappable. A tap then waits for the repository's record of the sticker and
 * answers by signal with a preview, a pack or a failure text. Sending goes straight to the
 * repository and touches none of that state.
 */
#include "ui/chat/stickers/sticker_message_state.h"

#include <QRegularExpression>
#include <QUrl>

#include "core/repository/social_repository.h"
#include "ui/chat/stickers/sticker_records.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

void StickerMessageState::repositorySet() {
    resolve();
}

void StickerMessageState::setChatId(const QString& chatId) {
    if (_chatId != chatId) {
        _chatId = chatId;
        resolve();
    }
}

void StickerMessageState::setMessageId(const QString& messageId) {
    if (_messageId != messageId) {
        _messageId = messageId;
        resolve();
    }
}

QString StickerMessageState::packIdOf(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return {};
    }
    // Skipping empty parts drops the leading slash: "/stickers/ab/c.webp" gives three segments and
    // the answer "ab", while "/stickers/ab" gives two and an empty answer.
    const QStringList segments = parsed.path().split(u'/', Qt::SkipEmptyParts);
    return segments.size() == 3 && segments[0] == u"stickers" ? segments[1] : QString();
}

QString StickerMessageState::stickerIdOf(const QString& name) {
    // Takes 36 lowercase hex digits or hyphens without checking where the hyphens stand; one
    // uppercase digit means no match.
    static const QRegularExpression pattern(QStringLiteral("^sticker-([0-9a-f-]{36})\\.webp$"));
    const auto match = pattern.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

void StickerMessageState::resolve() {
    // Cleared first, so a missing repository, message or sticker attachment leaves both ids empty
    // and tap() does nothing.
    _packId.clear();
    _stickerId.clear();
    if (const auto* current = repo()) {
        for (const model::Message& message : current->messagesFor(_chatId)) {
            if (message.id() != _messageId) {
                continue;
            }
            for (const model::MessageAttachment& attachment : message.mediaAttachments()) {
                if (attachment.kind() == u"sticker") {
                    _packId = packIdOf(attachment.downloadUrl().value_or(QString()));
                    _stickerId = stickerIdOf(attachment.name());
                    break;
                }
            }
        }
    }
    emit changed();
}

void StickerMessageState::tap() {
    if (!tappable() || !repo()) {
        return;
    }
    QCoro::connect(lookUp(), this, [] {});
}

OwnedTask<void> StickerMessageState::lookUp() {
    QPointer<repository::SocialRepository> current = repo();
    QPointer<StickerMessageState> self(this);
    // Copied before the wait because resolve() may replace _packId meanwhile; the sheet opens for
    // the pack that was tapped.
    const QString packId = _packId;
    stickers::Json item;
    try {
        auto loading = current->stickerItem(_stickerId);
        item = co_await std::move(loading);
    } catch (...) {
        if (self) {
            emit notice(QString::fromUtf8(kLookupFailed));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (stickers::flag(item, "personal")) {
        emit openPreview(stickers::toVariant(item).toMap());
    } else {
        emit openPack(packId);
    }
}

void StickerMessageState::send(const QVariantMap& sticker) {
    auto* current = repo();
    if (!current || _chatId.isEmpty()) {
        return;
    }
    repository::PendingTextOptions options;
    options.sticker = stickers::fromVariant(sticker);
    // The outbox reports its own failures.
    detachQuietly(this, current->sendPendingText(_chatId, QString(), std::move(options)), "send sticker");
}

}  // namespace corvena::ui
