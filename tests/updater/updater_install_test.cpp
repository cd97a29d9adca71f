/*
 * Runs the installer as a separate process on a temporary folder tree and checks its exit code,
 * its error text, both logs and the files left on disk. SetUp lays out an old installation and
 * takes a snapshot of it; a test then builds an archive, writes it to the download path and starts
 * the installer, either in one go or in two steps so that it can interfere while the installer
 * waits for the app. Refusals end in expectUntouched, which compares the tree with the snapshot.
 * CORVENA_BIN_DIR must name the folder that holds the installer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cerrno>
#include <functional>
#include <map>

#include "update_archive.h"

// Readable failure output for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

// The installer as the app starts it: the real program, a real installation
// folder, real archives, and a stand-in for the installed program that
// signals, ends or hangs as each case needs.
namespace {

using namespace corvena::testing;

// Compared character for character with the installer's standard error and, behind "ERROR: ", with
// the last line of its log. kRejected is expected for many different causes, so a match alone does
// not tell which check refused.
constexpr const char* kRejected = "更新包路径或发布者签名验证失败，未修改当前安装";
constexpr const char* kDigestMismatch = "更新包完整性校验失败，未修改当前安装";
constexpr const char* kStartFailedRestored = "新版本无法启动，已恢复原版本";

// A file that cannot be opened reads as empty. probeLog relies on this: before any program has
// started there is no log, and it gets no lines.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros need a void function, and a failure leaves only this function, not the test
// that called it. Empty permissions keep the mode the system gives the file.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    if (permissions) {
        ASSERT_TRUE(file.setPermissions(permissions));
    }
}

// Everything below `folder`: files with their bytes (and "+x" when
// runnable), folders with "/", links with their target.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> contents;
    // Hidden and System bring in dot files, dangling links and special files, so a leftover of
    // such a kind also shows up as a difference. Links are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        // Has to come before isDir, which follows links: a link to a folder would otherwise be
        // recorded as a plain "/".
        if (info.isSymLink()) {
            contents[name] = "-> " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            contents[name] = "/";
        } else {
            // The mark joins the bytes, so "new updater" with the execute bit reads "new
            // updater+x" and a lost bit fails the comparison.
            contents[name] = readFile(info.filePath()) + (info.isExecutable() ? "+x" : "");
        }
    }
    return contents;
}

// Reads little-endian UTF-16, two bytes to a character unit, with lines ended by CRLF. The empty
// part behind the last line end is skipped, so `last()` on the result is the last real line; a
// missing file gives an empty list.
QStringList readUtf16Lines(const QString& path) {
    const QByteArray bytes = readFile(path);
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), bytes.size() / 2, text.data());
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Whether process `pid` holds a descriptor of another process: the installer
// opens one for the app it waits for, once the archive's digest is checked.
bool waitsForAProcess(qint64 pid) {
    // The folder has one link for each open descriptor. If the process has ended, nothing is
    // listed and the answer is false.
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + fd);
        // readlink adds no terminator, so the zeroed buffer keeps its last byte free. A descriptor
        // closed since the listing gives -1 and is passed over.
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            QByteArray(target) == "anon_inode:[pidfd]") {
            return true;
        }
    }
    return false;
}

// An exit code of -1 matches neither the 0 nor the 1 that the tests expect.
struct Outcome {
    int exitCode = -1;
    QString error;
};

// GoogleTest makes a new object for each test, so each one gets its own folder tree, while the two
// static publishers and their keys are shared. The members are public because the lambdas in
// kRefusedCases reach them through a const reference.
class UpdaterInstallTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"apps", "download", "runtime", "tmp"}) {
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(folder)));
        }
        // The XDG rules want the runtime folder open to its owner alone, mode 0700.
        ASSERT_TRUE(
            QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        probe = readFile(QStringLiteral(CORVENA_UPDATER_PROBE));
        // An empty probe means its path is wrong; without this stop, later tests would fail for
        // reasons that are hard to read.
        ASSERT_FALSE(probe.isEmpty());
        const auto runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        writeFile(target() + QStringLiteral("/Corvena"), probe, runnable);
        writeFile(target() + QStringLiteral("/CorvenaUpdater"), "old updater", runnable);
        writeFile(target() + QStringLiteral("/version"), "1");
        // The same words come back in the expected probe log: version "1" and mode "old" here
        // match the line that starts with "1 old".
        writeFile(target() + QStringLiteral("/probe-mode"), "old");
        writeFile(target() + QStringLiteral("/lib/data.txt"), "old data");
        // Taken once the files above are written, since expectUntouched holds this against the
        // tree after the run.
        installed = snapshot(target());
    }

    QString path(const char* name) const { return root.filePath(QString::fromUtf8(name)); }
    QString target() const { return path("apps/Corvena"); }
    QString archivePath() const { return path("download/update.zip"); }

    // The files of release 2, whose program behaves as `mode` says.
    std::vector<ZipEntry> releaseFiles(const char* mode = "ready") const {
        // The order counts: cases below change entry 2 (version) and entry 5 (lib/data.txt) by
        // index and remove entry 0, the program. Entries without a mode are regular files with
        // 0100644.
        return {{"Corvena", probe, 0100755},
                {"CorvenaUpdater", "new updater", 0100755},
                {"version", "2"},
                {"probe-mode", mode},
                {"lib/", {}, 0040755},
                {"lib/data.txt", "new data"},
                {"资源/说明.txt", "新版本"}};
    }

    // `files` with the publisher's signed list of `listed` (by default
    // the same files) at the top.
    QByteArray signedArchive(std::vector<ZipEntry> files, const TestPublisher& signer,
                             std::optional<std::vector<ZipEntry>> listed = std::nullopt) const {
        // The arguments are worked out before the insertion, so the list does not name the
        // signature entry itself. Passing `listed` makes the list and the archive disagree while
        // the signature stays valid.
        files.insert(files.begin(),
                     ZipEntry{"CorvenaFiles.p7s", signer.sign(fileListOf(listed.value_or(files)))});
        return buildZip(files);
    }

    // Describes a correct run with no app to wait for. Tests change a value by appending its
    // option again and count on the later one winning, as in "--pid 0" followed by "--pid" and a
    // real process id.
    QStringList arguments(const QByteArray& archive) const {
        return {QStringLiteral("--zip"),    archivePath(),
                QStringLiteral("--target"), target(),
                QStringLiteral("--exe"),    QStringLiteral("Corvena"),
                QStringLiteral("--sha256"), sha256Hex(archive),
                QStringLiteral("--signer"), publisher.certificateSha256(),
                QStringLiteral("--pid"),    QStringLiteral("0")};
    }

    // Starts the installer without waiting for it.
    void startUpdater(QProcess& updater, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With both display variables gone and an empty runtime folder, the started programs find
        // no desktop to open windows on.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Moves the installer's log to the place where updaterLog reads it.
        environment.insert(QStringLiteral("TMPDIR"), path("tmp"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("CORVENA_PROBE_LOG"), path("probe.log"));
        // Left unset, the installer keeps its own limit of a minute.
        if (readyTimeoutMs) {
            environment.insert(QStringLiteral("CORVENA_UPDATER_READY_TIMEOUT_MS"),
                               QString::number(*readyTimeoutMs));
        }
        updater.setProcessEnvironment(environment);
        updater.start(qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaUpdater"), arguments);
        ASSERT_TRUE(updater.waitForStarted());
    }

    static Outcome finish(QProcess& updater) {
        // The 150 seconds leave room for a full minute's wait for the new version. These are
        // EXPECT checks because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(updater.waitForFinished(150000));
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
        return {updater.exitCode(), QString::fromUtf8(updater.readAllStandardError()).trimmed()};
    }

    Outcome runUpdater(const QStringList& arguments) {
        QProcess updater;
        startUpdater(updater, arguments);
        return finish(updater);
    }

    // Starts the installer for `archive` while `app`, the program that
    // started it, still runs, and returns once the installer waits for the
    // app to end: the archive has been checked by then.
    void startWhileTheAppRuns(QProcess& updater, QProcess& app, const QByteArray& archive) {
        writeFile(archivePath(), archive);
        // Sleeps far longer than a test takes, so the installer stays in its wait until the caller
        // kills this process.
        app.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        ASSERT_TRUE(app.waitForStarted());
        QStringList options = arguments(archive);
        options << QStringLiteral("--pid") << QString::number(app.processId());
        startUpdater(updater, options);
        const QDeadlineTimer deadline(30000);
        // Looks every 5 ms for at most 30 seconds. The check after the loop tells success from a
        // deadline that ran out.
        while (!waitsForAProcess(updater.processId()) && !deadline.hasExpired()) {
            QThread::msleep(5);
        }
        ASSERT_TRUE(waitsForAProcess(updater.processId()));
    }

    // Writes the archive first, then runs with its true digest, so a refusal cannot come from the
    // digest check.
    Outcome install(const QByteArray& archive) {
        writeFile(archivePath(), archive);
        return runUpdater(arguments(archive));
    }

    QStringList updaterLog() const { return readUtf16Lines(path("tmp/corvena-updater.log")); }
    QStringList probeLog() const {
        return QString::fromUtf8(readFile(path("probe.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The probe's lines once there are `count` of them (the old program is
    // started without being waited for).
    QStringList probeLogOf(int count) const {
        // Gives up after 15 seconds and returns what is there, so a program that never started
        // shows as a failed comparison instead of a test that hangs.
        const QDeadlineTimer deadline(15000);
        while (probeLog().size() < count && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        return probeLog();
    }
    // Stage and rollback folders would appear here, next to the installation; hidden names are
    // included so that none is missed.
    QStringList appsFolder() const {
        return QDir(path("apps")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // What a refusal must look like: exit code 1, the message on standard error and as the last
    // log line, the old files unchanged, and an empty probe log, which means neither the new nor
    // the old program was started.
    void expectUntouched(const Outcome& outcome, const QString& message) const {
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.error, message);
        EXPECT_EQ(snapshot(target()), installed);
        // No stage, rollback or failed folder is left beside the installation.
        EXPECT_EQ(appsFolder(), QStringList{QStringLiteral("Corvena")});
        EXPECT_TRUE(probeLog().isEmpty()) << qPrintable(probeLog().join(QLatin1Char('|')));
        // Guards the next line, as `last()` must not be called on an empty list.
        ASSERT_FALSE(updaterLog().isEmpty());
        EXPECT_EQ(updaterLog().last(), QStringLiteral("ERROR: ") + message);
    }

    QTemporaryDir root;
    // How long the installer waits for the new version to signal, when not
    // the full minute.
    std::optional<int> readyTimeoutMs;
    QByteArray probe;
    std::map<QString, QByteArray> installed;
    // `arguments` names this publisher's certificate as the signer to accept. An archive signed by
    // `stranger` is just as well formed and differs only in its key.
    static inline TestPublisher publisher{"Corvena test publisher"};
    static inline TestPublisher stranger{"Someone else"};
};

TEST_F(UpdaterInstallTest, AGoodUpdateIsSwappedInStartedAndConfirmed) {
    const QByteArray archive = signedArchive(releaseFiles(), publisher);
    // The app that started the update is still running for a moment.
    QProcess app;
    // Gives the installer a real process to wait for, which ends by itself after a second.
    app.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(app.waitForStarted());
    writeFile(archivePath(), archive);
    QStringList options = arguments(archive);
    options << QStringLiteral("--pid") << QString::number(app.processId());
    const Outcome outcome = runUpdater(options);
    app.waitForFinished();

    EXPECT_EQ(outcome.exitCode, 0) << qPrintable(outcome.error);
    // The signature entry is missing here on purpose: CorvenaFiles.p7s must not end up in the
    // installation.
    const std::map<QString, QByteArray> expected{{QStringLiteral("Corvena"), probe + "+x"},
                                                 {QStringLiteral("CorvenaUpdater"), "new updater+x"},
                                                 {QStringLiteral("version"), "2"},
                                                 {QStringLiteral("probe-mode"), "ready"},
                                                 {QStringLiteral("lib"), "/"},
                                                 {QStringLiteral("lib/data.txt"), "new data"},
                                                 {QStringLiteral("资源"), "/"},
                                                 {QStringLiteral("资源/说明.txt"), "新版本"}};
    EXPECT_EQ(snapshot(target()), expected);
    EXPECT_EQ(appsFolder(), QStringList{QStringLiteral("Corvena")});
    // Exactly one line: the new version was started once and the old one not at all.
    EXPECT_EQ(probeLog(), QStringList{QStringLiteral("2 ready env ") + target()});
    // The rendezvous is gone.
    EXPECT_TRUE(QDir(path("runtime")).isEmpty());

    const QStringList log = updaterLog();
    ASSERT_EQ(log.size(), 4) << qPrintable(log.join(QLatin1Char('|')));
    EXPECT_EQ(log[0], QStringLiteral("extracting ") + archivePath());
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("moving current installation to rollback directory ") +
                                  target() + QStringLiteral(".previous-")));
    EXPECT_EQ(log[2], QStringLiteral("launching Corvena"));
    // The test cannot know the end of the rollback folder's name, so it cuts the path out of the
    // second line, from its first slash on, and expects the same path here.
    EXPECT_EQ(log[3], QStringLiteral("new version rendered its first frame; rollback copy removed from ") +
                          log[1].mid(log[1].indexOf(QLatin1Char('/'))));
}

TEST_F(UpdaterInstallTest, WhatIsInstalledIsWhatWasHashedThoughTheFileIsRewrittenDuringTheWait) {
    const QByteArray archive = signedArchive(releaseFiles(), publisher);
    // Another release the publisher really signed: an older one.
    std::vector<ZipEntry> older = releaseFiles();
    // Entry 2 is the version. "0" is below the installed "1", so a swap would be a downgrade with
    // a valid signature.
    older[2].data = "0";
    const QByteArray downgrade = signedArchive(older, publisher);
    QProcess app;
    QProcess updater;
    startWhileTheAppRuns(updater, app, archive);

    // While the installer waits for the app, the same file gets other bytes.
    QFile file(archivePath());
    // ReadWrite does not truncate or replace the file, so a descriptor the installer already holds
    // would see the new bytes too.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(downgrade), downgrade.size());
    // Cuts off what would remain of the first archive if that was the longer one.
    ASSERT_TRUE(file.resize(downgrade.size()));
    file.close();
    app.kill();
    app.waitForFinished();

    const Outcome outcome = finish(updater);
    EXPECT_EQ(outcome.exitCode, 0) << qPrintable(outcome.error);
    // "0" here would mean the installer had read the file again after checking its digest.
    EXPECT_EQ(readFile(target() + QStringLiteral("/version")), "2");
    EXPECT_EQ(probeLog(), QStringList{QStringLiteral("2 ready env ") + target()});
}

TEST_F(UpdaterInstallTest, AConfirmedStartRemovesARollbackCopyOfAnyDepth) {
    // The old installation holds a tree deeper than a path can name.
    int folder = ::open(QFile::encodeName(target()).constData(), O_RDONLY | O_DIRECTORY);
    // Each level adds "/deeper", 7 bytes, so 600 levels make 4200, more than the 4096 Linux allows
    // in a path. Working from the parent's descriptor keeps each call to one short name. A failed
    // open ends the loop and is caught below.
    for (int level = 0; level < 600 && folder >= 0; ++level) {
        ASSERT_EQ(::mkdirat(folder, "deeper", 0755), 0);
        const int below = ::openat(folder, "deeper", O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = below;
    }
    ASSERT_GE(folder, 0);
    ::close(folder);

    const Outcome outcome = install(signedArchive(releaseFiles(), publisher));
    EXPECT_EQ(outcome.exitCode, 0) << qPrintable(outcome.error);
    // The old tree was moved aside with all its levels, so only a removal that also works without
    // full paths leaves this folder with one entry.
    EXPECT_EQ(appsFolder(), QStringList{QStringLiteral("Corvena")});
    ASSERT_FALSE(updaterLog().isEmpty());
    EXPECT_TRUE(updaterLog().last().startsWith(
        QStringLiteral("new version rendered its first frame; rollback copy removed from ")));
}

// The parameter is the mode written into the new release's probe-mode file.
class FailedStartTest : public UpdaterInstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedStartTest, IsRolledBackAndTheOldVersionStartsAgain) {
    // A program that stays silent is not waited for the whole minute.
    readyTimeoutMs = 1000;
    const Outcome outcome = install(signedArchive(releaseFiles(GetParam()), publisher));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.error, QString::fromUtf8(kStartFailedRestored));
    EXPECT_EQ(snapshot(target()), installed);
    EXPECT_EQ(appsFolder(), QStringList{QStringLiteral("Corvena")});
    // The order is part of the check: for "exit", first "2 exit env" and the folder from the new
    // version, then "1 old noenv" and the same folder from the restored one.
    EXPECT_EQ(probeLogOf(2), (QStringList{QStringLiteral("2 ") + QLatin1String(GetParam()) +
                                              QStringLiteral(" env ") + target(),
                                          QStringLiteral("1 old noenv ") + target()}));
    EXPECT_EQ(updaterLog().last(), QStringLiteral("ERROR: ") + QString::fromUtf8(kStartFailedRestored));
    EXPECT_TRUE(QDir(path("runtime")).isEmpty());
}

// The parameter becomes the end of the test's name, as in
// NewVersion/FailedStartTest.IsRolledBackAndTheOldVersionStartsAgain/hang.
INSTANTIATE_TEST_SUITE_P(NewVersion, FailedStartTest, ::testing::Values("exit", "hang"),
                         [](const auto& info) { return std::string(info.param); });

// The archive is a function because it can only be built inside a running test, when the fixture
// and its temporary path exist.
struct RefusedCase {
    const char* label;
    // The archive as written to disk.
    std::function<QByteArray(const UpdaterInstallTest&)> archive;
    const char* message = kRejected;
    // Turns the archive's digest into the one the installer is given.
    std::function<QString(QString)> digest = nullptr;
};
// Without this, GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedArchiveTest : public UpdaterInstallTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArchiveTest, LeavesTheInstallationAsItWas) {
    const RefusedCase& c = GetParam();
    const QByteArray archive = c.archive(*this);
    writeFile(archivePath(), archive);
    QStringList options = arguments(archive);
    if (c.digest) {
        // Overrides the correct digest already among the options.
        options << QStringLiteral("--sha256") << c.digest(sha256Hex(archive));
    }
    expectUntouched(runUpdater(options), QString::fromUtf8(c.message));
    // Nothing escaped the stage folder either.
    for (const char* outside : {"evil.txt", "apps/evil.txt", "download/evil.txt"}) {
        EXPECT_FALSE(QFileInfo::exists(path(outside))) << outside;
    }
}

// Takes the files by value, so the caller's list stays as it was.
std::vector<ZipEntry> with(std::vector<ZipEntry> files, ZipEntry extra) {
    files.push_back(std::move(extra));
    return files;
}

using T = const UpdaterInstallTest&;
// Each case departs from a good release in one respect. Cases without a `digest` function pass the
// archive's true digest, so they get beyond that check and must be refused by a later one.
const RefusedCase kRefusedCases[] = {
    {"wrongDigest", [](T t) { return t.signedArchive(t.releaseFiles(), t.publisher); }, kDigestMismatch,
     [](QString digest) {
         // Swaps the first digit for another hex digit: "0ab" becomes "1ab" and "7ab" becomes
         // "0ab". The digest stays well formed but cannot match.
         return digest.replace(0, 1,
                               digest[0] == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0"));
     }},
    {"upperCaseDigest", [](T t) { return t.signedArchive(t.releaseFiles(), t.publisher); }, kDigestMismatch,
     [](const QString& digest) { return digest.toUpper(); }},
    {"noSignature", [](T t) { return buildZip(t.releaseFiles()); }},
    {"anotherPublisher", [](T t) { return t.signedArchive(t.releaseFiles(), t.stranger); }},
    {"fileChangedAfterSigning",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         const std::vector<ZipEntry> listed = files;
         // "bad data" is as long as the listed "new data", 8 bytes, so only the hash can give it
         // away.
         files[5].data = "bad data";
         return t.signedArchive(files, t.publisher, listed);
     }},
    {"fileOutsideTheList",
     [](T t) {
         const std::vector<ZipEntry> files = t.releaseFiles();
         return t.signedArchive(with(files, {"lib/extra.so", "unlisted"}), t.publisher, files);
     }},
    {"signedButNoProgram",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         // List, signature and files agree; what is missing is the program that --exe names.
         files.erase(files.begin());
         return t.signedArchive(files, t.publisher);
     }},
    {"zipSlip",
     [](T t) {
         // The bad name is in the signed list as well, so the signature cannot be the reason for
         // the refusal; the path has to be.
         return t.signedArchive(with(t.releaseFiles(), {"../evil.txt", "x"}), t.publisher);
     }},
    {"zipSlipDeeper",
     [](T t) {
         // Starts inside a real folder: one step up leaves lib, and the other two climb above the
         // folder being filled.
         return t.signedArchive(with(t.releaseFiles(), {"lib/../../../evil.txt", "x"}), t.publisher);
     }},
    {"zipSlipBackslash",
     [](T t) {
         // On Linux a backslash is an ordinary character in a name, yet the entry must be refused.
         return t.signedArchive(with(t.releaseFiles(), {"..\\evil.txt", "x"}), t.publisher);
     }},
    {"absolutePath",
     [](T t) {
         return t.signedArchive(with(t.releaseFiles(), {t.path("evil.txt").toUtf8(), "x"}), t.publisher);
     }},
    {"symbolicLink",
     [](T t) {
         // A link entry's data is its target. fileListOf skips links, so the signed list does not
         // name it.
         return t.signedArchive(with(t.releaseFiles(), {"lib/evil.txt", "/etc/passwd", 0120777}),
                                t.publisher);
     }},
    {"linkOverTheFolder",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         files.insert(files.begin(), ZipEntry{"lib", "../../download", 0120777});
         // The link put in front moves each entry up by one, so "lib/" is at 5 instead of 4. If
         // the link were created, lib/data.txt would be written through it into the download
         // folder.
         files.erase(files.begin() + 5);  // the "lib/" folder entry
         return t.signedArchive(files, t.publisher);
     }},
    {"folderWithoutAListedFile",
     [](T t) {
         // The list never names folders. "lib/" passes in a good release with lib/data.txt listed
         // below it, while nothing listed lies below "empty/".
         return t.signedArchive(with(t.releaseFiles(), {"empty/", {}, 0040755}), t.publisher);
     }},
    {"deepFolderTree",
     [](T t) {
         QByteArray deep;
         // Stops at 629 times "folder/", 4403 bytes, which is over the Linux path limit of 4096.
         while (deep.size() < 4400) {
             deep += "folder/";
         }
         return t.signedArchive(with(t.releaseFiles(), {deep, {}, 0040755}), t.publisher);
     }},
    {"deviceFile",
     [](T t) {
         return t.signedArchive(with(t.releaseFiles(), {"lib/null", {}, 0020666}), t.publisher);
     }},
    {"realSizeOverDeclared",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         const std::vector<ZipEntry> listed = files;
         // The data begins with the 8 bytes the list describes and goes on for 65536 more. Reading
         // only the declared 8 would give the listed hash, so the surplus itself must be noticed.
         files[5].data = "new data" + QByteArray(65536, 'x');
         files[5].declaredSize = 8;
         return t.signedArchive(files, t.publisher, listed);
     }},
    {"declaredOverTwoGigabytes",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         // Each claim is below 2 GiB, but together they reach 3,000,000,000, which is above it.
         files.push_back({"big1", "a", 0100644, 1500000000u});
         files.push_back({"big2", "b", 0100644, 1500000000u});
         return t.signedArchive(files, t.publisher);
     }},
    // The total of the declared sizes would pass the largest number.
    {"declaredSizesOverflowing",
     [](T t) {
         std::vector<ZipEntry> files = t.releaseFiles();
         files.push_back({"one", "a"});
         // The largest signed 64-bit number. Added to the sizes before it, a signed total would
         // wrap to a negative value and pass a plain upper limit.
         files.push_back({"most", "b", 0100644, 0x7FFFFFFFFFFFFFFFull});
         return t.signedArchive(files, t.publisher);
     }},
    {"namesDifferingInCase",
     [](T t) {
         // A separate file on a case-sensitive disk, but the same one as lib/data.txt where case
         // is ignored.
         return t.signedArchive(with(t.releaseFiles(), {"LIB/Data.txt", "x"}), t.publisher);
     }},
    {"deviceName",
     [](T t) {
         // Windows reserves the name "con" for a device, even with an extension.
         return t.signedArchive(with(t.releaseFiles(), {"lib/con.txt", "x"}), t.publisher);
     }},
    {"notAZip", [](T) { return QByteArray("PK but not really a zip"); }},
};

INSTANTIATE_TEST_SUITE_P(Archives, RefusedArchiveTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UpdaterInstallTest, AFullDiskLeavesTheInstallationAsItWas) {
    QProcess app;
    QProcess updater;
    startWhileTheAppRuns(updater, app, signedArchive(releaseFiles(), publisher));
    // Once the archive is checked, the disk fills: the program alone is
    // larger than what may still be written.
    ASSERT_GT(probe.size(), 65536);
    // The limit applies to each file the process writes. Going past it raises SIGXFSZ, which ends
    // a process by default, while `finish` expects a normal exit with an error.
    const rlimit capped{65536, 65536};
    ASSERT_EQ(::prlimit(updater.processId(), RLIMIT_FSIZE, &capped, nullptr), 0);
    // Ends the installer's wait, so it starts unpacking with the limit already in place.
    app.kill();
    app.waitForFinished();
    expectUntouched(finish(updater), QString::fromUtf8(kRejected));
}

TEST_F(UpdaterInstallTest, ProblemsBeforeTheArchiveLeaveEverythingAlone) {
    const QByteArray archive = signedArchive(releaseFiles(), publisher);
    writeFile(archivePath(), archive);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("download/fifo.zip")).constData(), 0600), 0);
    // Points to the good archive, so being a link is the only thing wrong with it.
    ASSERT_TRUE(QFile::link(archivePath(), path("download/link.zip")));
    // `extra` is appended to a correct set of options for a valid archive, so the one option it
    // overrides is what causes the refusal.
    const struct {
        const char* label;
        QStringList extra;
        const char* message;
    } cases[] = {
        {"noSigner", {QStringLiteral("--signer"), QString()}, "更新参数不完整"},
        {"upperCaseSigner",
         {QStringLiteral("--signer"), publisher.certificateSha256().toUpper()},
         "更新参数不完整"},
        {"windowsProgramName", {QStringLiteral("--exe"), QStringLiteral("Corvena.exe")}, "更新参数不完整"},
        {"missingArchive", {QStringLiteral("--zip"), path("download/missing.zip")}, "下载的更新包不存在"},
        {"archiveIsAFolder", {QStringLiteral("--zip"), path("download")}, "下载的更新包不存在"},
        // Nothing writes into it: reading it would wait for ever.
        {"archiveIsAFifo", {QStringLiteral("--zip"), path("download/fifo.zip")}, "下载的更新包不存在"},
        {"archiveIsALink", {QStringLiteral("--zip"), path("download/link.zip")}, "下载的更新包不存在"},
        // A target ending in "/" would move the installation into itself.
        {"targetEndingInSlash",
         {QStringLiteral("--target"), target() + QLatin1Char('/')},
         "无法备份当前版本，更新已取消；请确认安装目录可写"},
    };
    // The cases share one installation, and each run checks it against the same first snapshot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectUntouched(runUpdater(arguments(archive) + c.extra), QString::fromUtf8(c.message));
    }
}

TEST_F(UpdaterInstallTest, ALogFilePlantedInTheSharedFolderIsNeverWritten) {
    const QString log = path("tmp/corvena-updater.log");
    const QString precious = path("precious.txt");
    const struct {
        const char* label;
        std::function<bool()> plant;
    } cases[] = {
        {"another user's file",
         [&] {
             writeFile(log, "planted");
             // Giving a file to another user succeeds only with root's rights, so the test has to
             // run with them.
             return ::chown(QFile::encodeName(log).constData(), 65534, 65534) == 0;
         }},
        {"a second name of another file",
         [&] {
             writeFile(precious, "planted");
             // Both names now lead to the same data: anything written to the log would change the
             // other file as well.
             return ::link(QFile::encodeName(precious).constData(), QFile::encodeName(log).constData()) == 0;
         }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(log).constData(), 0600) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the last case planted; link and mkfifo fail when the name is already taken.
        QFile::remove(log);
        QFile::remove(precious);
        ASSERT_TRUE(c.plant());
        const Outcome outcome =
            runUpdater(arguments("x") << QStringLiteral("--zip") << path("download/missing.zip"));
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.error, QStringLiteral("下载的更新包不存在"));
        const QFileInfo planted(log);
        // False for the FIFO, where a read could wait for ever. That case checks only that the
        // installer ends with the usual error instead of hanging on its log.
        if (planted.isFile()) {
            EXPECT_EQ(readFile(log), "planted");
        }
    }
}

}  // namespace
