/*
 * Builds public links from checked ids, handles and tokens, and recognises them again. The
 * builders throw on bad input; the readers return nullopt. Each reader goes through
 * publicLinkSegments, which checks the address and host and returns the decoded path, and then
 * tests the number and form of the segments. The functions at the end deal with addresses on other
 * sites and with punctuation that clings to a link in running text.
 */
#include "core/links/social_links.h"

#include <array>

#include "core/base/errors.h"
#include "core/model/identifiers.h"

namespace corvena::links {

using model::fullMatch;
using model::wholeTextPattern;

namespace {

// First path segments that are pages of the site, never a profile handle.
constexpr std::array<const char16_t*, 12> kReservedSegments = {
    u"health", u"v1",      u"s",   u"post",  u"addstickers",
    u"group",  u"invite",  u"app", u"admin", u"qeladmin-system-admin",
    u"assets", u"download"};

// The segment is lowered but the table is not, so a table entry with a capital letter would never
// match.
bool isReserved(const QString& segment) {
    const QString lower = segment.toLower();
    for (const char16_t* reserved : kReservedSegments) {
        if (lower == QStringView(reserved)) {
            return true;
        }
    }
    return false;
}

QString withoutOneAt(const QString& text) {
    return text.startsWith(u'@') ? text.mid(1) : text;
}

// Splits the path as written, then decodes each segment, so an encoded "/"
// stays inside its segment.
QStringList decodedSegments(const QUrl& url) {
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(u'/')) {
        path.remove(0, 1);
    }
    if (path.isEmpty()) {
        return {};
    }
    // "/post/a%2Fb" gives "post" and "a/b", two segments. A trailing slash adds an empty segment,
    // so "/post/<id>/" has three and fails the callers' size tests.
    QStringList segments = path.split(u'/');
    for (QString& segment : segments) {
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    }
    return segments;
}

}  // namespace

bool isLinkId(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}"));
    // 32 hex digits and 4 hyphens make 36 characters, so the size test spares texts of other
    // lengths the pattern match.
    return text.size() == 36 && fullMatch(pattern, text);
}

bool isGroupHandle(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[A-Za-z][A-Za-z0-9]{0,31}"));
    return fullMatch(pattern, text);
}

bool isInviteToken(QStringView text) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{16,128}"));
    return fullMatch(pattern, text);
}

// _base and _publicHosts are computed from the member _origins, since the parameter has been moved
// from; _origins must stay declared before them.
SocialLinks::SocialLinks(LinkOrigins origins)
    : _origins(std::move(origins)), _base(_origins.base()), _publicHosts(_origins.publicWebHosts()) {}

QString SocialLinks::postLink(const QString& postId) const {
    if (!isLinkId(postId)) {
        throw FormatException("Invalid post");
    }
    return _base + QStringLiteral("/post/") + postId;
}

QString SocialLinks::userLink(const QString& handle) const {
    const QString lower = withoutOneAt(handle).toLower();
    if (!model::isHandle(lower)) {
        throw FormatException("Invalid user");
    }
    return _base + u'/' + lower;
}

QString SocialLinks::groupLink(const QString& handleOrId) const {
    if (handleOrId.startsWith(u'@')) {
        const QString handle = handleOrId.mid(1).toLower();
        if (!isGroupHandle(handle)) {
            throw FormatException("Invalid group handle");
        }
        return _base + u'/' + handle;
    }
    // The two forms cannot be confused: an id has hyphens and 36 characters, a group handle has no
    // hyphens and at most 32. Handles are lowered, ids kept as written.
    if (isGroupHandle(handleOrId)) {
        return _base + u'/' + handleOrId.toLower();
    }
    if (isLinkId(handleOrId)) {
        return _base + QStringLiteral("/group/") + handleOrId;
    }
    throw FormatException("Invalid group");
}

QString SocialLinks::publicGroupLink(const QString& handle, const QString& groupId) const {
    const QString lower = withoutOneAt(handle).toLower();
    if (isGroupHandle(lower)) {
        return _base + u'/' + lower;
    }
    // Reached when the handle is empty or malformed; groupLink still throws if groupId is not
    // usable either.
    return groupLink(groupId);
}

QString SocialLinks::groupInviteLink(const QString& token) const {
    if (!isInviteToken(token)) {
        throw FormatException("Invalid invite");
    }
    // The "+" tells an invitation from a profile link, which is a single path segment too.
    return _base + QStringLiteral("/+") + token;
}

std::optional<QStringList> SocialLinks::publicLinkSegments(const QString& text) const {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // port() is -1 only when no port is written, so even an explicit ":443" is refused. The scheme
    // needs no lowering because QUrl already returns it in lower case.
    if (!url.isValid() || url.scheme() != u"https" || url.port() != -1 || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || !_publicHosts.contains(host)) {
        return std::nullopt;
    }
    // The bare site address gives an empty list, which still counts as one of our links; only
    // nullopt means it is not.
    return decodedSegments(url);
}

std::optional<QString> SocialLinks::idAfter(const QString& text, QStringView word) const {
    const auto segments = publicLinkSegments(text);
    // The size is tested before at() is used. The word is compared with case, so "/Post/<id>" is
    // not a post link.
    if (!segments || segments->size() != 2 || segments->at(0) != word || !isLinkId(segments->at(1))) {
        return std::nullopt;
    }
    return segments->at(1);
}

std::optional<QString> SocialLinks::groupInviteToken(const QString& text) const {
    const auto segments = publicLinkSegments(text);
    if (!segments || segments->size() != 1 || !segments->at(0).startsWith(u'+')) {
        return std::nullopt;
    }
    const QString token = segments->at(0).mid(1);
    if (!isInviteToken(token)) {
        return std::nullopt;
    }
    return token;
}

std::optional<QString> SocialLinks::postIdFromLink(const QString& text) const {
    return idAfter(text, u"post");
}

std::optional<QString> SocialLinks::groupIdFromLink(const QString& text) const {
    return idAfter(text, u"group");
}

std::optional<QString> SocialLinks::stickerPackIdFromLink(const QString& text) const {
    return idAfter(text, u"addstickers");
}

std::optional<QString> SocialLinks::publicHandleFromLink(const QString& text) const {
    const auto segments = publicLinkSegments(text);
    if (!segments || segments->size() != 1) {
        return std::nullopt;
    }
    const QString& segment = segments->at(0);
    const QString handle = segment.toLower();
    // Site pages such as "/download" are single segments as well, so they are ruled out here. The
    // result may name a user or a group, because userLink and groupLink both write "/<handle>".
    if (isReserved(segment) || !model::isHandle(handle)) {
        return std::nullopt;
    }
    return handle;
}

bool SocialLinks::isCorvenaPublicLink(const QString& text) const {
    return publicLinkSegments(text).has_value();
}

bool isLoginDevicesLink(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"corvena" && url.host(QUrl::FullyEncoded) == u"security" &&
           url.path(QUrl::FullyEncoded) == u"/devices" && url.userInfo().isEmpty() && url.port() == -1 &&
           !url.hasQuery() && !url.hasFragment();
}

namespace {

// The host of "scheme://authority/…" as it stands in the text: the
// authority ends at the first "/", "?" or "#" and loses a trailing port.
QString writtenHost(const QString& address) {
    const qsizetype start = address.indexOf(u"://");
    if (start < 0) {
        return {};
    }
    QStringView authority = QStringView(address).mid(start + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0) {
        authority = authority.left(colon);
    }
    return authority.toString();
}

}  // namespace

std::optional<QUrl> externalWebUri(const QString& text) {
    QString candidate = text.trimmed();
    if (!candidate.startsWith(u"http://", Qt::CaseInsensitive) &&
        !candidate.startsWith(u"https://", Qt::CaseInsensitive)) {
        candidate.prepend(u"https://");
    }
    QUrl url(candidate, QUrl::TolerantMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    // Only plain ASCII host names: no user-info tricks, no look-alike letters.
    // The host is judged as written: the parser drops zero-width characters
    // and folds full-width letters, which would make a look-alike pass.
    const QString host = writtenHost(candidate);
    // Lowering evens out the one difference that is allowed, as the parser returns "Example.COM"
    // in lower case.
    if (host.toLower() != url.host(QUrl::FullyDecoded)) {
        return std::nullopt;
    }
    if (host.isEmpty() || !host.contains(u'.')) {
        return std::nullopt;
    }
    // Needed besides the comparison above, which a non-ASCII name passes when the parser leaves it
    // as written.
    for (const QChar c : host) {
        const char16_t unit = c.unicode();
        const bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                             (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-';
        if (!allowed) {
            return std::nullopt;
        }
    }
    // Refuses empty labels, as in "a..com" or after the final dot of "example.com.", and labels
    // with a hyphen at either end.
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-')) {
            return std::nullopt;
        }
    }
    return url;
}

// Cuts from the end only. SocialTextParser::split relies on this when it adds the trimmed length
// to the start of the match to find where the plain text resumes.
QString trimLinkPunctuation(const QString& text) {
    static const QString trailing = QStringLiteral(".,!;:，。！；：？、");
    QString result = text;
    // Runs before the brackets so that one hidden behind a full stop is seen: "example.com/a)."
    // loses the "." here and the ")" below.
    while (!result.isEmpty() && trailing.contains(result.back())) {
        result.chop(1);
    }
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> brackets = {
        {{u'(', u')'}, {u'（', u'）'}, {u'[', u']'}, {u'【', u'】'}}};
    for (const auto& [open, close] : brackets) {
        if (!result.endsWith(QChar(close))) {
            continue;
        }
        // Counted once: each closing bracket removed lowers the surplus by one.
        qsizetype surplus = result.count(QChar(close)) - result.count(QChar(open));
        // "a(b)))" has three closing and one opening bracket, a surplus of 2, so two are cut and
        // "a(b)" remains. A balanced "a_(b)" is left whole.
        while (surplus > 0 && result.endsWith(QChar(close))) {
            result.chop(1);
            --surplus;
        }
    }
    return result;
}

}  // namespace corvena::links
