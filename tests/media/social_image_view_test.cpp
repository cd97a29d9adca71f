// The managed image view offscreen: a picture on its way, pictures shown
// (cover and contain), failed pictures waiting for their quiet retry, avatars
// and an address that cannot load, in both themes.
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "image_fakes.h"
#include "support/qml_view_harness.h"
#include "ui/kit/social_image_view_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;
using session::AppearanceMode;
using Phase = SocialImageViewState::Phase;

// Holds the loads of addresses that contain "slow" until released.
class Gate : public QObject {
    Q_OBJECT
signals:
    // Resumes the loads waiting at the moment it is emitted. A load that starts later waits for
    // the next emission, so the test body and TearDown can both emit it.
    void released();
};

// The address picks the outcome, so the QML scenes need no set-up per view: "slow" waits at the
// gate, "broken" throws, "tall" returns the portrait picture and other addresses get the base's
// bytes. The words combine, since the wait comes first: a slow address could still fail after its
// release.
class ViewRepository : public mediatest::ImageRepository {
public:
    Gate gate;
    // Takes the address by value because the coroutine reads it again after the wait, when a
    // caller's string may be gone. The request is recorded before the wait, so a held load already
    // counts as asked for.
    QCoro::Task<QByteArray> socialImageBytes(QString url) override {
        requests.append(url);
        if (url.contains(u"slow")) {
            co_await qCoro(&gate, &Gate::released);
        }
        if (url.contains(u"broken")) {
            // Thrown inside the coroutine, so the error reaches whoever awaits the task, not the
            // plain call that made it.
            throw std::runtime_error("gone");
        }
        co_return QByteArray(url.contains(u"tall") ? tall : bytes);
    }
    // Shares the path above, so "broken-face" and "slow-face" steer avatars with the same words.
    QCoro::Task<QByteArray> avatarImageBytes(QString url) override { return socialImageBytes(url); }
    // Portrait on purpose: contained in a 160x120 tile it scales by 120/300 to 48x120 and leaves
    // 56 pixels free on both sides.
    QByteArray tall = mediatest::pictureBytes(QSize(120, 300));
};

// The object names are what the tests look items up by, and the addresses carry the words that
// steer the repository. Four columns put loading, cover, contain and failed in the first row, and
// unavailable and the avatars in the second.
const char* const kScene = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: scene
    required property var repo
    color: Theme.background

    component Tile: Column {
        property alias view: image
        property string label
        spacing: 8
        SocialImageView {
            id: image
            width: 160
            height: 120
            radius: 12
            repository: scene.repo
        }
        Text {
            text: parent.label
            font: Theme.bodySmall.font
            color: Theme.secondaryText
        }
    }

    Grid {
        x: 24
        y: 24
        columns: 4
        columnSpacing: 20
        rowSpacing: 20
        Tile { label: "loading"; view.objectName: "loading"; view.source: "/v1/media/images/slow/content" }
        Tile { label: "cover"; view.objectName: "cover"; view.source: "/v1/media/images/wide/content" }
        Tile {
            label: "contain"
            view.objectName: "contain"
            view.fit: FittedImage.Contain
            view.source: "/v1/media/images/tall/content"
        }
        Tile { label: "failed"; view.objectName: "failed"; view.source: "/v1/media/images/broken/content" }
        Tile { label: "unavailable"; view.objectName: "unavailable"; view.source: "http://remote.example/a.png" }
        Row {
            spacing: 16
            SocialImageView {
                objectName: "avatar"
                width: 48; height: 48
                avatar: true
                repository: scene.repo
                source: "/v1/media/images/face/content"
            }
            SocialImageView {
                objectName: "avatar-failed"
                width: 48; height: 48
                avatar: true
                repository: scene.repo
                source: "/v1/media/images/broken-face/content"
            }
            SocialImageView {
                objectName: "avatar-small"
                width: 28; height: 28
                avatar: true
                repository: scene.repo
                source: "/v1/media/images/slow-face/content"
            }
        }
    }
}
)";

class SocialImageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which therefore touches
        // nothing but the repository member and the application.
        ASSERT_TRUE(_folder.isValid());
        QFile file(_folder.filePath(QStringLiteral("Scene.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kScene);
        // Closing flushes the text to disk before the engine reads the file by its URL.
        file.close();
        _harness = std::make_unique<QmlViewHarness>(QSize(760, 420));
        // The tokens go in before the scene is loaded, since its bindings read Theme as soon as
        // they are evaluated.
        _tokens = ThemeTokens::install(_harness->engine(), &_theme);
        _tokens->setReducedMotion(true);
        // The scene declares repo as a required property, so it has to be handed over at creation
        // and cannot be set afterwards.
        _scene = _harness->load(QUrl::fromLocalFile(file.fileName()),
                                {{QStringLiteral("repo"), QVariant::fromValue(&repository)}});
    }
    // Runs while the views and the repository still exist. Processing events lets work queued by
    // the release run before the members are destroyed.
    void TearDown() override {
        emit repository.gate.released();  // lets the held loads end
        QCoreApplication::processEvents();
    }

    // A name that is not found reads as Unavailable, so a wait for Shown or Waiting on it times
    // out instead of following a null pointer.
    Phase phaseOf(const QString& name) const {
        QQuickItem* item = _harness->find(name);
        return item ? Phase(item->property("phase").toInt()) : Phase::Unavailable;
    }

    // The point is given in the item's own coordinates and mapped to the scene. The window is
    // grabbed anew on every call, so the colour belongs to the moment of asking.
    QColor pixelAt(const QString& name, QPointF at) {
        QQuickItem* item = _harness->find(name);
        const QPointF point = item->mapToScene(at);
        return _harness->grab().pixelColor(point.toPoint());
    }

    // Declaration order matters from here on: the preferences need the folder's path and the theme
    // needs the preferences. Destruction runs backwards, so the harness with its views goes before
    // the repository, theme and folder they use.
    QTemporaryDir _folder;
    PreferencesStore _preferences{_folder.filePath(QStringLiteral("preferences.json"))};
    session::ThemeController _theme{_preferences};
    ViewRepository repository;
    std::unique_ptr<QmlViewHarness> _harness;
    ThemeTokens* _tokens = nullptr;
    QQuickItem* _scene = nullptr;
};

TEST_F(SocialImageViewTest, LoadingShownAndFailedInBothThemes) {
    // The slow tile and the small avatar are left out of the condition, because the gate holds
    // them and the wait would run out.
    ASSERT_TRUE(_harness->waitUntil([&] {
        return phaseOf("cover") == Phase::Shown && phaseOf("contain") == Phase::Shown &&
               phaseOf("avatar") == Phase::Shown && phaseOf("failed") == Phase::Waiting;
    }));
    EXPECT_EQ(phaseOf("loading"), Phase::Loading);
    EXPECT_EQ(phaseOf("avatar-failed"), Phase::Waiting);
    // Unlike the broken address, which was tried and waits for a retry, this one on a foreign host
    // ends in a phase of its own.
    EXPECT_EQ(phaseOf("unavailable"), Phase::Unavailable);
    // The quiet placeholder is read out as loading.
    auto* placeholder =
        _harness->find("loading")->findChild<QQuickItem*>(QStringLiteral("social-image-fallback"));
    ASSERT_NE(placeholder, nullptr);
    auto* surface = placeholder->property("item").value<QQuickItem*>();
    ASSERT_NE(surface, nullptr);
    // Accessible is an attached type, so the name is resolved through the surface's QML context; a
    // plain property() lookup does not reach it.
    EXPECT_EQ(QQmlProperty::read(surface, QStringLiteral("Accessible.name"), qmlContext(surface)).toString(),
              QStringLiteral("资源加载中"));

    // Decoded at the size shown: 160 logical pixels at the window's ratio.
    auto* cover = _harness->find("cover");
    const auto* state = cover->property("controller").value<SocialImageViewState*>();
    ASSERT_NE(state, nullptr);
    // At a ratio of 2 the decoded picture must be 320 pixels wide, however large the source is.
    EXPECT_EQ(state->image().width(), 160 * _harness->window().devicePixelRatio());
    // A failed view is on screen with a retry owed and no error text.
    const auto* failed = _harness->find("failed")->property("controller").value<SocialImageViewState*>();
    ASSERT_NE(failed->retry(), nullptr);
    EXPECT_TRUE(failed->retry()->isPending());
    EXPECT_TRUE(failed->isOnScreen());

    // Cover fills the box; contain leaves the sides to the background.
    const QColor coverCorner = pixelAt("cover", QPointF(20, 60));
    EXPECT_GT(coverCorner.blue(), 120);
    // The contained picture is 48 wide and centred, so it covers x from 56 to 104. At x = 6 the
    // tile is empty, and halfway down the rounded corners play no part.
    const QColor containSide = pixelAt("contain", QPointF(6, 60));
    EXPECT_EQ(containSide, _tokens->background());

    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        _theme.setMode(mode);
        // The scene's colour is bound to the theme, so once it equals the token the new mode has
        // reached QML and the screen can be saved.
        EXPECT_TRUE(_harness->waitUntil(
            [&] { return _scene->property("color").value<QColor>() == _tokens->background(); }));
        QTest::qWait(40);
        EXPECT_TRUE(_harness->saveScreen(mode == AppearanceMode::dark
                                             ? QStringLiteral("social-image-view-dark")
                                             : QStringLiteral("social-image-view-light")));
    }

    // Released, the held picture fades in where the placeholder was.
    emit repository.gate.released();
    // Released after both screens are saved, so that the light and the dark one still contain the
    // loading placeholder.
    EXPECT_TRUE(_harness->waitUntil([&] { return phaseOf("loading") == Phase::Shown; }));
}

// Uses a harness of its own with the fixture's repository and theme. The view lies at y 900 to
// 1000 of the content and the viewport is 200 high, so contentY alone decides whether they
// overlap.
TEST_F(SocialImageViewTest, AViewScrolledAwayIsOffScreen) {
    const char* const list = R"(
import QtQuick
import Corvena.Ui

Flickable {
    id: flick
    required property var repo
    width: 300; height: 200
    contentHeight: 1200
    clip: true
    SocialImageView {
        objectName: "far"
        y: 900
        width: 100; height: 100
        repository: flick.repo
        source: "/v1/media/images/broken/content"
    }
}
)";
    QFile file(_folder.filePath(QStringLiteral("List.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(list);
    file.close();
    QmlViewHarness harness(QSize(300, 200));
    // This harness has its own engine, which needs the tokens installed before the list is loaded,
    // as in SetUp.
    ThemeTokens::install(harness.engine(), &_theme);
    QQuickItem* flick = harness.load(QUrl::fromLocalFile(file.fileName()),
                                     {{QStringLiteral("repo"), QVariant::fromValue(&repository)}});
    const auto* far = harness.find("far")->property("controller").value<SocialImageViewState*>();
    // The view loads and fails although it lies outside the viewport, so being off screen does not
    // hold back the first load.
    ASSERT_TRUE(harness.waitUntil([&] { return far->phase() == Phase::Waiting; }));
    EXPECT_FALSE(far->isOnScreen());
    // Shows 850 to 1050, which holds the whole view. The answer is read without waiting, so it
    // must follow the scroll position at once.
    flick->setProperty("contentY", 850);
    EXPECT_TRUE(far->isOnScreen());
    flick->setProperty("contentY", 960);  // its last 40 pixels show
    EXPECT_TRUE(far->isOnScreen());
    flick->setProperty("contentY", 1000);  // its bottom edge only touches the viewport
    EXPECT_FALSE(far->isOnScreen());
    flick->setProperty("contentY", 0);
    EXPECT_FALSE(far->isOnScreen());
}

}  // namespace
}  // namespace corvena::ui

#include "social_image_view_test.moc"
