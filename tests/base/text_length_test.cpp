/*
 * Pins the text helpers: lengths in UTF-16 units, code points and grapheme clusters, cuts that
 * respect clusters, the test for blank text and the pinyin form of Chinese. The length functions
 * are called with a QString and again with a UTF-8 view of the same text, and both must give equal
 * counts.
 */
#include "core/base/text_length.h"

#include <gtest/gtest.h>

namespace corvena {
namespace {

// The same text measured in three units. The family emoji is four people of two UTF-16 units each
// plus three joiners of one, so 11 units, 7 code points and 1 cluster.
struct LengthCase {
    const char* name;
    QString text;
    qsizetype utf16;
    qsizetype codePoints;
    qsizetype graphemes;
};

TEST(TextLengthTest, CountsEachUnit) {
    const LengthCase cases[] = {
        {"empty", QString(), 0, 0, 0},
        {"ascii", QStringLiteral("hello"), 5, 5, 5},
        {"cjk", QStringLiteral("你好世界"), 4, 4, 4},
        {"surrogate pair", QStringLiteral("𠀀𝄞"), 4, 2, 2},
        {"combining marks", QStringLiteral("e\u0301a\u0308\u0323"), 5, 5, 2},
        {"zwj family", QStringLiteral("👨‍👩‍👧‍👦"), 11, 7, 1},
        {"flag", QStringLiteral("🇨🇳"), 4, 2, 1},
        {"skin tone", QStringLiteral("👍🏽"), 4, 2, 1},
        {"keycap", QStringLiteral("1\uFE0F\u20E3"), 3, 3, 1},
        {"mixed", QStringLiteral("Hi 你好 👩‍💻!"), 12, 10, 8},
        {"crlf", QStringLiteral("a\r\nb"), 4, 4, 3},
        {"lone surrogate", QString(QChar(0xD800)) + QStringLiteral("a"), 2, 2, 2},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::utf16Units(c.text), c.utf16);
        EXPECT_EQ(text::codePoints(c.text), c.codePoints);
        EXPECT_EQ(text::graphemeClusters(c.text), c.graphemes);
        // A lone surrogate has no UTF-8 form, so converting it would measure a different text.
        if (!c.text.contains(QChar(0xD800))) {
            const QByteArray utf8 = c.text.toUtf8();
            // The view does not own its bytes; utf8 must outlive it.
            const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            EXPECT_EQ(text::utf16Units(view), c.utf16);
            EXPECT_EQ(text::codePoints(view), c.codePoints);
            EXPECT_EQ(text::graphemeClusters(view), c.graphemes);
        }
    }
}

TEST(TextLengthTest, CutsOnlyBetweenGraphemeClusters) {
    // The text is 15 units long in 4 clusters, with cluster ends at 1, 12, 14 and 15.
    const QString text = QStringLiteral("a👨‍👩‍👧‍👦e\u0301你");  // units: 1, 11, 2, 1
    EXPECT_EQ(text::leadingGraphemes(text, 0), QString());
    EXPECT_EQ(text::leadingGraphemes(text, 2), QStringLiteral("a👨‍👩‍👧‍👦"));
    EXPECT_EQ(text::leadingGraphemes(text, 3), QStringLiteral("a👨‍👩‍👧‍👦e\u0301"));
    EXPECT_EQ(text::leadingGraphemes(text, 99), text);

    EXPECT_EQ(text::truncateUtf16(text, 99), text);
    EXPECT_EQ(text::truncateUtf16(text, 15), text);
    EXPECT_EQ(text::truncateUtf16(text, 14), QStringLiteral("a👨‍👩‍👧‍👦e\u0301"));
    // After 12 units one is left, but "e" with its accent needs two, so the whole cluster goes.
    EXPECT_EQ(text::truncateUtf16(text, 13),
              QStringLiteral("a👨‍👩‍👧‍👦"));            // not "e" without its accent
    EXPECT_EQ(text::truncateUtf16(text, 11), QStringLiteral("a"));      // never half a family
    EXPECT_EQ(text::truncateUtf16(QStringLiteral("𝄞"), 1), QString());  // never half a pair
    EXPECT_EQ(text::truncateUtf16(text, 0), QString());
}

TEST(TextLengthTest, BlankMeansOnlyWhiteSpace) {
    // An empty text is blank, and so are the ideographic, no-break and em spaces. U+200B below has
    // no width but is not white space in Unicode, so it counts as content.
    for (const QString& blank :
         {QString(), QStringLiteral(" \t\r\n"), QStringLiteral("\u3000\u00A0\u2003")}) {
        EXPECT_TRUE(text::isBlank(blank)) << blank.toStdString();
    }
    for (const QString& text :
         {QStringLiteral(" a "), QStringLiteral("\u200B"), QStringLiteral("\u3000你")}) {
        EXPECT_FALSE(text::isBlank(text)) << text.toStdString();
    }
}

TEST(TextLengthTest, PinyinOfChineseBesideOtherText) {
    // Syllables carry no tone marks and ü becomes u. A space is put between syllables and where
    // Chinese meets other text, but "李 雷" shows that a space already there is not doubled.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("张三"), QStringLiteral("zhang san")},
        {QStringLiteral("北京"), QStringLiteral("bei jing")},
        {QStringLiteral("绿色"), QStringLiteral("lu se")},
        {QStringLiteral("Hello世界"), QStringLiteral("Hello shi jie")},
        {QStringLiteral("中文ABC 123"), QStringLiteral("zhong wen ABC 123")},
        {QStringLiteral("李 雷"), QStringLiteral("li lei")},
        {QStringLiteral("Café 😀"), QStringLiteral("Café 😀")},
        {QString(), QString()},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::toPinyin(input), expected) << input.toStdString();
    }
}

}  // namespace
}  // namespace corvena
