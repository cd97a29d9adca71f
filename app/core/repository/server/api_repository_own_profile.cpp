// The signed-in account's own profile: the record the account getters read,
// its per-account cache, its refresh, the profile and handle edits and the
// realtime "profile.updated" of the signed-in user.
#include <QDebug>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/model/profile_limits.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/realtime_events.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

// The account as an edit's answer gives it; what the answer leaves out stays as it was.
api::ApiUser answeredProfile(const api::ApiUser& answer, const api::ApiUser& before,
                             std::optional<QString> avatarUrl) {
    // Each field is named, so a getter added to ApiUser has to be added here too or an edit drops
    // it. The background and the next handle change fall back to the earlier profile when the
    // answer has none; the avatar is decided by the caller.
    return api::ApiUser(api::ApiUser::Fields{
        .id = answer.id(),
        .handle = answer.handle(),
        .displayName = answer.displayName(),
        .paid = answer.paid(),
        .bio = answer.bio(),
        .avatarUrl = std::move(avatarUrl),
        .backgroundUrl = answer.backgroundUrl() ? answer.backgroundUrl() : before.backgroundUrl(),
        .handleNextChangeAt =
            answer.handleNextChangeAt() ? answer.handleNextChangeAt() : before.handleNextChangeAt(),
    });
}

}  // namespace

// _restoreProfile and _saveProfile must build the same key, or a saved profile is not found again.
QString ApiSocialRepository::_profileKey() const {
    return QStringLiteral("ruvex_profile_v1:") + _namespace;
}

// Null, empty and blank addresses all come back as nullopt, so a caller can test for a missing
// avatar in one way.
std::optional<QString> ApiSocialRepository::_normalizedAvatarUrl(const std::optional<QString>& url) const {
    const QString trimmed = url.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return _client->_absoluteApiUrl(trimmed);
}

void ApiSocialRepository::_restoreProfile() {
    try {
        const auto stored = _preferences.value(_profileKey().toStdString());
        if (!stored || !stored->is_object()) {
            return;
        }
        api::ApiUser cached = api::ApiUser::fromJson(*stored);
        // A profile of another account, or one whose handle changed since, waits for the next refresh.
        if (cached.id() == _user.id() && cached.handle() == _user.handle()) {
            _profileUser = std::move(cached);
        }
    } catch (const std::exception&) {
        // An unreadable cache keeps the session user.
    }
}

// The result of the write is ignored: the profile in memory is what the getters go on using, and
// the stored copy serves _restoreProfile.
void ApiSocialRepository::_saveProfile() {
    (void)_preferences.set(_profileKey().toStdString(), _profileUser.toJson());
}

// A call made while a refresh is running is dropped, not queued.
void ApiSocialRepository::_refreshOwnProfile() {
    if (_disposed || _ownProfileRefreshing) {
        return;
    }
    _detached.run(_runOwnProfileRefresh(), QStringLiteral("own profile"));
}

QCoro::Task<void> ApiSocialRepository::_runOwnProfileRefresh() {
    // The weak pointer lives in the coroutine frame, so it can be tested after an await without
    // touching a repository that may be gone.
    const std::weak_ptr<int> life = _life;
    _ownProfileRefreshing = true;
    // Edits and realtime updates raise this counter. If it is 4 here and an edit makes it 5 before
    // me() answers, the answer predates the edit and is dropped below.
    const quint64 generation = _ownProfileGeneration;
    try {
        auto loading = _client->me();
        const Json answer = co_await std::move(loading);
        if (life.expired()) {
            co_return;
        }
        // Cleared before the early return and before the parse, so that neither a disposal nor a
        // malformed answer leaves later refreshes blocked.
        _ownProfileRefreshing = false;
        if (_disposed) {
            co_return;
        }
        api::ApiUser fresh = api::ApiUser::fromJson(answer);
        if (fresh.id() == _user.id() && generation == _ownProfileGeneration) {
            _profileUser = std::move(fresh);
            _saveProfile();
            notifyRepo();
            // The account answer may lack the background; the public page has it.
            if (!_profileUser.backgroundUrl()) {
                auto merging = publicProfile(_user.id());
                co_await std::move(merging);
            }
        }
    } catch (const std::exception& failure) {
        if (life.expired()) {
            co_return;
        }
        // When me() itself fails, the reset after the await was skipped, so the flag is cleared
        // here. The failure is logged and goes no further; the held profile stays.
        _ownProfileRefreshing = false;
        qDebug().noquote() << "Corvena own profile refresh failed:" << failure.what();
    }
}

// Sends the trimmed values, checks that the answer is for this account, then replaces the held
// profile with what the server returned, not with what was typed.
QCoro::Task<void> ApiSocialRepository::updateProfile(QString displayName, QString bio,
                                                     std::optional<QString> avatarUrl) {
    _requireActive();
    const QString trimmedBio = bio.trimmed();
    if (const auto refusal = model::profileBioValidationError(trimmedBio)) {
        throw api::ApiException(400, *refusal);
    }
    auto sending = _client->updateProfile(displayName.trimmed(), trimmedBio, std::move(avatarUrl));
    const api::ApiUser answer = co_await std::move(sending);
    // A profile edit does not change the handle, so a different id or handle in the answer means
    // another account's record, and nothing is stored.
    if (answer.id() != _user.id() || answer.handle() != _profileUser.handle()) {
        throw api::ApiException(502, QStringLiteral("个人资料响应的账号不匹配"));
    }
    // The state tested at the start may have changed during the await, so it is tested again
    // before the held profile is replaced.
    _requireActive();
    const auto avatar = _normalizedAvatarUrl(answer.avatarUrl());
    // The old profile is passed by reference and assigned to in the same statement. This works
    // because the new record is complete before the assignment begins.
    _profileUser = answeredProfile(answer, _profileUser,
                                   avatar ? avatar : _normalizedAvatarUrl(_profileUser.avatarUrl()));
    // Profile reads in flight were answered before this edit.
    ++_ownProfileGeneration;
    notifyAvatarChanged();
    _saveProfile();
    notifyRepo();
}

// The answer carries the handle in the form that was asked about, so " Anna " comes back as
// "anna". After the await just locals are used, and the client is held by its own shared pointer.
QCoro::Task<Json> ApiSocialRepository::checkHandleAvailable(QString handle) {
    _requireActive();
    const QString asked = handle.trimmed().toLower();
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto checking = client->checkHandleAvailable(asked);
    const bool available = co_await std::move(checking);
    co_return Json{{"handle", asked.toStdString()}, {"available", available}};
}

QCoro::Task<void> ApiSocialRepository::changeHandle(QString handle) {
    _requireActive();
    auto sending = _client->changeHandle(handle.trimmed());
    const api::ApiUser answer = co_await std::move(sending);
    // Just the id is compared, since the handle is the very thing that changes here.
    if (answer.id() != _user.id()) {
        throw api::ApiException(502, QStringLiteral("用户名响应的账号不匹配"));
    }
    _requireActive();
    _profileUser = answeredProfile(answer, _profileUser,
                                   answer.avatarUrl() ? answer.avatarUrl() : _profileUser.avatarUrl());
    // A me() answer requested before the change still carries the old handle; the new generation
    // keeps it from being put back.
    ++_ownProfileGeneration;
    _saveProfile();
    notifyRepo();
}

// Merges the event into the held profile. Handle, paid state, bio and the next handle change are
// taken over from the current record, an empty display name counts as not sent, and a missing
// background keeps the present one.
void ApiSocialRepository::_applyOwnProfileUpdate(const ProfileUpdate& update) {
    if (_disposed || update.userId != _user.id()) {
        return;
    }
    api::ApiUser::Fields fields{
        .id = _profileUser.id(),
        .handle = _profileUser.handle(),
        .displayName = update.displayName.isEmpty() ? _profileUser.displayName() : update.displayName,
        .paid = _profileUser.paid(),
        .bio = _profileUser.bio(),
        // The event carries the whole avatar: none clears it.
        .avatarUrl = update.avatarUrl,
        .backgroundUrl = update.backgroundUrl ? *update.backgroundUrl : _profileUser.backgroundUrl(),
        .handleNextChangeAt = _profileUser.handleNextChangeAt(),
    };
    _profileUser = api::ApiUser(std::move(fields));
    // A refresh still in flight may have been answered before this event, so its result must not
    // overwrite the merged profile.
    ++_ownProfileGeneration;
    notifyAvatarChanged();
    _saveProfile();
}

}  // namespace corvena::repository::server
