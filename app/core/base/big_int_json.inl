#pragma once

namespace corvena {

template <typename Json>
std::optional<BigInt> bigIntFromJson(const Json& value) {
    if (value.is_string()) {
        return parseBigInt(value.template get_ref<const std::string&>());
    }
    if (value.is_number_unsigned()) {
        return BigInt(value.template get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return BigInt(value.template get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace corvena
