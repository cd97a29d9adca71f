#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

namespace corvena::testserver {

class TestServer;

// The service's side of account passwords: a salted PBKDF2 digest per user
// (never the password itself), the e-mail codes it mailed for a password
// change and the verification tokens it issued for them.
class PasswordDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The desk of a test server, made on first use.
    static PasswordDesk& of(TestServer& server);

    void setPassword(const QString& userId, const QString& password);
    // False for a user who has no password.
    bool checks(const QString& userId, const QString& password) const;

    // A new request with a fresh six-digit code "mailed" to the user.
    QString mailCode(const QString& userId);
    // The code of a mailed request, as the user's mailbox would show it.
    std::optional<QString> mailedCode(const QString& requestId) const;
    // A token for a request of this user whose code matches; the request is used up.
    std::optional<QString> verify(const QString& userId, const QString& requestId, const QString& code);
    // Whether the token is live and was issued to this user.
    bool holds(const QString& userId, const QString& token) const;
    // A token is good for one change.
    void spend(const QString& token) { _tokens.erase(token); }

    // Whether a change needs a verification token.
    bool verificationRequired = true;
    // Whether the server's log shows each mailed code (the demo's mailbox).
    bool printsMailedCodes = false;
    int cooldownSeconds = 60;
    qint64 tokenLifetimeSeconds = 600;

private:
    struct Digest {
        QByteArray salt;
        QByteArray hash;
    };
    struct Mailed {
        QString userId;
        QString code;
    };
    struct Token {
        QString userId;
        QDateTime expiresAt;  // UTC
    };

    static QByteArray derive(const QString& password, const QByteArray& salt);

    std::map<QString, Digest> _digests;  // by user id
    std::map<QString, Mailed> _mailed;   // by request id
    std::map<QString, Token> _tokens;    // by token
};

}  // namespace corvena::testserver
