#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::testing {

// The app shell drawn offscreen over a repository the test fills, with the
// device's preferences, the theme and the window's page stack.
template <typename Repository>
class ShellViewFixture : public ::testing::Test {
protected:
    QmlViewHarness& showShell(int width) {
        return showShellIn(width, QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml")));
    }

    // The same shell under the window's page stack, so that pushed pages are drawn.
    QmlViewHarness& showShellWithPages(int width) {
        const QString path = dir.filePath(QStringLiteral("ShellWithPages.qml"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"(
import QtQuick
import Corvena.Ui
NavigatorHost {
    id: scene
    required property AppShellState shell
    home: Item {
        AppShell { anchors.fill: parent; shell: scene.shell; navigator: scene.navigator }
    }
}
)");
            file.close();
        }
        return showShellIn(width, QUrl::fromLocalFile(path));
    }

    // A new shell over the repository, drawn by `view`.
    QmlViewHarness& showShellIn(int width, const QUrl& view) {
        harness = std::make_unique<QmlViewHarness>(QSize(width, 680));
        ui::ThemeTokens::install(harness->engine(), &theme);
        prepareEngine(harness->engine());
        ui::AppShellServices services;
        services.scope = &scope;
        services.navigator = &navigator;
        services.preferences = &preferences;
        shell = std::make_unique<ui::AppShellState>(std::move(services));
        harness->load(view, {{QStringLiteral("shell"), QVariant::fromValue(shell.get())},
                             {QStringLiteral("navigator"), QVariant::fromValue(&navigator)}});
        return *harness;
    }

    // Called with each new shell's engine before the shell is made.
    virtual void prepareEngine(QQmlEngine& engine) { Q_UNUSED(engine); }

    // Grabs the screen in the light and the dark theme once the colours have
    // glided over, and leaves the light theme on.
    void saveBothThemes(const QString& name) {
        testing::saveScreensInBothThemes(*harness, theme, name, std::chrono::milliseconds(300));
    }

    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController theme{preferences};
    Repository repository;
    repository::SocialScope scope{&repository};
    ui::Navigator navigator;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<QmlViewHarness> harness;
};

}  // namespace corvena::testing
