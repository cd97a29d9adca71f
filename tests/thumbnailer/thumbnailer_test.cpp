#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <array>

#include "test_video.h"

// The thumbnail helper as the app starts it: the real program on pictures,
// videos and other files made for the test, with the machine's icon themes
// or with none at all.
namespace {

bool writeImage(const QString& path, QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return image.save(path, format);
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint32 crc32(const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            entries[n] = c;
        }
        return entries;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A zlib stream of `length` zero bytes, written by hand: one block of fixed
// codes, a zero and then copies of 258 bytes from one byte back.
QByteArray zlibZeros(qint64 length) {
    QByteArray out("\x78\x01", 2);
    quint32 pending = 0;
    int count = 0;
    // Deflate packs bits from the lowest; its codes start with their highest bit.
    const auto bits = [&](quint32 value, int width) {
        pending |= value << count;
        count += width;
        for (; count >= 8; count -= 8, pending >>= 8) {
            out.append(static_cast<char>(pending & 0xFFu));
        }
    };
    const auto code = [&](quint32 value, int width) {
        quint32 reversed = 0;
        for (int i = 0; i < width; ++i) {
            reversed |= ((value >> i) & 1u) << (width - 1 - i);
        }
        bits(reversed, width);
    };
    bits(1, 1);     // the last block
    bits(1, 2);     // of fixed codes
    code(0x30, 8);  // the literal 0
    for (qint64 i = 0; i < (length - 1) / 258; ++i) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (qint64 i = 0; i < (length - 1) % 258; ++i) {
        code(0x30, 8);
    }
    code(0, 7);  // end of block
    if (count > 0) {
        out.append(static_cast<char>(pending));
    }
    // Adler-32 of zeros: 1, and the length.
    return out + bigEndian((static_cast<quint32>(length % 65521) << 16) | 1u);
}

// A black PNG of 24-bit colour: a few megabytes on disk, any number of
// pixels to decode.
QByteArray blackPng(QSize size) {
    const auto chunk = [](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        return bigEndian(static_cast<quint32>(data.size())) + typed + bigEndian(crc32(typed));
    };
    const QByteArray header =
        bigEndian(size.width()) + bigEndian(size.height()) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const qint64 row = 1 + qint64{size.width()} * 3;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", zlibZeros(row * size.height())) + chunk("IEND", {});
}

class ThumbnailerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(files->isValid());
        ASSERT_TRUE(writeImage(file("wide.png"), QSize(1280, 720), "PNG"));
        ASSERT_TRUE(writeImage(file("tall.jpg"), QSize(300, 900), "JPEG"));
        ASSERT_TRUE(writeImage(file("small.png"), QSize(40, 30), "PNG"));
        ASSERT_TRUE(corvena::testing::writeTestVideo(file("clip.mp4"), QSize(64, 32), Qt::red, Qt::blue));
        ASSERT_TRUE(writeBytes(file("notes.txt"), "plain words, nothing else\n"));
        ASSERT_TRUE(writeBytes(file("broken.png"), "not a picture at all"));
        // Decoding its 272 million pixels takes seconds, whatever size it is shown at.
        ASSERT_TRUE(writeBytes(file("small-black.png"), blackPng(QSize(300, 200))));
        ASSERT_TRUE(writeBytes(file("huge.png"), blackPng(QSize(16500, 16500))));
        ASSERT_EQ(QImageReader(file("huge.png")).size(), QSize(16500, 16500));
        ASSERT_TRUE(writeBytes(file("blob.corvena-test"), QByteArray(4096, '\0') + "\x01\x02\xff"));
        // A "video" someone sent that would make FFmpeg read another file.
        ASSERT_TRUE(corvena::testing::writeTestVideo(file("private.mp4"), QSize(64, 32), Qt::red, Qt::blue));
        ASSERT_TRUE(writeBytes(file("concat.mp4"), "ffconcat version 1.0\nfile 'private.mp4'\n"));

        // The machine's file types, without its icons.
        ASSERT_TRUE(QDir().mkpath(file("share")));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/mime"), file("share/mime")));
    }
    static void TearDownTestSuite() { files.reset(); }

    static QString file(const char* name) { return files->filePath(QString::fromUtf8(name)); }

    // The icon themes the helper finds.
    enum class Icons { machine, none };

    // Runs the helper; its exit code and the PNG it wrote, if any.
    std::pair<int, QImage> thumbnail(const QStringList& arguments, Icons icons = Icons::none) {
        QFile::remove(output());
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Nothing of the user's: only the machine's themes, or none.
        if (icons == Icons::machine) {
            environment.remove(QStringLiteral("XDG_DATA_DIRS"));
        } else {
            environment.insert(QStringLiteral("XDG_DATA_DIRS"), file("share"));
        }
        environment.insert(QStringLiteral("XDG_DATA_HOME"), file("share"));
        environment.insert(QStringLiteral("HOME"), file(""));
        helper.setProcessEnvironment(environment);
        helper.start(qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer"),
                     arguments);
        EXPECT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        return {helper.exitCode(), QImage(output(), "PNG")};
    }

    QString output() const { return folder.filePath(QStringLiteral("corvena-thumb-1-2.png")); }

    static inline std::unique_ptr<QTemporaryDir> files;
    QTemporaryDir folder;
};

TEST_F(ThumbnailerTest, WritesPicturesAndVideoFramesFittedInto640By360) {
    const struct {
        const char* file;
        QSize size;
        QColor colour;
    } cases[] = {
        {"wide.png", QSize(640, 360), QColor(200, 40, 40)},
        {"tall.jpg", QSize(120, 360), QColor(200, 40, 40)},
        {"small.png", QSize(40, 30), QColor(200, 40, 40)},
        {"small-black.png", QSize(300, 200), Qt::black},
        {"clip.mp4", QSize(64, 32), Qt::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto [code, image] = thumbnail({file(c.file), output()});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(image.size(), c.size);
        const QColor pixel = image.pixelColor(c.size.width() / 2, c.size.height() / 4);
        EXPECT_NEAR(pixel.red(), c.colour.red(), 40);
        EXPECT_NEAR(pixel.green(), c.colour.green(), 40);
        EXPECT_NEAR(pixel.blue(), c.colour.blue(), 40);
    }
}

TEST_F(ThumbnailerTest, AFileWithoutAPictureGetsItsTypeIconFromTheSystemsTheme) {
    const auto [code, image] =
        thumbnail({file("notes.txt"), output(), QStringLiteral("ignored")}, Icons::machine);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.height(), 360);
    // The generic icon of text in Debian's own theme, drawn the same way here.
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QIcon text = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    ASSERT_FALSE(text.isNull()) << "scripts/setup installs adwaita-icon-theme";
    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32),
              text.pixmap(QSize(360, 360)).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ThumbnailerTest, NoPictureNoIconOrUnusableArgumentsWriteNothing) {
    const QStringList cases[] = {
        {},
        {file("wide.png")},
        {QString(), output()},
        {file("wide.png"), QString()},
        {file("missing.png"), output()},
        {file(""), output()},  // a folder
        {file("broken.png"), output()},
        {file("huge.png"), output()},
        {file("blob.corvena-test"), output()},
        {file("concat.mp4"), output()},
        {file("wide.png"), file("no-such-folder/out.png")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(thumbnail(arguments).first, 1);
        EXPECT_FALSE(QFile::exists(output()));
    }
}

TEST_F(ThumbnailerTest, ALinkAtTheOutputIsNeverWrittenThrough) {
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(writeBytes(victim, "keep me"));
    for (const QString& target : {victim, folder.filePath(QStringLiteral("created-elsewhere.png"))}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(output());
        ASSERT_TRUE(QFile::link(target, output()));
        QProcess helper;
        helper.start(qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer"),
                     {file("wide.png"), output()});
        ASSERT_TRUE(helper.waitForFinished(30000));
        EXPECT_EQ(helper.exitCode(), 1);
        EXPECT_TRUE(QFileInfo(output()).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("created-elsewhere.png"))));
        // Nothing is left beside the output either.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
    }
    QFile planted(victim);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), "keep me");
}

}  // namespace
