// The group creation form against the local test server: the name check, a
// retry after a 503 that creates one group, the avatar's second request whose
// failure is reported, and the failures the form shows.
#include <QBuffer>
#include <QImage>

#include "ui/groups/create_group_state.h"
#include "ui/groups/group_management_fixture.h"

namespace corvena::apitest {
namespace {

using ui::CreateGroupState;

class CreateGroupTest : public GroupPageTest {
protected:
    // Opens another form on the owner's repository and records its notices and created groups in
    // the fixture. The reference stays valid when more forms are opened, because the vector moves
    // the pointers and not the states.
    CreateGroupState& form() {
        CreateGroupState::Services services;
        services.notify = [this](const QString& text) { notices.append(text); };
        forms.push_back(std::make_unique<CreateGroupState>(owner.repo.get(), services));
        CreateGroupState& state = *forms.back();
        QObject::connect(&state, &CreateGroupState::created,
                         [this](const model::GroupSummary& group) { created.push_back(group); });
        return state;
    }

    // A real 16x16 PNG encoded in memory, so the form can decode it as a picture.
    static repository::AttachmentDraft picture() {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        repository::AttachmentDraft draft;
        draft.name = QStringLiteral("face.png");
        draft.kind = QStringLiteral("image");
        draft.bytes = bytes;
        return draft;
    }

    // The bodies of the creation requests in log order, so back() is the latest. Other methods on
    // the same path, such as reading the group list, are left out.
    std::vector<model::Json> creations() const {
        std::vector<model::Json> found;
        for (const auto& request : server->log().withPath(QStringLiteral("/v1/groups"))) {
            if (request.method == "POST") {
                found.push_back(model::Json::parse(request.body.toStdString()));
            }
        }
        return found;
    }

    // One key for each creation request that carried the header. A request without it adds
    // nothing, so this list can be shorter than creations().
    std::vector<QByteArray> creationKeys() const {
        std::vector<QByteArray> keys;
        for (const auto& request : server->log().withPath(QStringLiteral("/v1/groups"))) {
            if (request.method != "POST") {
                continue;
            }
            for (const auto& [name, value] : request.headers) {
                if (name == "idempotency-key") {
                    keys.push_back(value);
                }
            }
        }
        return keys;
    }

    // Counts in the server's own state, which would reveal a duplicate that the form's `created`
    // signal did not report.
    int groupsNamed(const QString& name) const {
        int count = 0;
        for (const auto* group : server->state().groupsOf(owner.id)) {
            count += group->name == name ? 1 : 0;
        }
        return count;
    }

    void TearDown() override {
        // The forms hold a raw pointer to the owner's repository, so they go before the base
        // fixture is torn down.
        forms.clear();
        GroupPageTest::TearDown();
    }

    std::vector<std::unique_ptr<CreateGroupState>> forms;
    std::vector<model::GroupSummary> created;
    QStringList notices;
};

TEST_F(CreateGroupTest, ABlankNameIsRefusedByTheForm) {
    CreateGroupState& state = form();
    // A count taken beforehand keeps the check independent of creations the fixture may have made
    // itself.
    const std::size_t before = creations().size();
    state.setName(QStringLiteral("   "));
    run(state.createAsync());
    EXPECT_EQ(state.nameError(), QString::fromUtf8(CreateGroupState::kNameMissing));
    EXPECT_FALSE(state.creating());
    EXPECT_EQ(creations().size(), before);
    EXPECT_TRUE(created.empty());
}

TEST_F(CreateGroupTest, ARetryAfterA503CreatesOneGroup) {
    CreateGroupState& state = form();
    state.setName(QStringLiteral("  周末徒步  "));
    state.setDescription(QStringLiteral(" 山里见 "));
    state.setVisibility(QStringLiteral("private"));
    FaultRule busy = answer(QStringLiteral("/v1/groups"), 503, R"({"message":"服务繁忙"})");
    // Limited to POST so that reads of the group list still succeed, and to one use so that the
    // second attempt reaches the real handler.
    busy.method = "POST";
    busy.uses = 1;
    server->addFault(busy);

    // The service was away: not a refusal of the values, so the key is kept.
    run(state.createAsync());
    // The form shows its own text here and not the message in the 503 body; the 403 in the last
    // test of this file is shown in the server's words.
    EXPECT_EQ(state.error(), QString::fromUtf8(CreateGroupState::kFailed));
    EXPECT_FALSE(state.creating());
    // The field keeps the spaces as typed. Trimming applies to what is sent, as the body check
    // further down shows.
    EXPECT_EQ(state.name(), QStringLiteral("  周末徒步  "));
    EXPECT_TRUE(created.empty());

    run(state.createAsync());
    ASSERT_EQ(created.size(), 1u) << state.error().toStdString();
    EXPECT_TRUE(state.creating());  // until the page is gone
    EXPECT_EQ(groupsNamed(QStringLiteral("周末徒步")), 1);
    const auto keys = creationKeys();
    // The last two keys belong to the failed attempt and its retry. Equal keys let the server
    // treat both as one creation.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 1], keys[keys.size() - 2]);
    const model::Json body = creations().back();
    EXPECT_EQ(body.value("name", std::string()), "周末徒步");
    EXPECT_EQ(body.value("description", std::string()), "山里见");
    EXPECT_EQ(body.value("visibility", std::string()), "private");

    // The id handed to the page must be one the server knows, not something made up by the form.
    EXPECT_NE(server->state().group(created[0].id()), nullptr);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CreateGroupTest, AFailedAvatarLeavesTheGroupAndIsReported) {
    CreateGroupState& state = form();
    state.setName(QStringLiteral("读书会"));
    state.pick(picture());
    // This server's storage is not running: the picture's upload, the second request, fails.
    run(state.createAsync());
    ASSERT_EQ(created.size(), 1u) << state.error().toStdString();
    // Proves that the upload was really attempted, so the notice below does not come from a local
    // refusal of the picture.
    EXPECT_FALSE(server->log().withPath(QStringLiteral("/v1/media/cos/uploads")).empty());
    EXPECT_EQ(groupsNamed(QStringLiteral("读书会")), 1);
    // Comparing the whole list also demands that the failure is reported once.
    EXPECT_EQ(notices, QStringList{QString::fromUtf8(CreateGroupState::kAvatarFailed)});
}

TEST_F(CreateGroupTest, RefusalsShowTheServersTextOrTheFormsOwn) {
    CreateGroupState& state = form();
    state.setName(QStringLiteral("重名小组"));
    // The message of this refusal is meant for the user, so the form must pass it on unchanged.
    answerOnce(QStringLiteral("/v1/groups"), "POST", model::Json{{"message", "群组数量已达上限"}}, 403);
    run(state.createAsync());
    EXPECT_EQ(state.error(), QStringLiteral("群组数量已达上限"));

    // More than 100 code points: the repository refuses before sending.
    state.setDescription(QString(101, QChar(u'字')));
    const std::size_t before = creations().size();
    run(state.createAsync());
    EXPECT_EQ(state.error(), QString::fromUtf8(CreateGroupState::kFailed));
    // An unchanged count shows that nothing was sent. The error also has to replace the server's
    // text left over from the first refusal.
    EXPECT_EQ(creations().size(), before);
    EXPECT_TRUE(created.empty());

    // A file that is no picture keeps the previous one.
    repository::AttachmentDraft text;
    text.bytes = QByteArray("hello");
    state.pick(text);
    EXPECT_EQ(state.error(), QString::fromUtf8(CreateGroupState::kPickFailed));
    // No picture was chosen before, so keeping the previous one means that there still is none.
    EXPECT_FALSE(state.avatarPicked());
}

}  // namespace
}  // namespace corvena::apitest
