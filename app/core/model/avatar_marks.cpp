/*
 * Derives avatar text and colour from the given string alone, with no stored state.
 */
#include "core/model/avatar_marks.h"

#include "core/model/identifiers.h"

namespace corvena::repository::server {

QString _initials(const QString& name) {
    return model::initialsFor(name);
}

quint32 _colorFor(const QString& text) {
    static constexpr quint32 kColors[] = {0xFF5C8EE6, 0xFF7C62D3, 0xFFE26D86,
                                          0xFF42A887, 0xFFD58B4A, 0xFF4C9BA8};
    quint64 h = 0;
    for (const char32_t c : text.toUcs4()) {
        // Keeps h below 2^31, so the next step cannot overflow. "AB" gives 65 * 31 + 66 = 2081,
        // index 5.
        h = (h * 31 + c) % 2147483648ULL;
    }
    return kColors[h % 6];
}

}  // namespace corvena::repository::server
