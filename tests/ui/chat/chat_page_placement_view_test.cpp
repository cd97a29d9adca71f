// Where the chat page keeps what the user reads: a message arriving below it,
// a located message while pictures around it load, and a picture's menu in a
// small window.
#include <gtest/gtest.h>

#include "chat_page_view_fixture.h"

namespace corvena::ui {
namespace {

using namespace chat_page_view_testing;

TEST_F(ChatPageViewTest, AnArrivalKeepsTheMessageBeingReadInPlace) {
    for (int i = 0; i < 80; ++i) {
        repository.messages.append(
            message(QStringLiteral("h%1").arg(i), i % 2 ? QStringLiteral("me") : QStringLiteral("u-lin"),
                    QStringLiteral("林晓"), QStringLiteral("历史消息 %1").arg(i), 200 - i * 2));
    }
    show();
    auto* list = qobject_cast<QQuickItem*>(item(QStringLiteral("chat-timeline")));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-h79")) != nullptr; }));

    // Up into the history, well away from the latest message.
    list->setProperty("contentY", list->property("contentY").toReal() - 900);
    QTest::qWait(200);
    QQuickItem* read = nullptr;
    for (int i = 79; i >= 0 && read == nullptr; --i) {
        QQuickItem* candidate = item(QStringLiteral("bubble-h%1").arg(i));
        if (candidate && windowY(candidate) > 200 && windowY(candidate) < 500) {
            read = candidate;
        }
    }
    ASSERT_NE(read, nullptr);
    const QString readName = read->objectName();
    const qreal before = windowY(read);
    ASSERT_NE(item(QStringLiteral("jump-to-latest")), nullptr);

    repository.add(message(QStringLiteral("new"), QStringLiteral("u-lin"), QStringLiteral("林晓"),
                           QStringLiteral("刚到的消息\n有两行"), 0));
    QTest::qWait(300);
    QQuickItem* after = item(readName);
    ASSERT_NE(after, nullptr);
    EXPECT_NEAR(windowY(after), before, 0.5);

    // At the latest message an arrival comes into view.
    list->metaObject()->invokeMethod(list, "positionViewAtBeginning");
    QTest::qWait(200);
    repository.add(message(QStringLiteral("newer"), QStringLiteral("u-lin"), QStringLiteral("林晓"),
                           QStringLiteral("又一条"), 0));
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* newest = item(QStringLiteral("bubble-newer"));
        return newest != nullptr && windowY(newest) + newest->height() <= harness->window().height() &&
               windowY(newest) > 0;
    }));
}

// A tall picture: its bubble grows once the bytes arrive and show its shape.
QByteArray tallPicture() {
    return pictureBytes(QSize(60, 160), QColor(0x20, 0xC0, 0x40));
}

// The timeline item (the list's delegate) that holds this bubble.
QQuickItem* timelineEntry(QQuickItem* list, QQuickItem* inside) {
    auto* content = list->property("contentItem").value<QQuickItem*>();
    while (inside != nullptr && inside->parentItem() != content) {
        inside = inside->parentItem();
    }
    return inside;
}

// A search hit with pictures below and above it: the located message ends
// with the viewport's free space split 45 % below it (the newest side) and
// 55 % above, and stays there while the pictures around it take their
// height; once the user scrolls, the list is the user's again.
TEST_F(ChatPageViewTest, ALocatedMessageStaysInItsPlaceWhilePicturesAroundItLoad) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the sanitized build decodes the pictures around the message too slowly for the "
                        "glide it checks";
    }
    const QString lin = QStringLiteral("u-lin");
    const QString me = QStringLiteral("me");
    int minutes = 400;
    const auto next = [&](const QString& id, const QString& sender, const QString& text) {
        repository.messages.append(message(id, sender, QStringLiteral("林晓"), text, --minutes));
    };
    const auto picture = [&](const QString& id, const QString& sender) {
        repository.messages.append(withPicture(
            message(id, sender, QStringLiteral("林晓"), QString(), --minutes), QStringLiteral("a-") + id));
    };
    for (int i = 0; i < 30; ++i) {
        next(QStringLiteral("old%1").arg(i), i % 2 ? me : lin, QStringLiteral("早些时候的消息 %1").arg(i));
    }
    for (int i = 0; i < 3; ++i) {
        picture(QStringLiteral("above%1").arg(i), lin);
    }
    next(QStringLiteral("hit"), lin, QStringLiteral("周六晚上一起去看电影吧"));
    for (int i = 0; i < 8; ++i) {
        picture(QStringLiteral("below%1").arg(i), i % 2 ? me : lin);
        next(QStringLiteral("between%1").arg(i), i % 2 ? lin : me, QStringLiteral("好呀 %1").arg(i));
    }
    for (int i = 0; i < 12; ++i) {
        next(QStringLiteral("new%1").arg(i), i % 2 ? me : lin, QStringLiteral("最近的消息 %1").arg(i));
    }
    repository.download = tallPicture;
    testing::Gate pictures;
    testing::Gate late;
    for (const Message& kept : repository.messages) {
        if (kept.attachment()) {
            repository.gates.insert(kept.attachment()->id(), &pictures);
        }
    }
    repository.gates.insert(QStringLiteral("a-below0"), &late);
    const auto forgetGates = qScopeGuard([&] { repository.gates.clear(); });

    show(QSize(760, 760));
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    auto* controller = page->property("controller").value<ChatPageController*>();
    auto* list = item(QStringLiteral("chat-timeline"));
    ASSERT_TRUE(harness->waitUntil([&] { return item(QStringLiteral("bubble-new11")) != nullptr; }));

    controller->openSearch();
    QTest::qWait(100);
    QQuickItem* field = item(QStringLiteral("chat-context-search"));
    ASSERT_NE(field, nullptr);
    field->setProperty("text", QStringLiteral("电影"));
    QMetaObject::invokeMethod(field, "accepted");
    ASSERT_TRUE(harness->waitUntil([&] { return controller->search()->count() == 1; }));
    // The search locates its first hit on its own; the list then glides to it.
    ASSERT_TRUE(harness->waitUntil([&] {
        return controller->highlightedMessageId() == QStringLiteral("hit") && !controller->locating();
    }));

    const auto offPlace = [&] {
        QQuickItem* entry = timelineEntry(list, item(QStringLiteral("bubble-hit")));
        if (entry == nullptr) {
            return std::numeric_limits<qreal>::max();
        }
        const qreal below = list->mapToScene(QPointF(0, list->height())).y() -
                            entry->mapToScene(QPointF(0, entry->height())).y();
        return below - 0.45 * (list->height() - entry->height());
    };
    EXPECT_TRUE(harness->waitUntil([&] { return std::abs(offPlace()) <= 1.0; })) << offPlace();

    // The pictures arrive and grow their rows, above and below the hit.
    pictures.open();
    ASSERT_TRUE(harness->waitUntil([&] {
        QQuickItem* shown = item(QStringLiteral("media-below1"));
        return shown != nullptr && shown->height() > shown->width();
    }));
    QTest::qWait(300);
    EXPECT_NEAR(offPlace(), 0, 1.0);
    EXPECT_TRUE(harness->saveScreen(QStringLiteral("chat-located-light")));

    // A turn of the wheel: the user's place, which a late picture no longer moves.
    const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    QWheelEvent wheel(centre, centre, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&harness->window(), &wheel);
    ASSERT_TRUE(harness->waitUntil([&] { return !list->property("moving").toBool(); }));
    QTest::qWait(100);
    const qreal userY = list->property("contentY").toReal();
    ASSERT_GT(std::abs(offPlace()), 20);
    late.open();
    ChatTimelineModel* rows = controller->timeline();
    ASSERT_TRUE(harness->waitUntil([&] {
        const QModelIndex row = rows->index(rows->indexOfKey(QStringLiteral("below0")));
        return row.data(ChatTimelineModel::MediaHeightRole).toReal() >
               row.data(ChatTimelineModel::MediaWidthRole).toReal();
    }));
    QTest::qWait(300);
    EXPECT_NEAR(list->property("contentY").toReal(), userY, 0.5);
}

// Every item below `root` whose objectName starts with `prefix`.
QList<QQuickItem*> itemsStartingWith(QQuickItem* root, const QString& prefix) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName().startsWith(prefix)) {
            found.append(child);
        }
        found.append(itemsStartingWith(child, prefix));
    }
    return found;
}

// The menu of a tall picture in a small window, with the picture near the
// bottom and near the top: the whole menu fits the window, its entries
// scrolling inside it (with the bar showing so) where they are too many; the
// picture is lifted at its own size, and once: no second copy stays behind
// the dimmed page.
TEST_F(ChatPageViewTest, APicturesMenuFitsASmallWindowAndLiftsThePictureOnce) {
    const QString lin = QStringLiteral("u-lin");
    repository.actions = true;
    repository.download = tallPicture;
    repository.messages = {
        withPicture(message(QStringLiteral("p-top"), lin, QStringLiteral("林晓"), QString(), 50),
                    QStringLiteral("a-top"))};
    for (int i = 0; i < 10; ++i) {
        repository.messages.append(message(QStringLiteral("t%1").arg(i), i % 2 ? QStringLiteral("me") : lin,
                                           QStringLiteral("林晓"), QStringLiteral("山顶的风很大 %1").arg(i),
                                           40 - i));
    }
    repository.messages.append(withPicture(
        message(QStringLiteral("p-bottom"), QStringLiteral("me"), QStringLiteral("我"), QString(), 0),
        QStringLiteral("a-bottom")));
    show(QSize(520, 520));
    QQuickItem* page = item(QStringLiteral("chat-page-g1"));
    ASSERT_NE(page, nullptr);
    auto* controller = page->property("controller").value<ChatPageController*>();
    auto* list = item(QStringLiteral("chat-timeline"));
    const QRectF window(QPointF(0, 0), QSizeF(harness->window().size()));
    const auto sceneRect = [](QQuickItem* it) {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    };
    // The picture's green, as drawn or dimmed and shaded behind the menu.
    const auto pictureColoured = [](QColor pixel) {
        return pixel.green() > pixel.red() + 50 && pixel.green() > pixel.blue() + 40;
    };

    for (const QString& id : {QStringLiteral("p-bottom"), QStringLiteral("p-top")}) {
        SCOPED_TRACE(id.toStdString());
        if (id == u"p-top") {
            list->metaObject()->invokeMethod(list, "positionViewAtEnd");
        }
        ASSERT_TRUE(harness->waitUntil([&] {
            QQuickItem* media = item(QStringLiteral("media-") + id);
            return media != nullptr && media->height() > 1.5 * media->width();
        }));
        QTest::qWait(200);
        QQuickItem* bubble = item(QStringLiteral("bubble-") + id);
        QMetaObject::invokeMethod(page, "openActions", Q_ARG(QVariant, id),
                                  Q_ARG(QVariant, QVariant::fromValue(bubble)));
        QTest::qWait(400);
        ASSERT_TRUE(controller->menuOpen());

        // Lifted at the bubble's own size, and nowhere else on screen.
        QQuickItem* preview = item(QStringLiteral("message-actions-preview"));
        QQuickItem* lifted = item(QStringLiteral("message-actions-lifted"));
        ASSERT_NE(lifted, nullptr);
        EXPECT_NEAR(lifted->width(), bubble->width(), 0.5);
        EXPECT_NEAR(lifted->height(), bubble->height(), 0.5);
        EXPECT_TRUE(window.contains(sceneRect(preview)));
        const QRect kept = sceneRect(preview).adjusted(-4, -4, 4, 4).toAlignedRect();
        const QImage shot = harness->grab();
        int strays = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (!kept.contains(x, y) && pictureColoured(shot.pixelColor(x, y))) {
                    ++strays;
                }
            }
        }
        EXPECT_EQ(strays, 0);

        // Every entry inside the panel, and the panel inside the window.
        QQuickItem* panel = item(QStringLiteral("message-actions-panel"));
        auto* scroller = qobject_cast<QQuickItem*>(item(QStringLiteral("message-actions-scroller")));
        ASSERT_NE(scroller, nullptr);
        EXPECT_TRUE(window.contains(sceneRect(panel)));
        const bool scrolls = scroller->property("contentHeight").toReal() > scroller->height() + 2.5;
        EXPECT_TRUE(scrolls);  // seven entries in 0.58 of this window
        EXPECT_EQ(item(QStringLiteral("message-actions-scrollbar"))->isVisible(), scrolls);
        auto* content = scroller->property("contentItem").value<QQuickItem*>();
        const QList<QQuickItem*> entries = itemsStartingWith(panel, QStringLiteral("message-action-"));
        ASSERT_GE(entries.size(), 5);
        for (QQuickItem* entry : entries) {
            SCOPED_TRACE(entry->objectName().toStdString());
            const QRectF inList =
                entry->mapRectToItem(content, QRectF(0, 0, entry->width(), entry->height()));
            const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
            scroller->setProperty("contentY", std::clamp(inList.bottom() - scroller->height(), 0.0, end));
            QCoreApplication::processEvents();
            EXPECT_TRUE(sceneRect(scroller).adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneRect(entry)));
        }
        scroller->setProperty("contentY", 0);
        saveBothThemes(QStringLiteral("chat-picture-menu-") + id.mid(2));
        controller->dismissMessageActions();
        QTest::qWait(350);
    }
}

// The actions menu, the pinned bar and the in-chat search, light and dark.

}  // namespace
}  // namespace corvena::ui
