#pragma once

// libolm's account, session and utility objects, each owning its memory and clearing it when done.

#include <olm/olm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys.h"
#include "message_layout.h"
#include "secret_bytes.h"
#include "types.h"

namespace corvena::olm {

class Account {
public:
    Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    ~Account();

    static std::unique_ptr<Account> create();
    static std::unique_ptr<Account> restore(std::string_view pickle, const PickleKey& key);

    std::string pickle(const PickleKey& key) const;
    void generate_one_time_keys(std::size_t count);
    // {"curve25519": ..., "ed25519": ...}, each unpadded base64.
    Json identity_keys() const;
    // (identifier, public key) of every unpublished one-time key, in ascending order of the identifier.
    std::vector<std::pair<std::uint32_t, std::string>> unpublished_one_time_keys() const;
    std::string sign(std::string_view payload) const;
    void mark_keys_published();

    OlmAccount* get() const { return account_; }

private:
    std::size_t check(std::size_t result) const;

    Bytes memory_;
    OlmAccount* account_;
};

// A message produced by a session: its type and its bytes in strict padded base64.
struct EncryptedMessage {
    std::string type;
    std::string ciphertext;
};

class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    static std::unique_ptr<Session> restore(std::string_view pickle, const PickleKey& key);
    // The keys have been read and checked already; libolm takes their text.
    static std::unique_ptr<Session> create_outbound(const Account& account,
                                                    std::string_view their_identity_key,
                                                    std::string_view their_one_time_key);
    // Returns null when libolm does not hold the message's one-time key; other faults were ruled out
    // when the message was read.
    static std::unique_ptr<Session> create_inbound(Account& account, std::string_view their_identity_key,
                                                   const OlmMessage& message);

    std::string pickle(const PickleKey& key) const;
    std::string id() const;
    EncryptedMessage encrypt(std::string_view plaintext);
    // The plaintext bytes, or nothing when the MAC did not verify (libolm reports a wrong MAC, a
    // wrong padding, a message key already used and too large a gap all the same way).
    std::unique_ptr<SecretBytes> decrypt(const OlmMessage& message);
    void remove_used_one_time_key(Account& account);

private:
    std::size_t check(std::size_t result) const;

    Bytes memory_;
    OlmSession* session_;
};

class Utility {
public:
    Utility();
    Utility(const Utility&) = delete;
    Utility& operator=(const Utility&) = delete;
    ~Utility();

    // Key and signature texts have been checked; libolm answers whether the signature holds.
    bool verify_ed25519(std::string_view key, std::string_view payload, std::string_view signature);

private:
    Bytes memory_;
    OlmUtility* utility_;
};

}  // namespace corvena::olm
