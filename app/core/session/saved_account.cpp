/*
 * Turns an account into its stored JSON and back. toJson writes the four members that fromJson
 * reads; fromJson checks them before it builds the object, while the constructor takes its values
 * as given. withExpiry gives a copy with the same key.
 */
#include "core/session/saved_account.h"

#include <QUrl>

#include "core/api/api_origins.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"

namespace corvena::session {

namespace {

constexpr const char* kInvalid = "Invalid saved session";

bool isCanonicalOrigin(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    const QString scheme = url.scheme();
    // The text must equal what originText makes of the parsed URL, because key() contains the
    // origin and keys are compared as plain text.
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           api::originText(url) == text;
}

// Milliseconds unless the time carries a sub-millisecond part.
std::string expiryText(const IsoTime& time) {
    // 1500000 microseconds leave 0 and take the millisecond form; 1500250 leave 250, which needs
    // the longer form.
    return time.utcMicros() % 1000 == 0 ? time.toIsoUtcMillis() : time.toIsoUtc();
}

}  // namespace

SavedAccount::SavedAccount(QString origin, QString token, api::ApiUser user, IsoTime expiresAt)
    : _origin(std::move(origin)), _token(std::move(token)), _user(std::move(user)), _expiresAt(expiresAt) {}

SavedAccount SavedAccount::fromJson(const json::Json& json) {
    const json::ObjectReader reader(json, kInvalid);
    const QString origin = QString::fromStdString(reader.string("origin"));
    const QString token = QString::fromStdString(reader.string("token"));
    const std::optional<IsoTime> expiresAt = IsoTime::parse(reader.string("expiresAt"));
    // Must come before expiresAt is dereferenced for the zone check below.
    reader.require(expiresAt.has_value());
    api::ApiUser user = api::ApiUser::fromJson(reader.object("user"));

    // Counted in code points, so a character that takes two UTF-16 units counts once against the
    // limit.
    const qsizetype tokenLength = text::codePoints(token);
    reader.require(isCanonicalOrigin(origin));
    reader.require(tokenLength >= 1 && tokenLength <= kMaxTokenLength);
    // Without a zone the text would not name one instant to compare with the clock.
    reader.require(expiresAt->hasZone());
    reader.require(!user.id().isEmpty());
    return SavedAccount(origin, token, std::move(user), *expiresAt);
}

json::Json SavedAccount::toJson() const {
    json::Json json = json::Json::object();
    json["origin"] = _origin.toStdString();
    json["token"] = _token.toStdString();
    json["expiresAt"] = expiryText(_expiresAt);
    json["user"] = _user.toJson();
    return json;
}

bool SavedAccount::expired(const QDateTime& now) const {
    return IsoTime::fromDateTime(now) >= _expiresAt;
}

SavedAccount SavedAccount::withExpiry(IsoTime expiresAt) const {
    return SavedAccount(_origin, _token, _user, expiresAt);
}

}  // namespace corvena::session
