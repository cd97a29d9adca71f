#include "ui/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace corvena::ui {
namespace {

QString cancel() {
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

// Qt's standard buttons and dialogs speak Chinese while the app runs, and
// English again once it ends.
TEST(QtTranslations, QtsOwnTextsAreChineseWhileInstalled) {
    ASSERT_EQ(cancel(), u"Cancel"_qs);
    {
        const QtTranslations translations;
        EXPECT_EQ(translations.loaded(), QtTranslations::kCatalogs);
        EXPECT_EQ(cancel(), u"取消"_qs);
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Open"), u"打开"_qs);
    }
    EXPECT_EQ(cancel(), u"Cancel"_qs);
}

TEST(QtTranslations, AFolderWithoutCatalogsLeavesTheTextsAlone) {
    QTemporaryDir empty;
    const QtTranslations translations(QLocale(QLocale::Chinese, QLocale::China), empty.path());
    EXPECT_TRUE(translations.loaded().isEmpty());
    EXPECT_EQ(cancel(), u"Cancel"_qs);
}

}  // namespace
}  // namespace corvena::ui
