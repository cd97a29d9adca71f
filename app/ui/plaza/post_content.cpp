/*
 * Works out what a post shows from its data: topic tags, whether the viewer wrote it, marked-up
 * text lines and the rectangles of its media tiles. The functions keep no results between calls,
 * so their order does not matter. layOut picks an arrangement by the number of media and asks
 * videoAspect for the shape of a lone video.
 */
#include "ui/plaza/post_content.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "core/repository/social_repository.h"

namespace corvena::ui {

namespace {

constexpr qsizetype kMaxTopics = 5;

// Trimmed, lower case, the first "@" gone.
QString identity(const QString& value) {
    QString text = value.trimmed().toLower();
    // The sign goes wherever it first stands: "@Ann" and "ann" become equal, and so do "a@b" and
    // "ab".
    const qsizetype at = text.indexOf(u'@');
    if (at >= 0) {
        text.remove(at, 1);
    }
    return text;
}

}  // namespace

QStringList meaningfulPostTopics(const model::FeedPost& post) {
    // A tag ends at the first character outside the set, or after 32 characters: "#c++" gives "c".
    static const QRegularExpression pattern(QStringLiteral("#([A-Za-z0-9_\\x{4e00}-\\x{9fff}]{1,32})"));
    const model::FeedPost& shown = post.displayedPost();
    QStringList topics;
    QSet<QString> seen;
    const auto record = [&](const QString& candidate) {
        QString topic = candidate.trimmed();
        if (topic.startsWith(u'#')) {
            topic.remove(0, 1);
        }
        if (topic.isEmpty() || topic == QStringLiteral("全部") || topic == QStringLiteral("动态") ||
            topic == QStringLiteral("引用动态")) {
            return;
        }
        const QString key = topic.toLower();
        if (!seen.contains(key)) {
            seen.insert(key);
            topics.append(topic);
        }
    };
    // Recorded before the body's tags, so the label is what meaningfulPostTopic returns unless
    // record skips it.
    record(shown.kindLabel());
    auto matches = pattern.globalMatch(shown.body());
    // The bound counts topics kept, not matches: repeated or skipped tags take none of the five
    // places.
    while (topics.size() < kMaxTopics && matches.hasNext()) {
        record(matches.next().captured(1));
    }
    if (topics.size() > kMaxTopics) {
        topics.resize(kMaxTopics);
    }
    return topics;
}

std::optional<QString> meaningfulPostTopic(const model::FeedPost& post) {
    const QStringList topics = meaningfulPostTopics(post);
    return topics.isEmpty() ? std::nullopt : std::optional(topics.first());
}

bool isCurrentUserPost(const model::FeedPost& post, const repository::SocialRepository& repository) {
    const std::optional<QString> accountId = repository.accountId();
    // Differing ids do not settle the answer; the handles are still compared below.
    if (accountId && !accountId->trimmed().isEmpty() && identity(*accountId) == identity(post.authorId())) {
        return true;
    }
    const QString ownHandle = repository.accountHandle().value_or(QString());
    // Two blank handles would compare equal, so a missing one must give false first.
    if (ownHandle.trimmed().isEmpty() || post.handle().trimmed().isEmpty()) {
        return false;
    }
    return identity(ownHandle) == identity(post.handle());
}

std::vector<PostTextLine> formattedPostLines(const QString& body) {
    using Kind = PostTextLine::Kind;
    std::vector<PostTextLine> lines;
    // Empty lines are kept, so an empty body still gives one plain line.
    for (const QString& line : body.split(u'\n')) {
        if (line.startsWith(u"# ")) {
            lines.push_back({Kind::heading, line.mid(2)});
        } else if (line.startsWith(u"> ")) {
            lines.push_back({Kind::quotation, QStringLiteral("│ ") + line.mid(2)});
        } else if (line.startsWith(u"- ")) {
            lines.push_back({Kind::bullet, QStringLiteral("• ") + line.mid(2)});
        } else if (line.startsWith(u"**") && line.endsWith(u"**")) {
            // "**" alone passes both tests, so a line of four characters or fewer keeps its text;
            // "**a**" has five and gives "a".
            lines.push_back({Kind::bold, line.size() > 4 ? line.mid(2, line.size() - 4) : line});
        } else {
            lines.push_back({Kind::plain, line});
        }
    }
    return lines;
}

qreal PostGalleryGeometry::videoAspect(const model::SocialImage& video) {
    constexpr qreal kDefault = 16.0 / 9.0;
    if (!video.metadata || !video.metadata->is_object()) {
        return kDefault;
    }
    const model::Json& meta = *video.metadata;
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto found = meta.find(key);
        if (found == meta.end() || !found->is_number()) {
            return std::nullopt;
        }
        return found->get<double>();
    };
    const std::optional<double> schema = number("schemaVersion");
    const std::optional<double> width = number("width");
    const std::optional<double> height = number("height");
    // An absent schema also differs from 2.0 and takes the default. layOut divides by the result,
    // hence the demand for finite, positive sides.
    if (schema != 2.0 || !width || !height || !std::isfinite(*width) || !std::isfinite(*height) ||
        *width <= 0 || *height <= 0) {
        return kDefault;
    }
    return *width / *height;
}

PostGalleryLayout PostGalleryGeometry::layOut(const std::vector<model::SocialImage>& media, bool compact,
                                              qreal width, qreal windowWidth, qreal windowHeight) {
    PostGalleryLayout layout;
    const int count = static_cast<int>(media.size());
    if (count == 0) {
        return layout;
    }
    const qreal w = width > 0 ? width : windowWidth;
    const int shown = compact && count > 4 ? 4 : count;
    const auto add = [&](int index, qreal x, qreal y, qreal tileWidth, qreal tileHeight) {
        layout.tiles.push_back({index, QRectF(x, y, tileWidth, tileHeight), 0});
    };
    if (shown == 1) {
        if (media.front().isVideo()) {
            // Clamping the bound first keeps it at 180 or more, as std::clamp needs an upper limit
            // not below the lower. A window 800 high allows 416, so a 16:9 video 640 wide gets its
            // full 360.
            const qreal bound = std::clamp(windowHeight * 0.52, kVideoMinHeight, kVideoMaxHeight);
            layout.height = std::clamp(w / videoAspect(media.front()), kVideoMinHeight, bound);
        } else {
            layout.height = w / 1.5;
        }
        add(0, 0, 0, w, layout.height);
    } else if (shown == 2) {
        layout.height = w / 2;
        const qreal half = (w - kGap) / 2;
        add(0, 0, 0, half, layout.height);
        add(1, half + kGap, 0, half, layout.height);
    } else if (shown == 3 && compact) {
        // One tall tile on the left, two stacked on the right: w = 300 gives a height of 200,
        // filled by 98 + 4 + 98.
        layout.height = w / 1.5;
        const qreal half = (w - kGap) / 2;
        const qreal stacked = (layout.height - kGap) / 2;
        add(0, 0, 0, half, layout.height);
        add(1, half + kGap, 0, half, stacked);
        add(2, half + kGap, stacked + kGap, half, stacked);
    } else if (shown == 4) {
        layout.height = w;
        const qreal half = (w - kGap) / 2;
        for (int i = 0; i < 4; ++i) {
            add(i, (i % 2) * (half + kGap), (i / 2) * (half + kGap), half, half);
        }
        // Nine media in compact form show four tiles, the last with overflow 5.
        layout.tiles.back().overflow = compact && count > 4 ? count - 4 : 0;
    } else {
        // Only the non-compact form gets here, with three media or at least five. The row count
        // rounds up: 7 media take (7 + 2) / 3 = 3 rows.
        const qreal cell = (w - 2 * kGap) / 3;
        const int rows = (shown + 2) / 3;
        layout.height = rows * cell + (rows - 1) * kGap;
        for (int i = 0; i < shown; ++i) {
            add(i, (i % 3) * (cell + kGap), (i / 3) * (cell + kGap), cell, cell);
        }
    }
    return layout;
}

QString galleryTileLabel(int index, int total) {
    return QStringLiteral("查看第%1张图片，共%2张").arg(index + 1).arg(total);
}

}  // namespace corvena::ui
