// A direct chat of @alice and @bob on the in-process test server, and the
// chat page of @alice's signed-in repository drawn offscreen. Tests seed
// the server in `seed` (before the sign-in), then call `signIn` and `show`.
#pragma once

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "media_upload_desk.h"
#include "object_store.h"
#include "support/api_test_support.h"
#include "support/qml_view_harness.h"
#include "support/stored_attachment.h"
#include "support/task_helpers.h"
#include "support/theme_screens.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {

class ChatPageServerTest : public ApiServerTest {
protected:
    static inline const QString kOrigin = QStringLiteral("https://corvena.app");

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        auto& state = server->state();
        alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        chatId = state.addChat(QStringLiteral("direct"), QStringLiteral("Bob"), {alice, bob}).id;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
    }

    // Signs @alice in, opens the chat and waits for its messages.
    void signIn() {
        auto client = api::RuvexApiClient::create(server->state().createSession(alice).token,
                                                  server->httpOrigin(), options(), true);
        repo = std::make_unique<repository::server::ApiSocialRepository>(
            client,
            api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("alice"), QStringLiteral("Alice")}),
            *preferences, repository::server::ApiSocialRepositoryOptions{});
        ASSERT_TRUE(
            waitUntil([&] { return repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        testing::waitForTask(repo->homeLoadFuture());
        scope = std::make_unique<repository::SocialScope>(repo.get());
        ui::AppShellServices services;
        services.scope = scope.get();
        services.linkOrigins = links::LinkOrigins{kOrigin, QString()};
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        shell->selectChatById(chatId);
        testing::waitForTask(repo->loadMessages(chatId));
    }

    // The chat page in an offscreen window.
    void show(QSize size = QSize(760, 900)) {
        harness = std::make_unique<testing::QmlViewHarness>(size);
        if (failOnQmlWarnings) {
            harness->failOnQmlWarnings();
        }
        ui::ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ChatPage.qml")),
                      {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                       {QStringLiteral("chatId"), chatId}});
        QTest::qWait(200);
    }

    // The screen in both themes, as "<name>-light" and "<name>-dark".
    void saveBothThemes(const QString& name) { testing::saveScreensInBothThemes(*harness, theme, name); }

    // A picture of the chat whose bytes the server's content route answers.
    testserver::ServerAttachment storedPicture(QSize size, QColor top, QColor bottom, const QString& name) {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        painter.fillRect(image.rect(), gradient);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return storedAttachment(*server, QStringLiteral("image"), name, QStringLiteral("image/jpeg"), bytes);
    }

    // The items drawn inside `item` (delegates of repeaters included) with this objectName.
    static QList<QQuickItem*> itemsNamed(QQuickItem* item, const QString& name) {
        QList<QQuickItem*> found;
        if (item == nullptr) {
            return found;
        }
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name) {
                found << child;
            }
            found << itemsNamed(child, name);
        }
        return found;
    }

    // GET requests whose path contains `part`.
    std::size_t gets(const QString& part) const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.method == "GET" && request.path.contains(part) ? 1 : 0;
        }
        return count;
    }

    void TearDown() override {
        harness.reset();
        shell.reset();
        scope.reset();
        repo.reset();
        ApiServerTest::TearDown();
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString alice;
    QString bob;
    QString chatId;
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<repository::server::ApiSocialRepository> repo;
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<testing::QmlViewHarness> harness;
    // Set before show: any QML warning of the page fails the test.
    bool failOnQmlWarnings = false;
    QTemporaryDir themeFolder;
    PreferencesStore themePreferences{themeFolder.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
};

}  // namespace corvena::apitest
