// The Olm records of the encryption endpoints: whole-record validation with
// one format error per record, and the written forms.
#include "core/api/records/olm_wire_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/errors.h"

namespace corvena::apitest {
namespace {

using api::Json;
using api::OlmDeviceBundle;
using api::OlmDeviceRegistration;
using api::OlmDeviceRegistrationResult;
using api::OlmEnvelope;
using api::OlmOneTimeKey;

// The accepted starting point from which each case changes one field. lastSeenAt is a bare date
// and identityKeyUpdatedAt a full time, so both forms are covered by the "valid" case. There is no
// oneTimeKey, which makes it an optional field.
Json validBundle() {
    return Json{{"id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                {"deviceId", "desktop_Device-0001"},
                {"platform", "desktop"},
                {"registrationId", 7},
                {"identityKey", std::string(43, 'I')},
                {"curve25519Key", std::string(43, 'C')},
                {"deviceKeySignature", std::string(86, 'S')},
                {"identityKeyUpdatedAt", "2024-05-01T10:00:00Z"},
                {"lastSeenAt", "2024-05-02"}};
}

// Holds a complete sender bundle, so reading it also runs the bundle's checks. The expiry has an
// offset: 10:00 at +08:00 is 02:00 UTC.
Json validEnvelope() {
    return Json{{"id", "e1"},
                {"messageId", "m1"},
                {"type", "prekey"},
                {"ciphertext", "c2VhbGVk"},
                {"header", {{"senderDeviceId", "desktop_Device-0001"}}},
                {"createdAt", "2024-05-01T10:00:00Z"},
                {"expiresAt", "2024-05-31T10:00:00+08:00"},
                {"senderDevice", validBundle()}};
}

// The reader's failure text, or "" when it accepts.
std::string readerFailure(const std::function<void()>& read) {
    // Only FormatException is turned into text. Another exception type passes through and fails
    // the test instead of looking like a refusal.
    try {
        read();
        return {};
    } catch (const FormatException& failure) {
        return failure.what();
    }
}

// The table walks the limits from both sides: a device id may have 16 to 128 characters, so 15 and
// 129 fail, and a key needs at least 32. Whichever field of the bundle is wrong, the error text is
// the same.
TEST(OlmWireRecordsTest, DeviceBundlesAreCheckedWhole) {
    // Works on a new valid bundle each time, so cases cannot affect each other. The key is
    // replaced when present and added when not, as with oneTimeKey.
    const auto with = [](const char* key, Json value) {
        Json bundle = validBundle();
        bundle[key] = std::move(value);
        return bundle;
    };
    const char* invalid = "Invalid Olm device bundle";
    // Two cases stand apart. A oneTimeKey that is text is accepted and ignored, but one that is an
    // object is checked, and its short id "AAA" fails with the key's own message. The version 1
    // row id differs from the valid one only in its third group, 1a6b in place of 4a6b.
    const struct {
        const char* name;
        Json bundle;
        const char* failure;  // "" accepted
    } cases[] = {
        {"valid", validBundle(), ""},
        {"row id in upper case", with("id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), invalid},
        {"row id of version 1", with("id", "0a1b2c3d-4e5f-1a6b-8c7d-9e0f1a2b3c4d"), invalid},
        {"device id of 15", with("deviceId", std::string(15, 'd')), invalid},
        {"device id of 16", with("deviceId", std::string(16, 'd')), ""},
        {"device id of 128", with("deviceId", std::string(128, 'd')), ""},
        {"device id of 129", with("deviceId", std::string(129, 'd')), invalid},
        {"device id with +", with("deviceId", "desktop+Device-0001"), invalid},
        {"device id with /", with("deviceId", "desktop/Device-0001"), invalid},
        {"key of 31", with("identityKey", std::string(31, 'k')), invalid},
        {"key of 32", with("identityKey", std::string(32, 'k')), ""},
        {"key of 4096", with("curve25519Key", std::string(4096, 'k')), ""},
        {"registration id 0", with("registrationId", 0), invalid},
        {"registration id -1", with("registrationId", -1), invalid},
        {"registration id 5.5", with("registrationId", 5.5), invalid},
        {"registration id as text", with("registrationId", "5"), invalid},
        {"a number as time", with("lastSeenAt", 1714557600), invalid},
        {"no last seen", with("lastSeenAt", nullptr), invalid},
        {"one-time key as text", with("oneTimeKey", "AAAA"), ""},
        {"one-time key with a short id",
         with("oneTimeKey",
              Json{{"keyId", "AAA"}, {"key", std::string(43, 'o')}, {"signature", std::string(86, 's')}}),
         "Invalid Olm one-time key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readerFailure([&] { OlmDeviceBundle::fromJson(c.bundle); }), c.failure);
    }

    const OlmDeviceBundle read = OlmDeviceBundle::fromJson(
        with("oneTimeKey",
             Json{{"keyId", "AAAA"}, {"key", std::string(43, 'o')}, {"signature", std::string(86, 's')}}));
    // Has to stop the test when the key is absent, since the next line dereferences it.
    ASSERT_TRUE(read.oneTimeKey.has_value());
    EXPECT_EQ(read.oneTimeKey->keyId, QStringLiteral("AAAA"));
    // Writing and reading again must give an equal record, one-time key included.
    EXPECT_EQ(OlmDeviceBundle::fromJson(read.toJson()), read);
    // Shows what the accepted text case in the table leads to: no key at all, rather than a
    // half-filled one.
    EXPECT_FALSE(OlmDeviceBundle::fromJson(with("oneTimeKey", "AAAA")).oneTimeKey.has_value());
}

// Here the check runs on writing: toJson throws when the record breaks a rule, so a bad
// registration never becomes a request body.
TEST(OlmWireRecordsTest, RegistrationsAreCheckedBeforeTheyAreWritten) {
    const OlmOneTimeKey key{QStringLiteral("AAAA"), QString(43, u'o'), QString(86, u's')};
    OlmDeviceRegistration registration{QStringLiteral("desktop_Device-0001"),
                                       QStringLiteral("desktop"),
                                       7,
                                       QString(43, u'I'),
                                       QString(43, u'C'),
                                       QString(86, u'S'),
                                       {}};
    const Json written = registration.toJson();
    // An empty key list is written as [], not left out or set to null.
    EXPECT_EQ(written["oneTimePreKeys"], Json::array());
    // Checks that fields keep the order in which they are written. With sorted keys, a name such
    // as curve25519Key would come before deviceId.
    EXPECT_EQ(written.begin().key(), "deviceId");

    // The upper limit itself is accepted. The push_back below makes it 201, which is refused.
    registration.oneTimePreKeys.assign(200, key);
    EXPECT_EQ(registration.toJson()["oneTimePreKeys"].size(), 200u);
    EXPECT_EQ(registration.toJson()["oneTimePreKeys"][0],
              (Json{{"keyId", "AAAA"}, {"key", std::string(43, 'o')}, {"signature", std::string(86, 's')}}));
    registration.oneTimePreKeys.push_back(key);
    EXPECT_EQ(readerFailure([&] { registration.toJson(); }), "Invalid Olm device registration");
    // Back to a valid list first, so that the zero registration id is the only thing left to
    // refuse.
    registration.oneTimePreKeys = {key};
    registration.registrationId = 0;
    EXPECT_EQ(readerFailure([&] { registration.toJson(); }), "Invalid Olm device registration");

    EXPECT_TRUE(
        OlmDeviceRegistrationResult::fromJson(Json{{"device", validBundle()}, {"identityChanged", true}})
            .identityChanged);
    // A flag given as text, a device that is no object and an answer that is a list all end in the
    // result's own error.
    for (const Json& answer : {Json{{"device", validBundle()}, {"identityChanged", "false"}},
                               Json{{"device", "x"}, {"identityChanged", false}}, Json::array()}) {
        EXPECT_EQ(readerFailure([&] { OlmDeviceRegistrationResult::fromJson(answer); }),
                  "Invalid Olm registration result");
    }
}

TEST(OlmWireRecordsTest, EnvelopesKeepTheirSenderWhenItIsADevice) {
    const OlmEnvelope read = OlmEnvelope::fromJson(validEnvelope());
    EXPECT_EQ(read.type, QStringLiteral("prekey"));
    EXPECT_EQ(read.header, (Json{{"senderDeviceId", "desktop_Device-0001"}}));
    // Guards the dereference in the next line.
    ASSERT_TRUE(read.senderDevice.has_value());
    EXPECT_EQ(read.senderDevice->deviceId, QStringLiteral("desktop_Device-0001"));

    // Same approach as in the bundle test: one field changed on a fresh valid envelope.
    const auto with = [](const char* key, Json value) {
        Json envelope = validEnvelope();
        envelope[key] = std::move(value);
        return envelope;
    };
    // A null sender is allowed and reads as no device, so callers must test senderDevice before
    // using it.
    EXPECT_FALSE(OlmEnvelope::fromJson(with("senderDevice", nullptr)).senderDevice.has_value());
    // A sender that is an object but lacks the bundle's fields is not treated as absent. It fails
    // the whole envelope, and the text is the bundle's, not the envelope's. The type is matched by
    // case, so "PREKEY" fails where "prekey" passes.
    const struct {
        const char* name;
        Json envelope;
        const char* failure;
    } cases[] = {
        {"type in capitals", with("type", "PREKEY"), "Invalid Olm envelope"},
        {"header as a list", with("header", Json::array()), "Invalid Olm envelope"},
        {"no message id", with("messageId", nullptr), "Invalid Olm envelope"},
        {"expiry not a time", with("expiresAt", "soon"), "Invalid Olm envelope"},
        {"a malformed sender", with("senderDevice", Json{{"id", "x"}}), "Invalid Olm device bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readerFailure([&] { OlmEnvelope::fromJson(c.envelope); }), c.failure);
    }
}

}  // namespace
}  // namespace corvena::apitest
