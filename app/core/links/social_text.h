#pragma once

#include <QHash>
#include <QString>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/links/social_links.h"

namespace corvena::links {

// The order of the kinds carries no meaning. The splitter never produces
// `user`: profile links come out as `mention`.
enum class SocialLinkKind {
    user,
    post,
    group,
    groupInvite,
    hashtag,
    mention,
    sticker,
    securityDevices,
    external
};

// One run of a text: plain (no kind) or a link with its target.
struct SocialTextPart {
    QString text;
    std::optional<SocialLinkKind> kind;
    // Id, token, handle, tag or web address; none for plain text and the devices page.
    std::optional<QString> value;

    bool isPlain() const { return !kind.has_value(); }
    bool operator==(const SocialTextPart&) const = default;
};

using SocialTextParts = std::shared_ptr<const std::vector<SocialTextPart>>;

// Splits message and post texts into plain runs, links, mentions and topics.
// Texts are split on every build of a bubble or post, so the results of the
// last texts are kept and shared.
class SocialTextParser {
public:
    static constexpr std::size_t cacheCapacity = 128;
    static constexpr qsizetype longestCachedText = 4096;

    explicit SocialTextParser(LinkOrigins origins);

    // Parts covering the whole text in order.
    SocialTextParts parse(const QString& text);
    // The same without the cache.
    std::vector<SocialTextPart> split(const QString& text) const;

    const SocialLinks& links() const { return _links; }
    // The link part a matched and trimmed text gives; none when it stays plain.
    std::optional<SocialTextPart> classify(const QString& match) const;

private:
    SocialLinks _links;
    std::mutex _mutex;
    // Newest first.
    std::list<std::pair<QString, SocialTextParts>> _recent;
    QHash<QString, std::list<std::pair<QString, SocialTextParts>>::iterator> _index;
};

}  // namespace corvena::links
