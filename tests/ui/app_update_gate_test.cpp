// The entry gate's update branch without a window: what it offers, what the
// screen and the bubble show, and the download it mirrors.
#include "ui/entry/app_update_gate.h"

#include <gtest/gtest.h>

#include "fake_update_host.h"
#include "support/task_helpers.h"

namespace corvena::ui {
namespace {

using release::AppUpdateState;
using testing::installedVersion;
using testing::mobileRelease;

// The fake host's scripted status and failures decide what the manager learns, and the gate is
// checked for what it makes of that. Changing the script alone shows nothing until the manager
// asks the host again.
class AppUpdateGateTest : public ::testing::Test {
protected:
    template <typename Task>
    static auto run(Task task) {
        return corvena::testing::waitForTask(std::move(task));
    }

    // Declared before the gate, which works on fake.manager and so has to be destroyed first.
    testing::FakeUpdateHost fake;
    int rechecks = 0;
    AppUpdateGate gate{fake.manager, [this] { ++rechecks; }};
};

TEST_F(AppUpdateGateTest, NothingIsOfferedWithoutAReleaseAndAnInstalledVersion) {
    EXPECT_FALSE(gate.offered());
    EXPECT_FALSE(gate.screenVisible());
    EXPECT_FALSE(gate.bubbleVisible());
    // Without an installed version there is nothing to compare 240 with, so it is not offered.
    gate.setRelease(mobileRelease(240), std::nullopt);
    EXPECT_FALSE(gate.offered());
    EXPECT_FALSE(gate.required());
    gate.setRelease(mobileRelease(240), installedVersion(240));
    EXPECT_FALSE(gate.screenVisible()) << "the installed version is the release";
}

// Putting off is remembered by version code: later() stores 240, so setting 240 again stays
// hidden, while 241 differs from the stored code and brings the screen back.
TEST_F(AppUpdateGateTest, PuttingOffHidesTheScreenUntilAnotherVersionArrives) {
    gate.setRelease(mobileRelease(240), installedVersion(230));
    EXPECT_TRUE(gate.offered());
    EXPECT_FALSE(gate.required());
    EXPECT_TRUE(gate.screenVisible());
    EXPECT_EQ(gate.title(), QStringLiteral("发现新版本"));
    EXPECT_EQ(gate.versionsText(), QStringLiteral("当前版本：2.3.0 (230)\n更新版本：2.4.0 (240)"));
    EXPECT_EQ(gate.sizeText(), QStringLiteral("安装包 50.0 MB"));
    EXPECT_TRUE(gate.notesVisible());
    EXPECT_TRUE(gate.canPutOff());

    gate.later();
    EXPECT_EQ(gate.skippedVersionCode(), 240);
    EXPECT_FALSE(gate.offered());
    EXPECT_FALSE(gate.screenVisible());
    gate.setRelease(mobileRelease(240), installedVersion(230));
    EXPECT_FALSE(gate.screenVisible()) << "the same version stays put off";
    gate.setRelease(mobileRelease(241), installedVersion(230));
    EXPECT_TRUE(gate.screenVisible());

    // Notes made up only of spaces and line breaks count as no notes.
    gate.setRelease(mobileRelease(241, {{"notes", " \n "}}), installedVersion(230));
    EXPECT_FALSE(gate.notesVisible());
}

TEST_F(AppUpdateGateTest, ARequiredReleaseCannotBeMinimisedOrPutOff) {
    gate.setRelease(mobileRelease(240, {{"forceUpdate", true}}), installedVersion(230));
    EXPECT_TRUE(gate.required());
    EXPECT_EQ(gate.title(), QStringLiteral("需要更新才能继续使用"));
    EXPECT_FALSE(gate.canPutOff());
    EXPECT_FALSE(gate.canMinimize());

    // The ways out are called directly, without a button in between, so the gate itself has to
    // refuse them. A skipped version code of 0 means that nothing was put off.
    gate.later();
    gate.minimize();
    gate.back();
    EXPECT_EQ(gate.skippedVersionCode(), 0);
    EXPECT_FALSE(fake.manager.minimized());
    EXPECT_TRUE(gate.screenVisible());

    // Even folded elsewhere, a required update keeps its screen and no bubble.
    fake.manager.minimize();
    EXPECT_TRUE(gate.minimized());
    EXPECT_TRUE(gate.screenVisible());
    EXPECT_FALSE(gate.bubbleVisible());
}

// The desktop: the host has no update channel.
TEST_F(AppUpdateGateTest, ADownloadWithoutAHostShowsTheHostsFailure) {
    // Takes the fake off the channel, so a call ends in missing_plugin instead of an answer.
    fake.leave();
    gate.setRelease(mobileRelease(240), installedVersion(230));
    run(gate._download());
    EXPECT_EQ(fake.manager.state(), AppUpdateState::failed);
    EXPECT_FALSE(gate.downloading());
    EXPECT_TRUE(gate.error().startsWith(QStringLiteral("missing_plugin: ")));
    EXPECT_EQ(gate.downloadText(), QStringLiteral("下载更新"));
    EXPECT_EQ(gate.bubbleText(), QStringLiteral("下载异常，点击重试"));
    EXPECT_TRUE(gate.screenVisible());

    // Cancelling meets the same missing host, and the error now names the cancel call.
    run(gate.cancelDownload());
    EXPECT_TRUE(gate.error().contains(QStringLiteral("cancelDownload")));
}

TEST_F(AppUpdateGateTest, DownloadMirrorsTheManagerAndInstallsWhenReady) {
    gate.setRelease(mobileRelease(240), installedVersion(230));
    EXPECT_FALSE(gate.progressKnown());
    EXPECT_TRUE(gate.percentText().isEmpty());
    // A megabyte is 1048576 bytes here: 13107200 is 12.5 MB and 52428800 is 50.0 MB, which gives
    // 25.0%. The status is scripted before _download() so that the manager finds it when it asks.
    fake.downloading(13107200, 52428800);
    run(gate._download());
    EXPECT_TRUE(gate.downloading());
    EXPECT_EQ(gate.progressText(), QStringLiteral("下载更新：12.5 / 50.0 MB"));
    EXPECT_EQ(gate.percentText(), QStringLiteral("25.0%"));
    EXPECT_EQ(gate.downloadText(), QStringLiteral("正在下载并校验…"));
    // While a download runs, starting another, putting off and rechecking are all closed.
    EXPECT_FALSE(gate.canDownload());
    EXPECT_FALSE(gate.canPutOff());
    EXPECT_FALSE(gate.canRecheck());
    EXPECT_EQ(gate.bubbleText(), QStringLiteral("Corvena 更新下载中"));
    EXPECT_TRUE(gate.bubbleProgressVisible());

    // Folded into the bubble and back.
    gate.minimize();
    EXPECT_FALSE(gate.screenVisible());
    EXPECT_TRUE(gate.bubbleVisible());
    gate.restoreFromBubble();
    EXPECT_TRUE(gate.screenVisible());
    EXPECT_FALSE(gate.bubbleVisible());
    EXPECT_FALSE(fake.manager.minimized());

    // More than the total never reads above 100 %.
    fake.downloading(60000000, 52428800);
    // The manager has to read the new status before the gate can show it. 60000000 of 52428800
    // bytes would be about 114.4%, and the gate caps it.
    run(fake.manager.refresh());
    EXPECT_EQ(gate.percentText(), QStringLiteral("100.0%"));

    fake.status = embedding::EncodableMap{{"state", "ready"}, {"path", "/data/update.apk"}};
    run(fake.manager.refresh());
    EXPECT_FALSE(gate.downloading());
    EXPECT_EQ(gate.downloadText(), QStringLiteral("下载完成，立即安装"));
    EXPECT_EQ(gate.bubbleText(), QStringLiteral("下载完成，点击安装"));

    fake.failures["install"] = "io";
    // Once the package is ready, the same _download() leads to the install call instead of a new
    // download, as the last host call shows. The host's refusal is then appended to a fixed lead
    // text.
    run(gate._download());
    EXPECT_EQ(fake.calls.back(), "install");
    EXPECT_EQ(gate.error(), QStringLiteral("更新下载或安装未完成：io: the host refused"));
    EXPECT_FALSE(gate.downloading());
}

TEST_F(AppUpdateGateTest, ADownloadStartedElsewhereShowsAsTheBubble) {
    fake.downloading(0, 0);
    // Started on the manager and not through the gate, which was given no release; it takes the
    // release from the manager and begins folded.
    run(fake.manager.start(mobileRelease(240)));
    EXPECT_EQ(gate.release()->versionCode(), 240);
    EXPECT_TRUE(gate.minimized());
    EXPECT_TRUE(gate.bubbleVisible());
    EXPECT_FALSE(gate.progressKnown()) << "the host does not know the size yet";

    run(fake.manager.cancel());
    EXPECT_EQ(gate.bubbleText(), QStringLiteral("下载已取消，点击继续"));
    EXPECT_FALSE(gate.bubbleProgressVisible());
}

// The counter stays at 1 in both blocked cases, a check already under way and a running download,
// so recheck() does nothing then instead of queueing a second check.
TEST_F(AppUpdateGateTest, RecheckRunsTheGatesCheckWhenNothingElseRuns) {
    gate.setRelease(mobileRelease(240), installedVersion(230));
    gate.recheck();
    EXPECT_EQ(rechecks, 1);
    gate.setChecking(true);
    EXPECT_EQ(gate.recheckText(), QStringLiteral("检查中…"));
    gate.recheck();
    EXPECT_EQ(rechecks, 1);
    gate.setChecking(false);
    EXPECT_EQ(gate.recheckText(), QStringLiteral("重新检查"));

    fake.downloading(1, 2);
    run(gate._download());
    gate.recheck();
    EXPECT_EQ(rechecks, 1);
}

}  // namespace
}  // namespace corvena::ui
