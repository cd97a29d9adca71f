/*
 * Opens the message sound from the program's own resources and checks its WAV header field by
 * field, then its playing time.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <QtEndian>

#include "host/message_sound.h"

namespace {

TEST(MessageChimeTest, IsAShortPcmWaveBuiltIntoTheProgram) {
    const QUrl source(QLatin1String(corvena::host::QtMessageSound::kSource));
    // The source is a URL, while QFile names a resource by a colon and its path.
    QFile file(QLatin1Char(':') + source.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    const QByteArray wav = file.readAll();
    ASSERT_GT(wav.size(), 44);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    EXPECT_EQ(u32(4), static_cast<quint32>(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(u16(20), 1);   // PCM
    EXPECT_EQ(u16(34), 16);  // bits per sample
    ASSERT_EQ(wav.mid(36, 4), QByteArray("data"));
    // Data bytes over bytes per second: 44100 bytes at 88200 a second would last 0.5 seconds.
    const double seconds = static_cast<double>(u32(40)) / u32(28);
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(u32(40), static_cast<quint32>(wav.size() - 44));
}

}  // namespace
