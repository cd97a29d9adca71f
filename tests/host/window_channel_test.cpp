/*
 * Drives WindowChannel from the app's end of a local messenger link and checks both what it
 * answers and what it does. The fixture listens on the channel name, open() builds the channel
 * over fakes for the window, the save dialog and the screenshot capture, and a test then sends a
 * method call and compares the reply as text. The fakes record what reaches them, so a test can
 * also show that something did not happen.
 */
#include "host/window_channel.h"

#include <gtest/gtest.h>

#include "channel_harness.h"
#include "core/api/client_metadata.h"
#include "core/release/installed_version.h"
#include "embedding/program_version.h"
#include "host_fakes.h"
#include "support/task_helpers.h"

namespace {

using corvena::embedding::EncodableList;
using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using corvena::host::SaveDialogOutcome;
using corvena::host::WindowChannel;
using namespace corvena::testing;

constexpr const char* kChannel = "ruvex/window";

// The fixture builds no channel itself, so open() has to run before a test calls a method.
class WindowChannelTest : public ::testing::Test {
protected:
    WindowChannelTest() { app.listen(kChannel); }

    // A channel with the given version and, optionally, a screenshot capture.
    WindowChannel& open(QString version = QStringLiteral("0.4.40.223"), bool withScreenshots = false) {
        // Without screenshots the capture is null. A second open() in one test would build the new
        // channel before destroying the old one, leaving both on the same link for a moment.
        channel = std::make_unique<WindowChannel>(link.host(), window, dialog, std::move(version),
                                                  withScreenshots ? &screenshots : nullptr);
        return *channel;
    }

    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
    FakeWindow window;
    FakeSaveDialog dialog;
    FakeScreenshots screenshots;
    // Declared last so that it is destroyed first, while the link and the fakes handed to it still
    // exist.
    std::unique_ptr<WindowChannel> channel;
};

struct WindowCase {
    const char* method;
    bool maximizedBefore;
    const char* reply;
    std::vector<std::string> actions;
};
// GoogleTest finds this by argument-dependent lookup; the suffix tells the two toggleMaximize rows
// apart in its output.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.method << (c.maximizedBefore ? " (maximized)" : "");
}

class WindowMethodTest : public WindowChannelTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowMethodTest, ActsOnTheWindowAndAnswersOnce) {
    const WindowCase& c = GetParam();
    open();
    // Set after open(), so a channel that remembered the state from its construction would fail
    // the rows with a maximized window.
    window.maximized = c.maximizedBefore;
    EXPECT_EQ(app.callText(kChannel, c.method), c.reply);
    EXPECT_EQ(app.answersOfLastCall(), 1);
    EXPECT_EQ(window.actions, c.actions);
}

// toggleMaximize picks its action by the state before the call. startScreenshot is false here
// because open() passed no capture. Method names are case-sensitive, and screenshotCopied is a
// message the channel sends to the app, not a call it answers.
INSTANTIATE_TEST_SUITE_P(Methods, WindowMethodTest,
                         ::testing::Values(WindowCase{"minimize", false, "null", {"minimize"}},
                                           WindowCase{"toggleMaximize", false, "null", {"maximize"}},
                                           WindowCase{"toggleMaximize", true, "null", {"restore"}},
                                           WindowCase{"close", false, "null", {"close"}},
                                           WindowCase{"startDrag", false, "null", {"startDrag"}},
                                           WindowCase{"isMaximized", false, "false", {}},
                                           WindowCase{"isMaximized", true, "true", {}},
                                           WindowCase{"startScreenshot", false, "false", {}},
                                           WindowCase{"Minimize", false, "not_implemented", {}},
                                           WindowCase{"screenshotCopied", false, "not_implemented", {}}));

TEST_F(WindowChannelTest, ToggleMaximizeFlipsWhatIsMaximizedReports) {
    open();
    // Three rounds from a window that is not maximized. A failed toggle ends the test, since the
    // reading after it would mean nothing.
    for (const char* expected : {"true", "false", "true"}) {
        ASSERT_EQ(app.callText(kChannel, "toggleMaximize"), "null");
        EXPECT_EQ(app.callText(kChannel, "isMaximized"), expected);
    }
}

struct SaveCase {
    const char* label;
    // A raw encodable value, so rows can send null, a number or a list as well as text.
    EncodableValue argument;
    SaveDialogOutcome outcome;
    std::string reply;
    // The dialog's name and default extension; none when it must not open.
    std::optional<std::pair<QString, QString>> asked;
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.label;
}

class AttachmentSavePathTest : public WindowChannelTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(AttachmentSavePathTest, ChecksTheNameThenAsksTheUser) {
    const SaveCase& c = GetParam();
    open();
    // Rows with a refused name use a Chosen outcome, so a channel that opened the dialog anyway
    // would have a path to answer with.
    dialog.outcome = c.outcome;
    EXPECT_EQ(app.callText(kChannel, "attachmentSavePath", c.argument), c.reply);
    EXPECT_EQ(app.answersOfLastCall(), 1);
    if (c.asked) {
        ASSERT_EQ(dialog.asked.size(), 1u);
        EXPECT_EQ(dialog.asked.front(), *c.asked);
    } else {
        EXPECT_TRUE(dialog.asked.empty());
    }
}

const SaveDialogOutcome kChosen{SaveDialogOutcome::Kind::Chosen,
                                QStringLiteral("/home/ada/Downloads/报告 1.pdf")};
const SaveDialogOutcome kCancelled{SaveDialogOutcome::Kind::Cancelled, {}};
const SaveDialogOutcome kFailed{SaveDialogOutcome::Kind::Failed, {}};
using Asked = std::pair<QString, QString>;

// 341 three-byte characters and one byte: exactly 1024 bytes.
const std::string kLongestName = [] {
    std::string name;
    for (int i = 0; i < 341; ++i) {
        name += "文";
    }
    // 341 * 3 + 1 = 1024 bytes in only 342 characters, and this is accepted. The tooLong row adds
    // one byte, making 1025, and is refused, so the limit is counted in UTF-8 bytes.
    return name + "x";
}();

// The extension is the text after the last dot: report.tar.gz gives gz, while README and a name
// ending in a dot give none. Names holding a NUL need an explicit length, as a plain literal would
// end there. The nine bytes of cutAtNul are cut to note, and onlyNul is cut to nothing and refused
// like an empty name. In notUtf8 the byte after C3 is no continuation byte; cutUtf8 lacks the
// third byte of its character.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentSavePathTest,
    ::testing::Values(
        SaveCase{"chosen", "报告 1.pdf", kChosen, "\"/home/ada/Downloads/报告 1.pdf\"",
                 Asked{QStringLiteral("报告 1.pdf"), QStringLiteral("pdf")}},
        SaveCase{"cancelled", "a.txt", kCancelled, "null",
                 Asked{QStringLiteral("a.txt"), QStringLiteral("txt")}},
        SaveCase{"dialogFailed", "a.txt", kFailed, "error:save_dialog_failed",
                 Asked{QStringLiteral("a.txt"), QStringLiteral("txt")}},
        SaveCase{"lastExtension", "report.tar.gz", kCancelled, "null",
                 Asked{QStringLiteral("report.tar.gz"), QStringLiteral("gz")}},
        SaveCase{"noExtension", "README", kCancelled, "null", Asked{QStringLiteral("README"), QString()}},
        SaveCase{"endsWithDot", "draft.", kCancelled, "null", Asked{QStringLiteral("draft."), QString()}},
        SaveCase{"cutAtNul", std::string("note\0.exe", 9), kCancelled, "null",
                 Asked{QStringLiteral("note"), QString()}},
        SaveCase{"longest", kLongestName, kCancelled, "null",
                 Asked{QString::fromStdString(kLongestName), QString()}},
        SaveCase{"tooLong", kLongestName + "y", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"empty", "", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"onlyNul", std::string("\0", 1), kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"colon", "a:b.txt", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"slash", "a/b.txt", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"backslash", "a\\b.txt", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"notUtf8", "\xC3\x28.txt", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"cutUtf8", "a\xE6\x96", kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"noArgument", EncodableValue(), kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"number", std::int32_t{7}, kChosen, "error:invalid_name", std::nullopt},
        SaveCase{"list", EncodableList{"a.txt"}, kChosen, "error:invalid_name", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct VersionCase {
    const char* fileVersion;
    const char* reply;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << '"' << c.fileVersion << '"';
}

class InstalledVersionTest : public WindowChannelTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(InstalledVersionTest, ReportsTheFileVersion) {
    open(QString::fromLatin1(GetParam().fileVersion));
    EXPECT_EQ(app.callText(kChannel, "installedVersion"), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, InstalledVersionTest,
    ::testing::Values(
        VersionCase{"0.4.40.223",
                    R"({"packageName": "Corvena", "versionCode": 223i32, "versionName": "0.4.40"})"},
        VersionCase{"65535.0.7.65535",
                    R"({"packageName": "Corvena", "versionCode": 65535i32, "versionName": "65535.0.7"})"},
        VersionCase{"1.0.0", "error:version_resource_unavailable"},
        VersionCase{"1.0.0.0.1", "error:version_resource_unavailable"},
        VersionCase{"1.0.0.65536", "error:version_resource_unavailable"},
        VersionCase{"1.-1.0.0", "error:version_resource_unavailable"},
        VersionCase{"1.a.0.0", "error:version_resource_unavailable"},
        VersionCase{"", "error:version_resource_unavailable"}));

// The version the build gives the program reaches the app's update check
// as a valid installed version, the same the app sends with its requests.
TEST_F(WindowChannelTest, TheBuildsVersionIsOneTheAppsReaderAccepts) {
    open(QString::fromLatin1(corvena::embedding::kProgramFileVersion));
    const corvena::release::InstalledVersion version =
        waitForTask(corvena::release::InstalledVersion::load(link.app()));
    EXPECT_EQ(version.packageName(), QStringLiteral("Corvena"));
    EXPECT_EQ(version.versionCode(), corvena::api::kAppVersionCode);
    // Joined with a plus, 0.4.40 and 223 would read 0.4.40+223. Changing the program's version
    // without the app's constant, or the other way round, fails here.
    EXPECT_EQ(version.versionName() + QLatin1Char('+') + QString::number(version.versionCode()),
              QString::fromLatin1(corvena::api::kAppVersion));
}

TEST_F(WindowChannelTest, ScreenshotStartsAndReportsOnlyASuccessfulCopy) {
    WindowChannel& opened = open(QStringLiteral("1.0.0.0"), true);
    EXPECT_EQ(app.callText(kChannel, "startScreenshot"), "true");
    screenshots.startsCapture = false;
    EXPECT_EQ(app.callText(kChannel, "startScreenshot"), "false");
    EXPECT_EQ(screenshots.starts, 2);

    // settle() runs before each look at the received messages, so that one still under way is not
    // missed and the empty list means something.
    opened.ScreenshotCopied(false);
    AppSide::settle();
    EXPECT_TRUE(app.received(kChannel).empty());
    opened.ScreenshotCopied(true);
    AppSide::settle();
    ASSERT_EQ(app.received(kChannel).size(), 1u);
    EXPECT_EQ(app.received(kChannel).front().method, "screenshotCopied");
    EXPECT_TRUE(app.received(kChannel).front().arguments.isNull());
}

}  // namespace
