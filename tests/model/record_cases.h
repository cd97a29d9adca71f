#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/base/errors.h"
#include "core/model/record_fields.h"

// Readable failure output for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace corvena::testing {

using Json = model::Json;

// What reading a record should give: success, a type error, an argument
// error, or a format error with exactly this message.
inline constexpr const char* kAccepted = nullptr;
inline constexpr const char* kTypeError = "<type error>";
inline constexpr const char* kArgumentError = "<argument error>";

struct RecordCase {
    const char* name;
    // JSON merge patch applied to the valid record (null removes a member).
    const char* patch;
    const char* expected;
};

inline Json patched(const Json& base, const char* patch) {
    Json json = base;
    json.merge_patch(Json::parse(patch));
    return json;
}

// Reads `json` and checks the outcome against `expected`.
template <typename Read>
void expectOutcome(const Json& json, const char* expected, Read read) {
    try {
        read(json);
        if (expected != kAccepted) {
            ADD_FAILURE() << "accepted, expected " << expected;
        }
    } catch (const TypeException& error) {
        EXPECT_STREQ(expected, kTypeError) << "type error: " << error.what();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(expected, kArgumentError) << "argument error: " << error.what();
    } catch (const FormatException& error) {
        if (expected == kAccepted || expected == kTypeError || expected == kArgumentError) {
            ADD_FAILURE() << "format error: " << error.what();
        } else {
            EXPECT_STREQ(expected, error.what());
        }
    }
}

template <typename Read>
void checkCases(const Json& base, std::initializer_list<RecordCase> cases, Read read) {
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(patched(base, c.patch), c.expected, read);
    }
}

// Test data.
inline const std::string kUuid = "3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f";
inline const std::string kUuid2 = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
inline const std::string kUuid3 = "9d8c7b6a-5f4e-4d3c-a2b1-c0d9e8f7a6b5";
inline const std::string kUuid4 = "1b2c3d4e-5f6a-4b7c-b8d9-e0f1a2b3c4d5";
inline const std::string kChatId = "6c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
inline const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kSha2 = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

}  // namespace corvena::testing
