// "encrypt" and "decrypt" through the dispatcher (JSON in and out, checks, pickles) against the
// same libolm calls made directly: unpickle, the operation, the session id and the new pickle.
// Prints how much the wrapper adds.

#include <benchmark/benchmark.h>
#include <olm/olm.h>
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Takes an operation name and a JSON request as C strings and returns a JSON reply. The reply
// belongs to the caller, who hands it back through corvena_olm_free.
extern "C" char* corvena_olm_dispatch(const char* operation, const char* request) noexcept;
extern "C" void corvena_olm_free(char* reply) noexcept;

namespace {

using Json = nlohmann::json;

// The raw key for the direct calls. It has to be the same key as pickle_key_text() gives the
// dispatcher, because DirectSession opens pickles the dispatcher made; with two different keys
// olm_unpickle_session fails.
const std::vector<std::uint8_t> kPickleKey(32, 0x5A);

std::string pickle_key_text() {
    return "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=";
}

// One untimed round trip, used to build the scenario. A reply whose "ok" is not true becomes an
// exception carrying the operation's name and the error text.
Json call(const std::string& name, const Json& request) {
    char* reply = corvena_olm_dispatch(name.c_str(), request.dump().c_str());
    Json parsed = Json::parse(reply);
    // The reply can be freed here because the parsed value holds its own copy of the text.
    corvena_olm_free(reply);
    if (parsed.at("ok") != true) {
        throw std::runtime_error(name + ": " + parsed.at("error").get<std::string>());
    }
    return parsed.at("result");
}

// A session in steady state on both sides: the encrypting pickle has a sender chain, and the
// decrypting pickle has read the message before the one it is given.
struct Scenario {
    // Set before the constructor body runs, which encrypts it. Both encrypt benchmarks use this
    // same text, so they do equal work.
    std::string plaintext = std::string(200, 'x');
    std::string encrypt_pickle;
    std::string decrypt_pickle;
    std::string message;  // a normal message, padded base64

    // Plays a short conversation through the dispatcher. State lives only in the pickles, so each
    // step must be given the newest pickle of its side; an older one would take that side back to
    // an earlier state.
    Scenario() {
        const std::string key = pickle_key_text();
        const Json alice = call(
            "create_account",
            {{"pickleKey", key}, {"device", {{"userId", "a"}, {"deviceId", "A"}}}, {"oneTimeKeyCount", 0}});
        // The one one-time key made here is the one that "outbound" uses below to start the
        // session.
        const Json bob = call(
            "create_account",
            {{"pickleKey", key}, {"device", {{"userId", "b"}, {"deviceId", "B"}}}, {"oneTimeKeyCount", 1}});
        const Json first = call("outbound", {{"pickleKey", key},
                                             {"accountPickle", alice.at("accountPickle")},
                                             {"theirCurve25519Key", bob.at("curve25519Key")},
                                             {"theirOneTimeKey", bob.at("oneTimeKeys").at(0).at("key")},
                                             {"plaintext", "hi"}});
        const Json inbound = call("inbound", {{"pickleKey", key},
                                              {"accountPickle", bob.at("accountPickle")},
                                              {"theirCurve25519Key", alice.at("curve25519Key")},
                                              {"messageType", first.at("type")},
                                              {"ciphertext", first.at("ciphertext")}});
        // Bob's answer matters for the message type: Alice sends pre-key messages until she has
        // read something from him. After the decrypt that follows, hers are normal ones.
        const Json reply =
            call("encrypt",
                 {{"pickleKey", key}, {"sessionPickle", inbound.at("sessionPickle")}, {"plaintext", "hey"}});
        const Json read = call("decrypt", {{"pickleKey", key},
                                           {"sessionPickle", first.at("sessionPickle")},
                                           {"messageType", reply.at("type")},
                                           {"ciphertext", reply.at("ciphertext")}});
        // The first message after reading the answer, which starts Alice's new sender chain. The
        // pickle it returns already has that chain.
        const Json one = call(
            "encrypt", {{"pickleKey", key}, {"sessionPickle", read.at("sessionPickle")}, {"plaintext", "1"}});
        const Json two =
            call("encrypt",
                 {{"pickleKey", key}, {"sessionPickle", one.at("sessionPickle")}, {"plaintext", plaintext}});
        // Bob reads message one but not message two. His pickle then has the receiving chain, with
        // message two as the next in it.
        const Json bob_one = call("decrypt", {{"pickleKey", key},
                                              {"sessionPickle", reply.at("sessionPickle")},
                                              {"messageType", one.at("type")},
                                              {"ciphertext", one.at("ciphertext")}});
        // The states just before the measured work: Alice's is the one message two was encrypted
        // from, and Bob's is the one that has yet to read it.
        encrypt_pickle = one.at("sessionPickle");
        decrypt_pickle = bob_one.at("sessionPickle");
        message = two.at("ciphertext");
    }
};

// Built on the first call and shared by the four benchmarks, so the wrapper and the direct calls
// start from the same pickles.
const Scenario& scenario() {
    static const Scenario instance;
    return instance;
}

// A libolm session restored from a pickle, with the memory it lives in. libolm does not allocate;
// it works in a buffer of olm_session_size() bytes that the caller provides.
class DirectSession {
public:
    explicit DirectSession(const std::string& pickle)
        : memory_(olm_session_size()), session_(olm_session(memory_.data())) {
        // libolm decodes the pickle in place and so destroys its input. The copy keeps the
        // scenario's pickle intact for the next iteration.
        std::string input = pickle;
        if (olm_unpickle_session(session_, kPickleKey.data(), kPickleKey.size(), input.data(),
                                 input.size()) == olm_error()) {
            throw std::runtime_error(olm_session_last_error(session_));
        }
    }
    // Wipes the session's keys while the buffer still exists; the vector frees it afterwards.
    ~DirectSession() { olm_clear_session(session_); }

    // Asks for the length, lets libolm write into a string of that size, then cuts the string to
    // the length returned. pickle() works the same way.
    std::string id() {
        std::string out(olm_session_id_length(session_), '\0');
        out.resize(olm_session_id(session_, out.data(), out.size()));
        return out;
    }
    std::string pickle() {
        std::string out(olm_pickle_session_length(session_), '\0');
        out.resize(
            olm_pickle_session(session_, kPickleKey.data(), kPickleKey.size(), out.data(), out.size()));
        return out;
    }
    OlmSession* get() { return session_; }

private:
    // Must stay declared before session_, which the constructor points into this buffer.
    std::vector<std::uint8_t> memory_;
    OlmSession* session_;
};

// The request text is made once outside the loop, so the time covers the dispatcher's parsing,
// work and reply, but not the building of the request. Each pass sends the same pickle, so the
// session does not advance between iterations.
void WrapperEncrypt(benchmark::State& state) {
    const Json request = {{"pickleKey", pickle_key_text()},
                          {"sessionPickle", scenario().encrypt_pickle},
                          {"plaintext", scenario().plaintext}};
    const std::string text = request.dump();
    for (auto _ : state) {
        char* reply = corvena_olm_dispatch("encrypt", text.c_str());
        benchmark::DoNotOptimize(reply);
        corvena_olm_free(reply);
    }
}

void DirectEncrypt(benchmark::State& state) {
    const std::string& plaintext = scenario().plaintext;
    for (auto _ : state) {
        // Unpickled anew in each pass, as the dispatcher must do with the pickle in its request.
        // Reusing one session would leave that cost out and move the ratchet on.
        DirectSession session(scenario().encrypt_pickle);
        // Asked before encrypting, because it tells the type of the message that olm_encrypt will
        // make next.
        const std::size_t type = olm_encrypt_message_type(session.get());
        // The length is zero when the session already has a sender chain, as the scenario's pickle
        // does. Random bytes are needed only to start a new chain.
        std::vector<std::uint8_t> random(olm_encrypt_random_length(session.get()));
        if (!random.empty() && getrandom(random.data(), random.size(), 0) < 0) {
            state.SkipWithError("no random bytes");
        }
        std::string message(olm_encrypt_message_length(session.get(), plaintext.size()), '\0');
        message.resize(olm_encrypt(session.get(), plaintext.data(), plaintext.size(), random.data(),
                                   random.size(), message.data(), message.size()));
        benchmark::DoNotOptimize(type);
        // The id and the new pickle are made as well because the comparison counts them as part of
        // the operation.
        benchmark::DoNotOptimize(session.id());
        benchmark::DoNotOptimize(session.pickle());
    }
}

// Like WrapperEncrypt, with the request built once and the same message read from the same earlier
// state in each pass. Decrypting from an advanced pickle would fail, since the message's key has
// been used up.
void WrapperDecrypt(benchmark::State& state) {
    const Json request = {{"pickleKey", pickle_key_text()},
                          {"sessionPickle", scenario().decrypt_pickle},
                          {"messageType", "message"},
                          {"ciphertext", scenario().message}};
    const std::string text = request.dump();
    for (auto _ : state) {
        char* reply = corvena_olm_dispatch("decrypt", text.c_str());
        benchmark::DoNotOptimize(reply);
        corvena_olm_free(reply);
    }
}

void DirectDecrypt(benchmark::State& state) {
    std::string unpadded = scenario().message;
    // The scenario's message is padded base64, while libolm reads it without padding: "QUI="
    // becomes "QUI". Text without padding is left as it is. This runs outside the timed loop.
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    for (auto _ : state) {
        DirectSession session(scenario().decrypt_pickle);
        // olm_decrypt decodes the message in place, so each pass needs a fresh copy.
        std::string input = unpadded;
        // The plaintext is shorter than its base64 ciphertext, so the input's size is room enough.
        // Asking libolm for the exact maximum would destroy one more copy of the input.
        std::vector<std::uint8_t> plaintext(input.size());
        const std::size_t length = olm_decrypt(session.get(), OLM_MESSAGE_TYPE_MESSAGE, input.data(),
                                               input.size(), plaintext.data(), plaintext.size());
        if (length == olm_error()) {
            state.SkipWithError(olm_session_last_error(session.get()));
            break;
        }
        benchmark::DoNotOptimize(session.id());
        benchmark::DoNotOptimize(session.pickle());
    }
}

// The reporter pairs results by function name, "Wrapper" or "Direct" followed by the operation. A
// renamed function drops out of the ratios.
BENCHMARK(WrapperEncrypt);
BENCHMARK(DirectEncrypt);
BENCHMARK(WrapperDecrypt);
BENCHMARK(DirectDecrypt);

// Keeps the real time of each benchmark (the median when repeated) to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one time per function. With three repetitions each single run overwrites the one
    // before, then the median replaces them; once a median is stored, later single runs no longer
    // touch it.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool iteration = run.run_type == Run::RT_Iteration;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((iteration && !medians_.contains(run.run_name.function_name)) || median) {
                // A run that ended in an error leaves no time behind, so its ratio is left out
                // rather than computed from a partial run.
                if (!run.error_occurred) {
                    times_[run.run_name.function_name] = run.GetAdjustedRealTime();
                }
            }
            if (median) {
                medians_.insert(run.run_name.function_name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints a line only for an operation whose two times are both known. A wrapper time of 12 and
    // a direct time of 10 print 1.200 and +20.0 %.
    void PrintRatios() const {
        for (const char* operation : {"Encrypt", "Decrypt"}) {
            const auto wrapper = times_.find(std::string("Wrapper") + operation);
            const auto direct = times_.find(std::string("Direct") + operation);
            if (wrapper == times_.end() || direct == times_.end() || direct->second <= 0) {
                continue;
            }
            const double ratio = wrapper->second / direct->second;
            std::printf("%s: wrapper / direct libolm = %.3f (%+.1f %%)\n", operation, ratio,
                        (ratio - 1.0) * 100.0);
        }
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Builds the scenario before the first benchmark, so its key generation and messages fall
    // outside the measured runs. A failing step throws here, before anything is timed.
    scenario();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
