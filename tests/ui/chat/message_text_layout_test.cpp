// Where a plain message text puts its time: beside the last line when it
// fits there, else on a line of its own; and how wide the bubble around it
// may grow.
#include "ui/chat/message_text_layout.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <cmath>

#include "ui/chat/chat_timeline_model.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

// Checks text layout at two levels. The first tests call MessageTextLayout directly with a maximum
// width and the size of a trailer, the box kept free for the time, and look at the resulting box
// and at whether the trailer went below the text. Expected widths are measured with the theme's
// own message font, so they follow the font in use. The last test sends whole messages through
// ChatTimelineModel and holds the resulting geometry against a maximum it works out itself.
const QSizeF kTrailer(40, 14);

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Case {
    const char* name;
    QString text;
    qreal maxWidth;
    QSizeF trailer;
    bool trailerBelow;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class MessageTextLayoutTest : public ::testing::TestWithParam<Case> {};

TEST_P(MessageTextLayoutTest, PlacesTheTrailer) {
    const Case& c = GetParam();
    const TextStyle style = ThemeTokens::messageText();
    const MessageTextLayout layout(c.text, style.font, style.lineHeight);
    const MessageTextLayout::Result result = layout.measure(c.maxWidth, c.trailer);
    EXPECT_EQ(result.trailerBelow, c.trailerBelow);
    // These bounds hold for both placements: the box stays within the allowed width and is never
    // smaller than the trailer in either direction.
    EXPECT_LE(result.size.width(), c.maxWidth);
    EXPECT_GE(result.size.width(), c.trailer.width());
    EXPECT_GE(result.size.height(), c.trailer.height());
    // The same text laid out again, as a rebuild would, gives the same box.
    EXPECT_EQ(layout.measure(c.maxWidth, c.trailer), result);
}

// Has no line break of its own, so the cases can cut it, double it or add a short last line after
// a newline.
const QString kLong =
    QStringLiteral("周末一起去爬山吧，早上七点在地铁站集合，记得带水和午饭，下雨就改成看电影。");

// At width 300 a trailer 40 wide leaves at most 260 for text on its line; the 18 characters of
// LongSingleLine need more. A trailer 300 wide fits beside nothing. Right-to-left text sends the
// trailer below even when it is short. A trailer 60 high may stand beside a single line, but goes
// under several lines although the last one has room.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTextLayoutTest,
    ::testing::Values(Case{"TwoLetters", QStringLiteral("ok"), 300, kTrailer, false},
                      Case{"LongSingleLine", kLong.left(18), 300, kTrailer, true},
                      Case{"ShortLastLine", kLong + QStringLiteral("\n好"), 300, kTrailer, false},
                      Case{"FullLastLine", kLong + kLong, 300, QSizeF(300, 14), true},
                      Case{"RightToLeft", QStringLiteral("مرحبا بكم"), 300, kTrailer, true},
                      Case{"TallTrailerBesideOneLine", QStringLiteral("hi"), 300, QSizeF(40, 60), false},
                      Case{"TallTrailerUnderSeveralLines", kLong + QStringLiteral("\n好"), 300,
                           QSizeF(40, 60), true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(MessageTextLayoutGeometry, OneLineBesideTheTrailer) {
    const TextStyle style = ThemeTokens::messageText();
    const MessageTextLayout layout(QStringLiteral("ok"), style.font, style.lineHeight);
    const auto result = layout.measure(300, kTrailer);
    // Measured with the same font as the layout; the tolerance of 1 in the checks leaves room for
    // rounding.
    const qreal cw = QFontMetricsF(style.font).horizontalAdvance(QStringLiteral("ok"));
    EXPECT_NEAR(result.textWidth, cw, 1);
    EXPECT_NEAR(result.size.width(), cw + MessageTextLayout::kTrailerGap + kTrailer.width(), 1);
    EXPECT_FALSE(result.trailerBelow);
    // The same text with a trailer that does not fit beside it: a line of its own.
    const auto narrow = layout.measure(cw + 20, kTrailer);
    EXPECT_TRUE(narrow.trailerBelow);
    // The lower trailer adds its own height and the line gap to the height of the one-line box,
    // less 1 for rounding.
    EXPECT_GE(narrow.size.height(),
              result.size.height() + kTrailer.height() + MessageTextLayout::kTrailerLineGap - 1);
}

TEST(MessageTextLayoutGeometry, ShortTextsAskForRoomForTheTrailer) {
    const TextStyle style = ThemeTokens::messageText();
    const QFontMetricsF metrics(style.font);
    // A text just under the threshold asks for the trailer beside it; a long one only for itself.
    QString shortText;
    // Finds the threshold for whatever font is in use: it stops at the longest run of letters that
    // is still no wider than kShortTextWidth.
    while (metrics.horizontalAdvance(shortText + u'a') <= MessageTextLayout::kShortTextWidth) {
        shortText += u'a';
    }
    // One more letter already passes the threshold, so four more are clearly on the long side.
    const QString longText = shortText + QStringLiteral("aaaa");
    const qreal shortWidth = metrics.horizontalAdvance(shortText);
    const qreal longWidth = metrics.horizontalAdvance(longText);
    // The short text asks for its own width, 8 more and the trailer's 20; the long one below asks
    // for its own width alone.
    EXPECT_NEAR(MessageTextLayout(shortText, style.font).maxIntrinsicWidth(20), shortWidth + 8 + 20, 0.5);
    EXPECT_NEAR(MessageTextLayout(longText, style.font).maxIntrinsicWidth(20), longWidth, 0.5);
    // Never narrower than the trailer.
    EXPECT_EQ(MessageTextLayout(longText, style.font).maxIntrinsicWidth(500), 500);
}

// The bubble's maximum M = min(0.8 W, 440), at most W - 39 beside the avatar
// column and never below 0, 220 for a sticker; no bubble is wider, also when
// M leaves no room for the padding.
TEST(BubbleWidth, NeverPastTheMaximumEvenBelowThePadding) {
    const auto attachment = [](const QString& name, const QString& kind, const QString& type) {
        return model::MessageAttachment(model::MessageAttachment::Fields{
            QStringLiteral("a-") + name, QStringLiteral("g1"), name, kind, type, QString(), 2048,
            std::nullopt, std::nullopt, std::nullopt});
    };
    struct Kind {
        const char* name;
        bool mine;
        QString text;
        std::optional<model::MessageAttachment> attachment;
        std::optional<model::MessageCallRecord> call;
    };
    const std::vector<Kind> kinds{
        {"own short text", true, QStringLiteral("好"), std::nullopt, std::nullopt},
        {"other's long text", false, kLong, std::nullopt, std::nullopt},
        {"own file", true, QString(),
         attachment(QStringLiteral("路线.pdf"), QStringLiteral("file"), QStringLiteral("application/pdf")),
         std::nullopt},
        {"other's picture with a caption", false, QStringLiteral("山顶"),
         attachment(QStringLiteral("山顶.jpg"), QStringLiteral("image"), QStringLiteral("image/jpeg")),
         std::nullopt},
        {"own call record", true, QString(), std::nullopt,
         model::MessageCallRecord(
             {QStringLiteral("call-1"), QStringLiteral("audio"), QStringLiteral("completed"), 65})},
    };
    // From no width at all to one where the cap applies. For others' messages 29 and 30 give a
    // maximum of 0, 45 gives 6 and 63 gives 24; own messages get 36 at 45. At 600, 0.8 W is 480,
    // so 440 is the maximum for both.
    const std::vector<qreal> widths{0, 10, 20, 29, 30, 45, 63, 600};
    for (const Kind& kind : kinds) {
        for (const qreal width : widths) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(width));
            model::Message::Fields fields;
            fields.id = QStringLiteral("m1");
            fields.text = kind.text;
            fields.time = QStringLiteral("09:05");
            fields.isMine = kind.mine;
            // The sender's id agrees with isMine: own messages carry the account id that is set in
            // the context below.
            fields.sender = model::MessageSender{kind.mine ? QStringLiteral("me") : QStringLiteral("u-lin"),
                                                 QStringLiteral("lin"), QStringLiteral("林晓"), std::nullopt};
            fields.attachment = kind.attachment;
            fields.call = kind.call;
            // A new model for each pair of kind and width, so no geometry carries over from the
            // last one.
            ChatTimelineModel timeline;
            timeline.setContext(ChatBubbleContext{.groupChat = true, .accountId = QStringLiteral("me")});
            timeline.setWidth(width);
            timeline.setRows(
                {ChatTimelineRow{.key = QStringLiteral("m1"), .message = model::Message(fields)}});
            qreal maximum = std::min(0.8 * width, 440.0);
            if (!kind.mine) {
                // The avatar column decides while W - 39 is less than 0.8 W, that is below a width
                // of 195. Under 39 the difference is negative, hence the lower bound of 0.
                maximum = std::max(0.0, std::min(maximum, width - 39));
            }
            const ChatTimelineModel::Geometry geometry = timeline.geometry(0);
            EXPECT_LE(geometry.bubbleWidth, maximum);
            // Pictures are held to the same maximum as the bubble, so a caption's bubble and its
            // picture both fit.
            EXPECT_LE(geometry.mediaWidth, maximum);
            EXPECT_GE(geometry.contentWidth, 0);
            EXPECT_LE(geometry.contentWidth, geometry.bubbleWidth);
            // A visible bubble is only required once the padding on both sides and the smallest
            // content fit; below that a width of 0 is accepted.
            if (maximum >= 2 * ChatTimelineModel::kPaddingX + ChatTimelineModel::kMinContentWidth) {
                EXPECT_GT(geometry.bubbleWidth, 0);
            }
        }
    }
}

}  // namespace
}  // namespace corvena::ui
