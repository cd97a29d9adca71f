// The test server's QR sign-in: what a waiting desktop and a confirming phone
// may do with which token, the lifetime of a code, and the stand-in phone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "test_server.h"

namespace corvena::testserver {
namespace {

// What a request gave back. The status starts at 0, which no HTTP answer has, so an unfilled
// answer cannot pass for a success.
struct Answer {
    int status = 0;
    Json body;
};

// One sign-in attempt, split by who holds what: the desktop keeps the poll token, and the phone
// learns the scan token from the address in the code. The whole answer is kept as well, for checks
// on fields not picked out here.
struct Code {
    QString id;
    QString pollToken;
    QString scanToken;
    Json start;
};

// Plays both sides of a QR sign-in against a server that is called directly, without a socket.
// start() acts as the desktop showing a code, status() as the desktop asking how it stands, and
// phone() as the signed-in phone that previews, approves or denies it. The id and tokens in Code
// tie these calls together. Asking for the status is not a pure read: the first time after an
// approval it hands out the session and uses up the code.
class QrLoginDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>();
        phoneUser = server->state().addUser(QStringLiteral("ann"), QStringLiteral("Ann")).id;
        phoneToken = server->state().createSession(phoneUser).token;
    }

    Answer post(const QString& path, const Json& body, const QString& token = {}) {
        ServerRequest request;
        request.method = "POST";
        request.path = path;
        request.target = path;
        request.body = QByteArray::fromStdString(body.dump());
        request.headers = {{"content-type", "application/json"}};
        // Without a token the header is left out altogether, as for the desktop, which is not
        // signed in yet.
        if (!token.isEmpty()) {
            request.headers.append({"authorization", "Bearer " + token.toUtf8()});
        }
        const ServerResponse response = server->handle(request).response;
        // A body that is not JSON becomes a discarded value instead of throwing, so the status can
        // still be checked.
        return {response.status, Json::parse(response.body.toStdString(), nullptr, false)};
    }

    // The blanks around the device name are there to be trimmed; the first test expects "Desk"
    // back. The scan token is taken from the query of the scan address, the one place where the
    // answer carries it. Absent fields become empty strings.
    Code start() {
        const Answer answer = post(QStringLiteral("/v1/auth/qr/login/start"), Json{{"deviceName", " Desk "}});
        EXPECT_EQ(answer.status, 200);
        const QUrlQuery scan(QUrl(QString::fromStdString(answer.body.value("scanUrl", ""))));
        return {QString::fromStdString(answer.body.value("challengeId", "")),
                QString::fromStdString(answer.body.value("pollToken", "")),
                scan.queryItemValue(QStringLiteral("token")), answer.body};
    }

    // Takes the poll token separately from the code, so a test can ask with a wrong one.
    Answer status(const Code& code, const QString& pollToken) {
        return post(QStringLiteral("/v1/auth/qr/login/status"),
                    Json{{"challengeId", code.id.toStdString()}, {"pollToken", pollToken.toStdString()}});
    }
    Answer status(const Code& code) { return status(code, code.pollToken); }

    // The step is the last part of the path: preview, approve or deny. The phone has to prove two
    // things, that it saw the code (scan token) and who it is (session token), and each can be
    // replaced by a test.
    Answer phone(const char* step, const Code& code, const QString& scanToken, const QString& token) {
        return post(QStringLiteral("/v1/auth/qr/login/") + QLatin1String(step),
                    Json{{"challengeId", code.id.toStdString()}, {"scanToken", scanToken.toStdString()}},
                    token);
    }
    Answer phone(const char* step, const Code& code) { return phone(step, code, code.scanToken, phoneToken); }

    std::unique_ptr<TestServer> server;
    QString phoneUser;
    QString phoneToken;
};

TEST_F(QrLoginDeskTest, AStartedCodeHasTwoRandomTokensAndTwoMinutes) {
    const Code code = start();
    const Code other = start();
    // The fixed 4 and the [89ab] are the version and variant marks of a random UUID.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // URL-safe Base64 without padding. At six bits a character, 43 is what 32 bytes need: 256 / 6
    // is 42.67, rounded up.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(uuid.match(code.id).hasMatch()) << code.id.toStdString();
    EXPECT_TRUE(token.match(code.pollToken).hasMatch()) << code.pollToken.toStdString();
    EXPECT_TRUE(token.match(code.scanToken).hasMatch()) << code.scanToken.toStdString();
    EXPECT_NE(code.pollToken, code.scanToken);
    EXPECT_NE(code.pollToken, other.pollToken);
    EXPECT_NE(code.scanToken, other.scanToken);
    EXPECT_EQ(code.start.value("scanUrl", ""), "corvena://qr-login?challenge=" + code.id.toStdString() +
                                                   "&token=" + code.scanToken.toStdString());
    // The scan token is in the scan address but not in a field of its own.
    EXPECT_FALSE(code.start.contains("scanToken"));
    const QDateTime expires =
        QDateTime::fromString(QString::fromStdString(code.start.value("expiresAt", "")), Qt::ISODateWithMs);
    ASSERT_TRUE(expires.isValid());
    EXPECT_EQ(expires.timeSpec(), Qt::UTC);
    // Measured against the real clock, with two seconds of slack either way, so 118 to 122 pass.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(expires), 120, 2);
    EXPECT_EQ(status(code).body.value("status", ""), "pending");
    EXPECT_EQ(phone("preview", code).body.value("deviceName", ""), "Desk");
}

// Tries every wrong pairing of code and token. A wrong token and an unknown code both read as 404,
// so the answer does not tell whether a code exists.
TEST_F(QrLoginDeskTest, EachSideOnlyGetsInWithItsOwnToken) {
    const Code code = start();
    const Code other = start();
    EXPECT_EQ(status(code, code.scanToken).status, 404);
    EXPECT_EQ(status(code, other.pollToken).status, 404);
    EXPECT_EQ(
        status(Code{QStringLiteral("0b6d7c3e-2f4a-4b1c-9d8e-7f6a5b4c3d2e"), code.pollToken, {}, {}}).status,
        404);
    for (const char* step : {"preview", "approve", "deny"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(phone(step, code, code.pollToken, phoneToken).status, 404);
        // The right scan token without a session gives 401, not 404: here the phone's user is what
        // is absent.
        EXPECT_EQ(phone(step, code, code.scanToken, QString()).status, 401);
    }
    // None of the refused attempts changed the state of the code.
    EXPECT_EQ(status(code).body.value("status", ""), "pending");
}

TEST_F(QrLoginDeskTest, AnApprovalHandsOutOneSessionThenReadsConsumed) {
    const Code code = start();
    EXPECT_EQ(phone("approve", code).status, 200);
    EXPECT_EQ(phone("deny", code).status, 409) << "a decided code takes no second answer";
    // The answer is kept, because the token appears in this one reply only; asking again gives
    // "consumed".
    const Answer approved = status(code);
    EXPECT_EQ(approved.body.value("status", ""), "approved");
    const QString token = QString::fromStdString(approved.body.value("accessToken", ""));
    // Looked up in the server's state, which shows that the token belongs to a real session of the
    // phone's user and not of someone else.
    const auto session = server->state().session(token);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->userId, phoneUser);
    EXPECT_TRUE(approved.body["expiresInSeconds"].is_number_integer());
    EXPECT_EQ(approved.body["user"].value("id", ""), phoneUser.toStdString());
    const Answer later = status(code);
    EXPECT_EQ(later.body.value("status", ""), "consumed");
    EXPECT_FALSE(later.body.contains("accessToken"));

    // A denial needs a fresh code, since the first one is already decided.
    const Code refused = start();
    EXPECT_EQ(phone("deny", refused).status, 200);
    EXPECT_EQ(status(refused).body.value("status", ""), "denied");
}

TEST_F(QrLoginDeskTest, ACodePastItsTwoMinutesIsExpiredForBothSides) {
    const Code code = start();
    // Moves the server's clock one second past the 120 a code lasts, instead of waiting.
    server->setClockSkew(std::chrono::seconds(121));
    EXPECT_EQ(status(code).body.value("status", ""), "expired");
    EXPECT_EQ(phone("approve", code).status, 409);
    // The refused approval did not bring the code back to life.
    EXPECT_EQ(status(code).body.value("status", ""), "expired");
}

TEST_F(QrLoginDeskTest, TheStandInPhoneApprovesEveryNewCode) {
    const Code before = start();
    server->approveQrLoginsAs(phoneUser, std::chrono::milliseconds(0));
    const Code code = start();
    QDeadlineTimer deadline(5000);
    Answer answer;
    // Even with no delay, the approval arrives through the event loop, so events are processed
    // before each poll. The loop has to stop at the first answer that is not pending: one more
    // poll after the approval would read "consumed". The deadline ends it after five seconds.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answer = status(code);
    } while (answer.body.value("status", "") == "pending" && !deadline.hasExpired());
    EXPECT_EQ(answer.body.value("status", ""), "approved");
    EXPECT_EQ(answer.body["user"].value("id", ""), phoneUser.toStdString());
    EXPECT_EQ(status(before).body.value("status", ""), "pending") << "codes from before stay";
}

TEST_F(QrLoginDeskTest, TheStandInPhoneApprovesCodesInTurnAndThenAsTheLast) {
    const QString other = server->state().addUser(QStringLiteral("ben"), QStringLiteral("Ben")).id;
    server->approveQrLoginsInTurnAs({phoneUser, other}, std::chrono::milliseconds(0));
    const Code first = start();
    const Code second = start();
    const Code third = start();
    // Polls a code until it is decided and returns the id of the user whose session it gave, or an
    // empty string if there is none. It works once for each code, as the session token is handed
    // out once.
    const auto signedInAs = [&](const Code& code) {
        QDeadlineTimer deadline(5000);
        Answer answer;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answer = status(code);
        } while (answer.body.value("status", "") == "pending" && !deadline.hasExpired());
        const auto session =
            server->state().session(QString::fromStdString(answer.body.value("accessToken", "")));
        return session ? session->userId : QString();
    };
    // Collected out of order: the order the codes were shown decides.
    EXPECT_EQ(signedInAs(second), other);
    EXPECT_EQ(signedInAs(first), phoneUser);
    EXPECT_EQ(signedInAs(third), other) << "after the list, the last user";
}

TEST_F(QrLoginDeskTest, AnEmptyTurnLeavesItsCodeToAScan) {
    // The first code approves itself; the second and every later one wait.
    server->approveQrLoginsInTurnAs({phoneUser, QString()}, std::chrono::milliseconds(0));
    const Code first = start();
    const Code second = start();
    const Code third = start();
    QDeadlineTimer deadline(5000);
    Answer answer;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answer = status(first);
    } while (answer.body.value("status", "") == "pending" && !deadline.hasExpired());
    EXPECT_EQ(answer.body.value("status", ""), "approved");
    // That nothing happens cannot be waited for, so ten more rounds of the event loop give an
    // unwanted approval the chance to show up before the two codes are checked.
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(status(second).body.value("status", ""), "pending");
    EXPECT_EQ(status(third).body.value("status", ""), "pending");
}

}  // namespace
}  // namespace corvena::testserver
