// The encrypted message history of one chat: every row written in one pass
// (a first full load) and every page read back newest first (a restore and
// paging through all older history), for 1,000 and 10,000 messages. The
// "peakRssMiB" counter is the process's peak resident memory after the run;
// time and memory should grow about linearly from 1,000 to 10,000.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "core/base/crypto.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "support/task_helpers.h"

namespace corvena {
namespace {

using json::Json;
using testing::waitForTask;

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Rows as the repository writes them: sender, body of about 60 characters.
std::vector<Json> rows(int count) {
    std::vector<Json> result;
    result.reserve(count);
    for (int sequence = 1; sequence <= count; ++sequence) {
        Json row = Json::object();
        row["id"] =
            "00000000-0000-4000-8000-" + QString::number(sequence).rightJustified(12, u'0').toStdString();
        row["chatId"] = "chat";
        row["senderId"] = "user";
        row["body"] = "message number " + std::to_string(sequence) + " with some ordinary chat text in it";
        row["e2ee"] = true;
        row["e2eeDecrypted"] = true;
        row["systemEvent"] = nullptr;
        row["createdAt"] = "2026-01-01T00:00:00.000Z";
        row["sequence"] = std::to_string(sequence);
        row["state"] = "local_server";
        row["sender"] = Json::object({{"id", "user"}, {"handle", "someone"}, {"displayName", "Someone"}});
        result.push_back(std::move(row));
    }
    return result;
}

struct Account {
    QTemporaryDir home;
    QTemporaryDir secureFolder;
    std::unique_ptr<SecureStore> secure;
    std::unique_ptr<e2ee::SecureHistoryCipher> cipher;

    Account() {
        qputenv("LOCALAPPDATA", home.path().toUtf8());
        secure = waitForTask(
            SecureStore::open(secureFolder.filePath("secure.bin"), std::make_shared<InMemoryKeyProvider>()));
        cipher = std::make_unique<e2ee::SecureHistoryCipher>(
            "bench:user", secure.get(), [](int count) { return crypto::randomBytes(count); });
    }
};

void BM_WriteHistory(benchmark::State& state) {
    Account account;
    const auto all = rows(int(state.range(0)));
    for (auto _ : state) {
        e2ee::MessageHistoryStore store("bench:user", *account.cipher);
        waitForTask(store.clear("chat"));
        waitForTask(store.upsert("chat", all, std::nullopt, true, 0, [] { return true; }));
    }
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_WriteHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreHistory(benchmark::State& state) {
    Account account;
    {
        e2ee::MessageHistoryStore store("bench:user", *account.cipher);
        waitForTask(
            store.upsert("chat", rows(int(state.range(0))), std::nullopt, true, 0, [] { return true; }));
    }
    std::size_t read = 0;
    for (auto _ : state) {
        // A new store, as after a restart: the index is read from disk too.
        e2ee::MessageHistoryStore store("bench:user", *account.cipher);
        std::optional<QString> page;
        read = 0;
        do {
            const auto found = waitForTask(store.readPage("chat", page));
            if (!found) {
                break;
            }
            read += found->rows.size();
            page = found->olderPage;
        } while (page);
    }
    if (read != std::size_t(state.range(0))) {
        state.SkipWithError("not every row came back");
    }
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_RestoreHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvena
