/*
 * Writes the sign-in link and reads it back from the app scheme or from an https page on a
 * configured host. Parsing checks the address first and the two parameters after it, and yields a
 * complete payload or nothing. Building does not check its arguments, so a malformed value gives a
 * link that the parser refuses.
 */
#include "core/links/qr_login_link.h"

#include <QUrl>
#include <QUrlQuery>

#include "core/model/identifiers.h"

namespace corvena::links {

namespace {

// The single value of a query parameter; nullopt when it is missing or repeated.
std::optional<QString> singleValue(const QList<QPair<QString, QString>>& items, QStringView name) {
    std::optional<QString> value;
    for (const auto& item : items) {
        if (item.first == name) {
            if (value) {
                return std::nullopt;
            }
            value = item.second;
        }
    }
    return value;
}

}  // namespace

QString buildQrLoginLink(const QString& challenge, const QString& token) {
    // Encoding keeps a "&", "=" or "#" inside a value from ending its parameter early.
    return QStringLiteral("corvena://qr-login?challenge=") +
           QString::fromLatin1(QUrl::toPercentEncoding(challenge)) + QStringLiteral("&token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(token));
}

std::optional<QrLoginPayload> parseQrLoginLink(const QString& text, const LinkOrigins& origins) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasFragment()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    const bool appLink = scheme == u"corvena" && host == u"qr-login";
    const bool webLink = scheme == u"https" && !host.isEmpty() && origins.qrLoginWebHosts().contains(host) &&
                         url.path(QUrl::FullyEncoded) == u"/qr-login";
    if (!appLink && !webLink) {
        return std::nullopt;
    }
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const auto challenge = singleValue(items, u"challenge");
    const auto token = singleValue(items, u"token");
    static const QRegularExpression challengePattern = model::wholeTextPattern(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89aAbB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}"));
    static const QRegularExpression tokenPattern =
        model::wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{43}"));
    if (!challenge || !token || !model::fullMatch(challengePattern, *challenge) ||
        !model::fullMatch(tokenPattern, *token)) {
        return std::nullopt;
    }
    // Only the challenge is lowered: its hex digits mean the same in either case, whereas case
    // carries data in the base64 token.
    return QrLoginPayload{challenge->toLower(), *token};
}

}  // namespace corvena::links
