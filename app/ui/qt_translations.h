#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

namespace corvena::ui {

// The texts of Qt Quick's own file dialog that Qt's catalogs leave out.
class FileDialogTexts final : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
};

// Qt's own texts (the standard buttons, the file dialog, media errors) in
// the app's language: Qt's catalogs from its translations folder, installed
// in the application while this lives, and the locale that Qt's dialogs write
// sizes and dates in. A missing catalog leaves its texts in English.
class QtTranslations {
public:
    static inline const QStringList kCatalogs{QStringLiteral("qtbase"), QStringLiteral("qtdeclarative"),
                                              QStringLiteral("qtmultimedia")};

    // Qt's translations folder by default.
    explicit QtTranslations(const QLocale& locale = QLocale(QLocale::Chinese, QLocale::China),
                            const QString& folder = QString());
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // The catalogs found and installed.
    const QStringList& loaded() const { return _loaded; }

private:
    std::vector<std::unique_ptr<QTranslator>> _translators;
    QStringList _loaded;
    QLocale _previousLocale;
};

}  // namespace corvena::ui
