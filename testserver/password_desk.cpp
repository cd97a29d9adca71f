/*
 * Stores account passwords as salted digests and backs a password change with a mailed code and a
 * short-lived token. A change runs in order: mailCode opens a request, verify trades its code for
 * a token, holds tests that token, and spend ends it. The three maps behind this live in memory,
 * so they last only as long as the desk.
 */
#include "password_desk.h"

#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// The size must be a multiple of 4, because the buffer is filled as 32-bit words: 16 bytes take 4
// words, and a remainder would stay uninitialized.
QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

}  // namespace

PasswordDesk& PasswordDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<PasswordDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    // The server becomes the parent, so the next lookup finds this desk and the server deletes it.
    return *new PasswordDesk(&server);
}

QByteArray PasswordDesk::derive(const QString& password, const QByteArray& salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, 4096, 32);
}

void PasswordDesk::setPassword(const QString& userId, const QString& password) {
    const QByteArray salt = randomBytes(16);
    _digests[userId] = Digest{salt, derive(password, salt)};
}

bool PasswordDesk::checks(const QString& userId, const QString& password) const {
    const auto found = _digests.find(userId);
    if (found == _digests.end()) {
        return false;
    }
    const QByteArray hash = derive(password, found->second.salt);
    return hash.size() == found->second.hash.size() &&
           CRYPTO_memcmp(hash.constData(), found->second.hash.constData(), std::size_t(hash.size())) == 0;
}

QString PasswordDesk::mailCode(const QString& userId) {
    const QString requestId = ServerState::newId();
    // The bound is exclusive, so codes run from 000000 to 999999; a draw of 42 is padded to
    // "000042".
    const QString code =
        QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    _mailed[requestId] = Mailed{userId, code};
    return requestId;
}

std::optional<QString> PasswordDesk::mailedCode(const QString& requestId) const {
    const auto found = _mailed.find(requestId);
    return found == _mailed.end() ? std::nullopt : std::optional<QString>(found->second.code);
}

std::optional<QString> PasswordDesk::verify(const QString& userId, const QString& requestId,
                                            const QString& code) {
    const auto found = _mailed.find(requestId);
    if (found == _mailed.end() || found->second.userId != userId || found->second.code != code) {
        return std::nullopt;
    }
    // Erased before the token is made, so one request yields at most one token; a failed attempt
    // above leaves the request in place.
    _mailed.erase(found);
    const QString token = QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    _tokens[token] = Token{userId, QDateTime::currentDateTimeUtc().addSecs(tokenLifetimeSeconds)};
    return token;
}

bool PasswordDesk::holds(const QString& userId, const QString& token) const {
    const auto found = _tokens.find(token);
    return found != _tokens.end() && found->second.userId == userId &&
           found->second.expiresAt > QDateTime::currentDateTimeUtc();
}

}  // namespace corvena::testserver
