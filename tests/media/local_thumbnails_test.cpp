// Still images of local files through the real thumbnail helper program:
// pictures and a generated MP4 four at a time, a video's frame at its cover
// position, the compact re-encoding that encrypted messages carry, and
// helpers that fail, hang or are missing.
#include "core/media/local_thumbnails.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <vector>

#include "support/task_helpers.h"
#include "test_video.h"

namespace corvena::media {
namespace {

using testing::waitForTask;

QString helperProgram() {
    return qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer");
}

QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, random.generate() | 0xff000000u);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Counts the load as ended once it answers.
QCoro::Task<void> countEnd(QCoro::Task<std::optional<QByteArray>> load, int& ended) {
    co_await std::move(load);
    ++ended;
}

class LocalThumbnailsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString file(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }
    QString script(const char* name, const char* body) const {
        const QString path = file(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("#!/bin/sh\n") + body + "\n");
        out.close();
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(LocalThumbnailsTest, PicturesAndAVideoFrameComeFourAtATime) {
    QImage red(QSize(1280, 720), QImage::Format_RGB32);
    red.fill(QColor(200, 40, 40));
    ASSERT_TRUE(red.save(file("wide.png"), "PNG"));
    ASSERT_TRUE(red.scaled(300, 900).save(file("tall.jpg"), "JPEG"));
    ASSERT_TRUE(noise(QSize(800, 600)).save(file("noise.png"), "PNG"));
    ASSERT_TRUE(red.scaled(40, 30).save(file("small.png"), "PNG"));
    ASSERT_TRUE(corvena::testing::writeTestVideo(file("clip.mp4"), QSize(640, 480), Qt::red, Qt::blue));

    LocalThumbnails thumbnails(helperProgram());
    std::vector<QCoro::Task<std::optional<QByteArray>>> tasks;
    for (const char* picture : {"wide.png", "tall.jpg", "noise.png", "small.png"}) {
        tasks.push_back(thumbnails.load(file(picture)));
    }
    tasks.push_back(thumbnails.extractLocalVideoThumbnail(file("clip.mp4"), 240));
    tasks.push_back(thumbnails.extractLocalVideoThumbnail(file("clip.mp4"), 480, true));
    EXPECT_EQ(thumbnails.loadSlots().running(), 4);
    EXPECT_EQ(thumbnails.loadSlots().waiting(), 2);

    std::vector<QByteArray> answers;
    for (auto& task : tasks) {
        const auto answer = waitForTask(std::move(task));
        ASSERT_TRUE(answer);
        answers.push_back(*answer);
    }
    EXPECT_EQ(thumbnails.loadSlots().peak(), 4);
    EXPECT_EQ(thumbnails.loadSlots().running(), 0);
    for (int i = 0; i < 4; ++i) {
        const QImage image = QImage::fromData(answers[i], "PNG");
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_LE(image.width(), 640);
        EXPECT_LE(image.height(), 360);
    }
    EXPECT_EQ(QImage::fromData(answers[0], "PNG").size(), QSize(640, 360));

    const QImage frame = QImage::fromData(answers[4], "JPEG");
    ASSERT_TRUE(answers[4].startsWith("\xff\xd8")) << "the frame is a JPEG";
    EXPECT_EQ(std::max(frame.width(), frame.height()), 240);
    const QColor top = frame.pixelColor(frame.width() / 2, frame.height() / 4);
    EXPECT_GT(top.red(), 180);
    EXPECT_LT(top.blue(), 80);
    EXPECT_LE(answers[5].size(), LocalThumbnails::kCompactBytes);
    EXPECT_FALSE(QImage::fromData(answers[5]).isNull());
}

TEST_F(LocalThumbnailsTest, AVideosFrameIsTakenAtItsCoverPosition) {
    // Black for its first second, white for the next.
    ASSERT_TRUE(
        corvena::testing::writeTwoSceneVideo(file("scenes.mp4"), QSize(320, 240), Qt::black, Qt::white));
    LocalThumbnails thumbnails(helperProgram());
    const struct {
        std::optional<std::int64_t> positionMs;
        bool white;
    } cases[] = {
        {std::nullopt, false},  // the helper's own choice, a tenth in
        {0, false},
        {1500, true},
        {60000, true},  // past the end: the last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.positionMs.value_or(-1));
        const auto jpeg =
            waitForTask(thumbnails.extractLocalVideoThumbnail(file("scenes.mp4"), 480, true, c.positionMs));
        ASSERT_TRUE(jpeg);
        const QImage frame = QImage::fromData(*jpeg);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2).lightness() > 128, c.white);
    }
}

TEST_F(LocalThumbnailsTest, ALargeThumbnailIsCompactedToTheFirstWidthThatFits) {
    const QByteArray small = encoded(noise(QSize(100, 100)), "PNG");
    ASSERT_LE(small.size(), LocalThumbnails::kCompactBytes);
    EXPECT_EQ(LocalThumbnails::compactThumbnailBytes(small), small);

    const QByteArray large = encoded(noise(QSize(1280, 720)), "PNG");
    ASSERT_GT(large.size(), LocalThumbnails::kCompactBytes);
    const auto compact = LocalThumbnails::compactThumbnailBytes(large);
    ASSERT_TRUE(compact);
    EXPECT_LE(compact->size(), LocalThumbnails::kCompactBytes);
    const QImage image = QImage::fromData(*compact, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_LT(image.width(), 320) << "noise does not fit at 320 pixels";
    EXPECT_EQ(image.height(), image.width() * 720 / 1280);

    EXPECT_FALSE(LocalThumbnails::compactThumbnailBytes({}));
    EXPECT_FALSE(LocalThumbnails::compactThumbnailBytes(QByteArray(50000, 'x')));
}

TEST_F(LocalThumbnailsTest, AFailingHangingOrMissingHelperAnswersNone) {
    QImage red(QSize(64, 64), QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(file("in.png"), "PNG"));
    // Writes its output but fails: the output is never read.
    const QString failing = script("failing.sh", "cp \"$1\" \"$2\"; exit 1");
    // Hangs past its limit: killed.
    const QString hanging = script("hanging.sh", "exec sleep 30");
    const struct {
        const char* what;
        QString program;
        QString input;
    } cases[] = {
        {"exit code 1", failing, file("in.png")},
        {"past the limit", hanging, file("in.png")},
        {"no program", file("none-such"), file("in.png")},
        {"blank path", helperProgram(), QStringLiteral("  ")},
        {"not a picture", helperProgram(), file("failing.sh.missing")},
    };
    for (const auto& item : cases) {
        LocalThumbnails thumbnails(item.program, {}, std::chrono::milliseconds(300));
        EXPECT_FALSE(waitForTask(thumbnails.load(item.input))) << item.what;
        EXPECT_EQ(thumbnails.loadSlots().running(), 0) << item.what << ": the slot is given back";
    }

    const struct {
        const char* name;
        const char* extension;
    } names[] = {{"IMG_1.HEIC", ".heic"},
                 {"photo", ".png"},
                 {".hidden", ".png"},
                 {"a.toolongext", ".png"},
                 {"a.b.JPG", ".jpg"}};
    for (const auto& item : names) {
        EXPECT_EQ(LocalThumbnails::temporaryExtension(QString::fromUtf8(item.name)),
                  QString::fromUtf8(item.extension))
            << item.name;
    }
}

TEST_F(LocalThumbnailsTest, TheHelpersFilesLiveInAFolderOnlyThisUserCanEnter) {
    QImage red(QSize(64, 64), QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(file("in.png"), "PNG"));
    // Notes the paths it is given and answers with the input.
    const QString recording = script("recording.sh", ("printf '%s\\n' \"$1\" \"$2\" >> '" +
                                                      file("paths.txt").toUtf8() + "'; cp \"$1\" \"$2\"")
                                                         .constData());
    LocalThumbnails thumbnails(recording);
    ASSERT_TRUE(waitForTask(thumbnails.load(file("in.png"))));
    ASSERT_TRUE(waitForTask(thumbnails.loadBytes(encoded(red, "PNG"), QStringLiteral("sent.png"))));

    QFile paths(file("paths.txt"));
    ASSERT_TRUE(paths.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(paths.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // The output of each run, and the input written for the bytes.
    for (const QString& path : {lines[1], lines[2], lines[3]}) {
        SCOPED_TRACE(path.toStdString());
        const QFileInfo folder(QFileInfo(path).absolutePath());
        EXPECT_NE(folder.absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(folder.isDir());
        EXPECT_FALSE(folder.isSymLink());
        EXPECT_EQ(folder.ownerId(), ::geteuid());
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
        EXPECT_FALSE(QFileInfo::exists(path)) << "removed after use";
    }
}

TEST_F(LocalThumbnailsTest, DestroyingTheServiceEndsEveryLoadAtOnce) {
    QImage red(QSize(64, 64), QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(file("in.png"), "PNG"));
    const QString hanging = script("hanging.sh", "exec sleep 30");
    int ended = 0;
    std::vector<QCoro::Task<void>> loads;
    {
        LocalThumbnails thumbnails(hanging, {}, std::chrono::seconds(30));
        // Four helpers run, the fifth and sixth wait for a slot.
        for (int i = 0; i < 5; ++i) {
            loads.push_back(countEnd(thumbnails.load(file("in.png")), ended));
        }
        loads.push_back(countEnd(thumbnails.extractLocalVideoThumbnail(file("in.png"), 240), ended));
        EXPECT_EQ(thumbnails.loadSlots().running(), 4);
        EXPECT_EQ(thumbnails.loadSlots().waiting(), 2);
    }
    // Without another turn of the event loop: nothing waits for the helpers.
    EXPECT_EQ(ended, 6);
}

}  // namespace
}  // namespace corvena::media
