#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

#include "core/session/legal_consent.h"

namespace corvena::ui {

// The small Markdown subset of the legal texts: blocks separated by blank
// lines ("# " heading, "## " subheading, "> " quote, otherwise a paragraph),
// and inside quotes and paragraphs **bold** and [label](target) links.

struct LegalRun {
    enum class Kind { plain, bold, link };
    Kind kind = Kind::plain;
    QString text;
    // For links: the document the link opens.
    session::LegalDocument target = session::LegalDocument::terms;

    bool operator==(const LegalRun&) const = default;
};

struct LegalBlock {
    enum class Kind { heading, subheading, quote, paragraph };
    Kind kind = Kind::paragraph;
    // Without the block's marker; a paragraph keeps its block whole.
    QString text;

    bool operator==(const LegalBlock&) const = default;
};

// The blocks of a document's text, blank ones left out.
QList<LegalBlock> legalBlocks(const QString& text);
// The runs of one quote or paragraph.
QList<LegalRun> legalInline(const QString& text);
// A link opens the privacy policy when its target names it, else the terms.
session::LegalDocument legalLinkTarget(const QString& target);

// "terms" and "privacy", as views and links name the documents.
QString legalDocumentId(session::LegalDocument document);
std::optional<session::LegalDocument> legalDocumentFromId(const QString& id);
QString legalDocumentTitle(session::LegalDocument document);
// The asset's file name inside the folder of legal texts.
QString legalDocumentFileName(session::LegalDocument document);

// How the rendered document looks; sizes in pixels.
struct LegalDocumentLook {
    QColor text;
    QColor quote;
    QColor link;
    int headingPixels = 22;
    int headingWeight = 800;
    int subheadingPixels = 16;
    int subheadingWeight = 700;
    int bodyPixels = 15;
    qreal bodyLineHeight = 1.65;
};

// The blocks as rich text for one read-only text view. Every text of the
// document is escaped; links carry "legal:terms" or "legal:privacy" and
// never the document's own target.
QString legalDocumentHtml(const QList<LegalBlock>& blocks, const LegalDocumentLook& look);
// The document a "legal:…" link of that rich text opens.
std::optional<session::LegalDocument> legalDocumentOfLink(const QString& link);

}  // namespace corvena::ui
