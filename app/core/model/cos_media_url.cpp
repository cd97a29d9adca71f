/*
 * Decides whether a media URL may be used, and whether it will stay usable for a while. Both
 * public functions go through checkCosMediaUrl, which tests the URL's general form, then its path,
 * then its host. A download host needs no signature and has no expiry here, while the bucket host
 * needs a complete signed query. The signing time is carried out in CheckedUrl so that the
 * freshness test need not parse the URL again.
 */
#include "core/model/cos_media_url.h"

#include <QUrl>
#include <QUrlQuery>
#include <array>

#include "core/model/identifiers.h"

namespace corvena::model {

namespace {

constexpr std::array<const char16_t*, 7> kSignatureParameters = {
    u"q-sign-algorithm", u"q-ak",       u"q-sign-time", u"q-key-time", u"q-header-list",
    u"q-url-param-list", u"q-signature"};

struct CheckedUrl {
    bool onMediaHost = false;
    QString signTime;  // the bucket signature's "start;end" in Unix seconds
};

// The signature parameters when the query holds exactly the seven, once each.
std::optional<QList<QPair<QString, QString>>> signatureOf(const QUrl& url) {
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // An exact size plus one occurrence of each name rules out extra, missing and repeated
    // parameters, in any order.
    if (items.size() != qsizetype(kSignatureParameters.size())) {
        return std::nullopt;
    }
    for (const char16_t* name : kSignatureParameters) {
        qsizetype count = 0;
        for (const auto& item : items) {
            if (item.first == QStringView(name)) {
                ++count;
            }
        }
        if (count != 1) {
            return std::nullopt;
        }
    }
    return items;
}

// Gives the first match, or a null string when the name is absent. After signatureOf has accepted
// the items, each signature name occurs once, so the first match is the sole one.
QString valueOf(const QList<QPair<QString, QString>>& items, QStringView name) {
    for (const auto& item : items) {
        if (item.first == name) {
            return item.second;
        }
    }
    return {};
}

bool isCompleteSignature(const QList<QPair<QString, QString>>& items) {
    static const QRegularExpression accessKey = wholeTextPattern(QStringLiteral("[A-Za-z0-9]{8,128}"));
    static const QRegularExpression signTime = wholeTextPattern(QStringLiteral("[0-9]{9,12};[0-9]{9,12}"));
    static const QRegularExpression signature = wholeTextPattern(QStringLiteral("[a-f0-9]{40}"));
    // The same range must appear in q-sign-time and q-key-time, so the end read later from one
    // holds for both.
    const QString time = valueOf(items, u"q-sign-time");
    return valueOf(items, u"q-sign-algorithm") == u"sha1" && fullMatch(accessKey, valueOf(items, u"q-ak")) &&
           fullMatch(signTime, time) && valueOf(items, u"q-key-time") == time &&
           valueOf(items, u"q-header-list") == u"host" && valueOf(items, u"q-url-param-list").isEmpty() &&
           fullMatch(signature, valueOf(items, u"q-signature"));
}

std::optional<CheckedUrl> checkCosMediaUrl(const std::optional<QString>& text, const MediaHostRules& hosts) {
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(*text, QUrl::StrictMode);
    // QUrl reports port -1 when the URL names none; an explicit 443 is accepted too.
    if (!url.isValid() || url.scheme() != u"https" || (url.port() != -1 && url.port() != 443) ||
        !url.userInfo().isEmpty() || url.hasFragment()) {
        return std::nullopt;
    }
    static const QRegularExpression path = wholeTextPattern(QStringLiteral(
        "/(?:chat/[0-9a-f-]{36}/[0-9a-f]{32}(?:-playback|-poster)?\\.[a-z0-9]{1,8}|stickers/[0-9a-f-]{36}/"
        "[0-9a-f]{32}\\.webp)"));
    // Matching the encoded form leaves percent escapes visible, and the pattern has no place for
    // '%', so an escaped path is refused.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    if (!fullMatch(path, encodedPath)) {
        return std::nullopt;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    // Tested before the bucket, so a host configured as both is held to the rule that forbids a
    // query.
    if (hosts.isAllowedMediaHost(host)) {
        if (url.hasQuery()) {
            return std::nullopt;
        }
        return CheckedUrl{true, {}};
    }
    // The empty test matters when primaryBucketHost is not set, as two empty hosts would compare
    // equal. Sticker paths stop here, since the bucket branch takes chat files alone.
    if (host.isEmpty() || host.compare(hosts.primaryBucketHost, Qt::CaseInsensitive) != 0 ||
        !encodedPath.startsWith(u"/chat/")) {
        return std::nullopt;
    }
    const auto signature = signatureOf(url);
    if (!signature || !isCompleteSignature(*signature)) {
        return std::nullopt;
    }
    return CheckedUrl{false, valueOf(*signature, u"q-sign-time")};
}

}  // namespace

bool isCosMediaUrl(const std::optional<QString>& url, const MediaHostRules& hosts) {
    return checkCosMediaUrl(url, hosts).has_value();
}

bool isFreshCosMediaUrl(const std::optional<QString>& text, const MediaHostRules& hosts, const Clock& clock) {
    const auto checked = checkCosMediaUrl(text, hosts);
    if (!checked) {
        return false;
    }
    if (checked->onMediaHost) {
        return true;
    }
    const QString& signTime = checked->signTime;
    bool ok = false;
    // Takes the text after the semicolon: "1700000000;1700003600" gives 1700003600. The URL then
    // counts as fresh up to 1700003539 and as stale from 1700003540, because the comparison below
    // is strict.
    const qint64 endsAt = signTime.mid(signTime.lastIndexOf(u';') + 1).toLongLong(&ok);
    if (!ok) {
        return false;
    }
    return clock.now().toSecsSinceEpoch() + 60 < endsAt;
}

}  // namespace corvena::model
