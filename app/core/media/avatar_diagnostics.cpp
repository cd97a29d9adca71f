/*
 * Turns one avatar loading step into a single line of JSON text and hands it to the print
 * callback. record() builds the line through line(), which sends the addresses and the cache key
 * through safeUrl() and the error through describe() and then redact(), so masking happens before
 * anything is printed. The callback is the only state; the helpers work on their arguments alone.
 */
#include "core/media/avatar_diagnostics.h"

#include <cxxabi.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/base/errors.h"
#include "core/base/json_reader.h"

namespace corvena::media {

namespace {

Q_LOGGING_CATEGORY(lcAvatar, "corvena.media.avatar")

constexpr qsizetype kMaxErrorText = 240;

// __cxa_demangle returns a malloc'ed buffer, hence the std::free deleter; when it fails, the
// mangled name is used instead.
QString typeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
    // The last segment: the namespaces say nothing a reader needs.
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    // For "a::b::Name" the last "::" is at 4, so mid(6) gives "Name".
    return colon < 0 ? name : name.mid(colon + 2);
}

// An exception_ptr can only be examined by rethrowing it, and it must not be null; line() checks
// that first. typeid on the caught reference gives the dynamic type, so a subclass caught as
// std::exception is still named as itself.
std::pair<QString, QString> describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FormatException& failure) {
        return {typeName(typeid(failure)),
                QStringLiteral("FormatException: ") + QString::fromUtf8(failure.what())};
    } catch (const std::exception& failure) {
        return {typeName(typeid(failure)), QString::fromUtf8(failure.what())};
    } catch (...) {
        return {QStringLiteral("unknown"), QStringLiteral("unknown error")};
    }
}

}  // namespace

AvatarDiagnostics::AvatarDiagnostics(Print print) : _print(std::move(print)) {
    // Calling an empty std::function throws, and record() would swallow that, leaving no output at
    // all.
    if (!_print) {
        _print = [](const QString& line) { qCDebug(lcAvatar).noquote() << line; };
    }
}

void AvatarDiagnostics::record(const QString& phase, const QString& avatarUrl, const Step& step) const {
    try {
        _print(line(phase, avatarUrl, step));
    } catch (...) {
        // diagnostics never fail a load
    }
}

QString AvatarDiagnostics::line(const QString& phase, const QString& avatarUrl, const Step& step) {
    json::Json object = json::Json::object();
    object["phase"] = phase.toStdString();
    object["avatarUrl"] = safeUrl(avatarUrl).toStdString();
    if (step.normalized) {
        object["normalizedUrl"] = safeUrl(*step.normalized).toStdString();
    }
    if (step.cacheKey) {
        object["cacheKey"] = safeUrl(*step.cacheKey).toStdString();
    }
    if (step.status) {
        object["status"] = *step.status;
    }
    if (step.bytes) {
        object["bytes"] = *step.bytes;
    }
    if (step.error) {
        const auto [type, text] = describe(step.error);
        object["errorType"] = type.toStdString();
        object["error"] = redact(text).toStdString();
    }
    return QStringLiteral("Corvena avatar ") + QString::fromStdString(object.dump());
}

QString AvatarDiagnostics::safeUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) {
        return QStringLiteral("[invalid-url]");
    }
    if (parsed.authority().isEmpty()) {
        return parsed.path();
    }
    // Built up from nothing rather than stripped, so user info, query and fragment cannot slip
    // through. port() is -1 when the address names none, and setPort(-1) leaves it out again.
    QUrl safe;
    safe.setScheme(parsed.scheme());
    safe.setHost(parsed.host());
    safe.setPort(parsed.port());
    safe.setPath(parsed.path());
    return safe.toString();
}

QString AvatarDiagnostics::redact(QString text) {
    static const QRegularExpression bearer(QStringLiteral("Bearer\\s+\\S+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression named(
        QStringLiteral("((?:authorization|cookie|token|password|secret|key|signature)\\s*[:=]\\s*)"
                       "(\"[^\"]*\"|'[^']*'|[^\\s,;]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression link(QStringLiteral("https?://[^\\s]+"));
    static const QRegularExpression opaque(QStringLiteral("[A-Za-z0-9+/_=-]{80,}"));
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
    // Bearer goes first: in "Authorization: Bearer abc" the next pattern takes just one word as
    // the value, so run first it would mask "Bearer" and leave "abc" readable.
    text.replace(bearer, QStringLiteral("Bearer [redacted]"));
    text.replace(named, QStringLiteral("\\1[redacted]"));
    text.replace(link, QStringLiteral("[url]"));
    text.replace(opaque, QStringLiteral("[redacted]"));
    text.replace(breaks, QStringLiteral(" "));
    // Cut only after masking; an opaque run shortened below 80 characters by an earlier cut would
    // no longer match.
    if (text.size() > kMaxErrorText) {
        text.truncate(kMaxErrorText);
    }
    return text;
}

}  // namespace corvena::media
