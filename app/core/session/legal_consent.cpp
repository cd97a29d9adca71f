/*
 * Keeps the consent as a JSON object under one preference key; accept writes the version and UTC
 * time that accepted checks for.
 */
#include "core/session/legal_consent.h"

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/base/json_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::session::LegalConsent {

bool accepted(const PreferencesStore& preferences) {
    try {
        // A missing record is read as an empty object, which fails the version check below, so no
        // record and a bad one both give false.
        const std::string text = preferences.getString(kPreferenceKey).value_or("{}");
        const json::Json record = json::parse(text, "Invalid legal consent");
        if (!record.is_object()) {
            return false;
        }
        const auto version = record.find("version");
        const auto acceptedAt = record.find("acceptedAt");
        if (version == record.end() || !version->is_string() || version->get<std::string>() != kVersion ||
            acceptedAt == record.end()) {
            return false;
        }
        // A time stored as something other than a string is parsed from its JSON text, so 5 is
        // tried as "5" instead of throwing.
        const std::string timeText =
            acceptedAt->is_string() ? acceptedAt->get<std::string>() : acceptedAt->dump();
        return IsoTime::parse(timeText).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void accept(PreferencesStore& preferences, const Clock& clock) {
    json::Json record = json::Json::object();
    record["version"] = kVersion;
    record["acceptedAt"] = IsoTime::fromDateTime(clock.now()).toIsoUtc();
    if (!preferences.set(kPreferenceKey, record.dump())) {
        throw StateException("无法保存协议确认，请重试");
    }
}

}  // namespace corvena::session::LegalConsent
