// A group of four signed-in accounts against the local test server: the owner
// (@tester), an administrator (@ann), and two plain members (@ben, @cy); and
// the group page's state opened by any of them.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "ui/groups/group_management_opener.h"
#include "ui/groups/group_management_state.h"
#include "ui/kit/app_notice.h"

namespace corvena::apitest {

using testserver::ServerGroup;

// Builds one public group with four connected accounts and opens its page for whichever account a
// test chooses. SetUp() goes in a fixed order: users, preferences and sign-in, then the group, the
// joins, the administrator's role, and last a settle() for each account. open() creates a page
// state whose outward actions only write into the fixture's lists, so a test reads there what the
// page asked for. Repositories, pages and notices run on manual timers, each with a set of its
// own. Page states go before the repositories, and these before the server.
class GroupPageTest : public ApiServerTest {
protected:
    using Repository = repository::server::ApiSocialRepository;
    // The id, the preferences and the repository are filled in during SetUp(). The repository
    // works on the preferences, so it is declared after them and destroyed first.
    struct Account {
        QString handle;
        QString name;
        QString id;
        std::unique_ptr<PreferencesStore> preferences;
        std::unique_ptr<Repository> repo;
    };

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        for (Account* account : accounts()) {
            // The server gives out the id, and signIn() needs it for the session, so the user is
            // added first.
            account->id = server->state().addUser(account->handle, account->name).id;
            account->preferences = std::make_unique<PreferencesStore>(
                folder.filePath(account->handle + QStringLiteral(".json")));
            signIn(*account);
        }
        const auto group = run(owner.repo->createGroup(QStringLiteral("胶片冲洗小组"),
                                                       QStringLiteral("暗房心得"), QStringLiteral("public")));
        groupId = group.id();
        chatId = group.chat().id();
        // The owner is already in the group as its creator, so only the other three join.
        for (Account* account : {&ann, &ben, &cy}) {
            run(account->repo->joinGroup(groupId));
        }
        // Ann is made administrator only after she has joined.
        run(owner.repo->setGroupRole(groupId, ann.id, QStringLiteral("admin")));
        for (Account* account : accounts()) {
            settle(*account);
        }
    }

    void TearDown() override {
        // The page states hold plain pointers to the repositories, so they are cleared before
        // those are reset.
        states.clear();
        for (Account* account : accounts()) {
            account->repo.reset();
        }
        ApiServerTest::TearDown();
    }

    std::vector<Account*> accounts() { return {&owner, &ann, &ben, &cy}; }

    void signIn(Account& account) {
        // The session is created directly on the server, so no login has to be played through.
        auto client = api::RuvexApiClient::create(server->state().createSession(account.id).token,
                                                  server->httpOrigin(), options(), true);
        repository::server::ApiSocialRepositoryOptions settings;
        // Repository and realtime connection share one set of manual timers, so what they schedule
        // there does not run by the clock.
        settings.timers = repoTimers;
        settings.realtime.timers = repoTimers;
        account.repo = std::make_unique<Repository>(
            client, api::ApiUser(api::ApiUser::Fields{account.id, account.handle, account.name}),
            *account.preferences, settings);
        // The account counts as signed in only once its realtime connection stands, since changes
        // by other accounts reach it that way.
        ASSERT_TRUE(waitUntil(
            [&] { return account.repo->realtimeTransport()->status() == api::RealtimeStatus::connected; }));
        run(account.repo->loadFuture());
    }

    // Lets the account hear every group change made so far, so that none lands inside a later read.
    void settle(Account& account) {
        run(account.repo->refresh());
        // Gives the event loop a short time to take in realtime messages that are still on their
        // way.
        QTest::qWait(50);
    }

    // The page of `account` in `mode`, loaded.
    ui::GroupManagementState& open(Account& account, const QString& mode = QStringLiteral("profile")) {
        ui::GroupManagementState::Services services;
        services.notify = [this](const QString& text) { notice.show(text); };
        services.timers = pageTimers;
        services.groupLink =
            ui::groupLinkBuilder(links::LinkOrigins{QStringLiteral("https://corvena.test"), {}});
        services.openProfile = [this](QString userId, QString) { openedProfiles.append(userId); };
        services.closeToFirst = [this] { ++closedToFirst; };
        services.openReport = [this](QString id, QString name) -> QCoro::Task<void> {
            // Recorded as one string with a bar between, such as "id|name", so that a test can
            // compare a whole call at once.
            reports.append(id + u'|' + name);
            co_return;
        };
        services.subpage = [this](QString subMode, QString title) {
            subpages.append(subMode + u'|' + title);
        };
        auto* repo = account.repo.get();
        services.groupCall = [repo](QString chat) -> QCoro::Task<model::Json> {
            const model::Json answer = co_await repo->client()->groupCall(chat);
            // If the answer has no "call" field, the page gets a null value instead of an
            // exception.
            co_return answer.value("call", model::Json());
        };
        services.openGroupMeeting = [this](QString chat, bool manage) -> QCoro::Task<void> {
            // The manage flag decides the suffix: "|host" when it is true, "|member" otherwise.
            meetings.append(chat + (manage ? QStringLiteral("|host") : QStringLiteral("|member")));
            co_return;
        };
        states.push_back(std::make_unique<ui::GroupManagementState>(
            account.repo.get(), groupId, QStringLiteral("胶片冲洗小组"), mode, std::move(services)));
        // Refers to the object behind the pointer, so it stays valid when later calls to open()
        // make the list grow.
        ui::GroupManagementState& state = *states.back();
        state.start();
        // Both conditions are needed: the account's rights and the page's content must have been
        // read before a test looks at them.
        EXPECT_TRUE(waitUntil([&] { return state.accessLoaded() && !state.loading(); }))
            << state.error().toStdString() << " loading=" << state.loading();
        return state;
    }

    // Answers the open question once it is asked.
    static void reply(ui::GroupManagementState& state, bool yes) {
        // An answer makes sense only once a question is open, so the helper waits for its text
        // first.
        ASSERT_TRUE(waitUntil([&] { return !state.confirmation().isEmpty(); }));
        state.answer(yes);
    }

    // The fault answers `body` once on this method and path.
    void answerOnce(const QString& path, const QByteArray& method, const model::Json& body,
                    int status = 200) {
        FaultRule rule = answer(path, status, QByteArray::fromStdString(body.dump()));
        rule.method = method;
        // Used up after one matching request; the next one gets the server's normal answer again.
        rule.uses = 1;
        server->addFault(rule);
    }

    // Returns a copy of the member, so a test can keep it while the state reads again; empty if no
    // member has this id.
    static std::optional<model::GroupMember> row(const ui::GroupManagementState& state, const QString& id) {
        for (const auto& member : state.members()) {
            if (member.id() == id) {
                return member;
            }
        }
        return std::nullopt;
    }

    QTemporaryDir folder;
    // Points to the server that startServer() handed out by reference; the fixture does not own it
    // through this pointer.
    TestServer* server = nullptr;
    std::shared_ptr<ManualTimers> repoTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> pageTimers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualTimers> noticeTimers = std::make_shared<ManualTimers>();
    // Built from noticeTimers, so it must stay declared after them: members are initialised in the
    // order of their declaration.
    ui::AppNotice notice{noticeTimers};
    Account owner{QStringLiteral("tester"), QStringLiteral("测试者"), {}, {}, {}};
    Account ann{QStringLiteral("ann"), QStringLiteral("安妮"), {}, {}, {}};
    Account ben{QStringLiteral("ben"), QStringLiteral("本"), {}, {}, {}};
    Account cy{QStringLiteral("chenyu"), QStringLiteral("小陈"), {}, {}, {}};
    QString groupId;
    QString chatId;
    std::vector<std::unique_ptr<ui::GroupManagementState>> states;
    QStringList openedProfiles;
    QStringList subpages;
    QStringList reports;
    QStringList meetings;
    int closedToFirst = 0;
};

}  // namespace corvena::apitest
