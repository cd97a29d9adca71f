// Files and clipboard content turned into attachment drafts: kinds, limits,
// PNG conversion, the texts of refused files and of file errors, and the
// real clipboard of the offscreen platform.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <cerrno>

#include "support/named_pipe.h"
#include "ui/chat/intake/file_intake.h"
#include "ui/chat/intake/pick_folder.h"

namespace corvena::media {
namespace {

// Feeds files and clipboard content to the intake functions and compares the drafts, or the text
// of the IntakeRefused they throw, with fixed expectations. The drop tests write real files into a
// temporary folder and pass their paths to readDropItems; the clipboard tests put QMimeData on the
// application's clipboard and read it back from there. The size, name and errno helpers are called
// directly. The clipboard and the environment variables belong to the whole process, so the tests
// that change them clear or restore them at the end.
QByteArray encoded(const char* format, QSize size = QSize(40, 30)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x86, 0xc8));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class IntakeTest : public ::testing::Test {
protected:
    // The QFile closes as it goes out of scope, which flushes the bytes, so the file is complete
    // once the path is returned. Empty bytes still create the file, with length 0.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // Turns the exception into its text. An accepted drop gives an empty string, which matches
    // none of the expected texts, so a missing refusal fails the comparison too. Exceptions of
    // other types pass through and fail the test.
    QString refusal(const QStringList& paths) {
        try {
            readDropItems(paths);
        } catch (const IntakeRefused& refused) {
            return QString::fromStdString(refused.what());
        }
        return {};
    }

    // GoogleTest builds a new fixture for each test, so names such as a.png can be used again; the
    // folder goes with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(IntakeTest, DroppedFilesBecomeDraftsInOrder) {
    // A 1 × 1 GIF (Qt reads GIFs but does not write them).
    const QByteArray gif = QByteArray::fromHex(
        "4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b");
    const QStringList paths{write(u"山顶.JPG"_qs, encoded("JPEG")), write(u"动图.GIF"_qs, gif),
                            write(u"scan.bmp"_qs, QByteArray("not a picture at all")),
                            write(u"行程.pdf"_qs, QByteArray(2048, 'p')),
                            write(u"clip.mov"_qs, QByteArray(10, 'v'))};
    const auto drafts = readDropItems(paths);
    // The checks below index up to 4, so a wrong count has to end the test here.
    ASSERT_EQ(drafts.size(), 5U);

    // Pictures are re-encoded as PNG, GIFs stay as they are.
    EXPECT_EQ(drafts[0].name, u"山顶.png"_qs);
    EXPECT_EQ(drafts[0].kind, u"image"_qs);
    // value() throws when the draft has no bytes, so a picture sent by path fails here.
    EXPECT_TRUE(hasPngSignature(drafts[0].bytes.value()));
    EXPECT_EQ(drafts[1].name, u"动图.GIF"_qs);
    EXPECT_EQ(drafts[1].bytes, gif);
    // A picture that does not decode goes as a file, by its path.
    EXPECT_EQ(drafts[2].kind, u"file"_qs);
    EXPECT_EQ(drafts[2].path, paths[2]);
    // Everything else travels by path with its size.
    EXPECT_EQ(drafts[3].kind, u"file"_qs);
    EXPECT_EQ(drafts[3].byteSize, 2048);
    EXPECT_FALSE(drafts[3].bytes.has_value());
    EXPECT_EQ(drafts[4].kind, u"video"_qs);
}

TEST_F(IntakeTest, OneRefusedFileRefusesTheWholeDropWithItsText) {
    const QString image = write(u"a.png"_qs, encoded("PNG"));
    QDir(dir.path()).mkdir(u"相册"_qs);
    const QString big = write(u"big.jpg"_qs, QByteArray());
    // One byte over the limit, without writing any picture data. Since undecodable pictures
    // otherwise travel as files, the expected text shows that the size is enough to refuse this
    // one.
    QFile(big).resize(kMaxImageBytes + 1);

    struct Case {
        QString path;
        QString text;
    };
    const std::vector<Case> cases{
        {write(u"空.pdf"_qs, {}), u"空.pdf 是空文件"_qs},
        {write(u"空.png"_qs, {}), u"空.png 是空文件"_qs},
        {dir.filePath(u"相册"_qs), u"相册 是文件夹，请选择文件"_qs},
        {big, u"big.jpg 超过 10 MB，请选择更小的文件"_qs},
        {dir.filePath(u"gone.txt"_qs), u"gone.txt 不存在，请重新选择"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The valid picture comes first, so the refusal of the second path must discard the whole
        // drop, not just one item.
        EXPECT_EQ(refusal({image, c.path}), c.text);
    }
}

// Opening a pipe that nobody writes to would wait for a writer forever: the
// intake looks at what the path is before it opens it, for pictures too.
TEST_F(IntakeTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    const QString image = write(u"a.png"_qs, encoded("PNG"));
    for (const QString& name : {u"管道.pdf"_qs, u"管道.png"_qs}) {
        SCOPED_TRACE(name.toStdString());
        const QString pipe = dir.filePath(name);
        ASSERT_TRUE(testing::makeNamedPipe(pipe));
        // Set up before the intake runs, so that it covers the whole call; finish() returning true
        // counts as the intake having waited.
        testing::PipeWatch watch(pipe);
        EXPECT_EQ(refusal({image, pipe}), u"文件不存在或不可读，请重新选择"_qs);
        EXPECT_FALSE(watch.finish()) << "the intake waited on the pipe";
    }
}

TEST(FileErrorTextTest, ErrnoNamesPermissionAndSpaceProblems) {
    const QString permission = u"a.pdf 无法读取，权限或目录访问被拒绝"_qs;
    for (int error : {EACCES, EPERM, EROFS}) {
        EXPECT_EQ(readErrorText(u"a.pdf"_qs, error), permission) << error;
    }
    for (int error : {ENOSPC, EDQUOT}) {
        EXPECT_EQ(readErrorText(u"a.pdf"_qs, error), u"设备空间不足"_qs) << error;
        EXPECT_TRUE(writeErrorText(error).startsWith(u"设备空间不足"_qs)) << error;
    }
    // The number in the text is the errno itself: EACCES is 13 on Linux.
    EXPECT_EQ(writeErrorText(EACCES), u"应用无法访问暂存文件，权限或目录访问被拒绝（系统错误 13）"_qs);
}

TEST(SizeLabelTest, SizesReadAsTheCardsShowThem) {
    // Kilobytes round up: 1025 bytes is just over 1 KB and reads as 2 KB. Larger units keep one
    // decimal: 1572864 / 1048576 = 1.5 MB. 1023 is the last value still shown in bytes.
    const std::vector<std::pair<std::int64_t, QString>> cases{
        {1023, u"1023 B"_qs}, {1025, u"2 KB"_qs}, {1572864, u"1.5 MB"_qs}, {1073741824, u"1.0 GB"_qs}};
    for (const auto& [bytes, label] : cases) {
        EXPECT_EQ(sizeLabel(bytes), label);
    }
    // The leading folders are dropped, and the colon and question mark each become an underscore.
    EXPECT_EQ(sanitizedFileName(u"../../报告:终稿?.pdf"_qs), u"报告_终稿_.pdf"_qs);
    EXPECT_EQ(pngName(u"scan.tiff"_qs), u"scan.png"_qs);
    // Without a suffix there is nothing to replace, so the name stays as it is.
    EXPECT_EQ(pngName(u"README"_qs), u"README"_qs);
}

class ClipboardTest : public IntakeTest {
protected:
    // Content left on the clipboard would otherwise reach the next test in this process.
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
    // The fixed time makes the name of a pasted image predictable: it returns as
    // clipboard-1700000000000.png.
    std::vector<repository::AttachmentDraft> read() {
        return readClipboardAttachments(*QGuiApplication::clipboard()->mimeData(), 1'700'000'000'000);
    }
};

TEST_F(ClipboardTest, CopiedFilesComeBeforeAnImageAndTextGivesNothing) {
    // setMimeData takes ownership, so the object is not deleted here.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(write(u"a.png"_qs, encoded("PNG"))),
                   QUrl::fromLocalFile(write(u"报价.xlsx"_qs, QByteArray(300, 'x')))});
    // The clipboard offers files and an image at once; the two drafts expected below show that the
    // image adds no third.
    data->setImageData(QImage(8, 8, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(data);
    auto drafts = read();
    ASSERT_EQ(drafts.size(), 2U);
    EXPECT_EQ(drafts[0].name, u"a.png"_qs);
    EXPECT_EQ(drafts[1].name, u"报价.xlsx"_qs);
    EXPECT_EQ(drafts[1].byteSize, 300);

    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // Replaces the whole clipboard content, so the file URLs from above are gone and the image is
    // used.
    QGuiApplication::clipboard()->setImage(picture);
    drafts = read();
    ASSERT_EQ(drafts.size(), 1U);
    EXPECT_EQ(drafts[0].name, u"clipboard-1700000000000.png"_qs);
    EXPECT_EQ(drafts[0].kind, u"image"_qs);
    ASSERT_TRUE(hasPngSignature(drafts[0].bytes.value()));
    EXPECT_EQ(QImage::fromData(*drafts[0].bytes).size(), QSize(64, 48));

    QGuiApplication::clipboard()->setText(u"只是一段文字"_qs);
    EXPECT_TRUE(read().empty());
}

TEST_F(ClipboardTest, BytesThatAreNoPictureAreRefusedNotLabelledPng) {
    auto* data = new QMimeData;
    // The type claims a bitmap, but the bytes do not decode. Unlike a dropped file, this content
    // has no path to travel by, so it is refused.
    data->setData(u"image/bmp"_qs, QByteArray(1024, '\x07'));
    QGuiApplication::clipboard()->setMimeData(data);
    try {
        read();
        FAIL() << "undecodable bytes were accepted";
    } catch (const IntakeRefused& refused) {
        EXPECT_EQ(QString::fromStdString(refused.what()), u"剪贴板内容不是可识别的图片，请重新复制"_qs);
    }

    // A JPEG is converted; a PNG over 10 MB is refused with its text.
    data = new QMimeData;
    data->setData(u"image/jpeg"_qs, encoded("JPEG"));
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_TRUE(hasPngSignature(read().at(0).bytes.value()));
    data = new QMimeData;
    QByteArray huge = encoded("PNG");
    // Growing the array keeps the valid PNG header in front, so the size is what gets it refused.
    huge.resize(kMaxImageBytes + 1);
    data->setData(u"image/png"_qs, huge);
    QGuiApplication::clipboard()->setMimeData(data);
    // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                read();
            } catch (const IntakeRefused& refused) {
                EXPECT_EQ(QString::fromStdString(refused.what()), u"剪贴板图片超过 10 MB"_qs);
                throw;
            }
        },
        IntakeRefused);
}

// The open dialog starts where a user keeps pictures, else documents, else at home.
TEST(PickStartFolderTest, PicturesThenDocumentsThenHome) {
    // Kept for the end of the test, because the loop points both variables into temporary folders.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const struct {
        QStringList folders;
        QString expected;
    } cases[] = {
        {{u"Pictures"_qs, u"Documents"_qs}, u"Pictures"_qs},
        {{u"Documents"_qs}, u"Documents"_qs},
        {{}, QString()},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        // Without user-dirs.dirs the folders are the standard ones under the home folder.
        qputenv("HOME", dir.path().toUtf8());
        // Keeps a user-dirs.dirs of the real user from deciding the result.
        qputenv("XDG_CONFIG_HOME", dir.filePath(u".config"_qs).toUtf8());
        for (const QString& folder : c.folders) {
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        }
        // An empty expected name stands for the home folder itself.
        EXPECT_EQ(pickStartFolder(),
                  QUrl::fromLocalFile(c.expected.isEmpty() ? dir.path() : dir.filePath(c.expected)))
            << c.folders.join(u',').toStdString();
    }
    qputenv("HOME", home);
    // qgetenv returns a null array for a variable that was not set, so it is removed again rather
    // than left behind as an empty one.
    config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
}

}  // namespace
}  // namespace corvena::media
