/*
 * Keeps QR sign-in challenges in memory and moves them from pending to approved or expired. start
 * creates a challenge and may set a timer that approves it; later lookups go through find, which
 * applies expiry on the spot, so no timer is needed for that. The token lookups build on find and
 * hand out pointers into the map, through which callers read and change the status.
 */
#include "qr_login_desk.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <array>

#include "test_server.h"

namespace corvena::testserver {

namespace {

// 32 random bytes as URL-safe base64 without padding: 43 characters.
QString randomToken() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QrLoginDesk& QrLoginDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<QrLoginDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new QrLoginDesk(&server);
}

// The cast holds only for a desk whose parent is a TestServer, as of() makes it.
TestServer& QrLoginDesk::server() {
    return *static_cast<TestServer*>(parent());
}

QrLoginDesk::Challenge& QrLoginDesk::start(const QString& deviceName, qint64 nowMs) {
    Challenge challenge;
    challenge.id = ServerState::newId().toLower();
    challenge.pollToken = randomToken();
    challenge.scanToken = randomToken();
    challenge.deviceName = deviceName;
    challenge.createdAtMs = nowMs;
    // The lifetime is converted from seconds to milliseconds: a start at 1000 expires at 121000.
    challenge.expiresAtMs = nowMs + std::chrono::milliseconds(kLifetime).count();
    const QString id = challenge.id;
    // The map keeps its elements in place, so this reference stays valid when later challenges are
    // added.
    Challenge& stored = _challenges[id] = std::move(challenge);
    if (_autoApproval) {
        // The user is chosen now, in the order the codes are shown, not when the timer fires.
        AutoApproval& approval = *_autoApproval;
        // Clamped to the last entry: with three ids, calls use indexes 0, 1, 2, 2 and so on. The
        // list is not empty here, since approveInTurnAs resets the option for an empty one.
        const QString userId = approval.userIds[std::min(approval.next, approval.userIds.size() - 1)];
        ++approval.next;
        if (userId.isEmpty()) {
            return stored;  // left to a real scan
        }
        // The timer captures the id and looks the challenge up again, so one that expired or was
        // decided meanwhile keeps its status. With the desk as context, the callback is dropped
        // when the desk is destroyed.
        QTimer::singleShot(approval.delay, this, [this, id, userId] {
            if (Challenge* pending = find(id, server().nowMillis());
                pending && pending->status == QLatin1String("pending")) {
                pending->status = QStringLiteral("approved");
                pending->approverId = userId;
            }
        });
    }
    return stored;
}

QrLoginDesk::Challenge* QrLoginDesk::find(const QString& id, qint64 nowMs) {
    const auto found = _challenges.find(id);
    if (found == _challenges.end()) {
        return nullptr;
    }
    Challenge& challenge = found->second;
    // An approval not yet collected is lost with the code's lifetime, too.
    if (nowMs > challenge.expiresAtMs &&
        (challenge.status == QLatin1String("pending") || challenge.status == QLatin1String("approved"))) {
        challenge.status = QStringLiteral("expired");
    }
    return &challenge;
}

// An unknown id and a wrong token both give null, while an expired challenge is still returned, so
// callers must look at its status.
QrLoginDesk::Challenge* QrLoginDesk::withPollToken(const QString& id, const QString& token, qint64 nowMs) {
    Challenge* challenge = find(id, nowMs);
    return challenge && challenge->pollToken == token ? challenge : nullptr;
}

QrLoginDesk::Challenge* QrLoginDesk::withScanToken(const QString& id, const QString& token, qint64 nowMs) {
    Challenge* challenge = find(id, nowMs);
    return challenge && challenge->scanToken == token ? challenge : nullptr;
}

void QrLoginDesk::approveInTurnAs(std::vector<QString> userIds, std::chrono::milliseconds delay) {
    if (userIds.empty()) {
        _autoApproval.reset();
        return;
    }
    // A new list starts again at its first id; approvals already scheduled keep the user chosen
    // for them.
    _autoApproval = AutoApproval{std::move(userIds), delay};
}

QString QrLoginDesk::scanUrl(const Challenge& challenge) {
    return QStringLiteral("corvena://qr-login?challenge=") + challenge.id + QStringLiteral("&token=") +
           challenge.scanToken;
}

}  // namespace corvena::testserver
