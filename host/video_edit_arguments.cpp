/*
 * Reads numbers and flags out of a call's argument map, and turns path text and rotation angles
 * into values the editor can use. A missing key or a value of the wrong kind ends in the caller's
 * fallback or in nullopt, so callers need no checks of their own. The functions share no state.
 */
#include "host/video_edit_arguments.h"

#include <QUrl>
#include <cmath>
#include <limits>

namespace corvena::host {

using embedding::EncodableValue;

std::int64_t GetInt64Argument(const EncodableValue& arguments, const std::string& key,
                              std::int64_t fallback) {
    const EncodableValue* value = arguments.find(key);
    if (value == nullptr) {
        return fallback;
    }
    // Whole numbers do not pass through double, which cannot hold every integer above 2^53.
    if (const auto whole = value->integer()) {
        return *whole;
    }
    if (const auto* real = value->getIf<double>()) {
        if (!std::isfinite(*real)) {
            return fallback;
        }
        const double rounded = std::round(*real);
        // 2^63 is exactly representable; anything at or beyond it saturates.
        constexpr double kLimit = 9223372036854775808.0;
        // Casting a double outside the 64-bit range is undefined, so the range is checked first:
        // 1e19 gives the maximum, while -2.5 is simply rounded to -3.
        if (rounded >= kLimit) {
            return std::numeric_limits<std::int64_t>::max();
        }
        // Strictly less, because -2^63 itself still fits.
        if (rounded < -kLimit) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(rounded);
    }
    return fallback;
}

bool GetBoolArgument(const EncodableValue& arguments, const std::string& key, bool fallback) {
    const EncodableValue* value = arguments.find(key);
    const bool* flag = value == nullptr ? nullptr : value->getIf<bool>();
    return flag == nullptr ? fallback : *flag;
}

std::optional<double> GetPositiveDoubleArgument(const EncodableValue& arguments, const std::string& key) {
    const EncodableValue* value = arguments.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // NaN, infinity, zero and negative numbers match none of the three branches and end as
    // nullopt.
    if (const auto* real = value->getIf<double>(); real != nullptr && std::isfinite(*real) && *real > 0) {
        return *real;
    }
    if (const auto* small = value->getIf<std::int32_t>(); small != nullptr && *small >= 1) {
        return static_cast<double>(*small);
    }
    if (const auto* large = value->getIf<std::int64_t>(); large != nullptr && *large > 0) {
        return static_cast<double>(*large);
    }
    return std::nullopt;
}

bool HasArgument(const EncodableValue& arguments, const std::string& key) {
    return arguments.find(key) != nullptr;
}

QString PathFromArgument(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const std::optional<QString> wide = strictUtf8ToUtf16(text);
    if (!wide || wide->contains(QChar(0))) {
        return {};
    }
    const QString& decoded = *wide;
    if (!decoded.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        return decoded;
    }
    const QUrl url(decoded, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        return {};
    }
    const QString path = url.toLocalFile();
    // An escaped NUL would cut the path short where the file system reads it.
    return path.contains(QChar(0)) ? QString() : path;
}

std::int32_t NormalizeRotation(std::int32_t degrees) {
    // The remainder keeps the sign of `degrees`: -90 stays -90 and becomes 270 below. 450 gives
    // 90, and 45 ends as 0.
    std::int32_t turn = degrees % 360;
    if (turn < 0) {
        turn += 360;
    }
    return turn == 90 || turn == 180 || turn == 270 ? turn : 0;
}

}  // namespace corvena::host
