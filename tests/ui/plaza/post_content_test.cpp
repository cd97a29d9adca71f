// The post content without a window: topics, the body's markup, the media
// grid's geometry, the own-post test, and what media and embedded posts
// open when tapped.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/task_helpers.h"
#include "ui/plaza/plaza_probe.h"
#include "ui/plaza/post_content_state.h"

namespace corvena::ui {
namespace {

using testing::postFields;
using testing::postImage;
using testing::waitForTask;

// Fixes the id at "p-1" and varies only the body and the kind label, the two inputs the topic
// rules read. A null label stands for a post without one, which is not the same as a blank label.
model::FeedPost postWith(const QString& body, std::optional<QString> kindLabel = std::nullopt) {
    model::FeedPost::Fields f = postFields(QStringLiteral("p-1"), body);
    f.kindLabel = std::move(kindLabel);
    return model::FeedPost(f);
}

// The table compares whole lists, so order and spelling count as much as membership. In the first
// case the label "动态" and the tags #动态 and #全部 yield no topic, #travel is a repeat of #Travel in
// another case, and of the six left the last, #e5, falls to the limit of five.
TEST(PostTopicsTest, KindLabelThenTagsOnceEachAtMostFive) {
    struct Case {
        const char* name;
        model::FeedPost post;
        QStringList topics;
    };
    const std::vector<Case> cases = {
        {"kind label and repeats dropped",
         postWith(QStringLiteral("#Travel #travel #动态 #全部 #a1 #b_2 #城市 #d4 #e5"),
                  QStringLiteral("动态")),
         {QStringLiteral("Travel"), QStringLiteral("a1"), QStringLiteral("b_2"), QStringLiteral("城市"),
          QStringLiteral("d4")}},
        {"local post label first",
         postWith(QStringLiteral("#夜跑"), QStringLiteral("本地动态")),
         {QStringLiteral("本地动态"), QStringLiteral("夜跑")}},
        {"long tag cut at 32", postWith(QStringLiteral("#") + QString(40, u'x')), {QString(32, u'x')}},
        {"no tags", postWith(QStringLiteral("只是一句话")), {}},
    };
    // The case name is streamed into the failure, since the loop gives the same source position
    // for each case.
    for (const Case& c : cases) {
        EXPECT_EQ(meaningfulPostTopics(c.post), c.topics) << c.name;
    }
    // The singular form gives the leading topic alone, and null rather than an empty string when
    // there is none.
    EXPECT_EQ(meaningfulPostTopic(postWith(QStringLiteral("只是一句话"))), std::nullopt);

    // A repost's topics are its source's.
    model::FeedPost::Fields repost = postFields(QStringLiteral("r-1"), QStringLiteral("#转帖"));
    repost.postType = QStringLiteral("repost");
    // The wrapper's body says #转帖 and the source's says #原文, so the answer shows which of the two
    // was read. The source is shared and const: the repost points at it and cannot change it.
    repost.sourcePost = std::make_shared<const model::FeedPost>(postWith(QStringLiteral("#原文")));
    repost.sourcePostId = QStringLiteral("p-1");
    EXPECT_EQ(meaningfulPostTopic(model::FeedPost(repost)), QStringLiteral("原文"));
}

// Markers count only at the start of a line. The quotation and bullet markers are replaced by a
// visible sign, while the heading and bold markers are simply taken away.
TEST(PostTextLinesTest, LightMarkup) {
    using Kind = PostTextLine::Kind;
    // Six line breaks make seven lines. A lone "**" is classed as bold but keeps its two
    // characters, having no text between markers to show. The empty line stays in the result as a
    // plain empty one, so paragraph spacing survives.
    const std::vector<PostTextLine> lines =
        formattedPostLines(QStringLiteral("# 标题\n> 引用\n- 条目\n**粗体**\n**\n\n普通 # 不是标题"));
    const std::vector<PostTextLine> expected = {
        {Kind::heading, QStringLiteral("标题")},
        {Kind::quotation, QStringLiteral("│ 引用")},
        {Kind::bullet, QStringLiteral("• 条目")},
        {Kind::bold, QStringLiteral("粗体")},
        {Kind::bold, QStringLiteral("**")},
        {Kind::plain, QString()},
        {Kind::plain, QStringLiteral("普通 # 不是标题")},
    };
    EXPECT_EQ(lines, expected);
}

// Videos come first whatever the order of the arguments: media(2, 1) gives v0, i0, i1. Tests that
// index into the result rely on this.
std::vector<model::SocialImage> media(int images, int videos = 0) {
    std::vector<model::SocialImage> all;
    for (int i = 0; i < videos; ++i) {
        all.push_back(postImage(QStringLiteral("v%1").arg(i), true));
    }
    for (int i = 0; i < images; ++i) {
        all.push_back(postImage(QStringLiteral("i%1").arg(i)));
    }
    return all;
}

// The expected rectangles are written in terms of kGap, so a change of the gap alone does not
// break the table. What it pins is the arrangement and the heights chosen for a width of 600.
TEST(PostGalleryGeometryTest, GridsByCount) {
    struct Case {
        const char* name;
        int count;
        bool compact;
        qreal height;
        std::vector<QRectF> tiles;
        int overflow;  // on the last tile
    };
    const qreal g = PostGalleryGeometry::kGap;
    // Two tiles and one gap fill the width exactly, as do three tiles and two gaps for the next
    // value.
    const qreal half = (600 - g) / 2;
    const qreal third = (600 - 2 * g) / 3;
    // For a width of 600 a lone picture is 400 high (3:2), a pair shares 300, and three compact
    // ones share 400, with the right column split by one gap. Four make two rows of squares, so
    // half + g + half brings the height back to 600.
    const std::vector<Case> cases = {
        {"one picture", 1, true, 400, {QRectF(0, 0, 600, 400)}, 0},
        {"two side by side", 2, true, 300, {QRectF(0, 0, half, 300), QRectF(half + g, 0, half, 300)}, 0},
        {"three compact: one large, two stacked",
         3,
         true,
         400,
         {QRectF(0, 0, half, 400), QRectF(half + g, 0, half, (400 - g) / 2),
          QRectF(half + g, (400 - g) / 2 + g, half, (400 - g) / 2)},
         0},
        {"three full: a row of squares",
         3,
         false,
         third,
         {QRectF(0, 0, third, third), QRectF(third + g, 0, third, third),
          QRectF(2 * (third + g), 0, third, third)},
         0},
        {"four in two rows",
         4,
         true,
         600,
         {QRectF(0, 0, half, half), QRectF(half + g, 0, half, half), QRectF(0, half + g, half, half),
          QRectF(half + g, half + g, half, half)},
         0},
    };
    for (const Case& c : cases) {
        // After the media and the compact flag come the available width, then the window's width
        // and height. A grid is sized by the available width; the window's figures serve as the
        // fallback width and as the height bound of a lone video.
        const PostGalleryLayout layout =
            PostGalleryGeometry::layOut(media(c.count), c.compact, 600, 1100, 720);
        EXPECT_DOUBLE_EQ(layout.height, c.height) << c.name;
        // Must stop the test on a mismatch: the loop below indexes the layout by the expected
        // count, and back() on an empty list is undefined.
        ASSERT_EQ(layout.tiles.size(), c.tiles.size()) << c.name;
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            // QRectF equality allows for rounding, so the sums here need not match the layout's
            // own arithmetic to the last bit.
            EXPECT_EQ(layout.tiles[i].rect, c.tiles[i]) << c.name << " tile " << i;
        }
        EXPECT_EQ(layout.tiles.back().overflow, c.overflow) << c.name;
    }

    // Seven in a feed card: the 2 × 2 grid with "+3"; in the detail rows of 3, 3 and 1.
    const PostGalleryLayout cut = PostGalleryGeometry::layOut(media(7), true, 600, 1100, 720);
    ASSERT_EQ(cut.tiles.size(), 4u);
    // Seven media over four tiles leave three without a tile of their own, hence 3 and not 4: the
    // last tile still shows its own picture.
    EXPECT_EQ(cut.tiles.back().overflow, 3);
    const PostGalleryLayout full = PostGalleryGeometry::layOut(media(7), false, 600, 1100, 720);
    ASSERT_EQ(full.tiles.size(), 7u);
    // Index 6 is the first tile of the third row, so two rows and two gaps lie above it.
    EXPECT_EQ(full.tiles[6].rect.topLeft(), QPointF(0, 2 * (third + g)));
    // The last row holds one tile but takes a full row's height.
    EXPECT_DOUBLE_EQ(full.height, 3 * third + 2 * g);
    // No media gives no tiles, so callers must not reach for the last tile unasked.
    EXPECT_TRUE(PostGalleryGeometry::layOut({}, true, 600, 1100, 720).tiles.empty());
}

// Two limits compete for the height: the width divided by the aspect, and the bound taken from the
// window. The smaller one wins, and each assertion is chosen so that a known one decides.
TEST(PostGalleryGeometryTest, LoneVideoKeepsItsAspectWithinTheWindow) {
    model::SocialImage video = postImage(QStringLiteral("v"), true);
    // No usable metadata: 16:9; the height bound is 0.52 of the window, within 180…520.
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::layOut({video}, true, 1200, 1200, 1000).height, 520);
    // 0.52 × 300 is 156, which is raised to the floor of 180.
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::layOut({video}, true, 1200, 1200, 300).height, 180);
    // 640 at 16:9 is 360 high, under the bound of 0.52 × 720 = 374.4, so here the aspect decides.
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::layOut({video}, true, 640, 1200, 720).height, 360);
    // A zero height cannot give a ratio, so the dimensions are dropped as a whole and 16:9 is
    // used.
    video.metadata = model::Json{{"schemaVersion", 2}, {"width", 1080}, {"height", 0}};
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::videoAspect(video), 16.0 / 9.0);
    // The dimensions are good, but they are ignored under schema version 1; the same numbers count
    // once the version is 2.
    video.metadata = model::Json{{"schemaVersion", 1}, {"width", 1080}, {"height", 1920}};
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::videoAspect(video), 16.0 / 9.0);
    video.metadata = model::Json{{"schemaVersion", 2}, {"width", 1080}, {"height", 1920}};
    // A tall video: 640 / 0.5625 is over the bound, so the bound (0.52 × 720).
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::layOut({video}, true, 640, 1200, 720).height, 720 * 0.52);
    // Unbounded width: the window's.
    EXPECT_DOUBLE_EQ(PostGalleryGeometry::layOut(media(1), true, 0, 900, 720).tiles[0].rect.width(), 900);
}

// Rows follow the media list, pictures and videos mixed, while the picture viewer gets a list of
// pictures only. The test follows one index across that change, then walks a video through its
// sources: a kept copy first, a refreshed address next, and a notice if neither gives one.
TEST(PostGalleryModelTest, TilesCountEveryMediumAndTapsOpenTheRightViewer) {
    testing::PlazaProbe probe;
    PostGalleryModel gallery;
    gallery.setRepository(&probe);
    std::vector<model::SocialImage> all = media(2, 1);  // a video, then two pictures
    // Row 1 stays in the grid but is marked unavailable, so a tap on it has to end without a
    // signal or a notice.
    all[1].asset = model::Json{{"availability", "unavailable"}};
    gallery.setMedia(all, true);
    gallery.setAvailableWidth(600);
    ASSERT_EQ(gallery.rowCount(), 3);
    // The label counts positions among all media: the second picture is "3 of 3", because the
    // video takes the first place.
    EXPECT_EQ(gallery.data(gallery.index(2), PostGalleryModel::LabelRole).toString(),
              QStringLiteral("查看第3张图片，共3张"));
    EXPECT_FALSE(gallery.data(gallery.index(1), PostGalleryModel::AvailableRole).toBool());
    // A video's tile is drawn from its poster, not from the clip. The dereference relies on
    // postImage giving the test video a poster.
    EXPECT_EQ(gallery.data(gallery.index(0), PostGalleryModel::SourceRole).toString(), *all[0].posterUrl);

    QSignalSpy images(&gallery, &PostGalleryModel::openImages);
    waitForTask(gallery.openAsync(1));  // unavailable: nothing
    waitForTask(gallery.openAsync(2));
    // One signal after two taps proves that the tap on the unavailable row sent nothing.
    ASSERT_EQ(images.size(), 1);
    // The video is left out, but the unavailable picture is kept in the list. Dropping it would
    // shift the index checked next.
    EXPECT_EQ(images.at(0).at(0).toStringList(), QStringList({all[1].path(), all[2].path()}));
    // Model row 2 becomes index 1 once the video ahead of it is gone; passing the row on unchanged
    // would point past the end of the two paths.
    EXPECT_EQ(images.at(0).at(1).toInt(), 1);

    QSignalSpy videos(&gallery, &PostGalleryModel::openVideo);
    QSignalSpy notices(&gallery, &PostGalleryModel::notice);
    // No kept copy and the refresh refused: the fixed failure.
    waitForTask(gallery.openAsync(0));
    EXPECT_EQ(videos.size(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QString::fromUtf8(PostGalleryModel::kVideoFailed));
    // A refreshed address.
    probe.refreshedVideo = [](const model::SocialImage& image) {
        // Works on a copy, since the model's own medium arrives as a const reference; only the
        // address differs from the original.
        model::SocialImage fresh = image;
        fresh.downloadUrl = QStringLiteral("https://media.example.com/fresh.mp4");
        return fresh;
    };
    waitForTask(gallery.openAsync(0));
    ASSERT_EQ(videos.size(), 1);
    // Argument 1 of openVideo is the source to play and argument 2 tells whether it is a local
    // file.
    EXPECT_EQ(videos.at(0).at(1).toString(), QStringLiteral("https://media.example.com/fresh.mp4"));
    EXPECT_FALSE(videos.at(0).at(2).toBool());
    // A kept copy wins; an empty path counts as none.
    probe.localVideo = [](const model::SocialImage&) { return model::Json{{"path", ""}}; };
    waitForTask(gallery.openAsync(0));
    // The refresh hook is still set, so the empty path falls through to it and a second signal
    // arrives, again marked as not local.
    EXPECT_FALSE(videos.at(1).at(2).toBool());
    probe.localVideo = [](const model::SocialImage&) { return model::Json{{"path", "/tmp/clip.mp4"}}; };
    waitForTask(gallery.openAsync(0));
    EXPECT_EQ(videos.at(2).at(1).toString(), QStringLiteral("/tmp/clip.mp4"));
    EXPECT_TRUE(videos.at(2).at(2).toBool());
    // An empty refreshed address is no source.
    probe.localVideo = nullptr;
    probe.refreshedVideo = [](const model::SocialImage& image) {
        model::SocialImage fresh = image;
        fresh.downloadUrl.clear();
        return fresh;
    };
    waitForTask(gallery.openAsync(0));
    // One notice from the refusal at the start and one from this empty address; the three
    // successful opens between them added none.
    EXPECT_EQ(notices.size(), 2);
}

// One state object is moved from post to post, as a reused view would do it, so leftovers of the
// earlier post would show up in the later checks.
TEST(PostContentStateTest, RepostsQuotesAndMissingSources) {
    testing::PlazaProbe probe;
    model::FeedPost::Fields source = postFields(QStringLiteral("s-1"), QStringLiteral("原文"));
    source.images = media(2);
    model::FeedPost::Fields quote = postFields(QStringLiteral("q-1"), QStringLiteral("我的看法"));
    quote.postType = QStringLiteral("quote");
    quote.sourcePostId = source.id;
    quote.sourcePost = std::make_shared<const model::FeedPost>(source);
    // The orphan knows its source's id but holds no source post, and the flag says it cannot be
    // had.
    model::FeedPost::Fields orphan = postFields(QStringLiteral("r-1"), QString());
    orphan.postType = QStringLiteral("repost");
    orphan.sourcePostId = QStringLiteral("gone");
    orphan.sourceUnavailable = true;
    // The posts go into the probe before the state is given an id, because setPostId finds its
    // post through the repository.
    probe.feed = {model::FeedPost(quote), model::FeedPost(orphan)};

    PostContentState content;
    content.setRepository(&probe);
    content.setPostId(QStringLiteral("q-1"));
    ASSERT_TRUE(content.hasPost());
    EXPECT_TRUE(content.isQuote());
    EXPECT_EQ(content.body(), QStringLiteral("我的看法"));
    EXPECT_TRUE(content.reference()->available());
    EXPECT_EQ(content.reference()->metaLine(), QStringLiteral("@yian · 3小时前"));
    // The two pictures belong to the source, so they appear in the reference's gallery; the quote
    // itself has none.
    EXPECT_EQ(content.reference()->gallery()->rowCount(), 2);

    content.setPostId(QStringLiteral("r-1"));
    EXPECT_TRUE(content.isRepost());
    // The reference was available a moment ago for q-1, so this also shows that changing the id
    // replaces the old source.
    EXPECT_FALSE(content.reference()->available());
    EXPECT_FALSE(content.hasGallery());

    // The embedded post is loaded again before it opens; a failure says it is gone.
    content.setPostId(QStringLiteral("q-1"));
    QSignalSpy opened(&content, &PostContentState::openPost);
    QSignalSpy notices(&content, &PostContentState::notice);
    waitForTask(content.reference()->openAsync());
    // The probe has no fetch answer yet, so the reload fails. The embedded copy is at hand, but it
    // is not opened in place of the fresh one.
    EXPECT_EQ(opened.size(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("原动态暂不可查看"));
    // Answers with whatever id it is asked for, so the id in the signal shows that the source was
    // requested and not the quote.
    probe.fetched = [](const QString& id) { return model::FeedPost(postFields(id, QString())); };
    waitForTask(content.reference()->openAsync());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("s-1"));
}

// Ids are compared first and handles next, and one match is enough: differing ids do not rule a
// post out. Both sides are cleaned before comparing, so " U-Me " equals "@u-me". Blank values
// count as absent, or two accounts without a handle would own each other's posts.
TEST(OwnPostTest, AccountIdElseHandle) {
    struct Case {
        const char* name;
        std::optional<QString> accountId;
        std::optional<QString> accountHandle;
        QString authorId;
        QString handle;
        bool own;
    };
    const std::vector<Case> cases = {
        {"same id in other case", QStringLiteral(" U-Me "), std::nullopt, QStringLiteral("@u-me"), QString(),
         true},
        {"other id, same handle", QStringLiteral("u-me"), QStringLiteral("me"), QStringLiteral("u-2"),
         QStringLiteral("@Me"), true},
        {"blank id, handles decide", QStringLiteral("  "), QStringLiteral("me"), QStringLiteral("u-2"),
         QStringLiteral("me"), true},
        {"blank handles", std::nullopt, QStringLiteral(""), QStringLiteral("u-2"), QStringLiteral(""), false},
        {"others", QStringLiteral("u-me"), QStringLiteral("me"), QStringLiteral("u-2"), QStringLiteral("lin"),
         false},
    };
    for (const Case& c : cases) {
        // A new probe per case keeps one account's id or handle from reaching the next case.
        testing::PlazaProbe probe;
        probe.ownId = c.accountId;
        probe.ownHandle = c.accountHandle;
        model::FeedPost::Fields f = postFields(QStringLiteral("p"), QString());
        f.authorId = c.authorId;
        f.handle = c.handle;
        EXPECT_EQ(isCurrentUserPost(model::FeedPost(f), probe), c.own) << c.name;
    }
}

}  // namespace
}  // namespace corvena::ui
