// Groups of signed-in repositories against the local test server: a group
// created, joined by invitation, by request and directly by other accounts,
// administered (permissions, profile, paid expansion with its kept key,
// clearing, leaving, dissolving), and every mismatching answer refused by its
// exact text before it changes anything.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <tuple>

#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using Repository = repository::server::ApiSocialRepository;

const QString kGroupName = QStringLiteral("胶片冲洗小组");
// A well-formed id that belongs to no group, chat or user created here. It is a `std::string`
// because it goes straight into JSON bodies.
const std::string kOtherId = "9b1c0a52-4a4f-4c39-9d55-2f0b1d5e0030";

class GroupServerTest : public ApiServerTest {
protected:
    // Members are destroyed in reverse order, so `repo` ends before the `preferences` it was
    // constructed with. Keep that order when adding fields.
    struct Account {
        QString id;
        QString handle;
        QString name;
        std::unique_ptr<PreferencesStore> preferences;
        std::unique_ptr<Repository> repo;
    };

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        for (auto* account : {&owner, &ann, &ben}) {
            // The user is created first because `signIn` needs its id for the session. Each
            // account gets its own preferences file, named after the handle, which the restart
            // test opens a second time.
            account->id = server->state().addUser(account->handle, account->name).id;
            account->preferences = std::make_unique<PreferencesStore>(
                folder.filePath(account->handle + QStringLiteral(".json")));
            signIn(*account);
        }
    }

    void TearDown() override {
        // The repositories are destroyed before the base class tears down, so none of them is
        // still talking to the server at that point.
        for (auto* account : {&owner, &ann, &ben}) {
            account->repo.reset();
        }
        ApiServerTest::TearDown();
    }

    // A new repository of the account, realtime connected and loaded.
    void signIn(Account& account) {
        // The old repository goes first, so two never work on the same preferences store. Each
        // sign-in then opens a new session with its own token.
        account.repo.reset();
        auto client = api::RuvexApiClient::create(server->state().createSession(account.id).token,
                                                  server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        // All three repositories and their realtime links share one set of timers.
        settings.timers = timers;
        settings.realtime.timers = timers;
        account.repo = std::make_unique<Repository>(
            client, api::ApiUser(api::ApiUser::Fields{account.id, account.handle, account.name}),
            *account.preferences, settings);
        // The link has to be up before a test acts, because `heard` relies on its news. A failed
        // assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(waitUntil(
            [&] { return account.repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        run(account.repo->loadFuture());
    }

    // A public group of the owner that ann has joined; the owner has heard of the join.
    model::GroupSummary sharedGroup() {
        const auto group = run(
            owner.repo->createGroup(kGroupName, QStringLiteral("周末一起冲洗"), QStringLiteral("public")));
        // The revision is sampled before ann joins. Sampled afterwards it might already include
        // the news, and `heard` would then wait for a further change that does not come.
        const qint64 revision = owner.repo->groupRevision();
        run(ann.repo->joinGroup(group.id()));
        heard(owner, revision);
        return group;
    }

    // Waits until the account's realtime link told it of a group change made
    // elsewhere, so that it cannot land in the middle of its next guarded read.
    static void heard(const Account& account, qint64 revisionBefore) {
        // The comparison is strict, so the caller has to take `revisionBefore` ahead of the change
        // it wants to hear about.
        ASSERT_TRUE(waitUntil([&] { return account.repo->groupRevision() > revisionBefore; }));
    }

    std::size_t requestsOf(const QByteArray& method, const QString& path) const {
        const auto records = server->log().withPath(path);
        // The method is compared as well, because one path can serve several. `/v1/groups`, for
        // instance, is both listed with GET and created with POST.
        return std::size_t(std::count_if(records.begin(), records.end(),
                                         [&](const auto& record) { return record.method == method; }));
    }

    // Returns a copy of the stored row, or nothing when the group is absent. Tests therefore use
    // it both to read a row and to check that a group is gone.
    static std::optional<model::GroupSummary> groupOf(const Repository& repo, const QString& id) {
        for (const auto& group : repo.groups()) {
            if (group.id() == id) {
                return group;
            }
        }
        return std::nullopt;
    }

    std::vector<QByteArray> keysSentTo(const QString& path) const {
        std::vector<QByteArray> keys;
        for (const auto& record : server->log().withPath(path)) {
            // A request without the header contributes an empty entry and is not skipped, so a
            // missing key shows up in the comparison and the number of entries equals the number
            // of requests.
            keys.push_back(record.header("idempotency-key").value_or(QByteArray()));
        }
        return keys;
    }

    // The folder, the server pointer and the timers are declared ahead of the accounts, so they
    // outlive them: the preferences are gone before the directory is removed.
    QTemporaryDir folder;
    TestServer* server = nullptr;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    Account owner{{}, QStringLiteral("tester"), QStringLiteral("测试者"), {}, {}};
    Account ann{{}, QStringLiteral("ann"), QStringLiteral("安妮"), {}, {}};
    Account ben{{}, QStringLiteral("ben"), QStringLiteral("本"), {}, {}};
};

TEST_F(GroupServerTest, ReadsGroupRowsAndRemembersNamesAndAvatarsOnce) {
    Repository& repo = *owner.repo;
    const Json plain = {{"id", kOtherId}, {"name", "暗房"}, {"memberCount", 3}};
    // Each read overlays a few fields on the same minimal row, so one expectation covers one field
    // and everything else takes its default.
    const auto read = [&](Json changes) {
        Json row = plain;
        row.update(changes);
        return repo._groupFromJson(row);
    };
    // A whole number written as a floating value is accepted as 3000. A row that leaves the field
    // out gets 2000.
    EXPECT_EQ(read({{"maxMembers", 3000.0}}).maxMembers(), 3000);
    EXPECT_EQ(read(Json::object()).maxMembers(), 2000);
    EXPECT_EQ(read(Json::object()).visibility(), QStringLiteral("public"));
    // This flag is lenient: anything but a real `true` counts as false. The two fields checked
    // with `EXPECT_ANY_THROW` below are strict instead, and a value of the wrong type rejects the
    // whole row.
    EXPECT_FALSE(read({{"joinRequiresApproval", "yes"}}).joinRequiresApproval());
    EXPECT_TRUE(read({{"joinRequiresApproval", true}}).joinRequiresApproval());
    // The limit is 50 characters with the ellipsis included, so 51 letters become 49 and the sign,
    // while exactly 50 stay untouched. The chat preview repeats the shortened text, not the
    // original.
    const auto clamped = read({{"description", std::string(51, 'd')}});
    EXPECT_EQ(clamped.description(), QString(49, u'd') + QStringLiteral("…"));
    EXPECT_EQ(clamped.chat().preview(), clamped.description());
    EXPECT_EQ(read({{"description", std::string(50, 'd')}}).description(), QString(50, u'd'));
    // With no description to show, the preview falls back to a generic label.
    EXPECT_EQ(read(Json::object()).chat().preview(), QStringLiteral("群组"));
    EXPECT_ANY_THROW(read({{"screenShareEnabled", "yes"}}));
    EXPECT_ANY_THROW(read({{"meetingParticipantLimit", "8"}}));

    // The first sighting and each change of name or avatar raise the entity revision; a repeat does not.
    const Json fresh = {{"id", "0b1c0a52-4a4f-4c39-9d55-2f0b1d5e0031"}, {"name", "新组"}, {"memberCount", 1}};
    // `fresh` has an id that the reads above did not use, so its first sighting is counted here.
    // The steps are then +1 for the first row, none for its repeat and +2 in total once the avatar
    // differs.
    qint64 revision = repo.entityRevision();
    repo._groupFromJson(fresh);
    EXPECT_EQ(repo.entityRevision(), revision + 1);
    repo._groupFromJson(fresh);
    EXPECT_EQ(repo.entityRevision(), revision + 1);
    Json renamed = fresh;
    renamed["avatarUrl"] = "/v1/media/images/avatar-1";
    repo._groupFromJson(renamed);
    EXPECT_EQ(repo.entityRevision(), revision + 2);
    // An empty name keeps the remembered one: nothing changed.
    repo._rememberGroupMeta(QString::fromStdString(fresh["id"].get<std::string>()), std::nullopt,
                            QStringLiteral("  "));
    EXPECT_EQ(repo.entityRevision(), revision + 2);

    // Display names: bounded, the oldest goes first.
    repo._rememberUserDisplayName(QStringLiteral("user-0"), QStringLiteral("零"));
    EXPECT_EQ(repo.knownUserDisplayName(QStringLiteral("user-0")), QStringLiteral("零"));
    // With `user-0` this makes 2049 names. The first one has to be gone by the end while the
    // latest is still known, so the memory stays bounded in a long session.
    for (int index = 1; index <= 2048; ++index) {
        repo._rememberUserDisplayName(QStringLiteral("user-%1").arg(index),
                                      QStringLiteral("名%1").arg(index));
    }
    EXPECT_FALSE(repo.knownUserDisplayName(QStringLiteral("user-0")));
    EXPECT_EQ(repo.knownUserDisplayName(QStringLiteral("user-2048")), QStringLiteral("名2048"));
}

// A reload already on its way when ann accepts was answered without the
// group; the accept must not end on that answer, which would drop the group
// it has just stored.
TEST_F(GroupServerTest, AnInviteAcceptedWhileAReloadIsOnItsWayKeepsTheGroup) {
    const auto group =
        run(owner.repo->createGroup(kGroupName, QStringLiteral("周末一起冲洗"), QStringLiteral("public")));
    const auto invite = run(owner.repo->createGroupInvite(group.id(), 86400, false));
    // The fault delays ann's next group list by 600 ms and is used once. The caller id keeps a
    // list request of another account from using it up.
    testserver::FaultRule held;
    held.method = "GET";
    held.pathPattern = QStringLiteral("/v1/groups");
    held.uses = 1;
    held.delay = std::chrono::milliseconds(600);
    held.callerId = ann.id;
    server->addFault(held);
    // The number of list requests is taken before the reload starts. Sign-in may already have
    // listed groups, so only a higher count proves that this reload has reached the server.
    const std::size_t listed = requestsOf("GET", QStringLiteral("/v1/groups"));
    auto reloading = ann.repo->refresh();
    ASSERT_TRUE(waitUntil([&] { return requestsOf("GET", QStringLiteral("/v1/groups")) > listed; }));
    // The invitation is accepted while the old answer is still held. The group has to be there now
    // and again after that answer has arrived, so both moments are checked.
    EXPECT_EQ(run(ann.repo->acceptGroupInvite(invite.token())), group.id());
    EXPECT_TRUE(groupOf(*ann.repo, group.id()));
    run(std::move(reloading));
    EXPECT_TRUE(groupOf(*ann.repo, group.id()));
}

TEST_F(GroupServerTest, CreatesAGroupOnceAndLetsOthersInByInvitationAndRequest) {
    // Two taps on "create": one request, one group, stored first with its chat.
    const qint64 revision = owner.repo->groupRevision();
    // Both calls are started before either is waited for, so they overlap. The first has spaces
    // around its texts, and trimming makes it equal to the second, which then shares its result.
    auto first = owner.repo->createGroup(QStringLiteral("  ") + kGroupName, QStringLiteral("周末一起冲洗 "),
                                         QStringLiteral("public"));
    auto second =
        owner.repo->createGroup(kGroupName, QStringLiteral("周末一起冲洗"), QStringLiteral("public"));
    const auto group = run(std::move(first));
    EXPECT_EQ(run(std::move(second)).id(), group.id());
    EXPECT_EQ(requestsOf("POST", QStringLiteral("/v1/groups")), 1U);
    EXPECT_EQ(owner.repo->groups().front().id(), group.id());
    EXPECT_EQ(owner.repo->groups().front().myRole(), QStringLiteral("owner"));
    EXPECT_EQ(owner.repo->chats().front().id(), group.chat().id());
    // Creating a group oneself does not step the revision, although the group and its chat are
    // already stored at the front of their lists.
    EXPECT_EQ(owner.repo->groupRevision(), revision);

    // Refused before any request.
    for (const auto& [name, description, visibility] : std::vector<std::tuple<QString, QString, QString>>{
             {QString(81, u'名'), {}, QStringLiteral("public")},
             {QStringLiteral("   "), {}, QStringLiteral("public")},
             {kGroupName, QString(101, u'述'), QStringLiteral("public")},
             {kGroupName, {}, QStringLiteral("friends")}}) {
        SCOPED_TRACE(name.size());
        // The limits are 80 characters for the name and 100 for the description, so 81 and 101
        // fail, as do a blank name and an unknown visibility. The exception is
        // `std::invalid_argument`, not an API one, because the call is stopped locally.
        EXPECT_THROW(run(owner.repo->createGroup(name, description, visibility)), std::invalid_argument);
    }
    // 100 emoji are 100 code points, though 200 UTF-16 units.
    QString emoji;
    for (int index = 0; index < 100; ++index) {
        emoji += QString::fromUtf8("📷");
    }
    // Exactly 80 name characters and 100 description characters pass, which shows that both limits
    // are inclusive.
    EXPECT_NO_THROW(run(owner.repo->createGroup(QString(80, u'名'), emoji, QStringLiteral("private"))));

    // An invitation link: previewed and accepted by ann, who then holds the group and its chat.
    const auto invite = run(owner.repo->createGroupInvite(group.id(), 86400, false));
    const auto preview = run(ann.repo->previewGroupInvite(invite.token()));
    EXPECT_EQ(preview.name(), kGroupName);
    // Sampled ahead of the acceptance for the `heard` call below. The owner's next steps should
    // not run while the news of ann's joining is still on its way.
    const qint64 ownerRevision = owner.repo->groupRevision();
    // The leading space imitates a pasted token and has to be trimmed. The call returns the
    // group's id.
    EXPECT_EQ(run(ann.repo->acceptGroupInvite(QStringLiteral(" ") + invite.token())), group.id());
    heard(owner, ownerRevision);
    ASSERT_TRUE(groupOf(*ann.repo, group.id()));
    EXPECT_EQ(groupOf(*ann.repo, group.id())->myRole(), QStringLiteral("member"));
    // The acceptance alone has to make the chat usable: ann has not reloaded anything in between.
    EXPECT_TRUE(ann.repo->isChatValidated(group.chat().id()));
    // The link has been used once and is still listed, so accepting does not consume it. It ends
    // only with the revocation that follows.
    EXPECT_EQ(run(owner.repo->groupInvites(group.id())).items.front().id(), invite.invite().id());
    EXPECT_EQ(run(owner.repo->revokeGroupInvite(group.id(), invite.invite().id())).status(),
              QStringLiteral("revoked"));

    // With approval on, ben asks (an empty token sends an empty body), withdraws and asks again.
    repository::GroupProfileOptions approval;
    approval.joinRequiresApproval = true;
    // The name and description are sent again unchanged, because the call takes the whole profile.
    // Only the approval option is new.
    run(owner.repo->updateGroupProfile(group.id(), std::nullopt, kGroupName, QStringLiteral("周末一起冲洗"),
                                       approval));
    const QString requests = QStringLiteral("/v1/groups/") + group.id() + QStringLiteral("/join-requests");
    const auto asked = run(ben.repo->createGroupJoinRequest(group.id(), QStringLiteral("  ")));
    // The call returns an optional, so it is asserted before its id is used for the withdrawal.
    ASSERT_TRUE(asked);
    EXPECT_EQ(server->log().withPath(requests).back().body, QByteArray("{}"));
    EXPECT_EQ(run(ben.repo->myGroupJoinRequests()).items.front().id(), asked->id());
    EXPECT_EQ(run(ben.repo->cancelGroupJoinRequest(group.id(), asked->id())).status(),
              QStringLiteral("cancelled"));
    // A second request is possible only because the first was cancelled. The owner's list must
    // then lead with the new id, not the withdrawn one.
    const auto again = run(ben.repo->createGroupJoinRequest(group.id(), QString()));
    ASSERT_TRUE(again);
    const auto pending = run(owner.repo->groupJoinRequests(group.id()));
    ASSERT_FALSE(pending.items.empty());
    EXPECT_EQ(pending.items.front().id(), again->id());
    // Sampled before the review, since the check further down expects the acceptance itself to
    // move the revision.
    const qint64 beforeReview = owner.repo->groupRevision();
    EXPECT_EQ(run(owner.repo->reviewGroupJoinRequest(group.id(), again->id(), true)).status(),
              QStringLiteral("accepted"));
    // The role is read from the server's own state, so the acceptance is confirmed independently
    // of what the repositories have stored.
    EXPECT_EQ(server->state().groupRole(*server->state().group(group.id()), ben.id),
              QStringLiteral("member"));
    // A new member moves the group screens' revision: the group page lists them,
    // and the stored group row already counts them.
    EXPECT_GT(owner.repo->groupRevision(), beforeReview);
    ASSERT_TRUE(groupOf(*owner.repo, group.id()));
    // The owner, ann and ben make three members. Comparing with the server's list catches a stored
    // row that was not refreshed, and equally one that was counted up twice.
    EXPECT_EQ(groupOf(*owner.repo, group.id())->memberCount(),
              qint64(server->state().group(group.id())->memberIds.size()));

    // A declined request still re-reads the reviewer's access.
    const QString stranger = server->state().addUser(QStringLiteral("cy"), QStringLiteral("小陈")).id;
    auto& serverGroup = *server->state().group(group.id());
    serverGroup.joinRequests.push_back(testserver::ServerJoinRequest{testserver::ServerState::newId(),
                                                                     stranger,
                                                                     testserver::ServerState::newId(),
                                                                     QStringLiteral("pending"),
                                                                     QDateTime::currentDateTimeUtc(),
                                                                     {},
                                                                     {}});
    const QString access = QStringLiteral("/v1/groups/") + group.id() + QStringLiteral("/access");
    // Counted before the review so that only later reads are compared. The check asks for at least
    // one more, because other parts of the repository may read the same route.
    const std::size_t reads = server->log().withPath(access).size();
    EXPECT_EQ(run(owner.repo->reviewGroupJoinRequest(group.id(), serverGroup.joinRequests.back().id, false))
                  .status(),
              QStringLiteral("declined"));
    EXPECT_GE(server->log().withPath(access).size(), reads + 1);

    // A public group without approval is joined directly: group and chat stored first.
    const auto open =
        run(owner.repo->createGroup(QStringLiteral("公开组"), QString(), QStringLiteral("public")));
    // Both lists must have the joined group and its chat at the front, ahead of the chats ben
    // gained before.
    run(ben.repo->joinGroup(open.id()));
    EXPECT_EQ(ben.repo->groups().front().id(), open.id());
    EXPECT_EQ(ben.repo->chats().front().id(), open.chat().id());
}

TEST_F(GroupServerTest, AdministersPermissionsProfileClearingLeavingAndDissolving) {
    const auto group = sharedGroup();
    const QString groupId = group.id();
    const QString chatId = group.chat().id();

    // Members, and a mute that ann's own access read turns into a read-only chat.
    const auto members = run(owner.repo->groupMembers(groupId));
    // The two members are the owner and ann. With the last argument set, the call asks for banned
    // members, and there are none yet.
    EXPECT_EQ(members.items.size(), 2U);
    EXPECT_TRUE(run(owner.repo->groupMembers(groupId, std::nullopt, true)).items.empty());
    // This establishes that ann could write before the mute. Without it, the later check for a
    // read-only chat could pass for an unrelated reason.
    EXPECT_TRUE(ann.repo->canWriteChat(chatId));
    const qint64 annRevision = ann.repo->groupRevision();
    run(owner.repo->setGroupMuted(groupId, ann.id, true));
    // Ann's read must not start until the news has landed: a change that arrives during an access
    // read makes it fail with 409.
    heard(ann, annRevision);
    EXPECT_TRUE(run(ann.repo->groupAccess(groupId)).muted());
    EXPECT_FALSE(ann.repo->canWriteChat(chatId));

    // Member permissions and slow mode: answered as sent, one revision step.
    const qint64 revision = owner.repo->groupRevision();
    // Only one permission is named here, and the rest are left to the parser's defaults.
    const auto permissions = model::GroupMemberPermissions::fromJson(Json{{"sendImages", false}});
    const auto access = run(owner.repo->setGroupMemberPermissions(groupId, permissions, 30));
    EXPECT_EQ(access.slowModeSeconds(), 30);
    EXPECT_FALSE(access.memberPermissions().sendImages());
    // Exactly one step is expected, so the screens refresh once for a change made on this device,
    // not again for its echo.
    EXPECT_EQ(owner.repo->groupRevision(), revision + 1);

    // The profile: no avatar sends no image id; the row shows the new name.
    run(owner.repo->updateGroupProfile(groupId, std::nullopt, QStringLiteral("暗房小组"),
                                       QStringLiteral("新简介")));
    const auto profileBody =
        Json::parse(server->log()
                        .withPath(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/profile"))
                        .back()
                        .body);
    // Leaving the field out differs from sending it empty: with no avatar passed, the body must
    // not mention an image at all.
    EXPECT_FALSE(profileBody.contains("imageId"));
    EXPECT_EQ(groupOf(*owner.repo, groupId)->name(), QStringLiteral("暗房小组"));

    // Clearing hides the messages loaded before.
    server->state().addMessage(chatId, ann.id, QStringLiteral("旧消息"));
    run(owner.repo->loadMessages(chatId));
    ASSERT_FALSE(owner.repo->messagesFor(chatId).isEmpty());
    run(owner.repo->clearGroupMessages(groupId));
    EXPECT_TRUE(owner.repo->messagesFor(chatId).isEmpty());

    // Leaving takes the group and its chat away at once; dissolving ends the group.
    run(ann.repo->leaveManagedGroup(groupId, chatId, false));
    EXPECT_FALSE(groupOf(*ann.repo, groupId));
    EXPECT_FALSE(ann.repo->isChatValidated(chatId));
    // The server has to agree that ann no longer has a role. Removing the group from her lists
    // alone would not show that.
    EXPECT_FALSE(server->state().groupRole(*server->state().group(groupId), ann.id));
    const qint64 beforeDissolve = owner.repo->groupRevision();
    run(owner.repo->leaveManagedGroup(groupId, chatId, true));
    EXPECT_FALSE(groupOf(*owner.repo, groupId));
    EXPECT_GT(owner.repo->groupRevision(), beforeDissolve);
    // A null pointer means the server itself no longer has the group, so it was dissolved and not
    // merely left by its owner.
    EXPECT_EQ(server->state().group(groupId), nullptr);
}

TEST_F(GroupServerTest, GroupChangesWhileAReadWaitsFailItOrMakeTheJoinReadAgain) {
    const auto group = sharedGroup();
    // Each access read of the group is held for 300 ms, which opens a gap in which another account
    // can change the group before the answer arrives.
    const auto slowAccess = [&](const QString& groupId) {
        FaultRule slow;
        slow.pathPattern = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/access");
        slow.delay = std::chrono::milliseconds(300);
        // Other readers (the chat's pins) may read access meanwhile: the test's read must be slow too.
        slow.uses = 4;
        server->addFault(slow);
    };

    // Ann's access read is overtaken by a mute that her realtime link reports.
    slowAccess(group.id());
    const qint64 annRevision = ann.repo->groupRevision();
    // The read is started and not waited for, so it is under way while the owner mutes ann. Its
    // answer may describe the state before or after the mute.
    auto reading = ann.repo->groupAccess(group.id());
    run(owner.repo->setGroupMuted(group.id(), ann.id, true));
    heard(ann, annRevision);
    // By now ann's revision has moved, so the held answer cannot be trusted to be current. The
    // read ends with a conflict that asks the user to try again, and the answer is not stored.
    const auto refused = failureOf<api::ApiException>(std::move(reading));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.message(), QStringLiteral("群组权限已变化，请重试"));

    // A join reads again after such a change, and a muted joiner's chat is read-only.
    const auto open =
        run(owner.repo->createGroup(QStringLiteral("公开组"), QString(), QStringLiteral("public")));
    slowAccess(open.id());
    // Taken before the join starts, so the mute reported during the join is certain to raise it.
    const qint64 benRevision = ben.repo->groupRevision();
    auto joining = ben.repo->joinGroup(open.id());
    const QString openAccess = QStringLiteral("/v1/groups/") + open.id() + QStringLiteral("/access");
    // The access request shows that ben's join has reached its reading step. The mute has to wait
    // for that, because it needs ben as a member and must overtake this very read.
    ASSERT_TRUE(waitUntil([&] { return !server->log().withPath(openAccess).empty(); }));
    run(owner.repo->setGroupMuted(open.id(), ben.id, true));
    heard(ben, benRevision);
    run(std::move(joining));
    // Other readers (the chat's pins) may read access too; the join's second read must be there.
    EXPECT_GE(
        server->log().withPath(QStringLiteral("/v1/groups/") + open.id() + QStringLiteral("/access")).size(),
        2U);
    EXPECT_EQ(ben.repo->groups().front().id(), open.id());
    // Had the join kept its first answer, the chat could still count as writable. The read-only
    // state shows that the second read decided the result.
    EXPECT_FALSE(ben.repo->canWriteChat(open.chat().id()));

    // A permission change overtaken by ann leaving answers the access read afresh
    // and leaves the revision where the realtime news put it.
    const QString path = QStringLiteral("/v1/groups/") + group.id();
    FaultRule slowRules;
    slowRules.pathPattern = path + QStringLiteral("/member-permissions");
    slowRules.delay = std::chrono::milliseconds(300);
    slowRules.uses = 1;
    server->addFault(slowRules);
    // The baseline leaves out the access reads made earlier in this test, so the last check counts
    // only those made after the save began.
    const std::size_t accessReads = server->log().withPath(path + QStringLiteral("/access")).size();
    auto saving = owner.repo->setGroupMemberPermissions(group.id(), {}, 15);
    // The save has to be at the server, with its answer held for 300 ms, before ann leaves.
    // Otherwise the two changes would not overlap.
    ASSERT_TRUE(waitUntil([&] { return !server->log().withPath(slowRules.pathPattern).empty(); }));
    const qint64 ownerRevision = owner.repo->groupRevision();
    run(ann.repo->leaveManagedGroup(group.id(), group.chat().id(), false));
    // Waiting here puts the news ahead of the save's answer, so `afterNews` already includes the
    // step caused by ann leaving.
    heard(owner, ownerRevision);
    const qint64 afterNews = owner.repo->groupRevision();
    EXPECT_EQ(run(std::move(saving)).slowModeSeconds(), 15);
    // An undisturbed save steps the revision once. Here the news has already done so, and the save
    // must not add a second step, although it still returns the 15 seconds it set.
    EXPECT_EQ(owner.repo->groupRevision(), afterNews);
    EXPECT_GE(server->log().withPath(path + QStringLiteral("/access")).size(), accessReads + 1);
}

TEST_F(GroupServerTest, KeepsOneExpansionKeyAcrossRetriesAndRestarts) {
    const auto group = sharedGroup();
    const QString path = QStringLiteral("/v1/groups/") + group.id() + QStringLiteral("/expand");
    const auto options = run(owner.repo->groupExpansionOptions(group.id()));
    // The sizes bought below, 3000 and then 5000, are the reason the test first makes sure that
    // two options exist.
    ASSERT_EQ(options.size(), 2U);
    EXPECT_EQ(options.front().size, 3000);

    // A server failure, then a lost answer: the intent stays open with its key.
    FaultRule unavailable = answer(path, 503, R"({"message":"稍后再试"})");
    unavailable.uses = 1;
    server->addFault(unavailable);
    // A 503 leaves open whether the purchase went through, so it surfaces as a transport failure
    // and the key is kept. A refusal by the server would be a different exception type.
    EXPECT_THROW(run(owner.repo->expandGroup(group.id(), 3000)), api::ApiTransportException);
    FaultRule dropped;
    dropped.pathPattern = path;
    dropped.dropConnection = true;
    dropped.uses = 1;
    server->addFault(dropped);
    // The connection is cut before an answer arrives. Which exception reports it is not the point
    // here, only that the call fails and the intent survives.
    EXPECT_THROW(run(owner.repo->expandGroup(group.id(), 3000)), std::exception);

    // After a restart (preferences read back from the file) the same intent
    // sends the same key and succeeds.
    owner.repo.reset();
    owner.preferences =
        std::make_unique<PreferencesStore>(folder.filePath(owner.handle + QStringLiteral(".json")));
    signIn(owner);
    EXPECT_EQ(run(owner.repo->expandGroup(group.id(), 3000)).maxMembers(), 3000);
    auto keys = keysSentTo(path);
    // The failed answer, the cut connection and the success make at least three requests. The
    // comparison is a lower bound, so a repeated send would not break the test as long as it
    // carries the same key.
    ASSERT_GE(keys.size(), 3U);
    // The first key is checked on its own, because requests without any key would all yield the
    // same empty value and pass the loop below.
    EXPECT_FALSE(keys.front().isEmpty());
    for (const auto& key : keys) {
        EXPECT_EQ(key, keys.front());
    }

    // A settled intent is over: the next expansion is a new one with a new key.
    EXPECT_EQ(run(owner.repo->expandGroup(group.id(), 5000)).maxMembers(), 5000);
    keys = keysSentTo(path);
    // Reusing the first key here would ask the server for the purchase that is already settled, so
    // the request for 5000 has to carry another one.
    EXPECT_NE(keys.back(), keys.front());
}

TEST_F(GroupServerTest, RefusesEveryMismatchingAnswerBeforeStoringIt) {
    const auto group = sharedGroup();
    const QString groupId = group.id();
    const std::string gid = groupId.toStdString();
    const std::string chatId = group.chat().id().toStdString();
    const QString path = QStringLiteral("/v1/groups/") + groupId;
    // One invitation serves the preview, the revocation, the refused list and the final
    // acceptance, so no case may really revoke it before the last one has run.
    const auto invite = run(owner.repo->createGroupInvite(groupId, 0, false));
    // A public group of someone without a live repository here: joining it
    // tells no other client, so nobody else reads its chat meanwhile.
    const QString host = server->state().addUser(QStringLiteral("cy"), QStringLiteral("小陈")).id;
    const auto& openGroup =
        server->state().createGroup(host, QStringLiteral("公开组"), QString(), QStringLiteral("public"));
    // A small copy of the two ids. It offers `id()` like a group summary, so the cases read alike,
    // and it does not depend on the server's record staying where it is.
    struct {
        QString groupId;
        QString chatId;
        const QString& id() const { return groupId; }
    } open{openGroup.id, openGroup.chatId};
    server->state().addMessage(group.chat().id(), ann.id, QStringLiteral("留着的消息"));
    // The message is loaded now so that the end of the test can show that a refused clearing left
    // it in place.
    run(owner.repo->loadMessages(group.chat().id()));

    // The row is complete and would parse, but carries another group's id. Only a comparison with
    // the requested group can refuse it.
    const Json groupRow = {{"id", kOtherId}, {"name", "别的组"}, {"memberCount", 2}, {"chatId", chatId}};
    // The opposite mismatch: the group id is right and the chat id is foreign. It serves both
    // ann's stored group and the access read after ben accepts the invitation.
    const Json access = {{"groupId", gid},      {"chatId", kOtherId}, {"role", "member"},
                         {"muted", false},      {"canManage", false}, {"canSetRoles", false},
                         {"slowModeSeconds", 0}};
    // The group and the inviter are genuine, while the invitee is someone else, so the preview
    // must be refused for the receiver alone.
    const Json inviteRow = {{"id", invite.invite().id().toStdString()},
                            {"groupId", gid},
                            {"inviterId", owner.id.toStdString()},
                            {"inviteeId", kOtherId},
                            {"status", "pending"},
                            {"requiresApproval", false},
                            {"createdAt", "2026-03-05T08:00:00Z"}};
    const Json request = {{"id", kOtherId},          {"groupId", gid},
                          {"requesterId", kOtherId}, {"inviteId", kOtherId},
                          {"status", "pending"},     {"createdAt", "2026-03-05T08:00:00Z"}};
    Json declined = request;
    // Requester and group are right for ben, and only the status disagrees. The same body
    // therefore serves two cases: a withdrawal that expects "cancelled" and an approval that
    // expects "accepted".
    declined["requesterId"] = ben.id.toStdString();
    declined["status"] = "declined";
    declined["reviewedAt"] = "2026-03-05T09:00:00Z";
    declined["reviewedBy"] = owner.id.toStdString();
    // Despite the variable's name the status is still "pending". That is the mismatch: the
    // revocation was answered, but the invitation it shows is not revoked.
    Json revoked = inviteRow;
    revoked.erase("inviteeId");
    Json otherGroupInvite = revoked;
    otherGroupInvite["groupId"] = kOtherId;
    Json created = groupRow;
    // The owner and the visibility agree with what is requested, so the name is the one difference
    // left to be noticed.
    created["ownerId"] = owner.id.toStdString();
    created["visibility"] = "public";
    // An ordinary active member, offered in answer to a request for banned ones.
    const Json activeMember = {{"id", ann.id.toStdString()},
                               {"handle", "ann"},
                               {"displayName", "安妮"},
                               {"role", "member"},
                               {"muted", false},
                               {"banned", false},
                               {"active", true}};
    // The answer says 10 seconds of slow mode while the case sends 30, so a setting that was not
    // applied as sent is treated as a failure.
    const Json permissions = {{"groupId", gid},       {"chatId", chatId},  {"role", "owner"},
                              {"muted", false},       {"canManage", true}, {"canSetRoles", true},
                              {"slowModeSeconds", 10}};
    const Json otherChat = {{"id", kOtherId}, {"kind", "group"}, {"title", "别的组"}, {"canWrite", true}};
    // This one has the expected chat id but the wrong kind, whereas `otherChat` has the right kind
    // and a foreign id.
    const Json channel = {
        {"id", open.chatId.toStdString()}, {"kind", "channel"}, {"title", "公开组"}, {"canWrite", true}};
    // Wraps one row the way the list routes answer, so a single bad item is enough to have the
    // whole page refused.
    const auto page = [](const Json& item) { return Json{{"items", Json::array({item})}}; };

    // The method and route pick the request to be answered with `body`, and `call` makes that
    // request afresh when its turn comes. `text` is the exact message expected, and `caller` is
    // the account the forged answer is meant for.
    struct Case {
        const char* name;
        QByteArray method;
        QString route;
        Json body;
        std::function<QCoro::Task<void>()> call;
        const char* text;
        QString caller;
    };
    // Drops a task's result so that calls with different return types fit the one function type in
    // `Case`. The task is taken by value and so lives as long as the coroutine that awaits it.
    // Calls that return no value are passed without it.
    const auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const QString openPath = QStringLiteral("/v1/groups/") + open.id();
    const std::vector<Case> cases{
        {"join answered for another group", "POST", openPath + QStringLiteral("/join"), groupRow,
         [&] { return ben.repo->joinGroup(open.id()); }, "加入响应的群组不匹配", ben.id},
        {"invitation preview for someone else", "POST", QStringLiteral("/v1/groups/invites/preview"),
         Json{{"invite", inviteRow}, {"group", {{"id", gid}, {"name", "胶片冲洗小组"}, {"memberCount", 2}}}},
         [&] { return discard(ben.repo->previewGroupInvite(invite.token())); }, "邀请接收者不匹配", ben.id},
        {"revocation still pending", "DELETE", path + QStringLiteral("/invites/") + invite.invite().id(),
         revoked, [&] { return discard(owner.repo->revokeGroupInvite(groupId, invite.invite().id())); },
         "撤回响应不匹配", owner.id},
        {"invitation list of another group", "GET", path + QStringLiteral("/invites"), page(otherGroupInvite),
         [&] { return discard(owner.repo->groupInvites(groupId)); }, "邀请群组不匹配", owner.id},
        {"join request of someone else", "POST", openPath + QStringLiteral("/join-requests"), request,
         [&] { return discard(ben.repo->createGroupJoinRequest(open.id(), QString())); }, "申请响应不匹配",
         ben.id},
        {"withdrawal answered as declined", "DELETE",
         path + QStringLiteral("/join-requests/") + QString::fromStdString(kOtherId), declined,
         [&] { return discard(ben.repo->cancelGroupJoinRequest(groupId, QString::fromStdString(kOtherId))); },
         "取消申请响应不匹配", ben.id},
        {"own requests holding another user's", "GET", QStringLiteral("/v1/groups/join-requests/mine"),
         page(request), [&] { return discard(ben.repo->myGroupJoinRequests()); }, "申请作用域不匹配", ben.id},
        {"acceptance answered as declined", "PUT",
         path + QStringLiteral("/join-requests/") + QString::fromStdString(kOtherId), declined,
         [&] {
             // The approval flag is true, so an answer that says "declined" contradicts the
             // request even though its ids are plausible.
             return discard(
                 owner.repo->reviewGroupJoinRequest(groupId, QString::fromStdString(kOtherId), true));
         },
         "审核响应不匹配", owner.id},
        {"created group of another name", "POST", QStringLiteral("/v1/groups"), created,
         [&] {
             // The name asked for differs from the one in the `created` body, and the case expects
             // the created group's data to be refused as not matching.
             return discard(
                 owner.repo->createGroup(QStringLiteral("新组"), QString(), QStringLiteral("public")));
         },
         "创建响应的群组信息不匹配", owner.id},
        {"access of another group", "GET", path + QStringLiteral("/access"),
         Json{{"groupId", kOtherId},
              {"chatId", chatId},
              {"role", "member"},
              {"muted", false},
              {"canManage", false},
              {"canSetRoles", false},
              {"slowModeSeconds", 0}},
         [&] { return discard(ann.repo->groupAccess(groupId)); }, "群组权限响应不匹配", ann.id},
        {"access naming another chat than the stored group", "GET", path + QStringLiteral("/access"), access,
         [&] { return discard(ann.repo->groupAccess(groupId)); }, "群组会话响应不匹配", ann.id},
        {"banned list holding an active member", "GET", path + QStringLiteral("/members"), page(activeMember),
         [&] { return discard(owner.repo->groupMembers(groupId, std::nullopt, true)); },
         "群成员列表状态不匹配", owner.id},
        {"preview of another group", "GET", path + QStringLiteral("/preview"), groupRow,
         [&] { return discard(ben.repo->previewGroup(groupId)); }, "群组预览响应不匹配", ben.id},
        {"slow mode answered otherwise", "PUT", path + QStringLiteral("/member-permissions"), permissions,
         [&] { return discard(owner.repo->setGroupMemberPermissions(groupId, {}, 30)); },
         "成员权限响应不匹配", owner.id},
        {"profile of another group", "PUT", path + QStringLiteral("/profile"), groupRow,
         [&] {
             return owner.repo->updateGroupProfile(groupId, std::nullopt, QStringLiteral("改名"), QString());
         },
         "群组资料响应不匹配", owner.id},
        {"expansion of another group", "POST", path + QStringLiteral("/expand"),
         Json{{"groupId", kOtherId}, {"maxMembers", 3000}},
         [&] { return discard(owner.repo->expandGroup(groupId, 3000)); }, "群组扩容响应不匹配", owner.id},
        {"expansion option of size 0", "GET", path + QStringLiteral("/expansion-options"),
         page(Json{{"size", 0}, {"costCoins", 10}}),
         [&] { return discard(owner.repo->groupExpansionOptions(groupId)); }, "群扩容档位响应无效", owner.id},
        {"no expansion options", "GET", path + QStringLiteral("/expansion-options"),
         Json{{"items", Json::array()}}, [&] { return discard(owner.repo->groupExpansionOptions(groupId)); },
         "暂无可用扩容档位", owner.id},
        {"clearing answered with another chat", "DELETE", path + QStringLiteral("/messages"), otherChat,
         [&] { return owner.repo->clearGroupMessages(groupId); }, "清空群消息响应不匹配", owner.id},
        // These two reach the server's join first; what follows is refused locally.
        {"joined chat is a channel", "GET", QStringLiteral("/v1/chats/") + open.chatId, channel,
         [&] { return ben.repo->joinGroup(open.id()); }, "加入后的会话状态不匹配", ben.id},
        {"accepted invitation's access names another chat", "GET", path + QStringLiteral("/access"), access,
         [&] { return discard(ben.repo->acceptGroupInvite(invite.token())); }, "邀请群会话不匹配", ben.id},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Ben's groups are counted before each case. He is the one who joins and accepts here, so
        // a refused answer that was stored after all would change his list.
        const QList<model::GroupSummary> groupsBefore = ben.repo->groups();
        // The forged answer comes with status 200, so nothing but its content can cause the
        // refusal. The client reports that as 502, an unusable answer from the server.
        FaultRule rule = answer(item.route, 200, QByteArray::fromStdString(item.body.dump()));
        rule.method = item.method;
        rule.uses = 1;
        // The others' background reads of the same routes must not use it up.
        rule.callerId = item.caller;
        server->addFault(rule);
        try {
            // An exception of another type is caught below and reported under the case's name, so
            // one wrong failure does not keep the remaining cases from running.
            const auto failure = failureOf<api::ApiException>(item.call());
            EXPECT_EQ(failure.statusCode(), 502);
            EXPECT_EQ(failure.message(), QString::fromUtf8(item.text));
        } catch (const std::exception& other) {
            ADD_FAILURE() << other.what();
        }
        // The check runs after each case, including those called by the owner or ann, and would
        // catch a group stored before its answer was compared.
        EXPECT_EQ(ben.repo->groups().size(), groupsBefore.size());
    }
    // Nothing of the refused answers reached the rows.
    EXPECT_EQ(groupOf(*owner.repo, groupId)->name(), kGroupName);
    EXPECT_FALSE(owner.repo->messagesFor(group.chat().id()).isEmpty());
    // Both joins of the open group failed on ben's side, the second only after the server had
    // accepted him. A join that cannot be verified must leave no group in his list.
    EXPECT_FALSE(groupOf(*ben.repo, open.id()));
}

}  // namespace
}  // namespace corvena::apitest
