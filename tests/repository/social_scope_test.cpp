/*
 * Checks how a SocialScope hands its repository to readers and keeps watchers up to date. Watching
 * returns the repository and also registers a callback, which runs on each notification and
 * whenever the scope's repository is replaced or destroyed. The rebuild counts are cumulative, so
 * each expectation builds on the steps before it.
 */
#include "core/repository/social_scope.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/errors.h"
#include "probe_repository.h"

namespace corvena::repository {
namespace {

using testing::ProbeRepository;

class Controller : public QObject {
public:
    void rebuild() { ++rebuilds; }
    int rebuilds = 0;
};

TEST(SocialScopeTest, ReadAndWatchNeedAScopeWithARepositoryMaybeVariantsAnswerNull) {
    SocialScope empty;
    Controller controller;
    // The cast gives both list entries the same pointer type, which the loop needs to deduce its
    // list.
    for (SocialScope* scope : {static_cast<SocialScope*>(nullptr), &empty}) {
        EXPECT_THROW(SocialScope::read(scope), StateException);
        EXPECT_THROW(SocialScope::watch(scope, &controller, &Controller::rebuild), StateException);
        EXPECT_EQ(SocialScope::maybeRead(scope), nullptr);
        EXPECT_EQ(SocialScope::maybeWatch(scope, &controller, &Controller::rebuild), nullptr);
    }
}

TEST(SocialScopeTest, WatchersRebuildOnNotificationsAndSwapsReadersDoNot) {
    ProbeRepository first;
    ProbeRepository second;
    SocialScope scope(&first);
    Controller watcher;
    Controller reader;
    EXPECT_EQ(&SocialScope::watch(&scope, &watcher, &Controller::rebuild), &first);
    // Watching twice must not register twice: the next notification raises the count to 1, not 2.
    SocialScope::watch(&scope, &watcher, &Controller::rebuild);  // a rebuild watches again
    EXPECT_EQ(SocialScope::maybeRead(&scope), &first);
    SocialScope::read(&scope);

    first.notifyListeners();
    EXPECT_EQ(watcher.rebuilds, 1);

    scope.setRepository(&second);
    // The swap itself causes a rebuild, before the new repository has sent anything.
    EXPECT_EQ(watcher.rebuilds, 2);
    EXPECT_EQ(&SocialScope::read(&scope), &second);
    first.notifyListeners();  // the replaced repository is no longer heard
    EXPECT_EQ(watcher.rebuilds, 2);

    // A page pushed outside the window carries the same repository in a scope of its own.
    SocialScope pageScope(&second);
    Controller pageController;
    SocialScope::maybeWatch(&pageScope, &pageController, &Controller::rebuild);
    second.notifyListeners();
    EXPECT_EQ(watcher.rebuilds, 3);
    EXPECT_EQ(pageController.rebuilds, 1);

    second.dispose();
    second.notifyListeners();
    // Neither disposal nor the notification after it reaches the watcher.
    EXPECT_EQ(watcher.rebuilds, 3);
    EXPECT_EQ(reader.rebuilds, 0);
}

TEST(SocialScopeTest, ADestroyedRepositoryLeavesTheScopeEmpty) {
    auto repository = std::make_unique<ProbeRepository>();
    SocialScope scope(repository.get());
    Controller watcher;
    SocialScope::watch(&scope, &watcher, &Controller::rebuild);
    // Destroying the repository counts as a change, so the watcher is rebuilt once and the scope
    // holds null, not a dangling pointer.
    repository.reset();
    EXPECT_EQ(SocialScope::maybeRead(&scope), nullptr);
    EXPECT_EQ(watcher.rebuilds, 1);
}

}  // namespace
}  // namespace corvena::repository
