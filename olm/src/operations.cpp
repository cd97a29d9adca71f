/*
 * Each operation reads one JSON request into a typed record, creates or restores the account or
 * session it needs, runs the libolm step and returns a JSON result. Nothing is kept here between
 * calls, so a changed account or session outlives the call only through the pickle that is handed
 * back. The first check that fails ends the operation through fail, which does not return, so the
 * order of the checks decides which failure text the caller sees.
 */
#include "operations.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base64.h"
#include "device_bundle.h"
#include "failures.h"
#include "keys.h"
#include "message_layout.h"
#include "olm_objects.h"
#include "requests.h"
#include "secret_bytes.h"
#include "utf8.h"

namespace corvena::olm {
namespace {

constexpr std::uint64_t kMaxOneTimeKeys = 100;

// The bound is inclusive: 100 passes and 101 fails, and zero passes too. Callers run this before
// they decode the pickle key, so too large a count is reported ahead of a bad key.
void check_one_time_key_count(std::uint64_t count) {
    if (count > kMaxOneTimeKeys) {
        fail("one-time key count must be <= 100");
    }
}

// The text goes into a JSON string, and nlohmann::json throws by default when it dumps a string
// that is not UTF-8, so the bytes are checked before a result is built.
std::string utf8_plaintext(const SecretBytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_utf8(text)) {
        fail("plaintext is not UTF-8");
    }
    return std::string(text);
}

Json encrypted_result(Session& session, const PickleKey& key, std::string_view plaintext) {
    // Encrypting moves the session's ratchet on, so it has to come before the pickle below. A
    // pickle taken earlier would make the next message use the same message key again.
    EncryptedMessage message = session.encrypt(plaintext);
    return {{"ciphertext", std::move(message.ciphertext)},
            {"sessionId", session.id()},
            {"sessionPickle", session.pickle(key)},
            {"type", std::move(message.type)}};
}

// Looks at the three Curve25519 keys the sender supplies in a pre-key message; one that fails is
// enough to refuse the message.
bool sender_keys_contributory(const PreKeyMessageFields& message) {
    return is_contributory(key_bytes(message.identity_key)) && is_contributory(key_bytes(message.base_key)) &&
           is_contributory(key_bytes(message.message.ratchet_key));
}

}  // namespace

Json verify_ed25519(Json&& request) {
    const VerifySignatureRequest r = VerifySignatureRequest::read(std::move(request));
    // Called for its check alone: libolm is given the text, so the decoded key is dropped.
    read_ed25519_key(r.identityKey);
    const Bytes signature = read_signature(r.signature);
    // The left side is tested first, so a signature without a reduced scalar gives valid as false
    // and libolm is not asked. That is an ordinary result, not a failure.
    const bool valid =
        has_reduced_scalar(signature) && Utility().verify_ed25519(r.identityKey, r.payload, r.signature);
    return {{"valid", valid}};
}

Json create_account(Json&& request) {
    const CreateAccountRequest r = CreateAccountRequest::read(std::move(request));
    check_one_time_key_count(r.oneTimeKeyCount);
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::create();
    account->generate_one_time_keys(r.oneTimeKeyCount);
    return build_device_bundle(*account, *key, r.device);
}

Json generate_one_time_keys(Json&& request) {
    const GenerateKeysRequest r = GenerateKeysRequest::read(std::move(request));
    check_one_time_key_count(r.oneTimeKeyCount);
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // The new keys join those the restored account already holds; libolm discards the oldest ones
    // once its own limit is exceeded.
    account->generate_one_time_keys(r.oneTimeKeyCount);
    return build_device_bundle(*account, *key, r.device);
}

Json mark_keys_published(Json&& request) {
    const PickledAccountRequest r = PickledAccountRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // Has to precede the pickle, since the mark reaches the caller only through it. The keys stay
    // in the account, so inbound can still use them.
    account->mark_keys_published();
    return {{"accountPickle", account->pickle(*key)}};
}

Json sign_payload(Json&& request) {
    const SignPayloadRequest r = SignPayloadRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // Signing leaves the account unchanged, so no new account pickle is returned.
    return {{"signature", account->sign(r.payload)}};
}

Json outbound(Json&& request) {
    const OutboundRequest r = OutboundRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    // Both peer keys are read even when a session pickle is given and they go unused, so a bad key
    // fails the request either way.
    read_peer_curve25519_key(r.theirCurve25519Key);
    read_peer_curve25519_key(r.theirOneTimeKey);
    // A missing or null sessionPickle starts a new session; an empty string counts as given and
    // goes to restore. Creating an outbound session does not change the account, so the result
    // carries only the session's pickle.
    const auto session = r.sessionPickle
                             ? Session::restore(*r.sessionPickle, *key)
                             : Session::create_outbound(*account, r.theirCurve25519Key, r.theirOneTimeKey);
    return encrypted_result(*session, *key, r.plaintext);
}

Json encrypt(Json&& request) {
    const EncryptRequest r = EncryptRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto session = Session::restore(r.sessionPickle, *key);
    return encrypted_result(*session, *key, r.plaintext);
}

Json inbound(Json&& request) {
    const InboundRequest r = InboundRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto account = Account::restore(r.accountPickle, *key);
    const KeyBytes their_key = read_peer_curve25519_key(r.theirCurve25519Key);
    const auto message = parse_olm_message(r.ciphertext, r.messageType);
    if (message->type() != MessageType::PreKey) {
        fail("inbound session requires a prekey message");
    }
    const PreKeyMessageFields& fields = message->pre_key();
    const KeyBytes sender_key = key_bytes(fields.identity_key);
    // The decoded bytes are compared, so the session is bound to the identity key the caller named
    // and not just to the one the message claims.
    if (sender_key != their_key) {
        fail("The given identity key doesn't match the one in the pre-key message: expected " +
             encode_base64(their_key, Base64Form::Unpadded) + ", got " +
             encode_base64(sender_key, Base64Form::Unpadded));
    }
    const auto session = Session::create_inbound(*account, r.theirCurve25519Key, *message);
    if (!session) {
        fail("The pre-key message contained an unknown one-time key: " +
             encode_base64(fields.one_time_key, Base64Form::Unpadded));
    }
    // Runs after create_inbound, so a message that names an unknown one-time key is reported as
    // that even if its keys would fail here too.
    if (!sender_keys_contributory(fields)) {
        fail("The shared secret was derived from an insecure key exchange (non-contributory behaviour)");
    }
    // A ciphertext without whole cipher blocks never reaches libolm and ends in the same failure
    // as a message that does not decrypt.
    const auto plaintext = message->has_whole_cipher_blocks() ? session->decrypt(*message) : nullptr;
    if (!plaintext) {
        fail("The message that was used to establish the Session couldn't be decrypted");
    }
    std::string text = utf8_plaintext(*plaintext);
    // Removal comes before the account is pickled, or the returned pickle would still hold the
    // used key. On a failure further up no pickle is returned, so the caller's stored account
    // keeps the key.
    session->remove_used_one_time_key(*account);
    return {{"accountPickle", account->pickle(*key)},
            {"plaintext", std::move(text)},
            {"sessionId", session->id()},
            {"sessionPickle", session->pickle(*key)}};
}

Json decrypt(Json&& request) {
    const DecryptRequest r = DecryptRequest::read(std::move(request));
    const auto key = decode_pickle_key(r.pickleKey);
    const auto session = Session::restore(r.sessionPickle, *key);
    const auto message = parse_olm_message(r.ciphertext, r.messageType);
    // An existing session can still get pre-key messages, because the sender goes on using that
    // type until it has received a reply.
    if (message->type() == MessageType::PreKey && !sender_keys_contributory(message->pre_key())) {
        fail(std::string(kNonContributoryKey));
    }
    const auto plaintext = message->has_whole_cipher_blocks() ? session->decrypt(*message) : nullptr;
    if (!plaintext) {
        fail("Failed decrypting Olm message, invalid MAC: MAC tag mismatch");
    }
    std::string text = utf8_plaintext(*plaintext);
    // The session is pickled after decrypting, so the pickle holds the advanced ratchet. A failed
    // decryption returns no pickle and the caller keeps the one it has.
    return {{"plaintext", std::move(text)},
            {"sessionId", session->id()},
            {"sessionPickle", session->pickle(*key)}};
}

}  // namespace corvena::olm
