#pragma once

#include <QDateTime>
#include <QString>

#include "core/api/records/client_records.h"
#include "core/base/iso_time.h"
#include "core/base/json_reader.h"

namespace corvena::session {

// One account signed in on this device: where it lives, its access token and
// when that stops being valid, and its user. Immutable.
class SavedAccount {
public:
    static constexpr int kMaxTokenLength = 4096;

    SavedAccount(QString origin, QString token, api::ApiUser user, IsoTime expiresAt);

    // Validates the stored object; FormatException "Invalid saved session" (or
    // the user record's own type errors).
    static SavedAccount fromJson(const json::Json& json);
    json::Json toJson() const;

    const QString& origin() const { return _origin; }
    const QString& token() const { return _token; }
    const api::ApiUser& user() const { return _user; }
    const IsoTime& expiresAt() const { return _expiresAt; }

    // "<origin>:<user id>": the same text as the account's cache namespace.
    QString key() const { return _origin + u':' + _user.id(); }
    // True from the expiry instant on.
    bool expired(const QDateTime& now) const;

    SavedAccount withExpiry(IsoTime expiresAt) const;

    bool operator==(const SavedAccount&) const = default;

private:
    QString _origin;
    QString _token;
    api::ApiUser _user;
    IsoTime _expiresAt;
};

}  // namespace corvena::session
