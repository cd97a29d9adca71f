// The encrypted message history of one chat: every row written in one pass
// (a first full load) and every page read back newest first (a restore and
// paging through all older history), for 1,000 and 10,000 messages. The
// "peakRssMiB" counter is the process's peak resident memory after the run;
// time and memory should grow about linearly from 1,000 to 10,000.
//
// The reference reads the same page files, opens each with OpenSSL's AES-256-GCM and parses it
// with nlohmann in one pass; at the end the run prints the restore's time as a ratio of it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>

#include "core/base/crypto.h"
#include "core/e2ee/device_private_storage.h"
#include "core/e2ee/jwe_compact.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/storage/secure_store.h"
#include "run_benchmarks.h"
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

// Milliseconds per pass of each measured benchmark, by name and row count.
std::map<std::pair<std::string, std::int64_t>, double>& passes() {
    static std::map<std::pair<std::string, std::int64_t>, double> measured;
    return measured;
}

void record(benchmark::State& state, const std::string& name, double totalMs) {
    if (state.iterations() > 0) {
        passes()[{name, state.range(0)}] = totalMs / double(state.iterations());
    }
}

// The history written once, the rows of `count` messages in pages on disk.
struct WrittenHistory {
    Account account;
    explicit WrittenHistory(int count) {
        e2ee::MessageHistoryStore store("bench:user", *account.cipher);
        waitForTask(store.upsert("chat", rows(count), std::nullopt, true, 0, [] { return true; }));
    }
};

// One sealed page opened the plain way: base64url parts, AES-256-GCM, the wrapper parsed, then the rows.
std::size_t openPageReference(const QByteArray& key, const QByteArray& file) {
    const std::string_view text(file.constData(), std::size_t(file.size()));
    const std::string_view prefix(e2ee::SecureHistoryCipher::kPrefix);
    const auto parts = e2ee::jwe::split(text.substr(prefix.size()));
    const QByteArray iv = e2ee::decodeBase64Url(parts->iv);
    const QByteArray tag = e2ee::decodeBase64Url(parts->tag);
    const QByteArray sealed = e2ee::decodeBase64Url(parts->ciphertext);
    std::string plain(std::size_t(sealed.size()), '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(parts->header.data()),
                      int(parts->header.size()));
    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length,
                      reinterpret_cast<const unsigned char*>(sealed.constData()), int(sealed.size()));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.constData()));
    const bool authentic = EVP_DecryptFinal_ex(context, nullptr, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!authentic) {
        qFatal("reference: a page did not open");
    }
    const Json wrapper = Json::parse(plain);
    const Json list = Json::parse(wrapper.at("data").get_ref<const std::string&>());
    return list.size();
}

void BM_RestoreReference(benchmark::State& state) {
    WrittenHistory history(int(state.range(0)));
    const auto stored =
        e2ee::readDevicePrivateKey(history.account.secure.get(), history.account.cipher->keyName());
    const QByteArray key = e2ee::decodeBase64Url(*stored);
    double total = 0;
    std::size_t read = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        read = 0;
        QDirIterator pages(history.account.home.path(), {QStringLiteral("*.page")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (pages.hasNext()) {
            QFile file(pages.next());
            file.open(QIODevice::ReadOnly);
            read += openPageReference(key, file.readAll());
        }
        total += double(clock.nsecsElapsed()) / 1e6;
    }
    if (read != std::size_t(state.range(0))) {
        state.SkipWithError("the reference did not read every row");
    }
    record(state, "reference", total);
}
BENCHMARK(BM_RestoreReference)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    WrittenHistory history(int(state.range(0)));
    Account& account = history.account;
    std::size_t read = 0;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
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
        total += double(clock.nsecsElapsed()) / 1e6;
    }
    record(state, "restore", total);
    if (read != std::size_t(state.range(0))) {
        state.SkipWithError("not every row came back");
    }
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_RestoreHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void printRatios() {
    for (const auto& [key, ms] : passes()) {
        if (key.first != "restore") {
            continue;
        }
        if (const auto reference = passes().find({"reference", key.second}); reference != passes().end()) {
            std::printf("restore of %lld rows / OpenSSL and nlohmann: %.2f\n",
                        static_cast<long long>(key.second), ms / reference->second);
        }
    }
}

}  // namespace
}  // namespace corvena

int main(int argc, char** argv) {
    return corvena::bench::runBenchmarks(argc, argv, corvena::printRatios);
}
