#pragma once

// Requests arrive as JSON records; this reads one into the members its declaration names, with the
// failure texts of the reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types.h"

namespace corvena::olm {

enum class MemberType { Text, OptionalText, Count, Device };

struct MemberDeclaration {
    std::string_view name;
    MemberType type;
};

struct RecordDeclaration {
    std::string_view name;
    std::span<const MemberDeclaration> members;
};

struct DeviceContext {
    std::string userId;
    std::string deviceId;
};

// An absent optional text is monostate.
using MemberValue = std::variant<std::monostate, std::string, std::uint64_t, DeviceContext>;

// The members of one record by declaration position, filled by read_record.
class RecordMembers {
public:
    explicit RecordMembers(std::vector<MemberValue> values) : values_(std::move(values)) {}

    std::string text(std::size_t i) { return std::get<std::string>(std::move(values_.at(i))); }
    std::optional<std::string> optional_text(std::size_t i) {
        if (std::holds_alternative<std::monostate>(values_.at(i))) {
            return std::nullopt;
        }
        return text(i);
    }
    std::uint64_t count(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    DeviceContext device(std::size_t i) { return std::get<DeviceContext>(std::move(values_.at(i))); }

private:
    std::vector<MemberValue> values_;
};

// A record arrives as an object with named members (unknown names skipped) or as an array holding
// the members in declaration order. The first failure ends the reading.
RecordMembers read_record(const RecordDeclaration& record, Json&& value);

}  // namespace corvena::olm
