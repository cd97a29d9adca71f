#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <exception>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// A device of a chat's peer (or of the user) whose end-to-end identity key
// changed and waits for the user's review.
struct PendingIdentityChange {
    QString userId;
    QString deviceRowId;
    QString deviceId;
    QString previousKey;
    QString newKey;

    bool operator==(const PendingIdentityChange&) const = default;
};

// The encryption controls' link to the end-to-end layer of the account:
// switching a direct chat's mode and accepting a changed identity. The
// end-to-end subsystem provides it; without one the controls stay hidden.
class ChatEncryptionService {
public:
    virtual ~ChatEncryptionService() = default;
    virtual QCoro::Task<void> setChatEncryption(QString chatId, bool enabled) = 0;
    virtual QList<PendingIdentityChange> pendingIdentityChanges(const QString& chatId) const = 0;
    virtual QCoro::Task<void> acceptIdentityChange(QString chatId, PendingIdentityChange change) = 0;
};

// The service over the account's own repository: its encryption mode, its
// pending identity changes and their confirmation.
class RepositoryChatEncryption final : public ChatEncryptionService {
public:
    explicit RepositoryChatEncryption(repository::SocialRepository* repository) : _repository(repository) {}
    QCoro::Task<void> setChatEncryption(QString chatId, bool enabled) override;
    QList<PendingIdentityChange> pendingIdentityChanges(const QString& chatId) const override;
    QCoro::Task<void> acceptIdentityChange(QString chatId, PendingIdentityChange change) override;

private:
    QPointer<repository::SocialRepository> _repository;
};

// Groups of eight characters without white space: "abcdefgh ijklmnop qrst".
QString formatOlmIdentityKey(const QString& key);
// Up to 18 characters whole, else the first 9, "…" and the last 7.
QString shortOlmDeviceId(const QString& id);
// What a failed switch shows, by the failure's kind.
QString encryptionFailureText(const std::exception& failure);

}  // namespace corvena::ui
