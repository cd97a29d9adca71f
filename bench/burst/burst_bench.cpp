// A burst of 1,000 messages into one open chat, end to end: the server-backed
// repository signed in against the in-process test server (realtime link,
// HTTP loads), once with 5 and once with 5,000 known chats, in alternation.
// Each run starts after the sign-in's own loads and resync have ended; it
// posts the messages on the server, publishes them over the realtime link and
// ends once every one is held and no load or resync runs. Wall and CPU time
// (the process's, server included) of the best of the runs of each size, and
// the ratio of the large account's to the small one's.
//
//   bench_burst [runs per size, default 3]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/api/api_client.h"
#include "core/base/app_config.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_resync.h"
#include "core/storage/preferences_store.h"
#include "routes/chat_events.h"
#include "support/task_helpers.h"
#include "test_server.h"

namespace {

using namespace corvena;

constexpr int kBurst = 1000;

class BurstRepository final : public repository::server::ApiSocialRepository {
public:
    using ApiSocialRepository::ApiSocialRepository;
    bool resyncing() const { return _chatResync->isResyncing(); }
    QCoro::Task<void> resyncIdle() { return _chatResync->idle(); }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool runUntil(const std::function<bool()>& condition, int seconds = 600) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000LL) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

// One signed-in account with `chats` direct chats, the first one open.
Cost burstWith(int chats) {
    QTemporaryDir folder;
    testserver::TestServer server;
    auto& state = server.state();
    const QString alice = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
    const QString bob = state.addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
    QString open;
    for (int n = 0; n < chats; ++n) {
        const QString id =
            state.addChat(QStringLiteral("group"), QStringLiteral("会话 %1").arg(n), {alice, bob}).id;
        if (n == 0) {
            open = id;
        }
    }
    api::ApiClientOptions options;
    options.config =
        AppConfig::withOverrides(json::Json{{"officialApiOrigin", "https://api.official.invalid"}});
    auto client =
        api::RuvexApiClient::create(state.createSession(alice).token, server.httpOrigin(), options, true);
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    auto repository = std::make_unique<BurstRepository>(
        client, api::ApiUser(api::ApiUser::Fields{alice, QStringLiteral("Alice"), QStringLiteral("Alice")}),
        preferences, repository::server::ApiSocialRepositoryOptions{});
    BurstRepository& repo = *repository;
    if (!runUntil([&] { return repo.realtimeTransport()->status() == api::RealtimeStatus::connected; })) {
        std::fprintf(stderr, "the realtime link did not connect\n");
        std::exit(1);
    }
    testing::waitForTask(repo.homeLoadFuture());
    testing::waitForTask(repo.resyncIdle());
    repo.openChat(open);
    testing::waitForTask(repo.loadMessages(open));
    testing::waitForTask(repo.resyncIdle());
    const auto settled = [&] { return !repo.resyncing() && !repo.messagePaginationFor(open).loading; };
    runUntil(settled);

    const int revision = repo.messageRevisionFor(open);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    for (int n = 0; n < kBurst; ++n) {
        const auto posted = state.postMessage(open, bob, QStringLiteral("消息 %1").arg(n));
        testserver::publishMessage(server, *posted.chat, QStringLiteral("message.created"),
                                   testserver::toJson(*posted.message, open));
    }
    if (!runUntil([&] { return repo.messageRevisionFor(open) >= revision + kBurst; })) {
        std::fprintf(stderr, "the burst did not arrive\n");
        std::exit(1);
    }
    runUntil(settled);
    const Cost cost{wall.nsecsElapsed() / 1e9, cpuSeconds() - cpuBefore};
    repository.reset();
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Cost small{1e9, 1e9};
    Cost large{1e9, 1e9};
    for (int run = 0; run < runs; ++run) {
        for (const int chats : {5, 5000}) {
            const Cost cost = burstWith(chats);
            std::printf("run %d, %4d chats: wall %.3f s, CPU %.3f s\n", run + 1, chats, cost.wall, cost.cpu);
            std::fflush(stdout);
            Cost& best = chats == 5 ? small : large;
            best.wall = std::min(best.wall, cost.wall);
            best.cpu = std::min(best.cpu, cost.cpu);
        }
    }
    std::printf("%d messages into one open chat, best of %d runs\n", kBurst, runs);
    std::printf("   5 chats: wall %.3f s, CPU %.3f s\n", small.wall, small.cpu);
    std::printf("5000 chats: wall %.3f s, CPU %.3f s\n", large.wall, large.cpu);
    std::printf("ratio 5000/5 chats: wall %.2f, CPU %.2f (goal at most 1.2)\n", large.wall / small.wall,
                large.cpu / small.cpu);
    return 0;
}
