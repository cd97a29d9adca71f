// The rest of group administration: member permissions and slow mode, the
// group profile, paid capacity expansion, clearing the group's messages,
// leaving and dissolving. Answers are compared with the request before the
// group and chat rows change.
#include "core/api/guards/repository_guards.h"
#include "core/api/media/media_upload_entry_points.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"

namespace corvena::repository::server {

namespace {

constexpr const char* kExpansionKeyPrefix = "group-expand";

// One expansion intent: the same group grown to the same size.
QString expansionIdentity(const QString& groupId, std::int64_t size) {
    return groupId + u':' + QString::number(size);
}

// A refusal that settles the intent: the server will not take the same key
// differently later, so the next attempt is a new intent.
bool settlesIntent(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        const int status = refusal.statusCode();
        return status >= 400 && status <= 499 && status != 408 && status != 429;
    } catch (...) {
        return false;
    }
}

}  // namespace

QCoro::Task<model::GroupAccess> ApiSocialRepository::setGroupMemberPermissions(
    QString groupId, model::GroupMemberPermissions permissions, std::int64_t slowModeSeconds) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->setGroupMemberPermissions(groupId, permissions, slowModeSeconds);
    const Json answer = co_await std::move(request);
    requireAlive(life);
    const model::GroupAccess access = model::GroupAccess::fromJson(answer);
    _requireActive();
    if (access.groupId() != groupId || access.slowModeSeconds() != slowModeSeconds ||
        access.memberPermissions().toJson() != permissions.toJson()) {
        mismatch("成员权限响应不匹配");
    }
    if (_groupRevisionCounter != revision) {
        // Another change overtook this one: what holds now is read afresh.
        auto reading = groupAccess(groupId);
        co_return co_await std::move(reading);
    }
    ++_groupRevisionCounter;
    notifyRepo();
    co_return access;
}

QCoro::Task<void> ApiSocialRepository::updateGroupProfile(QString groupId,
                                                          std::optional<AttachmentDraft> avatar, QString name,
                                                          QString description, GroupProfileOptions options) {
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    api::GroupProfileUpdate update;
    update.name = name;
    // A null description leaves the stored one as it is (the editor sends it
    // only when edited, so a long one is never cut); an empty one clears it.
    if (!description.isNull()) {
        update.description = description;
    }
    update.visibility = options.visibility;
    update.handle = options.handle;
    update.joinRequiresApproval = options.joinRequiresApproval;
    update.restrictMemberDirectMessages = options.restrictMemberDirectMessages;
    update.restrictMemberProfiles = options.restrictMemberProfiles;
    if (avatar) {
        auto uploading = _uploadSocialImage(std::move(*avatar), QStringLiteral("avatar"));
        const model::SocialImage image = co_await std::move(uploading);
        requireAlive(life);
        update.imageId = image.id;
    }
    auto request = client->updateGroupProfile(groupId, std::move(update));
    const Json group = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // An answer about another group must not replace this group's row.
    if (model::textOf(group, "id") != groupId) {
        mismatch("群组资料响应不匹配");
    }
    auto& rows = _collections->state()._groupRows;
    std::erase_if(rows, [&groupId](const Json& row) { return model::textOf(row, "id") == groupId; });
    rows.push_back(group);
    ++_groupRevisionCounter;
    auto reloading = _collections->refreshAfterChange();
    co_await std::move(reloading);
}

QCoro::Task<model::GroupSummary> ApiSocialRepository::expandGroup(QString groupId, std::int64_t size) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    const QString prefix = QString::fromUtf8(kExpansionKeyPrefix);
    const QString identity = expansionIdentity(groupId, size);
    auto keying = _durableIdempotencyKey(prefix, identity);
    const QString key = co_await std::move(keying);
    requireAlive(life);
    Json answer;
    try {
        auto request = client->expandGroup(groupId, size, key);
        answer = co_await std::move(request);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!life.expired() && settlesIntent(failure)) {
            _durableKeys.clear(prefix, identity);
        }
        throw;
    }
    requireAlive(life);
    // The server has answered this intent; a later expansion is a new one.
    auto forgetting = _clearDurableIdempotencyKey(prefix, identity);
    co_await std::move(forgetting);
    if (const auto answered = answer.find("groupId");
        answered != answer.end() && !answered->is_null() && model::textOf(answer, "groupId") != groupId) {
        mismatch("群组扩容响应不匹配");
    }
    auto reloading = _collections->refreshAfterChange();
    co_await std::move(reloading);
    requireAlive(life);
    _requireActive();
    for (const Json& row : _collections->state()._groupRows) {
        if (model::textOf(row, "id") == groupId) {
            co_return _groupFromJson(row);
        }
    }
    mismatch("群组扩容后信息未同步");
}

QCoro::Task<std::vector<GroupExpansionOption>> ApiSocialRepository::groupExpansionOptions(QString groupId) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupExpansionOptions(groupId);
    const std::vector<Json> items = co_await std::move(request);
    requireAlive(life);
    std::vector<GroupExpansionOption> options;
    for (const Json& item : items) {
        const auto size = item.find("size");
        const auto cost = item.find("costCoins");
        if (size == item.end() || cost == item.end() || !size->is_number() || !cost->is_number()) {
            mismatch("群扩容档位响应无效");
        }
        GroupExpansionOption option;
        option.size = model::truncateTowardZero(size->get<double>());
        option.costCoins = model::truncateTowardZero(cost->get<double>());
        if (option.size < 1 || option.costCoins < 0) {
            mismatch("群扩容档位响应无效");
        }
        options.push_back(option);
    }
    if (options.empty()) {
        mismatch("暂无可用扩容档位");
    }
    co_return options;
}

QCoro::Task<void> ApiSocialRepository::clearGroupMessages(QString groupId) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->clearGroupMessages(groupId);
    const Json chat = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // The answer must be this group's chat: clearing another chat's history
    // here would hide messages the user never asked to clear.
    const auto chatId = model::textOf(chat, "id");
    bool ofGroup = false;
    for (const Json& row : _collections->state()._groupRows) {
        if (model::textOf(row, "id") == groupId) {
            ofGroup = chatId && model::textOf(row, "chatId") == chatId;
        }
    }
    if (!ofGroup || model::textOf(chat, "kind") != QStringLiteral("group")) {
        mismatch("清空群消息响应不匹配");
    }
    _reader->_chatFromJson(chat);
    _replaceChatRow(*chatId, chat, false);
    notifyRepo();
}

QCoro::Task<void> ApiSocialRepository::leaveManagedGroup(QString groupId, QString chatId, bool dissolve) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    if (dissolve) {
        auto request = client->dissolveGroup(groupId);
        co_await std::move(request);
    } else {
        auto request = client->leaveReportedGroup(groupId);
        co_await std::move(request);
    }
    requireAlive(life);
    _requireActive();
    _revokeChat(chatId);
    auto& rows = _collections->state()._groupRows;
    std::erase_if(rows, [&groupId](const Json& row) { return model::textOf(row, "id") == groupId; });
    ++_groupRevisionCounter;
    notifyRepo();
}

}  // namespace corvena::repository::server
