// The navigator's route bookkeeping without a window: going back to an open
// route instead of stacking a copy, the route names that make this work, and
// which stack changes take the keyboard focus away.
#include "ui/kit/navigator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "ui/kit/route_end.h"
#include "ui/kit/route_names.h"

namespace corvena::ui {
namespace {

// Records what the navigator tells its view, in order.
class ViewLog : public QObject {
public:
    explicit ViewLog(Navigator& navigator) {
        connect(&navigator, &Navigator::focusDropRequested, this, [this] { events << u"focus"_qs; });
        connect(&navigator, &Navigator::pushRequested, this,
                [this](int id) { events << u"push %1"_qs.arg(id); });
        connect(&navigator, &Navigator::popRequested, this,
                [this](int id) { events << u"pop %1"_qs.arg(id); });
        connect(&navigator, &Navigator::routeClosed, this,
                [this](int id) { events << u"closed %1"_qs.arg(id); });
    }
    QStringList take() { return std::exchange(events, {}); }
    QStringList events;
};

const QUrl kView(u"qrc:/page.qml"_qs);

TEST(NavigatorReturnTo, GoesBackToTheLastRouteOfThatName) {
    Navigator navigator;
    navigator.push(route_names::profile(u"u1"_qs), kView, nullptr);
    const int chat = navigator.push(route_names::chat(u"c1"_qs), kView, nullptr);
    auto* profilePage = new QObject;
    const int profile = navigator.push(route_names::profile(u"u1"_qs), kView, profilePage);
    auto* settingsPage = new QObject;
    const QPointer<QObject> settings(settingsPage);
    const int top = navigator.push(u"settings"_qs, kView, settingsPage);
    ViewLog log(navigator);

    // The newer of the two profile routes comes back; only what was above it closes.
    EXPECT_TRUE(navigator.returnTo(route_names::profile(u"u1"_qs)));
    EXPECT_EQ(navigator.depth(), 3);
    EXPECT_EQ(navigator.topController(), profilePage);
    EXPECT_EQ(log.take(), (QStringList{u"pop %1"_qs.arg(top), u"focus"_qs, u"closed %1"_qs.arg(top)}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(settings.isNull());

    // Already on top: nothing closes, but editing still ends.
    EXPECT_TRUE(returnToExistingRoute(&navigator, route_names::profile(u"u1"_qs)));
    EXPECT_EQ(navigator.depth(), 3);
    EXPECT_EQ(log.take(), QStringList{u"focus"_qs});

    // No route of that name: nothing happens and the caller pushes.
    EXPECT_FALSE(navigator.returnTo(route_names::profile(u"u2"_qs)));
    EXPECT_FALSE(navigator.returnTo(route_names::chat(u"c2"_qs)));
    EXPECT_FALSE(returnToExistingRoute(nullptr, route_names::chat(u"c1"_qs)));
    EXPECT_EQ(navigator.depth(), 3);
    EXPECT_TRUE(log.take().isEmpty());

    EXPECT_TRUE(navigator.returnTo(route_names::chat(u"c1"_qs)));
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_EQ(navigator.topName(), u"/chat/c1"_qs);
    EXPECT_EQ(log.take(),
              (QStringList{u"pop %1"_qs.arg(profile), u"focus"_qs, u"closed %1"_qs.arg(profile)}));
    EXPECT_NE(chat, profile);
}

TEST(NavigatorReturnTo, AProfileFromAGroupIsAnotherPage) {
    Navigator navigator;
    navigator.push(route_names::profile(u"u1"_qs, u"g1"_qs), kView, nullptr);
    navigator.push(u"members"_qs, kView, nullptr);

    EXPECT_FALSE(returnToExistingRoute(&navigator, route_names::profile(u"u1"_qs)));
    EXPECT_FALSE(returnToExistingRoute(&navigator, route_names::profile(u"u1"_qs, u"g2"_qs)));
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_TRUE(returnToExistingRoute(&navigator, route_names::profile(u"u1"_qs, u"g1"_qs)));
    EXPECT_EQ(navigator.depth(), 1);
}

TEST(RouteNames, AreFormedAsTheOpenersLookThemUp) {
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {route_names::chat(u"c_42"_qs), u"/chat/c_42"_qs},
        {route_names::profile(u"u7"_qs), u"/profile/u7"_qs},
        {route_names::profile(u"u7"_qs, u""_qs), u"/profile/u7"_qs},
        {route_names::profile(u"u7"_qs, u"g1"_qs), u"/profile/u7?groupId=g1"_qs},
        // The group id is encoded as a URI component.
        {route_names::profile(u"u7"_qs, u"a b/c?d&e=f#g"_qs),
         u"/profile/u7?groupId=a%20b%2Fc%3Fd%26e%3Df%23g"_qs},
        {route_names::profile(u"u7"_qs, u"-_.!~*'()"_qs), u"/profile/u7?groupId=-_.!~*'()"_qs},
        {route_names::profile(u"u7"_qs, u"群组"_qs), u"/profile/u7?groupId=%E7%BE%A4%E7%BB%84"_qs},
        // The user part is encoded too, so a handle-like text cannot pose as a group's page.
        {route_names::profile(u"u7?groupId=g1"_qs), u"/profile/u7%3FgroupId%3Dg1"_qs},
        {route_names::profile(u"林 晓"_qs), u"/profile/%E6%9E%97%20%E6%99%93"_qs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, c.expected);
    }
    EXPECT_NE(route_names::profile(u"u7?groupId=g1"_qs), route_names::profile(u"u7"_qs, u"g1"_qs));
}

TEST(NavigatorFocus, EveryPushAndPopDropsTheFocus) {
    Navigator navigator;
    ViewLog log(navigator);
    const int first = navigator.push(u"a"_qs, kView, nullptr);
    EXPECT_EQ(log.take(), (QStringList{u"focus"_qs, u"push %1"_qs.arg(first)}));

    const struct {
        const char* change;
        std::function<void()> run;
        int drops;
    } cases[] = {
        {"pop", [&] { navigator.pop(); }, 1},
        {"pop of an empty stack", [&] { navigator.pop(); }, 0},
        {"push", [&] { navigator.push(u"a"_qs, kView, nullptr); }, 1},
        {"closing a route with those above it",
         [&] {
             const int below = navigator.push(u"b"_qs, kView, nullptr);
             navigator.push(u"c"_qs, kView, nullptr);
             log.take();
             navigator.closeRoute(below);
         },
         1},
        {"closing an unknown route", [&] { navigator.closeRoute(999); }, 0},
        {"closing a page by its controller",
         [&] {
             auto* page = new QObject;
             navigator.push(u"d"_qs, kView, page);
             log.take();
             navigator.close(page);
         },
         1},
        {"back to the home",
         [&] {
             navigator.push(u"e"_qs, kView, nullptr);
             log.take();
             navigator.popToHome();
         },
         1},
    };
    for (const auto& c : cases) {
        c.run();
        EXPECT_EQ(log.take().count(u"focus"_qs), c.drops) << c.change;
    }
    EXPECT_EQ(navigator.depth(), 0);
}

// A page animates out after its route closed, its bindings still reading the
// controller: the controller goes only after the page.
TEST(NavigatorControllers, AClosedRoutesControllerOutlivesItsPage) {
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    Navigator navigator;
    const struct {
        const char* close;
        std::function<void(QObject*)> run;
    } cases[] = {
        {"close by controller", [&](QObject* controller) { navigator.close(controller); }},
        {"pop", [&](QObject*) { navigator.pop(); }},
        {"back to the home", [&](QObject*) { navigator.popToHome(); }},
    };
    for (const auto& c : cases) {
        QPointer<QObject> controller = new QObject;
        auto page = std::make_unique<QObject>();
        navigator.pageShown(navigator.push(u"a"_qs, kView, controller), page.get());
        c.run(controller);
        settle();
        EXPECT_FALSE(controller.isNull()) << c.close << ": the page still shows it";
        page.reset();
        settle();
        EXPECT_TRUE(controller.isNull()) << c.close;
    }

    // Without a page (no view, or the page is already gone) it goes at once.
    QPointer<QObject> unseen = new QObject;
    navigator.push(u"b"_qs, kView, unseen);
    navigator.pop();
    settle();
    EXPECT_TRUE(unseen.isNull());
    QPointer<QObject> shown = new QObject;
    {
        QObject page;
        navigator.pageShown(navigator.push(u"c"_qs, kView, shown), &page);
    }
    navigator.pop();
    settle();
    EXPECT_TRUE(shown.isNull());
}

// A navigator that ends takes the controllers of leaving pages with it.
TEST(NavigatorControllers, LeavingControllersEndWithTheNavigator) {
    QPointer<QObject> controller = new QObject;
    QObject page;
    {
        Navigator navigator;
        navigator.pageShown(navigator.push(u"a"_qs, kView, controller), &page);
        navigator.pop();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(controller.isNull());
}

// An opener hears of its route's end once, after the navigator has finished
// closing, while its context lives, also when the context is the route's own
// controller; a navigator that ends with the route open tells nobody.
TEST(RouteEnd, TellsTheOpenerOnceTheRouteHasClosed) {
    enum class End { closeRoute, closeAll, dropContext, endNavigator };
    const struct {
        const char* name;
        End end;
        bool controllerIsContext;
        int calls;
    } cases[] = {
        {"its route closes", End::closeRoute, false, 1},
        {"every route closes", End::closeAll, true, 1},
        {"the context is gone first", End::dropContext, false, 0},
        {"the navigator ends", End::endNavigator, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto navigator = std::make_unique<Navigator>();
        auto context = std::make_unique<QObject>();
        const int below = navigator->push(u"below"_qs, kView, nullptr);
        auto* controller = new QObject;
        const int route = navigator->push(u"page"_qs, kView, controller);
        navigator->push(u"above"_qs, kView, nullptr);
        int calls = 0;
        whenRouteEnds(navigator.get(), route, c.controllerIsContext ? controller : context.get(),
                      [&calls] { ++calls; });

        navigator->pop();  // another route's end is not this one's
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(calls, 0);
        switch (c.end) {
            case End::closeRoute:
                navigator->closeRoute(route);
                EXPECT_EQ(calls, 0) << "told before the navigator finished closing";
                break;
            case End::closeAll:
                navigator->popToHome();
                break;
            case End::dropContext:
                context.reset();
                navigator->closeRoute(route);
                break;
            case End::endNavigator:
                navigator.reset();
                break;
        }
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(calls, c.calls);
        if (navigator) {
            navigator->closeRoute(below);
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
}  // namespace corvena::ui
