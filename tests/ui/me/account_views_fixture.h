// Alice and Bob signed in on a store-backed local server, with the device's
// preferences and theme, and the app's views shown one at a time in an
// offscreen window.
#pragma once

#include <QQuickItem>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "support/store_backed_server.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {

class AccountViewsFixture : public apitest::StoreBackedAccountsTest<> {
protected:
    static constexpr QSize kWide{1100, 760};
    static constexpr QSize kCompact{420, 820};

    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        preferences = std::make_unique<PreferencesStore>(folder.filePath("device.json"));
        theme = std::make_unique<session::ThemeController>(*preferences);
    }

    // The app's view at `view` in a new wide window.
    void load(const QString& view, const QVariantMap& properties) {
        harness.reset();
        harness = std::make_unique<testing::QmlViewHarness>(kWide);
        harness->failOnQmlWarnings();
        ThemeTokens::install(harness->engine(), theme.get());
        harness->load(AppRoot::viewUrl(view), properties);
    }

    // The item once it is shown, or nullptr when it never is.
    QQuickItem* shown(const QString& name) {
        QQuickItem* item = nullptr;
        harness->waitUntil([&] {
            item = harness->find(name);
            return item != nullptr && item->isVisible();
        });
        return item;
    }

    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<testing::QmlViewHarness> harness;
    AppNotice notices;
};

}  // namespace corvena::ui
