// Keeping the repository's cached view of chats and users in step with the
// server: chats shown from the start-up snapshot are confirmed one request
// each, cached rows fill the chat metadata the first screens need, and a
// user's new avatar or name reaches every cached structure that shows it.
#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/social_images.h"

namespace corvena::repository::server {

namespace {

// Gives nothing for a value that is not an object, a missing member or a member that is not a
// string, null included. Callers can therefore compare ids directly: a malformed row simply
// matches no id.
std::optional<QString> textMember(const Json& object, const char* name) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

// --- Validating chats restored from the snapshot --------------------------------------------

QCoro::Task<void> ApiSocialRepository::_validateCachedChat(QString chatId, bool refreshMessages) {
    // Validations are joined by chat id alone; refreshMessages is not part of that key.
    auto validating = _validations.join(
        chatId, [this, chatId, refreshMessages] { return _runValidateCachedChat(chatId, refreshMessages); });
    co_await std::move(validating);
}

// Asks the server for one chat and replaces its cached row only if nothing relevant changed while
// the request ran. When every attempt is overtaken by a change, the method ends without touching
// the cache.
QCoro::Task<void> ApiSocialRepository::_runValidateCachedChat(QString chatId, bool refreshMessages) {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    for (int attempt = 0; attempt < kValidationAttempts; ++attempt) {
        // These three counters are read anew for each attempt, before the request, and compared
        // afterwards. Reading them once outside the loop would make every retry fail the same
        // comparison.
        const qint64 access = _chatAccessRevision(chatId);
        const qint64 epoch = _privacyEpoch;
        const qint64 groups = _groupRevisionCounter;
        Json answer;
        try {
            auto asking = client->chat(chatId);
            answer = co_await std::move(asking);
        } catch (const api::ApiException& refused) {
            // Only 403 and 404 say that the chat is out of reach; other refusals leave it as it
            // is. The counters must also be unchanged, or a late refusal could revoke a chat whose
            // access was renewed in the meantime.
            if (!life.expired() && !_disposed &&
                (refused.statusCode() == 403 || refused.statusCode() == 404) &&
                _chatAccessRevision(chatId) == access && _privacyEpoch == epoch &&
                _groupRevisionCounter == groups) {
                _revokeChat(chatId);
                notifyRepo();
            }
            co_return;
        } catch (...) {
            // The chat stays awaiting validation; the next trigger asks again.
            co_return;
        }
        if (life.expired() || _disposed || _chatAccessRevision(chatId) != access ||
            textMember(answer, "id") != chatId) {
            co_return;
        }
        // A changed access revision ended the attempt above, but a change of privacy or groups
        // only makes this answer outdated, so the chat is asked for again.
        if (_privacyEpoch != epoch || _groupRevisionCounter != groups) {
            continue;
        }
        try {
            // An unreadable answer throws here, before the old row is erased, so the cached row
            // survives it.
            _reader->_chatFromJson(answer);
        } catch (...) {
            co_return;
        }
        auto& rows = _collections->state()._chatRows;
        // All rows with this id go before the new one is added, which leaves exactly one. The chat
        // moves to the end of the rows instead of keeping its place.
        std::erase_if(rows, [&chatId](const Json& row) { return textMember(row, "id") == chatId; });
        rows.push_back(answer);
        _markChatKnown(chatId);
        notifyRepo();
        if (_reading._chatKinds.value(chatId) == u"direct") {
            _detached.run(refreshDirectPolicy(chatId), QStringLiteral("direct policy"));
        }
        if (refreshMessages) {
            _detached.run(loadMessages(chatId), QStringLiteral("message load"));
        }
        co_return;
    }
}

// Fills gaps only: a value that is already recorded wins over the cached row, so running this late
// or twice does not overwrite newer state. A row without an id or with an unknown kind is ignored
// as a whole.
void ApiSocialRepository::_hydrateCachedChatMeta(const Json& row) {
    const auto id = textMember(row, "id");
    const auto kind = textMember(row, "kind");
    if (!id || id->isEmpty() || !kind || (*kind != u"direct" && *kind != u"group" && *kind != u"channel")) {
        return;
    }
    if (!_reading._chatKinds.contains(*id)) {
        _reading._chatKinds.insert(*id, *kind);
    }
    if (*kind == u"direct") {
        if (const auto peer = row.find("peer"); peer != row.end() && !_reading._directPeers.contains(*id)) {
            if (const auto peerId = textMember(*peer, "id")) {
                _reading._directPeers.insert(*id, *peerId);
            }
        }
        if (const auto encryption = row.find("encryption");
            encryption != row.end() && !_reading._chatEncryption.contains(*id)) {
            try {
                _reading._chatEncryption.insert(*id, model::ChatEncryptionState::fromJson(*encryption));
            } catch (...) {
                // an unreadable state stays unrecorded
            }
        }
    }
    if (!_reading._chatWritable.contains(*id)) {
        // Direct chats start as writable. For the others the row's own flag decides, and without a
        // boolean flag a group counts as writable and a channel does not.
        bool writable = true;
        if (*kind != u"direct") {
            const auto canWrite = row.find("canWrite");
            writable =
                canWrite != row.end() && canWrite->is_boolean() ? canWrite->get<bool>() : *kind != u"channel";
        }
        _reading._chatWritable.insert(*id, writable);
    }
}

void ApiSocialRepository::_hydrateCachedChatMeta(const QString& chatId) {
    for (const Json& row : _collections->state()._chatRows) {
        if (textMember(row, "id") == chatId) {
            _hydrateCachedChatMeta(row);
            return;
        }
    }
}

// --- Remembered avatars ----------------------------------------------------------------------

std::optional<QString> ApiSocialRepository::_normalizeAvatarUrl(const std::optional<QString>& url) const {
    return _normalizedAvatarUrl(url);
}

// Keeps a bounded list of the latest known avatar for each user. An entry without a url is
// meaningful: it records that the user has no avatar, which differs from having no entry.
void ApiSocialRepository::_rememberUserAvatar(const QString& userId, const std::optional<QString>& url,
                                              bool authoritative, bool notify) {
    const QString id = userId.trimmed();
    if (id.isEmpty()) {
        return;
    }
    const std::optional<QString> normalized = _normalizeAvatarUrl(url);
    if (!authoritative && !normalized) {
        return;  // only the server's own record may say a user has no avatar
    }
    const auto known = std::find_if(_rememberedAvatars.begin(), _rememberedAvatars.end(),
                                    [&id](const auto& entry) { return entry.first == id; });
    std::optional<QString> previous;
    if (known != _rememberedAvatars.end()) {
        // An unchanged avatar ends here, so it causes no notifications or cache updates and does
        // not move the entry.
        if (known->second == normalized) {
            return;
        }
        previous = known->second;
        _rememberedAvatars.erase(known);
    }
    // A changed entry goes to the back and the limit drops from the front. With A, B, C held, a
    // change to A gives B, C, A, and B is the next to go.
    _rememberedAvatars.emplace_back(id, normalized);
    while (_rememberedAvatars.size() > kRememberedAvatars) {
        _rememberedAvatars.pop_front();
    }
    if (authoritative) {
        _syncKnownUserProfileAcrossCaches(id, normalized, QString(), true, previous);
    }
    if (notify && !_disposed) {
        notifyAvatarChanged();
        notifyEntityChanged();
    }
}

// The sources are tried in order: the signed-in user's own avatar, the remembered entry, then the
// url passed in. A remembered entry without an avatar ends the search with nothing, so an outdated
// url from the caller does not bring the old picture back.
std::optional<QString> ApiSocialRepository::resolveUserAvatarUrl(const QString& userId,
                                                                 const std::optional<QString>& url) const {
    const QString id = userId.trimmed();
    if (!id.isEmpty()) {
        if (id == _user.id()) {
            if (const auto own = avatarUrl(); own && !own->isEmpty()) {
                return _normalizeAvatarUrl(own);
            }
        }
        const auto known = std::find_if(_rememberedAvatars.begin(), _rememberedAvatars.end(),
                                        [&id](const auto& entry) { return entry.first == id; });
        if (known != _rememberedAvatars.end()) {
            return known->second && !known->second->isEmpty() ? known->second : std::nullopt;
        }
    }
    return _normalizeAvatarUrl(url);
}

// hasAvatar tells whether avatarUrl is to be applied at all; if it is, an absent url clears the
// avatar. An empty displayName means that the name stays as it is.
void ApiSocialRepository::_syncKnownUserProfileAcrossCaches(const QString& userId,
                                                            const std::optional<QString>& avatarUrl,
                                                            const QString& displayName, bool hasAvatar,
                                                            const std::optional<QString>& previousAvatarUrl) {
    if (!_collections || !_socialImages) {
        return;  // the constructor's own user, before the caches exist
    }
    bool rowChanged = false;
    for (Json& row : _collections->state()._chatRows) {
        if (textMember(row, "kind") != u"direct" || !row.contains("peer") ||
            textMember(row["peer"], "id") != userId) {
            continue;
        }
        Json peer = row["peer"];
        bool avatarSet = false;
        // The stored url is normalized before the comparison, so a mere difference in spelling
        // does not count as a change and causes no save.
        if (hasAvatar && _normalizeAvatarUrl(textMember(peer, "avatarUrl")) != avatarUrl) {
            peer["avatarUrl"] = avatarUrl ? Json(avatarUrl->toStdString()) : Json();
            avatarSet = true;
        }
        // A direct chat carries the peer's name as its title, so both change together. Writing the
        // peer back here also takes along an avatar set just above.
        if (!displayName.isEmpty() && textMember(peer, "displayName") != displayName) {
            peer["displayName"] = displayName.toStdString();
            row["title"] = displayName.toStdString();
            row["peer"] = peer;
            rowChanged = true;
        } else if (avatarSet) {
            row["peer"] = peer;
            rowChanged = true;
        }
    }
    // Outdated profiles are dropped rather than edited, because only the avatar and the name are
    // known here and not the rest of the profile.
    std::erase_if(_publicProfiles, [&](const auto& entry) {
        const model::PublicUserProfile& profile = entry.second;
        return profile.id() == userId &&
               ((hasAvatar && _normalizeAvatarUrl(profile.avatarUrl()) != avatarUrl) ||
                (!displayName.isEmpty() && profile.displayName() != displayName));
    });
    // The old image is discarded only when there was one and it really differs from the new url;
    // otherwise the image still in use would be thrown away.
    if (hasAvatar && previousAvatarUrl && !previousAvatarUrl->isEmpty() && previousAvatarUrl != avatarUrl) {
        _detached.run(
            [](SocialImages& images, std::weak_ptr<int> life, QString url) -> QCoro::Task<void> {
                if (life.expired()) {
                    co_return;
                }
                try {
                    auto discarding = images.discardAvatarImage(std::move(url));
                    co_await std::move(discarding);
                } catch (...) {
                }
            }(*_socialImages, _life, *previousAvatarUrl),
            QStringLiteral("previous avatar"));
    }
    // Saved once after all rows, and only if one of them changed.
    if (rowChanged && !_disposed) {
        _collections->_saveCollectionSnapshots();
    }
}

}  // namespace corvena::repository::server
