#include "core/links/social_text.h"

#include <algorithm>
#include <string_view>

namespace corvena::links {

namespace {

// The splitter is a hand-written scanner rather than one regular expression:
// the bare-domain rule "(label.)+ tld" backtracks on a long run of labels
// ("a.a.a." ...), which made splitting quadratic. The rules, in the order they
// are tried at each position (case ignored):
//   corvena://security/devices
//   https?://[^\s<>"'，。！？；、]+
//   (label.)+[A-Za-z]{2,63}(:[0-9]{1,5})?([/?#][^\s<>"'，。！？；、]*)?
//     with label = [A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?
//   #[A-Za-z0-9_\x{4e00}-\x{9fff}]{1,32}
//   @(全体成员|所有人|everyone|all|[A-Za-z0-9_]{1,32})
// Each match is the one a backtracking engine would take, and the search goes
// on after it, matched or skipped.

// Ignoring case, Unicode folds the Kelvin sign to "k" and the long s to "s".
constexpr char16_t kKelvinSign = 0x212A;
constexpr char16_t kLongS = 0x017F;

bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == kKelvinSign || c == kLongS;
}

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isAlnum(char16_t c) {
    return isLetter(c) || isDigit(c);
}

bool isWordChar(char16_t c) {
    return isAlnum(c) || c == u'_';
}

bool isTopicChar(char16_t c) {
    return isWordChar(c) || (c >= 0x4e00 && c <= 0x9fff);
}

// White space (the separators and tab to carriage return), angle brackets,
// quotes and the full-width sentence marks end an address.
bool endsAddress(char16_t c) {
    switch (c) {
        case u'<':
        case u'>':
        case u'"':
        case u'\'':
        case u'，':
        case u'。':
        case u'！':
        case u'？':
        case u'；':
        case u'、':
            return true;
        default:
            break;
    }
    if (c >= 0x09 && c <= 0x0d) {
        return true;
    }
    const QChar::Category category = QChar(c).category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// `word` in lower-case ASCII matches at `at`, ignoring case.
bool matchesWord(QStringView text, qsizetype at, std::u16string_view word) {
    if (text.size() - at < qsizetype(word.size())) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char16_t c = text[at + qsizetype(i)].unicode();
        const char16_t w = word[i];
        const bool same = c == w || (w >= u'a' && w <= u'z' && c == w - 0x20) ||
                          (w == u'k' && c == kKelvinSign) || (w == u's' && c == kLongS);
        if (!same) {
            return false;
        }
    }
    return true;
}

qsizetype runOf(QStringView text, qsizetype from, bool (*inRun)(char16_t)) {
    qsizetype end = from;
    while (end < text.size() && inRun(text[end].unicode())) {
        ++end;
    }
    return end;
}

qsizetype addressRunEnd(QStringView text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && !endsAddress(text[end].unicode())) {
        ++end;
    }
    return end;
}

// Where a bare domain's labels and top-level domain end, for every start, in
// one pass from the right: at a label start, the labels run on as far as they
// can and then step back to the last label start followed by two letters.
class DomainEnds {
public:
    explicit DomainEnds(QStringView text) : _far(std::size_t(text.size()) + 1, -1) {
        const qsizetype n = text.size();
        std::vector<qsizetype> labelRunEnd(std::size_t(n) + 1, n);
        std::vector<qsizetype> letters(std::size_t(n) + 1, 0);
        for (qsizetype i = n - 1; i >= 0; --i) {
            const char16_t c = text[i].unicode();
            labelRunEnd[i] = isAlnum(c) || c == u'-' ? labelRunEnd[i + 1] : i;
            letters[i] = isLetter(c) ? letters[i + 1] + 1 : 0;
        }
        _next.assign(std::size_t(n) + 1, -1);
        for (qsizetype i = n - 1; i >= 0; --i) {
            const qsizetype end = labelRunEnd[i];
            if (isAlnum(text[i].unicode()) && end < n && text[end] == u'.' && end - i <= 63 &&
                isAlnum(text[end - 1].unicode())) {
                _next[i] = end + 1;
            }
            const qsizetype topLevel = letters[i] >= 2 ? i + std::min<qsizetype>(letters[i], 63) : -1;
            const qsizetype further = _next[i] >= 0 ? _far[_next[i]] : -1;
            _far[i] = further >= 0 ? further : topLevel;
        }
    }

    // The end of the labels and top-level domain of a bare domain at `at`; -1 when none starts there.
    qsizetype at(qsizetype start) const { return _next[start] >= 0 ? _far[_next[start]] : -1; }

private:
    std::vector<qsizetype> _far;   // the end reached from a label start, -1 for none
    std::vector<qsizetype> _next;  // after a label and its dot, -1 when no label starts here
};

// The end of the match at `at`, or -1.
qsizetype matchAt(QStringView text, qsizetype at, const std::optional<DomainEnds>& domains) {
    const qsizetype n = text.size();
    const char16_t first = text[at].unicode();
    if (matchesWord(text, at, u"corvena://security/devices")) {
        return at + 26;
    }
    if (matchesWord(text, at, u"http")) {
        qsizetype cursor = at + 4;
        if (cursor < n && matchesWord(text, cursor, u"s") && matchesWord(text, cursor + 1, u"://")) {
            ++cursor;
        }
        if (matchesWord(text, cursor, u"://")) {
            const qsizetype end = addressRunEnd(text, cursor + 3);
            if (end > cursor + 3) {
                return end;
            }
        }
    }
    if (domains && isAlnum(first)) {
        qsizetype end = domains->at(at);
        if (end >= 0) {
            if (end < n && text[end] == u':') {
                const qsizetype digits = runOf(text, end + 1, isDigit) - (end + 1);
                if (digits > 0) {
                    end += 1 + std::min<qsizetype>(digits, 5);
                }
            }
            if (end < n && (text[end] == u'/' || text[end] == u'?' || text[end] == u'#')) {
                end = addressRunEnd(text, end + 1);
            }
            return end;
        }
    }
    if (first == u'#') {
        const qsizetype run = runOf(text, at + 1, isTopicChar) - (at + 1);
        if (run > 0) {
            return at + 1 + std::min<qsizetype>(run, 32);
        }
    }
    if (first == u'@') {
        for (const std::u16string_view word : {u"全体成员", u"所有人", u"everyone", u"all"}) {
            if (matchesWord(text, at + 1, word)) {
                return at + 1 + qsizetype(word.size());
            }
        }
        const qsizetype run = runOf(text, at + 1, isWordChar) - (at + 1);
        if (run > 0) {
            return at + 1 + std::min<qsizetype>(run, 32);
        }
    }
    return -1;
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
    std::optional<DomainEnds> domains;
    if (text.contains(u'.')) {
        domains.emplace(text);
    }
    qsizetype cursor = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = matchAt(text, at, domains);
        if (end < 0) {
            ++at;
            continue;
        }
        const qsizetype start = at;
        at = end;
        if (start > 0 && continuesWord(text.at(start - 1))) {
            continue;
        }
        const QString trimmed = trimLinkPunctuation(text.mid(start, end - start));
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
