// Link cards in message bubbles against the test server: a post link shows
// the server's preview under the text, a link written twice makes one card,
// a deleted post shows the fallback and a tap asks again, an external
// address stays in the text, and a tap on a card opens the preview dialog.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUuid>

#include "demo_stickers.h"
#include "support/chat_page_server_fixture.h"
#include "ui/chat/chat_page_controller.h"
#include "ui/chat/links/link_card_state.h"

namespace corvena::apitest {
namespace {

using ui::ChatTimelineModel;
using ui::LinkCardState;

class MessageLinkCardsTest : public ChatPageServerTest {
protected:
    void SetUp() override {
        ChatPageServerTest::SetUp();
        auto& state = server->state();
        post = state.addPost(bob, QStringLiteral("香山的红叶这周正好，路线和集合时间都在这里。")).id;
        testserver::ServerGroup& group =
            state.createGroup(bob, QStringLiteral("周末徒步群"), QStringLiteral("每周六一起走一条京郊路线"),
                              QStringLiteral("public"));
        state.addGroupMember(group, alice);
        groupId = group.id;
        missing = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString postLink = kOrigin + QStringLiteral("/post/") + post;
        withPost = state.addMessage(chatId, bob, QStringLiteral("周末看看这个 ") + postLink).id;
        twice = state.addMessage(chatId, bob, postLink + QStringLiteral(" 再发一次 ") + postLink).id;
        gone = state.addMessage(chatId, bob, kOrigin + QStringLiteral("/post/") + missing).id;
        withGroup = state
                        .addMessage(chatId, alice,
                                    QStringLiteral("群在这里 ") + kOrigin + QStringLiteral("/group/") +
                                        groupId + QStringLiteral(" 路线图 https://example.com/trail"))
                        .id;
        stickerPack = testserver::seedStickerPacks(*server).front();
        withPack = state.addMessage(chatId, bob, kOrigin + QStringLiteral("/addstickers/") + stickerPack).id;
        signIn();
    }

    ui::ChatPageController* controller() const {
        return harness->root()->property("controller").value<ui::ChatPageController*>();
    }
    QVariant role(const QString& messageId, int role) const {
        ChatTimelineModel* model = controller()->timeline();
        return model->data(model->index(model->indexOfKey(messageId)), role);
    }
    QList<QQuickItem*> cardItems(const QString& messageId, const QString& part) const {
        return itemsNamed(harness->find(QStringLiteral("link-cards-") + messageId), part);
    }
    QString cardText(const QString& messageId, const QString& part) const {
        const QList<QQuickItem*> found = cardItems(messageId, part);
        return found.isEmpty() ? QString() : found.front()->property("text").toString();
    }

    QString post;
    QString groupId;
    QString missing;
    QString withPost;
    QString twice;
    QString gone;
    QString withGroup;
    QString stickerPack;
    QString withPack;
};

TEST_F(MessageLinkCardsTest, CardsShowTheServersPreviewsUnderTheText) {
    show(QSize(760, 1180));
    ASSERT_TRUE(
        harness->waitUntil([&] { return cardText(withPost, QStringLiteral("link-card-title")) == u"Bob"; }));
    EXPECT_EQ(cardText(withPost, QStringLiteral("link-card-label")), QStringLiteral("动态"));
    EXPECT_EQ(cardText(withPost, QStringLiteral("link-card-body")),
              QStringLiteral("香山的红叶这周正好，路线和集合时间都在这里。"));
    // The link is lifted out of the text; the words around it stay.
    EXPECT_EQ(role(withPost, ChatTimelineModel::BodyTextRole).toString(), QStringLiteral("周末看看这个"));

    // The same link twice: one card, resolved from the shared entry without asking again.
    EXPECT_EQ(role(twice, ChatTimelineModel::LinkCardsRole).toList().size(), 1);
    EXPECT_EQ(cardItems(twice, QStringLiteral("link-card")).size(), 1);
    ASSERT_TRUE(
        harness->waitUntil([&] { return cardText(twice, QStringLiteral("link-card-title")) == u"Bob"; }));
    EXPECT_EQ(gets(QStringLiteral("/v1/feed/posts/") + post), 1U);
    EXPECT_EQ(role(twice, ChatTimelineModel::BodyTextRole).toString(), QStringLiteral("再发一次"));

    // A group card with its member count; the other site's address stays a link in the text.
    ASSERT_TRUE(harness->waitUntil([&] {
        return cardText(withGroup, QStringLiteral("link-card-title")) == QStringLiteral("周末徒步群");
    }));
    EXPECT_EQ(cardText(withGroup, QStringLiteral("link-card-label")), QStringLiteral("2 位成员"));
    EXPECT_TRUE(
        role(withGroup, ChatTimelineModel::BodyTextRole).toString().contains(u"https://example.com/trail"));
    EXPECT_EQ(role(withGroup, ChatTimelineModel::LinkCardsRole).toList().size(), 1);

    // A deleted post: the fallback lines, and a tap asks the server again.
    ASSERT_TRUE(harness->waitUntil([&] {
        return cardText(gone, QStringLiteral("link-card-title")) ==
               QString::fromUtf8(LinkCardState::kUnavailable);
    }));
    EXPECT_EQ(cardText(gone, QStringLiteral("link-card-body")),
              QString::fromUtf8(LinkCardState::kTapToRetry));
    EXPECT_EQ(role(gone, ChatTimelineModel::BodyTextRole).toString(), QString());
    const std::size_t asked = gets(missing);
    EXPECT_GE(asked, 1U);
    // A sticker pack's card: its title and how many stickers it holds.
    ASSERT_TRUE(harness->waitUntil([&] {
        return cardText(withPack, QStringLiteral("sticker-link-line"))
            .contains(QStringLiteral(" 张贴纸 · 查看并添加"));
    }));
    EXPECT_NE(cardText(withPack, QStringLiteral("sticker-link-title")), QStringLiteral("贴纸组"));
    saveBothThemes(QStringLiteral("chat-link-cards"));
    harness->click(cardItems(gone, QStringLiteral("link-card")).front());
    ASSERT_TRUE(harness->waitUntil([&] { return gets(missing) == asked + 1; }));
}

TEST_F(MessageLinkCardsTest, ATapOnACardOpensThePreviewDialog) {
    show(QSize(760, 1180));
    ASSERT_TRUE(
        harness->waitUntil([&] { return cardText(withPost, QStringLiteral("link-card-title")) == u"Bob"; }));
    // The page makes the dialog at its first opening.
    EXPECT_EQ(harness->find(QStringLiteral("link-preview-dialog")), nullptr);

    harness->click(cardItems(withPost, QStringLiteral("link-card")).front());
    QQuickItem* dialog = nullptr;
    ASSERT_TRUE(harness->waitUntil([&] {
        dialog = harness->find(QStringLiteral("link-preview-dialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_EQ(harness->find(QStringLiteral("link-preview-title"))->property("text").toString(),
              QStringLiteral("Bob"));
    EXPECT_EQ(harness->find(QStringLiteral("link-preview-body"))->property("text").toString(),
              QStringLiteral("香山的红叶这周正好，路线和集合时间都在这里。"));
    EXPECT_TRUE(harness->saveScreen(QStringLiteral("chat-link-preview-dialog")));
    harness->click(harness->find(QStringLiteral("link-preview-close")));
    EXPECT_FALSE(dialog->isVisible());

    // The group card opens the group's preview.
    ASSERT_TRUE(harness->waitUntil([&] {
        return cardText(withGroup, QStringLiteral("link-card-title")) == QStringLiteral("周末徒步群");
    }));
    harness->click(cardItems(withGroup, QStringLiteral("link-card")).front());
    ASSERT_TRUE(harness->waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(harness->find(QStringLiteral("link-preview-title"))->property("text").toString(),
              QStringLiteral("周末徒步群"));
    EXPECT_EQ(harness->find(QStringLiteral("link-preview-body"))->property("text").toString(),
              QStringLiteral("每周六一起走一条京郊路线"));
}

TEST_F(MessageLinkCardsTest, AProfileCardOpensTheUserAndResolvesAgainAfterAFollow) {
    LinkCardState card;
    QSignalSpy activated(&card, &LinkCardState::activated);
    card.setRepository(repo.get());
    card.setLink({{QStringLiteral("text"), kOrigin + QStringLiteral("/bob")},
                  {QStringLiteral("kind"), QStringLiteral("mention")},
                  {QStringLiteral("target"), QStringLiteral("bob")}});
    // While loading the kind's label stands in, and a tap does nothing.
    EXPECT_EQ(card.title(), QStringLiteral("个人主页"));
    card.tap();
    EXPECT_TRUE(activated.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return card.hasSnapshot() && !card.loading(); }));
    EXPECT_EQ(card.title(), QStringLiteral("Bob"));
    EXPECT_EQ(card.topLine(), QStringLiteral("@bob"));
    card.tap();
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.front().front().toString(), QStringLiteral("corvena:user:") + bob);

    // Following Bob moves the relationships: the card asks the server again.
    const std::size_t asked = gets(QStringLiteral("/profile"));
    testing::waitForTask(repo->setFollowing(bob, true));
    ASSERT_TRUE(waitUntil([&] { return gets(QStringLiteral("/profile")) > asked && !card.loading(); }));
    EXPECT_EQ(card.title(), QStringLiteral("Bob"));
}

TEST_F(MessageLinkCardsTest, LinksOfTheTextOpenTheirPreviewsAndFailuresLeaveTheNotice) {
    ui::LinkSheetOpener opener;
    opener.setRepository(repo.get());
    QSignalSpy sheets(&opener, &ui::LinkSheetOpener::openPreview);
    QSignalSpy notices(&opener, &ui::LinkSheetOpener::notice);
    // Web addresses and topics are not previews.
    EXPECT_FALSE(opener.openHref(QStringLiteral("corvena:web:https%3A%2F%2Fexample.com")));
    EXPECT_FALSE(opener.openHref(QStringLiteral("corvena:topic:hiking")));

    // A profile by handle: the user's public profile.
    ASSERT_TRUE(opener.openHref(QStringLiteral("corvena:mention:bob")));
    ASSERT_TRUE(waitUntil([&] { return !sheets.isEmpty(); }));
    const QVariantMap user = sheets.takeFirst().front().toMap();
    EXPECT_EQ(user.value(QStringLiteral("kind")).toString(), QStringLiteral("user"));
    EXPECT_EQ(user.value(QStringLiteral("title")).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(user.value(QStringLiteral("label")).toString(), QStringLiteral("@bob"));
    EXPECT_EQ(user.value(QStringLiteral("targetId")).toString(), bob);

    // A post that is gone: the notice, no sheet.
    ASSERT_TRUE(opener.openHref(QStringLiteral("corvena:post:") + missing));
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.front().front().toString(), QString::fromUtf8(LinkCardState::kOpenFailed));
    EXPECT_TRUE(sheets.isEmpty());
    EXPECT_FALSE(opener.busy());
}

}  // namespace
}  // namespace corvena::apitest
