// The interface members whose subsystem is not built yet: the signed-in
// repository refuses each by name instead of reporting work it did not do,
// and the signed-out repository still answers them as before. The issue
// that builds a member deletes its row.
#include <QTemporaryDir>
#include <algorithm>

#include "core/base/service_unavailable.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using repository::AttachmentDraft;
using repository::SocialRepository;

const QString x = QStringLiteral("x");

template <typename T>
QCoro::Task<void> settled(QCoro::Task<T> task) {
    co_await std::move(task);
}

struct Row {
    const char* member;
    // A task member is called here and must fail through its task; a plain
    // member is called inside a coroutine wrapper and throws at once.
    std::function<QCoro::Task<void>(SocialRepository&)> call;
};

const std::vector<Row> rows = {
    // Account and app content.
    // Chats and messages.
    {"refreshChat", [](auto& r) { return settled(r.refreshChat(x)); }},
    // Plaza and posts.
    {"publishLocal", [](auto& r) { return settled(r.publishLocal(x)); }},
};

// How the row's call ended: none when it completed. A task member that
// throws instead of failing its task is a failure of the test.
std::exception_ptr outcomeOf(const Row& row, SocialRepository& repository) {
    std::optional<QCoro::Task<void>> task;
    try {
        task.emplace(row.call(repository));
    } catch (...) {
        ADD_FAILURE() << "threw instead of failing its task";
        return std::current_exception();
    }
    try {
        testing::waitForTask(std::move(*task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

class UnavailableMembersTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        const QString userId = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        const QString token = server->state().createSession(userId).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("preferences.json")));
        repository::server::ApiSocialRepositoryOptions settings;
        settings.timers = timers;
        repository = std::make_unique<repository::server::ApiSocialRepository>(
            api::RuvexApiClient::create(token, server->httpOrigin(), options(), false),
            api::ApiUser(api::ApiUser::Fields{userId, QStringLiteral("Alice"), QStringLiteral("Alice")}),
            *preferences, settings);
        testing::waitForTask(repository->loadFuture());
    }

    void TearDown() override {
        repository.reset();
        ApiServerTest::TearDown();
    }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<repository::server::ApiSocialRepository> repository;
};

// Each refuses by its own name while the repository is live, and with the
// disposed guard once it is gone.
TEST_F(UnavailableMembersTest, SignedInRepositoryRefusesEachByName) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        const auto outcome = outcomeOf(row, *repository);
        if (!outcome) {
            ADD_FAILURE() << "reported success";
            continue;
        }
        try {
            std::rethrow_exception(outcome);
        } catch (const ServiceUnavailableException& failure) {
            EXPECT_EQ(std::string(failure.what()), std::string(row.member) + " is not available");
        } catch (const std::exception& other) {
            ADD_FAILURE() << "failed otherwise: " << other.what();
        }
    }

    repository->dispose();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        const auto outcome = outcomeOf(row, *repository);
        if (!outcome) {
            ADD_FAILURE() << "reported success after dispose";
            continue;
        }
        try {
            std::rethrow_exception(outcome);
        } catch (const std::exception& failure) {
            EXPECT_STREQ(failure.what(), "Repository is disposed");
        }
    }
}

TEST(SignedOutUnavailableMembersTest, SignedOutRepositoryStillAnswersThem) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(PreferencesStore::kFileName));
    repository::local::LocalSocialRepository repository(preferences);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        if (const auto failure = outcomeOf(row, repository)) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "failed: " << error.what();
            }
        }
    }
    // Its text posts still land on this device.
    const auto posts = repository.posts();
    EXPECT_TRUE(std::any_of(posts.begin(), posts.end(),
                            [](const model::FeedPost& post) { return post.body() == x; }));
}

}  // namespace
}  // namespace corvena::apitest
