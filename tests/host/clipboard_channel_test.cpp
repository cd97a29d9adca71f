/*
 * Drives the clipboard channel from the app's end of an in-process messenger link: a test fills a
 * fake clipboard with bytes per MIME type, calls a method by name and compares the reply. Link,
 * app side, clipboard and channel are built anew for each test, so nothing carries over from one
 * case to the next. Pictures are compared byte for byte, file lists in their one-line text form.
 */
#include "host/clipboard_channel.h"

#include <gtest/gtest.h>

#include "channel_harness.h"
#include "host_fakes.h"

namespace {

using corvena::embedding::ByteList;
using corvena::embedding::EncodableList;
using corvena::embedding::EncodableValue;
using corvena::embedding::MethodSuccess;
using corvena::host::ClipboardChannel;
using namespace corvena::testing;

constexpr const char* kChannel = "corvena/windows_clipboard";
const QString kPng = QStringLiteral("image/png");
const QString kUriList = QStringLiteral("text/uri-list");

class ClipboardChannelTest : public ::testing::Test {
protected:
    // Declared first because the app side and the channel are built from it; members are destroyed
    // in reverse order, so it also outlives both.
    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
    FakeClipboard clipboard;
    std::unique_ptr<ClipboardChannel> channel =
        corvena::host::RegisterWindowsClipboardBridge(link.host(), clipboard);
};

struct ImageCase {
    const char* label;
    bool available;
    QMap<QString, QByteArray> formats;
    // The bytes answered; null expected when empty.
    QByteArray answered;
};
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.label;
}

class ClipboardImageTest : public ClipboardChannelTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ClipboardImageTest, AnswersOnlyAStoredPngWithinTheLimit) {
    const ImageCase& c = GetParam();
    clipboard.available = c.available;
    clipboard.formats = c.formats;
    const auto reply = app.call(kChannel, "image", "ignored argument");
    const auto* success = std::get_if<MethodSuccess>(&reply);
    ASSERT_NE(success, nullptr) << describeReply(reply);
    // Null and an empty byte list are different replies, so the emptyPng case passes only when the
    // host answers null.
    if (c.answered.isEmpty()) {
        EXPECT_TRUE(success->value.isNull()) << describeReply(reply);
        return;
    }
    ASSERT_TRUE(success->value.is<ByteList>()) << describeReply(reply);
    const ByteList& bytes = success->value.as<ByteList>();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
              c.answered);
}

constexpr char kSmallPngBytes[] = "\x89PNG\r\n\x1a\nnot decoded, passed on as stored";
// The explicit length leaves out the literal's closing zero byte, which would otherwise count as
// part of the picture.
const QByteArray kSmallPng(kSmallPngBytes, sizeof(kSmallPngBytes) - 1);
// The limit itself is still allowed: a picture of exactly kMaxPngBytes comes back whole, and one
// byte more gives null.
const QByteArray kLargestPng(ClipboardChannel::kMaxPngBytes, 'p');
const QByteArray kTooLargePng(ClipboardChannel::kMaxPngBytes + 1, 'p');

// An unavailable clipboard answers null here even with a PNG stored, whereas the files method
// answers with an error. A bitmap alone is not converted.
INSTANTIATE_TEST_SUITE_P(
    Contents, ClipboardImageTest,
    ::testing::Values(ImageCase{"png", true, {{kPng, kSmallPng}}, kSmallPng},
                      ImageCase{"largest", true, {{kPng, kLargestPng}}, kLargestPng},
                      ImageCase{"tooLarge", true, {{kPng, kTooLargePng}}, {}},
                      ImageCase{"emptyPng", true, {{kPng, QByteArray()}}, {}},
                      ImageCase{
                          "bitmapOnly", true, {{QStringLiteral("image/bmp"), QByteArray("BM....")}}, {}},
                      ImageCase{"text", true, {{QStringLiteral("text/plain"), QByteArray("hello")}}, {}},
                      ImageCase{"unavailable", false, {{kPng, kSmallPng}}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

struct FilesCase {
    const char* label;
    bool available;
    QMap<QString, QByteArray> formats;
    std::string reply;
};
void PrintTo(const FilesCase& c, std::ostream* os) {
    *os << c.label;
}

class ClipboardFilesTest : public ClipboardChannelTest, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(ClipboardFilesTest, AnswersLocalPathsInOrder) {
    const FilesCase& c = GetParam();
    clipboard.available = c.available;
    clipboard.formats = c.formats;
    EXPECT_EQ(app.callText(kChannel, "files"), c.reply);
}

// The escapes %E6%8A%A5%E5%91%8A%20 are UTF-8 bytes and a space, so the second path reads 报告
// 1.pdf. Lines may end in CR LF or in LF alone; comment lines, blank lines and web addresses are
// dropped without an error. A path offered as plain text is no file, and an available clipboard
// without files gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Contents, ClipboardFilesTest,
    ::testing::Values(
        FilesCase{
            "paths",
            true,
            {{kUriList, QByteArray("file:///home/ada/b.txt\r\nfile:///home/ada/%E6%8A%A5%E5%91%8A%201.pdf\r\n"
                                   "file:///home/ada/a.png\r\n")}},
            R"(["/home/ada/b.txt", "/home/ada/报告 1.pdf", "/home/ada/a.png"])"},
        FilesCase{"skipsOthers",
                  true,
                  {{kUriList, QByteArray("# copied\nhttps://example.org/x.png\n\nfile:///tmp/x%20y\n")}},
                  R"(["/tmp/x y"])"},
        FilesCase{"textOnly", true, {{QStringLiteral("text/plain"), QByteArray("/home/ada/a.png")}}, "[]"},
        FilesCase{"nothing", true, {}, "[]"},
        FilesCase{"unavailable", false, {}, "error:clipboard_unavailable (Clipboard is unavailable)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Method names are matched by exact case, so Image is refused although a PNG is stored.
TEST_F(ClipboardChannelTest, RefusesOtherMethods) {
    clipboard.formats = {{kPng, kSmallPng}};
    EXPECT_EQ(app.callText(kChannel, "Image"), "not_implemented");
    EXPECT_EQ(app.callText(kChannel, "setImage", ByteList{1, 2}), "not_implemented");
}

}  // namespace
