// How an account comes into a group: joining a public group, accepting an
// invitation, asking to join and withdrawing the request, reviewing others'
// requests, creating a group, and the invitations managers issue, list and
// revoke. Every answer is compared with what was asked before anything is
// stored.

#include "core/api/guards/page_rules.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/records/client_records.h"
#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"

namespace corvena::repository::server {

namespace {

// The compact JSON of ["group", name, description, visibility, null].
QString creationSignature(const QString& name, const QString& description, const QString& visibility) {
    // JSON quoting keeps the field borders apart: name "a" with description "b,c" and name "a,b"
    // with description "c" give different signatures, which plain joining with commas would not.
    const Json signature = Json::array(
        {"group", name.toStdString(), description.toStdString(), visibility.toStdString(), nullptr});
    return QString::fromStdString(signature.dump());
}

// Tells whether a failure is an ApiException with a status from 400 to 499. A 404 gives true; a
// 502, or any other kind of exception, gives false. An exception_ptr can only be examined by
// throwing it again, hence the try block.
bool refusedByClient(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        return refusal.statusCode() >= 400 && refusal.statusCode() <= 499;
    } catch (...) {
        return false;
    }
}

}  // namespace

// --- Joining -------------------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::joinGroup(QString groupId) {
    _requireActive();
    // A weak reference does not keep the repository alive; it only tells, after a wait, whether it
    // is still there. Every use of a member after a co_await depends on that check coming first.
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    try {
        auto joining = client->joinGroup(groupId);
        const Json group = co_await std::move(joining);
        // The order matters: life is tested first, because the other two tests read the
        // repository. This early end counts as success to the caller, while the later checks in
        // this method end it with an error.
        if (life.expired() || _disposed || isDisposed()) {
            co_return;  // the account is gone; nothing to store
        }
        if (model::textOf(group, "id") != groupId) {
            mismatch("加入响应的群组不匹配");
        }
        // The converted group is not used here. The call stands ahead of the list changes, so a
        // row that fails to convert leaves the lists as they were.
        _groupFromJson(group);
        auto reading = _groupAccessAfterJoin(groupId);
        const model::GroupAccess access = co_await std::move(reading);
        requireAlive(life);
        // Two separate answers must name the same chat before that chat is fetched. A join answer
        // without chatId fails as well.
        if (model::textOf(group, "chatId") != access.chatId()) {
            mismatch("加入响应的会话不匹配");
        }
        auto fetching = client->chat(access.chatId());
        Json chat = co_await std::move(fetching);
        requireAlive(life);
        _requireActive();
        if (model::textOf(chat, "id") != access.chatId() ||
            model::textOf(chat, "kind") != QStringLiteral("group")) {
            mismatch("加入后的会话状态不匹配");
        }
        // The chat row is corrected before it is stored, so a member who is muted on joining does
        // not get a chat marked as writable.
        if (access.muted()) {
            chat["canWrite"] = false;
        }
        _reader->_chatFromJson(chat);
        _markChatKnown(access.chatId());
        _replaceChatRow(access.chatId(), chat, true);
        auto& groups = _collections->state()._groupRows;
        // Removing before inserting keeps one row per group and moves the joined one to the front:
        // joining b with rows a, b, c gives b, a, c.
        std::erase_if(groups, [&groupId](const Json& row) { return model::textOf(row, "id") == groupId; });
        groups.insert(groups.begin(), group);
        _raiseChatListVersion();
        // The messages are loaded before the success notification, so listeners told of the join
        // find the chat already filled.
        auto loading = loadMessages(access.chatId());
        co_await std::move(loading);
        requireAlive(life);
        notifyRepo();
    } catch (...) {
        // Listeners are told on failure too, because part of the work may be stored already: if
        // only the message load fails, the group and chat rows are in place. The caller still
        // receives the error.
        if (!life.expired()) {
            notifyRepo();
        }
        throw;
    }
}

// Joins through an invitation and returns the group's id. Unlike joinGroup it puts no rows into
// the lists itself; it checks the answer and then has the collections reload.
QCoro::Task<QString> ApiSocialRepository::acceptGroupInvite(QString token) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto accepting = client->acceptGroupInvite(token.trimmed());
    const Json group = co_await std::move(accepting);
    requireAlive(life);
    _requireActive();
    // The token does not say which group it belongs to, so the id comes from the answer and is
    // then used for the access read.
    const QString groupId = _groupFromJson(group).id();
    auto reading = _groupAccessAfterJoin(groupId);
    const model::GroupAccess access = co_await std::move(reading);
    requireAlive(life);
    _requireActive();
    // The access read is a second source for the chat id; the two must agree before the lists are
    // reloaded.
    if (model::textOf(group, "chatId") != access.chatId()) {
        mismatch("邀请群会话不匹配");
    }
    // A load that starts after the join: one already running was answered
    // without the group and would put back a list that lacks it.
    auto reloading = _collections->refreshAfterChange();
    co_await std::move(reloading);
    requireAlive(life);
    _requireActive();
    co_return groupId;
}

// --- Invitations ---------------------------------------------------------------------------

QCoro::Task<model::GroupInvitePreview> ApiSocialRepository::previewGroupInvite(QString token) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->previewGroupInvite(token.trimmed());
    model::GroupInvitePreview preview = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // An invitation without an invitee is open and passes for any account. One that names an
    // invitee passes only if that is this account.
    if (preview.invite().inviteeId() && *preview.invite().inviteeId() != _user.id()) {
        mismatch("邀请接收者不匹配");
    }
    co_return preview;
}

QCoro::Task<model::GroupInvite> ApiSocialRepository::revokeGroupInvite(QString groupId, QString inviteId) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->revokeGroupInvite(groupId, inviteId);
    model::GroupInvite invite = co_await std::move(request);
    requireAlive(life);
    // If a role change or an ownership transfer finished during the wait, the call ends with 409
    // here, even though the server may already have revoked the invitation.
    _requireGroupRevision(revision);
    // Matching ids are not enough: an answer that still says "pending" is refused, so the caller
    // never takes the link as withdrawn while it works.
    if (invite.id() != inviteId || invite.groupId() != groupId || invite.status() != u"revoked") {
        mismatch("撤回响应不匹配");
    }
    co_return invite;
}

QCoro::Task<repository::ProfilePage<model::GroupInvite>> ApiSocialRepository::groupInvites(
    QString groupId, std::optional<QString> cursor) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupInvites(groupId, cursor);
    const api::ApiPage<Json> page = co_await std::move(request);
    requireAlive(life);
    _requireGroupRevision(revision);
    _validatePage(page);
    repository::ProfilePage<model::GroupInvite> invites;
    QStringList ids;
    for (const Json& item : page.items) {
        // Rows are converted first, and the ids for the page check come from the converted
        // records, so a row that cannot be read fails the whole page.
        invites.items.push_back(model::GroupInvite::fromJson(item));
        ids << invites.items.back().id();
    }
    // The cursor that was used is passed along with the next one, so the check can relate the new
    // page to the request that led to it.
    _validatePublicPage(ids, page.nextCursor, cursor);
    // One invitation of another group rejects the whole page; no partial list is returned.
    for (const auto& invite : invites.items) {
        if (invite.groupId() != groupId) {
            mismatch("邀请群组不匹配");
        }
    }
    invites.nextCursor = page.nextCursor;
    co_return invites;
}

// --- Join requests -------------------------------------------------------------------------

QCoro::Task<std::optional<model::GroupJoinRequest>> ApiSocialRepository::createGroupJoinRequest(
    QString groupId, QString token) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    const QString trimmed = token.trimmed();
    auto request =
        client->createGroupJoinRequest(groupId, trimmed.isEmpty() ? std::nullopt : std::optional(trimmed));
    model::GroupJoinRequest created = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // The new request must belong to this account and still be waiting. An answer with any other
    // status, such as "accepted", is refused.
    if (created.groupId() != groupId || created.requesterId() != _user.id() ||
        created.status() != u"pending") {
        mismatch("申请响应不匹配");
    }
    co_return created;
}

QCoro::Task<model::GroupJoinRequest> ApiSocialRepository::cancelGroupJoinRequest(QString groupId,
                                                                                 QString requestId) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->cancelGroupJoinRequest(groupId, requestId);
    model::GroupJoinRequest cancelled = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // All four facts must hold, the requester included, so that another account's cancelled
    // request is not taken for this one.
    if (cancelled.id() != requestId || cancelled.groupId() != groupId ||
        cancelled.requesterId() != _user.id() || cancelled.status() != u"cancelled") {
        mismatch("取消申请响应不匹配");
    }
    co_return cancelled;
}

QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> ApiSocialRepository::myGroupJoinRequests(
    std::optional<QString> cursor) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->myGroupJoinRequests(cursor);
    api::ApiPage<Json> page = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // No group is given, because an account's own requests may spread over many groups; instead
    // each row must name this account as requester. For the same reason no group revision is
    // checked.
    auto reading = _admissionRequests(std::move(page), cursor, std::nullopt, true);
    co_return co_await std::move(reading);
}

QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> ApiSocialRepository::groupJoinRequests(
    QString groupId, std::optional<QString> cursor) {
    _requireActive();
    const qint64 revision = _groupRevisionCounter;
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->groupJoinRequests(groupId, cursor);
    api::ApiPage<Json> page = co_await std::move(request);
    requireAlive(life);
    _requireGroupRevision(revision);
    // The opposite scope to myGroupJoinRequests: rows must belong to this group, and the
    // requesters may be anyone.
    auto reading = _admissionRequests(std::move(page), cursor, groupId, false);
    co_return co_await std::move(reading);
}

// Turns a raw page into join requests for both listings. The page and the filters are taken by
// value, so they live in the coroutine's own frame and do not depend on the caller's variables.
QCoro::Task<repository::ProfilePage<model::GroupJoinRequest>> ApiSocialRepository::_admissionRequests(
    api::ApiPage<Json> page, std::optional<QString> usedCursor, std::optional<QString> groupId, bool own) {
    _validatePage(page);
    repository::ProfilePage<model::GroupJoinRequest> requests;
    QStringList ids;
    for (const Json& item : page.items) {
        requests.items.push_back(model::GroupJoinRequest::fromJson(item));
        ids << requests.items.back().id();
    }
    _validatePublicPage(ids, page.nextCursor, usedCursor);
    for (const auto& request : requests.items) {
        // Each filter applies only when it is set. With groupId "g1" and own false, a row of "g2"
        // fails whoever asked; with no group and own true, only the requester counts.
        if ((groupId && request.groupId() != *groupId) || (own && request.requesterId() != _user.id())) {
            mismatch("申请作用域不匹配");
        }
    }
    requests.nextCursor = page.nextCursor;
    co_return requests;
}

QCoro::Task<model::GroupJoinRequest> ApiSocialRepository::reviewGroupJoinRequest(QString groupId,
                                                                                 QString requestId,
                                                                                 bool accept) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->reviewGroupJoinRequest(groupId, requestId, accept);
    model::GroupJoinRequest reviewed = co_await std::move(request);
    requireAlive(life);
    _requireActive();
    // The expected status follows the decision: accept needs "accepted", a refusal needs
    // "declined". Any other status is an error, even when the ids match.
    if (reviewed.id() != requestId || reviewed.groupId() != groupId ||
        reviewed.status() != (accept ? u"accepted" : u"declined")) {
        mismatch("审核响应不匹配");
    }
    // Re-reads the reviewer's own access, and with it whether the group chat is writable.
    auto reading = _groupAccessAfterJoin(groupId);
    co_await std::move(reading);
    requireAlive(life);
    _requireActive();
    if (accept) {
        // A new member: the group's row (its member count) is read again, by a
        // load that starts after the review, and the group's screens reload.
        try {
            auto reloading = _collections->refreshAfterChange();
            co_await std::move(reloading);
        } catch (const std::exception&) {
            // The review stands; the rows catch up at the next load.
        }
        // These checks stand after the try block on purpose: inside it, the catch for
        // std::exception could swallow the error that ends the call for a closed repository.
        requireAlive(life);
        _requireActive();
        // Raised only for an accepted request, since declining adds no member. Calls that saved
        // the earlier revision, such as a running groupJoinRequests, then end with 409.
        ++_groupRevisionCounter;
        notifyRepo();
    }
    co_return reviewed;
}

// --- Creation ------------------------------------------------------------------------------

QCoro::Task<model::GroupSummary> ApiSocialRepository::createGroup(QString name, QString description,
                                                                  QString visibility) {
    _requireActive();
    // Trimming comes before the signature is built, so " Team " and "Team" count as the same
    // creation.
    name = name.trimmed();
    description = description.trimmed();
    // The two lengths use different units: the name is measured in UTF-16 units, the description
    // in code points. An emoji outside the basic plane takes 2 of the 80 but only 1 of the 100. An
    // empty description is allowed.
    if (name.isEmpty() || name.size() > 80 || description.toUcs4().size() > 100 ||
        (visibility != u"public" && visibility != u"private")) {
        throw std::invalid_argument("群组参数无效");
    }
    const QString signature = creationSignature(name, description, visibility);
    // The shared state is held by pointer because the detached run still needs it to clear its
    // entry after the repository may be gone.
    const std::shared_ptr<GroupPartState> state = _groupState;
    // Looking up an unknown signature inserts an empty pointer, which the branch below fills. A
    // second call with the same values while the first is running finds the flight and sends no
    // request of its own.
    auto flight = state->creations[signature];
    if (!flight) {
        flight = std::make_shared<api::AsyncResult<model::GroupSummary>>();
        // Stored before the run starts, because a QCoro task begins executing at the call and the
        // run looks for its own entry when it ends.
        state->creations[signature] = flight;
        // The lambda captures nothing and receives all it needs as parameters. These are copied
        // into the coroutine frame, whereas captures would die with the lambda when this block
        // ends.
        const auto run =
            [](ApiSocialRepository* self, std::shared_ptr<GroupPartState> state, QString signature,
               QString name, QString description, QString visibility,
               std::shared_ptr<api::AsyncResult<model::GroupSummary>> flight) -> QCoro::Task<void> {
            std::optional<model::GroupSummary> created;
            std::exception_ptr failure;
            try {
                auto creating = self->_createGroup(signature, name, description, visibility);
                created.emplace(co_await std::move(creating));
            } catch (...) {
                failure = std::current_exception();
            }
            // The entry is removed before the result is published, so a waiter that tries again at
            // once starts a new creation instead of meeting the finished one. The comparison
            // leaves an entry alone if another flight has taken its place.
            if (const auto held = state->creations.find(signature);
                held != state->creations.end() && held->second == flight) {
                state->creations.erase(held);
            }
            failure ? flight->setError(failure) : flight->setValue(std::move(*created));
        };
        _detached.run(run(this, state, signature, name, description, visibility, flight),
                      QStringLiteral("group creation"));
    }
    // The first caller waits on the flight just as later ones do, so all of them receive the same
    // group or the same error.
    auto waiting = api::AsyncResult<model::GroupSummary>::wait(flight);
    co_return co_await waiting;
}

QCoro::Task<model::GroupSummary> ApiSocialRepository::_createGroup(QString signature, QString name,
                                                                   QString description, QString visibility) {
    const std::weak_ptr<int> life = _life;
    const std::shared_ptr<GroupPartState> state = _groupState;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    // A reference into the shared state, which the local pointer above keeps alive; it stays valid
    // in the catch block even if the repository is gone.
    auto& keys = state->creationKeys;
    // A key left by an earlier attempt is used again. If that attempt timed out after the server
    // had created the group, the repeat carries the same key and can be recognised as the same
    // request.
    if (!keys.contains(signature)) {
        keys[signature] =
            api::createIdempotencyKey(QStringLiteral("group"), *_options.clock, _options.random);
    }
    const QString key = keys[signature];
    try {
        auto creating = client->createGroup(name, description, visibility, key);
        Json group = co_await std::move(creating);
        requireAlive(life);
        const QString ownerId = model::textOf(group, "ownerId").value_or(QString());
        // A role is filled in only when the answer names this account as owner and myRole is
        // missing or null; a role the server did send is kept.
        if (ownerId == _user.id() && (!group.contains("myRole") || group.at("myRole").is_null())) {
            group["myRole"] = "owner";
        }
        const model::GroupSummary summary = _groupFromJson(group);
        // A missing description counts as empty, so a group created without one passes whether the
        // server leaves the field out or sends an empty text.
        const auto sentDescription = model::textOf(group, "description").value_or(QString());
        if (summary.name() != name || sentDescription != description ||
            model::textOf(group, "visibility") != visibility || ownerId != _user.id()) {
            mismatch("创建响应的群组信息不匹配");
        }
        const QString chatId = model::textOf(group, "chatId").value_or(QString());
        // The chat row is built locally from the checked answer instead of being fetched as in
        // joinGroup. Its time comes from the repository's clock, in UTC with milliseconds.
        const Json chat = {
            {"id", chatId.toStdString()},
            {"title", name.toStdString()},
            {"kind", "group"},
            {"updatedAt", _options.clock->now().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
        // The result is not used; the call runs before the lists change, so a failure here leaves
        // both row lists as they were.
        _reader->_chatFromJson(chat);
        _requireActive();
        auto& groups = _collections->state()._groupRows;
        // A repeated creation can return a group that is already listed, so an old row with the
        // same id goes before the new one is put in front.
        std::erase_if(groups,
                      [&summary](const Json& row) { return model::textOf(row, "id") == summary.id(); });
        groups.insert(groups.begin(), group);
        _replaceChatRow(chatId, chat, true);
        _markChatKnown(chatId);
        _raiseChatListVersion();
        // The key is spent once the group is stored. A later creation with the same name,
        // description and visibility then gets a new key and counts as a separate group.
        keys.erase(signature);
        notifyRepo();
        co_return _groupFromJson(group);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // After a refusal with a 4xx status the next attempt gets a new key. After other failures,
        // such as a lost connection or a 5xx, the outcome on the server is unknown, so the key is
        // kept for the repeat.
        if (refusedByClient(failure)) {
            keys.erase(signature);
        }
        // Clearing the key above needs only the shared state, but notifying needs the repository
        // itself, hence the check here.
        if (!life.expired()) {
            notifyRepo();
        }
        throw;
    }
}

}  // namespace corvena::repository::server
