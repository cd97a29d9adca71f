// The encrypted message history killed for real: a writer program keeps
// writing chats' history into real files under a real secure-store key and
// is killed with SIGKILL at a random moment, fifty times. After every kill
// the store must open here with each chat exactly as the last completed
// write or the one in flight left it: nothing lost, nothing torn.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "core/base/crypto.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "support/cache_home.h"
#include "support/clear_text_scan.h"
#include "support/history_write_plan.h"
#include "support/task_helpers.h"

namespace corvena::e2ee {
namespace {

using json::Json;
using testing::HistoryWritePlan;
using testing::waitForTask;
using Rows = std::map<QString, Json>;

constexpr int kRounds = 50;
// Crashes pile up on one folder for this many rounds: a write after a kill
// builds on what the killed one left (partial files, unlisted pages, a stale
// lock), where the faults hide. Each fresh folder also puts a kill into the
// first writes (the history key made and kept, the folders created).
constexpr int kRoundsPerFolder = 10;
constexpr int kChatCount = static_cast<int>(HistoryWritePlan::kChats.size());

QString chatName(int chat) {
    return QString::fromLatin1(HistoryWritePlan::kChats[chat]);
}

// What the writer said before it was killed, or why it could not be.
struct WriterRun {
    int lastDone = 0;
    int lastBegun = 0;
    QString failure;
    QByteArray said;
};

WriterRun runAndKill(const QString& home, const QString& securePath, const QByteArray& key, int first,
                     int delayMs) {
    WriterRun run;
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALAPPDATA"), home);
    writer.setProcessEnvironment(environment);
    writer.start(QStringLiteral(CORVENA_HISTORY_WRITER), {securePath, QString::number(first)});
    if (!writer.waitForStarted(30000)) {
        run.failure = QStringLiteral("the writer did not start: ") + writer.errorString();
        return run;
    }
    writer.write(key.toHex() + '\n');
    writer.closeWriteChannel();
    while (!run.said.contains("ready\n") && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(30000);
        run.said += writer.readAllStandardOutput();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (writer.state() != QProcess::Running) {
        run.failure = QStringLiteral("the writer ended by itself");
    } else {
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // Reaped before the store is opened here: the secure store's lock
        // counts as stale only once its process is gone.
        writer.waitForFinished(30000);
    }
    run.said += writer.readAllStandardOutput();
    const QByteArray errors = writer.readAllStandardError();
    int expected = first;
    for (const QByteArray& line : run.said.split('\n')) {
        if (line.startsWith("begin ")) {
            run.lastBegun = line.mid(6).toInt();
        } else if (line.startsWith("done ")) {
            const int n = line.mid(5).toInt();
            if (n != expected || n != run.lastBegun) {
                run.failure = QStringLiteral("writes out of order: done %1 after begin %2, expected %3")
                                  .arg(n)
                                  .arg(run.lastBegun)
                                  .arg(expected);
            }
            run.lastDone = n;
            ++expected;
        } else if (line.startsWith("error")) {
            run.failure = QString::fromUtf8(line);
        }
    }
    if (!run.failure.isEmpty()) {
        run.failure += QStringLiteral("\nwriter said:\n") + QString::fromUtf8(run.said.right(2000)) +
                       QStringLiteral("\nstderr:\n") + QString::fromUtf8(errors.right(4000));
    }
    return run;
}

// What a kill left in the chats' folders before anything opens them again.
struct LeftBehind {
    int partialFiles = 0;
    int unlistedPages = 0;
};

QSet<QString> listedPages(const QString& folder) {
    QSet<QString> hashes;
    for (const char* name : {MessageHistoryStore::kIndexFile, MessageHistoryStore::kBackupFile}) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        try {
            const Json index = MessageHistoryStore::_decodeHistoryIndex(file.readAll());
            for (const auto& entry : index["pages"]) {
                hashes.insert(QString::fromStdString(entry["hash"].get<std::string>()));
            }
            for (const auto& hash : index.value("retired", Json::array())) {
                hashes.insert(QString::fromStdString(hash.get<std::string>()));
            }
        } catch (const std::exception&) {
            // The store's own open judges a damaged index.
        }
    }
    return hashes;
}

LeftBehind leftBehind(const QString& home) {
    LeftBehind left;
    QDirIterator chats(home + QStringLiteral("/Ruvex/message-history"), QDir::Dirs | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (chats.hasNext()) {
        const QString folder = chats.next();
        const QSet<QString> listed = listedPages(folder);
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo& file : files) {
            if (file.fileName().endsWith(QStringLiteral(".partial"))) {
                ++left.partialFiles;
            } else if (file.suffix() == QStringLiteral("page") && !listed.contains(file.completeBaseName())) {
                ++left.unlistedPages;
            }
        }
    }
    return left;
}

// One chat as the store gives it back, newest page to oldest.
struct StoredChat {
    Rows rows;
    std::optional<QString> cursor;
    bool needsResync = false;
    QStringList problems;
};

StoredChat readChat(MessageHistoryStore& store, const QString& chat) {
    StoredChat stored;
    std::optional<HistoryPage> page = waitForTask(store.readPage(chat));
    if (page) {
        stored.cursor = page->cursor;
    }
    while (page) {
        stored.needsResync = stored.needsResync || page->needsResync;
        for (const auto& row : page->rows) {
            const QString id = QString::fromStdString(row.value("id", std::string()));
            if (!stored.rows.emplace(id, row).second) {
                stored.problems << QStringLiteral("row %1 stored twice").arg(id);
            }
        }
        if (!page->olderPage) {
            break;
        }
        const QString older = *page->olderPage;
        page = waitForTask(store.readPage(chat, older));
        if (!page) {
            stored.problems << QStringLiteral("listed page %1 is not there").arg(older);
        }
    }
    return stored;
}

// A few of each way `stored` differs from `expected`.
QString differences(const Rows& stored, const Rows& expected) {
    QStringList missing;
    QStringList changed;
    QStringList extra;
    for (const auto& [id, row] : expected) {
        const auto found = stored.find(id);
        if (found == stored.end()) {
            missing << id;
        } else if (found->second != row) {
            changed << id + QStringLiteral(": ") + QString::fromStdString(found->second.dump());
        }
    }
    for (const auto& [id, row] : stored) {
        if (!expected.contains(id)) {
            extra << id;
        }
    }
    return QStringLiteral("%1 missing (%2), %3 changed (%4), %5 not written (%6)")
        .arg(missing.size())
        .arg(missing.mid(0, 5).join(u' '))
        .arg(changed.size())
        .arg(changed.mid(0, 2).join(u' '))
        .arg(extra.size())
        .arg(extra.mid(0, 5).join(u' '));
}

// How the kills fell, printed at the end.
struct Tally {
    int writesDone = 0;
    int killedMidWrite = 0;
    int inFlightLandedNowhere = 0;
    int inFlightLandedInSomeChats = 0;
    int inFlightLandedEverywhere = 0;
    int killsLeavingPartialFiles = 0;
    int killsLeavingUnlistedPages = 0;
};

TEST(HistoryCrashTest, AWriterKilledAtRandomMomentsLosesNoCompletedWrite) {
    const unsigned seed = qEnvironmentVariableIsSet("CORVENA_CRASH_SEED")
                              ? static_cast<unsigned>(qEnvironmentVariableIntValue("CORVENA_CRASH_SEED"))
                              : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (CORVENA_CRASH_SEED=" + std::to_string(seed) +
                 " repeats the delays)");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delays(2, 300);
    const QByteArray key = crypto::randomBytes(MasterKeyProvider::kKeyBytes);
    Tally tally;

    for (int firstRound = 0; firstRound < kRounds; firstRound += kRoundsPerFolder) {
        const apitest::CacheHome home;
        const QString securePath = home.path() + QStringLiteral("/secure/") + SecureStore::kFileName;
        int done = 0;
        std::array<Rows, kChatCount> atDone;

        for (int round = firstRound; round < firstRound + kRoundsPerFolder; ++round) {
            const int delay = delays(random);
            SCOPED_TRACE(
                QStringLiteral("round %1, killed %2 ms after the writer was ready, writes done before: %3")
                    .arg(round)
                    .arg(delay)
                    .arg(done)
                    .toStdString());
            const WriterRun run = runAndKill(home.path(), securePath, key, done + 1, delay);
            ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();

            const LeftBehind left = leftBehind(home.path());
            tally.killsLeavingPartialFiles += left.partialFiles > 0 ? 1 : 0;
            tally.killsLeavingUnlistedPages += left.unlistedPages > 0 ? 1 : 0;
            if (run.lastDone > 0) {
                tally.writesDone += run.lastDone - done;
                for (int n = done + 1; n <= run.lastDone; ++n) {
                    for (int chat = 0; chat < kChatCount; ++chat) {
                        HistoryWritePlan::apply(atDone[chat], chat, n);
                    }
                }
                done = run.lastDone;
            }
            const bool midWrite = run.lastBegun > done;
            tally.killedMidWrite += midWrite ? 1 : 0;

            // The store as the app opens it after the crash: every chat is
            // whole as of the last completed write or of the one in flight.
            auto secure =
                waitForTask(SecureStore::open(securePath, std::make_shared<InMemoryKeyProvider>(key)));
            SecureHistoryCipher cipher(QString::fromLatin1(HistoryWritePlan::kNamespace), secure.get(),
                                       [](int count) { return crypto::randomBytes(count); });
            MessageHistoryStore store(QString::fromLatin1(HistoryWritePlan::kNamespace), cipher);
            int landed = 0;
            for (int chat = 0; chat < kChatCount; ++chat) {
                SCOPED_TRACE(HistoryWritePlan::kChats[chat]);
                StoredChat stored;
                try {
                    stored = readChat(store, chatName(chat));
                } catch (const std::exception& failure) {
                    FAIL() << "the store did not open after the kill: " << failure.what();
                }
                EXPECT_TRUE(stored.problems.isEmpty()) << stored.problems.join(u'\n').toStdString();
                // Falling back to the backup generation would mean a kill damaged the index.
                EXPECT_FALSE(stored.needsResync);
                Rows inFlight = atDone[chat];
                HistoryWritePlan::apply(inFlight, chat, done + 1);
                if (stored.rows == inFlight) {
                    ++landed;
                    EXPECT_EQ(stored.cursor, HistoryWritePlan::cursor(done + 1));
                    continue;
                }
                ASSERT_TRUE(stored.rows == atDone[chat])
                    << "as of write " << done << ": " << differences(stored.rows, atDone[chat]).toStdString()
                    << "\nas of write " << done + 1 << ": "
                    << differences(stored.rows, inFlight).toStdString();
                if (done > 0) {
                    EXPECT_EQ(stored.cursor, HistoryWritePlan::cursor(done));
                }
            }
            // What the killed write left is gone once the store has opened the chats.
            const LeftBehind swept = leftBehind(home.path());
            EXPECT_EQ(swept.partialFiles, 0);
            EXPECT_EQ(swept.unlistedPages, 0);
            if (midWrite) {
                (landed == 0           ? tally.inFlightLandedNowhere
                 : landed < kChatCount ? tally.inFlightLandedInSomeChats
                                       : tally.inFlightLandedEverywhere) += 1;
            }
        }

        // Nothing of the messages is on disk in the clear, whatever the kills left.
        QList<QByteArray> needles = {HistoryWritePlan::kMarker, "\"body\""};
        for (const char* chat : HistoryWritePlan::kChats) {
            needles << QByteArray(chat) + '-';
        }
        EXPECT_EQ(testing::filesInTheClear(home.path(), needles), QStringList());
    }

    std::printf(
        "%d rounds, %d writes completed; killed mid-write %d times (the write in flight reached no chat %d, "
        "some chats %d, every chat %d); kills leaving partial files %d, leaving unlisted pages %d\n",
        kRounds, tally.writesDone, tally.killedMidWrite, tally.inFlightLandedNowhere,
        tally.inFlightLandedInSomeChats, tally.inFlightLandedEverywhere, tally.killsLeavingPartialFiles,
        tally.killsLeavingUnlistedPages);
}

}  // namespace
}  // namespace corvena::e2ee
