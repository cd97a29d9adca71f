/*
 * Checks how SocialTextParser cuts message text into plain runs and typed parts such as links,
 * mentions and topics. A table of hand-written rows fixes the expected cuts, two very long texts
 * probe running time, and random texts are compared with a second, pattern-based splitter. The
 * last test turns from split, which returns the parts by value, to parse, which hands out shared
 * lists from a bounded cache. Throughout, the texts of the parts joined in order must give back
 * the input.
 */
#include "core/links/social_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <random>

#include "qstring_printer.h"
#include "support/pattern_text_splitter.h"

namespace corvena::links {
namespace {

using namespace Qt::Literals::StringLiterals;

const LinkOrigins kOrigins{u"https://corvena.example"_s, u"legacy.example"_s};
// A UUID, the form of id that the post, sticker and group rows expect back as the value of the
// link.
const QString kId = u"3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f"_s;

using Kind = SocialLinkKind;

// A plain part has neither a kind nor a value, which is what sets it apart from a link in
// comparisons.
SocialTextPart plain(const QString& text) {
    return {text, std::nullopt, std::nullopt};
}
// The value stays optional because a kind can say everything by itself: the devices page is
// expected with a kind and no value.
SocialTextPart link(const QString& text, Kind kind, std::optional<QString> value) {
    return {text, kind, value};
}

// Makes a failed comparison readable. The kind is printed as the number of its enumerator, and a
// missing value as "-", so a value that really is "-" would look the same here.
std::string describe(const std::vector<SocialTextPart>& parts) {
    std::string out;
    for (const SocialTextPart& part : parts) {
        out += "[" + part.text.toStdString() + " | " +
               (part.kind ? std::to_string(int(*part.kind)) : "plain") + " | " +
               part.value.value_or(u"-"_s).toStdString() + "] ";
    }
    return out;
}

// Each row pairs one input with its complete list of parts, so a missing cut, an extra cut and a
// wrong kind all fail the same comparison.
TEST(SocialTextParserTest, SplitsTextIntoRunsLinksMentionsAndTopics) {
    const SocialTextParser parser(kOrigins);
    const QString postLink = "https://corvena.example/post/" + kId;
    struct Row {
        const char* name;
        QString text;
        std::vector<SocialTextPart> parts;
    };
    const std::vector<Row> rows = {
        {"sentence end stays outside",
         "see " + postLink + ".",
         {plain(u"see "_s), link(postLink, Kind::post, kId), plain(u"."_s)}},
        {"address in parentheses",
         u"(https://example.com/a)"_s,
         {plain(u"("_s), link(u"https://example.com/a"_s, Kind::external, u"https://example.com/a"_s),
          plain(u")"_s)}},
        {"balanced parentheses kept",
         u"https://example.com/wiki/A_(b)"_s,
         {link(u"https://example.com/wiki/A_(b)"_s, Kind::external, u"https://example.com/wiki/A_(b)"_s)}},
        {"e-mail address stays plain", u"mail ann@example.com now"_s, {plain(u"mail ann@example.com now"_s)}},
        {"topic after a letter stays plain",
         u"#话题 and a#tag"_s,
         {link(u"#话题"_s, Kind::hashtag, u"话题"_s), plain(u" and a#tag"_s)}},
        {"mention-all words",
         u"@全体成员 @ALL @Everyone @所有人"_s,
         {link(u"@全体成员"_s, Kind::mention, u"全体成员"_s), plain(u" "_s),
          link(u"@ALL"_s, Kind::mention, u"all"_s), plain(u" "_s),
          link(u"@Everyone"_s, Kind::mention, u"everyone"_s), plain(u" "_s),
          link(u"@所有人"_s, Kind::mention, u"所有人"_s)}},
        {"post link with a query is external",
         postLink + "?x=1",
         {link(postLink + "?x=1", Kind::external, postLink + "?x=1")}},
        {"reserved segment is external",
         u"https://corvena.example/download"_s,
         {link(u"https://corvena.example/download"_s, Kind::external,
               u"https://corvena.example/download"_s)}},
        {"profile link is a mention",
         u"https://www.corvena.example/Bob"_s,
         {link(u"https://www.corvena.example/Bob"_s, Kind::mention, u"bob"_s)}},
        {"bare www domain",
         u"www.example.com"_s,
         {link(u"www.example.com"_s, Kind::external, u"https://www.example.com"_s)}},
        {"bare domain with port and path",
         u"go example.com:8080/x!"_s,
         {plain(u"go "_s), link(u"example.com:8080/x"_s, Kind::external, u"https://example.com:8080/x"_s),
          plain(u"!"_s)}},
        {"invitation, sticker pack and group",
         "https://corvena.example/+Ab-_cdEFgh12ijKL https://legacy.example/addstickers/" + kId +
             " https://app.corvena.example/group/" + kId,
         {link(u"https://corvena.example/+Ab-_cdEFgh12ijKL"_s, Kind::groupInvite, u"Ab-_cdEFgh12ijKL"_s),
          plain(u" "_s), link("https://legacy.example/addstickers/" + kId, Kind::sticker, kId), plain(u" "_s),
          link("https://app.corvena.example/group/" + kId, Kind::group, kId)}},
        {"devices page",
         u"打开corvena://security/devices。"_s,
         {plain(u"打开"_s), link(u"corvena://security/devices"_s, Kind::securityDevices, std::nullopt),
          plain(u"。"_s)}},
        {"mixed Chinese and Latin with adjacent links and mentions",
         u"你好@ann看https://corvena.example/Bob，还有#话题abc 和 https://a.example/x https://b.example。"_s,
         {plain(u"你好"_s), link(u"@ann"_s, Kind::mention, u"ann"_s), plain(u"看"_s),
          link(u"https://corvena.example/Bob"_s, Kind::mention, u"bob"_s), plain(u"，还有"_s),
          link(u"#话题abc"_s, Kind::hashtag, u"话题abc"_s), plain(u" 和 "_s),
          link(u"https://a.example/x"_s, Kind::external, u"https://a.example/x"_s), plain(u" "_s),
          link(u"https://b.example"_s, Kind::external, u"https://b.example"_s), plain(u"。"_s)}},
        {"mention glued to a mention",
         u"@ann@bob @Cat"_s,
         {link(u"@ann"_s, Kind::mention, u"ann"_s), plain(u"@bob "_s),
          link(u"@Cat"_s, Kind::mention, u"cat"_s)}},
        {"full-width parentheses",
         u"（https://example.com）"_s,
         {plain(u"（"_s), link(u"https://example.com"_s, Kind::external, u"https://example.com"_s),
          plain(u"）"_s)}},
        {"ideographic space ends a link",
         u"https://a.example\u3000下一句"_s,
         {link(u"https://a.example"_s, Kind::external, u"https://a.example"_s), plain(u"\u3000下一句"_s)}},
        {"Chinese path characters stay in the link",
         u"https://example.com/路径 ok"_s,
         {link(u"https://example.com/路径"_s, Kind::external, u"https://example.com/%E8%B7%AF%E5%BE%84"_s),
          plain(u" ok"_s)}},
        {"path after a slash is not a domain",
         u"see /usr/lib.so and 1.5"_s,
         {plain(u"see /usr/lib.so and 1.5"_s)}},
        {"address with user info stays plain",
         u"https://me@example.com"_s,
         {plain(u"https://me@example.com"_s)}},
        {"empty text", QString(), {}},
    };
    for (const Row& row : rows) {
        // Names the row in each failure message below; without it the shared assertions would not
        // tell which input failed.
        SCOPED_TRACE(row.name);
        const std::vector<SocialTextPart> parts = parser.split(row.text);
        EXPECT_EQ(parts, row.parts) << describe(parts);
        // Rebuilt from the actual parts and not from the expected ones, so a row with a mistake in
        // its own table entry cannot hide lost or repeated characters.
        QString joined;
        for (const SocialTextPart& part : parts) {
            joined += part.text;
        }
        EXPECT_EQ(joined, row.text);  // the parts cover the whole text
    }
}

// Inputs on which a backtracking pattern took seconds; the results show the
// whole text was read (the test simply finishes quickly).
TEST(SocialTextParserTest, SplitsHostileTextsWhole) {
    const SocialTextParser parser(kOrigins);
    const QString address = u"https://example.com/a"_s;
    // None of the 40000 brackets has an opening partner, so all of them must be taken off the end
    // of the link. Recounting the brackets for each one removed would make the work grow with the
    // square of the length.
    const QString closers(40000, u')');
    // The parentheses around the vector are needed: the preprocessor would otherwise take the
    // comma between the braces as a separator of macro arguments.
    EXPECT_EQ(parser.split(address + closers),
              (std::vector{link(address, Kind::external, address), plain(closers)}));

    // Gives 30000 labels of one letter, 60000 characters in all, ending in a dot. No address may
    // be found in it, whichever label the search starts from, so one plain part is expected.
    QString labels;
    for (int i = 0; i < 30000; ++i) {
        labels += u"a."_s;
    }
    EXPECT_EQ(parser.split(labels), std::vector{plain(labels)});
    // The same run ending in a real top-level domain is one long address.
    const QString domain = labels + u"com"_s;
    EXPECT_EQ(parser.split(domain), (std::vector{link(domain, Kind::external, "https://" + domain)}));
}

// Both splitters get the same parser and the same text, and must agree on every cut, kind and
// value. Joining fragments at random reaches combinations that nobody would think to put in the
// table.
TEST(SocialTextParserTest, SplitsLikeTheBacktrackingPattern) {
    const SocialTextParser parser(kOrigins);
    // Fragments that meet at the rules' edges: dots, hyphens, ports, brackets,
    // case-folded letters (the Kelvin sign, the long s) and wide characters.
    const std::vector<QString> fragments = {u"a"_s,        u"B"_s,          u"k"_s,
                                            u"\u212a"_s,   u"\u017f"_s,     u"0"_s,
                                            u"9"_s,        u"-"_s,          u"_"_s,
                                            u"."_s,        u":"_s,          u"/"_s,
                                            u"?"_s,        u"#"_s,          u"@"_s,
                                            u" "_s,        u"\u3000"_s,     u"\t"_s,
                                            u"("_s,        u")"_s,          u"）"_s,
                                            u"。"_s,       u"话"_s,         u"\U0001F600"_s,
                                            u"com"_s,      u"example"_s,    u"http://"_s,
                                            u"HTTPS://"_s, u"corvena://"_s, u"security/devices"_s,
                                            u"everyone"_s, u"all"_s,        u"全体成员"_s,
                                            u"所有人"_s,   u":8080"_s,      u"corvena.example/post/"_s,
                                            kId,           u"www."_s,       u"'"_s,
                                            u"<"_s,        u"\\"_s};
    // The fixed seed makes each run produce the same texts, so a failure can be repeated. The
    // output of mt19937 is laid down by the C++ standard, and the plain remainder keeps the choice
    // independent of library-specific distributions.
    std::mt19937 random(20260102);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Gives 0 to 11 fragments, so the empty text is among the inputs too.
        const int count = int(random() % 12);
        for (int i = 0; i < count; ++i) {
            text += fragments[random() % fragments.size()];
        }
        SCOPED_TRACE(text.toStdString());
        // An assertion that stops at the first mismatch, since one broken rule would otherwise be
        // reported for many of the 20000 rounds.
        ASSERT_EQ(parser.split(text), testing::splitByPattern(parser, text)) << describe(parser.split(text));
    }
}

TEST(SocialTextParserTest, KeepsTheLastTextsAndSharesTheirParts) {
    SocialTextParser parser(kOrigins);
    const QString first = u"hello @ann"_s;
    // Lists are compared by pointer here. Holding this one to the end also keeps its address in
    // use, so a list parsed later cannot land on the same address and pass for a cache hit.
    const SocialTextParts parsed = parser.parse(first);
    EXPECT_EQ(parser.parse(first), parsed);  // the same shared list

    // Five characters over the limit, so the text is parsed anew each time: two different lists
    // with equal content.
    const QString longText = QString(SocialTextParser::longestCachedText, u'x') + u" @ann"_s;
    const SocialTextParts once = parser.parse(longText);
    const SocialTextParts twice = parser.parse(longText);
    EXPECT_NE(once, twice);
    EXPECT_EQ(*once, *twice);

    // Exactly at the limit, which still counts as short enough to be cached.
    const QString limit = QString(SocialTextParser::longestCachedText, u'y');
    EXPECT_EQ(parser.parse(limit), parser.parse(limit));

    // A hit moves the text to the newest place; the oldest falls out at 129.
    for (std::size_t i = 0; i < SocialTextParser::cacheCapacity - 2; ++i) {
        // The cache already holds "first" and "limit"; the over-long text took no place. Adding
        // the capacity minus two new texts fills it exactly, so nothing has been dropped yet.
        parser.parse(QString::number(i));
    }
    EXPECT_EQ(parser.parse(first), parsed);  // a hit: "first" is the newest again
    const SocialTextParts limitParts = parser.parse(limit);
    // The two hits above left "0" and "1" as the oldest entries, and these two new texts push them
    // out. If a hit did not renew an entry, "first" and "limit" would go instead and the next two
    // checks would fail.
    parser.parse(u"one more"_s);
    parser.parse(u"and another"_s);
    EXPECT_EQ(parser.parse(first), parsed);
    EXPECT_EQ(parser.parse(limit), limitParts);
    // As many new texts as the cache has places, so no earlier entry can remain. The text is then
    // parsed into a new list whose content equals the old one.
    for (std::size_t i = 0; i < SocialTextParser::cacheCapacity; ++i) {
        parser.parse(u"filler "_s + QString::number(i));
    }
    EXPECT_NE(parser.parse(first), parsed);
    EXPECT_EQ(*parser.parse(first), *parsed);
}

}  // namespace
}  // namespace corvena::links
