// Many threads call the library at once, and every reply is released, on other threads and in
// another order than it was received.

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "olm_library.h"

namespace corvena::olm_test {
namespace {

// Prepares two accounts, a session between them and a table of eight requests on the main thread,
// then runs two waves of threads. The first wave sends the requests and stores the raw reply
// pointers in one vector per thread; the second wave takes over those vectors and releases the
// pointers. A latch lines up the threads of each wave, and the joins between the waves let the
// vectors change hands without a lock.
constexpr int kThreads = 16;
// With eight requests in the table, 16 * 6 * 8 = 768 replies are held at once before the first is
// released.
constexpr int kRounds = 6;

TEST(OlmThreadTest, ManyThreadsCallAtOnceAndReleaseEveryReply) {
    const OlmLibrary library;
    const std::string key = test_pickle_key();

    // A session pair that every thread reads from; calls never change the pickles they are given.
    const Json alice = library.result(
        "create_account",
        {{"pickleKey", key}, {"device", {{"userId", "a"}, {"deviceId", "A"}}}, {"oneTimeKeyCount", 0}});
    // Bob needs one one-time key because the outbound call below reads oneTimeKeys[0]; Alice
    // starts the session and asks for none.
    const Json bob = library.result(
        "create_account",
        {{"pickleKey", key}, {"device", {{"userId", "b"}, {"deviceId", "B"}}}, {"oneTimeKeyCount", 1}});
    const Json first = library.result("outbound", {{"pickleKey", key},
                                                   {"accountPickle", alice.at("accountPickle")},
                                                   {"theirCurve25519Key", bob.at("curve25519Key")},
                                                   {"theirOneTimeKey", bob.at("oneTimeKeys").at(0).at("key")},
                                                   {"plaintext", "shared"}});
    // Sent once here, to get a session pickle for the decrypt request, and again by the callers.
    // Each time it carries the account pickle Bob had before any inbound call.
    const Json inbound_request = {{"pickleKey", key},
                                  {"accountPickle", bob.at("accountPickle")},
                                  {"theirCurve25519Key", alice.at("curve25519Key")},
                                  {"messageType", first.at("type")},
                                  {"ciphertext", first.at("ciphertext")}};
    const Json inbound = library.result("inbound", inbound_request);

    struct Call {
        std::string name;
        std::string request;
        std::string expected_member;  // in "result", or "error" for a call that must fail
    };
    // The last two must fail: decrypt gets a ciphertext that this session never produced, and nope
    // pairs an unknown name with broken JSON.
    const std::vector<Call> calls = {
        {"version", "null", "operations"},
        {"create_account",
         Json({{"pickleKey", key}, {"device", {{"userId", "t"}, {"deviceId", "T"}}}, {"oneTimeKeyCount", 3}})
             .dump(),
         "oneTimeKeys"},
        {"sign_payload",
         Json({{"pickleKey", key}, {"accountPickle", alice.at("accountPickle")}, {"payload", "p"}}).dump(),
         "signature"},
        {"verify_ed25519",
         Json({{"identityKey", alice.at("identityKey")},
               {"payload", "p"},
               {"signature", alice.at("deviceKeySignature")}})
             .dump(),
         "valid"},
        {"encrypt",
         Json({{"pickleKey", key}, {"sessionPickle", first.at("sessionPickle")}, {"plaintext", "x"}}).dump(),
         "ciphertext"},
        {"inbound", inbound_request.dump(), "plaintext"},
        {"decrypt",
         Json({{"pickleKey", key},
               {"sessionPickle", inbound.at("sessionPickle")},
               {"messageType", "message"},
               {"ciphertext", "AAAA"}})
             .dump(),
         "error"},
        {"nope", "{", "error"},
    };

    // Sized before any thread starts, so the outer vector never reallocates while the callers push
    // into their own inner vectors.
    std::vector<std::vector<char*>> replies(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        // The loop changes t while threads run, so it is copied; the other locals outlive the
        // threads because of the joins.
        callers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    // Thread 3 starts at calls[3] and wraps to calls[0] at i = 5, so different
                    // requests overlap.
                    const Call& call = calls[(i + static_cast<std::size_t>(t)) % calls.size()];
                    char* reply = library.dispatch()(call.name.c_str(), call.request.c_str());
                    // A fatal failure leaves only this lambda; the other callers go on.
                    ASSERT_NE(reply, nullptr);
                    replies[static_cast<std::size_t>(t)].push_back(reply);
                    const Json parsed = Json::parse(reply);
                    if (call.expected_member == "error") {
                        EXPECT_EQ(parsed.at("ok"), false) << call.name;
                    } else {
                        EXPECT_TRUE(parsed.at("result").contains(call.expected_member))
                            << call.name << ": " << reply;
                    }
                    // Finding the member does not show that the decryption was right, so the text
                    // is compared too.
                    if (call.name == "inbound") {
                        EXPECT_EQ(parsed.at("result").at("plaintext"), "shared");
                    }
                }
            }
        });
    }
    // The releasers may start only when no caller can still push or read a reply.
    for (std::thread& caller : callers) {
        caller.join();
    }

    std::latch release_start(kThreads);
    std::vector<std::thread> releasers;
    for (int t = 0; t < kThreads; ++t) {
        releasers.emplace_back([&, t] {
            // Releaser 0 takes the replies of caller 1 and releaser 15 those of caller 0, so each
            // vector has exactly one releaser.
            std::vector<char*>& mine = replies[static_cast<std::size_t>((t + 1) % kThreads)];
            // Done before the latch, so that the threads go straight to releasing once it opens.
            std::reverse(mine.begin(), mine.end());
            release_start.arrive_and_wait();
            for (char* reply : mine) {
                library.release()(reply);
            }
            mine.clear();
        });
    }
    for (std::thread& releaser : releasers) {
        releaser.join();
    }
}

}  // namespace
}  // namespace corvena::olm_test
