// One signed-in account against the local test server, with other users whose
// memberships the server knows, for the badge tests.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <vector>

#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "ui/shell/routes.h"

namespace corvena::apitest {

class MembershipBadgeTest : public ApiServerTest {
protected:
    using Repository = repository::server::ApiSocialRepository;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        meId = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("me.json")));
        reopenRepository();
    }
    // A fresh repository of the account, which loads what the server holds now.
    void reopenRepository() {
        repo.reset();
        auto client = api::RuvexApiClient::create(server->state().createSession(meId).token,
                                                  server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = repoTimers;
        settings.realtime.timers = repoTimers;
        repo = std::make_unique<Repository>(
            client, api::ApiUser(api::ApiUser::Fields{meId, "tester", "测试者"}), *preferences, settings);
        run(repo->loadFuture());
    }
    void TearDown() override {
        repo.reset();
        ApiServerTest::TearDown();
    }

    // A user with a membership ending `days` from now (negative: ended).
    QString addMember(const QString& handle, const QString& tier, qint64 days = 30) {
        const QString id = server->state().addUser(handle, handle).id;
        server->state().setMembership(id, tier, QDateTime::currentDateTimeUtc().addDays(days));
        return id;
    }
    std::size_t badgeRequests() const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path.startsWith(QStringLiteral("/v1/membership/users/")) ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString meId;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> repoTimers = std::make_shared<ManualTimers>();
    std::unique_ptr<Repository> repo;
};

// The payment routes over `navigator`, with the checkout gateway and a browser that
// keeps every address it opens in `opened`.
inline ui::PaymentRoutesServices paymentRoutes(ui::Navigator& navigator, ui::AppNotice& notices,
                                               const QString& gateway, std::vector<QUrl>& opened) {
    ui::PaymentRoutesServices services;
    services.navigator = &navigator;
    services.notices = &notices;
    services.gatewayHost = gateway;
    services.openUrl = [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    return services;
}

}  // namespace corvena::apitest
