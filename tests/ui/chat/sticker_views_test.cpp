// The sticker views against the local test server's sticker shelf and a
// signed-in repository: the panel's sections, empty favourites and failed
// catalogue, an animated cell that stops once scrolled out of view, the pack
// sheet adding and removing a pack, discovery searching, management keeping
// a new order, and a personal sticker whose failed creation repeats its key.
// Offscreen pictures of the panel, a pack sheet and discovery.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/sticker_accounts.h"
#include "support/theme_screens.h"
#include "ui/chat/stickers/sticker_create_state.h"
#include "ui/chat/stickers/sticker_image.h"
#include "ui/chat/stickers/sticker_message_state.h"
#include "ui/chat/stickers/sticker_pack_sheet_state.h"
#include "ui/chat/stickers/sticker_pages_state.h"
#include "ui/chat/stickers/sticker_panel_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using std::chrono::milliseconds;
using testing::QmlViewHarness;
using ui::StickerImage;
using ui::StickerPanelState;

const QString kOrigin = QStringLiteral("https://corvena.example");

// Every test shares one signed-in account setup from the base fixture and at most one live view in
// `harness`. Calling `view` or `showDialog` destroys the previous view, so items found in it must
// not be used afterwards.
class StickerViewsTest : public StickerAccountsTest {
protected:
    void TearDown() override {
        // The window and its QML objects go before the base fixture cleans up, because they may
        // still refer to the repository handed to them.
        harness.reset();
        StickerAccountsTest::TearDown();
    }

    // Replaces the harness with a new window of the given size and loads one QML file of the
    // stickers folder from the compiled resources. The properties carry pointers to states that
    // the test itself owns, so those must live as long as the view is being driven.
    QmlViewHarness& view(const QString& qml, const QVariantMap& properties, QSize size) {
        harness = std::make_unique<QmlViewHarness>(size);
        // The tokens are installed before the load, since bindings that read theme values are
        // evaluated as soon as the QML is created.
        ui::ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/chat/stickers/") + qml), properties);
        return *harness;
    }

    // The sticker images in the visual tree under the item (delegates have no object parent).
    static void collect(QQuickItem* item, QList<StickerImage*>& images) {
        // A match does not end the descent: images nested in other images are collected too. The
        // order is parent first, then children in `childItems` order, which is what makes
        // `front()` in `imageIn` predictable.
        if (auto* image = qobject_cast<StickerImage*>(item)) {
            images << image;
        }
        for (QQuickItem* child : item->childItems()) {
            collect(child, images);
        }
    }
    // Gives the first sticker image at or below the item, or null when the item is null or holds
    // none. Tests can therefore pass the result of a failed lookup straight in and check only
    // once.
    static StickerImage* imageIn(QQuickItem* item) {
        QList<StickerImage*> images;
        if (item) {
            collect(item, images);
        }
        return images.isEmpty() ? nullptr : images.front();
    }

    // The first object of type T below `root`, through object and visual children.
    template <typename T>
    static T* findObject(QObject* root) {
        // The root itself counts as a match, so the search ends here when it already has the
        // wanted type. The root must not be null, as its children are read next.
        if (auto* found = qobject_cast<T*>(root)) {
            return found;
        }
        // Object children alone would miss delegates, which have only a visual parent, so both
        // lists are joined. An item that is in both is taken once, which keeps the walk from
        // searching the same subtree twice.
        QObjectList next = root->children();
        if (auto* item = qobject_cast<QQuickItem*>(root)) {
            for (QQuickItem* child : item->childItems()) {
                if (!next.contains(child)) {
                    next << child;
                }
            }
        }
        // Depth first: one child's whole subtree is searched before the next child, so with
        // several objects of the type the first branch wins.
        for (QObject* child : next) {
            if (T* found = findObject<T>(child)) {
                return found;
            }
        }
        return nullptr;
    }

    // A dialog shown over a host item, opened at once.
    void showDialog(const QString& type, const QString& bindings, QObject* repository, QSize size) {
        // The dialog needs a parent item, so a small host QML file named after the type is written
        // into the temporary theme folder and loaded from there. A second call with the same type
        // overwrites the file.
        const QString path = themeDir.filePath(type + QStringLiteral("Host.qml"));
        QFile file(path);
        // A failed ASSERT leaves only this helper, not the calling test, and it compiles only
        // because the helper returns void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // `%1` becomes the dialog type and `%2` its extra property lines. For "StickerPackSheet"
        // the host holds a StickerPackSheet block with the repository binding, then packId and
        // linkOrigin. Empty bindings leave a blank line, which QML accepts.
        file.write(
            QStringLiteral("import QtQuick\nimport Corvena.Ui\nItem {\n    id: host\n"
                           "    property QtObject repository\n    %1 {\n        repository: host.repository\n"
                           "        %2\n        Component.onCompleted: open()\n    }\n}\n")
                .arg(type, bindings)
                .toUtf8());
        // Closing flushes the buffered text to disk; the engine reads the file by path just below
        // and could otherwise find it incomplete.
        file.close();
        harness = std::make_unique<QmlViewHarness>(size);
        ui::ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl::fromLocalFile(path),
                      {{QStringLiteral("repository"), QVariant::fromValue(repository)}});
    }
    QQuickItem* screen() { return harness->window().contentItem(); }

    // Every sticker image under the item has drawn its first frame.
    bool allDrawn(QQuickItem* root) {
        QList<StickerImage*> images;
        if (root) {
            collect(root, images);
        }
        // No images counts as not drawn. Delegates appear some time after the load, and a wait on
        // an empty view would otherwise succeed at once and a picture would be saved without
        // stickers.
        if (images.isEmpty()) {
            return false;
        }
        for (const StickerImage* image : images) {
            // Hidden images are skipped so that they cannot hold up the wait. Visibility here is
            // the item's own and its parents', not whether it lies inside the scrolled area.
            if (image->isVisible() && !image->frameReady()) {
                return false;
            }
        }
        return true;
    }

    // Needs a loaded view, and callers first wait for `allDrawn` so the pictures show finished
    // stickers. In a 720 by 330 window the pointer is parked at (718, 328).
    void saveBothThemes(const QString& name) {
        // The pointer rests in a corner, away from tooltips.
        QTest::mouseMove(&harness->window(),
                         QPoint(harness->window().width() - 2, harness->window().height() - 2));
        testing::saveScreensInBothThemes(*harness, theme, name, std::chrono::milliseconds(300));
    }

    // Writes straight to the server's shelf, without a request, so it belongs before `signIn` for
    // the first catalogue to contain the packs. The given order is kept: {2, 1} puts `packs[2]`
    // ahead of `packs[1]`. Indices are not checked against the size of `packs`.
    void installFor(Account& account, std::initializer_list<std::size_t> indices) {
        for (const std::size_t index : indices) {
            shelf().shelfOf(account.userId).packs.push_back(packs[index]);
        }
    }

    // Declaration order matters from here on: the preferences take a path inside this folder and
    // the theme takes the preferences. Destruction runs in reverse, so the harness goes first and
    // the folder last.
    QTemporaryDir themeDir;
    PreferencesStore themePreferences{themeDir.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::unique_ptr<QmlViewHarness> harness;
};

TEST(StickerRecordsTest, NumbersCrossTheViewsUnchanged) {
    // The first two values exceed the signed 64-bit range, whose top is 2^63 - 1, and exist only
    // as unsigned numbers. The next two are the signed limits, followed by an ordinary size and a
    // fraction.
    const api::Json cases[] = {
        api::Json(std::numeric_limits<std::uint64_t>::max()),
        api::Json(std::uint64_t(1) << 63),
        api::Json(std::numeric_limits<std::int64_t>::max()),
        api::Json(std::numeric_limits<std::int64_t>::min()),
        api::Json(2048),
        api::Json(1.5),
    };
    for (const api::Json& value : cases) {
        const api::Json record = {{"byteSize", value}};
        // The round trip goes from record to variant and back; the dumped value names the failing
        // case, since all of them share this one line.
        EXPECT_EQ(ui::stickers::fromVariant(ui::stickers::toVariant(record)), record) << value.dump();
    }
    // A whole script number goes back as an integer.
    EXPECT_TRUE(ui::stickers::fromVariant(QVariant(2048.0)).is_number_integer());
}

TEST_F(StickerViewsTest, ThePanelShowsRecentFavouritesAndEachAddedPack) {
    installFor(alice, {2, 1});
    // The third recent sticker comes from pack 0, which is not installed, so recents must not
    // depend on the added packs.
    shelf().shelfOf(alice.userId).recent = {item(2, 0).id, item(1, 1).id, item(0, 2).id};
    auto& repo = signIn(alice);
    StickerPanelState panel;
    panel.setRepository(&repo);
    ASSERT_TRUE(waitUntil([&] { return panel.body() == u"grid"; }));
    QStringList keys;
    for (const QVariant& section : panel.sections()) {
        keys << section.toMap().value(QStringLiteral("key")).toString();
    }
    // Packs follow the shelf's order, 2 before 1, and the favourites section is present although
    // nothing has been marked as a favourite.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("recent"), QStringLiteral("favorites"), packs[2], packs[1]}));
    // Nothing has been selected yet, so these three rows show that the panel opens on the recent
    // section.
    EXPECT_EQ(panel.stickers()->rowCount(), 3);

    // A pack's record shows from the cache at once and the server's answer follows.
    panel.select(packs[1]);
    // Switching sections fills the model asynchronously; the change from three rows to the six
    // stickers of pack 1 marks the moment it is done.
    ASSERT_TRUE(waitUntil([&] { return panel.stickers()->rowCount() == 6; }));
    EXPECT_EQ(panel.searchKey(), QStringLiteral("sticker-search-") + packs[1]);

    QVariantMap chosen;
    QObject::connect(&panel, &StickerPanelState::chosen,
                     [&chosen](const QVariantMap& sticker) { chosen = sticker; });
    // Row 2 counts from zero and is the third sticker, `item(1, 2)`. The signal is emitted within
    // the call, so the next check needs no wait.
    panel.choose(panel.stickers()->get(2));
    EXPECT_EQ(chosen.value(QStringLiteral("id")).toString(), item(1, 2).id);

    view(QStringLiteral("StickerPanel.qml"),
         {{QStringLiteral("panelState"), QVariant::fromValue(&panel)},
          {QStringLiteral("linkOrigin"), kOrigin}},
         QSize(720, 330));
    panel.select(packs[2]);
    ASSERT_TRUE(harness->waitUntil([&] { return allDrawn(screen()); }));
    saveBothThemes(QStringLiteral("sticker-panel"));
}

TEST_F(StickerViewsTest, EmptyFavouritesAndAFailedCatalogueHaveTheirOwnTexts) {
    // The clock moves only when told to, which lets the test make the catalogue older without
    // really waiting.
    const auto clock = std::make_shared<ManualClock>();
    auto& repo = signIn(alice, clock);
    StickerPanelState panel;
    panel.setRepository(&repo);
    // Waiting for anything but the spinner, rather than for the suggestions, lets a wrong body
    // fail in the check below with its actual name instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return panel.body() != u"spinner"; }));
    // Nothing added: the official packs are suggested, at most four.
    EXPECT_EQ(panel.body(), QStringLiteral("suggestions"));
    EXPECT_EQ(panel.suggestions().size(), StickerPanelState::kMaxSuggestions);

    view(QStringLiteral("StickerPanel.qml"), {{QStringLiteral("panelState"), QVariant::fromValue(&panel)}},
         QSize(720, 330));
    panel.select(QStringLiteral("favorites"));
    EXPECT_EQ(panel.body(), QStringLiteral("favorites-empty"));
    auto* empty = harness->find(QStringLiteral("sticker-favorites-empty"));
    ASSERT_TRUE(empty);
    // The state changes at once, but the item's visibility may follow later, so the view is polled
    // while `body` was compared directly.
    EXPECT_TRUE(harness->waitUntil([&] { return empty->isVisible(); }));
    EXPECT_TRUE(harness->saveScreen(QStringLiteral("sticker-panel-favorites-empty")));

    // A catalogue that cannot be fetched keeps what was shown and says so.
    server->addFault(FaultRule{"GET", QStringLiteral("/v1/stickers"), -1, milliseconds(0), false, 503});
    clock->advance(std::chrono::seconds(121));
    panel.reload();
    ASSERT_TRUE(waitUntil([&] { return !panel.errorText().isEmpty(); }));
    EXPECT_EQ(panel.errorText(), QStringLiteral("暂时无法更新，点击重试"));
    // The error text stands beside the body and does not replace it: the failed reload leaves the
    // section on display.
    EXPECT_EQ(panel.body(), QStringLiteral("favorites-empty"));
    // The fault has to go before the retry, or the new request would run into it as well.
    server->clearFaults();
    panel.retry();
    EXPECT_TRUE(waitUntil([&] { return panel.errorText().isEmpty(); }));
}

TEST_F(StickerViewsTest, AnAnimatedCellStopsOnceScrolledOutOfView) {
    // A long animated pack, so that its grid scrolls.
    auto& tall = shelf().addPack(QStringLiteral("动起来"), QString(), {});
    // The id is copied so that the later shelf calls use a value of their own and not the
    // reference returned by `addPack`.
    const QString tallId = tall.id;
    for (int i = 0; i < 24; ++i) {
        // The 24 stickers reuse the eight GIFs of pack 0 in turn: for i = 9 the bytes are those of
        // `item(0, 1)`.
        shelf().addSticker(tallId, QStringLiteral("😀"), item(0, std::size_t(i % 8)).bytes,
                           QStringLiteral("image/gif"));
    }
    shelf().shelfOf(alice.userId).packs = {tallId};
    auto& repo = signIn(alice);
    StickerPanelState panel;
    panel.setRepository(&repo);
    view(QStringLiteral("StickerPanel.qml"), {{QStringLiteral("panelState"), QVariant::fromValue(&panel)}},
         QSize(420, 400));
    panel.select(tallId);
    auto* grid = harness->find(QStringLiteral("sticker-grid-") + tallId);
    ASSERT_TRUE(grid);
    // The wait is given ten seconds because many animations have to load before the grid counts as
    // drawn.
    ASSERT_TRUE(harness->waitUntil([&] { return allDrawn(grid); }, std::chrono::seconds(10)));

    // The cell is looked up anew on each call, because the grid may destroy and rebuild its
    // delegates while scrolling, and a stored pointer would then dangle. The result is null while
    // no such cell exists.
    const auto first = [&]() -> StickerImage* {
        auto* cell = harness->find(QStringLiteral("sticker-cell-") + shelf().pack(tallId)->itemIds.front());
        return imageIn(cell);
    };
    ASSERT_TRUE(first());
    EXPECT_TRUE(first()->animated());
    EXPECT_TRUE(harness->waitUntil([&] { return first()->playing(); }));
    const int frameBefore = first()->currentFrame();
    // A changing frame number shows that the animation really advances, beyond the `playing` flag.
    EXPECT_TRUE(harness->waitUntil([&] { return first()->currentFrame() != frameBefore; }));

    // One row and a little more down: the first row leaves the view but its cells stay built.
    const qreal cell = grid->property("cellHeight").toReal();
    // With a cell height of 100 the content moves to 120, so the first row, which ends at 100,
    // lies 20 pixels above the visible top.
    grid->setProperty("contentY", cell + 20);
    ASSERT_TRUE(harness->waitUntil([&] { return first() && !first()->inView(); }));
    EXPECT_FALSE(first()->playing());
    const int standing = first()->currentFrame();
    // The frame number must hold through 400 ms of running event loop, which shows that the
    // animation has stopped and not merely reported so.
    QTest::qWait(400);
    EXPECT_EQ(first()->currentFrame(), standing);

    // Back in view, a rebuilt cell decodes its frames again before it plays.
    grid->setProperty("contentY", 0);
    EXPECT_TRUE(harness->waitUntil([&] { return first() && first()->playing(); }, std::chrono::seconds(20)));
}

TEST_F(StickerViewsTest, ThePackSheetAddsAndRemovesTheWholePack) {
    auto& repo = signIn(alice);
    // This state is driven directly by the test; the dialog opened further down is given only the
    // repository, the pack id and the origin, not this object.
    ui::StickerPackSheetState sheet;
    QStringList notices;
    QObject::connect(&sheet, &ui::StickerPackSheetState::notice,
                     [&notices](const QString& text) { notices << text; });
    sheet.setRepository(&repo);
    // The origin is given with a trailing slash on purpose: the copied link at the end of the test
    // must still have a single slash before "addstickers".
    sheet.setLinkOrigin(kOrigin + u'/');
    sheet.setPackId(packs[0]);
    ASSERT_TRUE(waitUntil([&] { return sheet.hasPack(); }));
    EXPECT_EQ(sheet.buttonText(), QStringLiteral("添加整套贴纸 (8)"));

    showDialog(QStringLiteral("StickerPackSheet"),
               QStringLiteral("packId: \"%1\"; linkOrigin: \"%2\"").arg(packs[0], kOrigin), &repo,
               QSize(720, 640));
    ASSERT_TRUE(harness->waitUntil([&] { return allDrawn(screen()); }));
    saveBothThemes(QStringLiteral("sticker-pack-sheet"));

    sheet.install();
    // Checked before the event loop runs again, so the answer cannot have arrived yet: the sheet
    // must turn busy within the call itself.
    EXPECT_TRUE(sheet.busy());
    EXPECT_EQ(sheet.buttonText(), QStringLiteral("正在保存…"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
    EXPECT_EQ(notices, QStringList{QStringLiteral("贴纸添加成功")});
    EXPECT_EQ(sheet.buttonText(), QStringLiteral("移除贴纸包"));
    // The server's own shelf is compared as well, so a button text that changed only locally would
    // not pass.
    EXPECT_EQ(shelf().shelfOf(alice.userId).packs, std::vector<QString>{packs[0]});

    // `install` works as a toggle: with the pack already added, the same call removes it.
    sheet.install();
    ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
    EXPECT_EQ(notices.last(), QStringLiteral("已移除贴纸包"));
    EXPECT_TRUE(shelf().shelfOf(alice.userId).packs.empty());

    // A change the server refuses leaves the pack as it was.
    server->addFault(
        FaultRule{"PUT", QStringLiteral("/v1/stickers/packs/.*"), 1, milliseconds(0), false, 500});
    // The pack is not installed at this point, so this call tries to add it and gets the 500.
    // `installed` must stay false, and the failure is told through `errorText`.
    sheet.install();
    ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
    EXPECT_EQ(sheet.errorText(), QStringLiteral("操作未完成，请检查网络"));
    EXPECT_FALSE(sheet.installed());

    // One call both returns the link and puts it on the clipboard, and the next line reads it back
    // from there.
    EXPECT_EQ(sheet.copyLink(), kOrigin + QStringLiteral("/addstickers/") + packs[0]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kOrigin + QStringLiteral("/addstickers/") + packs[0]);
}

TEST_F(StickerViewsTest, DiscoverySearchesTheOfficialPacksAndAddsOne) {
    installFor(alice, {2});
    auto& repo = signIn(alice);
    showDialog(QStringLiteral("StickerDiscoveryPage"), QString(), &repo, QSize(720, 720));
    // The page creates its discovery state in QML, so the test has to dig it out of the loaded
    // tree to drive it.
    auto* discovery = findObject<ui::StickerDiscoveryState>(harness->root());
    ASSERT_TRUE(discovery);
    ASSERT_TRUE(
        harness->waitUntil([&] { return !discovery->loading() && discovery->packs()->rowCount() == 5; }));
    // Only `packs[2]` was installed, so the first row must be that pack for its button to read as
    // added.
    EXPECT_EQ(discovery->buttonText(discovery->packs()->get(0)), QStringLiteral("已添加"));
    QTest::qWait(200);
    ASSERT_TRUE(harness->waitUntil([&] { return allDrawn(screen()); }));
    saveBothThemes(QStringLiteral("sticker-discovery"));

    // Two quick keystrokes make one search, after the pause.
    const std::size_t before = requestsTo("GET", QStringLiteral("/v1/stickers"));
    discovery->setQuery(QStringLiteral(" 猫"));
    // The second call replaces the first query and does not extend it. The spaces around the words
    // imitate unfinished typing.
    discovery->setQuery(QStringLiteral("动态 "));
    // The request count is awaited first, since the search starts only after a pause and a look at
    // `loading` alone could pass too early. Once loading has ended, one search per keystroke would
    // show as `before + 2`.
    ASSERT_TRUE(
        harness->waitUntil([&] { return requestsTo("GET", QStringLiteral("/v1/stickers")) > before; }));
    ASSERT_TRUE(harness->waitUntil([&] { return !discovery->loading(); }));
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/v1/stickers")), before + 1);
    ASSERT_EQ(discovery->packs()->rowCount(), 2);

    // "我的贴纸" stays open below discovery and shows the pack once it is added.
    ui::StickerManagementState management;
    // Both states share one repository. Management is never told to reload below, so its second
    // row can only come from the change made through discovery.
    management.setRepository(&repo);
    ASSERT_TRUE(waitUntil([&] { return !management.loading(); }));
    ASSERT_EQ(management.packs()->rowCount(), 1);

    const QString wanted = discovery->packs()->get(0).value(QStringLiteral("id")).toString();
    // Called twice as in a double click: the pack is already being added at the second call, which
    // must send nothing, and the log is checked for exactly one PUT.
    discovery->install(wanted);
    discovery->install(wanted);
    EXPECT_EQ(discovery->buttonText(discovery->packs()->get(0)), QStringLiteral("添加中"));
    ASSERT_TRUE(harness->waitUntil([&] { return discovery->adding().isEmpty(); }));
    EXPECT_EQ(discovery->buttonText(discovery->packs()->get(0)), QStringLiteral("已添加"));
    EXPECT_EQ(requestsTo("PUT", QStringLiteral("/v1/stickers/packs/") + wanted), 1U);
    ASSERT_TRUE(waitUntil([&] { return management.packs()->rowCount() == 2; }));
    // A newly added pack goes to the end of the list, after the one that was there.
    EXPECT_EQ(management.packs()->get(1).value(QStringLiteral("id")).toString(), wanted);
}

TEST_F(StickerViewsTest, ManagementKeepsANewOrderAndSnapsBackWhenRefused) {
    installFor(alice, {0, 1, 2});
    auto& repo = signIn(alice);
    ui::StickerManagementState management;
    QStringList snacks;
    QObject::connect(&management, &ui::StickerManagementState::snack,
                     [&snacks](const QString& text) { snacks << text; });
    management.setRepository(&repo);
    ASSERT_TRUE(waitUntil([&] { return !management.loading(); }));
    ASSERT_EQ(management.packs()->rowCount(), 3);

    // Dragged from the top to below the last row.
    management.reorder(0, 3);
    // The target 3 is a gap between rows, counted before the row is taken out: with three rows it
    // means below the last, so 0, 1, 2 becomes 1, 2, 0.
    EXPECT_TRUE(management.busy());
    ASSERT_TRUE(waitUntil([&] { return !management.busy(); }));
    EXPECT_EQ(shelf().shelfOf(alice.userId).packs, (std::vector<QString>{packs[1], packs[2], packs[0]}));
    // A second sign-in with a fresh management state reads the order back, so it is not just the
    // first state's own list that is being tested.
    auto& restarted = signIn(alice);
    ui::StickerManagementState again;
    again.setRepository(&restarted);
    ASSERT_TRUE(waitUntil([&] { return !again.loading(); }));
    EXPECT_EQ(again.packs()->get(2).value(QStringLiteral("id")).toString(), packs[0]);

    server->addFault(
        FaultRule{"PUT", QStringLiteral("/v1/stickers/packs/order"), 1, milliseconds(0), false, 500});
    // Accepted, this move would bring `packs[0]` to the top. After the refusal it must be in row 2
    // again.
    again.reorder(2, 0);
    ASSERT_TRUE(waitUntil([&] { return !again.busy(); }));
    EXPECT_EQ(again.packs()->get(2).value(QStringLiteral("id")).toString(), packs[0]);

    QObject::connect(&again, &ui::StickerManagementState::snack,
                     [&snacks](const QString& text) { snacks << text; });
    // The fault was set for one request and is used up, so this removal goes through. Taking pack
    // 1 out of 1, 2, 0 leaves 2, 0, which also confirms that the refused order never reached the
    // server.
    again.action(packs[1], QStringLiteral("remove"));
    ASSERT_TRUE(waitUntil([&] { return !again.busy(); }));
    EXPECT_EQ(again.packs()->rowCount(), 2);
    EXPECT_EQ(shelf().shelfOf(alice.userId).packs, (std::vector<QString>{packs[2], packs[0]}));
}

TEST_F(StickerViewsTest, AFailedCreationRepeatsItsKeyAndANewPictureGetsANewOne) {
    auto& repo = signIn(alice);
    ui::StickerCreateState creator;
    QStringList notices;
    QObject::connect(&creator, &ui::StickerCreateState::notice,
                     [&notices](const QString& text) { notices << text; });
    bool finished = false;
    QObject::connect(&creator, &ui::StickerCreateState::finished, [&finished] { finished = true; });
    creator.setRepository(&repo);
    EXPECT_TRUE(creator.available());

    const QString picture = folder.filePath(QStringLiteral("wave.gif"));
    {
        // The enclosing block closes the file, and so flushes it, before the creator reads it by
        // path.
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(item(0, 5).bytes);
    }
    // A key exists even before a picture is chosen; picking one must replace it, because a
    // different picture is a different request.
    const QString firstKey = creator.requestKey();
    creator.beginPick();
    creator.picked(QUrl::fromLocalFile(picture));
    ASSERT_TRUE(creator.hasImage());
    EXPECT_EQ(creator.imageBytes(), item(0, 5).bytes);  // a GIF keeps its bytes
    const QString key = creator.requestKey();
    EXPECT_NE(key, firstKey);
    EXPECT_TRUE(key.startsWith(QStringLiteral("create-sticker_")));

    // No answer: the sticker may exist, so the same request goes again.
    server->addFault(FaultRule{"POST", QStringLiteral("/v1/stickers/create"), -1, milliseconds(0), true});
    creator.save();
    ASSERT_TRUE(waitUntil([&] { return !creator.saving(); }));
    EXPECT_EQ(notices, QStringList{QStringLiteral("创建结果待确认，点击保存可安全重试")});
    // The key survives the unanswered attempt. With a new one the server could not tell the second
    // save from a second sticker.
    EXPECT_EQ(creator.requestKey(), key);
    EXPECT_FALSE(finished);
    server->clearFaults();
    creator.save();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    QStringList keys;
    for (const auto& record : server->log().withPath(QStringLiteral("/v1/stickers/create"))) {
        // A request without the header adds an empty string to the list, which would survive
        // `removeDuplicates` beside the real key and fail the comparison.
        keys << QString::fromUtf8(record.header("idempotency-key").value_or(QByteArray()));
    }
    // At least one failed and one successful attempt are expected; the exact number is left open,
    // as only the sameness of their keys matters.
    EXPECT_GE(keys.size(), 2);
    keys.removeDuplicates();
    EXPECT_EQ(keys, QStringList{key});
    // The new sticker is read from the repository's cached catalogue, where it stands first among
    // the favourites and is marked as personal.
    EXPECT_EQ(repo.cachedStickerData(QStringLiteral("catalog:"))->at("favorites").front().at("personal"),
              Json(true));

    // A file that is no picture is refused before anything is sent.
    const QString text = folder.filePath(QStringLiteral("notes.pdf"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
    }
    creator.picked(QUrl::fromLocalFile(text));
    EXPECT_EQ(notices.last(), QStringLiteral("请选择10MB以内的图片或GIF"));
    // The refused file leaves the key of the last accepted picture in place, even after that
    // picture's sticker has been created.
    EXPECT_EQ(creator.requestKey(), key);

    // Signed out there is nothing to make stickers with.
    ui::StickerCreateState signedOut;
    EXPECT_FALSE(signedOut.available());
}

TEST_F(StickerViewsTest, AStickerMessageShowsItsImageFromTheChat) {
    auto& repo = signIn(alice);
    repository::PendingTextOptions options;
    options.sticker = stickerJson(0, 1);
    // The send is awaited so that the message already exists on the server when its id is read
    // from the end of the chat.
    testing::waitForTask(repo.sendPendingText(group, QString(), options));
    const QString messageId = server->state().chat(group)->messages.back().id;

    // The view gets no sticker data, only the repository and the two ids that locate the message,
    // so the image has to come from the stored chat. The pointer is wrapped as a plain `QObject*`,
    // a type that QML can use.
    const QVariantMap source{{QStringLiteral("repository"), QVariant::fromValue<QObject*>(&repo)},
                             {QStringLiteral("chatId"), group},
                             {QStringLiteral("messageId"), messageId}};
    // Time and read mark are fixed strings, which keeps the saved picture the same on every run.
    view(QStringLiteral("StickerMessage.qml"),
         {{QStringLiteral("source"), source},
          {QStringLiteral("showTime"), true},
          {QStringLiteral("clock"), QStringLiteral("09:41")},
          {QStringLiteral("mark"), QStringLiteral("read")},
          {QStringLiteral("width"), 220},
          {QStringLiteral("height"), 220}},
         QSize(260, 260));
    StickerImage* image = imageIn(harness->root());
    ASSERT_TRUE(image);
    ASSERT_TRUE(harness->waitUntil([&] { return image->frameReady(); }));
    EXPECT_TRUE(image->animated());
    // The service route is no object-storage pack path: the message ignores taps.
    auto* taps = findObject<ui::StickerMessageState>(harness->root());
    ASSERT_TRUE(taps);
    EXPECT_FALSE(taps->tappable());
    QTest::qWait(300);
    EXPECT_TRUE(harness->saveScreen(QStringLiteral("sticker-message")));

    // The pack id is the path segment between "stickers" and the file name. A path of another
    // kind, such as the chat one below, gives an empty string and not a wrong id.
    EXPECT_EQ(ui::StickerMessageState::packIdOf(QStringLiteral("https://media.example/stickers/") + packs[0] +
                                                QStringLiteral("/0123456789abcdef0123456789abcdef.webp")),
              packs[0]);
    EXPECT_TRUE(
        ui::StickerMessageState::packIdOf(QStringLiteral("https://media.example/chat/x/y/z.webp")).isEmpty());
    // The id is what remains of the file name without the "sticker-" prefix and the extension; a
    // name without that prefix gives an empty string.
    EXPECT_EQ(ui::StickerMessageState::stickerIdOf(QStringLiteral("sticker-") + item(0, 1).id +
                                                   QStringLiteral(".webp")),
              item(0, 1).id);
    EXPECT_TRUE(ui::StickerMessageState::stickerIdOf(QStringLiteral("photo.webp")).isEmpty());
}

}  // namespace
}  // namespace corvena::apitest
