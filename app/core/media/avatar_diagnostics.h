#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace corvena::media {

// One debug line per avatar loading step ("Corvena avatar {...}"), with
// addresses cut to scheme, host, port and path and secrets masked in error
// texts. Never fails its caller.
class AvatarDiagnostics {
public:
    struct Step {
        std::optional<QString> normalized;
        std::optional<QString> cacheKey;
        std::optional<int> status;
        std::optional<std::int64_t> bytes;
        std::exception_ptr error;
    };
    using Print = std::function<void(const QString& line)>;

    // Lines go to `print`; by default to the "corvena.media.avatar" debug category.
    explicit AvatarDiagnostics(Print print = {});

    void record(const QString& phase, const QString& avatarUrl, const Step& step = {}) const;

    // The line record() prints.
    static QString line(const QString& phase, const QString& avatarUrl, const Step& step);
    // Scheme, host, explicit port and path; the path alone without an
    // authority; "[invalid-url]" for text that does not parse.
    static QString safeUrl(const QString& url);
    // Bearer tokens, named secrets, URLs and long opaque runs masked, white
    // space runs made one space, at most 240 characters.
    static QString redact(QString text);

private:
    Print _print;
};

}  // namespace corvena::media
