#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::testing {

// Loads a view written in the test as QML text (a small page around the view
// under test) from "View.qml" in `folder`, a file so that its imports resolve
// as an installed view's do; the theme tokens follow `theme`, and every QML
// warning fails the test.
inline QQuickItem* loadQmlText(QmlViewHarness& harness, const QTemporaryDir& folder,
                               session::ThemeController& theme, const char* qml,
                               const QVariantMap& properties) {
    const QString path = folder.filePath(QStringLiteral("View.qml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qml);
    file.close();
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.failOnQmlWarnings();
    return harness.load(QUrl::fromLocalFile(path), properties);
}

}  // namespace corvena::testing
