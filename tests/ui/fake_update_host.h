/*
 * Supplies sample releases and a scripted update host for tests of the app update manager.
 * FakeUpdateHost puts the manager on one end of a messenger link and a method handler on the
 * other. A call from the manager crosses the link, is recorded in `calls`, and is answered from
 * `failures` or `status` as they stand at that moment, so a test changes those fields between
 * calls to move the story on.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/release/app_release.h"
#include "core/release/app_update_download.h"
#include "core/release/app_update_manager.h"
#include "core/release/installed_version.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "support/realtime_test_timers.h"

namespace corvena::ui::testing {

// A mobile release of version `versionCode`; `extra` fields replace or add to the manifest's.
inline release::AppRelease mobileRelease(std::int64_t versionCode,
                                         const json::Json& extra = json::Json::object()) {
    // 64 hex digits, the length of a SHA-256. It also forms the download path, so a test that
    // replaces "sha256" through `extra` leaves the path on this digest unless it replaces that
    // too.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The name follows the code: 241 gives "2.4.1" and 250 gives "2.4.10". Codes below 240 would
    // put a minus sign in the name.
    json::Json fields = {
        {"versionName", "2.4." + std::to_string(versionCode - 240)},
        {"versionCode", versionCode},
        {"sizeBytes", 52428800},
        {"sha256", digest},
        {"notes", "修复了消息偶尔重复显示的问题\n聊天列表滚动更流畅\n新增深色模式下的图片查看器"},
        {"packageName", "app.corvena.android"},
        {"publishedAt", "2026-03-01T08:00:00Z"},
        {"downloadPath", "/v1/app/releases/android/" + digest + ".apk"}};
    fields.update(extra);
    // The result is dereferenced unchecked, so `extra` has to leave a manifest that parse()
    // accepts.
    return *release::AppRelease::parse(json::Json{{"configured", true}, {"release", fields}},
                                       QStringLiteral("https://api.example.com"),
                                       QStringLiteral("app.corvena.android"));
}

// The name stays "2.3.0" whatever the code, so the code is what tells two installed versions
// apart.
inline release::InstalledVersion installedVersion(std::int32_t versionCode) {
    return release::InstalledVersion::fromChannelValue(embedding::EncodableMap{
        {"versionName", "2.3.0"}, {"versionCode", versionCode}, {"packageName", "app.corvena.android"}});
}

// The app's messenger, a host whose update channel answers "downloadStatus"
// with `status` and fails the methods named in `failures`, and the update
// manager on them with hand-fired timers.
struct FakeUpdateHost {
    FakeUpdateHost() {
        // The handler captures `this`, so the object must stay at one address while it is
        // installed.
        host.setMethodCallHandler(
            [this](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
                calls.push_back(call.method);
                // Looked up first, so an entry for "downloadStatus" wins over `status`. The key is
                // the method and the value the error code.
                if (const auto failure = failures.find(call.method); failure != failures.end()) {
                    result->error(failure->second, "the host refused");
                } else if (call.method == "downloadStatus") {
                    result->success(status);
                } else {
                    result->success();
                }
            });
    }

    // The desktop's host: nobody answers the update channel.
    void leave() { host.setMethodCallHandler({}); }

    void downloading(std::int64_t received, std::int64_t total) {
        status = embedding::EncodableMap{{"state", "downloading"}, {"received", received}, {"total", total}};
    }

    // Declared first because the channel and the manager are constructed from its two ends.
    embedding::LocalMessengerLink link;
    embedding::MethodChannel host{link.host(), release::AppUpdateDownload::kChannel};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    release::AppUpdateManager manager{link.app(), timers};
    std::vector<std::string> calls;
    embedding::EncodableValue status;
    std::map<std::string, std::string> failures;
};

}  // namespace corvena::ui::testing
