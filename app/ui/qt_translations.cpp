#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace corvena::ui {

QtTranslations::QtTranslations(const QLocale& locale, const QString& folder) {
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    for (const QString& catalog : kCatalogs) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, catalog, QStringLiteral("_"), from) &&
            QCoreApplication::installTranslator(translator.get())) {
            _translators.push_back(std::move(translator));
            _loaded << catalog;
        }
    }
}

QtTranslations::~QtTranslations() {
    for (const auto& translator : _translators) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

}  // namespace corvena::ui
