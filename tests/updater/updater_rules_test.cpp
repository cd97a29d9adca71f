/*
 * Checks the updater's parsing and refusal rules and its tree removal by calling the classes
 * directly in the test process. Many tests run a table of inputs with expected results and print
 * the input when one fails. The signature tests sign lists with test publishers and hand the
 * verifier a certificate digest as the pin. The largest-archive and tree-removal tests work on
 * real temporary files, because the code they reach takes descriptors or paths.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "update_archive.h"
#include "updater/archive_extractor.h"
#include "updater/entry_names.h"
#include "updater/file_system.h"
#include "updater/new_version_start.h"
#include "updater/signed_file_list.h"
#include "updater/update_options.h"
#include "updater/update_rejected.h"

namespace {

using corvena::testing::buildZip;
using corvena::testing::fileListOf;
using corvena::testing::TestPublisher;
using corvena::testing::ZipEntry;
using corvena::updater::ArchiveExtractor;
using corvena::updater::EntryNames;
using corvena::updater::leadingInteger;
using corvena::updater::NewVersionStart;
using corvena::updater::removeTree;
using corvena::updater::SignedFileList;
using corvena::updater::UniqueFd;
using corvena::updater::UpdateOptions;
using corvena::updater::UpdateRejected;

// Well formed as a digest: 64 lower-case hexadecimal digits. The option tests look at its form
// alone, so it can serve as archive digest and signer alike.
const QString kDigest = QString(64, QLatin1Char('a'));

// A complete set of options. Tests append to it and rely on the last value winning, so an appended
// pair replaces the good one and nothing else changes.
QStringList goodArguments() {
    return {QStringLiteral("--zip"),    QStringLiteral("/d/u.zip"),
            QStringLiteral("--target"), QStringLiteral("/opt/corvena"),
            QStringLiteral("--exe"),    QStringLiteral("Corvena"),
            QStringLiteral("--sha256"), kDigest,
            QStringLiteral("--signer"), kDigest,
            QStringLiteral("--pid"),    QStringLiteral("42")};
}

TEST(UpdateOptionsTest, ReadsPairsInAnyOrderAndTheLastOneWins) {
    QStringList arguments = goodArguments();
    arguments << QStringLiteral("--other") << QStringLiteral("x") << QStringLiteral("--zip")
              << QStringLiteral("/d/later.zip") << QStringLiteral("--EXE") << QStringLiteral("nope")
              << QStringLiteral("--pid");
    // Three additions must leave no trace: the unknown "--other" is passed over together with its
    // value, "--EXE" is not "--exe" because names are case-sensitive, and the final "--pid" has no
    // value and so leaves 42 in place.
    const UpdateOptions options = UpdateOptions::parse(arguments);
    EXPECT_TRUE(options.complete());
    EXPECT_EQ(options.zip, QStringLiteral("/d/later.zip"));
    EXPECT_EQ(options.exe, QStringLiteral("Corvena"));
    EXPECT_EQ(options.pid, 42);
    // The working folders are siblings of the target, in its parent /opt, and the number passed in
    // (7, not the pid option's 42) becomes their suffix.
    EXPECT_EQ(options.stageFolder(7), QStringLiteral("/opt/.corvena-update-7"));
    EXPECT_EQ(options.rollbackFolder(7), QStringLiteral("/opt/corvena.previous-7"));
    EXPECT_EQ(options.failedFolder(7), QStringLiteral("/opt/corvena.failed-7"));
    EXPECT_EQ(options.program(), QStringLiteral("/opt/corvena/Corvena"));
    // A relative target without a slash has the current folder as its parent, not an empty path.
    EXPECT_EQ(UpdateOptions::parse({QStringLiteral("--target"), QStringLiteral("inst")}).parentFolder(),
              QStringLiteral("."));
}

// Each case spoils a single option. The digests fail by length (63), by a digit outside
// hexadecimal ("g") or, for the signer, by upper case; the program name must match in case and
// carry no extension.
TEST(UpdateOptionsTest, EveryMalformedOptionMakesThemIncomplete) {
    const struct {
        const char* option;
        QString value;
    } cases[] = {
        {"--zip", {}},
        {"--target", {}},
        {"--target", QStringLiteral("/opt/\"corvena")},
        {"--exe", QStringLiteral("corvena")},
        {"--exe", QStringLiteral("Corvena.exe")},
        {"--sha256", QString(63, QLatin1Char('a'))},
        {"--signer", QString(64, QLatin1Char('A'))},
        {"--signer", QString(63, QLatin1Char('a')) + QLatin1Char('g')},
        {"--signer", {}},
    };
    for (const auto& c : cases) {
        QStringList arguments = goodArguments();
        // Appended behind the good pair, the bad value is the one in force. An empty value
        // therefore erases the good one instead of being ignored.
        arguments << QString::fromLatin1(c.option) << c.value;
        EXPECT_FALSE(UpdateOptions::parse(arguments).complete()) << c.option << " " << c.value.toStdString();
    }
    // An upper-case archive digest is well formed; it just never matches.
    QStringList upper = goodArguments();
    upper << QStringLiteral("--sha256") << QString(64, QLatin1Char('A'));
    EXPECT_TRUE(UpdateOptions::parse(upper).complete());
}

// White space is skipped, then a sign and digits are read up to the first other character, so "
// \t17x" gives 17. Without digits the result is 0, and a number beyond int stops at the nearest
// limit. The lowest int is written as a subtraction because 2147483648 does not fit an int.
TEST(UpdateOptionsTest, ReadsTheProcessIdLikeAtoi) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"42", 42},
                 {"  \t17x", 17},
                 {"+8", 8},
                 {"-5", -5},
                 {"abc", 0},
                 {"", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(leadingInteger(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

// 60000 ms is both the default and the ceiling: "59999" is taken as it is, "600000" is cut to
// 60000. Negative, empty or partly numeric text falls back to the default, while a plain "0" is
// valid and means no wait.
TEST(NewVersionStartTest, TheEnvironmentCanOnlyShortenTheReadyWait) {
    using std::chrono::milliseconds;
    const struct {
        const char* value;
        milliseconds timeout;
    } cases[] = {{nullptr, milliseconds(60000)}, {"1000", milliseconds(1000)},    {"0", milliseconds(0)},
                 {"59999", milliseconds(59999)}, {"600000", milliseconds(60000)}, {"-5", milliseconds(60000)},
                 {"1s", milliseconds(60000)},    {"", milliseconds(60000)}};
    for (const auto& c : cases) {
        // A null value stands for an absent variable, which is a different case from the empty
        // string at the end of the table.
        if (c.value == nullptr) {
            qunsetenv(NewVersionStart::kReadyTimeoutVariable);
        } else {
            qputenv(NewVersionStart::kReadyTimeoutVariable, c.value);
        }
        EXPECT_EQ(NewVersionStart::readyTimeoutFromEnvironment(), c.timeout) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    qunsetenv(NewVersionStart::kReadyTimeoutVariable);
}

// A name is judged as a whole and by its segments, with the backslash counting as a separator.
// Device names are refused in any case and with any extension ("con.txt", "lib/Com9.dll"), but
// only as the full stem, so "CONSOLE.txt" and "com10" pass.
TEST(EntryNamesTest, RefusesNamesThatCouldLeaveTheFolderOrMeanSomethingElse) {
    using Verdict = EntryNames::Verdict;
    const struct {
        const char* name;
        Verdict verdict;
    } cases[] = {
        {"Corvena", Verdict::ok},
        {"lib/data.txt", Verdict::ok},
        {"lib/", Verdict::ok},
        {"CONSOLE.txt", Verdict::ok},
        {"com10", Verdict::ok},
        {".hidden", Verdict::ok},
        {"", Verdict::invalidName},
        {"/etc/passwd", Verdict::invalidName},
        {"\\etc\\passwd", Verdict::invalidName},
        {"c:/x", Verdict::invalidName},
        {"a\tb", Verdict::invalidName},
        {"../evil", Verdict::unsafePath},
        {"a/../../evil", Verdict::unsafePath},
        {"..\\evil", Verdict::unsafePath},
        {"a/./b", Verdict::unsafePath},
        {"a//b", Verdict::unsafePath},
        {"name.", Verdict::unsafePath},
        {"name ", Verdict::unsafePath},
        {"what?", Verdict::unsafePath},
        {"a|b", Verdict::unsafePath},
        {"con.txt", Verdict::unsafePath},
        {"LPT1", Verdict::unsafePath},
        {"lib/Com9.dll", Verdict::unsafePath},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryNames::check(QString::fromUtf8(c.name)).verdict, c.verdict) << c.name;
    }
    // Both separators come out as "/" and the trailing one is dropped, so a folder entry has the
    // same form as a file's path.
    EXPECT_EQ(EntryNames::check(QStringLiteral("lib\\sub/")).path(), QStringLiteral("lib/sub"));
}

class SignedFileListTest : public ::testing::Test {
protected:
    // Static, so the tests of this fixture share the same two publishers and their certificates.
    static inline TestPublisher publisher{"Corvena test publisher"};
    static inline TestPublisher stranger{"Someone else"};
    // One line per file: digest, size, path, each line ended by a newline. The second has size 0
    // and a non-ASCII path, so both must survive the reading.
    const QByteArray list =
        QByteArray(64, 'b') + " 12 Corvena\n" + QByteArray(64, 'c') + " 0 资源/说明.txt\n";
};

TEST_F(SignedFileListTest, ReadsAListThePinnedPublisherSigned) {
    // The verifier gets no separate list: the one it returns comes out of the signature itself.
    const SignedFileList files = SignedFileList::verify(publisher.sign(list), publisher.certificateSha256());
    ASSERT_EQ(files.files().size(), 2U);
    ASSERT_NE(files.find(QStringLiteral("资源/说明.txt")), nullptr);
    EXPECT_EQ(files.find(QStringLiteral("Corvena"))->size, 12);
    EXPECT_EQ(files.find(QStringLiteral("Corvena"))->sha256, QString(64, QLatin1Char('b')));
}

TEST_F(SignedFileListTest, RefusesEverySignatureButThePinnedOnesOverThisList) {
    QByteArray tampered = publisher.sign(list);
    // The list lies as plain bytes inside the signature. Replacing 12 by 13 keeps the length, so
    // the structure still parses and only the signed content differs.
    tampered.replace(QByteArray(" 12 Corvena"), QByteArray(" 13 Corvena"));
    const struct {
        const char* label;
        QByteArray signature;
        QString pin;
    } cases[] = {
        {"another publisher", stranger.sign(list), publisher.certificateSha256()},
        {"another pin", publisher.sign(list), stranger.certificateSha256()},
        {"content changed", tampered, publisher.certificateSha256()},
        {"not a signature", list, publisher.certificateSha256()},
        {"nothing", {}, publisher.certificateSha256()},
    };
    // The first two cases fail on the pin from opposite sides: a sound signature by the wrong
    // publisher, and the right publisher under a foreign pin.
    for (const auto& c : cases) {
        EXPECT_THROW(SignedFileList::verify(c.signature, c.pin), UpdateRejected) << c.label;
    }
}

// Parsing is called without a signature, so each text is refused for its form alone. Among the
// cases are a repeated path, a missing size, a path that climbs out, an entry for the list's own
// file and a blank line.
TEST_F(SignedFileListTest, RefusesMalformedLists) {
    const QByteArray digest(64, 'd');
    for (const QByteArray& text :
         {QByteArray(), digest + " 1 a",  // unterminated
          digest + " 1 a\n" + digest + " 1 a\n", digest + "  a\n", digest + " -1 a\n", digest + " 1 ../a\n",
          QByteArray(63, 'd') + " 1 a\n", QByteArray(64, 'D') + " 1 a\n", digest + " 1 CorvenaFiles.p7s\n",
          digest + " 1 a\n\n", digest + " 1 " + QByteArray(SignedFileList::kMaxPathBytes + 1, 'a') + "\n"}) {
        EXPECT_THROW(SignedFileList::parse(text), UpdateRejected) << text.left(80).toStdString();
    }
    // The counterpart to the last case above: exactly the longest path passes, so it was the one
    // extra byte that got the other refused.
    EXPECT_NO_THROW(
        SignedFileList::parse(digest + " 1 " + QByteArray(SignedFileList::kMaxPathBytes, 'a') + "\n"));
}

TEST_F(SignedFileListTest, AReleaseOfAsManyFilesAsAnArchiveMayHoldPassesTheChecks) {
    // Every entry but the list itself is a file with a path of a usual length.
    std::vector<ZipEntry> files;
    // Stops one short to leave room for the list's own entry: with a limit of 3 it would make
    // files 0 and 1.
    for (qint64 i = 0; i + 1 < ArchiveExtractor::kMaxEntries; ++i) {
        // A thousand files share a folder; number 1234 becomes
        // lib/modules/part-1/component-1234.data.
        files.push_back({"lib/modules/part-" + QByteArray::number(i / 1000) + "/component-" +
                             QByteArray::number(i) + ".data",
                         {}});
    }
    // Renamed rather than added, which keeps the count at the limit.
    files[0].name = "Corvena";
    files[1].name = "CorvenaUpdater";
    // The list is built and signed before the insertion, so it does not name itself, which the
    // parser would refuse.
    files.insert(files.begin(), ZipEntry{"CorvenaFiles.p7s", publisher.sign(fileListOf(files))});
    QTemporaryFile archive;
    ASSERT_TRUE(archive.open());
    const QByteArray zip = buildZip(files);
    ASSERT_EQ(archive.write(zip), zip.size());
    // The extractor reads through the descriptor, so bytes still in Qt's buffer have to reach the
    // file first.
    ASSERT_TRUE(archive.flush());

    // The second descriptor is invalid on purpose here: checking the entries has to work without
    // it.
    const ArchiveExtractor extractor(archive.handle(), -1, publisher.certificateSha256());
    EXPECT_EQ(extractor.checkEntries().files().size(), size_t(ArchiveExtractor::kMaxEntries - 1));
}

TEST(RemoveTreeTest, RemovesATreeDeeperThanAPathCanNameWithoutFollowingLinks) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("keep")));
    // Lies outside the tree but is reachable through the links in it, so it disappears if removal
    // ever follows one.
    QFile precious(root.filePath(QStringLiteral("keep/precious")));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    const QString tree = root.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/side/empty")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("keep")), tree + QStringLiteral("/side/link")));

    // 500 levels of "level-00/": a path of 4500 bytes below the tree.
    UniqueFd folder(::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY));
    qsizetype depth = 0;
    // Each folder is made and opened relative to its parent's descriptor, since Linux refuses a
    // path string beyond 4096 bytes. The openat call finishes before the assignment replaces the
    // parent's descriptor.
    for (int level = 0; level < 500; ++level) {
        const QByteArray name = "level-" + QByteArray::number(level % 100).rightJustified(2, '0');
        ASSERT_EQ(::mkdirat(folder.get(), name.constData(), 0700), 0);
        folder = UniqueFd(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(folder.valid());
        depth += name.size() + 1;
        // Levels 0, 50 and so on up to 450 get a link, ten in all, so links are met at many
        // depths.
        if (level % 50 == 0) {
            ASSERT_EQ(::symlinkat(QFile::encodeName(root.filePath(QStringLiteral("keep"))).constData(),
                                  folder.get(), "back"),
                      0);
        }
    }
    // Guards the premise: if the names got shorter, the test would otherwise pass without reaching
    // the case it is for.
    ASSERT_GT(tree.size() + depth, 4096);
    const UniqueFd file(::openat(folder.get(), "bottom.txt", O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(file.valid());

    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(precious.fileName()));
    // A link in place of a folder goes itself; a missing folder is no failure.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("keep")), root.filePath(QStringLiteral("alias"))));
    EXPECT_TRUE(removeTree(root.filePath(QStringLiteral("alias"))));
    // Asks about the link itself, whereas exists() would follow it to the folder.
    EXPECT_FALSE(QFileInfo(root.filePath(QStringLiteral("alias"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(precious.fileName()));
    EXPECT_TRUE(removeTree(root.filePath(QStringLiteral("missing"))));
}

}  // namespace
