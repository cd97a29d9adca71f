// The creation form, the public directory at one to three columns, the
// listing page and the QR card offscreen against the local test server,
// light and dark, wide and compact.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/groups/create_group_state.h"
#include "ui/groups/group_directory_opener.h"
#include "ui/groups/group_discovery_state.h"
#include "ui/groups/group_listing_state.h"
#include "ui/groups/group_management_fixture.h"
#include "ui/groups/group_qr_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Shows the four group pages in an offscreen window, uses them by clicks and keeps pictures of
// them in both themes. keep() stores a test's state for the whole test, show() loads one QML page
// around it, and the test then waits on the state to learn what a click did. The page, its state
// and the account's repository build on each other, so TearDown() takes them down in that order. A
// page is shown only after its state has read its data, except for the form and the QR card
// without a picture, which need none.
class GroupDirectoryViewTest : public GroupPageTest {
protected:
    void SetUp() override {
        GroupPageTest::SetUp();
        // Works on the owner's preferences, which exist only after the base class has set up. They
        // are not reset in its TearDown(), so the theme may stay until the fixture itself goes.
        theme = std::make_unique<session::ThemeController>(*owner.preferences);
    }
    void TearDown() override {
        harness.reset();
        // The states use the repositories that the base class resets next, and the window that
        // showed them is already gone.
        owned.clear();
        GroupPageTest::TearDown();
    }

    void show(const QString& file, QObject* controller, QSize size = QSize(1000, 900)) {
        // The old window goes before the new one is made, so items found in it must not be used
        // after a call to show().
        harness.reset();
        harness = std::make_unique<QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/") + file),
                      {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
        QTest::qWait(250);
    }
    void saveBothThemes(const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme->setMode(mode));
            QTest::qWait(350);
            EXPECT_TRUE(harness->saveScreen(
                name + (mode == AppearanceMode::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
        }
        ASSERT_TRUE(theme->setMode(AppearanceMode::light));
    }
    template <typename T>
    T& keep(std::unique_ptr<T> object) {
        // The reference is taken before release() empties the pointer. The object itself does not
        // move, so the reference holds until owned is cleared.
        T& held = *object;
        // States of different types share one list, which works because QObject has a virtual
        // destructor.
        owned.push_back(std::unique_ptr<QObject>(object.release()));
        return held;
    }
    // Lists a group of the owner's under a name, with a handle.
    void listed(const QString& name, const QString& handle, const QString& description) {
        const auto group = run(owner.repo->createGroup(name, description, QStringLiteral("public")));
        // Writes the listing straight into the server's state and so bypasses the listing switch
        // with its slots. The column test lists four groups of one owner this way, while the
        // switch counts against 3 slots.
        ServerGroup& held = *server->state().group(group.id());
        held.handle = handle;
        held.listed = true;
    }

    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<QmlViewHarness> harness;
    std::vector<std::unique_ptr<QObject>> owned;
};

TEST_F(GroupDirectoryViewTest, TheCreationFormChecksItsNameAndCreates) {
    QStringList notices;
    auto& form = keep(std::make_unique<ui::CreateGroupState>(
        owner.repo.get(),
        ui::CreateGroupState::Services{[&](const QString& text) { notices.append(text); }}));
    int created = 0;
    // Counts the signal, so the test can wait for exactly one creation.
    QObject::connect(&form, &ui::CreateGroupState::created, [&] { ++created; });
    show(QStringLiteral("CreateGroupPage.qml"), &form, QSize(760, 900));
    saveBothThemes(QStringLiteral("group-create"));

    // Submitted with no name set: the form must show its error.
    harness->click(harness->find(QStringLiteral("group-create-submit")));
    ASSERT_TRUE(harness->waitUntil([&] { return !form.nameError().isEmpty(); }));
    EXPECT_TRUE(harness->find(QStringLiteral("group-create-name-error"))->isVisible());
    // Name and visibility are set on the state; the page follows, and the picture shows the filled
    // form.
    form.setName(QStringLiteral("周末徒步"));
    form.setVisibility(QStringLiteral("private"));
    QTest::qWait(200);
    saveBothThemes(QStringLiteral("group-create-filled"));
    harness->click(harness->find(QStringLiteral("group-create-submit")));
    ASSERT_TRUE(harness->waitUntil([&] { return created == 1; })) << form.error().toStdString();
}

TEST_F(GroupDirectoryViewTest, TheDirectoryLaysOutOneToThreeColumns) {
    // The four groups differ on purpose for the layout: one has no description and one a very long
    // name.
    listed(QStringLiteral("城市骑行俱乐部"), QStringLiteral("city_ride"),
           QStringLiteral("每周六早上七点出发，路线在群公告。"));
    listed(QStringLiteral("胶片摄影交流"), QStringLiteral("film_lab"), QStringLiteral("冲洗、扫描与器材。"));
    listed(QStringLiteral("读书会"), QStringLiteral("reading"), QString());
    listed(QStringLiteral("一个名字特别长的开源硬件爱好者深夜交流群组"), QStringLiteral("open_hw"),
           QStringLiteral("从焊接到固件，欢迎新手提问，老手分享经验。"));
    for (const int columns : {1, 2, 3}) {
        server->state().setPublicGroupColumns(columns);
        // Each round opens a view of its own, which reads the column count just set on the server.
        auto& view = keep(
            std::make_unique<ui::GroupDiscoveryState>(owner.repo.get(), ui::GroupDiscoveryState::Services{}));
        view.start();
        // Waits for the column count as well as the cards, so that the picture is not taken with
        // the layout of an earlier moment.
        ASSERT_TRUE(
            waitUntil([&] { return !view.loading() && view.columns() == columns && !view.items().empty(); }));
        // One column is shown in a narrow window of 520, two and three in a window of 1000.
        show(QStringLiteral("GroupDiscoveryPage.qml"), &view,
             columns == 1 ? QSize(520, 900) : QSize(1000, 900));
        ASSERT_NE(harness->find(QStringLiteral("group-discovery-card-") + view.cards()->rows()[0].key),
                  nullptr);
        saveBothThemes(QStringLiteral("group-discovery-%1col").arg(columns));
    }

    // A search without results tells so.
    auto& view = *static_cast<ui::GroupDiscoveryState*>(owned.back().get());
    // The last view in owned is the one with three columns, and the harness still shows it, so the
    // search appears in the open window.
    view.setQuery(QStringLiteral("不存在的群"));
    // This view was given no timers; submit() starts the search without the pause.
    view.submit();
    ASSERT_TRUE(harness->waitUntil([&] { return !view.loading() && view.messageKind() == u"noMatch"; }));
    QTest::qWait(200);
    saveBothThemes(QStringLiteral("group-discovery-no-match"));
}

TEST_F(GroupDirectoryViewTest, TheListingPageSwitchesOn) {
    auto& page =
        keep(std::make_unique<ui::GroupListingState>(ui::groupListingRequests(owner.repo.get()), groupId));
    page.start();
    // Shown only after the listing has been read, so the first picture has the real conditions and
    // the switch can be clicked.
    ASSERT_TRUE(waitUntil([&] { return page.hasListing() && !page.loading(); }));
    show(QStringLiteral("GroupListingSettingsPage.qml"), &page, QSize(760, 700));
    saveBothThemes(QStringLiteral("group-listing"));
    // The click goes the whole way: page, state, request and server, whose record is checked
    // below.
    harness->click(harness->find(QStringLiteral("group-listing-switch")));
    ASSERT_TRUE(harness->waitUntil([&] { return page.enabled() && !page.loading(); }));
    EXPECT_TRUE(server->state().group(groupId)->listed);
    saveBothThemes(QStringLiteral("group-listing-on"));
}

TEST_F(GroupDirectoryViewTest, TheQrCardInItsThemes) {
    auto& card = keep(std::make_unique<ui::GroupQrState>(QStringLiteral("胶片冲洗小组"),
                                                         QStringLiteral("https://corvena.test/darkroom"),
                                                         std::function<void(const QString&)>()));
    show(QStringLiteral("GroupQrPanel.qml"), &card, QSize(390, 760));
    // Set on the root of the page just loaded. show() makes a new root, so this has to follow each
    // call of it.
    harness->root()->setProperty("ownSurface", true);
    for (int index = 0; index < 5; ++index) {
        harness->click(harness->find(QStringLiteral("group-qr-theme-%1").arg(index)));
        // Waits until the state has taken the theme, so that the picture belongs to the index in
        // its name.
        ASSERT_TRUE(harness->waitUntil([&] { return card.theme() == index; }));
        QTest::qWait(150);
        saveBothThemes(QStringLiteral("group-qr-theme%1").arg(index));
    }
}

// Takes the bytes by value: the parameter then lives in the coroutine's own frame and does not
// depend on the caller's variable.
QCoro::Task<QByteArray> pictureBytes(QByteArray bytes) {
    co_return bytes;
}

// The card with the group's own picture in its disc.
TEST_F(GroupDirectoryViewTest, TheQrCardWithTheGroupsPicture) {
    QImage picture(120, 120, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor(0xf6, 0xb8, 0x6b));
    sky.setColorAt(1, QColor(0x5b, 0x7d, 0xc9));
    // A new QImage starts with undefined pixels; this fill covers the whole picture and gives it
    // defined content.
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(0x2d, 0x3a, 0x55));
    painter.setPen(Qt::NoPen);
    // The ellipse runs from 62 down to 132 and is cut off at the picture's lower edge of 120.
    painter.drawEllipse(QRectF(30, 62, 60, 70));
    // Painting has to be finished before the picture is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before save() can put the PNG into bytes.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    auto& card = keep(std::make_unique<ui::GroupQrState>(QStringLiteral("胶片冲洗小组"),
                                                         QStringLiteral("https://corvena.test/darkroom"),
                                                         std::function<void(const QString&)>()));
    testing::waitForTask(card.loadAvatar([&](QString) { return pictureBytes(bytes); },
                                         QStringLiteral("/v1/media/images/g/content")));
    ASSERT_FALSE(card.avatar().isNull());
    show(QStringLiteral("GroupQrPanel.qml"), &card, QSize(390, 760));
    harness->root()->setProperty("ownSurface", true);
    auto* item = harness->find(QStringLiteral("group-qr-card"));
    ASSERT_NE(item, nullptr);
    // The avatar in the state is not enough: the card item on the page must have received it as
    // well.
    EXPECT_FALSE(item->property("avatar").value<QImage>().isNull());
    saveBothThemes(QStringLiteral("group-qr-avatar"));
    harness->click(harness->find(QStringLiteral("group-qr-theme-3")));
    ASSERT_TRUE(harness->waitUntil([&] { return card.theme() == 3; }));
    QTest::qWait(150);
    saveBothThemes(QStringLiteral("group-qr-avatar-theme3"));
}

}  // namespace
}  // namespace corvena::apitest
