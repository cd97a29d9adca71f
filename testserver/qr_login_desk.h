#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace corvena::testserver {

class TestServer;

// The service's side of desktop QR sign-in: challenges with a poll token for
// the desktop that waits and a scan token for the phone that confirms, and an
// optional stand-in phone that approves every new challenge by itself.
class QrLoginDesk : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // How long a challenge can be scanned.
    static constexpr std::chrono::seconds kLifetime{120};

    // The desk of a test server, made on first use.
    static QrLoginDesk& of(TestServer& server);

    struct Challenge {
        QString id;         // lower-case version-4 UUID
        QString pollToken;  // 43 characters of URL-safe base64
        QString scanToken;  // likewise, and only in the QR link
        QString deviceName;
        qint64 createdAtMs = 0;
        qint64 expiresAtMs = 0;
        // "pending", "approved", "denied", "expired" or "consumed".
        QString status = QStringLiteral("pending");
        QString approverId;
    };

    // A new pending challenge; an automatic approval is scheduled when one is set.
    Challenge& start(const QString& deviceName, qint64 nowMs);
    // The challenge with that id, when `token` is its poll or scan token (as asked).
    Challenge* withPollToken(const QString& id, const QString& token, qint64 nowMs);
    Challenge* withScanToken(const QString& id, const QString& token, qint64 nowMs);

    // Every challenge started from now on is approved after `delay`: the
    // first as the first of `userIds`, the next as the second, and once the
    // list is used up as its last. An empty id leaves its code to a real
    // scan. Empty: no more automatic approvals.
    void approveInTurnAs(std::vector<QString> userIds, std::chrono::milliseconds delay);

    // "corvena://qr-login?challenge=…&token=…".
    static QString scanUrl(const Challenge& challenge);

private:
    Challenge* find(const QString& id, qint64 nowMs);

    TestServer& server();

    std::map<QString, Challenge> _challenges;
    struct AutoApproval {
        std::vector<QString> userIds;
        std::chrono::milliseconds delay;
        std::size_t next = 0;
    };
    std::optional<AutoApproval> _autoApproval;
};

}  // namespace corvena::testserver
