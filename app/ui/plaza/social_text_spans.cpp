/*
 * Converts parsed text into spans, and spans into markup whose anchors can be read back.
 * `socialTextSpans` decides which parts are links in the given context, and `socialTextMarkup`
 * draws them with an address from `socialTextHref`. When an anchor is tapped, `spanFromHref`
 * recovers the kind and the target from that address.
 */
#include "ui/plaza/social_text_spans.h"

#include <QUrl>
#include <array>

namespace corvena::ui {

namespace {

using links::SocialLinkKind;

// Indexed by the numeric value of `SocialLinkKind`, in both directions. The order must follow the
// enum, and a new kind needs a name here, or `at` throws.
constexpr std::array<const char*, 9> kHrefNames = {
    "user", "post", "group", "group-invite", "topic", "mention", "sticker", "security-devices", "web"};

// The mentions that get a background: "所有人" broadcasts too, but is not marked.
bool marksEveryone(const QString& target) {
    return target == u"all" || target == u"everyone" || target == QStringLiteral("全体成员");
}

QString escaped(const QString& text) {
    // Escaping comes first, otherwise the added tags would be escaped too: "a", a line break and
    // "<b" become "a<br>&lt;b".
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

}  // namespace

bool isBroadcastMention(const QString& target) {
    return marksEveryone(target) || target == QStringLiteral("所有人");
}

std::vector<SocialTextSpan> socialTextSpans(const std::vector<links::SocialTextPart>& parts,
                                            const SocialTextContext& context) {
    std::vector<SocialTextSpan> spans;
    spans.reserve(parts.size());
    for (const links::SocialTextPart& part : parts) {
        SocialTextSpan span{.text = part.text};
        const bool alwaysLink = part.kind == SocialLinkKind::external || part.kind == SocialLinkKind::hashtag;
        if (part.kind && (context.links || alwaysLink)) {
            span.kind = part.kind;
            span.target = part.value.value_or(QString());
            span.highlighted = context.highlight && (marksEveryone(span.target) ||
                                                     (context.ownHandle && !context.ownHandle->isEmpty() &&
                                                      span.target.toLower() == *context.ownHandle));
        }
        // Neighbouring plain runs draw as one.
        if (!span.isLink() && !spans.empty() && !spans.back().isLink()) {
            // With `links` off, the parts "hi ", a mention "@ann" and "!" end up as the single
            // plain span "hi @ann!".
            spans.back().text += span.text;
            continue;
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

QString socialTextHref(const SocialTextSpan& span) {
    if (!span.kind) {
        return {};
    }
    const auto index = static_cast<std::size_t>(*span.kind);
    // The encoding also covers colons and quotes: index 4 with the target "a b:c" gives
    // "corvena:topic:a%20b%3Ac".
    return QStringLiteral("corvena:") + QLatin1String(kHrefNames.at(index)) + u':' +
           QString::fromUtf8(QUrl::toPercentEncoding(span.target));
}

std::optional<SocialTextSpan> spanFromHref(const QString& href) {
    if (!href.startsWith(u"corvena:")) {
        return std::nullopt;
    }
    // 8 is the length of "corvena:". The next colon ends the name, and what follows it is the
    // target.
    const QString rest = href.mid(8);
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0) {
        return std::nullopt;
    }
    const QString name = rest.left(colon);
    for (std::size_t i = 0; i < kHrefNames.size(); ++i) {
        if (name == QLatin1String(kHrefNames[i])) {
            // The address does not carry the shown text, so `text` stays empty; compare such a
            // span by kind and target.
            SocialTextSpan span;
            span.kind = static_cast<SocialLinkKind>(i);
            span.target = QUrl::fromPercentEncoding(rest.mid(colon + 1).toUtf8());
            return span;
        }
    }
    return std::nullopt;
}

QString socialTextMarkup(const std::vector<SocialTextSpan>& spans, const QColor& highlight) {
    QString html;
    for (const SocialTextSpan& span : spans) {
        if (!span.isLink()) {
            html += escaped(span.text);
            continue;
        }
        QString inner = QStringLiteral("<b>") + escaped(span.text) + QStringLiteral("</b>");
        if (span.highlighted) {
            // Both values go into one `arg` call. In a chained call, a "%1" or "%2" typed by the
            // user would be taken for a placeholder. `HexRgb` leaves out the colour's alpha.
            inner = QStringLiteral("<span style=\"background-color:%1\">%2</span>")
                        .arg(highlight.name(QColor::HexRgb), inner);
        }
        // One call here as well, because the encoded address contains sequences such as "%20" that
        // a second `arg` could replace.
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(socialTextHref(span).toHtmlEscaped(), inner);
    }
    return html;
}

}  // namespace corvena::ui
