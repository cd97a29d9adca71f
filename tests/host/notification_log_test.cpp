// The host's diagnostic log: capped, and never written through a planted link.
#include "host/notification_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using corvena::host::NotificationLog;

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class NotificationLogTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    QTemporaryDir folder;
};

TEST_F(NotificationLogTest, StaysUnderItsCapAndKeepsTheNewestLine) {
    const NotificationLog log(path("corvena-thumb.log"), 400);
    for (int i = 0; i < 60; ++i) {
        log.WriteNotificationLog(QStringLiteral("line %1").arg(i));
        ASSERT_LE(QFileInfo(log.path()).size(), 400) << i;
    }
    const QByteArray bytes = contents(log.path());
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    EXPECT_TRUE(text.endsWith(QStringLiteral("line 59\r\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("line 0\r\n")));
    // A line that alone passes the cap is left out rather than emptying the log.
    log.WriteNotificationLog(QString(300, QLatin1Char('x')));
    // 300 characters take 600 bytes in UTF-16, more than the whole cap of 400, so the file must
    // stay the same byte for byte.
    EXPECT_EQ(contents(log.path()), bytes);
    EXPECT_EQ(QFileInfo(log.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(NotificationLogTest, NeverWritesThroughALinkPlantedAtItsPlace) {
    const QString victim = path("victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    const struct {
        const char* label;
        bool symbolic;
    } cases[] = {{"symbolic link", true}, {"hard link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString logPath = path(c.symbolic ? "symbolic.log" : "hard.log");
        if (c.symbolic) {
            ASSERT_TRUE(QFile::link(victim, logPath));
        } else {
            // Unlike a symbolic link, a hard link looks like an ordinary file; it merely shares
            // its content with the victim.
            ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(logPath).constData()),
                      0);
        }
        NotificationLog(logPath, 16).WriteNotificationLog(QStringLiteral("method=showMessage"));
        EXPECT_EQ(contents(victim), QByteArray("precious"));
    }
    // A dangling link is not followed to create its target either.
    const QString target = path("created-through-link.log");
    // The target does not exist yet, so opening the link for writing in the usual way would create
    // it.
    ASSERT_TRUE(QFile::link(target, path("dangling.log")));
    NotificationLog(path("dangling.log")).WriteNotificationLog(QStringLiteral("x"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(NotificationLogTest, DefaultsToTheRuntimeFolder) {
    // The environment belongs to the whole process, so the old value is kept and put back for
    // later tests. The check in between is an EXPECT, which lets the restoring line run even when
    // it fails.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
    EXPECT_EQ(NotificationLog::defaultPath(), path("corvena-thumb.log"));
    qputenv("XDG_RUNTIME_DIR", previous);
}

}  // namespace
