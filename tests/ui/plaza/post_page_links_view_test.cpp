// The links in the texts of the pages the navigator opens over the window
// (the post page with its comments, the signed-out post page and a public
// profile's posts) against the local test server: a person or a group opens
// in the shell's preview in the window's floating panel, as in the feed; a
// page built without the shell keeps its own link sheet.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "core/session/theme_controller.h"
#include "post_detail_fixture.h"
#include "support/qml_view_harness.h"
#include "support/theme_screens.h"
#include "ui/app_root.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/post_list_pages.h"
#include "ui/plaza/readonly_post_state.h"
#include "ui/profile/profile_pages.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {
namespace {

// The window as the root view stacks it: the navigator's pages over an empty
// home, the floating panel layer and the toasts on top.
constexpr const char* kWindowScene = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    id: scene
    required property Navigator navigator
    required property FloatingActionPanelHost panels
    required property AppNotice notices
    color: Theme.background
    NavigatorHost {
        id: pages
        anchors.fill: parent
        navigator: scene.navigator
        home: Component { Item {} }
    }
    FloatingActionPanelLayer {
        host: scene.panels
        backdrop: pages
    }
    ToastHost {
        notices: scene.notices
    }
}
)";

enum class PageKind { detail, readonly, profile };

struct LinkCase {
    const char* name;  // also the screens' name
    PageKind page;
    const char* text;  // the text's objectName; empty for the page's comment
    const char* href;  // a part of the tapped link's address
    const char* previewName;
    const char* shownName;
};

const LinkCase kCases[] = {
    {"post-page-link-person", PageKind::detail, "post-detail-text-line", "corvena:mention:lin_xi",
     "social-user-preview-name", "林夕"},
    {"post-page-comment-link-group", PageKind::detail, "", "corvena:mention:film_lab",
     "social-group-preview-name", "胶片摄影交流"},
    {"readonly-post-link-group", PageKind::readonly, "post-detail-text-line", "corvena:mention:film_lab",
     "social-group-preview-name", "胶片摄影交流"},
    {"public-profile-post-link-person", PageKind::profile, "post-text", "corvena:mention:lin_xi",
     "social-user-preview-name", "林夕"},
};

class PostPageLinksViewTest : public PostDetailTest {
protected:
    void SetUp() override {
        PostDetailTest::SetUp();
        auto& state = server->state();
        lin = state.addUser(QStringLiteral("lin_xi"), QStringLiteral("林夕")).id;
        state.setBio(lin, QStringLiteral("周末骑车，平日冲洗胶片。"));
        testserver::ServerGroup& group =
            state.createGroup(ann, QStringLiteral("胶片摄影交流"), QStringLiteral("冲洗、扫描与暗房心得。"),
                              QStringLiteral("public"));
        group.handle = QStringLiteral("film_lab");
        group.listed = true;
        linkedPost =
            state.addPost(ann, QStringLiteral("周末沿河骑车，@lin_xi 带路，路线发在 @film_lab 里了。")).id;
        state.post(linkedPost)
            ->comments.push_back(testserver::ServerComment{testserver::ServerState::newId(), me,
                                                           QStringLiteral("报名！照片回头发到 @film_lab"),
                                                           QDateTime::currentDateTimeUtc(), std::nullopt});
        comment = state.post(linkedPost)->comments.back().id;
        run(repo->refreshFeed());
        post = feedPost(linkedPost);
        // Written after the feed was read: the profile's card of it draws the card's own copy.
        zhou = state.addUser(QStringLiteral("zhou_he"), QStringLiteral("周禾")).id;
        state.addPost(zhou, QStringLiteral("新拍的一卷胶片，@lin_xi 帮忙冲洗的 #胶片 周末见"));
        theme = std::make_unique<session::ThemeController>(*preferences);
    }

    void TearDown() override {
        panels.dismiss();
        navigator.popToHome();
        EXPECT_TRUE(waitUntil([&] { return running == 0; }));
        harness.reset();
        if (shell) {
            shell->dispose();
        }
        shell.reset();
        PostDetailTest::TearDown();
    }

    testing::QmlViewHarness& showWindow() {
        harness = std::make_unique<testing::QmlViewHarness>(QSize(1100, 820));
        harness->failOnQmlWarnings();
        ui::ThemeTokens::install(harness->engine(), theme.get());
        ui::AppShellServices window;
        window.scope = scope.get();
        window.navigator = &navigator;
        window.notices = notices.get();
        window.panels = &panels;
        window.preferences = preferences.get();
        shell = std::make_unique<ui::AppShellState>(std::move(window));
        QFile file(folder.filePath(QStringLiteral("WindowScene.qml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kWindowScene) > 0);
        file.close();
        harness->load(QUrl::fromLocalFile(file.fileName()),
                      {{QStringLiteral("navigator"), QVariant::fromValue(&navigator)},
                       {QStringLiteral("panels"), QVariant::fromValue(&panels)},
                       {QStringLiteral("notices"), QVariant::fromValue(notices.get())}});
        return *harness;
    }

    // Opens the page as the window does, through the shell's own services.
    void open(PageKind kind) {
        ui::PostActionServices* actions = shell->postActions();
        switch (kind) {
            case PageKind::detail:
                start(actions->steps().openPostDetail(*repo, *post, {}));
                break;
            case PageKind::readonly:
                // The signed-out app's page, here over a repository whose texts link people and groups.
                navigator.push(QStringLiteral("post-readonly"),
                               ui::AppRoot::viewUrl(QStringLiteral("plaza/ReadonlyPostPage.qml")),
                               new ui::ReadonlyPostState(actions, *post));
                break;
            case PageKind::profile:
                start(shell->profiles()->openPublicProfile(zhou));
                break;
        }
    }

    void start(QCoro::Task<void> task) {
        ++running;
        QCoro::connect(std::move(task), &caller, [this] { --running; });
    }

    // Shown items of that name anywhere in the window: delegates and panels hang in the visual tree only.
    QList<QQuickItem*> shownNamed(const QString& name) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> queue{harness->window().contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem* item = queue.takeFirst();
            if (item->objectName() == name && item->isVisible() && item->width() > 0) {
                found.append(item);
            }
            queue.append(item->childItems());
        }
        return found;
    }

    // Where a shown text named `name` draws a link containing `part`, inside the window.
    std::optional<QPointF> linkPoint(const QString& name, const QString& part) const {
        const QRectF window(QPointF(), harness->window().size());
        for (QQuickItem* text : shownNamed(name)) {
            for (qreal y = 2; y < text->height(); y += 4) {
                for (qreal x = 2; x < text->width(); x += 4) {
                    QString href;
                    QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, href), Q_ARG(qreal, x),
                                              Q_ARG(qreal, y));
                    const QPointF at = text->mapToScene(QPointF(x, y));
                    if (href.contains(part) && window.contains(at)) {
                        return at;
                    }
                }
            }
        }
        return std::nullopt;
    }

    // Taps that link once the text draws it.
    bool tapLink(const QString& name, const QString& part) {
        std::optional<QPointF> at;
        if (!harness->waitUntil([&] { return (at = linkPoint(name, part)).has_value(); })) {
            return false;
        }
        QTest::mouseClick(&harness->window(), Qt::LeftButton, Qt::NoModifier, at->toPoint());
        return true;
    }

    // The text of a shown item, or the name a member's name shows.
    QString shownText(const QString& name) const {
        const QList<QQuickItem*> items = shownNamed(name);
        if (items.isEmpty()) {
            return {};
        }
        const QVariant text = items.first()->property("text");
        return text.isValid() ? text.toString() : items.first()->property("name").toString();
    }

    // The sheet shows only while it holds a link's preview.
    bool linkSheetOpen() const { return !shownNamed(QStringLiteral("link-preview-dialog")).isEmpty(); }

    QString lin;
    QString zhou;
    QString linkedPost;
    QString comment;
    std::optional<model::FeedPost> post;
    ui::Navigator navigator;
    ui::FloatingActionPanelHost panels{nullptr};
    QObject caller;
    int running = 0;
    std::unique_ptr<session::ThemeController> theme;
    std::unique_ptr<ui::AppShellState> shell;
    std::unique_ptr<testing::QmlViewHarness> harness;
};

TEST_F(PostPageLinksViewTest, PeopleAndGroupsOfTheTextsOpenInTheShellsPreview) {
    showWindow();
    for (const LinkCase& link : kCases) {
        SCOPED_TRACE(link.name);
        open(link.page);
        const QString text = std::string_view(link.text).empty()
                                 ? QStringLiteral("post-comment-text-") + comment
                                 : QString::fromUtf8(link.text);
        ASSERT_TRUE(harness->waitUntil([&] { return !shownNamed(text).isEmpty(); }));
        ASSERT_TRUE(harness->waitUntilPagesRest());
        ASSERT_TRUE(tapLink(text, QString::fromUtf8(link.href)));
        const QString previewName = QString::fromUtf8(link.previewName);
        ASSERT_TRUE(harness->waitUntil([&] {
            return shownText(previewName) == QString::fromUtf8(link.shownName);
        })) << "the preview did not open";
        EXPECT_FALSE(linkSheetOpen());
        QTest::qWait(300);
        testing::saveScreensInBothThemes(*harness, *theme, QString::fromUtf8(link.name));

        panels.dismiss();
        navigator.popToHome();
        ASSERT_TRUE(harness->waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return running == 0 && shownNamed(text).isEmpty() && shownNamed(previewName).isEmpty();
        }));
    }
}

// A topic of a post on a profile opens the topic's page over it.
TEST_F(PostPageLinksViewTest, ATopicOnAProfileOpensItsPage) {
    showWindow();
    open(PageKind::profile);
    ASSERT_TRUE(harness->waitUntil([&] { return !shownNamed(QStringLiteral("post-text")).isEmpty(); }));
    ASSERT_TRUE(harness->waitUntilPagesRest());
    ASSERT_TRUE(tapLink(QStringLiteral("post-text"), QStringLiteral("corvena:topic:")));
    ASSERT_TRUE(harness->waitUntil([&] { return navigator.topName() == u"feed-topic"; }))
        << navigator.topName().toStdString();
    EXPECT_FALSE(linkSheetOpen());
    auto* topic = qobject_cast<ui::FeedTopicState*>(navigator.topController());
    ASSERT_NE(topic, nullptr);
    EXPECT_TRUE(harness->waitUntil([&] { return !topic->loading(); }));
}

// Alone, with the window's post services but no shell, the post page keeps
// its own link sheet.
TEST_F(PostPageLinksViewTest, APostPageWithoutTheShellOpensItsLinkSheet) {
    page = std::make_unique<PostDetailState>(services.get(), *post, PostDetailState::Options{});
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    harness = std::make_unique<testing::QmlViewHarness>(QSize(1100, 820));
    harness->failOnQmlWarnings();
    ui::ThemeTokens::install(harness->engine(), theme.get());
    harness->load(ui::AppRoot::viewUrl(QStringLiteral("plaza/PostDetailPage.qml")),
                  {{QStringLiteral("controller"), QVariant::fromValue(page.get())}});
    ASSERT_TRUE(
        harness->waitUntil([&] { return !shownNamed(QStringLiteral("post-detail-text-line")).isEmpty(); }));
    QTest::qWait(200);
    ASSERT_TRUE(tapLink(QStringLiteral("post-detail-text-line"), QStringLiteral("corvena:mention:lin_xi")));
    ASSERT_TRUE(harness->waitUntil([&] { return linkSheetOpen(); }));
    EXPECT_TRUE(shownNamed(QStringLiteral("social-user-preview-name")).isEmpty());
    QTest::qWait(300);
    testing::saveScreensInBothThemes(*harness, *theme, QStringLiteral("post-page-link-sheet"));
}

}  // namespace
}  // namespace corvena::apitest
