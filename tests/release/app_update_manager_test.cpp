// The mobile package download against a host's update channel on the
// in-process link; the status poll fires by hand.
#include "core/release/app_update_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/errors.h"
#include "core/release/app_update_download.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::release {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::MethodCall;
using embedding::MethodResult;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

AppRelease releaseOf(std::int64_t versionCode) {
    const json::Json answer = {{"configured", true},
                               {"release",
                                {{"versionName", "2.4.0"},
                                 {"versionCode", versionCode},
                                 {"sizeBytes", 52428800},
                                 {"sha256", kDigest},
                                 {"notes", ""},
                                 {"packageName", "app.corvena.android"},
                                 {"publishedAt", "2026-03-01T08:00:00Z"},
                                 {"downloadPath", "/v1/app/releases/android/" + kDigest + ".apk"}}}};
    return *AppRelease::parse(answer, QStringLiteral("https://api.example.com"),
                              QStringLiteral("app.corvena.android"));
}

// A host whose update channel answers "downloadStatus" with `status` and
// fails the methods named in `failures`.
class AppUpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            calls.push_back(call);
            if (const auto failure = failures.find(call.method); failure != failures.end()) {
                result->error(failure->second, "the host refused");
            } else if (call.method == "downloadStatus") {
                result->success(status);
            } else {
                result->success();
            }
        });
        QObject::connect(&manager, &AppUpdateManager::changed, [this] { ++notified; });
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const MethodCall& call : calls) {
            names.push_back(call.method);
        }
        return names;
    }

    // Fires the running poll once and waits for its answer.
    void poll() {
        timers->fireOnly(AppUpdateManager::kPollInterval);
        ASSERT_TRUE(manager.refreshing());
        ASSERT_TRUE(apitest::waitUntil([this] { return !manager.refreshing(); }));
    }

    template <typename T>
    static T run(QCoro::Task<T> task) {
        return testing::waitForTask(std::move(task));
    }

    embedding::LocalMessengerLink link;
    embedding::MethodChannel host{link.host(), AppUpdateDownload::kChannel};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    AppUpdateManager manager{link.app(), timers};
    std::vector<MethodCall> calls;
    EncodableValue status;
    std::map<std::string, std::string> failures;
    int notified = 0;
};

TEST_F(AppUpdateManagerTest, StartsThePollAndStopsItWhenThePackageIsReady) {
    status = EncodableMap{
        {"state", "downloading"}, {"received", std::int32_t{1048576}}, {"total", std::int64_t{52428800}}};
    run(manager.start(releaseOf(240)));

    ASSERT_EQ(methods(), (std::vector<std::string>{"startDownload", "downloadStatus"}));
    EXPECT_EQ(calls[0].arguments,
              EncodableValue(
                  EncodableMap{{"version", std::int32_t{240}},
                               {"url", "https://api.example.com/v1/app/releases/android/" + kDigest + ".apk"},
                               {"size", std::int32_t{52428800}},
                               {"sha256", kDigest}}));
    EXPECT_EQ(calls[1].arguments, EncodableValue(EncodableMap{{"version", std::int32_t{240}}}));
    EXPECT_EQ(manager.state(), AppUpdateState::downloading);
    EXPECT_EQ(manager.received(), 1048576);
    EXPECT_EQ(manager.total(), 52428800);
    EXPECT_TRUE(manager.polling());

    status = EncodableMap{{"state", "ready"},
                          {"received", 52428800.0},
                          {"total", std::int32_t{52428800}},
                          {"path", "/data/update/2.4.0.apk"}};
    poll();
    EXPECT_EQ(manager.state(), AppUpdateState::ready);
    EXPECT_EQ(manager.received(), 52428800);
    EXPECT_EQ(manager.path(), QStringLiteral("/data/update/2.4.0.apk"));
    EXPECT_FALSE(manager.polling());
    EXPECT_TRUE(timers->live().empty());

    // A ready version is not downloaded again; it is installed from its file.
    run(manager.start(releaseOf(240)));
    run(manager.install());
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].method, "install");
    EXPECT_EQ(calls[3].arguments, EncodableValue(EncodableMap{{"path", "/data/update/2.4.0.apk"}}));
}

TEST_F(AppUpdateManagerTest, StatusAnswersAndWhenTheyNotify) {
    status =
        EncodableMap{{"state", "downloading"}, {"received", std::int32_t{10}}, {"total", std::int32_t{100}}};
    run(manager.start(releaseOf(240)));

    // Nothing new: the numbers stay, and nobody is told.
    notified = 0;
    status = EncodableMap{{"state", "downloading"}};
    poll();
    EXPECT_EQ(manager.received(), 10);
    EXPECT_EQ(manager.total(), 100);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(manager.polling());

    // A state the app does not know reads as idle and ends the poll.
    status = EncodableMap{{"state", "paused"}, {"received", std::int32_t{20}}, {"error", "network lost"}};
    poll();
    EXPECT_EQ(manager.state(), AppUpdateState::idle);
    EXPECT_EQ(manager.received(), 20);
    EXPECT_EQ(manager.total(), 100);
    EXPECT_EQ(manager.error(), QStringLiteral("network lost"));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(manager.polling());

    // No answer at all is idle too; the texts go, the numbers stay.
    status = EncodableValue();
    run(manager.refresh());
    EXPECT_EQ(manager.state(), AppUpdateState::idle);
    EXPECT_FALSE(manager.error().has_value());
    EXPECT_EQ(manager.received(), 20);
    EXPECT_EQ(notified, 2);

    status = EncodableMap{{"state", "failed"}, {"error", "checksum mismatch"}};
    run(manager.refresh());
    EXPECT_EQ(manager.state(), AppUpdateState::failed);
    EXPECT_EQ(manager.error(), QStringLiteral("checksum mismatch"));
}

TEST_F(AppUpdateManagerTest, CancelStopsTheDownloadOrPassesTheHostsFailureOn) {
    status =
        EncodableMap{{"state", "downloading"}, {"received", std::int32_t{10}}, {"total", std::int32_t{100}}};
    run(manager.cancel());
    EXPECT_TRUE(calls.empty()) << "nothing to cancel without a release";

    run(manager.start(releaseOf(240)));
    failures["cancelDownload"] = "busy";
    EXPECT_THROW(run(manager.cancel()), PlatformException);
    EXPECT_EQ(manager.state(), AppUpdateState::downloading);
    EXPECT_EQ(manager.received(), 10);

    failures.clear();
    run(manager.cancel());
    EXPECT_EQ(calls.back().method, "cancelDownload");
    EXPECT_EQ(calls.back().arguments, EncodableValue(EncodableMap{{"version", std::int32_t{240}}}));
    EXPECT_EQ(manager.state(), AppUpdateState::idle);
    EXPECT_EQ(manager.received(), 0);
    EXPECT_FALSE(manager.path().has_value());
    EXPECT_FALSE(manager.polling());

    // A cancelled download starts again.
    run(manager.start(releaseOf(240)));
    EXPECT_EQ(calls.back().method, "downloadStatus");
    EXPECT_EQ(manager.state(), AppUpdateState::downloading);
}

TEST_F(AppUpdateManagerTest, AFailingHostTurnsTheDownloadToFailed) {
    failures["downloadStatus"] = "io";
    run(manager.start(releaseOf(240)));
    EXPECT_EQ(manager.state(), AppUpdateState::failed);
    EXPECT_EQ(manager.error(), QStringLiteral("io: the host refused"));
    EXPECT_FALSE(manager.polling());

    // Failed is no reason to keep the same version from starting again.
    failures.clear();
    status = EncodableMap{{"state", "downloading"}};
    run(manager.start(releaseOf(240)));
    EXPECT_EQ(manager.state(), AppUpdateState::downloading);
    EXPECT_FALSE(manager.error().has_value());
    EXPECT_EQ(manager.total(), 52428800) << "the release's size until the host knows better";
}

// The desktop host has no update channel: every call fails.
TEST_F(AppUpdateManagerTest, WithoutAHostEveryCallFails) {
    host.setMethodCallHandler({});
    run(manager.start(releaseOf(240)));
    EXPECT_EQ(manager.state(), AppUpdateState::failed);
    EXPECT_EQ(
        manager.error(),
        QStringLiteral(
            "missing_plugin: No implementation found for method startDownload on channel ruvex/update"));
    EXPECT_FALSE(manager.polling());

    run(manager.refresh());
    EXPECT_EQ(manager.state(), AppUpdateState::failed);
    EXPECT_TRUE(manager.error()->contains(QStringLiteral("downloadStatus")));

    try {
        run(manager.cancel());
        ADD_FAILURE() << "cancelled";
    } catch (const PlatformException& failure) {
        EXPECT_EQ(failure.code(), "missing_plugin");
    }
    EXPECT_EQ(manager.state(), AppUpdateState::failed);
    EXPECT_THROW(run(AppUpdateDownload::install(link.app(), QStringLiteral("/tmp/x.apk"))),
                 PlatformException);

    notified = 0;
    manager.minimize();
    EXPECT_TRUE(manager.minimized());
    manager.restore();
    EXPECT_FALSE(manager.minimized());
    EXPECT_EQ(notified, 2);
}

}  // namespace
}  // namespace corvena::release
