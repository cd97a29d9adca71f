/*
 * Looks up map entries and renders values as text. describe() opens one stream and hands it to
 * write(), which picks a form by the kind the variant holds and calls itself for list items and
 * map entries, so nested values land in the same stream in order.
 */
#include "embedding/encodable_value.h"

#include <sstream>

namespace corvena::embedding {

const EncodableValue* EncodableValue::find(const std::string& key) const {
    const auto* map = getIf<EncodableMap>();
    if (map == nullptr) {
        return nullptr;
    }
    const auto it = map->find(key);
    // The pointer leads into this value's own map, so it must not outlive the entry or the value.
    return it == map->end() ? nullptr : &it->second;
}

namespace {

void write(std::ostringstream& out, const EncodableValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out << "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                // The suffix keeps the integer widths apart: 5 prints as 5i32 or 5i64.
                out << v << "i32";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out << v << "i64";
            } else if constexpr (std::is_same_v<T, double>) {
                out << v << "d";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << '"' << v << '"';
            } else if constexpr (std::is_same_v<T, ByteList>) {
                out << "bytes[" << v.size() << "]";
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out << '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << (i == 0 ? "" : ", ");
                    write(out, v[i]);
                }
                out << ']';
            } else {
                // EncodableMap is the one kind left here. std::map iterates in key order, so equal
                // maps print alike, as in {"a": 1i32, "b": null}.
                out << '{';
                bool first = true;
                for (const auto& [key, item] : v) {
                    out << (first ? "" : ", ") << '"' << key << "\": ";
                    write(out, item);
                    first = false;
                }
                out << '}';
            }
        },
        value.variant());
}

}  // namespace

std::string describe(const EncodableValue& value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

}  // namespace corvena::embedding
