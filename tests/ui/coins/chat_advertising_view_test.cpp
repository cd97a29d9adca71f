// The compact advertisement above a chat's composer, offscreen against the
// local test server: the group's in a group chat and the assistant's in a
// channel, none in a direct chat; hidden while the message search is open,
// paused while the page is covered, confirmed once it stayed on screen, and
// closed for good. Wide and compact, light and dark.
#include <gtest/gtest.h>

#include <QQuickItem>

#include "advertising_desk.h"
#include "support/chat_page_server_fixture.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/coins/advertising_banner_state.h"
#include "ui/kit/page_read_visibility.h"

namespace corvena::apitest {
namespace {

using ui::AdvertisingBannerState;

class ChatAdvertisingViewTest : public ChatPageServerTest {
protected:
    void SetUp() override {
        ChatPageServerTest::SetUp();
        auto& state = server->state();
        directChat = chatId;
        const QString carol = state.addUser(QStringLiteral("carol"), QStringLiteral("周晓岚")).id;
        auto& group = state.addGroup(QStringLiteral("城西读书会"), {alice, bob, carol});
        group.ownerId = bob;
        group.chatId =
            state.addChat(QStringLiteral("group"), QStringLiteral("城西读书会"), {alice, bob, carol}).id;
        groupChat = group.chatId;
        state.addMessage(groupChat, bob, QStringLiteral("这周六下午两点，老地方见。"));
        state.addMessage(groupChat, carol, QStringLiteral("我带上次说的那本《长安的荔枝》。"));
        state.addMessage(groupChat, alice, QStringLiteral("好，我提前十分钟到。"));
        channelChat = state.addChat(QStringLiteral("channel"), QStringLiteral("通知助手"), {alice}).id;
        state.addMessage(channelChat, bob, QStringLiteral("你关注的读书会发布了新活动。"));

        auto& desk = testserver::AdvertisingDesk::of(*server);
        desk.ads.push_back({QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-000000000011"), QStringLiteral("group"),
                            QStringLiteral("手作陶艺周末体验 · 两小时拉坯课"),
                            QStringLiteral("作品烧制后寄到家"), QString(),
                            QStringLiteral("https://ads.example.com/pottery")});
        desk.ads.push_back({QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-000000000012"),
                            QStringLiteral("assistant"), QStringLiteral("城市骑行季报名开启"), QString(),
                            QString(), QStringLiteral("https://ads.example.com/ride")});
        failOnQmlWarnings = true;
    }

    void open(const QString& chat, QSize size = QSize(760, 900)) {
        chatId = chat;
        if (!repo) {
            signIn();
        } else {
            shell->selectChatById(chatId);
            testing::waitForTask(repo->loadMessages(chatId));
        }
        show(size);
    }

    // The banner once it is laid out inside the window: it takes its height a
    // polish before the column above the composer makes room for it.
    QQuickItem* bannerOf(const QString& key) {
        QQuickItem* slot = harness->find(key);
        return slot != nullptr && harness->waitUntil([&] { return slot->isVisible() && laidOut(slot); })
                   ? slot
                   : nullptr;
    }

    bool laidOut(QQuickItem* slot) const {
        return slot->height() > 40 &&
               slot->mapToScene(QPointF(0, slot->height())).y() <= harness->window().height();
    }

    AdvertisingBannerState* stateOf(QQuickItem* slot) {
        QQuickItem* banner = itemsNamed(slot, QStringLiteral("advertising-banner")).value(0);
        return banner
                   ? qobject_cast<AdvertisingBannerState*>(banner->property("controller").value<QObject*>())
                   : nullptr;
    }

    QString titleOf(QQuickItem* slot) {
        QQuickItem* title = itemsNamed(slot, QStringLiteral("advertising-title")).value(0);
        return title ? title->property("text").toString() : QString();
    }

    QString directChat;
    QString groupChat;
    QString channelChat;
};

TEST_F(ChatAdvertisingViewTest, GroupChatShowsItsBannerAboveTheComposer) {
    for (const QSize size : {QSize(760, 900), QSize(380, 760)}) {
        SCOPED_TRACE(size.width());
        open(groupChat, size);
        QQuickItem* slot = bannerOf(QStringLiteral("ad:") + groupChat);
        ASSERT_NE(slot, nullptr) << "no banner in the group chat";
        EXPECT_EQ(titleOf(slot), QStringLiteral("广告 · 手作陶艺周末体验 · 两小时拉坯课"));
        // Compact: one line, no body.
        EXPECT_TRUE(
            itemsNamed(slot, QStringLiteral("advertising-banner")).value(0)->property("compact").toBool());
        QQuickItem* input = harness->find(QStringLiteral("chat-input"));
        ASSERT_NE(input, nullptr);
        EXPECT_LT(slot->mapToScene(QPointF(0, slot->height())).y(), input->mapToScene(QPointF(0, 0)).y() + 1)
            << "the banner sits above the composer";
        EXPECT_GT(gets(QStringLiteral("/v1/advertising/wallet/placement/group")), 0U);
        ASSERT_NO_FATAL_FAILURE(
            saveBothThemes(QStringLiteral("chat-group-advertising-") +
                           (size.width() > 500 ? QStringLiteral("wide") : QStringLiteral("compact"))));
        harness.reset();
    }
}

TEST_F(ChatAdvertisingViewTest, ChannelShowsTheAssistantsBannerADirectChatNone) {
    open(channelChat);
    QQuickItem* slot = bannerOf(QStringLiteral("assistant-ad:") + channelChat);
    ASSERT_NE(slot, nullptr) << "no banner in the channel";
    EXPECT_EQ(titleOf(slot), QStringLiteral("广告 · 城市骑行季报名开启"));
    harness.reset();

    const std::size_t before = gets(QStringLiteral("/v1/advertising/"));
    open(directChat);
    QQuickItem* none = harness->find(QStringLiteral("chat-advertising-slot"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(harness->waitUntil([&] { return harness->find(QStringLiteral("chat-input")) != nullptr; }));
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(none->implicitHeight(), 0);
    EXPECT_EQ(gets(QStringLiteral("/v1/advertising/")), before) << "a direct chat asks for no ad";
}

TEST_F(ChatAdvertisingViewTest, CountsOnlyWhileSeenThenConfirmsAndCloses) {
    open(groupChat);
    QQuickItem* slot = bannerOf(QStringLiteral("ad:") + groupChat);
    ASSERT_NE(slot, nullptr);
    AdvertisingBannerState* banner = stateOf(slot);
    ASSERT_NE(banner, nullptr);
    QQuickItem* card = banner->card();
    ASSERT_NE(card, nullptr);
    EXPECT_GE(AdvertisingBannerState::visibleFraction(card), 0.99);
    EXPECT_TRUE(banner->sampling());

    // The message search takes the composer's place, and the banner's.
    QQuickItem* page = harness->root();
    auto* controller = qobject_cast<ui::ChatPageController*>(page->property("controller").value<QObject*>());
    ASSERT_NE(controller, nullptr);
    controller->openSearch();
    EXPECT_TRUE(harness->waitUntil([&] { return !slot->isVisible(); }));
    EXPECT_EQ(AdvertisingBannerState::visibleFraction(card), 0);
    controller->closeSearch();
    EXPECT_TRUE(harness->waitUntil([&] { return slot->isVisible() && laidOut(slot); }));
    EXPECT_GE(AdvertisingBannerState::visibleFraction(card), 0.99);

    // Another page over the chat's stops the count.
    auto* onTop = qobject_cast<ui::PageReadVisibility*>(
        qmlAttachedPropertiesObject<ui::PageReadVisibility>(page, true));
    ASSERT_NE(onTop, nullptr);
    onTop->setVisible(false);
    EXPECT_TRUE(harness->waitUntil([&] { return !banner->pageCurrent(); }));
    onTop->setVisible(true);
    EXPECT_TRUE(harness->waitUntil([&] { return banner->pageCurrent(); }));

    // This ad has no cover to wait for: once it counts as drawn, two seconds on screen confirm it.
    banner->setCoverShown();
    auto& desk = testserver::AdvertisingDesk::of(*server);
    ASSERT_TRUE(harness->waitUntil([&] { return banner->confirmed(); }, std::chrono::seconds(30)));
    ASSERT_EQ(desk.tickets.size(), 1U);
    EXPECT_EQ(desk.tickets.begin()->second.confirmations, 1);
    EXPECT_FALSE(banner->sampling());

    harness->click(itemsNamed(slot, QStringLiteral("advertising-close")).value(0));
    EXPECT_TRUE(harness->waitUntil([&] { return !slot->isVisible() && slot->implicitHeight() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return !desk.feedback.empty(); }));
    EXPECT_EQ(desk.feedback.back().second, QStringLiteral("dismiss"));
}

}  // namespace
}  // namespace corvena::apitest
