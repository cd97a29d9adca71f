// The friends directory with a scripted repository: the paged load, its
// failures and retry, the lettering of mixed names, names that change
// without a reload, and a model that changes row by row.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <functional>
#include <map>

#include "core/repository/social_scope.h"
#include "repository/probe_repository.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "ui/contact_directory/contact_directory_state.h"

namespace corvena::ui {
namespace {

using model::DirectoryUser;
using repository::DirectoryPage;

// Friends page by page; a page may fail once.
class FriendsRepository final : public testing::ProbeRepository {
public:
    std::map<QString, DirectoryPage> pages;  // by cursor ("" for the first)
    QSet<QString> failOnce;
    std::map<QString, QString> remarks;
    QStringList asked;

    QCoro::Task<DirectoryPage> relations(model::RelationshipList list, std::optional<QString>,
                                         std::optional<QString> cursor) override {
        EXPECT_EQ(list, model::RelationshipList::friends);
        const QString key = cursor.value_or(QString());
        asked << key;
        if (failOnce.remove(key)) {
            throw std::runtime_error("offline");
        }
        DirectoryPage page = pages.at(key);  // a copy: the task moves what it returns
        co_return page;
    }
    std::optional<QString> userRemark(const QString& userId) const override {
        const auto found = remarks.find(userId);
        return found == remarks.end() ? std::nullopt : std::optional<QString>(found->second);
    }
};

// Runs the event loop until the condition holds (a bounded number of turns).
bool settles(const std::function<bool()>& condition) {
    for (int turn = 0; turn < 200 && !condition(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return condition();
}

DirectoryUser user(const QString& id, const QString& handle, const QString& name) {
    return DirectoryUser(id, handle, name);
}

class ContactDirectoryTest : public ::testing::Test {
protected:
    ContactDirectoryTest() { repository.ownId = QStringLiteral("me"); }

    std::unique_ptr<ContactDirectoryState> open() {
        auto state = std::make_unique<ContactDirectoryState>(&scope, timers);
        state->setAvailableWidth(400);
        state->setAvailableHeight(600);
        return state;
    }

    static QStringList shown(const ContactDirectoryState& state) {
        QStringList result;
        for (const auto& entry : state.visibleEntries()) {
            result << entry.letter() + QLatin1Char(':') + entry.name();
        }
        return result;
    }

    FriendsRepository repository;
    repository::SocialScope scope{&repository};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
};

TEST_F(ContactDirectoryTest, MixedNamesAreLetteredAndOrdered) {
    // name as the directory gets it → "letter:shown name", in list order.
    repository.pages[QString()] = DirectoryPage{{
        user("u1", "zhang", "张伟"),
        user("u2", "anna", "anna"),
        user("u3", "blank", "  "),  // blank: listed under its handle
        user("u4", "digits", "42 号"),
        user("u5", "emoji", "🐱 猫"),
        user("u6", "bo", "Bob"),
        user("u7", "ai", "艾米"),
        user("u0", "zhang2", "张伟"),  // the same order key: by user id
        user("u8", "lv", "吕布"),
    }};
    const auto state = open();
    EXPECT_EQ(shown(*state), (QStringList{"A:艾米", "A:anna", "B:blank", "B:Bob", "L:吕布", "Z:张伟",
                                          "Z:张伟", "#:42 号", "#:🐱 猫"}));
    EXPECT_EQ(state->visibleEntries()[5].user().id(), QStringLiteral("u0"));
    EXPECT_EQ(state->letters(), (QStringList{"A", "B", "L", "Z", "#"}));
    // Headings in the same order, "#" last.
    QStringList headings;
    for (const auto& line : state->lines()->rows()) {
        if (line.heading) {
            headings << line.letter + QString::number(line.count);
        }
    }
    EXPECT_EQ(headings, (QStringList{"A2", "B2", "L1", "Z2", "#2"}));
}

TEST_F(ContactDirectoryTest, PagesLoadToTheEndAndAFailedPageIsRetriedWhereItStopped) {
    repository.pages[QString()] = DirectoryPage{{user("a", "wang", "王浩")}, QStringLiteral("p2")};
    repository.pages[QStringLiteral("p2")] = DirectoryPage{{user("b", "li", "李雷")}, QStringLiteral("p3")};
    repository.pages[QStringLiteral("p3")] = DirectoryPage{{user("a", "wang", "王浩然")}, std::nullopt};
    repository.failOnce.insert(QStringLiteral("p3"));

    const auto state = open();
    ASSERT_TRUE(settles([&] { return !state->loading(); }));
    EXPECT_TRUE(state->incomplete());
    EXPECT_EQ(shown(*state), (QStringList{"L:李雷", "W:王浩"}));  // what was loaded stays
    EXPECT_TRUE(state->emptyText().isEmpty());

    state->retry();
    ASSERT_TRUE(settles([&] { return !state->loading(); }));
    EXPECT_FALSE(state->incomplete());
    EXPECT_EQ(repository.asked, (QStringList{"", "p2", "p3", "p3"}));
    // The later page's record of the same user replaces the earlier one.
    EXPECT_EQ(shown(*state), (QStringList{"L:李雷", "W:王浩然"}));

    // A cursor that comes back within one load stops it.
    repository.pages[QStringLiteral("p3")] = DirectoryPage{{}, QStringLiteral("p2")};
    repository.asked.clear();
    state->refresh();
    ASSERT_TRUE(settles([&] { return !state->loading(); }));
    EXPECT_TRUE(state->incomplete());
    EXPECT_EQ(repository.asked, (QStringList{"", "p2", "p3"}));
}

TEST_F(ContactDirectoryTest, ARemarkReordersWithoutReloadAndClearsAVanishedLetter) {
    repository.pages[QString()] =
        DirectoryPage{{user("a", "amy", "Amy"), user("b", "bo", "Bo"), user("c", "kai", "凯")}};
    const auto state = open();
    ASSERT_EQ(state->visibleCount(), 3);
    state->filter(QStringLiteral("K"));
    ASSERT_EQ(shown(*state), QStringList{"K:凯"});

    QSignalSpy resets(state->lines(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(state->lines(), &QAbstractItemModel::dataChanged);
    repository.remarks[QStringLiteral("c")] = QStringLiteral("阿凯");
    repository.notifyListeners();
    // "K" is gone: the letter filter falls back to all.
    EXPECT_TRUE(state->selectedLetter().isEmpty());
    EXPECT_EQ(shown(*state), (QStringList{"A:阿凯", "A:Amy", "B:Bo"}));
    EXPECT_EQ(repository.asked.size(), 1);
    EXPECT_EQ(resets.count(), 0);

    // A notification that changes nothing changes no row.
    changes.clear();
    repository.notifyListeners();
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(ContactDirectoryTest, TheSignedOutDemoLoadsNothing) {
    repository.ownId.reset();
    const auto state = open();
    EXPECT_FALSE(state->loading());
    EXPECT_TRUE(repository.asked.isEmpty());
    EXPECT_EQ(state->emptyText(), QString::fromUtf8(ContactDirectoryState::kNoFriends));
    state->setSearching(true);
    EXPECT_FALSE(state->canLookUp());
}

}  // namespace
}  // namespace corvena::ui
