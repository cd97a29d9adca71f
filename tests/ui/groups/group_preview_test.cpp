// The group and user previews against the test server: which operation the
// join button runs for each kind of group, what the dialog says before and
// after, and how the openers treat members, failures and their caller.
#include <QSignalSpy>

#include "ui/groups/group_admissions_fixture.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/profile/user_preview_opener.h"

namespace corvena::apitest {

namespace {

using ui::GroupPreviewState;
using ui::UserPreviewState;

// Runs the preview openers as coroutines against the test server and checks the state object
// behind the open panel instead of drawn pixels. A test hands an opener's task to start, takes the
// state from the panel with shown, drives it, and waits for running to reach zero before it opens
// the next preview. The callbacks built by window turn toasts and opened chats into lists, while
// posts reads back from the server's log what was really sent. An opener stays suspended while its
// dialog is open, so a dialog left open has to be dismissed before that wait can end.
class GroupPreviewTest : public GroupAdmissionsTest {
protected:
    // The callbacks capture the fixture, so an opener holding this window has to end before the
    // fixture goes; TearDown sees to that. Tests may swap a field of the returned value, as the
    // one with the vanished caller does with context.
    ui::PreviewWindow window() {
        ui::PreviewWindow shown;
        shown.panels = &panels;
        shown.context = &caller;
        shown.notify = [this](const QString& text) { toasts.append(text); };
        // The group comes in by value because a coroutine's reference parameter could dangle once
        // the call returns. The body has no suspension point before the append, so the chat is
        // recorded during the call itself.
        shown.openGroupChat = [this](model::GroupSummary group) -> QCoro::Task<void> {
            openedChats.append(group.chat().id());
            co_return;
        };
        return shown;
    }

    // Runs an opener until it ends; it ends when its dialog closes.
    void start(QCoro::Task<void> task) {
        // Counted before the connect, so that running does not dip below zero when the task has
        // already ended and its callback runs at once.
        ++running;
        // The countdown hangs on the fixture's caller, not on the window's context. It therefore
        // still happens when a test destroys the context it gave to the opener.
        QCoro::connect(std::move(task), &caller, [this] { --running; });
    }

    // Waits for a panel and returns the object it carries as its "preview" property. The result is
    // null when no panel opens in time and also when the object is of another type, so asking for
    // the wrong kind of preview fails the same way. The pointer is borrowed; tests fetch it anew
    // for each panel they open.
    template <typename State>
    State* shown() {
        if (!waitUntil([&] { return panels.isOpen(); })) {
            return nullptr;
        }
        return qobject_cast<State*>(
            panels.request()->properties().value(QStringLiteral("preview")).value<QObject*>());
    }

    // Dismissing comes first because it is what lets a waiting opener finish. The wait then keeps
    // suspended coroutines from outliving the members they point to. It is an EXPECT, so the base
    // class is still torn down when the wait times out.
    void TearDown() override {
        panels.dismiss();
        EXPECT_TRUE(waitUntil([&] { return running == 0; }));
        GroupAdmissionsTest::TearDown();
    }

    // Notes whether the opener failed to its caller.
    static QCoro::Task<void> noteFailure(QCoro::Task<void> opening, bool* failed) {
        // Swallows the exception so that the wrapping task ends normally and its completion
        // callback can run. The flag is written only on failure, so the caller sets it to false
        // first and keeps it alive until the task is done.
        try {
            co_await std::move(opening);
        } catch (const std::exception&) {
            *failed = true;
        }
    }

    // The recorded POST bodies sent to the path.
    std::vector<model::Json> posts(const QString& path) const {
        std::vector<model::Json> found;
        for (const auto& request : server->log().withPath(path)) {
            // Other methods on the same path are left out, so a read does not change the count.
            if (request.method == "POST") {
                // A request without a body becomes an empty object: parsing empty text would
                // throw, and value() with a default needs an object to look in.
                found.push_back(request.body.isEmpty() ? model::Json::object()
                                                       : model::Json::parse(request.body.toStdString()));
            }
        }
        return found;
    }

    QObject caller;
    ui::FloatingActionPanelHost panels{nullptr};
    QStringList toasts;
    QStringList openedChats;
    // Openers started and not yet ended. Zero means that their dialogs have closed and what they
    // do afterwards, such as opening a chat, has finished.
    int running = 0;
};

TEST_F(GroupPreviewTest, TheButtonJoinsAsksOrAcceptsAsTheGroupNeeds) {
    // One kind of group: what is set up, the status and button text before the tap, the path the
    // tap must post to, and whether it ends in a pending request or in membership.
    struct Case {
        const char* name;
        bool approval;
        bool invitation;
        const char* before;
        const char* label;
        const char* route;  // after /v1/groups/
        bool requested;
    };
    // Approval outranks the invitation: the fourth row holds an invitation but still posts to
    // join-requests. The accept path is used just for an invitation without approval, and both
    // texts depend on approval alone.
    const Case cases[] = {
        {"open group", false, false, "加入后即可开始群聊。", "加入群聊", "<id>/join", false},
        {"approval group", true, false, "申请通过后即可开始群聊。", "申请加入", "<id>/join-requests", true},
        {"invitation", false, true, "加入后即可开始群聊。", "加入群聊", "invites/accept", false},
        {"approval invitation", true, true, "申请通过后即可开始群聊。", "申请加入", "<id>/join-requests",
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const QString group = outsideGroup();
        // Set on the server before the preview opens, because the dialog's first texts come from
        // that read.
        server->state().group(group)->joinRequiresApproval = row.approval;
        QString token;
        if (row.invitation) {
            GroupAdmissionsState& managers = admissions(owner, group);
            // The invitation gets the same approval setting as the group, so the last row asks for
            // approval on both sides.
            invite(managers, row.approval, 0);
            token = managers.created()->token();
            start(ui::openGroupInvitePreview(window(), cy.repo.get(), token));
        } else {
            start(ui::openGroupPreview(window(), cy.repo.get(), group));
        }
        GroupPreviewState* preview = shown<GroupPreviewState>();
        // A load that fails ends in a toast instead of a dialog, so the toasts explain a missing
        // preview.
        ASSERT_NE(preview, nullptr) << toasts.join(u'|').toStdString();
        EXPECT_EQ(preview->name(), QStringLiteral("暗房二组"));
        EXPECT_EQ(preview->status(), QString::fromUtf8(row.before));
        EXPECT_EQ(preview->action(), QString::fromUtf8(row.label));
        EXPECT_EQ(preview->actionIcon(), QStringLiteral("group_add"));

        run(preview->joinAsync());
        EXPECT_TRUE(preview->error().isEmpty()) << preview->error().toStdString();
        // With a group id of g7, "<id>/join" becomes /v1/groups/g7/join. "invites/accept" has no
        // placeholder and stays as it is, since the token names the group there.
        const QString path =
            QStringLiteral("/v1/groups/") + QString::fromUtf8(row.route).replace("<id>", group);
        const auto sent = posts(path);
        // The count of one relies on outsideGroup giving a different group per row: the second and
        // fourth rows both post to join-requests, and under a shared id the fourth would find two.
        // The accept path carries no id, but a single row uses it.
        ASSERT_EQ(sent.size(), 1u) << path.toStdString();
        if (row.approval) {
            // The invitation's token travels with the request; none without one.
            EXPECT_EQ(sent[0].value("token", std::string()), token.toStdString());
        }
        if (row.requested) {
            EXPECT_TRUE(preview->requested());
            EXPECT_EQ(preview->status(), QStringLiteral("申请已提交，等待管理员审核。"));
            EXPECT_EQ(preview->action(), QStringLiteral("已申请"));
            // The repeat below calls joinAsync directly, past the disabled button, so the state
            // itself has to refuse it.
            EXPECT_FALSE(preview->actionEnabled());
            // A second tap sends nothing.
            run(preview->joinAsync());
            EXPECT_EQ(posts(path).size(), 1u);
            EXPECT_TRUE(panels.isOpen());
        } else {
            // Asks the server for the role, so the row does not pass on a changed text alone.
            EXPECT_TRUE(server->state().groupRole(*server->state().group(group), cy.id).has_value());
            EXPECT_EQ(preview->status(), QStringLiteral("你已加入此群组。"));
            EXPECT_EQ(preview->action(), QStringLiteral("进入群聊"));
            EXPECT_EQ(preview->actionIcon(), QStringLiteral("chat"));
            // The next tap reads the group again and opens its conversation.
            const qsizetype before = openedChats.size();
            run(preview->joinAsync());
            ASSERT_EQ(openedChats.size(), before + 1);
            EXPECT_EQ(openedChats.last(), server->state().group(group)->chatId);
            EXPECT_FALSE(panels.isOpen());
        }
        // A pending request leaves its panel open. Without closing it and waiting, shown in the
        // next row could return this row's preview.
        panels.dismiss();
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    }
}

TEST_F(GroupPreviewTest, AFailedJoinStaysInTheDialogAndMayBeRetried) {
    const QString group = outsideGroup();
    start(ui::openGroupPreview(window(), cy.repo.get(), group));
    GroupPreviewState* preview = shown<GroupPreviewState>();
    ASSERT_NE(preview, nullptr);
    const QString join = QStringLiteral("/v1/groups/") + group + QStringLiteral("/join");

    // A refusal with a message is shown word for word; the dropped connection further down brings
    // no message and falls back to the fixed text.
    answerOnce(join, "POST", model::Json{{"message", "你已被移出该群组"}}, 403);
    run(preview->joinAsync());
    EXPECT_EQ(preview->error(), QStringLiteral("你已被移出该群组"));

    FaultRule dropped = answer(join, 503, "{}");
    dropped.method = "POST";
    // One use also shows that the join is not repeated on its own: a second automatic attempt
    // would find the rule spent and succeed, and no error would be left to see.
    dropped.uses = 1;
    dropped.dropConnection = true;
    server->addFault(dropped);
    run(preview->joinAsync());
    EXPECT_EQ(preview->error(), QString::fromUtf8(GroupPreviewState::kJoinFailed));
    // The dialog has to be usable again after a failure, with its button still offering to join,
    // or the retry could not start.
    EXPECT_FALSE(preview->busy());
    EXPECT_EQ(preview->action(), QStringLiteral("加入群聊"));

    // Both faults are used up, so this attempt reaches the real handler; success also clears the
    // old error.
    run(preview->joinAsync());
    EXPECT_TRUE(preview->error().isEmpty());
    EXPECT_TRUE(preview->member());
    // Join failures belong to the open dialog. Toasts are for a preview that could not be opened.
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(GroupPreviewTest, MembersFailuresAndAGoneCaller) {
    // A member: directly to the conversation when asked, else the dialog offers it.
    start(ui::openGroupPreview(window(), cy.repo.get(), groupId, true));
    // The opener ends without help, as there is no dialog to close.
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_EQ(openedChats, QStringList{chatId});
    EXPECT_FALSE(panels.isOpen());

    start(ui::openGroupPreview(window(), cy.repo.get(), groupId));
    GroupPreviewState* preview = shown<GroupPreviewState>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->status(), QStringLiteral("你已加入此群组。"));
    EXPECT_EQ(preview->action(), QStringLiteral("进入群聊"));
    panels.dismiss();
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));

    // A handle is looked up; an unknown one ends in the server's message, other failures in the fixed text.
    server->state().group(groupId)->handle = QStringLiteral("film_lab");
    start(ui::openGroupPreview(window(), cy.repo.get(), QStringLiteral("@film_lab")));
    ASSERT_NE(shown<GroupPreviewState>(), nullptr);
    // The preview holds the id the handle led to, not the handle it was opened with.
    EXPECT_EQ(shown<GroupPreviewState>()->groupId(), groupId);
    panels.dismiss();
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    // The path carries the handle without its leading @.
    answerOnce(QStringLiteral("/v1/groups/by-handle/nobody_here"), "GET",
               model::Json{{"message", "群组不存在"}}, 404);
    start(ui::openGroupPreview(window(), cy.repo.get(), QStringLiteral("@nobody_here")));
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("群组不存在")});
    FaultRule dropped =
        answer(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/preview"), 503, "{}");
    // Every origin drops it: reads go to the next origin first.
    dropped.dropConnection = true;
    // This rule has no use limit, so it stays until clearFaults. The opener further down reads the
    // same group and would otherwise fail for the wrong reason.
    server->addFault(dropped);
    start(ui::openGroupPreview(window(), cy.repo.get(), groupId));
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_EQ(toasts.last(), QString::fromUtf8(ui::kGroupPreviewFailed));
    server->clearFaults();
    EXPECT_FALSE(panels.isOpen());

    // The caller went while the group loaded: nothing shows.
    auto gone = std::make_unique<QObject>();
    ui::PreviewWindow leaving = window();
    leaving.context = gone.get();
    start(ui::openGroupPreview(leaving, cy.repo.get(), groupId));
    // Destroyed before the event loop runs again, so the server's answer arrives when the context
    // is already gone.
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_FALSE(panels.isOpen());
}

TEST_F(GroupPreviewTest, AnInvitationOfAGroupTheUserIsInOpensItsChatWhenAsked) {
    GroupAdmissionsState& managers = admissions(owner, groupId);
    invite(managers, false, 0);
    const QString token = managers.created()->token();
    // The last argument asks to skip the dialog for a member; the second opening leaves it out and
    // gets the dialog.
    start(ui::openGroupInvitePreview(window(), ben.repo.get(), token, true));
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_EQ(openedChats, QStringList{chatId});

    start(ui::openGroupInvitePreview(window(), ben.repo.get(), token));
    GroupPreviewState* preview = shown<GroupPreviewState>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->member());
    EXPECT_EQ(preview->description(), QStringLiteral("暗房心得"));
    panels.dismiss();
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));

    // A gone invitation fails to the caller.
    answerOnce(QStringLiteral("/v1/groups/invites/preview"), "POST",
               model::Json{{"message", "邀请不存在或已失效"}}, 404);
    bool failed = false;
    // Counts by hand in the same way as start. The flag is a local, so the wait has to finish
    // before the test returns.
    ++running;
    QCoro::connect(
        noteFailure(ui::openGroupInvitePreview(window(), ben.repo.get(), QStringLiteral("no-such-token")),
                    &failed),
        &caller, [this] { --running; });
    ASSERT_TRUE(waitUntil([&] { return running == 0; }));
    EXPECT_TRUE(failed);
    // Opening by invitation throws to its caller and shows no toast, unlike openGroupPreview,
    // which reports the failure itself.
    EXPECT_TRUE(toasts.isEmpty());
}

TEST(GroupJoinTargetTexts, CountAndDescriptionLines) {
    ui::GroupJoinTarget target;
    target.groupId = QStringLiteral("g1");
    target.name = QStringLiteral("读书会");
    // A null repository is enough because these lines are built from the target alone. With no
    // count set the member line is empty; with 12 it reads "12 位成员".
    GroupPreviewState without(nullptr, target, {});
    EXPECT_TRUE(without.memberLine().isEmpty());
    EXPECT_TRUE(without.description().isEmpty());
    target.memberCount = 12;
    GroupPreviewState counted(nullptr, target, {});
    EXPECT_EQ(counted.memberLine(), QStringLiteral("12 位成员"));
}

TEST_F(GroupPreviewTest, TheUserPreviewLeadsToTheProfileAndTheLists) {
    QStringList opened;
    UserPreviewState::Services services;
    services.openProfile = [&opened](QString id) -> QCoro::Task<void> {
        opened.append(QStringLiteral("profile:") + id);
        co_return;
    };
    services.openRelationships = [&opened](model::RelationshipList list,
                                           std::optional<QString> id) -> QCoro::Task<void> {
        const QString name = list == model::RelationshipList::followers ? QStringLiteral("followers")
                                                                        : QStringLiteral("following");
        // A missing id stands for the signed-in user's own list and is recorded as "own".
        opened.append(name + u':' + id.value_or(QStringLiteral("own")));
        co_return;
    };
    struct Case {
        Account* whose;
        const char* followers;
        const char* following;
    };
    // The viewer is cy in both rows. Looking at ben passes ben's id to the lists, while cy's own
    // preview leaves the id out.
    for (const Case& row :
         {Case{&ben, "followers:<id>", "following:<id>"}, Case{&cy, "followers:own", "following:own"}}) {
        SCOPED_TRACE(row.whose->handle.toStdString());
        const QString id = row.whose->id;
        const auto expect = [&](const char* text) { return QString::fromUtf8(text).replace("<id>", id); };

        // Opened by handle here and by id below; both must reach the same person. Choosing an
        // entry closes the dialog and ends the opener, so each of the three actions needs a new
        // preview.
        start(ui::openUserPreview(&panels, &caller, cy.repo.get(), row.whose->handle, services));
        UserPreviewState* preview = shown<UserPreviewState>();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->handleLine(), u'@' + row.whose->handle);
        EXPECT_EQ(preview->name(), row.whose->name);
        preview->openFollowers();
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
        EXPECT_EQ(opened.last(), expect(row.followers));

        start(ui::openUserPreview(&panels, &caller, cy.repo.get(), id, services));
        shown<UserPreviewState>()->openFollowing();
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
        EXPECT_EQ(opened.last(), expect(row.following));

        start(ui::openUserPreview(&panels, &caller, cy.repo.get(), id, services));
        shown<UserPreviewState>()->openProfile();
        ASSERT_TRUE(waitUntil([&] { return running == 0; }));
        EXPECT_EQ(opened.last(), QStringLiteral("profile:") + id);
        EXPECT_FALSE(panels.isOpen());
    }
}

}  // namespace

}  // namespace corvena::apitest
