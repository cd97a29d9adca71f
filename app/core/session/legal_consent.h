#pragma once

#include <QDateTime>

namespace corvena {
class PreferencesStore;
class Clock;
}  // namespace corvena

namespace corvena::session {

// The two legal texts the user agrees to.
enum class LegalDocument { terms, privacy };

// The stored acceptance of the current legal terms. A record of any other
// version counts as not accepted, so a new version asks every user again.
namespace LegalConsent {

inline constexpr const char* kPreferenceKey = "ruvex_legal_consent_v1";
inline constexpr const char* kVersion = "2026-10-14:jpush-cdn-consent-v2";

// False for anything but a record of the current version with a readable time.
bool accepted(const PreferencesStore& preferences);
// StateException "无法保存协议确认，请重试" when the store does not confirm the write.
void accept(PreferencesStore& preferences, const Clock& clock);

}  // namespace LegalConsent

}  // namespace corvena::session
