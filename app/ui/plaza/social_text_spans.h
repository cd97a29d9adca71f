#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

#include "core/links/social_text.h"

namespace corvena::ui {

// What a text's parts become on screen: plain runs and links, each with the
// text exactly as written.
struct SocialTextSpan {
    QString text;
    // Set for a link: what tapping it opens.
    std::optional<links::SocialLinkKind> kind;
    QString target;
    // A mention of everyone or of the viewer, drawn on a background.
    bool highlighted = false;

    bool isLink() const { return kind.has_value(); }
    bool operator==(const SocialTextSpan&) const = default;
};

struct SocialTextContext {
    // Whether the repository can open profiles, groups and posts; without it
    // only web addresses and topics are links.
    bool links = false;
    // Lower case, without "@".
    std::optional<QString> ownHandle;
    // Mark mentions of everyone and of the viewer.
    bool highlight = false;
};

// "all", "everyone", "全体成员" or "所有人": a mention that opens nothing.
bool isBroadcastMention(const QString& target);

std::vector<SocialTextSpan> socialTextSpans(const std::vector<links::SocialTextPart>& parts,
                                            const SocialTextContext& context);

// "corvena:<kind>:<target>", the form the chat's texts use for their links;
// and back.
QString socialTextHref(const SocialTextSpan& span);
std::optional<SocialTextSpan> spanFromHref(const QString& href);

// The spans as markup for a text item: links as anchors in bold, highlighted
// ones on `highlight` (rich text only; styled text ignores backgrounds),
// line breaks kept.
QString socialTextMarkup(const std::vector<SocialTextSpan>& spans, const QColor& highlight);

}  // namespace corvena::ui
