// The encrypted message history of one chat: every row written in one pass
// (a first full load) and every page read back newest first (a restore and
// paging through all older history), for 1,000 and 10,000 messages. The
// "peakRssMiB" counter is the process's peak resident memory after the run;
// time and memory should grow about linearly from 1,000 to 10,000.
//
// Each comparison runs a reference and the store in turn, pass after pass, so that both meet the
// same load: the reference writes the same pages with nlohmann and OpenSSL (rows dumped, the list
// wrapped as the string "data" of an object, AES-256-GCM, the compact JWE, its SHA-256 for the
// name, each file written durably, then the index and its backup), and reads them back by opening
// each page with OpenSSL and parsing it with nlohmann in one pass. At the end the run prints the
// medians of the store's wall and CPU time (every thread of the process) as ratios of the
// reference's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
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

    // The history key, made on first use as the store would.
    QByteArray key() const {
        cipher->pageKey();
        return e2ee::decodeBase64Url(*e2ee::readDevicePrivateKey(secure.get(), cipher->keyName()));
    }
};

// The history written once, the rows of `count` messages in pages on disk.
struct WrittenHistory {
    Account account;
    explicit WrittenHistory(int count) {
        e2ee::MessageHistoryStore store("bench:user", *account.cipher);
        waitForTask(store.upsert("chat", rows(count), std::nullopt, true, 0, [] { return true; }));
    }
};

// Wall and CPU milliseconds of one pass.
struct Pass {
    double wall = 0;
    double cpu = 0;
};

template <typename Work>
Pass measure(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = cpuMilliseconds();
    work();
    return Pass{double(clock.nsecsElapsed()) / 1e6, cpuMilliseconds() - cpuAtStart};
}

// The passes of the store and of its reference, by step and row count.
struct Comparison {
    std::vector<Pass> own;
    std::vector<Pass> reference;
};

std::map<std::pair<std::string, std::int64_t>, Comparison>& comparisons() {
    static std::map<std::pair<std::string, std::int64_t>, Comparison> measured;
    return measured;
}

double median(std::vector<Pass> passes, double Pass::*field) {
    std::sort(passes.begin(), passes.end(),
              [field](const Pass& a, const Pass& b) { return a.*field < b.*field; });
    const std::size_t middle = passes.size() / 2;
    return passes.size() % 2 == 1 ? passes[middle].*field
                                  : (passes[middle - 1].*field + passes[middle].*field) / 2;
}

// --- The reference -----------------------------------------------------------------------

std::string base64Url(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(std::size_t(written));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

void durableWrite(const std::string& path, std::string_view bytes) {
    const std::string partial = path + ".partial";
    QFile file(QString::fromStdString(partial));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        ::fsync(file.handle()) != 0) {
        qFatal("reference: a write failed");
    }
    file.close();
    std::filesystem::rename(partial, path);
}

// One page sealed the plain way: the rows dumped, wrapped, AES-256-GCM, the JWE's parts in base64url.
std::string sealPageReference(const QByteArray& key, const std::vector<Json>& all, std::size_t from,
                              std::size_t to) {
    std::string list = "[";
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) {
            list.push_back(',');
        }
        list += all[i].dump();
    }
    list.push_back(']');
    Json wrapper = Json::object();
    wrapper["data"] = std::move(list);
    const std::string plain = wrapper.dump();
    static const std::string header = [] {
        const std::string text = R"({"typ":"corvena-history+jwe","enc":"A256GCM","alg":"dir"})";
        return base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }();
    unsigned char iv[12];
    RAND_bytes(iv, sizeof iv);
    std::string sealed(plain.size(), '\0');
    unsigned char tag[16];
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), iv);
    EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(header.data()),
                      int(header.size()));
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(sealed.data()), &length,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(context, nullptr, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(context);
    return "lh1." + header + ".." + base64Url(iv, sizeof iv) + "." +
           base64Url(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) + "." +
           base64Url(tag, sizeof tag);
}

// The rows written as the store lays them out: pages of 500, each named by its digest, then the index.
void writeReference(const QByteArray& key, const std::vector<Json>& all, const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const std::string base = folder.toStdString() + "/";
    Json pages = Json::array();
    for (std::size_t from = 0; from < all.size(); from += e2ee::MessageHistoryStore::kPageRows) {
        const std::size_t to = std::min(all.size(), from + e2ee::MessageHistoryStore::kPageRows);
        const std::string page = sealPageReference(key, all, from, to);
        const std::string hash = sha256Hex(page);
        durableWrite(base + hash + ".page", page);
        Json entry = Json::object();
        entry["id"] = "s-" + std::to_string(from / e2ee::MessageHistoryStore::kPageRows);
        entry["hash"] = hash;
        entry["bytes"] = page.size();
        entry["count"] = to - from;
        entry["encrypted"] = true;
        entry["min"] = all[from]["sequence"];
        entry["max"] = all[to - 1]["sequence"];
        pages.push_back(std::move(entry));
    }
    Json index = Json::object();
    index["version"] = 1;
    index["cutoff"] = "0";
    index["pages"] = std::move(pages);
    index["cursorKnown"] = true;
    index["cursor"] = nullptr;
    index["retired"] = Json::array();
    Json wrapper = Json::object();
    wrapper["payload"] = index.dump();
    wrapper["sha256"] = sha256Hex(wrapper["payload"].get_ref<const std::string&>());
    const std::string text = wrapper.dump();
    durableWrite(base + e2ee::MessageHistoryStore::kBackupFile, text);
    durableWrite(base + e2ee::MessageHistoryStore::kIndexFile, text);
}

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

std::size_t restoreReference(const QByteArray& key, const QString& home) {
    std::size_t read = 0;
    QDirIterator pages(home, {QStringLiteral("*.page")}, QDir::Files, QDirIterator::Subdirectories);
    while (pages.hasNext()) {
        QFile file(pages.next());
        file.open(QIODevice::ReadOnly);
        read += openPageReference(key, file.readAll());
    }
    return read;
}

// --- The store ---------------------------------------------------------------------------

std::size_t restoreOwn(e2ee::SecureHistoryCipher& cipher) {
    // A new store, as after a restart: the index is read from disk too.
    e2ee::MessageHistoryStore store("bench:user", cipher);
    std::optional<QString> page;
    std::size_t read = 0;
    do {
        const auto found = waitForTask(store.readPage("chat", page));
        if (!found) {
            break;
        }
        read += found->rows.size();
        page = found->olderPage;
    } while (page);
    return read;
}

// The rows are handed over, as the repository hands over the rows it made.
void writeOwn(e2ee::SecureHistoryCipher& cipher, std::vector<Json> all) {
    e2ee::MessageHistoryStore store("bench:user", cipher);
    waitForTask(store.clear("chat"));
    waitForTask(store.upsert("chat", std::move(all), std::nullopt, true, 0, [] { return true; }));
}

void BM_WriteHistory(benchmark::State& state) {
    Account account;
    const auto all = rows(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = all;
        state.ResumeTiming();
        writeOwn(*account.cipher, std::move(copy));
    }
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_WriteHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreHistory(benchmark::State& state) {
    WrittenHistory history(int(state.range(0)));
    std::size_t read = 0;
    for (auto _ : state) {
        read = restoreOwn(*history.account.cipher);
    }
    if (read != std::size_t(state.range(0))) {
        state.SkipWithError("not every row came back");
    }
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_RestoreHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each comparison's arguments: the rows, and the passes of each side, in turn. The table
// shows the store's wall time of all its passes; the counters the medians of a pass.
void report(benchmark::State& state, const Comparison& comparison) {
    state.counters["own_cpu_ms"] = median(comparison.own, &Pass::cpu);
    state.counters["ref_wall_ms"] = median(comparison.reference, &Pass::wall);
    state.counters["ref_cpu_ms"] = median(comparison.reference, &Pass::cpu);
}

void BM_WriteAgainstReference(benchmark::State& state) {
    Account account;
    const QByteArray key = account.key();
    const auto all = rows(int(state.range(0)));
    const QString folder = account.home.filePath(QStringLiteral("reference"));
    Comparison& comparison = comparisons()[{"write", state.range(0)}];
    for (auto _ : state) {
        double wall = 0;
        for (std::int64_t pass = 0; pass < state.range(1); ++pass) {
            comparison.reference.push_back(measure([&] { writeReference(key, all, folder); }));
            auto copy = all;
            comparison.own.push_back(measure([&] { writeOwn(*account.cipher, std::move(copy)); }));
            wall += comparison.own.back().wall;
        }
        state.SetIterationTime(wall / 1e3);
    }
    report(state, comparison);
}
BENCHMARK(BM_WriteAgainstReference)
    ->Args({1000, 25})
    ->Args({10000, 9})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_RestoreAgainstReference(benchmark::State& state) {
    WrittenHistory history(int(state.range(0)));
    const QByteArray key = history.account.key();
    Comparison& comparison = comparisons()[{"restore", state.range(0)}];
    std::size_t own = 0;
    std::size_t reference = 0;
    for (auto _ : state) {
        double wall = 0;
        for (std::int64_t pass = 0; pass < state.range(1); ++pass) {
            comparison.reference.push_back(
                measure([&] { reference = restoreReference(key, history.account.home.path()); }));
            comparison.own.push_back(measure([&] { own = restoreOwn(*history.account.cipher); }));
            wall += comparison.own.back().wall;
        }
        state.SetIterationTime(wall / 1e3);
    }
    if (own != std::size_t(state.range(0)) || reference != own) {
        state.SkipWithError("not every row came back");
    }
    report(state, comparison);
}
BENCHMARK(BM_RestoreAgainstReference)
    ->Args({1000, 25})
    ->Args({10000, 9})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void printRatios() {
    for (const auto& [key, comparison] : comparisons()) {
        if (comparison.own.empty() || comparison.reference.empty()) {
            continue;
        }
        std::printf(
            "%s of %lld rows / OpenSSL and nlohmann: wall %.2f, cpu %.2f (medians of %zu alternating "
            "passes)\n",
            key.first.c_str(), static_cast<long long>(key.second),
            median(comparison.own, &Pass::wall) / median(comparison.reference, &Pass::wall),
            median(comparison.own, &Pass::cpu) / median(comparison.reference, &Pass::cpu),
            comparison.own.size());
    }
}

}  // namespace
}  // namespace corvena

int main(int argc, char** argv) {
    return corvena::bench::runBenchmarks(argc, argv, corvena::printRatios);
}
