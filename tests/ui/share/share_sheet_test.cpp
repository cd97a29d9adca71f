// The share sheet and its chat picker against the local test server: the
// rows each payload offers as a table, a post link sent to a chat as text,
// the picker's filter, no chat or "取消" leaving the sheet idle, the desktop's
// clipboard for "external" and "copy", a dismissed save dialog, and one
// action at a time.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/social_server_fixture.h"
#include "ui/chat/forward_messages_controller.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/share/share_pages.h"
#include "ui/share/share_sheet_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;

// Checks a share sheet from the tap on a row to its end, against a local server that holds one
// direct and one group chat. open() builds a sheet whose steps record into the fixture's lists
// instead of reaching a real clipboard or page. A test starts runAsync() and keeps the task,
// answers the picker, the confirmation or the save request as it comes up, then calls run() to
// finish the task and reads the records. The last test uses SharePages with a real panel host and
// navigator in place of open().
class ShareSheetTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        // A fatal assertion inside startWorld() returns from that function alone, so SetUp must
        // stop here itself before it uses the server.
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        direct = state.addChat(u"direct"_qs, u"安妮"_qs, {me, ann}).id;
        group = state.addChat(u"group"_qs, u"周末骑行小队"_qs, {me, ann}).id;
        signIn();
        // The chat list may arrive after signIn() returns, and the picker test counts exactly
        // these two rows.
        ASSERT_TRUE(waitUntil([&] { return repo->chats().size() >= 2; }));
    }

    SharePayload postLink() const {
        return SharePayload{u"分享动态"_qs, u"text/plain"_qs, u"Corvena.png"_qs, true,
                            links.postLink(u"2b1f6c1e-0000-4000-8000-000000000001"_qs)};
    }

    // The sheet is given a raw repository pointer and callbacks that capture the fixture, so it
    // must not outlive the test body.
    std::unique_ptr<ShareSheetState> open(SharePayload payload, bool mediaMenu = false,
                                          std::function<QCoro::Task<void>()> sticker = {}) {
        ShareSheetSteps steps;
        steps.setClipboard = [this](const QString& text) { clipboard << text; };
        steps.notice = [this](const QString& text) { notices << text; };
        steps.links = links;
        // Taking the arguments by value puts them in the coroutine frame. A call is recorded as
        // chat id, colon and comma-joined message ids, for example c1:m-1,m-2.
        steps.openForward = [this](QString chatId, QStringList ids) -> QCoro::Task<void> {
            forwarded << chatId + u':' + ids.join(u',');
            co_return;
        };
        auto sheet = std::make_unique<ShareSheetState>(repo.get(), std::move(payload), std::move(steps),
                                                       mediaMenu, std::move(sticker));
        QObject::connect(sheet.get(), &ShareSheetState::closeRequested, sheet.get(), [this] { ++closes; });
        return sheet;
    }

    links::SocialLinks links{links::LinkOrigins{}};
    QString direct;
    QString group;
    QStringList clipboard;
    QStringList notices;
    QStringList forwarded;
    // Counts close requests from all sheets a test opens, so the expected numbers are totals.
    int closes = 0;
};

TEST_F(ShareSheetTest, RowsPerPayload) {
    SharePayload chatImage{u"图片"_qs, u"image/png"_qs, u"a.png"_qs, false, {}};
    chatImage.sourceChatId = direct;
    chatImage.messageIds = {u"m-1"_qs};
    chatImage.bytes = QByteArray("png");
    SharePayload postImage{u"图片"_qs, u"image/jpeg"_qs, u"Corvena-image.jpg"_qs, false, {}};
    // There is no source chat or message id here, and the bytes come from a loader; the table
    // expects no "chat" row for it.
    postImage.loader = []() -> QCoro::Task<std::optional<QByteArray>> { co_return QByteArray("jpg"); };
    const auto sticker = []() -> QCoro::Task<void> { co_return; };
    struct Case {
        const char* name;
        SharePayload payload;
        bool mediaMenu;
        bool withSticker;
        QStringList keys;
    };
    const std::vector<Case> cases = {
        {"post link", postLink(), false, false, {u"chat"_qs, u"external"_qs, u"copy"_qs}},
        {"chat image", chatImage, true, true, {u"chat"_qs, u"sticker"_qs, u"save"_qs}},
        {"post image", postImage, true, true, {u"sticker"_qs, u"save"_qs}},
    };
    for (const Case& c : cases) {
        // Both arms of the conditional need one type, hence the explicit std::function around the
        // lambda; the empty one stands for a payload without a sticker action.
        auto sheet = open(c.payload, c.mediaMenu,
                          c.withSticker ? std::function<QCoro::Task<void>()>(sticker)
                                        : std::function<QCoro::Task<void>()>());
        EXPECT_EQ(sheet->actionKeys(), c.keys) << c.name;
    }
    auto media = open(chatImage, true);
    EXPECT_EQ(media->actions().front().toMap().value(u"title"_qs).toString(), u"转发"_qs);
    EXPECT_EQ(media->cancelLabel(), u"取消"_qs);
    auto link = open(postLink());
    EXPECT_EQ(link->actions().front().toMap().value(u"title"_qs).toString(), u"发送到 Corvena 聊天"_qs);
    EXPECT_EQ(link->cancelLabel(), u"取消分享"_qs);

    // "转发" opens the forward page and shows no toast of its own.
    run(media->runAsync(u"chat"_qs));
    EXPECT_EQ(forwarded, QStringList{direct + u":m-1"_qs});
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(closes, 1);
}

TEST_F(ShareSheetTest, APostLinkGoesToAChatAsText) {
    auto sheet = open(postLink());
    // The task is held, not awaited: it stops at the picker and again at the confirmation, and the
    // test answers both before run().
    auto running = sheet->runAsync(u"chat"_qs);
    ASSERT_TRUE(waitUntil([&] { return sheet->picker() != nullptr; }));
    ShareTargetState& picker = *sheet->picker();
    EXPECT_EQ(picker.chats()->rowCount(), 2);
    // The filter matches part of a title: 周末骑行小队 contains 骑行 and 安妮 does not, so two rows become
    // one.
    picker.search(u"骑行"_qs);
    ASSERT_EQ(picker.chats()->rowCount(), 1);
    EXPECT_EQ(picker.chats()->rows().front().kindLabel, u"群聊"_qs);
    picker.search(u"没有这个"_qs);
    EXPECT_TRUE(picker.empty());
    picker.search(u""_qs);
    // A second tap while the action runs does nothing.
    run(sheet->runAsync(u"copy"_qs));
    EXPECT_TRUE(clipboard.isEmpty());

    picker.choose(direct);
    ASSERT_TRUE(waitUntil([&] { return sheet->confirmOpen(); }));
    EXPECT_EQ(sheet->confirmTitle(), u"发送给 安妮"_qs);
    sheet->answerConfirm(true);
    run(std::move(running));
    EXPECT_EQ(notices, QStringList{u"已发送"_qs});
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(waitUntil([&] {
        const auto* chat = server->state().chat(direct);
        return chat != nullptr && !chat->messages.empty();
    }));
    EXPECT_EQ(server->state().chat(direct)->messages.back().text, postLink().text);
}

TEST_F(ShareSheetTest, NoChatOrCancelLeavesTheSheetIdle) {
    auto sheet = open(postLink());
    auto running = sheet->runAsync(u"chat"_qs);
    ASSERT_TRUE(waitUntil([&] { return sheet->picker() != nullptr; }));
    // Leaving the picker without a chat completes the pending task. The sheet is idle but still
    // open, so the same object can start the action again below.
    sheet->picker()->back();
    run(std::move(running));
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(closes, 0);

    auto again = sheet->runAsync(u"chat"_qs);
    ASSERT_TRUE(waitUntil([&] { return sheet->picker() != nullptr; }));
    sheet->picker()->choose(group);
    ASSERT_TRUE(waitUntil([&] { return sheet->confirmOpen(); }));
    // Declining counts as a choice, not a failure: no error text, no toast and no close request.
    sheet->answerConfirm(false);
    run(std::move(again));
    EXPECT_FALSE(sheet->busy());
    EXPECT_TRUE(sheet->error().isEmpty());
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ShareSheetTest, ClipboardActionsAndADismissedSave) {
    auto sheet = open(postLink());
    run(sheet->runAsync(u"external"_qs));
    EXPECT_EQ(clipboard, QStringList{postLink().text});
    EXPECT_EQ(notices, QStringList{u"分享内容已复制到剪贴板"_qs});
    auto copy = open(postLink());
    run(copy->runAsync(u"copy"_qs));
    EXPECT_EQ(notices.back(), u"已复制"_qs);

    SharePayload image{u"图片"_qs, u"image/png"_qs, u"a.png"_qs, false, {}};
    image.bytes = QByteArray("png bytes");
    auto save = open(image, true);
    QString asked;
    QObject::connect(save.get(), &ShareSheetState::saveRequested, save.get(),
                     [&](const QString& name) { asked = name; });
    auto saving = save->runAsync(u"save"_qs);
    // No event loop runs between runAsync() and this check, so saveRequested has to be emitted
    // before runAsync() first hands back control.
    ASSERT_EQ(asked, u"a.png"_qs);
    // An empty QUrl is the answer of a dismissed dialog; the task waits for an answer either way.
    save->answerSave(QUrl());
    run(std::move(saving));
    EXPECT_FALSE(save->busy());
    EXPECT_EQ(closes, 2);  // the two clipboard actions only

    // A chosen file is written, and the sheet says so.
    QTemporaryDir out;
    auto written = save->runAsync(u"save"_qs);
    save->answerSave(QUrl::fromLocalFile(out.filePath(u"a.png"_qs)));
    run(std::move(written));
    EXPECT_EQ(notices.back(), u"文件已保存"_qs);
    QFile file(out.filePath(u"a.png"_qs));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("png bytes"));
}

TEST_F(ShareSheetTest, AFailedLoaderKeepsTheSheetOpenWithTheText) {
    SharePayload image{u"图片"_qs, u"image/jpeg"_qs, u"Corvena-image.jpg"_qs, false, {}};
    // The co_return after the throw is not reached but makes the lambda a coroutine, so the
    // exception is kept in the task and surfaces where the loader is awaited, not at the call.
    image.loader = []() -> QCoro::Task<std::optional<QByteArray>> {
        throw std::runtime_error("gone");
        co_return std::nullopt;
    };
    auto sheet = open(image, true);
    run(sheet->runAsync(u"save"_qs));
    EXPECT_EQ(sheet->error(), QString::fromUtf8(ShareSheetState::kFailed));
    EXPECT_FALSE(sheet->busy());
    EXPECT_FALSE(sheet->preparing());
    EXPECT_EQ(closes, 0);
}

// The window's own sheet: "转发" closes the panel and pushes the forward page
// for the album's messages onto the window's stack.
TEST_F(ShareSheetTest, TheForwardRowOpensTheForwardPageOverTheWindow) {
    Navigator navigator;
    FloatingActionPanelHost panels(nullptr);
    // pages is given pointers to panels and navigator, so they are declared first and destroyed
    // after it.
    SharePages pages(&panels, nullptr, links, &navigator);
    SharePayload chatImage{u"图片"_qs, u"image/png"_qs, u"a.png"_qs, false, {}};
    chatImage.sourceChatId = direct;
    chatImage.messageIds = {u"m-1"_qs};
    chatImage.bytes = QByteArray("png");
    bool ended = false;
    QCoro::connect(pages.showShareSheet(*repo, chatImage, true), &pages, [&] { ended = true; });
    ASSERT_TRUE(panels.isOpen());
    // The test gets no sheet back from showShareSheet(), so it fetches the one in the open panel's
    // "sheet" property.
    auto* sheet =
        qobject_cast<ShareSheetState*>(panels.request()->properties().value(u"sheet"_qs).value<QObject*>());
    ASSERT_NE(sheet, nullptr);
    sheet->run(u"chat"_qs);
    ASSERT_TRUE(waitUntil([&] { return navigator.topName() == u"forward-messages"; }));
    EXPECT_FALSE(panels.isOpen());
    auto* forward = qobject_cast<ForwardMessagesController*>(navigator.topController());
    ASSERT_NE(forward, nullptr);
    EXPECT_FALSE(forward->bundle());
    forward->leave();
    // The share task is expected to be over once the forward page is left. The wait also keeps the
    // callback from writing to ended after that local is gone.
    EXPECT_TRUE(waitUntil([&] { return ended && navigator.depth() == 0; }));
}

}  // namespace
}  // namespace corvena::ui
