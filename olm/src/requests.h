/*
 * Gives each request shape a struct, a table of its members and a read function that passes the
 * table to read_record and builds the struct from the result. Three orders have to agree: the
 * table's entries, the indexes used in read, and the struct's fields, which the braces fill in
 * declaration order. The table's order is also the order a request sent as an array must follow,
 * so moving an entry changes which input is accepted. An accessor that does not fit the declared
 * member type throws std::bad_variant_access.
 */
#pragma once

// The requests of the operations, each read as a record.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "record_reader.h"
#include "types.h"

namespace corvena::olm {

// As an array this request is the pickle key, the device and the count, where the device may
// itself be an array of user and device identifier.
struct CreateAccountRequest {
    std::string pickleKey;
    DeviceContext device;
    std::uint64_t oneTimeKeyCount;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"device", MemberType::Device},
                                                     {"oneTimeKeyCount", MemberType::Count}};
    static CreateAccountRequest read(Json&& value) {
        RecordMembers m = read_record({"CreateAccountRequest", kMembers}, std::move(value));
        // text and device move their value out of m, so each index may be taken only once.
        return {m.text(0), m.device(1), m.count(2)};
    }
};

// Differs from CreateAccountRequest by accountPickle at index 1, which shifts the device to 2 and
// the count to 3.
struct GenerateKeysRequest {
    std::string pickleKey;
    std::string accountPickle;
    DeviceContext device;
    std::uint64_t oneTimeKeyCount;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text},
                                                     {"device", MemberType::Device},
                                                     {"oneTimeKeyCount", MemberType::Count}};
    static GenerateKeysRequest read(Json&& value) {
        RecordMembers m = read_record({"GenerateKeysRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.device(2), m.count(3)};
    }
};

// Serves mark_keys_published, which needs nothing beyond the account and the key that opens its
// pickle.
struct PickledAccountRequest {
    std::string pickleKey;
    std::string accountPickle;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text}};
    static PickledAccountRequest read(Json&& value) {
        RecordMembers m = read_record({"PickledAccountRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1)};
    }
};

struct SignPayloadRequest {
    std::string pickleKey;
    std::string accountPickle;
    // Signed exactly as received: sign_payload neither parses nor normalises this text, so the
    // verifying side must use the same bytes.
    std::string payload;

    static constexpr MemberDeclaration kMembers[] = {
        {"pickleKey", MemberType::Text}, {"accountPickle", MemberType::Text}, {"payload", MemberType::Text}};
    static SignPayloadRequest read(Json&& value) {
        RecordMembers m = read_record({"SignPayloadRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

// Carries no pickle key, since checking a signature takes public data only and restores no
// account.
struct VerifySignatureRequest {
    std::string identityKey;
    std::string payload;
    // Stays text here; verify_ed25519 decodes it for its own checks and passes this same text on
    // to libolm.
    std::string signature;

    static constexpr MemberDeclaration kMembers[] = {
        {"identityKey", MemberType::Text}, {"payload", MemberType::Text}, {"signature", MemberType::Text}};
    static VerifySignatureRequest read(Json&& value) {
        RecordMembers m = read_record({"VerifySignatureRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

struct OutboundRequest {
    std::string pickleKey;
    // Empty when the member is missing or null, and outbound then creates a session from the two
    // peer keys instead of restoring one.
    std::optional<std::string> sessionPickle;
    std::string accountPickle;
    std::string theirCurve25519Key;
    std::string theirOneTimeKey;
    std::string plaintext;

    // sessionPickle is the one member that an object may omit. An array must still hold null at
    // index 1: with five elements the later ones would move up a place and the reading would fail.
    static constexpr MemberDeclaration kMembers[] = {
        {"pickleKey", MemberType::Text},       {"sessionPickle", MemberType::OptionalText},
        {"accountPickle", MemberType::Text},   {"theirCurve25519Key", MemberType::Text},
        {"theirOneTimeKey", MemberType::Text}, {"plaintext", MemberType::Text}};
    static OutboundRequest read(Json&& value) {
        RecordMembers m = read_record({"OutboundRequest", kMembers}, std::move(value));
        // optional_text keeps the difference between no session pickle and an empty one, while
        // text would throw on the monostate of an absent member.
        return {m.text(0), m.optional_text(1), m.text(2), m.text(3), m.text(4), m.text(5)};
    }
};

// Holds an account pickle and no session pickle, because inbound creates the session from the
// message itself.
struct InboundRequest {
    std::string pickleKey;
    std::string accountPickle;
    // The identity key the caller expects; inbound refuses a message that carries a different one.
    std::string theirCurve25519Key;
    // Declared as text, so a type sent as a JSON number is refused while the record is read,
    // before the message is parsed.
    std::string messageType;
    std::string ciphertext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"accountPickle", MemberType::Text},
                                                     {"theirCurve25519Key", MemberType::Text},
                                                     {"messageType", MemberType::Text},
                                                     {"ciphertext", MemberType::Text}};
    static InboundRequest read(Json&& value) {
        RecordMembers m = read_record({"InboundRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2), m.text(3), m.text(4)};
    }
};

// Unlike OutboundRequest it has no account or peer keys, so the session must exist already and its
// pickle is required.
struct EncryptRequest {
    std::string pickleKey;
    std::string sessionPickle;
    std::string plaintext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"sessionPickle", MemberType::Text},
                                                     {"plaintext", MemberType::Text}};
    static EncryptRequest read(Json&& value) {
        RecordMembers m = read_record({"EncryptRequest", kMembers}, std::move(value));
        return {m.text(0), m.text(1), m.text(2)};
    }
};

// Names an existing session and no account, so no one-time key can be used up by this request. A
// message that has to start a session goes through InboundRequest.
struct DecryptRequest {
    std::string pickleKey;
    std::string sessionPickle;
    std::string messageType;
    std::string ciphertext;

    static constexpr MemberDeclaration kMembers[] = {{"pickleKey", MemberType::Text},
                                                     {"sessionPickle", MemberType::Text},
                                                     {"messageType", MemberType::Text},
                                                     {"ciphertext", MemberType::Text}};
    static DecryptRequest read(Json&& value) {
        RecordMembers m = read_record({"DecryptRequest", kMembers}, std::move(value));
        // All four members are texts, so two swapped indexes would still compile and read without
        // an error; check them against kMembers after a change.
        return {m.text(0), m.text(1), m.text(2), m.text(3)};
    }
};

}  // namespace corvena::olm
