/*
 * Runs the on-device repository over a real preferences file in a temporary folder and checks what
 * it shows, saves and restores. The fixture opens a store and a repository on that file, and the
 * tests edit, close and open again, so a restart has just the saved JSON to work from. That JSON
 * holds the user's edits, which are laid over built-in demo content on loading. Closing has an
 * order: flush, dispose, then drop the repository before the preferences it refers to. Damaged
 * saved text and a failed write are checked through the persistence error.
 */
#include "core/repository/local/local_social_repository.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/repository/local/local_demo_data.h"
#include "core/storage/preferences_store.h"
#include "probe_repository.h"
#include "support/task_helpers.h"
#include "support/write_blocker.h"

namespace corvena::repository {
namespace {

using testing::SignalCounter;
using testing::waitForTask;

// The clock is shared by all repositories a test opens, so time does not move across a restart.
class LocalRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        open();
    }

    // A fresh process: the preferences file is read again.
    void open() {
        // Has to come before the repository, which keeps working on this object. Callers drop both
        // old objects first, so that the new store reads what is on disk.
        preferences = std::make_unique<PreferencesStore>(dir.filePath(PreferencesStore::kFileName));
        repository = std::make_unique<repository::local::LocalSocialRepository>(
            *preferences, QString::fromLatin1(repository::local::LocalSocialRepository::kDefaultStorageKey),
            clock);
    }

    // Waits for pending writes before closing, so a test sees what was saved and not how far a
    // write had got.
    void restart() {
        waitForTask(repository->flush());
        repository->dispose();
        repository.reset();
        preferences.reset();
        open();
    }

    // Plants text as if an earlier run had left it. The repository is dropped first so that its
    // own state cannot be saved over the planted text.
    void storeAndReopen(const std::string& storedText) {
        repository.reset();
        ASSERT_TRUE(
            preferences->set(repository::local::LocalSocialRepository::kDefaultStorageKey, storedText));
        preferences.reset();
        open();
    }

    // Reads through the open preferences object. A missing entry gives JSON null instead of an
    // exception.
    Json storedForm() const {
        return Json::parse(
            preferences->getString(repository::local::LocalSocialRepository::kDefaultStorageKey)
                .value_or("null"));
    }

    // Follows the order of chats(): the chat with Lin Xia is first, the design group second and
    // "ruvex" fourth.
    std::vector<std::int64_t> unreadCounts() const {
        std::vector<std::int64_t> counts;
        for (const auto& chat : repository->chats()) {
            counts.push_back(chat.unreadCount());
        }
        return counts;
    }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<PreferencesStore> preferences;
    // Declared after the preferences so that it is destroyed before them.
    std::unique_ptr<repository::local::LocalSocialRepository> repository;
};

const QString linXia = QStringLiteral("demo-lin-xia");
const QString design = QStringLiteral("design");

TEST_F(LocalRepositoryTest, AFreshStoreAnswersTheDemoData) {
    const auto chats = repository->chats();
    ASSERT_EQ(chats.size(), 4);
    EXPECT_EQ(chats[1].id(), design);
    EXPECT_EQ(chats[3].id(), QStringLiteral("ruvex"));
    EXPECT_EQ(unreadCounts(), (std::vector<std::int64_t>{2, 7, 0, 0}));
    EXPECT_EQ(chats[1].preview(), QStringLiteral("收到，我会先整理聊天和群组流程。"));
    EXPECT_EQ(chats[1].time(), QStringLiteral("昨天"));
    EXPECT_EQ(chats[0].messages().size(), 3);
    EXPECT_TRUE(chats[0].messages()[1].isMine());
    // The key is built from the time and the text, here 09:35 and the greeting, behind a "local:"
    // prefix.
    EXPECT_EQ(SocialRepository::localMessageKey(chats[0].messages()[0]),
              QStringLiteral("local:09:35:早上好，今天一起看一下 Corvena 的新界面？"));

    const auto groups = repository->groups();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[1].name(), QStringLiteral("独立开发者"));
    EXPECT_EQ(groups[1].chat().id(), QStringLiteral("ruvex"));
    EXPECT_EQ(groups[1].memberCount(), 2460);

    const auto posts = repository->posts();
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0].id(), QStringLiteral("p1"));
    EXPECT_EQ(posts[0].kindLabel(), QStringLiteral("产品设计"));
    EXPECT_EQ(posts[2].kindLabel(), QStringLiteral("城市生活"));
    EXPECT_EQ(posts[2].likesCount(), 86);
    // A store with nothing saved is a normal first start and is not reported as an error.
    EXPECT_EQ(repository->localPersistenceError(), std::nullopt);

    EXPECT_TRUE(repository->canWriteChat(design));
    EXPECT_FALSE(repository->canWriteChat(QStringLiteral("unknown")));
    EXPECT_EQ(waitForTask(repository->resolveChatForNavigation(design)).title(),
              QStringLiteral("产品设计小组"));
    try {
        waitForTask(repository->resolveChatForNavigation(QStringLiteral("unknown")));
        FAIL() << "resolved";
    } catch (const StateException& error) {
        EXPECT_STREQ(error.what(), "会话不存在或已不可访问");
    }
}

TEST_F(LocalRepositoryTest, EditsSurviveARestartThroughThePreferencesFile) {
    // Kept as a copy, because it is used for the deletion and for the comparison after the
    // restart, when the list has changed.
    const model::Message firstDemoMessage = repository->messagesFor(linXia).first();
    repository->openChat(linXia);
    repository->setDraft(design, QStringLiteral("写到一半"));
    // The spaces around the text are trimmed, and the draft set just before is removed by the
    // send.
    waitForTask(repository->sendLocal(design, QStringLiteral("  下午见  ")));
    const QString sentAt = clock->now().toLocalTime().toString(QStringLiteral("HH:mm"));
    repository->setDraft(QStringLiteral("ruvex"), QStringLiteral("草稿"));
    // An empty draft set on purpose is saved as an empty string, whereas the design draft cleared
    // by sending has no entry at all.
    repository->setDraft(QStringLiteral("__post_composer"), QString());
    waitForTask(repository->publishLocal(QStringLiteral("  第一条本地动态 ")));
    // Through the interface, as the plaza composer publishes; same clock tick.
    SocialRepository& signedOut = *repository;
    waitForTask(signedOut.publishPost(QStringLiteral("第二条"), {}, QString(), QString()));
    repository->toggleLike(QStringLiteral("p2"));
    waitForTask(repository->deleteLocalMessage(linXia, firstDemoMessage));

    restart();

    // Opening the chat took its 2 unread messages to 0, and the 7 of the design group, which was
    // not opened, stay.
    EXPECT_EQ(unreadCounts(), (std::vector<std::int64_t>{0, 7, 0, 0}));
    const auto chats = repository->chats();
    EXPECT_EQ(chats[1].preview(), QStringLiteral("下午见"));
    EXPECT_EQ(chats[1].time(), sentAt);
    const auto designMessages = repository->messagesFor(design);
    // Two demo messages and the one sent.
    ASSERT_EQ(designMessages.size(), 3);
    EXPECT_TRUE(designMessages.last().isMine());
    EXPECT_EQ(designMessages.last().storage(), model::MessageStorage::localPreview);

    EXPECT_EQ(repository->draftFor(design), QString());  // sending cleared it
    EXPECT_EQ(repository->draftFor(QStringLiteral("ruvex")), QStringLiteral("草稿"));
    EXPECT_EQ(repository->draftFor(QStringLiteral("unknown")), QString());
    EXPECT_EQ(storedForm()["drafts"], (Json{{"__post_composer", ""}, {"ruvex", "草稿"}}));

    const auto posts = repository->posts();
    // Three demo posts and two local ones, newest first. Both were published at the same clock
    // time, so the id cannot rest on the time alone, and the order must survive the reload.
    ASSERT_EQ(posts.size(), 5);
    EXPECT_EQ(posts[0].body(), QStringLiteral("第二条"));
    EXPECT_EQ(posts[1].body(), QStringLiteral("第一条本地动态"));
    EXPECT_EQ(posts[0].time(), QStringLiteral("本地"));
    EXPECT_EQ(posts[0].displayName(), QStringLiteral("Corvena 用户"));
    EXPECT_EQ(posts[0].kindLabel(), QStringLiteral("本地动态"));
    EXPECT_TRUE(posts[0].id().startsWith(QStringLiteral("local-")));
    EXPECT_NE(posts[0].id(), posts[1].id());
    EXPECT_EQ(posts[2].id(), QStringLiteral("p1"));
    EXPECT_TRUE(repository->isLiked(QStringLiteral("p2")));
    EXPECT_FALSE(repository->isLiked(QStringLiteral("p1")));

    const auto linMessages = repository->messagesFor(linXia);
    ASSERT_EQ(linMessages.size(), 2);
    EXPECT_NE(linMessages.first().text(), firstDemoMessage.text());
    EXPECT_EQ(repository::local::demoChats().first().messages().size(),
              3);  // the demo data itself is unchanged

    const Json stored = storedForm();
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) {
        keys.push_back(item.key());
    }
    // Compared in order, so the sequence of the members in the saved text is part of what is
    // checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "sent", "drafts", "opened", "favorites", "liked",
                                              "comments", "published"}));
    // Not touched by this test: the default favourite is written out with the rest.
    EXPECT_EQ(stored["favorites"], Json::array({"ruvex"}));
}

TEST_F(LocalRepositoryTest, EditsNotifyAtOnceAndNothingHappensAfterDispose) {
    SignalCounter changed(repository.get(), &SocialRepository::changed);
    repository->openChat(design);
    // Read without waiting, so the signal must be sent within the call.
    EXPECT_EQ(changed.count, 1);
    // None of these four steps may signal: the chat is already read, the message and the post are
    // blank after trimming, and a draft changes no list. The count stays at 1.
    repository->openChat(design);
    waitForTask(repository->sendLocal(design, QStringLiteral("   ")));
    waitForTask(repository->publishLocal(QStringLiteral(" \n ")));
    repository->setDraft(design, QStringLiteral("草稿"));
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(repository->posts().size(), 3);
    EXPECT_EQ(repository->messagesFor(design).size(), 2);

    repository->toggleLike(QStringLiteral("p1"));
    EXPECT_EQ(changed.count, 2);

    repository->dispose();  // writes the pending draft a last time
    const Json storedAtDispose = storedForm();
    EXPECT_EQ(storedAtDispose["drafts"][design.toStdString()], "草稿");
    // Edits after dispose are ignored without an exception. They neither signal nor reach the
    // store, and flush() still finishes.
    repository->openChat(linXia);
    repository->toggleLike(QStringLiteral("p2"));
    waitForTask(repository->flush());
    EXPECT_EQ(changed.count, 2);
    EXPECT_EQ(storedForm(), storedAtDispose);
}

TEST_F(LocalRepositoryTest, AnUnreadableStoredFormStartsFromTheDemoDataAndSaysSo) {
    struct Case {
        const char* name;
        std::string stored;
        bool reported;
    };
    // Most rows also hold a valid "opened" list. If the good parts of a bad form were kept, the
    // design group would show 0 unread instead of 7, so the form is taken whole or not at all.
    // Another version is passed over without a report.
    const Case cases[] = {
        {"sent holds a number", R"({"version":1,"opened":["design"],"sent":{"design":5}})", true},
        {"not JSON", "{not json", true},
        {"an array", "[1,2]", true},
        {"a post without text", R"({"version":1,"opened":["design"],"published":[{"id":"local-1"}]})", true},
        {"a favourite that is a number", R"({"version":1,"opened":["design"],"favorites":[3]})", true},
        {"a draft that is a number", R"({"version":1,"opened":["design"],"drafts":{"design":1}})", true},
        {"another version", R"({"version":2,"opened":["design"],"liked":["p1"]})", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        storeAndReopen(row.stored);
        EXPECT_EQ(unreadCounts(), (std::vector<std::int64_t>{2, 7, 0, 0}));
        EXPECT_FALSE(repository->isLiked(QStringLiteral("p1")));
        EXPECT_EQ(repository->posts().size(), 3);
        EXPECT_EQ(
            repository->localPersistenceError(),
            row.reported
                ? std::optional(QString::fromUtf8(repository::local::LocalSocialRepository::kUnreadableStore))
                : std::nullopt);
    }

    // Null members count as empty; a missing favourites list is the default one.
    storeAndReopen(
        R"({"version":1,"sent":null,"drafts":null,"opened":["ruvex"],"favorites":null,"liked":null})");
    EXPECT_EQ(unreadCounts(), (std::vector<std::int64_t>{2, 7, 0, 0}));
    EXPECT_EQ(repository->localPersistenceError(), std::nullopt);
    // The flush leaves the default list in the store in place of the null that was loaded.
    waitForTask(repository->flush());
    EXPECT_EQ(storedForm()["favorites"], Json::array({"ruvex"}));
}

TEST_F(LocalRepositoryTest, AFailedWriteKeepsTheEditForThisSessionAndReportsIt) {
    SignalCounter changed(repository.get(), &SocialRepository::changed);
    {
        testing::WriteBlocker blocker(dir.path(), testing::WriteBlocker::Mode::fullDisk);
        // If writes cannot be blocked on this machine, the test stops here instead of passing
        // without having tested a failure.
        ASSERT_TRUE(blocker.effective());
        // The task finishes normally although nothing was saved. The failure shows up in
        // localPersistenceError(), so a caller that just waits for the send will not notice it.
        waitForTask(repository->sendLocal(design, QStringLiteral("存不下")));
    }
    EXPECT_EQ(repository->localPersistenceError(),
              QString::fromUtf8(repository::local::LocalSocialRepository::kSaveFailed));
    EXPECT_EQ(changed.count, 2);  // the failure and the send itself
    EXPECT_EQ(repository->messagesFor(design).last().text(), QStringLiteral("存不下"));

    // A later successful write does not clear the report.
    repository->toggleLike(QStringLiteral("p1"));
    EXPECT_EQ(repository->localPersistenceError(),
              QString::fromUtf8(repository::local::LocalSocialRepository::kSaveFailed));
    // The blocker ended with its block, so writing works again. A save carries the whole state and
    // not just the latest edit, which is how the message that failed earlier still reaches the
    // file.
    restart();
    EXPECT_EQ(repository->messagesFor(design).last().text(), QStringLiteral("存不下"));
}

}  // namespace
}  // namespace corvena::repository
