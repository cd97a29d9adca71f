#include "core/links/social_text.h"

#include <QRegularExpression>

namespace corvena::links {

namespace {

const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern = [] {
        // Alternatives in priority order: the devices page, web addresses with
        // a scheme, bare domains, topics, mentions.
        QRegularExpression expression(
            QStringLiteral(
                "corvena://security/devices"
                "|https?://[^\\s<>\"'，。！？；、]+"
                "|(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}(?::[0-9]{1,5})?"
                "(?:[/?#][^\\s<>\"'，。！？；、]*)?"
                "|#([A-Za-z0-9_\\x{4e00}-\\x{9fff}]{1,32})"
                "|@(全体成员|所有人|everyone|all|[A-Za-z0-9_]{1,32})"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        expression.optimize();
        return expression;
    }();
    return pattern;
}

// A match right after a word character, "@", "/", ":", ".", "\" or "-" is part
// of something else (an e-mail address, a path) and stays plain.
bool continuesWord(QChar previous) {
    const char16_t c = previous.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'@' || c == u'/' || c == u':' || c == u'.' || c == u'\\' || c == u'-';
}

}  // namespace

SocialTextParser::SocialTextParser(LinkOrigins origins) : _links(std::move(origins)) {}

std::optional<SocialTextPart> SocialTextParser::classify(const QString& t) const {
    if (isLoginDevicesLink(t)) {
        return SocialTextPart{t, SocialLinkKind::securityDevices, std::nullopt};
    }
    if (auto id = _links.stickerPackIdFromLink(t)) {
        return SocialTextPart{t, SocialLinkKind::sticker, std::move(id)};
    }
    if (auto token = _links.groupInviteToken(t)) {
        return SocialTextPart{t, SocialLinkKind::groupInvite, std::move(token)};
    }
    if (auto id = _links.postIdFromLink(t)) {
        return SocialTextPart{t, SocialLinkKind::post, std::move(id)};
    }
    if (auto id = _links.groupIdFromLink(t)) {
        return SocialTextPart{t, SocialLinkKind::group, std::move(id)};
    }
    if (auto handle = _links.publicHandleFromLink(t)) {
        return SocialTextPart{t, SocialLinkKind::mention, std::move(handle)};
    }
    if (t.startsWith(u'#')) {
        return SocialTextPart{t, SocialLinkKind::hashtag, t.mid(1)};
    }
    if (t.startsWith(u'@')) {
        return SocialTextPart{t, SocialLinkKind::mention, t.mid(1).toLower()};
    }
    if (const auto address = externalWebUri(t)) {
        return SocialTextPart{t, SocialLinkKind::external, address->toString(QUrl::FullyEncoded)};
    }
    return std::nullopt;
}

std::vector<SocialTextPart> SocialTextParser::split(const QString& text) const {
    std::vector<SocialTextPart> parts;
    qsizetype cursor = 0;
    auto matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype start = match.capturedStart();
        if (start > 0 && continuesWord(text.at(start - 1))) {
            continue;
        }
        const QString trimmed = trimLinkPunctuation(match.captured());
        if (trimmed.isEmpty()) {
            continue;
        }
        auto part = classify(trimmed);
        if (!part) {
            continue;
        }
        if (start > cursor) {
            parts.push_back(SocialTextPart{text.mid(cursor, start - cursor), std::nullopt, std::nullopt});
        }
        cursor = start + trimmed.size();
        parts.push_back(*std::move(part));
    }
    if (cursor < text.size()) {
        parts.push_back(SocialTextPart{text.mid(cursor), std::nullopt, std::nullopt});
    }
    return parts;
}

SocialTextParts SocialTextParser::parse(const QString& text) {
    if (text.size() > longestCachedText) {
        return std::make_shared<const std::vector<SocialTextPart>>(split(text));
    }
    {
        const std::lock_guard lock(_mutex);
        if (const auto hit = _index.constFind(text); hit != _index.constEnd()) {
            _recent.splice(_recent.begin(), _recent, hit.value());
            return _recent.front().second;
        }
    }
    auto parts = std::make_shared<const std::vector<SocialTextPart>>(split(text));
    const std::lock_guard lock(_mutex);
    if (const auto hit = _index.constFind(text); hit != _index.constEnd()) {
        _recent.splice(_recent.begin(), _recent, hit.value());
        return _recent.front().second;
    }
    _recent.emplace_front(text, parts);
    _index.insert(text, _recent.begin());
    while (_recent.size() > cacheCapacity) {
        _index.remove(_recent.back().first);
        _recent.pop_back();
    }
    return parts;
}

}  // namespace corvena::links
