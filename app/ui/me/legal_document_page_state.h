#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "core/session/legal_consent.h"

namespace corvena::ui {

// One legal document's page: loads the bundled text and renders it. A view
// makes it with the document's id ("terms" or "privacy") and the colours of
// the theme in effect; it loads once the view has set those.
class LegalDocumentPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString title READ title NOTIFY documentChanged)
    Q_PROPERTY(QString otherDocument READ otherDocument NOTIFY documentChanged)
    Q_PROPERTY(QString otherTitle READ otherTitle NOTIFY documentChanged)
    Q_PROPERTY(bool hasText READ hasText NOTIFY textChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Whether the retry button shows the error (for a while after it
    // changed) instead of its own label.
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY errorShownChanged)
    Q_PROPERTY(QString html READ html NOTIFY htmlChanged)
    Q_PROPERTY(QColor textColour READ textColour WRITE setTextColour NOTIFY htmlChanged)
    Q_PROPERTY(QColor quoteColour READ quoteColour WRITE setQuoteColour NOTIFY htmlChanged)
    Q_PROPERTY(QColor linkColour READ linkColour WRITE setLinkColour NOTIFY htmlChanged)
    // Where the texts are: the app's resources when empty or unset.
    Q_PROPERTY(QString assetFolder READ assetFolder WRITE setAssetFolder NOTIFY assetFolderChanged)

public:
    static constexpr const char* kDefaultAssetFolder = ":/qt/qml/Corvena/Ui/me/legal";
    static constexpr const char* kLoadFailed = "协议暂时无法读取，请重试";
    static constexpr std::chrono::milliseconds kNoticeShown{2000};

    explicit LegalDocumentPageState(QObject* parent = nullptr);

    QString document() const;
    void setDocument(const QString& id);
    QString title() const;
    QString otherDocument() const;
    QString otherTitle() const;
    bool hasText() const { return _text.has_value(); }
    const std::optional<QString>& text() const { return _text; }
    QString error() const { return _error.value_or(QString()); }
    bool errorShown() const { return _errorShown; }
    QString html() const { return _html; }
    QColor textColour() const { return _textColour; }
    void setTextColour(const QColor& colour);
    QColor quoteColour() const { return _quoteColour; }
    void setQuoteColour(const QColor& colour);
    QColor linkColour() const { return _linkColour; }
    void setLinkColour(const QColor& colour);
    QString assetFolder() const { return _assetFolder; }
    void setAssetFolder(const QString& folder);

    // Reads the text; a failure keeps the text there was and sets the error.
    Q_INVOKABLE void load();
    // The id of the document a link of the rendered text opens; empty for any
    // other link.
    Q_INVOKABLE QString documentOfLink(const QString& link) const;

    void classBegin() override {}
    void componentComplete() override;

signals:
    void documentChanged();
    void assetFolderChanged();
    void textChanged();
    void errorChanged();
    void errorShownChanged();
    void htmlChanged();

private:
    void setError(std::optional<QString> error);
    void render();
    // Another document or folder after the view completed: start over.
    void reload();

    session::LegalDocument _document = session::LegalDocument::terms;
    QString _assetFolder = QString::fromLatin1(kDefaultAssetFolder);
    std::optional<QString> _text;
    std::optional<QString> _error;
    bool _errorShown = false;
    bool _completed = false;
    QTimer _noticeTimer;
    QString _html;
    QColor _textColour;
    QColor _quoteColour;
    QColor _linkColour;
};

}  // namespace corvena::ui
