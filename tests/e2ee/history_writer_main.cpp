#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "core/base/crypto.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "support/history_write_plan.h"
#include "support/task_helpers.h"

// Writes the crash test's history until it is killed: `history_crash_writer
// SECURE_STORE_FILE FIRST_WRITE`, the store's master key as hex on the first
// line of stdin, the history under LOCALAPPDATA as the app keeps it. Says
// "ready" once running, "begin <n>" before write n and "done <n>" once all of
// its chats' writes have finished; "error <what>" and exit 1 when one fails.
namespace {

using corvena::testing::HistoryWritePlan;

// Straight to the pipe: the line is out before the next write starts.
void say(const std::string& line) {
    const std::string text = line + '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (step <= 0) {
            std::_Exit(2);
        }
        written += static_cast<std::size_t>(step);
    }
}

QCoro::Task<void> writeOnce(corvena::e2ee::MessageHistoryStore& store, int n) {
    std::vector<QCoro::Task<void>> writes;
    for (int chat = 0; chat < static_cast<int>(HistoryWritePlan::kChats.size()); ++chat) {
        // Queued together, as the app queues the chats it syncs.
        writes.push_back(store.upsert(QString::fromLatin1(HistoryWritePlan::kChats[chat]),
                                      HistoryWritePlan::rows(chat, n), HistoryWritePlan::cursor(n), true,
                                      corvena::BigInt(0), [] { return true; }));
    }
    for (auto& write : writes) {
        co_await std::move(write);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        say("error usage: history_crash_writer SECURE_STORE_FILE FIRST_WRITE");
        return 1;
    }
    say("ready");
    char line[128] = {};
    if (!std::fgets(line, sizeof line, stdin)) {
        say("error no key on stdin");
        return 1;
    }
    const QByteArray key = QByteArray::fromHex(QByteArray(line).trimmed());
    const int first = std::atoi(argv[2]);
    try {
        auto secure = corvena::testing::waitForTask(corvena::SecureStore::open(
            QFile::decodeName(argv[1]), std::make_shared<corvena::InMemoryKeyProvider>(key)));
        corvena::e2ee::SecureHistoryCipher cipher(
            QString::fromLatin1(HistoryWritePlan::kNamespace), secure.get(),
            [](int count) { return corvena::crypto::randomBytes(count); });
        corvena::e2ee::MessageHistoryStore store(QString::fromLatin1(HistoryWritePlan::kNamespace), cipher);
        for (int n = first;; ++n) {
            say("begin " + std::to_string(n));
            corvena::testing::waitForTask(writeOnce(store, n));
            say("done " + std::to_string(n));
        }
    } catch (const std::exception& failure) {
        say(std::string("error ") + failure.what());
        return 1;
    }
}
