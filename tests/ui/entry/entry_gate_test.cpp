/*
 * Checks that the app is built only after the user has ticked the box and accepted, and that a
 * stored consent is honoured at the next start. A second gate over the same preferences store
 * plays that next start. The gate's build callback raises a counter, which stands for the creation
 * of the root view. The last test loads the QML screen and drives the same state object through
 * clicks.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/session/legal_consent.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "support/write_blocker.h"
#include "ui/app_root.h"
#include "ui/entry/app_entry_gate_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

class EntryGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _preferences = std::make_unique<PreferencesStore>(_dir.filePath(u"prefs.json"_qs));
    }

    std::unique_ptr<AppEntryGateState> gate() {
        // The counter belongs to the fixture, not to the gate, so builds add up over several gates
        // in one test: 1 after the first, 2 after the second.
        return std::make_unique<AppEntryGateState>(*_preferences, Clock::system(), [this] { ++_builds; });
    }

    QTemporaryDir _dir;
    std::unique_ptr<PreferencesStore> _preferences;
    int _builds = 0;
};

TEST_F(EntryGateTest, ConsentIsAskedOnceAndTheRootViewIsBuiltOnce) {
    auto first = gate();
    EXPECT_FALSE(first->accepted());
    EXPECT_FALSE(first->canBuildApp());
    EXPECT_EQ(_builds, 0);

    // Nothing happens before the box is ticked.
    first->accept();
    EXPECT_FALSE(first->accepted());

    first->setAgreed(true);
    first->accept();
    EXPECT_TRUE(first->accepted());
    EXPECT_TRUE(first->appBuilt());
    EXPECT_EQ(_builds, 1);
    first->accept();
    EXPECT_EQ(_builds, 1);
    EXPECT_TRUE(session::LegalConsent::accepted(*_preferences));

    // The next start goes straight to the root view.
    auto second = gate();
    // No accept() is called on this gate: constructing it over the stored consent is enough to
    // build the app.
    EXPECT_TRUE(second->accepted());
    EXPECT_TRUE(second->appBuilt());
    EXPECT_EQ(_builds, 2);
}

TEST_F(EntryGateTest, AConsentThatCannotBeStoredKeepsTheGateAndTheTick) {
    auto state = gate();
    state->setAgreed(true);
    {
        // The blocker lives only in this block, so the accept() after it can write again and acts
        // as the retry.
        const testing::WriteBlocker blocker(_dir.path(), testing::WriteBlocker::Mode::fullDisk);
        // Without a working block the write would succeed and the checks below would test nothing.
        ASSERT_TRUE(blocker.effective());
        state->accept();
    }
    EXPECT_FALSE(state->accepted());
    EXPECT_FALSE(state->saving());
    // The kept tick is what lets the retry pass without another setAgreed(true).
    EXPECT_TRUE(state->agreed());
    EXPECT_EQ(state->error(), QString::fromUtf8(AppEntryGateState::kSaveFailed));
    EXPECT_EQ(_builds, 0);

    state->accept();
    EXPECT_TRUE(state->accepted());
    EXPECT_TRUE(state->error().isEmpty());
    EXPECT_EQ(_builds, 1);
}

TEST_F(EntryGateTest, AStoredConsentOfAnotherVersionAsksAgain) {
    // Well-formed JSON with a foreign version and plain garbage must both read as no consent,
    // without an error.
    ASSERT_TRUE(_preferences->set(session::LegalConsent::kPreferenceKey,
                                  R"({"version":"2020-01-01:old","acceptedAt":"2020-01-01T00:00:00Z"})"));
    EXPECT_FALSE(gate()->accepted());
    ASSERT_TRUE(_preferences->set(session::LegalConsent::kPreferenceKey, "not json"));
    EXPECT_FALSE(gate()->accepted());
}

TEST_F(EntryGateTest, TheConsentScreenEnablesItsButtonWithTheTickAndDeclineAsksToQuit) {
    session::ThemeController theme(*_preferences);
    auto state = gate();
    // Declared after the theme and the state, so it is destroyed before the objects its view uses.
    QmlViewHarness harness;
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(AppRoot::viewUrl(u"entry/AppEntryGate.qml"_qs),
                 {{u"controller"_qs, QVariant::fromValue(state.get())},
                  {u"rootView"_qs, QVariant::fromValue<QObject*>(nullptr)}});
    QQuickItem* accept = harness.find(u"legal-consent-accept"_qs);
    QQuickItem* box = harness.find(u"legal-consent-checkbox"_qs);
    ASSERT_TRUE(accept && box);
    EXPECT_FALSE(accept->isEnabled());
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        // The condition never holds, so this simply waits out 250 ms before the screenshot.
        harness.waitUntil([] { return false; }, std::chrono::milliseconds(250));
        EXPECT_TRUE(
            harness.saveScreen(mode == AppearanceMode::dark ? u"consent-dark"_qs : u"consent-light"_qs));
    }

    harness.click(box);
    EXPECT_TRUE(harness.waitUntil([&] { return accept->isEnabled(); }));
    harness.click(box);
    EXPECT_TRUE(harness.waitUntil([&] { return !accept->isEnabled(); }));

    bool quit = false;
    QObject::connect(state.get(), &AppEntryGateState::quitRequested, [&] { quit = true; });
    harness.click(harness.find(u"legal-consent-decline"_qs));
    EXPECT_TRUE(quit);
    // Declining only emits the quit request; it must not count as consent.
    EXPECT_FALSE(state->accepted());
}

}  // namespace
}  // namespace corvena::ui
