/*
 * Installs Qt's catalogs, and for Chinese a small hand-written translator after them, then undoes
 * this and the default locale on destruction.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace corvena::ui {

QString FileDialogTexts::translate(const char* context, const char* sourceText, const char*, int) const {
    // An empty result lets Qt go on to the next installed translator, and finally to the source
    // text.
    if (qstrcmp(context, "FileDialog") != 0) {
        return {};
    }
    if (qstrcmp(sourceText, "Filter") == 0) {
        return QStringLiteral("文件类型");
    }
    if (qstrcmp(sourceText, "File name") == 0) {
        return QStringLiteral("文件名");
    }
    return {};
}

QtTranslations::QtTranslations(const QLocale& locale, const QString& folder) {
    // Qt Quick's file dialog writes sizes and dates in the default locale.
    QLocale::setDefault(locale);
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    for (const QString& catalog : kCatalogs) {
        auto translator = std::make_unique<QTranslator>();
        // A translator that fails to load or install is freed at the end of its turn, and the
        // others still go in.
        if (translator->load(locale, catalog, QStringLiteral("_"), from) &&
            QCoreApplication::installTranslator(translator.get())) {
            _translators.push_back(std::move(translator));
            _loaded << catalog;
        }
    }
    if (locale.language() == QLocale::Chinese) {
        auto texts = std::make_unique<FileDialogTexts>();
        if (QCoreApplication::installTranslator(texts.get())) {
            _translators.push_back(std::move(texts));
        }
    }
}

QtTranslations::~QtTranslations() {
    for (const auto& translator : _translators) {
        QCoreApplication::removeTranslator(translator.get());
    }
    // This member was default-constructed before the constructor body changed the default, so it
    // holds the earlier locale.
    QLocale::setDefault(_previousLocale);
}

}  // namespace corvena::ui
