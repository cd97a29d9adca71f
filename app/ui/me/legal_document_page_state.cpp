/*
 * Loads one legal text from a folder and turns it into rich text for a QML view. Property writes
 * made while the view is being built do not touch the disk; componentComplete() starts the first
 * load, and after that another document or folder starts over through reload(). load() fills
 * _text, and render() derives _html from it, the colours and the theme fonts. Failures go through
 * setError(), which also drives the notice timer.
 */
#include "ui/me/legal_document_page_state.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "ui/kit/theme_tokens.h"
#include "ui/me/legal_document_markup.h"

namespace corvena::ui {

using session::LegalDocument;

LegalDocumentPageState::LegalDocumentPageState(QObject* parent) : QObject(parent) {
    _noticeTimer.setSingleShot(true);
    _noticeTimer.setInterval(kNoticeShown);
    // The timeout ends the notice but leaves _error set, so error() still reports the failure
    // until a load succeeds.
    connect(&_noticeTimer, &QTimer::timeout, this, [this] {
        _errorShown = false;
        emit errorShownChanged();
    });
}

QString LegalDocumentPageState::document() const {
    return legalDocumentId(_document);
}

void LegalDocumentPageState::setDocument(const QString& id) {
    // An unknown id is ignored like the current one, so the page keeps the document it has.
    const std::optional<LegalDocument> document = legalDocumentFromId(id);
    if (!document || *document == _document) {
        return;
    }
    _document = *document;
    emit documentChanged();
    reload();
}

QString LegalDocumentPageState::title() const {
    return legalDocumentTitle(_document);
}

QString LegalDocumentPageState::otherDocument() const {
    return legalDocumentId(_document == LegalDocument::terms ? LegalDocument::privacy : LegalDocument::terms);
}

QString LegalDocumentPageState::otherTitle() const {
    return legalDocumentTitle(_document == LegalDocument::terms ? LegalDocument::privacy
                                                                : LegalDocument::terms);
}

void LegalDocumentPageState::setTextColour(const QColor& colour) {
    if (colour != _textColour) {
        _textColour = colour;
        render();
    }
}

void LegalDocumentPageState::setQuoteColour(const QColor& colour) {
    if (colour != _quoteColour) {
        _quoteColour = colour;
        render();
    }
}

void LegalDocumentPageState::setLinkColour(const QColor& colour) {
    if (colour != _linkColour) {
        _linkColour = colour;
        render();
    }
}

void LegalDocumentPageState::setAssetFolder(const QString& folder) {
    // An empty folder means the default, so writing an empty string while the default is in use
    // reloads nothing.
    const QString chosen = folder.isEmpty() ? QString::fromLatin1(kDefaultAssetFolder) : folder;
    if (chosen != _assetFolder) {
        _assetFolder = chosen;
        emit assetFolderChanged();
        reload();
    }
}

void LegalDocumentPageState::componentComplete() {
    _completed = true;
    load();
}

void LegalDocumentPageState::reload() {
    if (!_completed) {
        return;
    }
    // The old text must go first: load() keeps the present text on failure, which would leave the
    // former document under the new title.
    if (_text) {
        _text.reset();
        _html.clear();
        emit textChanged();
        emit htmlChanged();
    }
    load();
}

void LegalDocumentPageState::load() {
    QFile file(QDir(_assetFolder).filePath(legalDocumentFileName(_document)));
    if (!file.open(QIODevice::ReadOnly)) {
        setError(QString::fromUtf8(kLoadFailed));
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading broke off, so the error state is asked
    // before a partial text is taken for the whole.
    if (file.error() != QFileDevice::NoError) {
        setError(QString::fromUtf8(kLoadFailed));
        return;
    }
    QString text = QString::fromUtf8(bytes);
    // Blocks are split at blank lines; this makes such a break look the same for both line
    // endings.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    _text = std::move(text);
    setError(std::nullopt);
    emit textChanged();
    render();
}

QString LegalDocumentPageState::documentOfLink(const QString& link) const {
    const std::optional<LegalDocument> document = legalDocumentOfLink(link);
    return document ? legalDocumentId(*document) : QString();
}

void LegalDocumentPageState::setError(std::optional<QString> error) {
    if (error == _error) {
        // The same failure again: its text was shown already.
        return;
    }
    _error = std::move(error);
    emit errorChanged();
    const bool shown = _error.has_value();
    if (shown) {
        _noticeTimer.start();
    } else {
        _noticeTimer.stop();
    }
    if (shown != _errorShown) {
        _errorShown = shown;
        emit errorShownChanged();
    }
}

void LegalDocumentPageState::render() {
    if (!_text) {
        return;
    }
    LegalDocumentLook look;
    look.text = _textColour;
    // An unset quote colour is an invalid QColor; quotes then take the text colour.
    look.quote = _quoteColour.isValid() ? _quoteColour : _textColour;
    look.link = _linkColour;
    const QFont heading = ThemeTokens::headlineSmall().font;
    const QFont subheading = ThemeTokens::titleMedium().font;
    const TextStyle body = ThemeTokens::documentBody();
    look.headingPixels = heading.pixelSize();
    // The theme may make headings heavier but not lighter than 700: a weight of 400 gives 700, one
    // of 800 stays.
    look.headingWeight = std::max(700, static_cast<int>(heading.weight()));
    look.subheadingPixels = subheading.pixelSize();
    look.subheadingWeight = std::max(700, static_cast<int>(subheading.weight()));
    look.bodyPixels = body.font.pixelSize();
    look.bodyLineHeight = body.lineHeight;
    const QString html = legalDocumentHtml(legalBlocks(*_text), look);
    if (html != _html) {
        _html = html;
        emit htmlChanged();
    }
}

}  // namespace corvena::ui
