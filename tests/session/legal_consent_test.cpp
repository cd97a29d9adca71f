/*
 * Checks that a consent record in the preferences counts only when its version is the current one
 * and its time parses as a date, and that accepting either stores the record or throws. Each test
 * gets its own store in a temporary folder, with a manual clock beside it.
 */
#include "core/session/legal_consent.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "support/write_blocker.h"

namespace corvena::session {
namespace {

class LegalConsentTest : public ::testing::Test {
protected:
    // Declared before _preferences, whose path is built from it: members are initialised in
    // declaration order and destroyed in reverse.
    QTemporaryDir _dir;
    PreferencesStore _preferences{_dir.filePath(u"prefs.json"_qs)};
    ManualClock _clock;
};

TEST_F(LegalConsentTest, OnlyTheCurrentVersionWithATimeCounts) {
    EXPECT_FALSE(LegalConsent::accepted(_preferences));
    const struct {
        const char* name;
        std::string stored;
        bool accepted;
    } cases[] = {
        {"previous version", R"({"version":"2025-01-01:consent-v1","acceptedAt":"2026-01-01T00:00:00Z"})",
         false},
        {"time not a date", R"({"version":"2026-10-14:jpush-cdn-consent-v2","acceptedAt":"yesterday"})",
         false},
        {"no time", R"({"version":"2026-10-14:jpush-cdn-consent-v2"})", false},
        {"not JSON", "{", false},
        {"not an object", "[]", false},
        {"current", R"({"version":"2026-10-14:jpush-cdn-consent-v2","acceptedAt":"2026-01-01T00:00:00Z"})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(_preferences.set(LegalConsent::kPreferenceKey, c.stored));
        EXPECT_EQ(LegalConsent::accepted(_preferences), c.accepted);
    }
}

TEST_F(LegalConsentTest, AcceptIsStoredAndARefusedWriteSaysSo) {
    LegalConsent::accept(_preferences, _clock);
    // A second store opened on the same path, so the check does not rest on what _preferences
    // holds in memory.
    EXPECT_TRUE(LegalConsent::accepted(PreferencesStore(_preferences.filePath())));

    // Clears the first consent, so that the last check can tell a refused write from a consent
    // stored earlier.
    ASSERT_TRUE(_preferences.remove(LegalConsent::kPreferenceKey));
    const testing::WriteBlocker blocker(QFileInfo(_preferences.filePath()).absolutePath(),
                                        testing::WriteBlocker::Mode::fullDisk);
    ASSERT_TRUE(blocker.effective());
    try {
        LegalConsent::accept(_preferences, _clock);
        FAIL() << "accepted without a write";
    } catch (const StateException& e) {
        EXPECT_STREQ(e.what(), "无法保存协议确认，请重试");
    }
    EXPECT_FALSE(LegalConsent::accepted(_preferences));
}

}  // namespace
}  // namespace corvena::session
