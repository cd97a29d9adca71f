// The group profile editor against the local test server: what a save sends,
// a long stored description left whole, and the rows into the group's pages.
#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

#include "ui/groups/group_management_fixture.h"
#include "ui/groups/group_profile_editor_state.h"

namespace corvena::apitest {
namespace {

using ui::GroupProfileEditorState;

// Opens the editor on an account's own record of the group, changes fields, saves, and compares
// the request body with what the server then holds. The edit method wires the editor's services to
// lists kept by the fixture, so opened pages, copied links and notices can be read in order. It
// returns once the privacy switches are loaded, so a test does not change values that are still on
// their way. A rise in closed is the sign of a successful save, since the editor asks to be closed
// then and stays open on failure. Editors of one test share a single map of invitations.
class GroupEditorTest : public GroupPageTest {
protected:
    // The account must already have the group in its repository. The reference stays valid until
    // TearDown, even when further editors are opened.
    GroupProfileEditorState& edit(Account& account) {
        std::optional<model::GroupSummary> found;
        // Takes the record the repository already holds, so a test that changes the group on the
        // server calls settle before it opens an editor.
        for (const auto& group : account.repo->groups()) {
            if (group.id() == groupId) {
                found = group;
            }
        }
        EXPECT_TRUE(found.has_value());
        GroupProfileEditorState::Services services;
        // Mode and title are joined with a bar, as in "admins|管理员", so one comparison covers both.
        services.openManagement = [this](QString mode, QString title) { opened.append(mode + u'|' + title); };
        services.openAdmissions = [this] { opened.append(QStringLiteral("admissions")); };
        services.copyLink = [this](const QString& link) { copied.append(link); };
        services.notify = [this](const QString& text) { notices.append(text); };
        services.origins = links::LinkOrigins{QStringLiteral("https://corvena.test"), {}};
        services.shareInvites = shareInvites;
        auto* repo = account.repo.get();
        // The full text comes from the preview because the group record holds a shortened
        // description. The lambda keeps a bare repository pointer, so the editor must not outlive
        // the account.
        services.fullDescription = [repo](QString id) -> QCoro::Task<QString> {
            auto reading = repo->client()->previewGroup(id);
            const model::Json group = co_await std::move(reading);
            co_return QString::fromStdString(group.value("description", std::string()));
        };
        editors.push_back(std::make_unique<GroupProfileEditorState>(account.repo.get(), *found, services));
        GroupProfileEditorState& editor = *editors.back();
        // A request to close destroys nothing here; the editor stays in the list and can still be
        // inspected after a save.
        QObject::connect(&editor, &GroupProfileEditorState::closeRequested, [this] { ++closed; });
        editor.start();
        EXPECT_TRUE(waitUntil([&] { return editor.privacyLoaded(); })) << editor.error().toStdString();
        return editor;
    }

    // The body of the last profile save.
    model::Json lastSave() const {
        const auto saves =
            server->log().withPath(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/profile"));
        // Takes the newest save. Without one the result is null, and value() on null throws, so a
        // test cannot pass on its defaults.
        return saves.empty() ? model::Json() : model::Json::parse(saves.back().body.toStdString());
    }

    void TearDown() override {
        // The editors point into the accounts' repositories and therefore go before the base
        // class.
        editors.clear();
        GroupPageTest::TearDown();
    }

    // Held by pointer so that growth of the vector does not move an editor a test still refers to.
    std::vector<std::unique_ptr<GroupProfileEditorState>> editors;
    QStringList opened;
    QStringList copied;
    QStringList notices;
    std::shared_ptr<std::map<QString, model::CreatedGroupInvite>> shareInvites =
        std::make_shared<std::map<QString, model::CreatedGroupInvite>>();
    int closed = 0;
};

TEST_F(GroupEditorTest, ASaveSendsWhatChangedAndLeavesALongDescriptionWhole) {
    // 80 characters: the group record cuts it for display.
    const QString longText = QString(80, QChar(u'书'));
    server->state().group(groupId)->description = longText;
    settle(owner);

    GroupProfileEditorState& editor = edit(owner);
    // The editor may start with the shortened text. Waiting for all 80 characters makes the save
    // run with the full description loaded.
    ASSERT_TRUE(waitUntil([&] { return editor.description() == longText; }));
    editor.setName(QStringLiteral("  暗房小组  "));
    // Spaces are trimmed and letters lowered: "  Dark_Room " is sent as "dark_room".
    editor.setHandle(QStringLiteral("  Dark_Room "));
    run(editor.saveAsync());
    EXPECT_EQ(closed, 1) << editor.error().toStdString();

    const model::Json body = lastSave();
    EXPECT_EQ(body.value("name", std::string()), "暗房小组");
    EXPECT_EQ(body.value("handle", std::string()), "dark_room");
    // An untouched description must be absent from the body; sending the shortened one would
    // overwrite the 80 characters on the server.
    EXPECT_FALSE(body.contains("description")) << body.dump();
    EXPECT_FALSE(body.contains("visibility")) << body.dump();
    // The default is the opposite of the expected value, so a missing field fails. The switches
    // are sent even when they have not changed.
    EXPECT_EQ(body.value("joinRequiresApproval", true), false);
    EXPECT_TRUE(body.contains("restrictMemberProfiles"));
    const ServerGroup& group = *server->state().group(groupId);
    EXPECT_EQ(group.description, longText);
    EXPECT_EQ(group.handle, QStringLiteral("dark_room"));

    // Unchanged handle and type stay out; an edited description and type go.
    settle(owner);
    // A new editor measures changes against the saved state, so the handle that was new in the
    // first save now counts as unchanged.
    GroupProfileEditorState& again = edit(owner);
    EXPECT_EQ(again.handle(), QStringLiteral("dark_room"));
    again.setDescription(QStringLiteral(" 每周冲洗一卷 "));
    again.chooseVisibility(QStringLiteral("private"));
    again.setJoinRequiresApproval(true);
    run(again.saveAsync());
    const model::Json second = lastSave();
    EXPECT_FALSE(second.contains("handle")) << second.dump();
    EXPECT_EQ(second.value("description", std::string()), "每周冲洗一卷");
    EXPECT_EQ(second.value("visibility", std::string()), "private");
    EXPECT_EQ(server->state().group(groupId)->description, QStringLiteral("每周冲洗一卷"));
    EXPECT_TRUE(server->state().group(groupId)->joinRequiresApproval);
}

TEST_F(GroupEditorTest, AFailedSaveKeepsTheEditsAndShowsTheServersText) {
    GroupProfileEditorState& editor = edit(owner);
    editor.setName(QStringLiteral("   "));
    // A name of spaces trims to nothing and blocks the save.
    EXPECT_FALSE(editor.canSave());
    editor.setName(QStringLiteral("新名字"));
    answerOnce(QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/profile"), "PUT",
               model::Json{{"message", "群号已被占用"}}, 409);
    run(editor.saveAsync());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(editor.error(), QStringLiteral("群号已被占用"));
    EXPECT_EQ(editor.name(), QStringLiteral("新名字"));
    EXPECT_FALSE(editor.saving());
    // The prepared answer replaced the real handler, so the stored name is untouched while the
    // editor keeps the typed one for a retry.
    EXPECT_EQ(server->state().group(groupId)->name, QStringLiteral("胶片冲洗小组"));
}

TEST_F(GroupEditorTest, RowsOpenTheGroupPagesAndRolesLimitWhatChanges) {
    GroupProfileEditorState& owners = edit(owner);
    owners.openPermissions();
    owners.openAdmins();
    owners.openBanned();
    // The list is compared whole, so the order of the calls and the absence of extra entries are
    // checked too.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("permissions|成员权限"), QStringLiteral("admins|管理员"),
                                   QStringLiteral("banned|已封禁成员")}));
    EXPECT_TRUE(owners.isOwner());

    // An administrator sees the type but cannot change it.
    GroupProfileEditorState& admins = edit(ann);
    EXPECT_TRUE(admins.canManage());
    EXPECT_FALSE(admins.isOwner());
    // The call itself is ignored, so the rule holds even if a view offers the choice.
    admins.chooseVisibility(QStringLiteral("private"));
    EXPECT_EQ(admins.visibility(), QStringLiteral("public"));

    // A plain member changes neither the handle nor the switches.
    GroupProfileEditorState& members = edit(ben);
    EXPECT_FALSE(members.handleEditable());
    // Both switches start off, so turning them on is the change that would show if it were
    // accepted.
    members.setJoinRequiresApproval(true);
    members.setRestrictMemberProfiles(true);
    EXPECT_FALSE(members.joinRequiresApproval());
    EXPECT_FALSE(members.restrictMemberProfiles());
}

TEST_F(GroupEditorTest, TheLinkOfAGroupWithoutAHandleReusesOneLongLivedInvitation) {
    const QString invites = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/invites");
    // Counts creations; other requests to the same path add nothing.
    const auto posts = [&] {
        int count = 0;
        for (const auto& request : server->log().withPath(invites)) {
            count += request.method == "POST" ? 1 : 0;
        }
        return count;
    };
    GroupProfileEditorState& editor = edit(owner);
    ASSERT_FALSE(owner.repo->groups().isEmpty());
    run(editor.shareAsync());
    ASSERT_EQ(copied.size(), 1) << notices.join(u',').toStdString();
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("https://corvena.test/+")));
    EXPECT_EQ(posts(), 1);
    const auto& made = server->state().group(groupId)->invites.back();
    // The shared link asks for approval and has no expiry: an invalid date means that none was
    // set.
    EXPECT_TRUE(made.requiresApproval);
    EXPECT_FALSE(made.expiresAt.isValid());

    // A second press, from another editor too, copies the same link.
    run(edit(owner).shareAsync());
    ASSERT_EQ(copied.size(), 2);
    EXPECT_EQ(copied[1], copied[0]);
    EXPECT_EQ(posts(), 1);

    // Once revoked, a fresh one is made.
    auto& revoked = server->state().group(groupId)->invites.back();
    // Changed on the server behind the editor's back. The map still holds the old link, so the
    // editor has to find out that it no longer works before it copies it.
    revoked.status = QStringLiteral("revoked");
    revoked.actedAt = QDateTime::currentDateTimeUtc();
    revoked.actedBy = owner.id;
    run(editor.shareAsync());
    ASSERT_EQ(copied.size(), 3);
    EXPECT_NE(copied[2], copied[0]);
    EXPECT_EQ(posts(), 2);

    // A refused invitation reads as the copy's failure.
    answerOnce(invites, "POST", model::Json{{"message", "no"}}, 403);
    // Forgetting the stored invitation forces a new POST, which meets the refusal. Otherwise the
    // existing link would be copied and the prepared answer left unused.
    shareInvites->clear();
    run(editor.shareAsync());
    // The fixed text is shown instead of the server's "no". As the list has one entry, the three
    // earlier shares raised no notice.
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(GroupProfileEditorState::kShareFailed)});
}

TEST_F(GroupEditorTest, AGroupWithAHandleSharesItsPublicLinkAndTheAvatarGoesWithTheSave) {
    server->state().group(groupId)->handle = QStringLiteral("darkroom");
    settle(owner);
    GroupProfileEditorState& editor = edit(owner);
    run(editor.shareAsync());
    // With a handle the link is the origin followed by the handle, and no invitation token appears
    // in it.
    EXPECT_EQ(copied, QStringList{QStringLiteral("https://corvena.test/darkroom")});
    editor.openAdmissions();
    EXPECT_EQ(opened, QStringList{QStringLiteral("admissions")});

    QImage image(12, 12, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    repository::AttachmentDraft picked;
    picked.name = QStringLiteral("g.png");
    picked.kind = QStringLiteral("image");
    picked.bytes = bytes;
    editor.pick(picked);
    // The picture is decoded on picking, so the editor can show it before anything is uploaded.
    EXPECT_TRUE(editor.avatarPicked());
    EXPECT_FALSE(editor.avatarImage().isNull());
    // The picture goes up before the profile; this server's storage is not
    // running, so the save fails and keeps the edits.
    run(editor.saveAsync());
    EXPECT_FALSE(server->log().withPath(QStringLiteral("/v1/media/cos/uploads")).empty());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(editor.error(), QString::fromUtf8(GroupProfileEditorState::kSaveFailed));
    EXPECT_TRUE(editor.avatarPicked());

    // A file that is not a picture is refused.
    GroupProfileEditorState& again = edit(owner);
    repository::AttachmentDraft text;
    // Name and kind stay unset; the refusal rests on the bytes, which do not decode as an image.
    text.bytes = QByteArray("plain");
    again.pick(text);
    EXPECT_EQ(again.error(), QString::fromUtf8(GroupProfileEditorState::kPictureFailed));
    EXPECT_FALSE(again.avatarPicked());
}

}  // namespace
}  // namespace corvena::apitest
