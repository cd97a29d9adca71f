// The chat page drawn offscreen: texts, replies, a recalled message, day
// separators, menus, records and albums in both themes, and one page reused
// from chat to chat.
#include <gtest/gtest.h>

#include "chat_page_view_fixture.h"

namespace corvena::ui {
namespace {

using namespace chat_page_view_testing;

// Nine messages cover the kinds of row a chat mixes: plain texts, an own reply with its quote, a
// recalled message, a text with a mention, a tag and a link, and a picture. The test checks
// structure and sides, then saves the screens.
TEST_F(ChatPageViewTest, DrawsAConversation) {
    const QString lin = QStringLiteral("u-lin");
    const QString zhou = QStringLiteral("u-zhou");
    // In UTC, m1 to m3 fall on 11 March (26 hours before 15:00 is 13:00 the day before) and m4
    // onwards on 12 March, so a day separator belongs between m3 and m4. m1 and m2 are one minute
    // apart and from the same sender.
    repository.messages = {
        message(QStringLiteral("m1"), lin, QStringLiteral("林晓"), QStringLiteral("大家周六早上有空吗？"),
                26 * 60),
        message(QStringLiteral("m2"), lin, QStringLiteral("林晓"),
                QStringLiteral("想去香山走一圈，路线不长。"), 26 * 60 - 1),
        message(QStringLiteral("m3"), QStringLiteral("me"), QStringLiteral("我"), QStringLiteral("我可以！"),
                25 * 60),
        message(QStringLiteral("m4"), zhou, QStringLiteral("周以宁"), QStringLiteral("算我一个"), 60),
        message(QStringLiteral("m5"), QStringLiteral("me"), QStringLiteral("我"),
                QStringLiteral("那就七点地铁站集合，记得带水和午饭，山上没有卖吃的地方。"), 40, false,
                quote(QStringLiteral("m2"), QStringLiteral("林晓"),
                      QStringLiteral("想去香山走一圈，路线不长。"))),
        message(QStringLiteral("m6"), QStringLiteral("me"), QStringLiteral("我"), QString(), 30, true),
        message(QStringLiteral("m7"), zhou, QStringLiteral("周以宁"),
                QStringLiteral("@me 路线发在 #周末徒步 里了 https://example.com/route"), 10),
        message(QStringLiteral("m8"), lin, QStringLiteral("林晓"), QStringLiteral("好"), 5),
        withPicture(message(QStringLiteral("m9"), QStringLiteral("me"), QStringLiteral("我"), QString(), 2)),
    };
    // The messages were assigned without a notification, so the page has to be opened after they
    // are in place.
    show();
    ASSERT_NE(item(QStringLiteral("chat-page-g1")), nullptr);
    // A late row stands for the whole timeline: once m8 is there, the lookups further down are
    // expected to find the rows above it.
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-m8")) != nullptr; }));
    EXPECT_NE(item(QStringLiteral("message-quote-m5")), nullptr);
    // A picture keeps its place at its ratio until it is drawn.
    QQuickItem* picture = item(QStringLiteral("media-m9"));
    // An ASSERT, because the lines below read through the pointer.
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(picture->width(), 100);
    // The bytes from SetUp() are 64 by 48, that is 1.333, so the ratio expected here is right both
    // for the empty place and for the loaded picture, and loading it causes no jump.
    EXPECT_NEAR(picture->width() / picture->height(), 4.0 / 3.0, 0.05);
    // Then the picture itself, from the repository's bytes.
    EXPECT_TRUE(harness->waitUntil([&] {
        QQuickItem* shown = item(QStringLiteral("attachment-picture"));
        return shown != nullptr && shown->isVisible();
    }));
    // Own bubbles sit on the right, others' on the left.
    const qreal width = harness->window().width();
    // Left edges are compared, which works for short texts like these two. A long own bubble, such
    // as m5, could begin left of the middle and still sit on the right.
    EXPECT_GT(item(QStringLiteral("bubble-m3"))->mapToScene(QPointF(0, 0)).x(), width / 2);
    EXPECT_LT(item(QStringLiteral("bubble-m4"))->mapToScene(QPointF(0, 0)).x(), width / 2);

    saveBothThemes(QStringLiteral("chat-page"));
}

// The page serves chat after chat, filling the rows of the one left with the
// next one's: a chat opened after another draws exactly as on a page made for
// it (rows that change kind, lose their quote, change side or height), and
// nothing of the rows it held is read amiss on the way.
TEST_F(ChatPageViewTest, AChatOpenedAfterAnotherDrawsAsOnAPageMadeForIt) {
    const QString lin = QStringLiteral("u-lin");
    const QString zhou = QStringLiteral("u-zhou");
    const QString me = QStringLiteral("me");
    // Replies and recall are offered in both chats, so the rows carry what depends on them too.
    repository.actions = true;
    // g1 has no entry in byChat and so gets this list. It runs by age, not by id: a6 is 25 minutes
    // old and comes before a5 with 20.
    repository.messages = {
        message(QStringLiteral("a1"), lin, QStringLiteral("林晓"), QStringLiteral("大家周六早上有空吗？"),
                50 * 60),
        message(QStringLiteral("a2"), me, QStringLiteral("我"),
                QStringLiteral("那就七点地铁站集合，记得带水和午饭，山上没有卖吃的地方，天黑前下山。"),
                26 * 60, false,
                quote(QStringLiteral("a1"), QStringLiteral("林晓"), QStringLiteral("大家周六早上有空吗？"))),
        message(QStringLiteral("a3"), zhou, QStringLiteral("周以宁"), QString(), 25 * 60, true),
        message(QStringLiteral("a4"), lin, QStringLiteral("林晓"), QStringLiteral("好"), 30),
        withPicture(message(QStringLiteral("a6"), lin, QStringLiteral("林晓"), QString(), 25)),
        message(QStringLiteral("a5"), lin, QStringLiteral("林晓"),
                QStringLiteral("@me 路线发在 #周末徒步 里了"), 20),
    };
    // Row by row this differs from g1: b1 is an own message where a1 is another's, b2 has no quote
    // where a2 has one, b3 is a long text where a3 is a recalled message, and there are five rows
    // instead of six. A row that kept anything of its former message would show it.
    repository.byChat.insert(
        QStringLiteral("g2"),
        {
            message(QStringLiteral("b1"), me, QStringLiteral("我"), QStringLiteral("明天见"), 49 * 60),
            message(QStringLiteral("b2"), zhou, QStringLiteral("周以宁"), QStringLiteral("收到，我带相机"),
                    48 * 60),
            message(QStringLiteral("b3"), zhou, QStringLiteral("周以宁"),
                    QStringLiteral("顺便问一下，有没有人知道山顶的厕所开到几点？上次去的时候好像关了。"), 40),
            message(QStringLiteral("b4"), me, QStringLiteral("我"), QStringLiteral("不清楚"), 35, false,
                    quote(QStringLiteral("b3"), QStringLiteral("周以宁"), QStringLiteral("顺便问一下"))),
            message(QStringLiteral("b5"), me, QStringLiteral("我"), QString(), 10, true),
        });
    ChatPreview::Fields second;
    second.id = QStringLiteral("g2");
    second.title = QStringLiteral("摄影小组");
    second.kind = QStringLiteral("group");
    // Both chats have to be listed, since the shell selects each of them by id later on.
    repository.list = {groupChat(), ChatPreview(std::move(second))};
    // show() reads this when it makes the window, so it is set before the first call and holds for
    // both pages.
    strictQml = true;

    // The conversation only, down to the composer's region: the composer of a chat opened
    // from another takes the focus.
    const auto rows = [&] {
        // The items are looked up on each call, because show() replaces the window they live in.
        // The cut ends at whichever comes first, the bottom of the list or the top of the
        // composer's region.
        QQuickItem* list = item(QStringLiteral("chat-timeline"));
        QRectF shown = list->mapRectToScene(list->boundingRect());
        shown.setBottom(std::min(shown.bottom(), windowY(item(QStringLiteral("chat-composer-region")))));
        return settledShot().copy(shown.toRect());
    };
    // The reference comes first: g2 on a page that has held no other chat.
    show(QSize(760, 900), QStringLiteral("g2"));
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-b4")) != nullptr; }));
    // The image owns its pixels and stays valid when the next show() destroys this window.
    const QImage made = rows();

    // The same size as the reference, or the two cuts could not be equal.
    show(QSize(760, 900));
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-a6")) != nullptr; }));
    // The page is looked up once, under g1, and the pointer kept: the loop changes the chat of
    // this very object, and a new page would defeat the test.
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    QQuickItem* list = item(QStringLiteral("chat-timeline"));
    // The picture must really be on screen before the first switch, so that the rows handed on
    // have held a loaded picture and not just its empty place.
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* shown = item(QStringLiteral("attachment-picture"));
        return shown != nullptr && shown->isVisible();
    }));
    // Back and forth: each time g2 comes in, its rows are what the rows of g1 held. No chat
    // between them lets the rows' pictures go while the rows wait in the list's pool.
    for (const QString& chat : {QString(), QStringLiteral("g2"), QStringLiteral("g1"), QStringLiteral("g2"),
                                QStringLiteral("g1"), QString(), QStringLiteral("g2")}) {
        // Names the chat of the failing round. g2 comes in three times: after the empty chat,
        // straight from g1, and after the empty chat again.
        SCOPED_TRACE(chat.toStdString());
        // The page was given its chatId as an initial value in show(), so the test moves both by
        // hand: first the shell's selection, then the page's chat.
        shell->selectChatById(chat);
        page->setProperty("chatId", chat);
        if (chat.isEmpty()) {
            // The empty chat has no bubble to wait for, so the row count of the list tells when
            // the old rows have left it.
            ASSERT_TRUE(harness->waitUntil([&] { return list->property("count").toInt() == 0; }));
            settledShot();
            continue;
        }
        if (chat == u"g1") {
            // a6 is the row with the picture; settling afterwards gives g1 its full drawing before
            // its rows are taken away again.
            ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-a6")) != nullptr; }));
            settledShot();
            continue;
        }
        // The comparison is exact to the pixel. It is repeated because the first settled picture
        // may be taken before the new chat has fully come in.
        const bool same = harness->waitUntil([&] { return rows() == made; });
        if (!same) {
            // For a failure both sides are kept: the screen as it is now and the reference it
            // should have matched.
            harness->saveScreen(QStringLiteral("chat-reused-rows"));
            made.save(QDir::temp().filePath(QStringLiteral("chat-rows-made-for-it.png")));
        }
        // EXPECT and not ASSERT, so that the later rounds still run and show whether the fault
        // depends on the order of the chats.
        EXPECT_TRUE(same);
    }
}

// The service's own lines sit in the timeline as pills: a new member by name,
// a meeting and an encryption switch by their text.
TEST_F(ChatPageViewTest, DrawsTheServicesLines) {
    // Builds a copy of the message that carries a service event. Just the fields listed are taken
    // over, so a quote or an attachment on `base` would be lost.
    const auto line = [](Message base, const char* event) {
        Message::Fields fields;
        fields.id = base.id();
        fields.text = base.text();
        fields.createdAt = base.createdAt();
        fields.sender = base.sender();
        fields.sequence = base.sequence();
        fields.systemEvent = QString::fromLatin1(event);
        return Message(std::move(fields));
    };
    const QString zhao = QStringLiteral("u-zhao");
    // s1 has no text, so its pill can be worded from the event and the sender's name alone. s2 and
    // s3 bring the text their pills are expected to show.
    repository.messages = {
        line(message(QStringLiteral("s1"), zhao, QStringLiteral("赵磊"), QString(), 90),
             "group_member_joined"),
        message(QStringLiteral("m1"), QStringLiteral("u-lin"), QStringLiteral("林晓"),
                QStringLiteral("欢迎赵磊！"), 89),
        line(message(QStringLiteral("s2"), zhao, QStringLiteral("赵磊"), QStringLiteral("赵磊 发起了群会议"),
                     60),
             "group_meeting_started"),
        line(message(QStringLiteral("s3"), zhao, QStringLiteral("赵磊"), QStringLiteral("群会议已结束"), 20),
             "group_meeting_ended"),
        message(QStringLiteral("m2"), zhao, QStringLiteral("赵磊"), QStringLiteral("会上说的我整理好了"), 10),
    };
    show();
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-m2")) != nullptr; }));
    QStringList pills;
    // A std::function, because the walk calls itself and a plain lambda has no name to call. It
    // goes through the visual children, where the rows of the list are found.
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
        // Qt adds a suffix to the class name of a type written in QML, so the name is matched by
        // its beginning.
        if (QString::fromLatin1(at->metaObject()->className()).startsWith(u"ChatNoticePill")) {
            pills << at->property("text").toString();
        }
        for (QQuickItem* child : at->childItems()) {
            collect(child);
        }
    };
    collect(harness->window().contentItem());
    // The order of the item tree is not the order on screen, so both sides are sorted. QString
    // sorts by character code: 群 (7FA4) comes before 赵 (8D75), and after the shared name 加 (52A0)
    // comes before 发 (53D1).
    std::sort(pills.begin(), pills.end());
    // The whole list is compared, so a pill drawn twice or one made for an ordinary message would
    // fail here as well.
    EXPECT_EQ(pills, (QStringList{"群会议已结束", "赵磊 加入了群组", "赵磊 发起了群会议"}));
    saveBothThemes(QStringLiteral("chat-service-lines"));
}

// Once a chat has settled nothing moves, so the window draws no more frames:
// not even with installed packs whose covers are still loading behind the
// emoji panel, opened once and closed again.
TEST_F(ChatPageViewTest, DrawsNoFrameOnceSettled) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "frames at rest are counted after a settling time that the sanitized build overruns";
    }
    // Every third message is the user's own: m0, m3 and so on to m27 make ten of the thirty. They
    // run from 100 to 71 minutes old, so m29 is the newest.
    for (int i = 0; i < 30; ++i) {
        repository.messages.append(
            message(QStringLiteral("m%1").arg(i), i % 3 ? QStringLiteral("u-lin") : QStringLiteral("me"),
                    QStringLiteral("林晓"), QStringLiteral("消息 %1").arg(i), 100 - i));
    }
    // A sticker's record as the catalogue lists it. Its picture is held back by stickerBytesGate,
    // which stays shut while the frames are counted.
    const auto sticker = [](const QString& id) {
        return api::Json{{"id", id.toStdString()},
                         {"sha256", (id + QStringLiteral("-hash")).toStdString()},
                         {"byteSize", 64},
                         {"url", "https://stickers.invalid/" + id.toStdString()}};
    };
    // Two installed packs with covers, two recent stickers and no favourites. The catalogue
    // answers at once while the bytes do not, which leaves the covers loading for as long as the
    // test needs.
    repository.catalog = api::Json{{"packs",
                                    {{{"id", "pack-1"},
                                      {"title", "小猫"},
                                      {"installed", true},
                                      {"cover", sticker(QStringLiteral("s1"))}},
                                     {{"id", "pack-2"},
                                      {"title", "小狗"},
                                      {"installed", true},
                                      {"cover", sticker(QStringLiteral("s2"))}}}},
                                   {"recent", {sticker(QStringLiteral("s3")), sticker(QStringLiteral("s4"))}},
                                   {"favorites", api::Json::array()}};
    show();
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-m29")) != nullptr; }));
    auto* region =
        item(QStringLiteral("chat-page-g1"))->property("composerRegion").value<ChatComposerRegion*>();
    ASSERT_NE(region, nullptr);
    // The first toggle opens the panel. Waiting for the section of pack-1 proves that the
    // catalogue arrived and was laid out before the second toggle closes the panel again.
    region->composer()->togglePanel();
    ASSERT_TRUE(
        harness->waitUntil([&] { return item(QStringLiteral("sticker-section-pack-1")) != nullptr; }));
    region->composer()->togglePanel();
    ASSERT_FALSE(region->composer()->panelOpen());
    // The closed panel gives the field its focus back; a blinking caret is not at rest.
    QTest::qWait(100);
    item(QStringLiteral("chat-input"))->setFocus(false);
    // On the way out the window goes first, so that no page is left to take the stickers when the
    // gate opens. Opening it then lets the waiting tasks run to their end instead of staying
    // suspended.
    const auto release = qScopeGuard([&] {
        harness.reset();
        repository.stickerBytesGate.open();
    });

    // One second to come to rest, then two seconds in which no frame may be drawn. Anything still
    // animating behind the closed panel would show up in that time.
    QTest::qWait(1000);
    const int settled = harness->frames();
    QTest::qWait(2000);
    // frames() is a running count, so the difference is what was drawn during the second wait.
    EXPECT_EQ(harness->frames() - settled, 0);
}

// The header is worked out from the repository's whole list of chats (parsed
// afresh in the app): the timeline reads it once, not once for each bubble.
TEST_F(ChatPageViewTest, TheChatsAreReadForThePageNotForEachBubble) {
    // Opens the chat with `count` messages and returns how often the list of chats was read. The
    // counter is cleared just before show(), and it is read once the newest bubble exists. EXPECT
    // is used because ASSERT cannot return from a lambda that gives back a value.
    const auto readsOpening = [&](int count) {
        repository.messages.clear();
        for (int i = 0; i < count; ++i) {
            repository.messages.append(
                message(QStringLiteral("m%1").arg(i), i % 3 ? QStringLiteral("u-lin") : QStringLiteral("me"),
                        QStringLiteral("林晓"), QStringLiteral("消息 %1").arg(i), 100 - i));
        }
        repository.chatsRead = 0;
        show();
        EXPECT_TRUE(
            harness->waitUntil([&] { return item(QStringLiteral("bubble-m%1").arg(count - 1)) != nullptr; }));
        return repository.chatsRead;
    };
    const int few = readsOpening(2);
    const int many = readsOpening(30);
    // The two openings are compared with each other, so the page's own number of reads may change
    // freely. A read for each bubble could add up to 28, one for every message more; a slack of
    // two leaves room for a stray refresh.
    EXPECT_LE(many, few + 2) << "2 bubbles: " << few << " reads, 30 bubbles: " << many;
}

// One page goes through the pinned bar, the message menu and the search in turn. Each is closed
// before the next one opens, and the bar is checked again at the end.
TEST_F(ChatPageViewTest, DrawsTheActionsMenuThePinnedBarAndTheSearch) {
    const QString lin = QStringLiteral("u-lin");
    repository.actions = true;
    // The texts are chosen for the steps below: 路线 occurs in m2 and m5 alone, which makes two
    // search hits, and m5 is no minute old, so it can still be recalled.
    repository.messages = {
        message(QStringLiteral("m1"), lin, QStringLiteral("林晓"), QStringLiteral("大家周六早上有空吗？"),
                90),
        message(QStringLiteral("m2"), lin, QStringLiteral("林晓"),
                QStringLiteral("想去香山走一圈，路线不长，七点在地铁站集合。"), 89),
        message(QStringLiteral("m3"), QStringLiteral("me"), QStringLiteral("我"), QStringLiteral("我可以！"),
                60),
        message(QStringLiteral("m4"), lin, QStringLiteral("林晓"), QStringLiteral("记得带水和午饭"), 20),
        message(QStringLiteral("m5"), QStringLiteral("me"), QStringLiteral("我"),
                QStringLiteral("好的，路线我也发到群相册了"), 0),
    };
    repository.groupList = {hikingGroup(QStringLiteral("owner"))};
    // The pins copy messages 1 and 3 of the list above, m2 and m4, so the list must be filled
    // first and its order kept.
    repository.pins = {{QStringLiteral("m2"), repository.messages.at(1), IsoTime(), std::nullopt},
                       {QStringLiteral("m4"), repository.messages.at(3), IsoTime(), std::nullopt}};
    show(QSize(760, 760));
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    auto* controller = page->property("controller").value<ChatPageController*>();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-m5")) != nullptr; }));

    // Two pins: the bar shows the first with its place among them.
    QQuickItem* bar = item(QStringLiteral("chat-pinned-slot"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(controller->pinnedCount(), 2);
    // The first pin is m2, so the label carries its text.
    EXPECT_EQ(item(QStringLiteral("pinned-label"))->property("text").toString(),
              QStringLiteral("想去香山走一圈，路线不长，七点在地铁站集合。"));

    // The menu of an own message in its recall window, at its bubble.
    QQuickItem* bubble = item(QStringLiteral("bubble-m5"));
    // A function written in QML takes its untyped parameters as QVariant, so both arguments are
    // wrapped. A call that does not match just returns false; menuOpen() below would then fail.
    QMetaObject::invokeMethod(page, "openActions", Q_ARG(QVariant, QStringLiteral("m5")),
                              Q_ARG(QVariant, QVariant::fromValue(bubble)));
    // Lets the menu come to rest before its place is measured.
    QTest::qWait(400);
    ASSERT_TRUE(controller->menuOpen());
    // Recall is offered because the repository supports it, m5 is the user's own and the clock
    // stands at the minute it was sent.
    QQuickItem* recall = item(QStringLiteral("message-action-recall"));
    ASSERT_NE(recall, nullptr);
    QQuickItem* panel = item(QStringLiteral("message-actions-panel"));
    // A bubble on the right: the menu lines up with its right edge, inside the page.
    EXPECT_NEAR(panel->mapToScene(QPointF(panel->width(), 0)).x(),
                bubble->mapToScene(QPointF(bubble->width(), 0)).x(), 2);
    // The window is 760 high, so the menu has to end at 748 or above, with half a pixel for
    // rounding.
    EXPECT_LE(panel->mapToScene(QPointF(0, panel->height())).y(), harness->window().height() - 12 + 0.5);
    saveBothThemes(QStringLiteral("chat-actions-menu"));
    // The menu is closed before the search opens, so that it does not cover the next screens.
    controller->dismissMessageActions();
    QTest::qWait(350);

    // The search: its field instead of the header, its line instead of the composer.
    controller->openSearch();
    ASSERT_NE(controller->search(), nullptr);
    QTest::qWait(100);
    QQuickItem* field = item(QStringLiteral("chat-context-search"));
    ASSERT_NE(field, nullptr);
    // Setting the text does not count as pressing Return; emitting the field's accepted signal
    // does that and starts the search.
    field->setProperty("text", QStringLiteral("路线"));
    QMetaObject::invokeMethod(field, "accepted");
    ASSERT_TRUE(harness->waitUntil([&] { return controller->search()->count() == 2; }));
    QTest::qWait(300);
    EXPECT_NE(item(QStringLiteral("chat-search-header")), nullptr);
    // The first of two hits, with a plus because the repository's answer names a further page.
    EXPECT_EQ(item(QStringLiteral("chat-search-status"))->property("text").toString(),
              QStringLiteral("1 / 2+"));
    saveBothThemes(QStringLiteral("chat-search"));
    // The list mode: every match as a card.
    QMetaObject::invokeMethod(item(QStringLiteral("chat-search-list")), "clicked");
    QTest::qWait(600);
    saveBothThemes(QStringLiteral("chat-search-sheet"));
    // A real key press sent to the window, so it takes the same way as the user's. The search
    // itself is then closed through the controller.
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    QTest::qWait(300);
    controller->closeSearch();
    QTest::qWait(300);
    // The same item as before the search, so the bar was covered or hidden in between and not made
    // anew.
    EXPECT_TRUE(bar->isVisible());
    // The bar moves on to the next pin after a tap.
    controller->tapPinnedBar();
    QTest::qWait(400);
    // The bar stood at m2, the first of the two pins, so one tap leads to m4.
    EXPECT_EQ(controller->pinnedMessageId(), QStringLiteral("m4"));
    saveBothThemes(QStringLiteral("chat-pinned-bar"));
}

// Follows one page through selecting and forwarding, a mention, Escape and a recall. The composer
// is shared by the later steps, so each of them leaves it as the next one needs it.
TEST_F(ChatPageViewTest, SelectsAndForwardsAndReeditsARecalledText) {
    const QString lin = QStringLiteral("u-lin");
    repository.actions = true;
    // m3 is the user's own and one minute old, which keeps it open to recall in the last step.
    repository.messages = {
        message(QStringLiteral("m1"), lin, QStringLiteral("林晓"), QStringLiteral("大家周六早上有空吗？"), 9),
        message(QStringLiteral("m2"), lin, QStringLiteral("林晓"), QStringLiteral("七点在地铁站集合。"), 8),
        message(QStringLiteral("m3"), QStringLiteral("me"), QStringLiteral("我"), QStringLiteral("我可以！"),
                1),
    };
    repository.groupList = {hikingGroup()};
    show(QSize(760, 640));
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    auto* controller = page->property("controller").value<ChatPageController*>();
    QStringList forwarded;
    // Stands in for the real forwarding: it notes the ids it was given and reports success, which
    // is what lets the selection end below.
    controller->setForwarder([&](QString, QStringList ids) -> QCoro::Task<bool> {
        forwarded = ids;
        co_return true;
    });
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-m3")) != nullptr; }));
    // The bar's object name changes with its state, so the name found tells whether it is shown.
    EXPECT_NE(item(QStringLiteral("selection-bar-hidden")), nullptr);

    // Chosen in the order m2, m1 on purpose: the forwarded ids are expected as m1, m2, in the
    // order of the timeline and not of the taps.
    controller->toggleSelection(QStringLiteral("m2"));
    controller->toggleSelection(QStringLiteral("m1"));
    QTest::qWait(400);
    ASSERT_NE(item(QStringLiteral("selection-bar-visible")), nullptr);
    saveBothThemes(QStringLiteral("chat-selection"));
    // A real click at the button's place, so the bar must have finished coming in; the wait above
    // sees to that.
    harness->click(item(QStringLiteral("selection-forward")));
    // Forwarding runs as a task, so the end of the selection is awaited and the ids are compared
    // after it.
    ASSERT_TRUE(harness->waitUntil([&] { return !controller->selecting(); }));
    EXPECT_EQ(forwarded, (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));

    // A long press on a sender's avatar puts "@handle " into the composer.
    auto* region = page->property("composerRegion").value<ChatComposerRegion*>();
    ASSERT_NE(region, nullptr);
    controller->mentionSender(QStringLiteral("m2"));
    // message() uses the sender's id as the handle too, hence u-lin and not the name 林晓.
    EXPECT_EQ(region->composer()->text(), QStringLiteral("@u-lin "));
    // Empties the composer again. A mention left behind would mix with the text that the re-edit
    // at the end compares in full.
    region->composer()->restoreText(QString());

    // Escape closes the emoji panel before it closes the chat.
    region->composer()->togglePanel();
    ASSERT_TRUE(region->composer()->panelOpen());
    // One Escape takes one step back: it reports that it was used, the panel is closed and the
    // chat stays open.
    EXPECT_TRUE(shell->escape());
    EXPECT_FALSE(region->composer()->panelOpen());
    EXPECT_TRUE(shell->chatOpen());

    // The own text recalled: the notice offers it back for editing.
    controller->openMessageActions(QStringLiteral("m3"), {});
    // The action applies to the message whose menu was opened just before, so the two calls belong
    // together in this order.
    controller->chooseMessageAction(QStringLiteral("recall"));
    QQuickItem* link = nullptr;
    // The recall replaces m3 in the repository by a message without text and notifies the page.
    // The text offered back can therefore not come from the timeline; it has to be kept apart from
    // it.
    ASSERT_TRUE(harness->waitUntil([&] {
        link = item(QStringLiteral("recalled-reedit"));
        return link != nullptr && link->isVisible();
    }));
    QTest::qWait(400);
    saveBothThemes(QStringLiteral("chat-recalled"));
    harness->click(link);
    ASSERT_TRUE(harness->waitUntil([&] { return region->composer()->text() == QStringLiteral("我可以！"); }));
    // The restored text is saved as the chat's draft as well, so it would still be there after
    // leaving the chat.
    EXPECT_EQ(repository.draftFor(QStringLiteral("g1")), QStringLiteral("我可以！"));
}

TEST_F(ChatPageViewTest, DrawsForwardedRecordsAndCallRecords) {
    // One line of a forwarded record, dated five days before kNow, that is 7 March.
    const auto entry = [](const QString& sender, const QString& name, const QString& body,
                          std::optional<model::MessageAttachment> attachment = std::nullopt) {
        return model::ForwardBundleEntry(model::ForwardBundleEntry::Fields{
            model::MessageSender{sender, sender, name, std::nullopt}, body,
            kNow.addSecs(-86400 * 5).toString(Qt::ISODate), std::move(attachment), std::nullopt});
    };
    // The second entry has a picture and no text, so its preview line has to be made from the kind
    // of attachment.
    std::vector<model::ForwardBundleEntry> entries = {
        entry(QStringLiteral("u-lin"), QStringLiteral("林晓"), QStringLiteral("周六七点集合")),
        entry(QStringLiteral("u-zhou"), QStringLiteral("周舟"), QString(),
              model::MessageAttachment(model::MessageAttachment::Fields{
                  QStringLiteral("a9"), QStringLiteral("g1"), QStringLiteral("路线.jpg"),
                  QStringLiteral("image"), QStringLiteral("image/jpeg"), QString(), 2048, std::nullopt,
                  std::nullopt, std::nullopt})),
        entry(QStringLiteral("me"), QStringLiteral("我"), QStringLiteral("收到")),
    };
    // Four more entries bring the record to seven, more than the three lines its card previews.
    for (int i = 0; i < 4; ++i) {
        entries.push_back(
            entry(QStringLiteral("u-lin"), QStringLiteral("林晓"), QStringLiteral("第 %1 条").arg(i)));
    }
    // The user's own name for 林晓. It is set before the page opens and is expected in place of the
    // name stored in the record.
    repository.remarks.insert(QStringLiteral("u-lin"), QStringLiteral("小林（领队）"));
    Message::Fields forwarded;
    forwarded.id = QStringLiteral("b1");
    forwarded.text = QStringLiteral("[聊天记录]");
    forwarded.createdAt = kNow.addSecs(-600).toString(Qt::ISODateWithMs);
    forwarded.sequence = BigInt(9000);
    forwarded.sender = model::MessageSender{QStringLiteral("u-zhou"), QStringLiteral("zhou"),
                                            QStringLiteral("周舟"), std::nullopt};
    forwarded.forwarded = true;
    forwarded.forwardBundle = model::ForwardBundle(QStringLiteral("徒步群的聊天记录"), entries);
    // A message holding a call record. An own call is marked as in message(), by the sender "me",
    // and `seconds` is the length of the talk, 0 for a call that was missed.
    const auto call = [](const QString& id, const QString& sender, const QString& kind,
                         const QString& outcome, std::int64_t seconds, qint64 minutesAgo) {
        Message::Fields fields;
        fields.id = id;
        fields.text = QStringLiteral("[通话]");
        fields.createdAt = kNow.addSecs(-60 * minutesAgo).toString(Qt::ISODateWithMs);
        fields.sequence = BigInt(10'000 - minutesAgo);
        fields.sender = model::MessageSender{
            sender, sender, sender == u"me" ? QStringLiteral("我") : QStringLiteral("林晓"), std::nullopt};
        fields.isMine = sender == u"me";
        fields.call = model::MessageCallRecord({QStringLiteral("call-") + id, kind, outcome, seconds});
        return Message(std::move(fields));
    };
    Message::Fields pictures;
    pictures.id = QStringLiteral("p1");
    pictures.createdAt = kNow.addSecs(-60).toString(Qt::ISODateWithMs);
    pictures.sequence = BigInt(9999);
    pictures.sender =
        model::MessageSender{QStringLiteral("me"), QStringLiteral("me"), QStringLiteral("我"), std::nullopt};
    pictures.isMine = true;
    // Several pictures go into the list `attachments`, not into the single attachment that
    // withPicture() sets; that is what makes the message an album.
    for (int i = 0; i < 3; ++i) {
        pictures.attachments.push_back(model::MessageAttachment(model::MessageAttachment::Fields{
            QStringLiteral("al%1").arg(i), QStringLiteral("g1"), QStringLiteral("%1.png").arg(i),
            QStringLiteral("image"), QStringLiteral("image/png"), QString(), 2048, std::nullopt, std::nullopt,
            std::nullopt}));
    }
    repository.messages = {Message(std::move(pictures)), Message(std::move(forwarded)),
                           call(QStringLiteral("c1"), QStringLiteral("u-lin"), QStringLiteral("video"),
                                QStringLiteral("missed"), 0, 5),
                           call(QStringLiteral("c2"), QStringLiteral("me"), QStringLiteral("audio"),
                                QStringLiteral("completed"), 3725, 2)};
    show(QSize(760, 900));
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bundle-b1")) != nullptr; }));
    // Three pictures: one large beside a column of two.
    QQuickItem* album = item(QStringLiteral("album-p1"));
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("album-cell-2")) != nullptr; }));
    // The gap of 3 is taken off first and the rest split two to one: an album 303 wide would give
    // a large picture of 200 beside a column of 100.
    EXPECT_NEAR(item(QStringLiteral("album-cell-0"))->width(), 2 * (album->width() - 3) / 3, 0.5);
    QTest::qWait(300);
    const QVariantMap bundle = item(QStringLiteral("bundle-b1"))->property("bundle").toMap();
    EXPECT_EQ(bundle.value("count").toInt(), 7);
    // The first three entries alone, each as name and text: the remark replaces 林晓, and the entry
    // without text reads as a picture.
    EXPECT_EQ(bundle.value("lines").toStringList(),
              (QStringList{QStringLiteral("小林（领队）：周六七点集合"), QStringLiteral("周舟：[图片]"),
                           QStringLiteral("我：收到")}));
    // Searched inside its own record, since both calls have a child of this name and a search of
    // the whole window could return the other one's.
    EXPECT_EQ(item(QStringLiteral("call-c1"))
                  ->findChild<QQuickItem*>(QStringLiteral("call-subtitle"))
                  ->property("text")
                  .toString(),
              QStringLiteral("未接来电"));
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds.
    EXPECT_EQ(item(QStringLiteral("call-c2"))
                  ->findChild<QQuickItem*>(QStringLiteral("call-subtitle"))
                  ->property("text")
                  .toString(),
              QStringLiteral("1:02:05"));
    // A group chat places no calls, so its records offer none.
    const QQuickItem* again = item(QStringLiteral("call-c1-again"));
    // Either way will do: the button was not made at all, or it is there but hidden.
    EXPECT_TRUE(again == nullptr || !again->isVisible());
    saveBothThemes(QStringLiteral("chat-records"));

    // The record on its own page; recalled, it says so.
    ForwardBundleController record(&repository, QStringLiteral("g1"), QStringLiteral("b1"));
    EXPECT_EQ(record.entries().size(), 7);
    // The third entry was sent by "me", so it is marked as the user's own.
    EXPECT_TRUE(record.entries().at(2).toMap().value("mine").toBool());
    // A window of its own with its own engine, so the theme tokens are installed a second time. It
    // is declared after `record`, whose pointer its page holds, and is therefore destroyed first.
    QmlViewHarness page(QSize(620, 700));
    ThemeTokens::install(page.engine(), &theme);
    page.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/ForwardBundlePage.qml")),
              {{QStringLiteral("controller"), QVariant::fromValue(&record)}});
    QTest::qWait(300);
    // saveBothThemes() draws the fixture's window, so the two themes are gone through by hand for
    // this one.
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        QTest::qWait(300);
        EXPECT_TRUE(page.saveScreen(mode == AppearanceMode::dark ? QStringLiteral("forward-bundle-dark")
                                                                 : QStringLiteral("forward-bundle-light")));
    }
    repository.messages[0] =
        message(QStringLiteral("b1"), QStringLiteral("u-zhou"), QStringLiteral("周舟"), QString(), 10, true);
    // The list was changed directly, so the listeners have to be told before the record can notice
    // it.
    repository.notifyListeners();
    EXPECT_FALSE(record.available());
    // With the message recalled the record's own title is gone too, and the general one takes its
    // place.
    EXPECT_EQ(record.title(), QStringLiteral("聊天记录"));
    EXPECT_TRUE(
        page.waitUntil([&] { return page.find(QStringLiteral("forward-bundle-gone"))->isVisible(); }));
}

// Albums of two, four and nine pictures: a message shows at most its first five.
TEST_F(ChatPageViewTest, DrawsAlbumsInTheirFrames) {
    // How many pictures are sent, how many cells should be drawn, and the name of the saved
    // screen. Up to five the two numbers agree; nine pictures are cut to five cells.
    const struct {
        int pictures;
        int cells;
        const char* name;
    } cases[] = {{2, 2, "chat-album-2"}, {4, 4, "chat-album-4"}, {9, 5, "chat-album-9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message::Fields pictures;
        pictures.id = QStringLiteral("p1");
        pictures.createdAt = kNow.addSecs(-60).toString(Qt::ISODateWithMs);
        pictures.sequence = BigInt(9999);
        pictures.sender = model::MessageSender{QStringLiteral("u-lin"), QStringLiteral("lin"),
                                               QStringLiteral("林晓"), std::nullopt};
        for (int i = 0; i < c.pictures; ++i) {
            pictures.attachments.push_back(model::MessageAttachment(model::MessageAttachment::Fields{
                QStringLiteral("al%1").arg(i), QStringLiteral("g1"), QStringLiteral("%1.png").arg(i),
                QStringLiteral("image"), QStringLiteral("image/png"), QString(), 2048, std::nullopt,
                std::nullopt, std::nullopt}));
        }
        repository.messages = {Message(std::move(pictures))};
        show(QSize(760, 640));
        ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("album-p1")) != nullptr; }));
        QQuickItem* album = item(QStringLiteral("album-p1"));
        // The last cell is awaited, number 4 for nine pictures, so that the frame is complete
        // before it is measured.
        ASSERT_TRUE(harness->waitUntil(
            [&] { return item(QStringLiteral("album-cell-%1").arg(c.cells - 1)) != nullptr; }));
        QTest::qWait(300);
        // A 4:3 frame, its cells placed as the album's rules say, and nothing past the fifth.
        EXPECT_NEAR(album->height(), album->width() * 3 / 4, 1);
        // Cells are numbered from 0, so the number equal to the count is the first that must not
        // exist: 2 for two pictures, 5 for nine.
        EXPECT_EQ(item(QStringLiteral("album-cell-%1").arg(c.cells)), nullptr);
        // The expected places are worked out for the album's actual size, so the test checks that
        // the cells drawn follow albumCells() without fixing any numbers here.
        const QList<QRectF> expected = albumCells(c.cells, album->size());
        ASSERT_EQ(expected.size(), c.cells);
        for (int i = 0; i < c.cells; ++i) {
            QQuickItem* cell = item(QStringLiteral("album-cell-%1").arg(i));
            ASSERT_NE(cell, nullptr) << i;
            // The corner is brought into the album's coordinates, because a cell may sit inside
            // further items; the size is the cell's own.
            const QRectF placed(cell->mapToItem(album, QPointF(0, 0)), cell->size());
            EXPECT_NEAR(placed.x(), expected[i].x(), 0.5) << i;
            EXPECT_NEAR(placed.y(), expected[i].y(), 0.5) << i;
            EXPECT_NEAR(placed.width(), expected[i].width(), 0.5) << i;
            EXPECT_NEAR(placed.height(), expected[i].height(), 0.5) << i;
        }
        saveBothThemes(QString::fromLatin1(c.name));
        // The page goes before the next round rewrites the messages. All rounds use the id p1, so
        // an old album can then not be taken for the new one.
        harness.reset();
    }
}

// A device whose end-to-end identity changed: the banner and the review dialog.
class IdentityChanges final : public ChatEncryptionService {
public:
    QCoro::Task<void> setChatEncryption(QString, bool) override { co_return; }
    // The same single change is reported for any chat, and accepting it does nothing, so it stays
    // pending for as long as the test looks at it.
    QList<PendingIdentityChange> pendingIdentityChanges(const QString&) const override {
        return {{QStringLiteral("u-lin"), QStringLiteral("r1"), QStringLiteral("PHONE7F3A92C41D0B5E"),
                 QStringLiteral("3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
                 QStringLiteral("Ym9iIG5ldyBkZXZpY2Uga2V5IGZvciB0ZXN0aW5nIQ")}};
    }
    QCoro::Task<void> acceptIdentityChange(QString, PendingIdentityChange) override { co_return; }
};

TEST_F(ChatPageViewTest, DrawsTheIdentityReview) {
    // A direct chat under the id g1, so that show() opens it by default; it takes the place of the
    // group set in SetUp().
    model::ChatPreview::Fields direct;
    direct.id = QStringLiteral("g1");
    direct.title = QStringLiteral("林晓");
    direct.kind = QStringLiteral("direct");
    repository.list = {ChatPreview(direct)};
    repository.messages = {message(QStringLiteral("m1"), QStringLiteral("u-lin"), QStringLiteral("林晓"),
                                   QStringLiteral("换了新手机"), 5)};
    show(QSize(760, 760));
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    auto* controller = page->property("controller").value<ChatPageController*>();
    IdentityChanges changes;
    // The controller is found through the page, so the service can be handed over only after
    // show(). The banner has to follow the change on a page already drawn.
    controller->setEncryptionService(&changes);
    QTest::qWait(100);
    QQuickItem* banner = item(QStringLiteral("olm-identity-change-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    QMetaObject::invokeMethod(item(QStringLiteral("identity-review-open")), "clicked");
    QTest::qWait(400);
    QQuickItem* newKey = item(QStringLiteral("identity-review-new-key"));
    ASSERT_NE(newKey, nullptr);
    // The key is shown in groups of eight to make it easier to compare by eye: its 42 characters
    // give five full groups and a last one of two.
    EXPECT_EQ(newKey->property("text").toString(),
              QStringLiteral("Ym9iIG5l dyBkZXZp Y2Uga2V5 IGZvciB0 ZXN0aW5n IQ"));
    saveBothThemes(QStringLiteral("chat-identity-review"));
}

}  // namespace
}  // namespace corvena::ui
