/*
 * Turns a JSON value into typed members, each stored at the position where its declaration lists
 * it. read_record pairs values with declarations by name or by position, and read_member checks
 * and converts each one; a device member goes back through read_record with a declaration of its
 * own. Texts are moved out of the JSON, so the request is spent afterwards. A mismatch ends the
 * reading through fail, which does not return.
 */
#include "record_reader.h"

#include <cmath>

#include "failures.h"

namespace corvena::olm {
namespace {

// How a reading failure names the value that did not fit.
std::string describe_unexpected(const Json& value) {
    // Scalars are shown with their value and containers by kind only: the number 7 reads as
    // integer 7 in backquotes, while an array of any length reads as sequence.
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            // dump writes a number that is not finite as null, which would mislead here, so such a
            // number is shown as inf.
            return "floating point `" +
                   (std::isfinite(value.get<double>()) ? value.dump() : std::string("inf")) + "`";
        case Json::value_t::string:
            return "string \"" + value.get_ref<const std::string&>() + "\"";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

[[noreturn]] void fail_type(const Json& value, std::string_view expected) {
    fail("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

std::string record_description(const RecordDeclaration& record) {
    return "struct " + std::string(record.name);
}

// read_member takes these two by index, so their order must match the fields of DeviceContext.
constexpr MemberDeclaration kDeviceContextMembers[] = {{"userId", MemberType::Text},
                                                       {"deviceId", MemberType::Text}};
constexpr RecordDeclaration kDeviceContextRecord{"DeviceContext", kDeviceContextMembers};

MemberValue read_member(MemberType type, Json&& value) {
    switch (type) {
        case MemberType::Text:
            if (!value.is_string()) {
                fail_type(value, "a string");
            }
            return std::move(value.get_ref<std::string&>());
        case MemberType::OptionalText:
            // An explicit null gives the same monostate that read_record stores for an absent
            // member.
            if (value.is_null()) {
                return std::monostate{};
            }
            if (!value.is_string()) {
                fail_type(value, "a string");
            }
            return std::move(value.get_ref<std::string&>());
        case MemberType::Count:
            // Tested first because is_number_integer also holds for unsigned numbers:
            // 9223372036854775808 read as int64 would turn negative and be refused. A float such
            // as 5.0 matches neither test and fails as a type error.
            if (value.is_number_unsigned()) {
                return value.get<std::uint64_t>();
            }
            if (value.is_number_integer()) {
                const std::int64_t signed_count = value.get<std::int64_t>();
                if (signed_count < 0) {
                    fail("invalid value: " + describe_unexpected(value) + ", expected u64");
                }
                return static_cast<std::uint64_t>(signed_count);
            }
            // Does not return, so control cannot fall through into the next case.
            fail_type(value, "u64");
        case MemberType::Device: {
            RecordMembers device = read_record(kDeviceContextRecord, std::move(value));
            return DeviceContext{device.text(0), device.text(1)};
        }
    }
    internal_fault("unknown member type");
}

}  // namespace

RecordMembers read_record(const RecordDeclaration& record, Json&& value) {
    const std::size_t member_count = record.members.size();
    // An empty slot means not read yet, which differs from a slot holding monostate, an optional
    // text that was null.
    std::vector<std::optional<MemberValue>> read(member_count);
    if (value.is_object()) {
        // Members come in byte order of their names, not in the order they were sent or declared.
        // With a bad device and a bad pickleKey, the device is the one reported. Wrong types are
        // also reported before missing members, which are looked for only after this loop.
        for (auto& [name, member] : value.get_ref<Json::object_t&>()) {
            for (std::size_t i = 0; i < member_count; ++i) {
                if (record.members[i].name == name) {
                    read[i] = read_member(record.members[i].type, std::move(member));
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < member_count; ++i) {
            if (!read[i]) {
                if (record.members[i].type != MemberType::OptionalText) {
                    fail("missing field `" + std::string(record.members[i].name) + "`");
                }
                read[i] = std::monostate{};
            }
        }
    } else if (value.is_array()) {
        auto& elements = value.get_ref<Json::array_t&>();
        for (std::size_t i = 0; i < member_count; ++i) {
            // The elements before the gap have been read by now, so a bad one among them is
            // reported first. Two elements for a record of three fail here at i = 2. An optional
            // text may not be left out in this form; it has to be sent as null.
            if (i >= elements.size()) {
                fail("invalid length " + std::to_string(elements.size()) + ", expected " +
                     record_description(record) + " with " + std::to_string(member_count) + " elements");
            }
            read[i] = read_member(record.members[i].type, std::move(elements[i]));
        }
        if (elements.size() > member_count) {
            fail("invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array");
        }
    } else {
        fail_type(value, record_description(record));
    }
    std::vector<MemberValue> values;
    values.reserve(member_count);
    for (auto& member : read) {
        // Both branches above fill every slot or fail, so each optional holds a value here.
        values.push_back(std::move(*member));
    }
    return RecordMembers(std::move(values));
}

}  // namespace corvena::olm
