/*
 * Tests the signal that tells a waiting installer the update is ready. WaitingInstaller plays the
 * installer: it makes a FIFO in a temporary runtime folder and holds the read end open, while
 * UpdateReadySignal gets a name and that folder and has to write "ready\n" into the FIFO of the
 * matching name. The parameterised cases cover which names are accepted. The remaining tests cover
 * a second signal and the situations where nobody is reading.
 */
#include "host/update_ready_signal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using corvena::host::UpdateReadySignal;

// 27 characters, the escaped backslash counting as one. The FIFO's file name is the same without
// the leading "Local\".
const QString kPrefix = QStringLiteral("Local\\Corvena.Update.Ready.");
const QString kFifo = QStringLiteral("Corvena.Update.Ready.");

// The installer's side: a FIFO in the runtime folder, read end held open.
class WaitingInstaller {
public:
    WaitingInstaller(const QString& folder, const QString& fileName) {
        _path = folder + QLatin1Char('/') + fileName;
        // Needed for the name with a slash in it, whose FIFO lies one folder deeper.
        QDir().mkpath(QFileInfo(_path).path());
        if (::mkfifo(QFile::encodeName(_path).constData(), 0600) == 0) {
            // With O_NONBLOCK the read end opens without waiting for a writer. Holding it open is
            // what lets a writer's own non-blocking open succeed.
            _fd = ::open(QFile::encodeName(_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~WaitingInstaller() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    // False when either mkfifo or open failed, since _fd then keeps its -1.
    bool ready() const { return _fd >= 0; }
    // Everything written so far.
    QByteArray received() const {
        QByteArray all;
        char buffer[256];
        ssize_t got = 0;
        // Ends at 0 when no writer is left, or at -1 when one is open but has sent nothing more.
        // Reading empties the FIFO, so a second call returns just what came in between.
        while ((got = ::read(_fd, buffer, sizeof buffer)) > 0) {
            all.append(buffer, got);
        }
        return all;
    }

private:
    QString _path;
    int _fd = -1;
};

struct NameCase {
    const char* label;
    // nullopt stands for a variable that is not set, as opposed to one that is set but empty.
    std::optional<QString> variable;
    QString fifo;  // where the installer waits, inside the runtime folder
    bool signalled;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class UpdateReadyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(UpdateReadyNameTest, SignalsOnlyAWellFormedName) {
    const NameCase& c = GetParam();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const WaitingInstaller installer(runtime.path(), c.fifo);
    // The reader is there in the refused cases too, so a false result has to come from the name
    // and not from a missing FIFO.
    ASSERT_TRUE(installer.ready());

    UpdateReadySignal signal(c.variable, runtime.path());
    EXPECT_EQ(signal.SignalUpdateReady(), c.signalled);
    EXPECT_EQ(installer.received(), c.signalled ? QByteArray("ready\n") : QByteArray());
}

// The limit is 199 characters for the whole name: 27 of prefix and 172 of suffix pass, one more
// does not. The FIFO's own name is then 194 characters, still short enough for a file name, so the
// file system is not what stops it.
INSTANTIATE_TEST_SUITE_P(
    Names, UpdateReadyNameTest,
    ::testing::Values(NameCase{"withSuffix", kPrefix + QStringLiteral("4242-9f1c"),
                               kFifo + QStringLiteral("4242-9f1c"), true},
                      NameCase{"prefixAlone", kPrefix, kFifo, true},
                      NameCase{"longest", kPrefix + QString(199 - 27, QLatin1Char('s')),
                               kFifo + QString(172, QLatin1Char('s')), true},
                      NameCase{"tooLong", kPrefix + QString(200 - 27, QLatin1Char('s')),
                               kFifo + QString(173, QLatin1Char('s')), false},
                      NameCase{"otherNamespace", QStringLiteral("Global\\Corvena.Update.Ready.1"),
                               kFifo + QStringLiteral("1"), false},
                      NameCase{"otherCase", QStringLiteral("Local\\corvena.update.ready.1"),
                               QStringLiteral("corvena.update.ready.1"), false},
                      NameCase{"leavesTheFolder", kPrefix + QStringLiteral("/x"),
                               kFifo + QStringLiteral("/x"), false},
                      NameCase{"empty", QString(), kFifo, false},
                      NameCase{"unset", std::nullopt, kFifo, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UpdateReadySignalTest, SignalsOnceOnly) {
    QTemporaryDir runtime;
    const WaitingInstaller installer(runtime.path(), QStringLiteral("Corvena.Update.Ready.once"));
    ASSERT_TRUE(installer.ready());
    UpdateReadySignal signal(kPrefix + QStringLiteral("once"), runtime.path());
    EXPECT_TRUE(signal.SignalUpdateReady());
    EXPECT_FALSE(signal.SignalUpdateReady());
    // One message in the FIFO shows that the second call did not write and then merely report
    // false.
    EXPECT_EQ(installer.received(), QByteArray("ready\n"));
}

TEST(UpdateReadySignalTest, WithoutAWaitingReaderNothingHappens) {
    QTemporaryDir runtime;
    const QString name = kPrefix + QStringLiteral("gone");
    const QString path = runtime.filePath(QStringLiteral("Corvena.Update.Ready.gone"));

    // No FIFO at all.
    EXPECT_FALSE(UpdateReadySignal(name, runtime.path()).SignalUpdateReady());

    // A FIFO nobody reads: the open fails at once instead of blocking.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(UpdateReadySignal(name, runtime.path()).SignalUpdateReady());
    // The regular file below takes the same path, and opening the FIFO for writing here would
    // block without a reader.
    ASSERT_TRUE(QFile::remove(path));

    // A regular file of that name is left as it was.
    QFile plain(path);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    EXPECT_FALSE(UpdateReadySignal(name, runtime.path()).SignalUpdateReady());
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // Unchanged content shows that the file was neither truncated nor appended to.
    EXPECT_EQ(plain.readAll(), QByteArray("keep"));
}

}  // namespace
