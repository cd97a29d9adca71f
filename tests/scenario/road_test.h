#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "scenario_world.h"

// The road a user walks through the real program: the host with its
// application module against the real test server and its demo world, each
// app on a display, session bus and keyring of its own, driven through the
// window by the app's test driver. A step that fails names itself; the whole
// run fails on a crash, an exit other than 0, a QML warning or a sanitizer
// report in an app's stderr.
namespace corvena::testing {

inline bool haveXvfb() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

// A picture worth sending: a sky, a sun and hills.
inline QString writePicture(const QString& path, QColor sky) {
    QImage image(640, 420, QImage::Format_RGB32);
    image.fill(sky);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x6b));
    painter.drawEllipse(QPointF(430, 150), 60, 60);
    painter.setBrush(QColor(0x2f, 0x5d, 0x3a));
    painter.drawPolygon(QPolygonF{{0, 420}, {0, 300}, {180, 220}, {380, 320}, {640, 240}, {640, 420}});
    painter.end();
    return image.save(path, "PNG") ? path : QString();
}

inline QString writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? path : QString();
}

inline QString rowsText(const QJsonArray& rows) {
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
}

inline const QStringList kTimelineRoles{
    QStringLiteral("kind"),      QStringLiteral("messageId"), QStringLiteral("text"),
    QStringLiteral("mine"),      QStringLiteral("failed"),    QStringLiteral("replyId"),
    QStringLiteral("forwarded"), QStringLiteral("tileKind"),  QStringLiteral("systemText"),
    QStringLiteral("mark"),      QStringLiteral("tile")};

// The picture of a message's tile is decoded and shown.
inline bool pictureShown(const QJsonObject& row) {
    return row[QStringLiteral("tile")][QStringLiteral("hasPicture")].toBool();
}

class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXvfb()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(root.isValid());
        shots = qEnvironmentVariable("CORVENA_SCENARIO_SHOTS", root.filePath(QStringLiteral("shots")));
        QDir().mkpath(shots);
        allowed = allowList(qEnvironmentVariable("CORVENA_SOURCE_DIR") +
                            QStringLiteral("/tests/scenario/known_warnings.txt"));
    }

    void TearDown() override {
        // Every app ends cleanly and wrote no fault, also after a failed step.
        for (const auto& app : apps) {
            if (HasFailure()) {
                shoot(*app, QStringLiteral("failed"));
                std::fprintf(stderr, "---- last input to %s ----\n%s\n", qPrintable(app->name()),
                             qPrintable(app->trail().join(QLatin1Char('\n'))));
            }
            const std::optional<int> exit = app->quit();
            const QString errors = app->errors();
            EXPECT_EQ(exit, std::optional<int>(0)) << qPrintable(app->name()) << " did not end cleanly";
            const QStringList faults = faultLines(errors, allowed);
            EXPECT_TRUE(faults.isEmpty()) << qPrintable(app->name()) << " wrote faults:\n"
                                          << qPrintable(faults.join(QLatin1Char('\n')));
            if (HasFailure()) {
                std::fprintf(stderr, "---- stderr of %s ----\n%s\n", qPrintable(app->name()),
                             qPrintable(errors));
            }
        }
        if (HasFailure() && server) {
            std::fprintf(stderr, "---- test server ----\n%s\n", qPrintable(server->log().right(6000)));
        }
        apps.clear();
        server.reset();
    }

    void startServer(const QStringList& flags) {
        server = std::make_unique<DemoServer>(root.path(), QStringList{QStringLiteral("--demo")} + flags);
        ASSERT_TRUE(server->problem().isEmpty()) << qPrintable(server->problem());
    }

    AppUnderTest& startApp(const QString& name) {
        apps.push_back(std::make_unique<AppUnderTest>(root.path(), name, *server));
        return *apps.back();
    }

    void shoot(AppUnderTest& app, const QString& name) {
        // Pictures fade in: the shot is the first that the next one repeats. A screen
        // that never rests (a playing video, a spinner) is taken as it is after a while.
        const QString path =
            shots + QLatin1Char('/') + app.name() + QLatin1Char('-') + name + QStringLiteral(".png");
        QByteArray previous;
        waitUntil(
            [&] {
                if (!app.grab(path)) {
                    return true;
                }
                QFile shot(path);
                const QByteArray picture = shot.open(QIODevice::ReadOnly) ? shot.readAll() : QByteArray();
                const bool resting = !picture.isEmpty() && picture == previous;
                previous = picture;
                return resting;
            },
            3000);
    }

    // One wheel notch over `name`; true once something moved (the item or the
    // content it scrolls), false when nothing did (the end of the page).
    static bool wheel(AppUnderTest& app, const QString& name, int delta) {
        const auto where = [&] {
            return QJsonArray{app.find(name).value(QStringLiteral("rect")),
                              app.property(name, QStringLiteral("contentY"))};
        };
        const QJsonArray before = where();
        app.send({{QStringLiteral("do"), QStringLiteral("wheel")},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("delta"), delta}});
        return waitUntil([&] { return where() != before; }, 2000);
    }

    // Accepts the terms, presses "手机扫码登录" and waits for the server to
    // approve the code, as the phone of the account would.
    void signIn(AppUnderTest& app) {
        ASSERT_TRUE(app.waitShown(QStringLiteral("legal-consent-checkbox"), 90000)) << "no terms to accept";
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-checkbox")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.click(QStringLiteral("legal-consent-accept")));
        ASSERT_TRUE(app.waitEnabled(QStringLiteral("welcome-login"), 30000)) << "no sign-in button";
        ASSERT_TRUE(app.click(QStringLiteral("welcome-login")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("qr-login-page"))) << "no QR code page";
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-list"), 60000)) << "the QR sign-in was not approved";
        // The demo world's official announcement opens once per account, over the shell.
        if (app.waitShown(QStringLiteral("official-announcement-ack"), 15000)) {
            ASSERT_TRUE(app.click(QStringLiteral("official-announcement-ack")));
            ASSERT_TRUE(app.waitHidden(QStringLiteral("official-announcement"), 10000))
                << "the announcement stayed after \"知道了\"";
        }
    }

    // Opens the plaza from the rail (or the compact capsule bar) and gives
    // the name of the feed's list, which is named after the filter it shows;
    // empty when the plaza did not open.
    QString openPlaza(AppUnderTest& app) {
        if (!app.click(app.shown(QStringLiteral("rail-2")) ? QStringLiteral("rail-2")
                                                           : QStringLiteral("capsule-2"))) {
            return {};
        }
        QString list;
        waitUntil(
            [&] {
                for (const char* filter : {"recommended", "all", "following"}) {
                    if (app.shown(QStringLiteral("plaza-feed-") + QLatin1String(filter))) {
                        list = QStringLiteral("plaza-feed-") + QLatin1String(filter);
                    }
                }
                return !list.isEmpty();
            },
            30000);
        return list;
    }

    // The chat in the list whose name is `name`.
    QString chatNamed(AppUnderTest& app, const QString& name) {
        QString id;
        waitUntil(
            [&] {
                for (const QJsonValue& row : app.rows(QStringLiteral("chat-list"),
                                                      {QStringLiteral("chatId"), QStringLiteral("name")})) {
                    if (row[QStringLiteral("name")].toString() == name) {
                        id = row[QStringLiteral("chatId")].toString();
                    }
                }
                return !id.isEmpty();
            },
            30000);
        return id;
    }

    void openChat(AppUnderTest& app, const QString& chatId) {
        ASSERT_FALSE(chatId.isEmpty());
        ASSERT_TRUE(app.click(QStringLiteral("chat-row:") + chatId));
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-page-") + chatId)) << "the chat did not open";
        ASSERT_TRUE(app.waitShown(QStringLiteral("chat-input")));
    }

    // Waits for a timeline row that `match` accepts; an empty object when none came in time.
    QJsonObject waitRow(AppUnderTest& app, const std::function<bool(const QJsonObject&)>& match,
                        int timeoutMs = 60000) {
        QJsonObject found;
        QJsonArray last;
        waitUntil(
            [&] {
                last = app.rows(QStringLiteral("chat-timeline"), kTimelineRoles);
                for (const QJsonValue& row : last) {
                    if (match(row.toObject())) {
                        found = row.toObject();
                        return true;
                    }
                }
                return !app.running();
            },
            timeoutMs);
        if (found.isEmpty()) {
            std::fprintf(stderr, "[%s] timeline:\n%s\n", qPrintable(app.name()), qPrintable(rowsText(last)));
        }
        return found;
    }

    // A message of mine the server took: marked sent (or read), not pending or failed.
    QJsonObject waitSent(AppUnderTest& app, const QString& text, const QString& tileKind = {}) {
        return waitRow(app, [&](const QJsonObject& row) {
            return row[QStringLiteral("kind")] == QStringLiteral("message") &&
                   row[QStringLiteral("mine")].toBool() &&
                   row[QStringLiteral("text")].toString().contains(text) &&
                   (row[QStringLiteral("mark")] == QStringLiteral("sent") ||
                    row[QStringLiteral("mark")] == QStringLiteral("read")) &&
                   (tileKind.isEmpty() || row[QStringLiteral("tileKind")].toString() == tileKind);
        });
    }

    // Scrolls the timeline until the item is on screen.
    // A wheel starts a flick that runs on after it: each look waits until the
    // timeline has come to rest, so that what is shown stays where it is.
    bool reveal(AppUnderTest& app, const QString& name) {
        const QString timeline = QStringLiteral("chat-timeline");
        const auto settled = [&] {
            return waitUntil([&] { return !app.property(timeline, QStringLiteral("moving")).toBool(); },
                             5000);
        };
        for (int turn = 0; turn < 30 && !(settled() && app.shown(name)); ++turn) {
            wheel(app, timeline, 120);
        }
        return settled() && app.shown(name);
    }

    // Opens a message's action menu (a right click on its bubble) and picks the entry `action`.
    void messageAction(AppUnderTest& app, const QString& messageId, const QString& action) {
        const QString bubble = QStringLiteral("bubble-") + messageId;
        // The timeline may move under the pointer (a pin bar comes, an answer
        // arrives): then the bubble is looked for again.
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            clicked = reveal(app, bubble) && app.click(bubble, true);
        }
        ASSERT_TRUE(clicked) << "the message " << qPrintable(messageId) << " is not on screen";
        ASSERT_TRUE(app.waitShown(action, 10000)) << "no " << qPrintable(action) << " in the menu";
        ASSERT_TRUE(app.click(action));
    }

    // Picks an entry of the direct chat's "..." menu.
    void chatMenu(AppUnderTest& app, const QString& entry) {
        ASSERT_TRUE(app.click(QStringLiteral("chat-settings")));
        ASSERT_TRUE(app.waitShown(entry, 10000)) << "no " << qPrintable(entry) << " in the chat's menu";
        ASSERT_TRUE(app.click(entry));
    }

    void sendText(AppUnderTest& app, const QString& text) {
        ASSERT_TRUE(app.click(QStringLiteral("chat-input")));
        ASSERT_TRUE(app.typeText(text));
        ASSERT_TRUE(app.key(QStringLiteral("Return")));
    }

    // Drops files on the chat, types the caption into the preview and sends.
    void sendAttachment(AppUnderTest& app, const QString& file, const QString& caption) {
        ASSERT_TRUE(app.dropFiles(QStringLiteral("chat-drop-target"), {file})) << "the drop was refused";
        ASSERT_TRUE(app.waitShown(QStringLiteral("attachment-preview-caption"), 20000)) << "no preview";
        ASSERT_TRUE(app.waitShown(QStringLiteral("attachment-card-0"), 20000)) << "no card in the preview";
        ASSERT_TRUE(app.click(QStringLiteral("attachment-preview-caption")));
        ASSERT_TRUE(app.typeText(caption));
        EXPECT_EQ(app.text(QStringLiteral("attachment-preview-caption")), caption);
        ASSERT_TRUE(app.click(QStringLiteral("attachment-preview-send")));
        ASSERT_TRUE(app.waitHidden(QStringLiteral("attachment-preview-caption"), 20000));
    }

    QTemporaryDir root;
    QString shots;
    QStringList allowed;
    std::unique_ptr<DemoServer> server;
    std::vector<std::unique_ptr<AppUnderTest>> apps;

    // A group of the tester's, as the server lists it; empty when none has the name.
    QJsonObject groupNamed(const QString& name) {
        const QJsonArray items =
            server->userGet(QStringLiteral("/v1/groups"))[QStringLiteral("items")].toArray();
        for (const QJsonValue& item : items) {
            if (item[QStringLiteral("name")].toString() == name) {
                return item.toObject();
            }
        }
        return {};
    }

    // Scrolls `page` down until `name` is on screen.
    static bool scrollTo(AppUnderTest& app, const QString& page, const QString& name) {
        for (int notch = 0; notch < 20 && !app.shown(name); ++notch) {
            wheel(app, page, -240);
        }
        return app.waitShown(name, 5000);
    }

    // Scrolls `page` to `name` and clicks it.
    static bool reach(AppUnderTest& app, const QString& page, const QString& name) {
        return scrollTo(app, page, name) && app.click(name);
    }

    // Waits for the server to hold what `check` looks for.
    static bool kept(const std::function<bool()>& check) { return waitUntil(check, 15000); }
};

}  // namespace corvena::testing
