/*
 * Prepares encryption details for display and passes the chat page's encryption requests to the
 * repository. The text helpers shorten or group ids and keys and turn exceptions into messages.
 * The two commands throw when the repository is gone, while the query for pending changes returns
 * an empty list, so a view can still ask during shutdown.
 */
#include "ui/chat/chat_encryption.h"

#include <QRegularExpression>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

QString formatOlmIdentityKey(const QString& key) {
    QString compact;
    // Spaces are removed first, so a key that is already grouped comes out the same.
    for (const QChar c : key) {
        if (!c.isSpace()) {
            compact.append(c);
        }
    }
    QStringList groups;
    // The last group takes what is left: 20 characters give groups of 8, 8 and 4.
    for (qsizetype at = 0; at < compact.size(); at += 8) {
        groups << compact.mid(at, 8);
    }
    return groups.join(u' ');
}

QString shortOlmDeviceId(const QString& id) {
    const QString trimmed = id.trimmed();
    // The short form has 9 + 1 + 7 = 17 characters, so ids of up to 18 are shown whole.
    if (trimmed.size() <= 18) {
        return trimmed;
    }
    return trimmed.left(9) + QChar(0x2026) + trimmed.right(7);
}

QString encryptionFailureText(const std::exception& failure) {
    // The first matching type decides the text. API and transport failures show their own message
    // unprefixed, and an unknown type gets the general text at the end.
    if (const auto* api = dynamic_cast<const api::ApiException*>(&failure)) {
        return api->message();
    }
    if (const auto* transport = dynamic_cast<const api::ApiTransportException*>(&failure)) {
        return transport->message();
    }
    if (dynamic_cast<const StateException*>(&failure) != nullptr) {
        return QStringLiteral("本机加密设备初始化失败：") + QString::fromUtf8(failure.what());
    }
    if (dynamic_cast<const FormatException*>(&failure) != nullptr) {
        return QStringLiteral("本机加密设备数据无效：") + QString::fromUtf8(failure.what());
    }
    if (const auto* platform = dynamic_cast<const PlatformException*>(&failure)) {
        // what() reads "<code>: <message>", or the code alone.
        const QString code = QString::fromStdString(platform->code());
        const QString what = QString::fromUtf8(platform->what());
        const QString prefix = code + QStringLiteral(": ");
        // Code "locked" with "locked: no keyring" gives "no keyring"; with "locked" alone the
        // message stays empty and the code is shown instead.
        const QString message = what.startsWith(prefix) ? what.mid(prefix.size()) : QString();
        return QStringLiteral("系统安全存储初始化失败：") + (message.isEmpty() ? code : message);
    }
    return QStringLiteral("加密状态更新失败，请稍后重试");
}

// Not a screen object: a service the chat page holds and outlives.
QCoro::Task<void> RepositoryChatEncryption::setChatEncryption(QString chatId, bool enabled) {
    // Thrown inside a coroutine, so the caller meets the exception when awaiting the task, not at
    // the call.
    if (!_repository) {
        throw StateException("Repository is disposed");
    }
    auto switching = _repository->setChatEncryption(std::move(chatId), enabled);
    co_await std::move(switching);
}

QList<PendingIdentityChange> RepositoryChatEncryption::pendingIdentityChanges(const QString& chatId) const {
    QList<PendingIdentityChange> changes;
    if (!_repository || _repository->isDisposed()) {
        return changes;
    }
    for (const repository::OlmPendingIdentityChange& change :
         _repository->pendingOlmIdentityChangesForChat(chatId)) {
        // Filled by position: the order must follow the fields of PendingIdentityChange, as
        // swapping two values of the same type would still compile.
        changes.append(
            {change.userId, change.deviceRowId, change.deviceId, change.previousKey, change.newKey});
    }
    return changes;
}

// Not a screen object: a service the chat page holds and outlives.
QCoro::Task<void> RepositoryChatEncryption::acceptIdentityChange(QString chatId,
                                                                 PendingIdentityChange change) {
    if (!_repository) {
        throw StateException("Repository is disposed");
    }
    // Hands back both keys from the listed change, so the repository is told exactly which
    // replacement the user accepted.
    auto accepting = _repository->acceptOlmIdentityChange(
        std::move(chatId),
        repository::OlmPendingIdentityChange{change.userId, change.deviceRowId, change.deviceId,
                                             change.previousKey, change.newKey});
    co_await std::move(accepting);
}

}  // namespace corvena::ui
