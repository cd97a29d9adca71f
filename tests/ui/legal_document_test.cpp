// The legal documents' markup, and their page's loading, without a window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/api_test_support.h"
#include "ui/me/legal_document_markup.h"
#include "ui/me/legal_document_page_state.h"

namespace corvena::ui {

// Readable failures.
void PrintTo(const LegalBlock& block, std::ostream* out) {
    *out << static_cast<int>(block.kind) << ":\"" << block.text.toStdString() << '"';
}
// GoogleTest finds PrintTo through the namespace of the argument's type, so both overloads stand
// in corvena::ui, ahead of the unnamed namespace. The target is printed for plain and bold runs
// too, where it carries no meaning.
void PrintTo(const LegalRun& run, std::ostream* out) {
    *out << static_cast<int>(run.kind) << ":\"" << run.text.toStdString() << "\"->"
         << legalDocumentId(run.target).toStdString();
}

namespace {

using Block = LegalBlock::Kind;
using Run = LegalRun::Kind;
using session::LegalDocument;

// A single line break stays inside a block; a line that is empty or holds only white space,
// including a tab or the wide space U+3000, parts two. A marker counts only as the very first
// characters of a block and with its space, so "\\n# 标题" remains a paragraph with its line break
// and hash kept.
TEST(LegalDocumentMarkup, SplitsBlocksAtBlankLines) {
    const struct {
        const char* name;
        QString text;
        QList<LegalBlock> blocks;
    } cases[] = {
        {"kinds",
         u"# 标题\n\n## 第一条\n\n> 更新日期\n\n正文第一行\n第二行"_qs,
         {{Block::heading, u"标题"_qs},
          {Block::subheading, u"第一条"_qs},
          {Block::quote, u"更新日期"_qs},
          {Block::paragraph, u"正文第一行\n第二行"_qs}}},
        {"blank runs between blocks",
         u"甲\n\n\n乙\n   \n  \n丙\n\t\n\u3000\n丁"_qs,
         {{Block::paragraph, u"甲"_qs},
          {Block::paragraph, u"乙"_qs},
          {Block::paragraph, u"丙"_qs},
          {Block::paragraph, u"丁"_qs}}},
        {"blank blocks", u"\n\n   \n\n甲\n\n\ufeff\n\n"_qs, {{Block::paragraph, u"甲"_qs}}},
        {"marker after a line break", u"\n# 标题"_qs, {{Block::paragraph, u"\n# 标题"_qs}}},
        {"marker after a space", u" # 标题"_qs, {{Block::paragraph, u" # 标题"_qs}}},
        {"hash without space", u"#标题"_qs, {{Block::paragraph, u"#标题"_qs}}},
        {"three hashes", u"### 标题"_qs, {{Block::paragraph, u"### 标题"_qs}}},
        {"quote marker without space", u">引用"_qs, {{Block::paragraph, u">引用"_qs}}},
        {"heading keeps its further lines", u"## 第一条\n说明"_qs, {{Block::subheading, u"第一条\n说明"_qs}}},
        {"blocks are not trimmed",
         u"正文  \n\n  缩进"_qs,
         {{Block::paragraph, u"正文  "_qs}, {Block::paragraph, u"  缩进"_qs}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legalBlocks(c.text), c.blocks) << c.name;
    }
}

// Marks that do not form a complete pair stay in the text as they are, so nothing the author wrote
// is lost from view.
TEST(LegalDocumentMarkup, FormatsBoldAndLinksInline) {
    const auto plain = [](QString text) { return LegalRun{Run::plain, std::move(text)}; };
    const auto bold = [](QString text) { return LegalRun{Run::bold, std::move(text)}; };
    // Only links are given a target; plain and bold runs leave theirs at its default.
    const auto link = [](QString text, LegalDocument target) {
        return LegalRun{Run::link, std::move(text), target};
    };
    // Bold ends at the nearest closing mark: "**甲**乙**" gives bold 甲, then plain 乙** with the
    // spare asterisks. A link's target is reduced to one of two documents: one holding "privacy"
    // or 隐私 means the privacy policy, and the others here, even "Privacy" with a capital or a web
    // address, fall to the terms.
    const struct {
        const char* name;
        QString text;
        QList<LegalRun> runs;
    } cases[] = {
        {"plain", u"没有标记"_qs, {plain(u"没有标记"_qs)}},
        {"bold between text",
         u"请 **特别注意** 本条"_qs,
         {plain(u"请 "_qs), bold(u"特别注意"_qs), plain(u" 本条"_qs)}},
        {"bold then link",
         u"**甲**[隐私政策](privacy)乙"_qs,
         {bold(u"甲"_qs), link(u"隐私政策"_qs, LegalDocument::privacy), plain(u"乙"_qs)}},
        {"unclosed bold", u"**没有结尾"_qs, {plain(u"**没有结尾"_qs)}},
        {"bold across a line break", u"**第一行\n第二行**"_qs, {plain(u"**第一行\n第二行**"_qs)}},
        {"shortest bold", u"**甲**乙**"_qs, {bold(u"甲"_qs), plain(u"乙**"_qs)}},
        {"target in Chinese", u"[说明](隐私说明)"_qs, {link(u"说明"_qs, LegalDocument::privacy)}},
        {"target names the terms", u"[协议](terms)"_qs, {link(u"协议"_qs, LegalDocument::terms)}},
        {"target of another case", u"[政策](Privacy)"_qs, {link(u"政策"_qs, LegalDocument::terms)}},
        {"web address", u"[官网](https://example.com/)"_qs, {link(u"官网"_qs, LegalDocument::terms)}},
        {"label without target", u"[标签] (privacy)"_qs, {plain(u"[标签] (privacy)"_qs)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legalInline(c.text), c.runs) << c.name;
    }
}

TEST(LegalDocumentMarkup, RichTextEscapesTheTextAndLinksOnlyToDocuments) {
    LegalDocumentLook look;
    // The three colours share no channel value, so a colour code found in the HTML can come from
    // one field only: 0x44, 0x55, 0x66 must appear as #445566 for the quote.
    look.text = QColor(0x11, 0x22, 0x33);
    look.quote = QColor(0x44, 0x55, 0x66);
    look.link = QColor(0x77, 0x88, 0x99);
    const QString html = legalDocumentHtml(
        legalBlocks(
            u"# <b>标题</b>\n\n> 引用 & 说明\n\n见[<i>政策</i>](javascript:alert('privacy'))与\"引号\""_qs),
        look);
    EXPECT_TRUE(html.contains(u"&lt;b&gt;标题&lt;/b&gt;"_qs)) << html.toStdString();
    EXPECT_TRUE(html.contains(u"引用 &amp; 说明"_qs));
    EXPECT_TRUE(html.contains(u"&lt;i&gt;政策&lt;/i&gt;"_qs));
    EXPECT_TRUE(html.contains(u"href=\"legal:privacy\""_qs));
    // The written target never reaches the HTML. It holds the word "privacy", so it becomes the
    // link legal:privacy, and the script text is dropped with the rest of it.
    EXPECT_FALSE(html.contains(u"javascript"_qs));
    EXPECT_TRUE(html.contains(u"#445566"_qs));
    EXPECT_TRUE(html.contains(u"#778899"_qs));
    EXPECT_EQ(legalDocumentOfLink(u"legal:privacy"_qs), LegalDocument::privacy);
    EXPECT_EQ(legalDocumentOfLink(u"legal:terms"_qs), LegalDocument::terms);
    // Reading a clicked link back is stricter than reading markup: an unknown address or id gives
    // no document here, where an unknown target in the text falls back to the terms.
    EXPECT_EQ(legalDocumentOfLink(u"https://example.com/"_qs), std::nullopt);
    EXPECT_EQ(legalDocumentOfLink(u"legal:other"_qs), std::nullopt);
}

class LegalDocumentPageTest : public ::testing::Test {
protected:
    // The file closes when the helper returns, so its bytes are on disk before a page loads them.
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Every test gets its own empty folder, removed with the fixture. The failed load below
    // depends on it starting without terms.md.
    QTemporaryDir folder;
};

TEST_F(LegalDocumentPageTest, CarriageReturnsMakeNoDifference) {
    // Both files hold the same text but for the line ends. The line with a single space parts
    // blocks too, so each splits into three: the heading, "First\\nline" and the subheading.
    write(u"terms.md"_qs, "# Title\r\n\r\nFirst\r\nline\r\n \r\n## Sub");
    write(u"privacy.md"_qs, "# Title\n\nFirst\nline\n \n## Sub");
    // No document is set on this page, so it also shows that the terms are the default, read from
    // terms.md.
    LegalDocumentPageState terms;
    terms.setAssetFolder(folder.path());
    terms.load();
    LegalDocumentPageState privacy;
    privacy.setAssetFolder(folder.path());
    privacy.setDocument(u"privacy"_qs);
    privacy.load();
    // The texts are optional values, so both must be present before they are dereferenced below.
    ASSERT_TRUE(terms.text() && privacy.text());
    EXPECT_EQ(*terms.text(), *privacy.text());
    EXPECT_EQ(legalBlocks(*terms.text()).size(), 3);
    EXPECT_EQ(terms.title(), u"用户协议与服务协议"_qs);
    EXPECT_EQ(terms.otherDocument(), u"privacy"_qs);
    EXPECT_EQ(privacy.otherTitle(), u"用户协议与服务协议"_qs);
}

TEST_F(LegalDocumentPageTest, AFailedLoadOffersARetryAndTellsItsErrorOnce) {
    LegalDocumentPageState page;
    page.setAssetFolder(folder.path());
    // The outcome is checked straight after load() with no waiting, so these checks rely on the
    // load finishing within the call.
    page.load();
    EXPECT_FALSE(page.hasText());
    EXPECT_EQ(page.error(), QString::fromUtf8(LegalDocumentPageState::kLoadFailed));
    EXPECT_TRUE(page.errorShown());
    // The button's own label comes back after a while.
    ASSERT_TRUE(apitest::waitUntil([&] { return !page.errorShown(); }));

    // Failing again changes nothing: the same error is not told twice.
    int changes = 0;
    // Connected only after the first error has gone from the button, so the count covers the
    // second load alone.
    QObject::connect(&page, &LegalDocumentPageState::errorShownChanged, [&] { ++changes; });
    page.load();
    EXPECT_FALSE(page.errorShown());
    EXPECT_EQ(changes, 0);

    // The same page object loads again once the file is there: success has to clear the error kept
    // from the earlier failures, not just fill in the text.
    write(u"terms.md"_qs, "# 协议\n\n正文");
    page.load();
    ASSERT_TRUE(page.hasText());
    EXPECT_TRUE(page.error().isEmpty());
    EXPECT_TRUE(page.html().contains(u"正文"_qs));
}

// The shipped texts load from the app's resources and point at each other.
TEST_F(LegalDocumentPageTest, TheShippedDocumentsLoad) {
    // No asset folder is set here, so the page reads from its default place.
    for (const LegalDocument document : {LegalDocument::terms, LegalDocument::privacy}) {
        LegalDocumentPageState page;
        page.setDocument(legalDocumentId(document));
        page.load();
        ASSERT_TRUE(page.hasText()) << page.error().toStdString();
        const QList<LegalBlock> blocks = legalBlocks(*page.text());
        // A document cut down to a few blocks fails here, and first() below is sure to have a
        // block to return.
        ASSERT_GT(blocks.size(), 5);
        EXPECT_EQ(blocks.first().kind, Block::heading);
        const LegalDocument other =
            document == LegalDocument::terms ? LegalDocument::privacy : LegalDocument::terms;
        // Links are found by the same two steps as in the markup tests, blocks first and then the
        // runs of each. One link to the other document anywhere in the text is enough.
        bool linksOther = false;
        for (const LegalBlock& block : blocks) {
            for (const LegalRun& run : legalInline(block.text)) {
                linksOther = linksOther || (run.kind == Run::link && run.target == other);
            }
        }
        EXPECT_TRUE(linksOther) << legalDocumentId(document).toStdString();
    }
}

}  // namespace
}  // namespace corvena::ui
