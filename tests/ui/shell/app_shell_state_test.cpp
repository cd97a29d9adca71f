// The shell's controller without a window: sections and the open chat,
// Escape, the resume rules on a manual clock, the account's notification
// binding, chats opened by id and the update prompt.
#include "ui/shell/app_shell_state.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/release/installed_version.h"
#include "core/release/windows_release.h"
#include "core/repository/social_scope.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "repository/probe_repository.h"
#include "support/task_helpers.h"
#include "ui/kit/navigator.h"
#include "ui/shell/compact_chat_motion.h"

namespace corvena::ui {
namespace {

using namespace std::chrono_literals;
using model::ChatPreview;

// Tests AppShellState through an AppShellServices filled with doubles: a repository with settable
// chats, a manual clock, an in-process messenger and hooks that record notification and update
// calls. chat() makes the previews the repository lists and, by default, resolves. A test changes
// the repository, clock or scope, calls the shell and reads its state; where the work is a
// coroutine it first waits for the task or drains events. Pointing the scope at another repository
// acts out an account switch. The last test checks CompactChatMotion's durations on their own.
ChatPreview chat(const QString& id, std::int64_t unread = 0) {
    ChatPreview::Fields fields;
    fields.id = id;
    fields.title = QStringLiteral("会话 ") + id;
    fields.kind = QStringLiteral("direct");
    fields.unreadCount = unread;
    return ChatPreview(std::move(fields));
}

// A repository whose chats, refreshes and resolutions the test controls.
class ShellRepository final : public testing::ProbeRepository {
public:
    // chats() hands out a copy, so a test edits this list and then calls notifyListeners() to make
    // the shell read it again.
    QList<ChatPreview> list;
    // Ids listed here count as not validated, which makes selecting such a chat ask
    // resolveChatForNavigation() for it.
    QStringList unconfirmed;
    int refreshes = 0;
    int flushes = 0;
    std::optional<QString> avatar;
    // Runs inside the resolving coroutine, so a replacement that throws surfaces at the shell's
    // await, and one that changes the scope acts in the middle of the lookup.
    std::function<ChatPreview(const QString&)> resolve = [](const QString& id) { return chat(id); };
    std::optional<release::WindowsRelease> release;

    using ProbeRepository::_notify;
    QList<ChatPreview> chats() const override { return list; }
    QString accountName() const override { return QStringLiteral("林晓"); }
    QString cacheNamespace() const override { return QStringLiteral("http://127.0.0.1:1:u1"); }
    std::optional<QString> avatarUrl() const override { return avatar; }
    bool isChatValidated(const QString& id) const override { return !unconfirmed.contains(id); }
    bool isChatReadOnlyCached(const QString&) const override { return false; }
    QCoro::Task<ChatPreview> resolveChatForNavigation(QString id) override { co_return resolve(id); }
    QCoro::Task<void> refresh() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<void> flush() override {
        ++flushes;
        co_return;
    }
    int releaseChecks = 0;
    QCoro::Task<std::optional<release::WindowsRelease>> checkWindowsUpdate() override {
        ++releaseChecks;
        co_return release;
    }
};

// One recorded activateNotifications call. The open callback is kept so that a test can play a
// notification click later, even after the account has changed.
struct Activation {
    repository::SocialRepository* repository = nullptr;
    QString scope;
    QString userId;
    std::optional<QString> handle;
    AppShellServices::OpenChat open;
};

class AppShellStateTest : public ::testing::Test {
protected:
    // The unread counts add up to 3 + 98 = 101, past the badge's limit of 99. With an own id and
    // handle set, the shell treats this repository as having an account; signedOut below sets
    // neither.
    AppShellStateTest() {
        repository.ownId = QStringLiteral("u1");
        repository.ownHandle = QStringLiteral("lin");
        repository.list = {chat(QStringLiteral("c1"), 3), chat(QStringLiteral("c2"), 98)};
    }

    // The shell receives raw pointers to fixture members and callbacks that capture this, so it
    // has to be gone before the fixture is. The messenger is the link's app end; the update test
    // answers on the host end.
    std::unique_ptr<AppShellState> make() {
        AppShellServices services;
        services.scope = &scope;
        services.navigator = &navigator;
        services.clock = clock;
        services.messenger = &link.app();
        services.activateNotifications = [this](repository::SocialRepository* repo, const QString& scopeName,
                                                const QString& userId, const std::optional<QString>& handle,
                                                AppShellServices::OpenChat open) {
            activations.push_back({repo, scopeName, userId, handle, std::move(open)});
        };
        services.closeNotifications = [this](repository::SocialRepository* repo) { closed.push_back(repo); };
        services.openWindowsUpdate = [this] { ++updatePagesOpened; };
        // Build 22631 is below the 26100 that one update case demands, which is how that case
        // hides the prompt.
        services.osVersion = [] { return QStringLiteral("10.0.22631"); };
        return std::make_unique<AppShellState>(std::move(services));
    }

    // Declared before scope, which takes its address on construction.
    ShellRepository repository;
    repository::SocialScope scope{&repository};
    Navigator navigator;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    embedding::LocalMessengerLink link;
    std::vector<Activation> activations;
    std::vector<repository::SocialRepository*> closed;
    int updatePagesOpened = 0;
};

TEST_F(AppShellStateTest, SectionsCarryTheUnreadSumAndTheAvatar) {
    auto shell = make();
    const auto& sections = shell->sections()->sections();
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].label, QStringLiteral("聊天"));
    EXPECT_EQ(sections[0].badge, 101);
    EXPECT_FALSE(sections[3].avatar);
    // The stored badge is the true sum; the cut to 99+ happens in the text. 99 is still shown as a
    // number and 0 gives an empty text.
    EXPECT_EQ(ShellSectionsModel::badgeText(101), QStringLiteral("99+"));
    EXPECT_EQ(ShellSectionsModel::badgeText(99), QStringLiteral("99"));
    EXPECT_EQ(ShellSectionsModel::badgeText(0), QString());

    // A new unread message changes the chats row only.
    int changedRow = -1;
    int changes = 0;
    QObject::connect(shell->sections(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) {
                         changedRow = from.row();
                         ++changes;
                     });
    // The sum goes from 101 to 102. The text stays 99+, yet the row reports a change because the
    // number behind it moved.
    repository.list[0] = chat(QStringLiteral("c1"), 4);
    repository.notifyListeners();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changedRow, 0);
    EXPECT_EQ(shell->sections()->data(shell->sections()->index(0), ShellSectionsModel::BadgeTextRole),
              QStringLiteral("99+"));
}

TEST_F(AppShellStateTest, SectionsAndTheOpenChat) {
    auto shell = make();
    EXPECT_EQ(shell->section(), 0);
    EXPECT_FALSE(shell->chatOpen());

    shell->selectChatById(QStringLiteral("c1"));
    EXPECT_TRUE(shell->chatOpen());
    EXPECT_EQ(shell->chatTitle(), QStringLiteral("会话 c1"));

    // The chats section again keeps the chat; another section closes it.
    shell->selectSection(0);
    EXPECT_TRUE(shell->chatOpen());
    shell->selectSection(1);
    EXPECT_EQ(shell->section(), 1);
    EXPECT_FALSE(shell->chatOpen());
    shell->selectSection(0);
    EXPECT_FALSE(shell->chatOpen());

    // Unknown ids and out-of-range sections change nothing.
    shell->selectChatById(QStringLiteral("missing"));
    shell->selectSection(7);
    EXPECT_EQ(shell->section(), 0);
    EXPECT_FALSE(shell->chatOpen());

    // The back control leaves the chats section selected.
    shell->selectChatById(QStringLiteral("c2"));
    shell->closeChat();
    EXPECT_EQ(shell->section(), 0);
    EXPECT_FALSE(shell->chatOpen());
    // closeChat() leaves a placeholder selected instead of clearing the selection, so a set
    // selectedChat() does not mean that a chat is open; chatOpen() is the test for that.
    ASSERT_TRUE(shell->selectedChat());
    EXPECT_EQ(shell->selectedChat()->id(), QLatin1String(AppShellState::kBackSentinelId));
}

TEST_F(AppShellStateTest, EscapeAsksTheChatPageFirst) {
    auto shell = make();
    EXPECT_FALSE(shell->escape());

    shell->selectChatById(QStringLiteral("c1"));
    std::vector<bool> asked;
    bool searchOpen = true;
    const QObject page;
    // With apply false the handler reports whether something is open; with apply true it also
    // closes it. The return value is the state before the change, hence the copy in had.
    shell->setTransientHandler(&page, [&](bool apply) {
        asked.push_back(apply);
        const bool had = searchOpen;
        if (apply) {
            searchOpen = false;
        }
        return had;
    });
    EXPECT_TRUE(shell->escape());
    EXPECT_TRUE(shell->chatOpen());
    EXPECT_EQ(asked, std::vector<bool>{true});

    // The handler is asked again and has nothing left to close, so this Escape goes on to close
    // the chat.
    EXPECT_TRUE(shell->escape());
    EXPECT_FALSE(shell->chatOpen());

    // Another page's removal leaves the installed handler alone.
    const QObject other;
    shell->removeTransientHandler(&other);
    EXPECT_FALSE(shell->transient(false));
    // Two Escapes and one transient(false) make three calls. The count staying at three after the
    // removal shows that the handler is no longer asked.
    EXPECT_EQ(asked.size(), 3u);
    shell->removeTransientHandler(&page);
    EXPECT_FALSE(shell->transient(false));
    EXPECT_EQ(asked.size(), 3u);

    // Outside the chats section Escape changes nothing.
    shell->selectSection(2);
    EXPECT_FALSE(shell->escape());
    EXPECT_EQ(shell->section(), 2);
}

TEST_F(AppShellStateTest, ResumeSignalsAndRefreshesByTheRules) {
    auto shell = make();
    using State = AppLifecycle::State;

    // The first resume only starts the clocks.
    shell->didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(repository.refreshes, 0);
    EXPECT_EQ(shell->lastCallSignal(), 0ms);

    // 44 s is under the 45 s step, and this resume must not restart the count: 1 s later the full
    // 45 s since the first resume have passed.
    clock->advance(44s);
    shell->didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(shell->lastCallSignal(), 0ms);
    clock->advance(1s);
    shell->didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(shell->lastCallSignal(), 45s);

    // 44 + 1 + 554 = 599 s. The refresh has its own clock, which the call signal at 45 s did not
    // reset, so 600 s is reached one second later.
    clock->advance(554s);  // 599 s after the first resume
    shell->didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(repository.refreshes, 0);
    clock->advance(1s);
    shell->didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(repository.refreshes, 1);
    EXPECT_EQ(shell->lastRefresh(), 600s);

    // Three of the four states flush; inactive, sent last, leaves the count at 3.
    for (const State state : {State::paused, State::hidden, State::detached}) {
        shell->didChangeAppLifecycleState(state);
    }
    shell->didChangeAppLifecycleState(State::inactive);
    EXPECT_EQ(repository.flushes, 3);
}

TEST_F(AppShellStateTest, NotificationsFollowTheAccount) {
    auto shell = make();
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].repository, &repository);
    EXPECT_EQ(activations[0].scope, QStringLiteral("http://127.0.0.1:1:u1"));
    EXPECT_EQ(activations[0].userId, QStringLiteral("u1"));
    EXPECT_EQ(activations[0].handle, QStringLiteral("lin"));

    // A notification's click opens its chat at the message, above every page.
    navigator.push(QStringLiteral("/profile/u9"), QUrl(), nullptr);
    testing::waitForTask(activations[0].open(QStringLiteral("c2"), QStringLiteral("m7")));
    EXPECT_EQ(shell->chatId(), QStringLiteral("c2"));
    EXPECT_EQ(shell->focusMessageId(), QStringLiteral("m7"));
    EXPECT_EQ(navigator.depth(), 0);

    // A repository without an account closes the earlier one's notifications.
    ShellRepository signedOut;
    // signedOut has no account, so there is a close for the old repository but no second
    // activation.
    scope.setRepository(&signedOut);
    EXPECT_EQ(activations.size(), 1u);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], &repository);

    // A click of the old account's notification opens nothing now.
    shell->closeChat();
    // The callback can still be called after the switch, so it has to notice by itself that its
    // account is no longer current. The task ends without an exception.
    testing::waitForTask(activations[0].open(QStringLiteral("c1"), std::nullopt));
    EXPECT_FALSE(shell->chatOpen());
    // scope outlives signedOut, so it is pointed back before that local goes away. Destroying the
    // shell then closes the notifications of the repository that is current again.
    scope.setRepository(&repository);
    shell.reset();
    EXPECT_EQ(closed.back(), &repository);
}

TEST_F(AppShellStateTest, OpeningByIdAfterAnAccountSwitchFails) {
    auto shell = make();
    ShellRepository other;
    // The switch happens between the shell's request and its result, so a check made just before
    // the lookup would miss it.
    repository.resolve = [&](const QString& id) {
        scope.setRepository(&other);
        return chat(id);
    };
    try {
        testing::waitForTask(shell->openChatById(QStringLiteral("c1")));
        FAIL() << "opened";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), AppShellState::kAccountSwitched);
    }
    EXPECT_FALSE(shell->chatOpen());
}

TEST_F(AppShellStateTest, AnUnconfirmedChatIsResolvedOrExplained) {
    auto shell = make();
    QStringList notices;
    QObject::connect(shell.get(), &AppShellState::notice, [&](const QString& text) { notices << text; });
    repository.unconfirmed = {QStringLiteral("c1"), QStringLiteral("c2")};

    struct Case {
        std::function<ChatPreview(const QString&)> resolve;
        QString notice;
    };
    // A 404 gets a text of its own, the other API error shows the server's message, and a failure
    // that is not an API error is reported as a sync still pending.
    const std::vector<Case> cases = {
        {[](const QString&) -> ChatPreview { throw api::ApiException(404, QStringLiteral("not found")); },
         QString::fromUtf8(AppShellState::kChatExpired)},
        {[](const QString&) -> ChatPreview { throw api::ApiException(500, QStringLiteral("服务器繁忙")); },
         QStringLiteral("服务器繁忙")},
        {[](const QString&) -> ChatPreview { throw std::runtime_error("offline"); },
         QString::fromUtf8(AppShellState::kChatSyncPending)},
    };
    for (const Case& c : cases) {
        notices.clear();
        repository.resolve = c.resolve;
        shell->selectChatById(QStringLiteral("c1"));
        // selectChatById() starts the resolving and returns, so the events have to run before the
        // notice can be expected.
        testing::drainEvents();
        EXPECT_EQ(notices, QStringList{c.notice});
        EXPECT_TRUE(shell->chatOpen());  // the chat stays selected
        shell->closeChat();
    }

    // A resolved chat replaces the restored one; a confirmed chat is not resolved.
    notices.clear();
    // c2 is still in unconfirmed, so its listed title 会话 c2 is replaced by the one returned here.
    repository.resolve = [](const QString& id) {
        ChatPreview::Fields fields{
            .id = id, .title = QStringLiteral("已确认"), .kind = QStringLiteral("direct")};
        return ChatPreview(std::move(fields));
    };
    shell->selectChatById(QStringLiteral("c2"));
    testing::drainEvents();
    EXPECT_EQ(shell->chatTitle(), QStringLiteral("已确认"));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(AppShellStateTest, SearchRequestsAndGoingHome) {
    auto shell = make();
    ChatNavigation& navigation = *shell->navigation();
    int heard = 0;
    QObject::connect(&navigation, &ChatNavigation::searchChanged, [&] { ++heard; });

    navigator.push(QStringLiteral("/group/g1"), QUrl(), nullptr);
    navigation.searchChat(QStringLiteral("c1"));
    EXPECT_EQ(navigation.searchChatId(), QStringLiteral("c1"));
    EXPECT_EQ(navigation.searchRequest(), 1);
    EXPECT_TRUE(shell->chatOpen());
    EXPECT_EQ(navigator.depth(), 0);

    // Each request for the same chat is a new one.
    navigation.searchChat(QStringLiteral("c1"));
    // The id is the same as before, so the serial is what lets a listener tell a repeated request
    // from the last one.
    EXPECT_EQ(navigation.searchRequest(), 2);
    EXPECT_EQ(heard, 2);

    // Any other navigation forgets the searched chat but not the serial.
    shell->selectSection(0);
    EXPECT_EQ(navigation.searchChatId(), QString());
    EXPECT_EQ(navigation.searchRequest(), 2);
    EXPECT_EQ(heard, 3);

    navigator.push(QStringLiteral("/group/g1"), QUrl(), nullptr);
    navigation.goHome();
    EXPECT_FALSE(shell->chatOpen());
    EXPECT_EQ(shell->section(), 0);
    EXPECT_EQ(navigator.depth(), 0);
    // The searched id was already empty, so going home has nothing to forget and sends no signal.
    EXPECT_EQ(heard, 3);
}

TEST_F(AppShellStateTest, UpdatePromptOnceByTheRelease) {
    // Answers on the host end of the link as the platform would, with version code 230, which the
    // release's 240 is above.
    embedding::MethodChannel host(link.host(), release::InstalledVersion::kChannel);
    host.setMethodCallHandler([](const embedding::MethodCall& call,
                                 std::unique_ptr<embedding::MethodResult> result) {
        if (call.method == "installedVersion") {
            result->success(embedding::EncodableMap{
                {"versionName", "2.3.0"}, {"versionCode", std::int64_t{230}}, {"packageName", "Corvena"}});
        } else {
            result->notImplemented();
        }
    });
    const std::string digest(64, 'a');
    const auto releaseWith = [&](json::Json extra) {
        // The blank notes lead to the fallback text checked below. update() then adds the keys of
        // one case or overwrites them.
        json::Json release{{"versionName", "2.4.0"},
                           {"versionCode", 240},
                           {"sizeBytes", 1024},
                           {"sha256", digest},
                           {"notes", "  "},
                           {"publishedAt", "2026-03-01T08:00:00Z"},
                           {"downloadPath", "/v1/app/releases/windows/" + digest + ".zip"}};
        release.update(extra);
        return release::WindowsRelease::parse(json::Json{{"configured", true}, {"release", release}},
                                              QStringLiteral("https://api.example.com"));
    };

    struct Case {
        const char* name;
        json::Json extra;
        bool shown;
        bool required;
    };
    const std::vector<Case> cases = {
        {"optional", json::Json::object(), true, false},
        {"required", json::Json{{"updatePolicy", "force"}}, true, true},
        {"not offered", json::Json{{"updatePolicy", "none"}}, false, false},
        {"minimum build above the device's", json::Json{{"minimumWindowsBuild", 26100}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.release = releaseWith(c.extra);
        // A missing release would also show no prompt, so without this check the two hidden cases
        // could pass without testing their rule.
        ASSERT_TRUE(repository.release);
        auto shell = make();
        shell->scheduleWindowsUpdateCheck();
        testing::drainEvents();
        // The check has ended once it asked the repository.
        const int checks = repository.releaseChecks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return repository.releaseChecks > checks; }, 2000));
        EXPECT_EQ(shell->updatePromptVisible(), c.shown);
        if (!c.shown) {
            continue;
        }
        EXPECT_EQ(shell->updatePromptTitle(), QStringLiteral("Corvena 2.4.0 可用"));
        EXPECT_EQ(shell->updatePromptText(), QString::fromUtf8(AppShellState::kUpdateFallbackText));
        EXPECT_EQ(shell->updateRequired(), c.required);
        // "稍后" puts off an optional update; a required one waits for "立即更新".
        shell->answerUpdatePrompt(false);
        EXPECT_EQ(shell->updatePromptVisible(), c.required);
        // In the optional case the prompt is already gone, so this answer opens no page; in the
        // required one it opens the page once.
        shell->answerUpdatePrompt(true);
        EXPECT_FALSE(shell->updatePromptVisible());
        EXPECT_EQ(updatePagesOpened, c.required ? 1 : 0);
        // The counter belongs to the fixture and would carry over into the next case.
        updatePagesOpened = 0;
        // Once per shell.
        shell->scheduleWindowsUpdateCheck();
        testing::drainEvents();
        EXPECT_FALSE(shell->updatePromptVisible());
    }
}

// The rows at rest fit base × (0.45 + 0.55 × distance), rounded and held between 110 and 250;
// speed takes a share off. For 0.05 that is 240 × 0.4775 = 114.6, so 115. A zero base or distance
// gives 0 and skips the lower bound.
TEST(CompactChatMotionTest, SettleDurations) {
    struct Case {
        double distance;
        double velocity;
        int base;
        int expected;
    };
    for (const Case& c : std::vector<Case>{
             {1, 0, 240, 240},     // a full slide at rest
             {0.5, 0, 240, 174},   // 240 × (0.275 + 0.45)
             {0.1, 0, 240, 121},   // 240 × 0.505
             {0.05, 0, 240, 115},  // 240 × 0.4775
             {0.01, 0, 240, 110},  // held at the lower bound
             {1, 3200, 240, 132},  // a hard throw takes 45 % off
             {1, -400, 240, 180},  // the direction does not matter
             {1, 0, 400, 250},     // held at the upper bound
             {1, 0, 0, 0},         // no motion
             {0, 0, 240, 0},       // already there
         }) {
        EXPECT_EQ(CompactChatMotion::settleDuration(c.distance, c.velocity, c.base), c.expected)
            << c.distance << " " << c.velocity << " " << c.base;
    }
}

}  // namespace
}  // namespace corvena::ui
