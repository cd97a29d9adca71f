// The durable telemetry queues on a real preferences file: when they flush,
// what they keep, what they prune, and what survives a failed or slow send;
// then the client's CDN probes through the test server, flushed at the
// twentieth event and kept across a restart of the client.
#include "core/api/media/telemetry_queues.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/base/iso_time.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/gate.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"

namespace corvena::apitest {
namespace {

using api::CdnTelemetry;
using api::PlaybackTelemetry;
using api::StoredTelemetryQueue;
using api::TelemetryFamily;
using namespace std::chrono_literals;

// Drives the stored queues with a clock that stands still and timers fired by hand, so the
// 30-second flush is tested without waiting. Events go in through enqueue together with a send
// callback that records each batch and can fail or block; the tests then read the recorded
// batches, the live timers and the JSON left under the queue's key. Queues made within one fixture
// test share the preferences, the clock, the timers and one family object per kind. The last test
// replaces the callback with a real client and reads the test server's log instead.
std::string iso(const QDateTime& at) {
    return IsoTime::fromDateTime(at.toUTC()).toIsoUtc();
}

class TelemetryQueueTest : public ::testing::Test {
protected:
    // The time defaults to the manual clock that the queues also use, so an event has age zero
    // unless a test passes another time.
    Json event(const QString& id, std::optional<QDateTime> at = std::nullopt) const {
        return Json{{"eventId", id.toStdString()}, {"observedAt", iso(at.value_or(clock->now()))}};
    }
    // Ids are the prefix plus an index from 0: count 3 with "legacy" gives legacy0, legacy1 and
    // legacy2. They share one time, so their place in the array alone tells which is oldest.
    Json events(int count, const QString& prefix, std::optional<QDateTime> at = std::nullopt) const {
        Json array = Json::array();
        for (int i = 0; i < count; ++i) {
            array.push_back(event(prefix + QString::number(i), at));
        }
        return array;
    }
    // A missing key reads as a null Json, whose size is 0, so a size check on it fails cleanly
    // instead of throwing.
    Json stored(const std::string& key) const { return preferences.value(key).value_or(Json()); }

    std::unique_ptr<CdnTelemetry> cdn(const QString& ns = QStringLiteral("ns")) {
        return std::make_unique<CdnTelemetry>(ns, preferences, cdnFamily, clock, timers);
    }
    std::unique_ptr<PlaybackTelemetry> playback(const QString& ns = QStringLiteral("ns")) {
        return std::make_unique<PlaybackTelemetry>(ns, preferences, eventFamily, clock, timers);
    }

    // A send that keeps each batch and succeeds, fails, or waits for the gate.
    StoredTelemetryQueue::Send send() {
        // The flags are read when the callback runs, not when it is made. The closure must outlive
        // the coroutine it starts, because the code after the wait still reaches the fixture
        // through the captured this.
        return [this](Json batch) -> QCoro::Task<> {
            // Recorded before the wait and the throw, so held and failed batches count in batches
            // too.
            batches.push_back(batch);
            if (holdSends) {
                co_await gate.wait();
            }
            // Read after the gate opens, so a held send ends according to the flag's value at that
            // moment.
            if (failSends) {
                throw std::runtime_error("server down");
            }
        };
    }

    std::size_t liveTimers() const { return timers->live().size(); }

    // Declared before preferences, which takes its path from it. Members are destroyed in reverse
    // order, so the folder outlives the store.
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    // Starts at the real time and is not advanced by these tests, which keeps the ages of events
    // exact.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<TelemetryFamily> cdnFamily = std::make_shared<TelemetryFamily>();
    std::shared_ptr<TelemetryFamily> eventFamily = std::make_shared<TelemetryFamily>();
    std::vector<Json> batches;
    bool failSends = false;
    bool holdSends = false;
    testing::Gate gate;
};

TEST_F(TelemetryQueueTest, TheTwentiethEventFlushesAtOnceTheNineteenthOnlyArmsTheTimer) {
    auto queue = cdn();
    // Ids 0 to 18, one event short of the flush.
    for (int i = 0; i < 19; ++i) {
        testing::waitForTask(queue->enqueue(event(QString::number(i)), send()));
    }
    EXPECT_TRUE(batches.empty());
    // Nineteen enqueues leave one live timer between them, not one each.
    ASSERT_EQ(timers->live().size(), 1u);
    EXPECT_EQ(timers->live().front()->delay, 30000ms);

    testing::waitForTask(queue->enqueue(event(QStringLiteral("19")), send()));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 20u);
    // Batches keep the order of arrival, so id 0 comes first.
    EXPECT_EQ(batches[0][0]["eventId"], "0");
    EXPECT_FALSE(preferences.contains(queue->key())) << "an emptied queue leaves no key";
    // A CDN queue with a send callback flushes every 30 s from now on, even empty.
    ASSERT_EQ(liveTimers(), 1u);
    timers->fireOnly(30000ms);
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_EQ(liveTimers(), 1u);

    // An event-object queue whose events all went stops arming its timer.
    auto events_ = playback();
    testing::waitForTask(events_->enqueue(event(QStringLiteral("p")), send()));
    EXPECT_TRUE(events_->timerArmed());
    // Two timers are live here, the CDN queue's and this one. The playback timer was armed last,
    // so it is taken from the back.
    ManualTimers::fire(timers->live().back());
    // Nothing awaits a flush started by a timer, so its queued calls have to run before the
    // results are read.
    testing::settleQueuedCalls();
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_FALSE(events_->timerArmed());
}

TEST_F(TelemetryQueueTest, KeepsTheNewestUpToTheMaximumAndNothingOlderThanSixDays) {
    failSends = true;  // every flush fails: only the bounds take events away
    const struct {
        const char* what;
        // A factory, so that each queue is built inside the loop and is gone before the next kind
        // starts.
        std::function<std::unique_ptr<StoredTelemetryQueue>()> make;
        std::size_t maximum;
    } kinds[] = {
        {"cdn", [this] { return cdn(); }, 200},
        {"event objects", [this] { return playback(); }, 300},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        auto queue = kind.make();
        // Written straight to the preferences, which fills the queue to its maximum without going
        // through enqueue and its flushes.
        Json full = events(static_cast<int>(kind.maximum), QStringLiteral("old-"));
        full[0]["observedAt"] = iso(clock->now().addDays(-7));  // too old: dropped first
        ASSERT_TRUE(preferences.set(queue->key(), full));
        testing::waitForTask(queue->enqueue(event(QStringLiteral("new")), send()));
        const Json kept = stored(queue->key());
        ASSERT_EQ(kept.size(), kind.maximum);
        // For the CDN queue, 200 stored events lose the expired old-0 and gain new, which makes
        // 200 again: old-1 at index 0 and new at index 199.
        EXPECT_EQ(kept[0]["eventId"], "old-1");
        EXPECT_EQ(kept[kind.maximum - 1]["eventId"], "new");

        // Nothing has expired this time. The event would be number 201, so the count limit alone
        // pushes out old-1.
        testing::waitForTask(queue->enqueue(event(QStringLiteral("newer")), send()));
        EXPECT_EQ(stored(queue->key())[0]["eventId"], "old-2") << "the oldest goes";
    }
}

TEST_F(TelemetryQueueTest, TheFirstEnqueuePrunesOtherNamespacesToTheSevenNewest) {
    // These events are fresh, so it is not their age that gets the legacy key removed.
    ASSERT_TRUE(preferences.set(CdnTelemetry::kLegacyKey, events(3, QStringLiteral("legacy"))));
    for (int i = 0; i < 8; ++i) {
        const std::string key = std::string(CdnTelemetry::kPrefix) + "other" + std::to_string(i);
        // Key i holds one event that is i hours old, so other0 is the newest and other7 the
        // oldest. Seven hours is far within the age limit, which leaves the number of namespaces
        // as the reason to drop one.
        ASSERT_TRUE(
            preferences.set(key, Json::array({event(QStringLiteral("e"), clock->now().addSecs(-3600 * i))})));
    }
    const std::string stale = std::string(CdnTelemetry::kPrefix) + "stale";
    ASSERT_TRUE(preferences.set(stale, Json::array({event(QStringLiteral("s"), clock->now().addDays(-7))})));
    const std::string broken = std::string(CdnTelemetry::kPrefix) + "broken";
    ASSERT_TRUE(preferences.set(broken, Json("not an array")));

    // The keys above must be in place before this first enqueue, since that is when the pruning
    // happens.
    auto queue = cdn();
    testing::waitForTask(queue->enqueue(event(QStringLiteral("mine")), send()));
    EXPECT_FALSE(preferences.contains(CdnTelemetry::kLegacyKey));
    EXPECT_FALSE(preferences.contains(stale));
    EXPECT_FALSE(preferences.contains(broken));
    for (int i = 0; i < 8; ++i) {
        const std::string key = std::string(CdnTelemetry::kPrefix) + "other" + std::to_string(i);
        // other0 to other6 stay and other7 goes. The queue's own namespace is not one of the
        // seven, so eight keys remain under the prefix.
        EXPECT_EQ(preferences.contains(key), i < 7) << key;
    }
    EXPECT_EQ(stored(queue->key()).size(), 1u);
}

TEST_F(TelemetryQueueTest, AFailedSendKeepsTheBatchAndEventsThatArriveDuringASendStay) {
    auto queue = playback();
    ASSERT_TRUE(preferences.set(queue->key(), events(59, QStringLiteral("e"))));
    failSends = true;
    // The 59 seeded events and this one make 60, and the enqueue flushes. The send fails, so the
    // count below is still 60.
    testing::waitForTask(queue->enqueue(event(QStringLiteral("e59")), send()));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(stored(queue->key()).size(), 60u);
    EXPECT_TRUE(queue->timerArmed()) << "tried again later";

    failSends = false;
    holdSends = true;
    // A QCoro task runs at once up to its first suspension, so the second batch is already
    // recorded when flush returns, while the send waits at the gate.
    auto flushing = queue->flush(send());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], batches[0]) << "the same first 50 again";
    // Flushing is one at a time per kind: a second flush waits for the timer.
    testing::waitForTask(playback(QStringLiteral("other"))->flush(send()));
    EXPECT_EQ(batches.size(), 2u);
    // This enqueue has to finish while the gate is still shut; if it waited for the send under
    // way, the test would hang here.
    testing::waitForTask(queue->enqueue(event(QStringLiteral("late")), send()));
    gate.open();
    testing::waitForTask(std::move(flushing));
    const Json rest = stored(queue->key());
    // 61 events were stored and 50 were sent, which leaves e50 to e59 and late. A finished send
    // must take away just its own events and not clear the key or write back an older copy.
    ASSERT_EQ(rest.size(), 11u);
    EXPECT_EQ(rest[0]["eventId"], "e50");
    EXPECT_EQ(rest[10]["eventId"], "late");
}

// --- Through the client and the test server --------------------------------------------------

class ClientTelemetryTest : public ApiServerTest {};

TEST_F(ClientTelemetryTest, ProbesAreStoredAndFlushedAtTheTwentiethAndSurviveARestart) {
    TestServer& server = startServer(Transport::Http);
    const QString userId = server.state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
    const QString token = server.state().createSession(userId).token;
    QTemporaryDir folder;
    PreferencesStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    const QString path = QStringLiteral("/v1/telemetry/cdn/batch");

    auto first = client(server.httpOrigin(), token);
    first->configureTelemetryStore(preferences);
    const std::string key = std::string(CdnTelemetry::kPrefix) + first->telemetryNamespace().toStdString();
    for (int i = 0; i < 19; ++i) {
        // Both numbers are outside the accepted range on purpose; the checks on the stored probe
        // show what becomes of them.
        first->recordCdnProbe({.bytes = 100,
                               .elapsedMs = 900000,
                               .mediaKind = QStringLiteral("image"),
                               .statusCode = 42,
                               .success = true});
    }
    // recordCdnProbe gives the caller nothing to await, so the queued storing work is run here.
    testing::settleQueuedCalls();
    EXPECT_TRUE(server.log().withPath(path).empty());
    ASSERT_EQ(preferences.value(key).value_or(Json()).size(), 19u);
    const Json probe = preferences.value(key)->at(0);
    // 900000 is cut to the ceiling of 600000, while a status of 42 is stored as null and not moved
    // to a nearby value.
    EXPECT_EQ(probe["elapsedMs"], 600000);
    EXPECT_TRUE(probe["statusCode"].is_null());

    // A new client of the same session finds them and sends them with its twentieth.
    first->close();
    auto second = client(server.httpOrigin(), token);
    second->configureTelemetryStore(preferences);
    // One probe is enough for a flush, because the 19 stored under the same namespace count as
    // well. Its elapsed time of -5 is raised to 0.
    second->recordCdnProbe({.bytes = 5,
                            .elapsedMs = -5,
                            .mediaKind = QStringLiteral("video"),
                            .statusCode = 600,
                            .success = false});
    ASSERT_TRUE(waitUntil([&] { return !server.log().withPath(path).empty(); }));
    const auto sent = server.log().withPath(path);
    ASSERT_EQ(sent.size(), 1u);
    const Json body = Json::parse(sent[0].body.toStdString());
    ASSERT_EQ(body["events"].size(), 20u);
    // Index 19 is the new probe, which follows the 19 restored ones.
    EXPECT_EQ(body["events"][19]["elapsedMs"], 0);
    EXPECT_EQ(body["events"][19]["mediaKind"], "video");
    // The server logs the request before the client has handled the answer, and the key goes only
    // after a successful send, so this needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !preferences.contains(key); }));
}

}  // namespace
}  // namespace corvena::apitest
