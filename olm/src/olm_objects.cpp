/*
 * Wraps libolm's account, session and utility in C++ objects that hold the memory the libolm
 * object lives in and clear it on destruction. Accounts and sessions are created or restored by
 * static functions, change inside libolm's memory, and have to be pickled again for a change to be
 * kept. A pickle that can't be restored goes to fail; an unknown message key, a wrong message MAC
 * or a wrong signature comes back as nullptr or false; other libolm errors go to internal_fault.
 * For an incoming pre-key message, create_inbound comes before decrypt and
 * remove_used_one_time_key.
 */
#include "olm_objects.h"

#include <algorithm>

#include "base64.h"
#include "failures.h"

namespace corvena::olm {
namespace {

constexpr std::string_view kPickleMacFailure =
    "The pickle couldn't be decrypted: The MAC of the ciphertext didn't pass validation MAC tag mismatch";
constexpr std::size_t kPickleMacLength = 8;

// libolm pickles are unpadded base64 of an AES-CBC ciphertext (whole blocks) followed by an 8-byte
// MAC; libolm itself reads any byte as base64 and a short pickle past its start.
void check_pickle_text(std::string_view pickle) {
    const Base64Result decoded = decode_base64(pickle, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("The pickle wasn't valid base64: " + decoded.fault);
    }
    // Has to come before the subtraction, which would wrap around for fewer than 8 bytes.
    if (decoded.bytes.size() < kPickleMacLength) {
        fail("The pickle couldn't be decrypted: The ciphertext didn't contain a valid MAC");
    }
    const std::size_t cipher_length = decoded.bytes.size() - kPickleMacLength;
    // The shortest pickle that passes has 24 bytes, one 16-byte block and the MAC. With 30 bytes,
    // 22 are left for the ciphertext, which isn't a whole number of blocks.
    if (cipher_length == 0 || cipher_length % kCipherBlockLength != 0) {
        fail("The pickle couldn't be decrypted: Failed decrypting, invalid padding");
    }
}

[[noreturn]] void fail_restore(OlmErrorCode code, const char* olm_text) {
    switch (code) {
        // libolm reports a wrong pickle key with this code for sessions as well as for accounts.
        case OLM_BAD_ACCOUNT_KEY:
            fail(std::string(kPickleMacFailure));
        // libolm refuses the first account format, which a session pickle also looks like.
        case OLM_UNKNOWN_PICKLE_VERSION:
        case OLM_BAD_LEGACY_ACCOUNT_PICKLE:
            fail("The pickle couldn't be deserialized: unknown pickle version");
        case OLM_PICKLE_EXTRA_DATA:
            fail("The pickle couldn't be deserialized: unexpected data after the pickled object");
        case OLM_CORRUPTED_PICKLE:
            fail("The pickle couldn't be deserialized: the pickled object is corrupted");
        default:
            fail(std::string("The pickle couldn't be deserialized: ") + olm_text);
    }
}

}  // namespace

// account_ points into memory_, so memory_ must be initialised first and its buffer must stay in
// place while the object lives.
Account::Account() : memory_(olm_account_size()), account_(olm_account(memory_.data())) {}

Account::~Account() {
    olm_clear_account(account_);
}

std::unique_ptr<Account> Account::create() {
    auto account = std::make_unique<Account>();
    const auto random = random_bytes(olm_create_account_random_length(account->account_));
    account->check(olm_create_account(account->account_, random->data(), random->size()));
    return account;
}

std::unique_ptr<Account> Account::restore(std::string_view pickle, const PickleKey& key) {
    check_pickle_text(pickle);
    auto account = std::make_unique<Account>();
    // libolm decodes the pickle in place and destroys its input, so it gets a copy and the
    // caller's text stays intact.
    std::string input(pickle);
    if (olm_unpickle_account(account->account_, key.data(), key.size(), input.data(), input.size()) ==
        olm_error()) {
        fail_restore(olm_account_last_error_code(account->account_),
                     olm_account_last_error(account->account_));
    }
    return account;
}

std::string Account::pickle(const PickleKey& key) const {
    std::string out(olm_pickle_account_length(account_), '\0');
    // The buffer is sized by libolm's own length call and then cut to the length actually written.
    // check has to sit inside resize: olm_error() is the largest size_t and must not be taken for
    // a length. The other methods that fill a string work the same way.
    out.resize(check(olm_pickle_account(account_, key.data(), key.size(), out.data(), out.size())));
    return out;
}

// The new keys count as unpublished until mark_keys_published. libolm holds a limited number of
// one-time keys and drops the oldest when more are generated.
void Account::generate_one_time_keys(std::size_t count) {
    if (count == 0) {
        return;
    }
    const auto random = random_bytes(olm_account_generate_one_time_keys_random_length(account_, count));
    check(olm_account_generate_one_time_keys(account_, count, random->data(), random->size()));
}

Json Account::identity_keys() const {
    std::string out(olm_account_identity_keys_length(account_), '\0');
    out.resize(check(olm_account_identity_keys(account_, out.data(), out.size())));
    return Json::parse(out);
}

std::vector<std::pair<std::uint32_t, std::string>> Account::unpublished_one_time_keys() const {
    std::string out(olm_account_one_time_keys_length(account_), '\0');
    out.resize(check(olm_account_one_time_keys(account_, out.data(), out.size())));
    const Json keys = Json::parse(out);
    std::vector<std::pair<std::uint32_t, std::string>> list;
    // The loop refers into keys, so the parsed JSON has to be a named variable that outlives it.
    for (const auto& [id_text, key] : keys.at("curve25519").items()) {
        const Base64Result id = decode_base64(id_text, Base64Form::Unpadded);
        if (!id.ok() || id.bytes.size() != 4) {
            internal_fault("unexpected one-time key identifier");
        }
        // The identifier is a big-endian 32-bit number: "AAAAAQ" decodes to 00 00 00 01, which is
        // 1, and "AAABAA" to 256. Widening to uint32_t before the shift keeps a first byte of 128
        // or more from overflowing int.
        const std::uint32_t id_value = (std::uint32_t{id.bytes[0]} << 24) |
                                       (std::uint32_t{id.bytes[1]} << 16) |
                                       (std::uint32_t{id.bytes[2]} << 8) | std::uint32_t{id.bytes[3]};
        list.emplace_back(id_value, key.get<std::string>());
    }
    // Sorts by the numeric identifier, since the order of the base64 texts needn't match it:
    // digits sort before letters in ASCII but stand for higher values.
    std::sort(list.begin(), list.end());
    return list;
}

std::string Account::sign(std::string_view payload) const {
    std::string out(olm_account_signature_length(account_), '\0');
    out.resize(check(olm_account_sign(account_, payload.data(), payload.size(), out.data(), out.size())));
    return out;
}

// Empties what unpublished_one_time_keys returns, so the keys must be read before this call. The
// account keeps their private halves.
void Account::mark_keys_published() {
    olm_account_mark_keys_as_published(account_);
}

std::size_t Account::check(std::size_t result) const {
    if (result == olm_error()) {
        internal_fault(olm_account_last_error(account_));
    }
    return result;
}

Session::Session() : memory_(olm_session_size()), session_(olm_session(memory_.data())) {}

Session::~Session() {
    olm_clear_session(session_);
}

std::unique_ptr<Session> Session::restore(std::string_view pickle, const PickleKey& key) {
    check_pickle_text(pickle);
    auto session = std::make_unique<Session>();
    std::string input(pickle);
    if (olm_unpickle_session(session->session_, key.data(), key.size(), input.data(), input.size()) ==
        olm_error()) {
        fail_restore(olm_session_last_error_code(session->session_),
                     olm_session_last_error(session->session_));
    }
    return session;
}

// Both keys are passed on as base64 text. One that libolm refuses ends in internal_fault rather
// than fail, so callers must check them beforehand.
std::unique_ptr<Session> Session::create_outbound(const Account& account, std::string_view their_identity_key,
                                                  std::string_view their_one_time_key) {
    auto session = std::make_unique<Session>();
    const auto random = random_bytes(olm_create_outbound_session_random_length(session->session_));
    session->check(olm_create_outbound_session(session->session_, account.get(), their_identity_key.data(),
                                               their_identity_key.size(), their_one_time_key.data(),
                                               their_one_time_key.size(), random->data(), random->size()));
    return session;
}

// Expects a pre-key message. Returns nullptr when the account doesn't hold the one-time key the
// message names, or when the identity key given differs from the one in the message. The message
// isn't decrypted here, and the one-time key stays in the account until remove_used_one_time_key.
std::unique_ptr<Session> Session::create_inbound(Account& account, std::string_view their_identity_key,
                                                 const OlmMessage& message) {
    auto session = std::make_unique<Session>();
    std::string input = message.olm_text();
    if (olm_create_inbound_session_from(session->session_, account.get(), their_identity_key.data(),
                                        their_identity_key.size(), input.data(),
                                        input.size()) == olm_error()) {
        if (olm_session_last_error_code(session->session_) == OLM_BAD_MESSAGE_KEY_ID) {
            return nullptr;
        }
        internal_fault(olm_session_last_error(session->session_));
    }
    return session;
}

std::string Session::pickle(const PickleKey& key) const {
    std::string out(olm_pickle_session_length(session_), '\0');
    out.resize(check(olm_pickle_session(session_, key.data(), key.size(), out.data(), out.size())));
    return out;
}

std::string Session::id() const {
    std::string out(olm_session_id_length(session_), '\0');
    out.resize(check(olm_session_id(session_, out.data(), out.size())));
    return out;
}

// Type, random length and output length depend on the session's current state, so they are asked
// for before olm_encrypt advances it. As for the padding, 6 characters over a multiple of four get
// two '=' signs and 7 get one; the outer % 4 turns 4 into 0 when the length is already a multiple.
EncryptedMessage Session::encrypt(std::string_view plaintext) {
    const std::size_t type = olm_encrypt_message_type(session_);
    const auto random = random_bytes(olm_encrypt_random_length(session_));
    std::string out(olm_encrypt_message_length(session_, plaintext.size()), '\0');
    out.resize(check(olm_encrypt(session_, plaintext.data(), plaintext.size(), random->data(), random->size(),
                                 out.data(), out.size())));
    // libolm writes canonical unpadded base64; padding it gives the strict padded form.
    out.append((4 - out.size() % 4) % 4, '=');
    return {type == OLM_MESSAGE_TYPE_PRE_KEY ? "prekey" : "message", std::move(out)};
}

// Expects a message for which has_whole_cipher_blocks() holds. Returns nullptr when the MAC
// doesn't match this session; an empty plaintext is a non-null result of length 0.
std::unique_ptr<SecretBytes> Session::decrypt(const OlmMessage& message) {
    std::string input = message.olm_text();
    // The ciphertext is just one field of the message, so the message's byte length is room enough
    // for the plaintext. This avoids libolm's own length call, which would destroy another copy of
    // the input.
    auto plaintext = std::make_unique<SecretBytes>(message.byte_length());
    const std::size_t length = olm_decrypt(session_, message.olm_type(), input.data(), input.size(),
                                           plaintext->data(), plaintext->size());
    if (length == olm_error()) {
        if (olm_session_last_error_code(session_) == OLM_BAD_MESSAGE_MAC) {
            return nullptr;
        }
        internal_fault(olm_session_last_error(session_));
    }
    // The first buffer is larger than the plaintext, so the result is copied into one of the exact
    // length, again as SecretBytes.
    auto exact = std::make_unique<SecretBytes>(length);
    std::copy_n(plaintext->data(), length, exact->data());
    return exact;
}

// Needs the account that create_inbound used for this session. libolm records a failure on the
// account, not the session, so the error text is read from there.
void Session::remove_used_one_time_key(Account& account) {
    if (olm_remove_one_time_keys(account.get(), session_) == olm_error()) {
        internal_fault(olm_account_last_error(account.get()));
    }
}

std::size_t Session::check(std::size_t result) const {
    if (result == olm_error()) {
        internal_fault(olm_session_last_error(session_));
    }
    return result;
}

Utility::Utility() : memory_(olm_utility_size()), utility_(olm_utility(memory_.data())) {}

Utility::~Utility() {
    olm_clear_utility(utility_);
}

// The signature is copied because libolm decodes it in place. OLM_BAD_MESSAGE_MAC is its code for
// a signature that doesn't match and gives false; anything else, such as a key of the wrong
// length, goes to internal_fault, so the key must be well formed.
bool Utility::verify_ed25519(std::string_view key, std::string_view payload, std::string_view signature) {
    std::string signature_input(signature);
    if (olm_ed25519_verify(utility_, key.data(), key.size(), payload.data(), payload.size(),
                           signature_input.data(), signature_input.size()) != olm_error()) {
        return true;
    }
    if (olm_utility_last_error_code(utility_) != OLM_BAD_MESSAGE_MAC) {
        internal_fault(olm_utility_last_error(utility_));
    }
    return false;
}

}  // namespace corvena::olm
