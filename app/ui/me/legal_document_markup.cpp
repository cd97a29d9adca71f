/*
 * Turns the small markup of the legal texts into rich text and maps links between the documents.
 * legalBlocks cuts a text into blocks, and legalDocumentHtml renders them, sending quotes and
 * paragraphs through legalInline for bold text and links. A link is written as a scheme plus a
 * document id, which legalDocumentOfLink reads back when given the link. Nothing is kept between
 * calls apart from constants and compiled patterns.
 */
#include "ui/me/legal_document_markup.h"

#include <QRegularExpression>

namespace corvena::ui {

namespace {

using session::LegalDocument;

// Written by runsHtml and stripped by legalDocumentOfLink, so both must use this one constant.
const QString kLinkScheme = QStringLiteral("legal:");

// Blank after trimming white space and the byte-order mark.
bool isBlank(const QString& text) {
    for (const QChar c : text) {
        // QChar::isSpace does not count U+FEFF, so it is tested separately. An empty text is blank
        // too.
        if (!c.isSpace() && c != QChar(0xFEFF)) {
            return false;
        }
    }
    return true;
}

QString colourOf(const QColor& colour) {
    // Gives #rrggbb; any transparency in the colour is dropped.
    return colour.name(QColor::HexRgb);
}

// Escapes the text of each run, so characters such as < or & in a document show as written and
// cannot become tags. The contents of a bold run are not parsed again, so a link inside bold text
// shows its brackets.
QString runsHtml(const QString& text, const LegalDocumentLook& look) {
    QString html;
    for (const LegalRun& run : legalInline(text)) {
        switch (run.kind) {
            case LegalRun::Kind::plain:
                html += run.text.toHtmlEscaped();
                break;
            case LegalRun::Kind::bold:
                html += QStringLiteral("<b>") + run.text.toHtmlEscaped() + QStringLiteral("</b>");
                break;
            case LegalRun::Kind::link:
                // All four values go into a single arg call, which replaces the placeholders in
                // one pass; a percent sign and digit in the link's text is then left alone. The
                // address becomes, for example, legal:privacy.
                html +=
                    QStringLiteral("<a href=\"%1%2\" style=\"color:%3; text-decoration:underline;\">%4</a>")
                        .arg(kLinkScheme, legalDocumentId(run.target), colourOf(look.link),
                             run.text.toHtmlEscaped());
                break;
        }
    }
    return html;
}

}  // namespace

QList<LegalBlock> legalBlocks(const QString& text) {
    // The \s* also takes in line breaks, so several blank lines in a row make one separator. With
    // Unicode properties on, a line holding only an ideographic space counts as blank as well.
    static const QRegularExpression separator(QStringLiteral("\\n\\s*\\n"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    QList<LegalBlock> blocks;
    for (const QString& block : text.split(separator)) {
        if (isBlank(block)) {
            continue;
        }
        // The block's first characters decide for the whole block, and a single line break does
        // not end it. The order of the tests is free, since "## " does not start with "# ".
        if (block.startsWith(QStringLiteral("# "))) {
            blocks.append({LegalBlock::Kind::heading, block.mid(2)});
        } else if (block.startsWith(QStringLiteral("## "))) {
            blocks.append({LegalBlock::Kind::subheading, block.mid(3)});
        } else if (block.startsWith(QStringLiteral("> "))) {
            blocks.append({LegalBlock::Kind::quote, block.mid(2)});
        } else {
            blocks.append({LegalBlock::Kind::paragraph, block});
        }
    }
    return blocks;
}

QList<LegalRun> legalInline(const QString& text) {
    // Group 1 is bold text, groups 2 and 3 a link's text and target. The lazy match ends bold at
    // the nearest closing stars, so two bold words in a line stay two runs; the dot does not match
    // a line break, so bold cannot span lines.
    static const QRegularExpression markup(QStringLiteral("\\*\\*(.+?)\\*\\*|\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    QList<LegalRun> runs;
    qsizetype at = 0;
    for (const QRegularExpressionMatch& match : markup.globalMatch(text)) {
        // Adds the text between two matches, and nothing when they touch. In "see **x** now" the
        // match covers 4 to 9, which gives plain "see ", bold "x" and, after the loop, plain "
        // now".
        if (match.capturedStart() > at) {
            runs.append({LegalRun::Kind::plain, text.mid(at, match.capturedStart() - at)});
        }
        if (match.hasCaptured(1)) {
            runs.append({LegalRun::Kind::bold, match.captured(1)});
        } else {
            runs.append({LegalRun::Kind::link, match.captured(2), legalLinkTarget(match.captured(3))});
        }
        at = match.capturedEnd();
    }
    if (at < text.size()) {
        runs.append({LegalRun::Kind::plain, text.mid(at)});
    }
    return runs;
}

// Every target that does not mention privacy leads to the terms, a web address included, so a link
// always opens one of the two documents. The Latin word is matched in lower case only.
LegalDocument legalLinkTarget(const QString& target) {
    return target.contains(QStringLiteral("隐私")) || target.contains(QStringLiteral("privacy"))
               ? LegalDocument::privacy
               : LegalDocument::terms;
}

QString legalDocumentId(LegalDocument document) {
    return document == LegalDocument::privacy ? QStringLiteral("privacy") : QStringLiteral("terms");
}

// The inverse of legalDocumentId, so the two must change together. The match is exact, and any
// other id gives nullopt.
std::optional<LegalDocument> legalDocumentFromId(const QString& id) {
    if (id == QStringLiteral("terms")) {
        return LegalDocument::terms;
    }
    if (id == QStringLiteral("privacy")) {
        return LegalDocument::privacy;
    }
    return std::nullopt;
}

QString legalDocumentTitle(LegalDocument document) {
    return document == LegalDocument::privacy ? QStringLiteral("隐私政策")
                                              : QStringLiteral("用户协议与服务协议");
}

QString legalDocumentFileName(LegalDocument document) {
    return legalDocumentId(document) + QStringLiteral(".md");
}

QString legalDocumentHtml(const QList<LegalBlock>& blocks, const LegalDocumentLook& look) {
    // Each block keeps its own line breaks and runs of spaces.
    const auto block = [](int above, int below, const QString& style, const QString& body) {
        // Style and body are filled in together by the last arg, so something like %1 inside the
        // legal text is not taken for a placeholder.
        return QStringLiteral(
                   "<p style=\"margin-top:%1px; margin-bottom:%2px; white-space:pre-wrap; %3\">%4</p>")
            .arg(above)
            .arg(below)
            .arg(style, body);
    };
    // A line's height as a multiple of the font size, not of the font's own line spacing.
    const QString body = QStringLiteral("font-size:%1px; line-height:%2px;")
                             .arg(look.bodyPixels)
                             .arg(qRound(look.bodyPixels * look.bodyLineHeight));
    QString html;
    for (const LegalBlock& item : blocks) {
        switch (item.kind) {
            case LegalBlock::Kind::heading:
                // Headings and subheadings are only escaped, not passed through runsHtml, so bold
                // or link markup in them shows as written.
                html += block(0, 18,
                              QStringLiteral("font-size:%1px; font-weight:%2; color:%3;")
                                  .arg(look.headingPixels)
                                  .arg(look.headingWeight)
                                  .arg(colourOf(look.text)),
                              item.text.toHtmlEscaped());
                break;
            case LegalBlock::Kind::subheading:
                html += block(12, 12,
                              QStringLiteral("font-size:%1px; font-weight:%2; color:%3;")
                                  .arg(look.subheadingPixels)
                                  .arg(look.subheadingWeight)
                                  .arg(colourOf(look.text)),
                              item.text.toHtmlEscaped());
                break;
            case LegalBlock::Kind::quote:
                html += block(0, 18, body + QStringLiteral(" color:") + colourOf(look.quote) + u';',
                              runsHtml(item.text, look));
                break;
            case LegalBlock::Kind::paragraph:
                html += block(0, 18, body + QStringLiteral(" color:") + colourOf(look.text) + u';',
                              runsHtml(item.text, look));
                break;
        }
    }
    return html;
}

std::optional<LegalDocument> legalDocumentOfLink(const QString& link) {
    if (!link.startsWith(kLinkScheme)) {
        return std::nullopt;
    }
    // For legal:privacy this passes on "privacy"; an unknown id after the scheme gives nullopt,
    // just as a link with another scheme does.
    return legalDocumentFromId(link.mid(kLinkScheme.size()));
}

}  // namespace corvena::ui
