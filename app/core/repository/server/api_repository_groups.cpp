// The group records of the server-backed repository: reading a group row
// (remembering its name and avatar), the caller's access, the member lists,
// previews, the directory and the listing switch. Every read that depends on
// group permissions takes the group revision before its request and refuses
// an answer that arrives after the revision moved.
#include "core/api/guards/page_rules.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"

namespace corvena::repository::server {

namespace {

// Treats absent and whitespace-only text alike, so callers test one condition: "  ab " gives "ab",
// "   " gives none.
std::optional<QString> trimmedOrNone(const std::optional<QString>& value) {
    if (!value) {
        return std::nullopt;
    }
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

// The optional keys that are checked for their type but not kept.
void requireOptionalTypes(const model::RecordFields& fields) {
    // Only a limit the row carries is checked; a row without one passes.
    if (const Json* limit = fields.find("meetingParticipantLimit"); limit && !limit->is_number()) {
        fields.typeError("meetingParticipantLimit", "number");
    }
    for (const char* key : {"screenShareEnabled", "cameraEnabled"}) {
        (void)fields.optionalBoolean(key);
    }
}

// Trimmed and made absolute against the API origin; none when empty.
std::optional<QString> normalizedAvatar(const api::RuvexApiClient& client,
                                        const std::optional<QString>& url) {
    // Blank text is dropped before the URL is made absolute, so a whitespace-only avatar counts as
    // no avatar.
    const auto trimmed = trimmedOrNone(url);
    return trimmed ? std::optional(client._absoluteApiUrl(*trimmed)) : std::nullopt;
}

}  // namespace

// Asks the group state's name memory first and falls back to the map in _reading; none when
// neither holds the user. _rememberUserDisplayName fills both.
std::optional<QString> ApiSocialRepository::knownUserDisplayName(const QString& userId) const {
    if (const QString* name = _groupState->displayNames.find(userId.trimmed())) {
        return *name;
    }
    const auto known = _reading._knownDisplayNames.constFind(userId);
    return known == _reading._knownDisplayNames.constEnd() ? std::nullopt : std::optional(*known);
}

QString ApiSocialRepository::_groupSnapshotKey() const {
    return _collections->snapshotKey(model::SocialCollection::groups);
}

// Corrects a copy of the row, lets the collections parse it, then stores name and avatar through
// _rememberGroupMeta. Reading a row can therefore notify listeners. The caller's row stays as it
// was, and fields goes on reading that untouched row while the edits go into the copy.
model::GroupSummary ApiSocialRepository::_groupFromJson(const Json& row) {
    const model::RecordFields fields(row, "group summary");
    requireOptionalTypes(fields);
    Json normalized = row;
    // Any number of members counts, 3000.0 as 3000.
    if (const Json* maxMembers = fields.find("maxMembers"); maxMembers && maxMembers->is_number_float()) {
        // Fractions are cut, not rounded: 3000.7 also becomes 3000. Integers skip this branch
        // unchanged.
        normalized["maxMembers"] = model::truncateTowardZero(maxMembers->get<double>());
    }
    // Only JSON true asks for approval.
    if (const Json* approval = fields.find("joinRequiresApproval"); approval && !approval->is_boolean()) {
        // Erased rather than set to false, so a 1 or "true" reads as if the key had not been sent.
        normalized.erase("joinRequiresApproval");
    }
    const auto avatarUrl = normalizedAvatar(*_client, fields.optionalText("avatarUrl"));
    // The key is written in both cases, so the parser sees an absolute URL or null and not the
    // text as it arrived.
    normalized["avatarUrl"] = avatarUrl ? Json(avatarUrl->toStdString()) : Json(nullptr);
    model::GroupSummary group = _collections->readGroupSummary(normalized);
    // Comes after the parse, so a row whose parse throws leaves the remembered name and avatar
    // alone.
    _rememberGroupMeta(fields.optionalText("id"), avatarUrl, group.name());
    return group;
}

// Merges what a row says with what is already held. A blank field keeps the held value: with
// "Chess" and avatar X held, a blank name and avatar Y leave "Chess" and Y. A name or avatar can
// thus be replaced here but not erased.
void ApiSocialRepository::_rememberGroupMeta(std::optional<QString> groupId, std::optional<QString> avatarUrl,
                                             std::optional<QString> name) {
    const auto id = trimmedOrNone(groupId);
    if (!id) {
        return;
    }
    auto& memory = _groupState->groupMeta;
    // Points into the memory itself, so it is used only before put changes that memory.
    const GroupMeta* held = memory.find(*id);
    GroupMeta next;
    next.name = trimmedOrNone(name);
    if (!next.name && held) {
        next.name = held->name;
    }
    next.avatarUrl = normalizedAvatar(*_client, avatarUrl);
    if (!next.avatarUrl && held) {
        next.avatarUrl = held->avatarUrl;
    }
    // Equal values end here, so rereading unchanged rows does not wake listeners.
    if (held && *held == next) {
        return;
    }
    memory.put(*id, std::move(next));
    // The value is stored even after disposal; only the notice is held back.
    if (!_disposed && !isDisposed()) {
        notifyEntityChanged();
    }
}

// Writes the name to both places knownUserDisplayName reads. A blank id or name is ignored, so a
// known name is not overwritten by an empty one.
void ApiSocialRepository::_rememberUserDisplayName(std::optional<QString> userId,
                                                   std::optional<QString> displayName) {
    const auto id = trimmedOrNone(userId);
    const auto name = trimmedOrNone(displayName);
    if (!id || !name) {
        return;
    }
    auto& memory = _groupState->displayNames;
    if (const QString* held = memory.find(*id); held && *held == *name) {
        return;
    }
    // put reports the ids it dropped to make its change; they leave the second map too, or the
    // fallback lookup would go on answering for them.
    for (const QString& dropped : memory.put(*id, *name)) {
        _reading._knownDisplayNames.remove(dropped);
    }
    _reading._knownDisplayNames.insert(*id, *name);
    if (!_disposed && !isDisposed()) {
        notifyEntityChanged();
    }
}

// Fetches the caller's access and, for a known chat, carries the muted flag over to whether the
// chat can be written to. The local client pointer keeps the client alive while the call is
// suspended.
QCoro::Task<model::GroupAccess> ApiSocialRepository::groupAccess(QString groupId) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupAccess(groupId);
    model::GroupAccess access = co_await std::move(request);
    // Must come before any member is touched: once life has expired, this object may be gone.
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireGroupRevision(revision);
    if (access.groupId() != groupId) {
        mismatch("群组权限响应不匹配");
    }
    for (const Json& row : _collections->state()._groupRows) {
        // Only a held row with another chat id contradicts the answer; a group with no row here
        // passes.
        if (model::textOf(row, "id") == groupId && model::textOf(row, "chatId") != access.chatId()) {
            mismatch("群组会话响应不匹配");
        }
    }
    // A chat not yet known gets no writable state and causes no notice.
    if (_collections->state()._knownChats.contains(access.chatId())) {
        _setChatWritable(access.chatId(), !access.muted());
        notifyRepo();
    }
    co_return access;
}

// Repeats groupAccess up to three times when a group change overtook the read. With the revision
// at 7 before the attempt and 8 when a 409 arrives, it reads again; with 7 both times, the 409 is
// passed on.
QCoro::Task<model::GroupAccess> ApiSocialRepository::_groupAccessAfterJoin(QString groupId) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        // Taken anew for each attempt, so a retry is measured against the latest revision.
        const qint64 revision = _groupRevisionCounter;
        const std::weak_ptr<int> life = _life;
        try {
            auto reading = groupAccess(groupId);
            co_return co_await std::move(reading);
        } catch (const api::ApiException& failure) {
            // life is tested before the counter on purpose: the short circuit avoids reading a
            // member of a destroyed repository.
            if (failure.statusCode() != 409 || attempt == kAttempts || life.expired() ||
                _groupRevisionCounter == revision) {
                throw;
            }
        }
    }
}

// Returns a page only if the whole of it passes: one member in the wrong state rejects every item.
QCoro::Task<repository::ProfilePage<model::GroupMember>> ApiSocialRepository::groupMembers(
    QString groupId, std::optional<QString> query, bool banned, std::optional<QString> cursor) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupMembers(groupId, banned, query.value_or(QString()), cursor);
    const api::ApiPage<Json> page = co_await std::move(request);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireGroupRevision(revision);
    _validatePage(page);
    QStringList ids;
    for (const Json& item : page.items) {
        // A missing id becomes an empty string, which keeps one entry per item for the page check.
        ids << model::textOf(item, "id").value_or(QString());
    }
    _validatePublicPage(ids, page.nextCursor, cursor);
    repository::ProfilePage<model::GroupMember> members;
    members.nextCursor = page.nextCursor;
    for (Json item : page.items) {
        const auto avatarUrl = normalizedAvatar(*_client, model::textOf(item, "avatarUrl"));
        item["avatarUrl"] = avatarUrl ? Json(avatarUrl->toStdString()) : Json(nullptr);
        model::GroupMember member = model::GroupMember::fromJson(item);
        // The banned list asks only for the banned flag, so an inactive banned member fits there.
        // The ordinary list needs active and not banned; someone neither active nor banned fits
        // neither list.
        const bool fits = banned ? member.banned() : member.active() && !member.banned();
        if (!fits) {
            mismatch("群成员列表状态不匹配");
        }
        members.items.push_back(std::move(member));
    }
    co_return members;
}

// Text starting with @ is looked up as a handle; anything else is taken as a group id.
QCoro::Task<model::GroupSummary> ApiSocialRepository::previewGroup(QString idOrHandle) {
    _requireActive();
    if (idOrHandle.startsWith(u'@')) {
        auto byHandle = groupByHandle(idOrHandle);
        co_return co_await std::move(byHandle);
    }
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->previewGroup(idOrHandle);
    const Json answer = co_await std::move(request);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requireActive();
    // Compared before _groupFromJson, so the name and avatar of a wrong group are not remembered.
    if (model::textOf(answer, "id") != idOrHandle) {
        mismatch("群组预览响应不匹配");
    }
    co_return _groupFromJson(answer);
}

// Passes the server's JSON through unread. No member is used after the wait, so no life check is
// needed.
QCoro::Task<Json> ApiSocialRepository::groupDiscovery(QString query, std::optional<QString> cursor) {
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupDiscovery(std::move(query), std::move(cursor));
    co_return co_await std::move(request);
}

// Sends the switch and drops the answer. Rows and group revision stay as they are, so reads
// already under way remain valid.
QCoro::Task<void> ApiSocialRepository::groupListing(QString groupId, std::optional<bool> enabled) {
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupListing(std::move(groupId), enabled);
    co_await std::move(request);
}

}  // namespace corvena::repository::server
