// The profile editor against the local test server: the save order (nothing
// uploaded before the handle question is answered yes, a picture uploaded
// once not again), the availability answer that an edit made stale, and the
// bio's limits.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "media_upload_desk.h"
#include "support/social_server_fixture.h"
#include "ui/profile/profile_editor_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Each test gets a fresh editor over the signed-in repository of the base fixture. The tests type
// through the setters, call save() or handleFocusLost(), wait until busy() or checking() falls,
// and then hold the editor's state against the requests the server logged.
class ProfileEditorTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // A fatal assertion inside startWorld() only leaves that function, so SetUp has to stop
        // here itself; otherwise it would go on to use a server that may not have started.
        if (HasFatalFailure()) {
            return;
        }
        testserver::MediaUploadDesk::of(*server).config["enabled"] = false;
        signIn();
        editor = std::make_unique<ProfileEditorState>(repo.get(), Clock::system());
    }

    void TearDown() override {
        // The editor was built on the raw pointer from repo.get(), so it has to go before the base
        // fixture takes its own objects down.
        editor.reset();
        SocialServerTest::TearDown();
    }

    static repository::AttachmentDraft png(char fill) {
        repository::AttachmentDraft draft;
        draft.name = QStringLiteral("me.png");
        draft.kind = QStringLiteral("image");
        // The eight bytes of the PNG signature followed by filler, 2056 bytes in all. There is no
        // real image behind the signature, so these drafts only suit code that looks at the first
        // bytes. The fill character gives each test a picture of its own.
        draft.bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(2048, fill);
        return draft;
    }

    std::size_t avatarUploads() const {
        // Counts by path alone, so a failed upload would be counted like a successful one.
        return server->log().withPath(QStringLiteral("/v1/auth/profile/images/avatar")).size();
    }

    std::unique_ptr<ProfileEditorState> editor;
};

TEST_F(ProfileEditorTest, PicturesAreUploadedOnlyAfterTheHandleQuestion) {
    // A spy records only what is emitted after it is constructed, so it is set up before the first
    // action.
    QSignalSpy closed(editor.get(), &ProfileEditorState::closeRequested);
    editor->pick(png('a'), true);
    editor->setHandle(QStringLiteral("New_Name"));
    editor->setName(QStringLiteral("新名字"));

    // Declining the new handle saves and uploads nothing.
    editor->save();
    // Read without a wait: save() has to open the question before it returns, and nothing may have
    // been uploaded by then.
    ASSERT_TRUE(editor->confirmOpen());
    EXPECT_EQ(avatarUploads(), 0u);
    editor->answerConfirm(false);
    // No is also handled within the call. The picked picture and both typed texts stay in the
    // editor, which is why the second save() below needs no new input.
    EXPECT_FALSE(editor->busy());
    EXPECT_EQ(avatarUploads(), 0u);
    EXPECT_TRUE(server->log().withPath(QStringLiteral("/v1/auth/profile")).empty());
    EXPECT_EQ(closed.size(), 0);

    // Agreeing uploads, then changes the handle (lower-cased), then writes the name.
    editor->save();
    ASSERT_TRUE(editor->confirmOpen());
    editor->answerConfirm(true);
    // The wait relies on answerConfirm(true) having set busy() before it returns; if it had not,
    // the wait would end at once and the checks below would read an unfinished save.
    ASSERT_TRUE(waitUntil([&] { return !editor->busy(); }));
    EXPECT_EQ(closed.size(), 1) << editor->error().toStdString();
    EXPECT_EQ(avatarUploads(), 1u);
    const auto handles = server->log().withPath(QStringLiteral("/v1/auth/handle"));
    ASSERT_EQ(handles.size(), 1u);
    // The quotes belong to the searched text, so the whole JSON string has to be new_name and not
    // merely contain it.
    EXPECT_TRUE(handles.front().body.contains("\"new_name\"")) << handles.front().body.toStdString();
    EXPECT_EQ(repo->accountHandle(), QStringLiteral("new_name"));
    EXPECT_EQ(repo->accountName(), QStringLiteral("新名字"));
    EXPECT_TRUE(repo->avatarUrl().has_value());
}

TEST_F(ProfileEditorTest, AFailedSaveKeepsTheUploadedPictureForTheNextOne) {
    QSignalSpy closed(editor.get(), &ProfileEditorState::closeRequested);
    QSignalSpy notices(editor.get(), &ProfileEditorState::notice);
    editor->pick(png('b'), true);
    // Only the first PATCH meets this answer; the second save reaches the server's normal
    // handling. The upload comes before the PATCH, so one avatar request is already logged when
    // the save fails.
    answerOnce(QStringLiteral("/v1/auth/profile"), "PATCH", model::Json{{"message", "个性签名最多200字"}},
               400);
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy(); }));
    // The message from the 400 body is shown word for word.
    EXPECT_EQ(editor->error(), QStringLiteral("个性签名最多200字"));
    EXPECT_EQ(avatarUploads(), 1u);
    EXPECT_EQ(closed.size(), 0);
    EXPECT_EQ(notices.size(), 0) << "a failed save tells no success";

    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy(); }));
    EXPECT_EQ(closed.size(), 1);
    ASSERT_EQ(notices.size(), 1) << "the saved profile is told in the toast";
    EXPECT_EQ(notices.front().front().toString(), QStringLiteral("资料已保存"));
    EXPECT_EQ(avatarUploads(), 1u) << "a picture once uploaded is not uploaded again";
}

TEST_F(ProfileEditorTest, AnAvailabilityAnswerAppliesOnlyToTheTextItWasAskedFor) {
    const QString check = QStringLiteral("/v1/auth/handle/available");
    // The 300 ms delay keeps the answer on its way while the handle is edited below; an immediate
    // answer could arrive before the edit and would test nothing.
    answerOnce(check, "GET", model::Json{{"available", false}}, 200, std::chrono::milliseconds(300));
    editor->setHandle(QStringLiteral("Ann"));
    editor->handleFocusLost();
    ASSERT_TRUE(editor->checking());
    editor->setHandle(QStringLiteral("free_name"));
    ASSERT_TRUE(waitUntil([&] { return !editor->checking(); }));
    // The prepared "not available" was about "ann", while the field now holds "free_name", so it
    // must not mark the new text as taken.
    EXPECT_FALSE(editor->taken());
    const auto asked = server->log().withPath(check);
    // Still one request: editing alone asks nothing, only losing the focus does. The query also
    // shows that "Ann" is lower-cased before it is sent.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked.front().query.contains(QStringLiteral("handle=ann")))
        << asked.front().query.toStdString();

    // Asked and answered without an edit: the handle is taken, and saving stops there.
    editor->setHandle(QStringLiteral("ann"));
    // The prepared answer is used up, so this "taken" comes from the server's own data, where ann
    // exists.
    editor->handleFocusLost();
    ASSERT_TRUE(waitUntil([&] { return !editor->checking(); }));
    EXPECT_TRUE(editor->taken());
    EXPECT_EQ(editor->handleSupport(), QStringLiteral("该用户名已被占用，换一个试试"));
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy(); }));
    EXPECT_EQ(editor->error(), QString::fromUtf8(ProfileEditorState::kHandleTaken));
    // A taken handle ends the save before the handle question is put.
    EXPECT_FALSE(editor->confirmOpen());

    // An edit clears the mark; a short or the current handle asks nothing.
    editor->setHandle(QStringLiteral("an"));
    // "an" is one character below the minimum of three, and "TESTER" is the account's own handle
    // in another case. The count of two below is the stale check plus the one that found ann
    // taken.
    EXPECT_FALSE(editor->taken());
    editor->handleFocusLost();
    editor->setHandle(QStringLiteral("TESTER"));
    editor->handleFocusLost();
    EXPECT_FALSE(editor->checking());
    EXPECT_EQ(server->log().withPath(check).size(), 2u);
}

TEST_F(ProfileEditorTest, FieldRules) {
    // The bio refuses an edit past 200 code points or a fourth line break.
    editor->setBio(QString(200, u'字'));
    EXPECT_EQ(editor->bioCounter(), QStringLiteral("200 / 200 · 换行 0 / 3"));
    editor->setBio(QString(201, u'字'));
    EXPECT_EQ(editor->bio().size(), 200);
    editor->setBio(QStringLiteral("a\nb\r\nc\rd"));
    // Eight code points: a, LF, b, CR, LF, c, CR, d. The CR LF pair counts as two characters but
    // as one line break, so the breaks are LF, CR LF and CR, three in all.
    EXPECT_EQ(editor->bioCounter(), QStringLiteral("8 / 200 · 换行 3 / 3"));
    editor->setBio(QStringLiteral("a\nb\nc\nd\ne"));
    // Four breaks are one too many, and the earlier text stays whole, with its mixed line endings
    // unchanged, instead of the new text being cut.
    EXPECT_EQ(editor->bio(), QStringLiteral("a\nb\r\nc\rd"));

    // The validators speak only when saving.
    editor->setName(QStringLiteral("   "));
    editor->setHandle(QStringLiteral("ab"));
    editor->save();
    // A name of spaces only counts as empty. One save() reports both fields, so the first error
    // does not hide the second.
    EXPECT_EQ(editor->nameError(), QStringLiteral("请输入显示名称"));
    EXPECT_EQ(editor->handleError(), QStringLiteral("用户名需为 3–32 位字母、数字或下划线"));
    EXPECT_FALSE(editor->busy());

    // Only PNG and JPEG bytes are taken.
    repository::AttachmentDraft gif = png('c');
    // The name me.png and the kind "image" stay as they were, so the refusal can only come from
    // the bytes.
    gif.bytes = QByteArray("GIF89a") + QByteArray(100, 'x');
    editor->pick(gif, true);
    EXPECT_FALSE(editor->avatarPicked());
    EXPECT_EQ(editor->error(), QString::fromUtf8(ProfileEditorState::kPictureUnreadable));
    repository::AttachmentDraft jpeg = png('d');
    // The three leading bytes are enough to count as JPEG; after reset() the draft has no bytes at
    // all, which has to give false as well.
    jpeg.bytes = QByteArray("\xFF\xD8\xFF", 3);
    EXPECT_TRUE(ProfileEditorState::isSupportedImage(jpeg));
    jpeg.bytes.reset();
    EXPECT_FALSE(ProfileEditorState::isSupportedImage(jpeg));
}

}  // namespace
}  // namespace corvena::ui
