// The chat's album of pictures and videos against the test server: it pages
// across messages (single pictures and album cells), pulls older media in
// before the first item, offers the reload after a failed download, and on
// the chat page opens from a tile or an album cell, pages with the arrow
// keys, closes with Escape, keeps every pointer from the chat below and
// shows how far a video being fetched has come.
#include "ui/chat/viewer/image_album_viewer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QWheelEvent>

#include "core/api/async_result.h"
#include "core/model/video_cache_progress.h"
#include "repository/probe_repository.h"
#include "support/chat_page_server_fixture.h"

namespace corvena::apitest {
namespace {

using ui::ImageAlbumViewerState;

class ImageAlbumViewerTest : public ChatPageServerTest {
protected:
    void SetUp() override {
        ChatPageServerTest::SetUp();
        auto& state = server->state();
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
        int minute = 0;
        const auto add = [&](const QString& text, std::vector<testserver::ServerAttachment> media) {
            testserver::ServerMessage& message = state.addMessage(chatId, bob, text);
            message.createdAt = start.addSecs(60 * minute++);
            message.attachments = std::move(media);
            return message.id;
        };
        // An old picture, far enough back that it comes with an older page.
        old = storedPicture(QSize(640, 480), QColor("#5B8C5A"), QColor("#CFD186"), QStringLiteral("old.jpg"));
        add(QString(), {old});
        for (int i = 0; i < 120; ++i) {
            add(QStringLiteral("第 %1 条消息").arg(i + 1), {});
        }
        a = storedPicture(QSize(960, 640), QColor("#2F80ED"), QColor("#F2C94C"), QStringLiteral("a.jpg"));
        b = storedPicture(QSize(640, 640), QColor("#EB5757"), QColor("#F2994A"), QStringLiteral("b.jpg"));
        c = storedPicture(QSize(480, 640), QColor("#9B51E0"), QColor("#56CCF2"), QStringLiteral("c.jpg"));
        d = storedPicture(QSize(800, 450), QColor("#1B3A57"), QColor("#E27D60"), QStringLiteral("d.jpg"));
        single = add(QString(), {a});
        add(QStringLiteral("周末的照片都在这里"), {});
        albumMessage = add(QString(), {b, c});
        // Alice's own, just sent: she may recall it.
        last = add(QString(), {d});
        state.chat(chatId)->messages.back().senderId = alice;
        state.chat(chatId)->messages.back().createdAt = QDateTime::currentDateTimeUtc();
        signIn();
    }

    // Pages back until the album holds `count` items; a move that brought no
    // page (the chat was busy with its own reads) is simply made again.
    bool pagesBackTo(ImageAlbumViewerState& album, int count) {
        QDeadlineTimer deadline(10000);
        while (album.count() < count && !deadline.hasExpired()) {
            if (!waitUntil([&] { return !repo->messagePaginationFor(chatId).loading; })) {
                return false;
            }
            album.move(-1);
            if (!waitUntil([&] { return !album.loadingOlder(); })) {
                return false;
            }
            QTest::qWait(20);
        }
        return album.count() == count;
    }

    testserver::ServerAttachment old, a, b, c, d;
    QString single;
    QString albumMessage;
    QString last;
};

// The chat's messages as a repository holds them.
class HeldMessages final : public testing::ProbeRepository {
public:
    QList<model::Message> held;
    QList<model::Message> messagesFor(const QString&) const override { return held; }
};

model::MessageAttachment attachmentOf(const char* id, const char* kind, const char* type) {
    return model::MessageAttachment(model::MessageAttachment::Fields{
        QString::fromLatin1(id), QStringLiteral("c1"), QString::fromLatin1(id) + QStringLiteral(".bin"),
        QString::fromLatin1(kind), QString::fromLatin1(type), QStringLiteral("ab"), 2048, std::nullopt,
        std::nullopt, std::nullopt});
}

TEST(ConversationMediaTest, KeepsPicturesAndVideosOfReadableMessagesAndPlaceholdersForPendingOnes) {
    const auto message = [](const char* id, std::vector<model::MessageAttachment> media,
                            void (*mark)(model::Message::Fields&)) {
        model::Message::Fields fields;
        fields.id = QString::fromLatin1(id);
        fields.attachments = std::move(media);
        if (mark != nullptr) {
            mark(fields);
        }
        return model::Message(std::move(fields));
    };
    HeldMessages repository;
    repository.held = {
        message("m1",
                {attachmentOf("a1", "image", "image/jpeg"), attachmentOf("a2", "file", "application/pdf"),
                 attachmentOf("a3", "file", "video/mp4")},
                nullptr),
        message("m2", {attachmentOf("a4", "image", "image/png")}, [](auto& f) { f.redacted = true; }),
        message("m3", {attachmentOf("a5", "image", "image/png")}, [](auto& f) { f.e2eeUnavailable = true; }),
        message("m4", {attachmentOf("a6", "image", "image/png")}, [](auto& f) { f.e2eeNotOnDevice = true; }),
        message("m5", {attachmentOf("a7", "image", "image/png")}, [](auto& f) { f.e2eePending = true; }),
        message("m6", {attachmentOf("a8", "audio", "audio/wav")}, nullptr),
    };
    const std::vector<model::MessageAttachment> media =
        ui::conversationMedia(repository, QStringLiteral("c1"));
    ASSERT_EQ(media.size(), 3U);
    EXPECT_EQ(media[0].id(), QStringLiteral("a1"));
    EXPECT_EQ(media[1].id(), QStringLiteral("a3"));  // a file with a video's type is a video
    EXPECT_EQ(media[2].id(), QStringLiteral("a7"));
    EXPECT_EQ(media[2].contentType(), QString::fromLatin1(ImageAlbumViewerState::kPendingType));
    EXPECT_EQ(media[2].name(), QStringLiteral("附件"));
    EXPECT_EQ(media[2].kind(), QStringLiteral("file"));
    EXPECT_EQ(media[2].byteSize(), 2048);
}

TEST(AlbumVideoActionsTest, ForwardFollowsTheChatsRuleAndOneSaveRunsAtATime) {
    model::E2eeAttachmentKey::Fields key;
    key.key = QStringLiteral("k");
    key.name = QStringLiteral("v2.mp4");
    key.kind = QStringLiteral("video");
    key.contentType = QStringLiteral("video/mp4");
    const auto message = [](const char* id, model::MessageAttachment attachment) {
        model::Message::Fields fields;
        fields.id = QString::fromLatin1(id);
        fields.attachments = {std::move(attachment)};
        return model::Message(std::move(fields));
    };
    HeldMessages repository;
    repository.held = {
        message("m1", attachmentOf("v1", "video", "video/mp4")),
        message("m2", attachmentOf("v2", "video", "video/mp4").withE2ee(model::E2eeAttachmentKey(key)))};
    ImageAlbumViewerState album;
    album.setRepository(&repository);
    album.setChatId(QStringLiteral("c1"));
    const auto keys = [&] {
        QStringList list;
        for (const QVariant& entry : album.videoActions()) {
            list << entry.toMap().value(QStringLiteral("key")).toString();
        }
        return list;
    };
    int saves = 0;
    QStringList forwarded;
    auto finishSave = std::make_shared<api::AsyncResult<bool>>();
    ui::AlbumSteps steps;
    steps.saveVideo = [&](model::MessageAttachment) -> QCoro::Task<void> {
        ++saves;
        auto waiting = api::AsyncResult<bool>::wait(finishSave);
        co_await waiting;
    };
    steps.forward = [&](QString id) -> QCoro::Task<void> {
        forwarded << id;
        co_return;
    };
    album.setSteps(steps);
    ASSERT_TRUE(album.openAttachment(QStringLiteral("v1")));
    EXPECT_EQ(keys(), (QStringList{"forward", "save"}));
    album.move(1);
    // Without the chat's rule an encrypted video is not forwarded.
    EXPECT_EQ(keys(), QStringList{"save"});
    album.runVideoAction(QStringLiteral("forward"));
    EXPECT_TRUE(forwarded.isEmpty());
    steps.canForward = [](const QString& id) { return id == u"m2"; };
    album.setSteps(steps);
    EXPECT_EQ(keys(), (QStringList{"forward", "save"}));
    album.runVideoAction(QStringLiteral("forward"));
    EXPECT_EQ(forwarded, QStringList{"m2"});

    album.runVideoAction(QStringLiteral("save"));
    album.runVideoAction(QStringLiteral("save"));
    EXPECT_TRUE(album.savingVideo());
    EXPECT_EQ(saves, 1);
    finishSave->setValue(true);
    EXPECT_FALSE(album.savingVideo());
    album.close();
}

TEST(VideoLoadingTextTest, FollowsTheCacheProgress) {
    const struct {
        double progress;
        bool encrypted;
        const char* text;
    } cases[] = {
        {-1, false, "正在准备视频…"},     {0, true, "正在准备视频…"},   {0.375, false, "正在加载视频 37%"},
        {0.9, false, "正在加载视频 90%"}, {0.9, true, "正在解密视频…"}, {0.84, true, "正在加载视频 84%"},
        {1, true, "正在准备视频…"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(ui::videoLoadingText(each.progress, each.encrypted), QString::fromUtf8(each.text))
            << each.progress << " " << each.encrypted;
    }
}

TEST(VideoLoadingRingTest, ShowsTheFractionOnlyWhileThePercentageShows) {
    const struct {
        double progress;
        bool encrypted;
        double ring;
    } cases[] = {
        {-1, false, -1}, {0, false, -1},    {0.375, false, 0.375}, {0.84, true, 0.84},
        {0.9, true, -1}, {0.9, false, 0.9}, {1, false, -1},
    };
    for (const auto& each : cases) {
        EXPECT_DOUBLE_EQ(ui::videoRingProgress(each.progress, each.encrypted), each.ring)
            << each.progress << " " << each.encrypted;
        // The ring and the line agree on whether a percentage shows.
        EXPECT_EQ(each.ring >= 0, ui::videoLoadingText(each.progress, each.encrypted).endsWith(u'%'));
    }
}

TEST(AlbumDragTest, AFifthOfThePageOrAFlickTurnsItUnlessThePictureIsZoomed) {
    model::Message::Fields fields;
    fields.id = QStringLiteral("m1");
    fields.attachments = {attachmentOf("v1", "video", "video/mp4"), attachmentOf("v2", "video", "video/mp4")};
    HeldMessages repository;
    repository.held = {model::Message(std::move(fields))};
    ImageAlbumViewerState album;
    album.setRepository(&repository);
    album.setChatId(QStringLiteral("c1"));
    EXPECT_EQ(album.dragStep(-400, 0, 1000), 0);  // nothing is open
    ASSERT_TRUE(album.openAttachment(QStringLiteral("v1")));
    const struct {
        qreal distance;
        qreal velocity;
        bool zoomed;
        int step;
    } cases[] = {
        {300, 0, false, -1},    {-300, 0, false, 1},   {199, 0, false, 0},   {40, 1200, false, -1},
        {-40, -1200, false, 1}, {40, -1200, false, 0}, {10, 3000, false, 0}, {-300, 0, true, 0},
    };
    for (const auto& each : cases) {
        album.setZoomed(each.zoomed);
        EXPECT_EQ(album.dragStep(each.distance, each.velocity, 1000), each.step)
            << each.distance << " " << each.velocity << " " << each.zoomed;
    }
    album.close();
}

TEST_F(ImageAlbumViewerTest, MoreOnAPictureOpensTheShareSheetWithItsBytesAndMessage) {
    ImageAlbumViewerState album;
    album.setRepository(repo.get());
    album.setChatId(chatId);
    std::vector<ui::SharePayload> shared;
    bool stickers = false;
    ui::AlbumSteps steps;
    steps.shareSheet = [&](repository::SocialRepository&, ui::SharePayload payload,
                           std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
        shared.push_back(std::move(payload));
        stickers = static_cast<bool>(onAddSticker);
        co_return;
    };
    album.setSteps(steps);
    ASSERT_TRUE(album.openMessageMedia(albumMessage, 1));
    album.actions();
    ASSERT_TRUE(waitUntil([&] { return !shared.empty(); }));
    const ui::SharePayload& payload = shared.front();
    EXPECT_EQ(payload.title, QStringLiteral("图片"));
    EXPECT_EQ(payload.type, c.contentType);
    EXPECT_EQ(payload.fileName, QStringLiteral("c.jpg"));
    EXPECT_FALSE(payload.externalShare);
    EXPECT_EQ(payload.sourceChatId, std::optional<QString>(chatId));
    EXPECT_EQ(payload.messageIds, QStringList{albumMessage});
    ASSERT_TRUE(payload.bytes.has_value());
    EXPECT_EQ(QImage::fromData(*payload.bytes).size(), QSize(480, 640));
    EXPECT_TRUE(stickers);

    // Without a share sheet the action fails with the album's toast.
    album.setSteps({});
    QSignalSpy notices(&album, &ImageAlbumViewerState::notice);
    album.actions();
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.front().front().toString(), QString::fromUtf8(ImageAlbumViewerState::kActionFailed));
}

TEST_F(ImageAlbumViewerTest, PagesAcrossMessagesAndPullsOlderMediaIn) {
    ImageAlbumViewerState album;
    album.setRepository(repo.get());
    album.setChatId(chatId);
    // Opened on the second cell of the album message: the third of four.
    ASSERT_TRUE(album.openMessageMedia(albumMessage, 1));
    EXPECT_TRUE(album.isOpen());
    EXPECT_EQ(album.title(), QStringLiteral("3/4"));
    EXPECT_EQ(album.currentId(), c.id);
    EXPECT_EQ(album.currentKind(), QStringLiteral("image"));
    ASSERT_TRUE(waitUntil([&] { return album.hasPicture(); }));
    EXPECT_EQ(album.picture().size(), QSize(480, 640));

    // A zoomed picture holds the page; back at its size, paging goes on.
    album.setZoomed(true);
    album.move(1);
    EXPECT_EQ(album.currentId(), c.id);
    album.setZoomed(false);

    // The picture goes on the clipboard.
    QSignalSpy notices(&album, &ImageAlbumViewerState::notice);
    album.copyPicture();
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.front().front().toString(), QString::fromUtf8(ImageAlbumViewerState::kCopied));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(480, 640));

    // Right to the last, and past it nothing moves.
    album.move(1);
    EXPECT_EQ(album.currentId(), d.id);
    album.move(1);
    EXPECT_EQ(album.title(), QStringLiteral("4/4"));
    ASSERT_TRUE(waitUntil([&] { return album.hasPicture(); }));

    // Back across the messages to the first, then before it: the older page brings the old picture.
    for (const auto& expected : {c.id, b.id, a.id}) {
        album.move(-1);
        EXPECT_EQ(album.currentId(), expected);
    }
    EXPECT_EQ(album.title(), QStringLiteral("1/4"));
    ASSERT_TRUE(pagesBackTo(album, 5));
    EXPECT_EQ(album.currentId(), a.id);
    EXPECT_EQ(album.title(), QStringLiteral("2/5"));
    album.move(-1);
    EXPECT_EQ(album.currentId(), old.id);
    ASSERT_TRUE(waitUntil([&] { return album.hasPicture(); }));
    EXPECT_EQ(album.picture().size(), QSize(640, 480));
    EXPECT_TRUE(album.olderError().isEmpty());

    QSignalSpy closed(&album, &ImageAlbumViewerState::closed);
    album.close();
    EXPECT_FALSE(album.isOpen());
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(ImageAlbumViewerTest, ARecalledCurrentItemGivesItsPlaceToTheItemNowThere) {
    ImageAlbumViewerState album;
    album.setRepository(repo.get());
    album.setChatId(chatId);
    ASSERT_TRUE(album.openAttachment(d.id));
    EXPECT_EQ(album.title(), QStringLiteral("4/4"));
    testing::waitForTask(repo->recallMessage(chatId, last));
    ASSERT_TRUE(waitUntil([&] { return album.count() == 3; }));
    EXPECT_EQ(album.currentId(), c.id);
    EXPECT_EQ(album.title(), QStringLiteral("3/3"));
    ASSERT_TRUE(waitUntil([&] { return album.hasPicture(); }));
    EXPECT_EQ(album.picture().size(), QSize(480, 640));
}

TEST_F(ImageAlbumViewerTest, AFailedDownloadOffersTheReloadAndAnEmptyChatOpensNothing) {
    const QString content = QStringLiteral("/attachments/") + d.id + QStringLiteral("/content");
    FaultRule failing =
        answer(QStringLiteral("/v1/chats/") + chatId + content, 500, R"({"error":{"message":"附件不存在"}})");
    failing.uses = 1;
    server->addFault(failing);
    ImageAlbumViewerState album;
    album.setRepository(repo.get());
    album.setChatId(chatId);
    ASSERT_TRUE(album.openAttachment(d.id));
    EXPECT_EQ(album.title(), QStringLiteral("4/4"));
    ASSERT_TRUE(waitUntil([&] { return album.pictureFailed(); }));
    EXPECT_FALSE(album.hasPicture());
    album.reload();
    ASSERT_TRUE(waitUntil([&] { return album.hasPicture(); }));
    EXPECT_FALSE(album.pictureFailed());

    // A chat without pictures or videos has no album.
    ImageAlbumViewerState other;
    other.setRepository(repo.get());
    other.setChatId(QStringLiteral("no-such-chat"));
    EXPECT_FALSE(other.openAttachment(a.id));
    EXPECT_FALSE(other.isOpen());
}

TEST_F(ImageAlbumViewerTest, OnThePageATileOpensTheAlbumArrowsPageAndEscapeCloses) {
    failOnQmlWarnings = true;
    show(QSize(760, 1300));
    QQuickItem* tile = nullptr;
    ASSERT_TRUE(harness->waitUntil([&] {
        tile = harness->find(QStringLiteral("media-") + single);
        return tile != nullptr && tile->isVisible();
    }));
    // The page makes the album at its first opening.
    EXPECT_EQ(harness->find(QStringLiteral("image-album-viewer")), nullptr);
    harness->click(tile);
    QQuickItem* viewer = harness->find(QStringLiteral("image-album-viewer"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return viewer->isVisible(); }));
    QQuickItem* title = harness->find(QStringLiteral("album-title"));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("1/4"));
    ASSERT_TRUE(
        harness->waitUntil([&] { return harness->find(QStringLiteral("album-picture"))->isVisible(); }));
    QTest::qWait(250);
    EXPECT_TRUE(harness->saveScreen(QStringLiteral("chat-album-viewer")));

    QTest::keyClick(&harness->window(), Qt::Key_Right);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("2/4"));
    QTest::keyClick(&harness->window(), Qt::Key_Left);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("1/4"));
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    ASSERT_TRUE(harness->waitUntil([&] { return !viewer->isVisible(); }));

    // A cell of the album message opens on its own item; the tile can open the album again.
    QQuickItem* albumItem = harness->find(QStringLiteral("album-") + albumMessage);
    ASSERT_NE(albumItem, nullptr);
    const QList<QQuickItem*> cells = itemsNamed(albumItem, QStringLiteral("album-cell-1"));
    ASSERT_EQ(cells.size(), 1);
    harness->click(cells.front());
    ASSERT_TRUE(harness->waitUntil([&] { return viewer->isVisible(); }));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("3/4"));
    harness->click(harness->find(QStringLiteral("album-back")));
    ASSERT_TRUE(harness->waitUntil([&] { return !viewer->isVisible(); }));
    harness->click(tile);
    ASSERT_TRUE(harness->waitUntil([&] { return viewer->isVisible(); }));
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("1/4"));
}

// The hover handlers below `item` that the pointer is over now.
int hoveredHandlers(QQuickItem* item) {
    int count = 0;
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickHoverHandler") && child->property("hovered").toBool()) {
            ++count;
        }
    }
    for (QQuickItem* below : item->childItems()) {
        count += hoveredHandlers(below);
    }
    return count;
}

void wheelAt(QQuickWindow& window, QPoint at, int notches) {
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QTest::lastMouseTimestamp += 100;
    wheel.setTimestamp(static_cast<quint64>(QTest::lastMouseTimestamp));
    QCoreApplication::sendEvent(&window, &wheel);
}

// Every pointer event over the album stays in it: the chat below is not
// hovered, clicked or scrolled, while the album's own bar, arrows and zoom answer.
TEST_F(ImageAlbumViewerTest, OverTheChatTheAlbumTakesEveryPointerAndItsControlsStillAnswer) {
    failOnQmlWarnings = true;
    show(QSize(760, 1000));
    auto* album = harness->root()->findChild<ImageAlbumViewerState*>();
    ASSERT_NE(album, nullptr);
    QObject* controller = harness->root()->property("controller").value<QObject*>();
    ASSERT_NE(controller, nullptr);
    QQuickItem* list = harness->find(QStringLiteral("chat-timeline"));
    ASSERT_NE(list, nullptr);
    QQuickItem* tile = nullptr;
    ASSERT_TRUE(harness->waitUntil([&] {
        tile = harness->find(QStringLiteral("media-") + last);
        return tile != nullptr && tile->isVisible() && tile->height() > 0 &&
               !list->property("moving").toBool();
    }));
    QQuickItem* cells = harness->find(QStringLiteral("bubble-") + albumMessage);
    ASSERT_NE(cells, nullptr);
    QQuickWindow& window = harness->window();
    // Over the last picture's tile, inside the album's stage but off its
    // picture; and at the left edge over the album message, beside the arrows.
    const QPoint overTile = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint();
    const QRectF cellsRect = cells->mapRectToScene(QRectF(0, 0, cells->width(), cells->height()));
    const qreal arrows = window.height() / 2.0;
    const qreal edgeY = std::abs(cellsRect.center().y() - arrows) > 40 ? cellsRect.center().y()
                        : cellsRect.top() + 20 < arrows - 40           ? cellsRect.top() + 20
                                                                       : cellsRect.bottom() - 20;
    const QPoint atEdge(30, static_cast<int>(edgeY));
    ASSERT_GT(atEdge.x(), cellsRect.left());
    ASSERT_TRUE(list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).contains(atEdge));
    const QPoint aside(window.width() / 2, 20);

    // Uncovered, the chat takes them: the tile is hovered, a right click opens the message's menu.
    QTest::mouseMove(&window, overTile);
    ASSERT_TRUE(harness->waitUntil([&] { return hoveredHandlers(tile) > 0; }));
    QTest::mouseMove(&window, aside);
    ASSERT_TRUE(harness->waitUntil([&] { return hoveredHandlers(tile) == 0; }));
    QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, atEdge);
    ASSERT_TRUE(harness->waitUntil([&] { return controller->property("menuOpen").toBool(); }));
    QMetaObject::invokeMethod(controller, "dismissMessageActions");
    ASSERT_TRUE(harness->waitUntil([&] { return !controller->property("menuOpen").toBool(); }));

    ASSERT_TRUE(album->openAttachment(a.id));
    QQuickItem* viewer = harness->find(QStringLiteral("image-album-viewer"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(harness->waitUntil([&] { return viewer->isVisible() && album->hasPicture(); }));
    QTest::qWait(250);
    const qreal contentY = list->property("contentY").toReal();
    QQuickItem* title = harness->find(QStringLiteral("album-title"));

    // Covered, nothing of it reaches the chat.
    QTest::mouseMove(&window, overTile);
    QTest::mouseMove(&window, overTile + QPoint(6, 4));
    QTest::mouseMove(&window, atEdge);
    QTest::qWait(100);
    EXPECT_EQ(hoveredHandlers(list), 0);
    QTest::mouseClick(&window, Qt::RightButton, Qt::NoModifier, atEdge);
    wheelAt(window, atEdge, 3);
    wheelAt(window, atEdge, -1);
    QTest::qWait(250);
    EXPECT_FALSE(controller->property("menuOpen").toBool());
    EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), contentY);
    EXPECT_FALSE(album->zoomed());
    EXPECT_TRUE(title->isVisible());
    // A click there is the album's: it hides the bar (the tile under it would
    // have opened the album on its own picture), and the next shows it again.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, overTile);
    ASSERT_TRUE(harness->waitUntil([&] { return !title->isVisible(); }));
    EXPECT_EQ(album->title(), QStringLiteral("1/4"));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, atEdge);
    ASSERT_TRUE(harness->waitUntil([&] { return title->isVisible(); }));
    EXPECT_FALSE(controller->property("menuOpen").toBool());

    // The album's own controls: the arrow pages, the wheel and a double click on the picture zoom.
    harness->click(harness->find(QStringLiteral("album-next")));
    EXPECT_EQ(album->title(), QStringLiteral("2/4"));
    QQuickItem* picture = harness->find(QStringLiteral("album-picture"));
    const QPoint middle = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    wheelAt(window, middle, 1);
    EXPECT_TRUE(harness->waitUntil([&] { return album->zoomed(); }));
    // Zoomed, no swipe starts: the chat is still not hovered, and a click
    // beside the picture is still one tap of the bar.
    QTest::mouseMove(&window, overTile);
    QTest::mouseMove(&window, atEdge);
    QTest::qWait(100);
    EXPECT_EQ(hoveredHandlers(list), 0);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, atEdge);
    ASSERT_TRUE(harness->waitUntil([&] { return !title->isVisible(); }));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, overTile);
    ASSERT_TRUE(harness->waitUntil([&] { return title->isVisible(); }));
    EXPECT_EQ(album->title(), QStringLiteral("2/4"));
    wheelAt(window, middle, -2);
    EXPECT_TRUE(harness->waitUntil([&] { return !album->zoomed(); }));
    // A double click zooms in and out again.
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_TRUE(harness->waitUntil([&] { return album->zoomed(); }));
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_TRUE(harness->waitUntil([&] { return !album->zoomed(); }));
    EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), contentY);

    // Closed, the same wheel scrolls the chat again.
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(harness->waitUntil([&] { return !viewer->isVisible(); }));
    wheelAt(window, atEdge, 3);
    EXPECT_TRUE(harness->waitUntil([&] { return list->property("contentY").toReal() != contentY; }));
}

// A chat with a picture and a video whose bytes the server holds back.
class AlbumVideoLoadingTest : public ChatPageServerTest {
protected:
    void SetUp() override {
        ChatPageServerTest::SetUp();
        picture =
            storedPicture(QSize(960, 640), QColor("#2F80ED"), QColor("#F2C94C"), QStringLiteral("a.jpg"));
        video = storedAttachment(*server, QStringLiteral("video"), QStringLiteral("walk.mp4"),
                                 QStringLiteral("video/mp4"), QByteArray("not yet a film ").repeated(20000));
        video.durationSeconds = 12;
        auto& state = server->state();
        state.addMessage(chatId, bob, QString()).attachments = {picture};
        state.addMessage(chatId, bob, QString()).attachments = {video};
        signIn();
    }

    testserver::ServerAttachment picture;
    testserver::ServerAttachment video;
};

TEST_F(AlbumVideoLoadingTest, TheRingFillsAsFarAsTheVideoHasArrived) {
    // The bytes stay on their way (well inside the download's patience).
    FaultRule holding;
    holding.pathPattern = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/attachments/") + video.id +
                          QStringLiteral("/content");
    holding.delay = std::chrono::seconds(25);
    server->addFault(holding);
    failOnQmlWarnings = true;
    show(QSize(760, 900));
    auto* album = harness->root()->findChild<ImageAlbumViewerState*>();
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(album->openAttachment(video.id));
    EXPECT_EQ(album->title(), QStringLiteral("2/2"));
    QQuickItem* ring = harness->find(QStringLiteral("album-loading"));
    QQuickItem* status = harness->find(QStringLiteral("album-video-status"));
    ASSERT_TRUE(ring != nullptr && status != nullptr);
    // The download has begun: ring and line read its first percent.
    ASSERT_TRUE(harness->waitUntil([&] { return ring->isVisible() && album->videoRing() > 0; }));
    EXPECT_DOUBLE_EQ(ring->property("progress").toDouble(), album->videoRing());
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("正在加载视频 1%"));
    EXPECT_TRUE(status->isVisible());

    // Part of it in.
    const model::MessageAttachment current = album->items()[static_cast<std::size_t>(album->index())];
    repository::VideoCacheProgress::Map progress = repo->videoCacheProgress().value();
    ASSERT_TRUE(progress.contains(repo->videoCacheProgressKey(current)));
    progress.insert(repo->videoCacheProgressKey(current), 0.42);
    repo->videoCacheProgress().setValue(progress);
    ASSERT_TRUE(harness->waitUntil([&] { return ring->property("progress").toDouble() == 0.42; }));
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("正在加载视频 42%"));
    EXPECT_TRUE(ring->isVisible());
    // The pointer off the bar's buttons, whose hover would show a tooltip.
    QTest::mouseMove(&harness->window(), QPoint(380, 700));
    saveBothThemes(QStringLiteral("chat-album-video-loading"));
    album->close();
}

// A chat whose one picture is stored as bytes no decoder reads.
class AlbumFallbackTest : public ChatPageServerTest {
protected:
    void SetUp() override {
        ChatPageServerTest::SetUp();
        broken = storedAttachment(*server, QStringLiteral("image"), QStringLiteral("broken.jpg"),
                                  QStringLiteral("image/jpeg"),
                                  QByteArray("\xff\xd8 not a picture at all ").repeated(40));
        server->state().addMessage(chatId, bob, QString()).attachments = {broken};
        signIn();
    }

    testserver::ServerAttachment broken;
};

TEST_F(AlbumFallbackTest, APictureNoDecoderReadsIsDrawnByTheHelperOrSaysItCannotShow) {
    const QString helper = qEnvironmentVariable("CORVENA_BIN_DIR") + QStringLiteral("/CorvenaThumbnailer");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    const struct {
        QString program;
        bool drawn;
    } cases[] = {{helper, true}, {folder.filePath(QStringLiteral("no-such-helper")), false}};
    for (const auto& each : cases) {
        ImageAlbumViewerState album;
        album.setRepository(repo.get());
        album.setChatId(chatId);
        album.setThumbnailProgram(each.program);
        ASSERT_TRUE(album.openAttachment(broken.id));
        // The helper's picture of the file (its type's icon), or the sentence.
        ASSERT_TRUE(waitUntil([&] { return album.hasPicture() || album.pictureUnavailable(); }))
            << each.program.toStdString();
        EXPECT_EQ(album.hasPicture(), each.drawn);
        EXPECT_EQ(album.pictureUnavailable(), !each.drawn);
        // Not a failed download: nothing to load again.
        EXPECT_FALSE(album.pictureFailed());
        album.close();
    }
}

TEST_F(AlbumFallbackTest, OnThePageThePictureThatCannotShowSaysSo) {
    failOnQmlWarnings = true;
    for (const QSize size : {QSize(1100, 760), QSize(420, 760)}) {
        show(size);
        auto* album = harness->root()->findChild<ImageAlbumViewerState*>();
        ASSERT_NE(album, nullptr);
        album->setThumbnailProgram(folder.filePath(QStringLiteral("no-such-helper")));
        ASSERT_TRUE(album->openAttachment(broken.id));
        QQuickItem* text = nullptr;
        ASSERT_TRUE(harness->waitUntil([&] {
            text = harness->find(QStringLiteral("album-unavailable"));
            return text != nullptr && text->isVisible();
        }));
        EXPECT_EQ(text->property("text").toString(), QString::fromUtf8(ImageAlbumViewerState::kUnavailable));
        EXPECT_FALSE(harness->find(QStringLiteral("album-reload"))->isVisible());
        saveBothThemes(size.width() > 800 ? QStringLiteral("chat-album-unavailable-wide")
                                          : QStringLiteral("chat-album-unavailable-compact"));
        album->close();
        harness.reset();
    }
}

// A press, a sideways move in steps and a release, through the window system
// as the platform's own pointer arrives: an event sent straight to the window
// carries no press position, so the handler measures the move from the
// window's corner, takes it for a mostly vertical one and never starts.
void dragAcross(QQuickWindow& window, QPoint from, int dx) {
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&window, from + QPoint(dx * step / 10, 0), 16);
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0), 16);
}

TEST_F(ImageAlbumViewerTest, OnThePageADragTurnsThePageAndPullingTheFirstBringsOlderMedia) {
    failOnQmlWarnings = true;
    show(QSize(760, 1000));
    auto* album = harness->root()->findChild<ImageAlbumViewerState*>();
    ASSERT_NE(album, nullptr);
    ASSERT_TRUE(album->openAttachment(a.id));
    QQuickItem* viewer = harness->find(QStringLiteral("image-album-viewer"));
    ASSERT_TRUE(harness->waitUntil([&] { return viewer->isVisible() && album->hasPicture(); }));
    const QPoint middle(380, 500);
    // The page settles after its turn, later on a loaded machine.
    const auto settlesAt = [&](const QString& title) {
        return harness->waitUntil([&] { return album->title() == title; });
    };
    dragAcross(harness->window(), middle, -300);
    EXPECT_TRUE(settlesAt(QStringLiteral("2/4"))) << album->title().toStdString();
    // A short pull snaps back.
    dragAcross(harness->window(), middle, 60);
    QTest::qWait(300);
    EXPECT_EQ(album->title(), QStringLiteral("2/4"));
    dragAcross(harness->window(), middle, 300);
    EXPECT_TRUE(settlesAt(QStringLiteral("1/4"))) << album->title().toStdString();
    // Pulling the first item on loads the chat's older page; a pull while the
    // chat is busy with its own reads is simply made again.
    QDeadlineTimer deadline(10000);
    while (album->count() < 5 && !deadline.hasExpired()) {
        ASSERT_TRUE(waitUntil([&] { return !repo->messagePaginationFor(chatId).loading; }));
        dragAcross(harness->window(), middle, 300);
        ASSERT_TRUE(waitUntil([&] { return !album->loadingOlder(); }));
    }
    EXPECT_TRUE(settlesAt(QStringLiteral("2/5"))) << album->title().toStdString();
    EXPECT_EQ(album->currentId(), a.id);
    album->close();
}

}  // namespace
}  // namespace corvena::apitest
