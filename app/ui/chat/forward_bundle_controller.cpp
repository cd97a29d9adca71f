/*
 * Serves one forwarded record to its page by looking the message up again on each read. Nothing of
 * the record is copied into the controller: title, available and entries all go through bundleOf,
 * and the repository's changed signal is passed on so that the page reads them anew. A record that
 * can no longer be found therefore gives the default title, available false and no rows.
 */
#include "ui/chat/forward_bundle_controller.h"

#include "core/base/iso_time.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {
namespace {

// Empty when the repository is gone or disposed, when the chat holds no message of this id, and
// when the message was recalled.
std::optional<model::ForwardBundle> bundleOf(const repository::SocialRepository* repository,
                                             const QString& chatId, const QString& messageId) {
    if (repository == nullptr || repository->isDisposed()) {
        return std::nullopt;
    }
    for (const model::Message& message : repository->messagesFor(chatId)) {
        if (message.id() == messageId) {
            // Recall is tested before the bundle is read, so a recalled message shows nothing even
            // if it still carries its bundle.
            return message.redacted() ? std::nullopt : message.forwardBundle();
        }
    }
    return std::nullopt;
}

}  // namespace

ForwardBundleController::ForwardBundleController(repository::SocialRepository* repository, QString chatId,
                                                 QString messageId, QObject* parent)
    : QObject(parent), _repository(repository), _chatId(std::move(chatId)), _messageId(std::move(messageId)) {
    if (_repository) {
        connect(_repository, &repository::SocialRepository::changed, this, &ForwardBundleController::changed);
    }
}

QString ForwardBundleController::title() const {
    const auto bundle = bundleOf(_repository, _chatId, _messageId);
    // A title of blanks only counts as missing; any other is shown untrimmed.
    return bundle && !bundle->title().trimmed().isEmpty() ? bundle->title() : QStringLiteral("聊天记录");
}

bool ForwardBundleController::available() const {
    return bundleOf(_repository, _chatId, _messageId).has_value();
}

// Text that does not parse gives an empty label. Month and day carry no leading zero but hour and
// minute do: 5 December, 08:03 local time, becomes "12/5 08:03".
QString ForwardBundleController::entryTime(const QString& createdAt) {
    const std::optional<IsoTime> time = IsoTime::parse(createdAt.toStdString());
    if (!time) {
        return {};
    }
    const QDateTime local = time->toLocal();
    return QStringLiteral("%1/%2 ").arg(local.date().month()).arg(local.date().day()) +
           local.toString(QStringLiteral("HH:mm"));
}

QVariantList ForwardBundleController::entries() const {
    QVariantList rows;
    const auto bundle = bundleOf(_repository, _chatId, _messageId);
    if (!bundle) {
        return rows;
    }
    // Without a known account id no entry is marked as the viewer's own.
    const std::optional<QString> me = _repository->accountId();
    for (const model::ForwardBundleEntry& entry : bundle->items()) {
        const model::MessageSender& sender = entry.sender();
        // The initial below is cut from this same name, so the two agree; an empty name gives an
        // empty initial.
        const QString name = _repository->userName(sender.id, sender.displayName);
        QString media;
        if (const auto& attachment = entry.attachment()) {
            media = model::safeMessagePreview(QString(), attachment);
            // Images and videos show the preview alone; any other attachment adds its file name
            // after a space.
            if (!attachment->isImage() && !attachment->isVideo()) {
                media += u' ' + attachment->name();
            }
        }
        rows.append(
            QVariantMap{{QStringLiteral("sender"), name},
                        {QStringLiteral("initial"), name.left(1)},
                        {QStringLiteral("text"), entry.body()},
                        {QStringLiteral("media"), media},
                        {QStringLiteral("reply"), entry.reply() ? entry.reply()->preview() : QString()},
                        {QStringLiteral("time"), entryTime(entry.createdAt())},
                        {QStringLiteral("mine"), me && sender.id == *me}});
    }
    return rows;
}

}  // namespace corvena::ui
