// The attachment container's file streaming and the Olm message cipher, end to end.
//
// Sealing a file is encrypting it and hashing its plaintext, and the hash is one serial stream; so
// the reference is what the openssl program takes for both steps over the same file:
// `openssl enc -aes-256-ctr` (`enc` refuses AEAD ciphers in OpenSSL 3) and `openssl dgst -sha256`.
// Each run prints the wall and CPU time of sealing and opening against that reference. The raw EVP
// AES-256-GCM rate stays as the ceiling of the cipher alone.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/api/api_client.h"
#include "core/base/app_config.h"
#include "core/base/crypto.h"
#include "core/e2ee/attachment_file_io.h"
#include "core/e2ee/jwe_compact.h"
#include "core/e2ee/olm_message_cipher.h"
#include "core/storage/secure_store.h"
#include "run_benchmarks.h"
#include "support/task_helpers.h"
#include "test_server.h"

namespace corvena {
namespace {

using testing::waitForTask;

// The file is exactly 512 blocks long. The loops below step by whole blocks, so a size that isn't
// a multiple of kBlock would write and encrypt more than kFileBytes, and draft() would then
// declare the wrong size.
constexpr qint64 kFileBytes = qint64(256) << 20;
constexpr qint64 kBlock = 524288;

// CPU time of this process (every thread) or of its finished children, in milliseconds.
double cpuMilliseconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU milliseconds of one pass, averaged over a benchmark's iterations.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

// Filled by CostMeter as each benchmark function ends and read by printRatios() after them. The
// keys "openssl", "seal" and "open" must match on both sides, and a later run under the same name
// replaces the earlier one.
std::map<std::string, Cost>& costs() {
    static std::map<std::string, Cost> measured;
    return measured;
}

// Times each iteration's wall clock and the CPU of `who`, and records the averages under `name`.
class CostMeter {
public:
    // Bracket each pass with start() and stop(). The result is published by the destructor, so the
    // meter must be a local of the benchmark function, where it ends before the state it refers
    // to.
    CostMeter(benchmark::State& state, std::string name, int who)
        : _state(state), _name(std::move(name)), _who(who) {}
    void start() {
        _clock.restart();
        _cpuAtStart = cpuMilliseconds(_who);
    }
    void stop() {
        _wall += double(_clock.nsecsElapsed()) / 1e6;
        _cpu += cpuMilliseconds(_who) - _cpuAtStart;
        ++_passes;
    }
    // Publishes the averages of all passes. Without a finished pass there is nothing to divide by,
    // and no entry is made, so printRatios() skips the name.
    ~CostMeter() {
        if (_passes == 0) {
            return;
        }
        const Cost average{_wall / _passes, _cpu / _passes};
        costs()[_name] = average;
        _state.counters["cpu_ms"] = average.cpu;
        _state.counters["wall_ms"] = average.wall;
    }

private:
    benchmark::State& _state;
    std::string _name;
    int _who;
    QElapsedTimer _clock;
    double _cpuAtStart = 0;
    double _wall = 0;
    double _cpu = 0;
    int _passes = 0;
};

// 32 random bytes, a 256-bit key, which come out as 43 base64url characters without padding.
QString newKey() {
    return QString::fromLatin1(e2ee::base64UrlNoPad(crypto::randomBytes(32)));
}

// One 256 MiB plaintext, its container and descriptor, made once.
struct Files {
    // The folder comes first because the path below is initialised from it. Being a QTemporaryDir,
    // it takes the plaintext, and whatever else is left in it, along when it is destroyed.
    QTemporaryDir folder;
    QString plain = folder.filePath("plain.bin");
    QString key = newKey();
    std::optional<e2ee::E2eeAttachmentSeal> seal;
    QString container;

    Files() {
        QFile file(plain);
        file.open(QIODevice::WriteOnly);
        // One random block is written 512 times over. The repetition doesn't favour either side,
        // since the speed of AES and SHA-256 doesn't depend on the data.
        const QByteArray block = crypto::randomBytes(int(kBlock));
        for (qint64 done = 0; done < kFileBytes; done += kBlock) {
            file.write(block);
        }
    }
    e2ee::AttachmentDraft draft() const {
        return {.name = "plain.bin", .kind = "file", .path = plain, .byteSize = kFileBytes};
    }
    // The first call seals the file and sets container; later calls reuse that seal. Call it
    // before reading container, which is empty until then, and before timing starts, or the
    // sealing would be counted too.
    e2ee::E2eeAttachmentKey descriptor() {
        if (!seal) {
            seal =
                waitForTask(e2ee::sealE2eeAttachmentDraft(draft(), key, nullptr, folder.filePath("staging")));
            container = *seal->uploadDraft.path;
        }
        return seal->bind(model::MessageAttachment({.name = seal->uploadDraft.name,
                                                    .kind = "file",
                                                    .contentType = "application/octet-stream",
                                                    .sha256 = QString(64, u'0'),
                                                    .byteSize = *seal->uploadDraft.byteSize}));
    }
};

// Made on first use, so a run filtered down to benchmarks that don't need the file never writes
// its 256 MiB. The same plaintext then serves openssl, sealing and opening.
Files& files() {
    static Files shared;
    return shared;
}

// The cipher alone, in memory: no file access and no hash. Each 512 KiB block is a GCM message of
// its own, so the figure includes 512 key setups and finalisations per pass.
void BM_RawAes256Gcm(benchmark::State& state) {
    const QByteArray key = crypto::randomBytes(32);
    const QByteArray iv = crypto::randomBytes(12);
    QByteArray in = crypto::randomBytes(int(kBlock));
    // GCM ciphertext is as long as its plaintext, so the blocks themselves need only kBlock bytes;
    // the rest is spare room.
    QByteArray out(kBlock + 16, Qt::Uninitialized);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        for (qint64 done = 0; done < kFileBytes; done += kBlock) {
            int length = 0;
            EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()),
                               reinterpret_cast<const unsigned char*>(iv.constData()));
            EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(in.constData()), int(kBlock));
            // For GCM this writes no further bytes but completes the tag computation, which is
            // part of the cipher's cost.
            EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &length);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_RawAes256Gcm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits without a limit, as the default of 30 seconds could cut off a slow machine. A program that
// can't start or that fails ends the whole run, because its short time would otherwise pass as a
// very fast reference.
void runOpenssl(const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')),
               openssl.readAllStandardError().constData());
    }
}

// The openssl program's encryption and plaintext hash of the same file, one after the other.
void BM_OpensslEncAndDigest256MiB(benchmark::State& state) {
    Files& shared = files();
    const QString key = QString::fromLatin1(crypto::randomBytes(32).toHex());
    // CTR mode takes a whole 16-byte block as its starting counter, unlike the 12-byte nonce of
    // the GCM benchmark. The program expects both values in hex.
    const QString iv = QString::fromLatin1(crypto::randomBytes(16).toHex());
    const QString out = shared.folder.filePath("openssl.bin");
    // The work is done in other processes, so their CPU time is the one to read. The system adds a
    // child's time only once it has been waited for, which runOpenssl() does before stop() is
    // reached.
    CostMeter meter(state, "openssl", RUSAGE_CHILDREN);
    for (auto _ : state) {
        meter.start();
        runOpenssl({"enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", shared.plain, "-out", out});
        runOpenssl({"dgst", "-sha256", shared.plain});
        meter.stop();
        // The meter has already stopped, so the removal stays out of its figures, and the pause
        // keeps it out of the library's too. Each pass then writes a new file instead of
        // overwriting one.
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
// Real time is needed because this process mostly waits: its own CPU time would show next to
// nothing, and the byte rate would be far too high.
BENCHMARK(BM_OpensslEncAndDigest256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SealFile256MiB(benchmark::State& state) {
    Files& shared = files();
    // RUSAGE_SELF covers all threads of this process, so the CPU figure is complete even if the
    // sealing runs away from the calling thread.
    CostMeter meter(state, "seal", RUSAGE_SELF);
    for (auto _ : state) {
        meter.start();
        const auto seal = waitForTask(e2ee::sealE2eeAttachmentDraft(shared.draft(), shared.key, nullptr,
                                                                    shared.folder.filePath("staging")));
        meter.stop();
        state.PauseTiming();
        // Each pass leaves a container about as large as the plaintext. Removing it at once keeps
        // the temporary folder from growing by 256 MiB per pass.
        QFile::remove(*seal.uploadDraft.path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_SealFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenFile256MiB(benchmark::State& state) {
    Files& shared = files();
    // Taken before the meter exists: the first call seals the file, and shared.container below is
    // valid only after it.
    const e2ee::E2eeAttachmentKey descriptor = shared.descriptor();
    CostMeter meter(state, "open", RUSAGE_SELF);
    for (auto _ : state) {
        meter.start();
        // Yields the path of the opened plaintext, which is removed after each pass. The container
        // stays, since the next pass opens it again.
        const QString opened = waitForTask(e2ee::openE2eeAttachmentFile(shared.container, descriptor, nullptr,
                                                                        shared.folder.filePath("staging")));
        meter.stop();
        state.PauseTiming();
        QFile::remove(opened);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_OpenFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Two users with one device each on the in-process test server.
struct Conversation {
    // The ciphers keep plain pointers to the stores and the clients talk to the server, so the
    // declaration order must stay: destruction runs backwards, ciphers first, then stores, clients
    // and server.
    QTemporaryDir folder;
    testserver::TestServer server;
    QString alice, bob, chat;
    std::shared_ptr<api::RuvexApiClient> aliceApi, bobApi;
    std::unique_ptr<SecureStore> aliceStore, bobStore;
    std::unique_ptr<e2ee::OlmMessageCipher> aliceCipher, bobCipher;
    int sent = 0;

    Conversation() {
        auto& state = server.state();
        alice = state.addUser("alice", "Alice").id;
        bob = state.addUser("bob", "Bob").id;
        chat = state.addChat("direct", QString(), {alice, bob}).id;
        api::ApiClientOptions options;
        options.config =
            AppConfig::withOverrides(json::Json{{"officialApiOrigin", "https://api.official.invalid"}});
        aliceApi =
            api::RuvexApiClient::create(state.createSession(alice).token, server.httpOrigin(), options);
        bobApi = api::RuvexApiClient::create(state.createSession(bob).token, server.httpOrigin(), options);
        const QString library = QString::fromUtf8(CORVENA_BENCH_BIN_DIR) + "/libcorvena_olm.so";
        aliceStore =
            waitForTask(SecureStore::open(folder.filePath("a.bin"), std::make_shared<InMemoryKeyProvider>()));
        bobStore =
            waitForTask(SecureStore::open(folder.filePath("b.bin"), std::make_shared<InMemoryKeyProvider>()));
        aliceCipher = std::make_unique<e2ee::OlmMessageCipher>(aliceApi, alice, aliceStore.get(), library);
        bobCipher = std::make_unique<e2ee::OlmMessageCipher>(bobApi, bob, bobStore.get(), library);
        // Both devices register before the first message, because Olm starts a session from keys
        // the recipient has published.
        waitForTask(aliceCipher->registerDevice());
        waitForTask(bobCipher->registerDevice());
        // Past the pre-key messages: both sides hold an established session.
        roundTrip(*aliceCipher, *bobCipher, bob, alice);
        // The answer is needed as well: an Olm sender goes on sending pre-key messages until it
        // has received something from the other side. With the first message alone, Alice's timed
        // messages would still be of that kind.
        roundTrip(*bobCipher, *aliceCipher, alice, bob);
    }

    // Sends 200 characters and returns the id from the server's answer, which receive() needs. The
    // counter gives every message its own client id: the constructor uses bench-1 and bench-2, so
    // the first timed one is bench-3.
    QString send(e2ee::OlmMessageCipher& from, const QString& to, const QString& own) {
        const e2ee::OlmPrivatePayload payload{.text = QString(200, u'x')};
        const json::Json answer = waitForTask(from.sendPrivateMessage(
            chat, 1, QStringLiteral("bench-%1").arg(++sent), to, payload.encode(), own));
        return QString::fromStdString(answer.at("id").get<std::string>());
    }
    // Receiving is two steps, decrypting and then committing the message, and the decrypt
    // benchmark times both.
    void receive(e2ee::OlmMessageCipher& by, const QString& message, const QString& sender) {
        benchmark::DoNotOptimize(waitForTask(by.receivePrivateMessage(chat, message, sender)));
        waitForTask(by.commitReceivedMessage(message));
    }
    void roundTrip(e2ee::OlmMessageCipher& from, e2ee::OlmMessageCipher& to, const QString& toUser,
                   const QString& fromUser) {
        receive(to, send(from, toUser, fromUser), fromUser);
    }
};

void BM_PrivateMessageEncrypt(benchmark::State& state) {
    // With no fixed iteration count the library may call this function several times with growing
    // counts, and each call builds a new server and a new pair of devices outside the timed loop.
    Conversation conversation;
    for (auto _ : state) {
        // The timed part is the whole send, including the exchange with the in-process server, not
        // just the cipher.
        const QString message =
            conversation.send(*conversation.aliceCipher, conversation.bob, conversation.alice);
        state.PauseTiming();
        // Not timed, but needed: Bob takes in each message before the next is sent, so unread ones
        // don't pile up and the session stays in step.
        conversation.receive(*conversation.bobCipher, message, conversation.alice);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrivateMessageEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrivateMessageDecrypt(benchmark::State& state) {
    Conversation conversation;
    for (auto _ : state) {
        // The mirror of the encrypt benchmark: every pass needs a new message, since one already
        // received and committed can't stand for a first receipt, so the sending is done while the
        // clock is paused.
        state.PauseTiming();
        const QString message =
            conversation.send(*conversation.aliceCipher, conversation.bob, conversation.alice);
        state.ResumeTiming();
        conversation.receive(*conversation.bobCipher, message, conversation.alice);
    }
}
BENCHMARK(BM_PrivateMessageDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sealing and opening against the openssl program, as ratios of its wall and CPU time.
void printRatios() {
    // Without the openssl entry, for instance when a filter left that benchmark out, there is
    // nothing to divide by and nothing is printed. A missing "seal" or "open" drops only its own
    // line.
    const auto& measured = costs();
    const auto reference = measured.find("openssl");
    if (reference == measured.end()) {
        return;
    }
    for (const char* name : {"seal", "open"}) {
        if (const auto own = measured.find(name); own != measured.end()) {
            // Below 1 means less time than openssl: 300 ms against 600 ms prints 0.50. Opening is
            // held against the same sum of encryption and hash as sealing.
            std::printf("%s / openssl enc+dgst: wall %.2f, cpu %.2f\n", name,
                        own->second.wall / reference->second.wall, own->second.cpu / reference->second.cpu);
        }
    }
}

}  // namespace
}  // namespace corvena

// The ratios are passed as a callback because costs() is filled only while the benchmarks run;
// printed any earlier, they would find no reference.
int main(int argc, char** argv) {
    return corvena::bench::runBenchmarks(argc, argv, corvena::printRatios);
}
