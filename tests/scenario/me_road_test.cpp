#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>

#include "road_test.h"

namespace {

using namespace corvena::testing;

class MeRoadTest : public RoadTest {
protected:
    // The account's login sessions as the server holds them.
    int serverSessions() {
        return static_cast<int>(
            server->userGet(QStringLiteral("/v1/auth/sessions"))[QStringLiteral("items")].toArray().size());
    }

    // Accepts the terms and presses "手机扫码登录"; the code is left on screen.
    void showSignInCode(AppUnderTest& app) {
        ASSERT_TRUE(app.waitShown(QStringLiteral("legal-consent-checkbox"), 90000)) << "no terms to accept";
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-checkbox")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("welcome-login"), 30000)) << "no sign-in button";
        ASSERT_TRUE(app.click(QStringLiteral("welcome-login")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("qr-login-code"))) << "no QR code";
    }

    // The window's picture cut to the named item with a white margin around
    // it, as a user crops a screenshot; empty when it could not be written.
    QString cutOut(AppUnderTest& app, const QString& name, const QString& path) {
        const QString whole = path + QStringLiteral(".window.png");
        const QJsonArray rect = app.find(name)[QStringLiteral("rect")].toArray();
        if (rect.size() != 4 || !app.grab(whole)) {
            return {};
        }
        const QImage window(whole);
        const QRect item =
            QRectF(rect[0].toDouble(), rect[1].toDouble(), rect[2].toDouble(), rect[3].toDouble())
                .toAlignedRect();
        QImage picture(item.size() + QSize(48, 48), QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.drawImage(QPoint(24, 24), window.copy(item));
        painter.end();
        return picture.save(path, "PNG") ? path : QString();
    }
};

// The second window's sign-in code, saved as a picture, is dropped on the
// first window's scanner and approved there; the second window signs in to
// the same account, which the server then holds one more session of.
TEST_F(MeRoadTest, TheScannerSignsInAnotherDesktopFromAPicture) {
    // The first code is approved as 林晓; later ones wait for a scan.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins-as"), QStringLiteral("tester,-")}));
    AppUnderTest& phone = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(phone.problem().isEmpty()) << qPrintable(phone.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(phone));
    const int sessionsBefore = serverSessions();
    ASSERT_GT(sessionsBefore, 0) << "the server holds no session of the account";

    AppUnderTest& desktop = startApp(QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.problem().isEmpty()) << qPrintable(desktop.problem());
    ASSERT_NO_FATAL_FAILURE(showSignInCode(desktop));
    // Nobody approves this one by itself.
    pause(4000);
    ASSERT_TRUE(desktop.shown(QStringLiteral("qr-login-code"))) << "the code went away unscanned";
    shoot(desktop, QStringLiteral("1-code"));
    const QString code =
        cutOut(desktop, QStringLiteral("qr-login-code"), root.filePath(QStringLiteral("登录码.png")));
    ASSERT_FALSE(code.isEmpty()) << "the code could not be saved as a picture";

    // "扫一扫" in the me section; the picture goes onto the viewfinder.
    ASSERT_TRUE(phone.click(phone.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                                  : QStringLiteral("capsule-3")));
    ASSERT_TRUE(phone.waitShown(QStringLiteral("my-scan"))) << "the me section did not open";
    ASSERT_TRUE(phone.click(QStringLiteral("my-scan")));
    ASSERT_TRUE(phone.waitShown(QStringLiteral("scan-friend-page"))) << "the scanner did not open";
    ASSERT_TRUE(phone.waitShown(QStringLiteral("scan-drop")));
    ASSERT_TRUE(phone.dropFiles(QStringLiteral("scan-drop"), {code})) << "the drop was refused";
    ASSERT_TRUE(phone.waitShown(QStringLiteral("scan-login-question"), 30000))
        << "the picture's code asked nothing: " << qPrintable(phone.text(QStringLiteral("scan-error")));
    shoot(phone, QStringLiteral("2-question"));
    ASSERT_TRUE(phone.click(QStringLiteral("confirm-dialog-yes")));
    ASSERT_TRUE(phone.waitShown(QStringLiteral("scan-login-approved"), 30000)) << "no approval notice";
    EXPECT_FALSE(phone.shown(QStringLiteral("confirm-dialog-no"))) << "the notice shows a second button";
    shoot(phone, QStringLiteral("3-approved"));
    ASSERT_TRUE(phone.click(QStringLiteral("confirm-dialog-yes")));
    ASSERT_TRUE(phone.waitHidden(QStringLiteral("scan-login-approved"), 10000));

    // The other desktop is signed in to the same account.
    ASSERT_TRUE(desktop.waitShown(QStringLiteral("chat-list"), 60000))
        << "the scanned desktop did not sign in";
    if (desktop.waitShown(QStringLiteral("official-announcement-ack"), 15000)) {
        ASSERT_TRUE(desktop.click(QStringLiteral("official-announcement-ack")));
    }
    EXPECT_FALSE(chatNamed(desktop, QStringLiteral("陈雨")).isEmpty()) << "the desktop has not 林晓's chats";
    EXPECT_TRUE(waitUntil([&] { return serverSessions() == sessionsBefore + 1; }, 20000))
        << "the server holds no new session";
    shoot(desktop, QStringLiteral("4-signed-in"));
}

}  // namespace
