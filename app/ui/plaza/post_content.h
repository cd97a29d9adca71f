#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/model/social_image.h"
#include "core/model/social_models.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The topics of a post (of its displayed post: the source of a repost): its
// kind label, then every "#topic" of its body, without "全部", "动态" and
// "引用动态", each once whatever its case (the first spelling wins), at most 5.
QStringList meaningfulPostTopics(const model::FeedPost& post);
std::optional<QString> meaningfulPostTopic(const model::FeedPost& post);

// Whether the viewer wrote the post: by account id when the repository has
// one, else by handle.
bool isCurrentUserPost(const model::FeedPost& post, const repository::SocialRepository& repository);

// One line of a post body in its light markup: "# " heading, "> " quotation,
// "- " bullet, "**…**" bold.
struct PostTextLine {
    enum class Kind { plain, heading, quotation, bullet, bold };
    Kind kind = Kind::plain;
    QString text;
    bool operator==(const PostTextLine&) const = default;
};
std::vector<PostTextLine> formattedPostLines(const QString& body);

// Where the tiles of a post's media go in a box of the given width.
struct PostGalleryTile {
    int index = 0;  // position among the post's media
    QRectF rect;
    int overflow = 0;  // "+N" on the last tile of a cut grid
    bool operator==(const PostGalleryTile&) const = default;
};
struct PostGalleryLayout {
    std::vector<PostGalleryTile> tiles;
    qreal height = 0;
    bool operator==(const PostGalleryLayout&) const = default;
};

class PostGalleryGeometry {
public:
    static constexpr qreal kGap = 4;
    static constexpr qreal kVideoMinHeight = 180;
    static constexpr qreal kVideoMaxHeight = 520;

    // `width` 0 or less stands for an unbounded width: the window's then.
    static PostGalleryLayout layOut(const std::vector<model::SocialImage>& media, bool compact, qreal width,
                                    qreal windowWidth, qreal windowHeight);
    // Width over height of a lone video: its own when the metadata (schema 2)
    // gives both, else 16:9.
    static qreal videoAspect(const model::SocialImage& video);
};

// "查看第2张图片，共3张".
QString galleryTileLabel(int index, int total);

}  // namespace corvena::ui
