// The installed version asked of the host over the window channel.
#include "core/release/installed_version.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/errors.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/api_test_support.h"
#include "support/task_helpers.h"

namespace corvena::release {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::LocalMessengerLink;
using embedding::MethodCall;
using embedding::MethodChannel;
using embedding::MethodResult;

// A host whose window channel answers "installedVersion" as the test says.
class InstalledVersionTest : public ::testing::Test {
protected:
    void answer(std::function<void(MethodResult&)> reply) {
        host.setMethodCallHandler(
            [reply = std::move(reply)](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                if (call.method == "installedVersion" && call.arguments.isNull()) {
                    reply(*result);
                } else {
                    result->notImplemented();
                }
            });
    }

    std::string failureOf() {
        try {
            testing::waitForTask(InstalledVersion::load(link.app()));
        } catch (const FormatException& failure) {
            return failure.what();
        }
        return "loaded";
    }

    LocalMessengerLink link;
    MethodChannel host{link.host(), InstalledVersion::kChannel};
};

TEST_F(InstalledVersionTest, ReadsTheHostsAnswer) {
    for (const EncodableValue& code :
         {EncodableValue(std::int32_t{231}), EncodableValue(std::int64_t{231})}) {
        answer([&](MethodResult& result) {
            result.success(
                EncodableMap{{"versionName", " 2.3.1 "}, {"versionCode", code}, {"packageName", "Corvena"}});
        });
        const InstalledVersion version = testing::waitForTask(InstalledVersion::load(link.app()));
        EXPECT_EQ(version.versionName(), QStringLiteral(" 2.3.1 "));
        EXPECT_EQ(version.versionCode(), 231);
        EXPECT_EQ(version.packageName(), QStringLiteral("Corvena"));
    }
}

TEST_F(InstalledVersionTest, RefusesABadAnswer) {
    const EncodableMap valid{
        {"versionName", "2.3.1"}, {"versionCode", std::int32_t{231}}, {"packageName", "Corvena"}};
    const auto with = [&](const std::string& key, EncodableValue value) {
        EncodableMap changed = valid;
        changed[key] = std::move(value);
        return EncodableValue(changed);
    };
    const auto without = [&](const std::string& key) {
        EncodableMap changed = valid;
        changed.erase(key);
        return EncodableValue(changed);
    };
    const std::pair<const char*, EncodableValue> cases[] = {
        {"blank name", with("versionName", "  \u3000\ufeff")},
        {"empty name", with("versionName", "")},
        {"name as number", with("versionName", std::int32_t{2})},
        {"no name", without("versionName")},
        {"code 0", with("versionCode", std::int32_t{0})},
        {"negative code", with("versionCode", std::int64_t{-1})},
        {"code as float", with("versionCode", 231.0)},
        {"code as text", with("versionCode", "231")},
        {"empty package", with("packageName", "")},
        {"no package", without("packageName")},
        {"empty answer", EncodableValue()},
        {"list answer", EncodableValue(embedding::EncodableList{EncodableValue(valid)})},
    };
    for (const auto& [name, value] : cases) {
        answer([value = value](MethodResult& result) { result.success(value); });
        EXPECT_EQ(failureOf(), InstalledVersion::kInvalid) << name;
    }
}

TEST_F(InstalledVersionTest, PassesTheHostsFailureOn) {
    answer([](MethodResult& result) { result.error("version_resource_unavailable", "no version resource"); });
    try {
        testing::waitForTask(InstalledVersion::load(link.app()));
        ADD_FAILURE() << "loaded";
    } catch (const PlatformException& failure) {
        EXPECT_EQ(failure.code(), "version_resource_unavailable");
    }

    host.setMethodCallHandler({});
    try {
        testing::waitForTask(InstalledVersion::load(link.app()));
        ADD_FAILURE() << "loaded";
    } catch (const PlatformException& failure) {
        EXPECT_EQ(failure.code(), "missing_plugin");
    }
}

// The app's own handler of the window channel (the host's calls to it) stays in place.
TEST_F(InstalledVersionTest, LeavesTheAppsChannelHandlerInPlace) {
    MethodChannel appSide(link.app(), InstalledVersion::kChannel);
    int screenshots = 0;
    appSide.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        screenshots += call.method == "screenshotCopied" ? 1 : 0;
        result->success();
    });
    answer([](MethodResult& result) {
        result.success(EncodableMap{
            {"versionName", "2.3.1"}, {"versionCode", std::int32_t{231}}, {"packageName", "Corvena"}});
    });
    testing::waitForTask(InstalledVersion::load(link.app()));

    bool answered = false;
    host.invokeMethod("screenshotCopied", {}, [&](const embedding::MethodReply& reply) {
        answered = std::holds_alternative<embedding::MethodSuccess>(reply);
    });
    EXPECT_TRUE(apitest::waitUntil([&] { return answered; }));
    EXPECT_EQ(screenshots, 1);
}

}  // namespace
}  // namespace corvena::release
