// The realtime link against the test server's socket: the handshake, the
// frame rules that drop the link, duplicate event ids, 4401, back-off,
// suspension and disposal. Timers are fired by hand; the back-off draws the
// ceiling minus one, so each delay tells which ceiling was used.
#include "core/api/realtime/realtime_transport.h"

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using api::LocalRealtimeTransport;
using api::RealtimeStatus;
using testserver::RealtimeHub;
using namespace std::chrono_literals;

// Runs the transport over real sockets against the test server's hub, while time limits and
// retries wait on timers that the tests fire. A started transport asks a resolver for its origin,
// by default one that waits on the fixture's gate, then opens the socket, authenticates and
// becomes connected once it accepts the ready frame. The fixture records statuses, frames and
// back-off ceilings as they come, and the tests compare these lists with the hub's view of the
// links. The lists belong to the fixture and not to one transport, so tests with several rounds
// clear what they compare.
QCoro::Task<QUrl> originOnceDecided(std::shared_ptr<api::AsyncResult<QUrl>> gate) {
    auto waiting = api::AsyncResult<QUrl>::wait(std::move(gate));
    co_return co_await waiting;
}

// A text frame of exactly `length` UTF-16 units, padded with `pad`.
QString eventOfLength(qsizetype length, QChar pad = QLatin1Char('x')) {
    // Head and tail take 27 and 2 units, so length must be at least 29; a length of 131072 gets
    // 131043 units of padding.
    const QString head = QStringLiteral(R"({"type":"chat.read","pad":")");
    const QString tail = QStringLiteral(R"("})");
    return head + QString(length - head.size() - tail.size(), pad) + tail;
}

// A chat.read event whose "pad" member nests `depth` arrays.
QString eventNested(int depth) {
    // Depth 2 gives a pad of [[]], and depth must be at least 1 for valid JSON. It is built as
    // text, so the test needs no Json value of that depth. Depth 48000 makes 96027 units, which
    // stays under the frame limit.
    return QStringLiteral(R"({"type":"chat.read","pad":)") + QString(depth, QLatin1Char('[')) +
           QString(depth, QLatin1Char(']')) + QLatin1Char('}');
}

QString frameText(const Json& frame) {
    return QString::fromStdString(frame.dump());
}

class RealtimeTransportTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(true, true);
        userId = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
        token = server->state().createSession(userId).token;
        // Decided from the start, so most transports get their origin without delay. The suspend
        // and dispose tests put in an undecided gate to hold a transport at this stage.
        gate->setValue(QUrl(server->httpOrigin()));
    }

    // The transport's handlers write to the fixture's lists, so it is destroyed before the rest is
    // taken down.
    void TearDown() override {
        _transport.reset();
        ApiServerTest::TearDown();
    }

    RealtimeHub& hub() { return server->realtime(); }

    // A transport whose origin comes from `gate` (the HTTP origin unless replaced).
    LocalRealtimeTransport& makeTransport(std::optional<QString> tokenOverride = std::nullopt,
                                          LocalRealtimeTransport::OriginResolver resolver = {}) {
        api::RealtimeTransportOptions transportOptions;
        transportOptions.sslConfiguration = options().sslConfiguration;
        transportOptions.timers = timers;
        // Each planned retry adds one entry, so an empty list also shows that no retry was
        // planned. A ceiling of 2000 gives a delay of 1999 ms.
        transportOptions.random = [this](int ceiling) {
            ceilings.push_back(ceiling);
            return ceiling - 1;
        };
        if (!resolver) {
            // Reads the gate member when an origin is asked for, so replacing the gate also
            // affects a transport that already exists. The coroutine takes the pointer by value
            // and so keeps the gate it waits on alive.
            resolver = [this] { return originOnceDecided(gate); };
        }
        // The assignment destroys the previous transport, so a reference from an earlier
        // makeTransport is dead after this call.
        _transport = std::make_unique<LocalRealtimeTransport>(
            tokenOverride.value_or(token), std::move(resolver), userId, std::move(transportOptions));
        // Connected before start, so the connecting status is recorded as well.
        QObject::connect(_transport.get(), &api::RealtimeTransport::statusChanged,
                         [this](RealtimeStatus status) { statuses.push_back(status); });
        QObject::connect(_transport.get(), &api::RealtimeTransport::events,
                         [this](const Json& frame) { events.push_back(frame); });
        return *_transport;
    }

    LocalRealtimeTransport& connectedTransport() {
        auto& transport = makeTransport();
        transport.start();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(reaches(RealtimeStatus::connected));
        return transport;
    }

    RealtimeStatus currentStatus() const { return _transport->status(); }
    // Tests are subclasses and cannot reach the private pointer. After this call, currentStatus
    // and reaches must not be used until makeTransport has run again, since both dereference it.
    void releaseTransport() { _transport.reset(); }

    bool reaches(RealtimeStatus status) {
        return waitUntil([&] { return _transport->status() == status; });
    }

    // The link was dropped by the client and one retry waits, with the delay
    // of the first back-off step.
    void expectDroppedOnce() {
        // Callers must clear ceilings first, and the back-off must be at its start: a second retry
        // would add another entry, and a sequence already under way would show a higher ceiling
        // than 2000.
        EXPECT_TRUE(reaches(RealtimeStatus::reconnecting));
        // The hub learns of the close over the socket, possibly after the client has changed its
        // status, so this is waited for separately.
        EXPECT_TRUE(waitUntil([&] { return hub().openCount() == 0; }));
        EXPECT_EQ(ceilings, std::vector<int>{2000});
        const auto live = timers->live();
        // One timer means that the retry is waiting and that no ready timer was left behind.
        ASSERT_EQ(live.size(), 1U);
        EXPECT_EQ(live.front()->delay, 1999ms);
    }

    TestServer* server = nullptr;
    QString userId;
    QString token;
    std::shared_ptr<api::AsyncResult<QUrl>> gate = std::make_shared<api::AsyncResult<QUrl>>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<int> ceilings;
    std::vector<RealtimeStatus> statuses;
    std::vector<Json> events;

private:
    std::unique_ptr<LocalRealtimeTransport> _transport;
};

TEST_F(RealtimeTransportTest, AuthenticatesAndAcceptsReadyOverWsAndWss) {
    for (const Transport kind : {Transport::Http, Transport::Tls}) {
        SCOPED_TRACE(kind == Transport::Http ? "ws" : "wss");
        statuses.clear();
        events.clear();
        // The origin the client's probe finds healthy.
        const auto apiClient = client(originOf(*server, kind), token);
        // Takes the origin from the client's probe instead of the gate. In the second round this
        // also destroys the first transport, after the lists were cleared, so its end must not
        // show up as a status.
        auto& transport = makeTransport(std::nullopt, LocalRealtimeTransport::probingOrigins(apiClient));
        transport.start();
        ASSERT_TRUE(reaches(RealtimeStatus::connected));

        const RealtimeHub::Link& link = hub().links().back();
        EXPECT_EQ(link.path, QStringLiteral("/v1/realtime"));
        EXPECT_EQ(link.tls, kind == Transport::Tls);
        // The authenticate frame is the one message the client sends by itself.
        ASSERT_EQ(link.received.size(), 1U);
        EXPECT_EQ(link.received.front(),
                  (Json{{"type", "authenticate"}, {"accessToken", token.toStdString()}, {"stickers", true}}));
        EXPECT_EQ(statuses, (std::vector{RealtimeStatus::connecting, RealtimeStatus::connected}));
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events.front(),
                  (Json{{"type", "ready"}, {"userId", userId.toStdString()}, {"protocolVersion", 1}}));
        EXPECT_TRUE(timers->live().empty()) << "the ready timer ends with ready";
        EXPECT_EQ(api::toString(transport.status()), QStringLiteral("RealtimeStatus.connected"));
    }
}

TEST_F(RealtimeTransportTest, NoReadyWithinTheLimitDropsTheLinkAndRetries) {
    hub().setGreeting(RealtimeHub::Greeting::silent);
    auto& transport = makeTransport();
    transport.start();
    // Waits until the hub holds the authenticate frame, so the client has done its part and lacks
    // nothing but the answer.
    ASSERT_TRUE(waitUntil([&] { return !hub().links().empty() && !hub().links().back().received.empty(); }));
    ASSERT_EQ(transport.status(), RealtimeStatus::connecting);

    timers->fireOnly(LocalRealtimeTransport::readyTimeout);
    expectDroppedOnce();

    // Must come before the retry timer fires, or the second link would meet the same silence.
    hub().setGreeting(RealtimeHub::Greeting::ready);
    timers->fireOnly();
    ASSERT_TRUE(reaches(RealtimeStatus::connected));
    EXPECT_EQ(hub().connectionCount(), 2U);
    // The retry goes from reconnecting straight to connected; connecting is not reported a second
    // time.
    EXPECT_EQ(statuses, (std::vector{RealtimeStatus::connecting, RealtimeStatus::reconnecting,
                                     RealtimeStatus::connected}));
}

TEST_F(RealtimeTransportTest, WrongOrEarlyAnswersBeforeReadyDropTheLink) {
    // The version must be exactly the integer 1: a fraction such as 1.5 would pass if it were cut
    // to an integer, and "1" would pass if text were converted.
    const struct {
        const char* name;
        Json readyOverrides;       // applied to the hub's "ready"
        std::optional<Json> sent;  // sent instead of any answer
    } cases[] = {
        {"an event before ready", Json::object(), Json{{"type", "chat.read"}, {"eventId", "e1"}}},
        {"ready without a user id", Json::object(), Json{{"type", "ready"}, {"protocolVersion", 1}}},
        {"ready for another user", Json{{"userId", "someone-else"}}, std::nullopt},
        {"protocol version 2", Json{{"protocolVersion", 2}}, std::nullopt},
        {"protocol version as text", Json{{"protocolVersion", "1"}}, std::nullopt},
        {"protocol version as a fraction", Json{{"protocolVersion", 1.5}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        events.clear();
        ceilings.clear();
        // Set in each round, so an empty object takes away the overrides of the case before.
        hub().setReadyOverrides(c.readyOverrides);
        // With a frame of its own to send, the hub keeps silent, so that this frame is the first
        // one the client gets.
        hub().setGreeting(c.sent ? RealtimeHub::Greeting::silent : RealtimeHub::Greeting::ready);
        auto& transport = makeTransport();
        transport.start();
        if (c.sent) {
            // The round before ended with no open link, so one open link that has received
            // something is this round's, already authenticated.
            ASSERT_TRUE(
                waitUntil([&] { return hub().openCount() == 1 && !hub().links().back().received.empty(); }));
            hub().sendText(frameText(*c.sent));
        }
        expectDroppedOnce();
        EXPECT_EQ(statuses, (std::vector{RealtimeStatus::connecting, RealtimeStatus::reconnecting}));
        // A refused ready is not passed on as an event either.
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(RealtimeTransportTest, BadFramesAndLostLinksWhileConnectedDropAndReconnect) {
    // The same content as the ready that was accepted, so the fault lies in its being the second.
    const Json secondReady{{"type", "ready"}, {"userId", userId.toStdString()}, {"protocolVersion", 1}};
    const struct {
        const char* name;
        std::function<bool(RealtimeHub&)> act;
    } cases[] = {
        {"a frame over 131072 characters", [](RealtimeHub& h) { return h.sendText(eventOfLength(131073)); }},
        {"a wide frame over 131072 characters",
         [](RealtimeHub& h) { return h.sendText(eventOfLength(131073, QChar(0x6d88))); }},
        {"text that is not JSON", [](RealtimeHub& h) { return h.sendText(QStringLiteral("{not json")); }},
        // Under the frame limit, but reading or copying it would recurse that deep.
        {"an event nested 48000 levels deep", [](RealtimeHub& h) { return h.sendText(eventNested(48000)); }},
        {"a JSON array",
         [](RealtimeHub& h) { return h.sendText(QStringLiteral(R"([{"type":"chat.read"}])")); }},
        {"an object without a type",
         [](RealtimeHub& h) { return h.sendText(QStringLiteral(R"({"eventId":"e"})")); }},
        {"a type outside the eleven",
         [](RealtimeHub& h) { return h.sendEvent(QStringLiteral("message.edited"), {}); }},
        {"a second ready", [&](RealtimeHub& h) { return h.sendText(frameText(secondReady)); }},
        {"an empty event id",
         [](RealtimeHub& h) { return h.sendEvent(QStringLiteral("chat.read"), QString()); }},
        {"an event id of 129 characters",
         [](RealtimeHub& h) {
             return h.sendEvent(QStringLiteral("chat.read"), QString(129, QLatin1Char('i')));
         }},
        {"an event id that is a number",
         [](RealtimeHub& h) { return h.sendText(QStringLiteral(R"({"type":"chat.read","eventId":7})")); }},
        {"a binary frame", [](RealtimeHub& h) { return h.sendBinary(R"({"type":"chat.read"})"); }},
        {"a dropped connection", [](RealtimeHub& h) { return h.drop(); }},
        {"a normal close", [](RealtimeHub& h) { return h.close(1000); }},
        {"a close with another code", [](RealtimeHub& h) { return h.close(4000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ceilings.clear();
        statuses.clear();
        auto& transport = connectedTransport();
        // Taken after connecting, so the check below counts the retry's link alone.
        const std::size_t before = hub().connectionCount();
        ASSERT_TRUE(c.act(hub()));
        expectDroppedOnce();
        EXPECT_EQ(events.size(), 1U) << "only the ready frame was delivered";
        events.clear();

        // The timer left by expectDroppedOnce is the retry; firing it must bring the transport
        // back after each kind of fault.
        timers->fireOnly();
        ASSERT_TRUE(reaches(RealtimeStatus::connected));
        EXPECT_EQ(hub().connectionCount(), before + 1);
        EXPECT_EQ(statuses, (std::vector{RealtimeStatus::connecting, RealtimeStatus::connected,
                                         RealtimeStatus::reconnecting, RealtimeStatus::connected}));
        // Closes this round's link. If it stayed open, the next round would wait in vain for the
        // hub's open count to reach 0.
        transport.dispose();
        // Cleared here and not at the top, because connectedTransport already adds the next
        // round's ready frame.
        events.clear();
    }
}

TEST_F(RealtimeTransportTest, EveryEventTypeAndTheLimitsThemselvesAreDelivered) {
    auto& transport = connectedTransport();
    std::vector<QString> sent;
    for (const QString& type : LocalRealtimeTransport::eventTypes()) {
        sent.push_back(
            frameText(Json{{"type", type.toStdString()}, {"eventId", ("id-" + type).toStdString()}}));
    }
    sent.push_back(eventOfLength(131072));
    // The limit counts UTF-16 units and not bytes: this frame has 131072 units but takes 393158
    // bytes in UTF-8.
    sent.push_back(eventOfLength(131072, QChar(0x6d88)));  // three bytes each on the wire
    // 128 characters is the longest id accepted, and the null id in the next frame is treated like
    // a missing one.
    sent.push_back(frameText(Json{{"type", "chat.read"}, {"eventId", std::string(128, 'i')}}));
    sent.push_back(frameText(Json{{"type", "chat.read"}, {"eventId", nullptr}}));
    sent.push_back(eventNested(200));
    sent.push_back(frameText(Json{{"type", "chat.read"}, {"chatId", "c1"}}));
    sent.push_back(frameText(Json{{"type", "chat.read"}, {"chatId", "c1"}}));  // no id: never a duplicate
    for (const QString& text : sent) {
        ASSERT_TRUE(hub().sendText(text));
    }
    // One more than was sent, for the ready frame at index 0; the comparison below skips it for
    // the same reason.
    ASSERT_TRUE(waitUntil([&] { return events.size() == sent.size() + 1; }));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Text is compared with text, so the order of members has to survive parsing as well as
        // their values.
        EXPECT_EQ(frameText(events[i + 1]), sent[i]);
    }
    // Still on the first link, so none of these frames caused a drop that a reconnect then covered
    // up.
    EXPECT_EQ(transport.status(), RealtimeStatus::connected);
    EXPECT_EQ(hub().connectionCount(), 1U);
}

TEST_F(RealtimeTransportTest, RepeatedEventIdsAreDroppedOverTheLastWindowAndAcrossReconnects) {
    connectedTransport();
    std::vector<std::string> delivered;
    auto send = [&](const QString& id) { ASSERT_TRUE(hub().sendEvent(QStringLiteral("chat.read"), id)); };
    // Sends the ids, then a fresh marker, and returns the ids delivered before the marker.
    int markers = 0;
    auto exchange = [&](const std::vector<QString>& ids) {
        events.clear();
        for (const QString& id : ids) {
            send(id);
        }
        const QString marker = QStringLiteral("marker-%1").arg(++markers);
        send(marker);
        // Frames on one link arrive in order, so once the marker is here a missing id was dropped
        // and is not just late. The markers are numbered because a repeated one would itself be
        // dropped.
        EXPECT_TRUE(
            waitUntil([&] { return !events.empty() && events.back()["eventId"] == marker.toStdString(); }));
        std::vector<QString> got;
        // Stops before the marker. Written as i + 1 because size() - 1 would wrap round to a huge
        // number on an empty list.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            got.push_back(QString::fromStdString(events[i]["eventId"].get<std::string>()));
        }
        return got;
    };
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    EXPECT_EQ(exchange({a, b, a, b}), (std::vector{a, b}));
    EXPECT_EQ(currentStatus(), RealtimeStatus::connected);

    // The ids outlive the link.
    ASSERT_TRUE(hub().drop());
    ASSERT_TRUE(reaches(RealtimeStatus::reconnecting));
    timers->fireOnly();
    ASSERT_TRUE(reaches(RealtimeStatus::connected));
    // The new link gets an id that was delivered on the old one.
    EXPECT_TRUE(exchange({a}).empty());

    // a, b, marker-1 and marker-2 are remembered; 4092 more ids and marker-3
    // push out a alone, so b is still a duplicate and a is new again.
    std::vector<QString> fresh;
    // 4 remembered ids, 4092 fresh ones and marker-3 make 4097, one more than the window of 4096.
    // Although a was sent again twice, it is still the first to go, so a repeat does not renew an
    // id's place.
    for (int i = 0; i < 4092; ++i) {
        fresh.push_back(QStringLiteral("fresh-%1").arg(i));
    }
    EXPECT_EQ(exchange(fresh).size(), fresh.size());
    // The order matters: b is tested while it is the oldest id remembered. Sending a first would
    // add it again and push b out, and then both would be delivered.
    EXPECT_EQ(exchange({b, a}), std::vector{a});
}

TEST_F(RealtimeTransportTest, UnauthorisedCloseEndsTheTransportForGood) {
    const struct {
        const char* name;
        RealtimeHub::Greeting greeting;
        bool wrongToken;
        bool closeAfterReady;
    } cases[] = {
        {"the server refuses the session", RealtimeHub::Greeting::refuse, false, false},
        {"the token has no session", RealtimeHub::Greeting::ready, true, false},
        {"closed with 4401 while connected", RealtimeHub::Greeting::ready, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub().setGreeting(c.greeting);
        auto& transport =
            makeTransport(c.wrongToken ? std::optional(QStringLiteral("expired")) : std::nullopt);
        transport.start();
        // The other two cases are refused before ready, so they never pass through connected.
        if (c.closeAfterReady) {
            ASSERT_TRUE(reaches(RealtimeStatus::connected));
            ASSERT_TRUE(hub().close(RealtimeHub::kUnauthorizedCloseCode));
        }
        ASSERT_TRUE(reaches(RealtimeStatus::unauthorized));
        EXPECT_TRUE(timers->live().empty()) << "no further attempt";
        // No back-off was drawn, so the transport did not plan a retry and then cancel it.
        EXPECT_TRUE(ceilings.empty());

        const std::size_t links = hub().connectionCount();
        // reconnect revives a suspended transport, but neither it nor start may revive one that
        // ended as unauthorized.
        transport.reconnect();
        transport.start();
        EXPECT_EQ(transport.status(), RealtimeStatus::unauthorized);
        EXPECT_TRUE(timers->live().empty());
        EXPECT_EQ(hub().connectionCount(), links);
    }
}

TEST_F(RealtimeTransportTest, RetriesBackOffUpToThirtySecondsAndReadyResetsTheSequence) {
    bool reachable = false;
    auto& transport = makeTransport(std::nullopt, [&]() -> QCoro::Task<QUrl> {
        if (!reachable) {
            // The lambda has no co_await or co_return, so it is an ordinary function and this
            // throws out of the call itself, not out of a task. The transport has to treat that as
            // a failed attempt as well. It fails at once, so the loop below needs no waiting.
            throw api::ApiTransportException(QStringLiteral("所有接口暂时不可用"));
        }
        return originOnceDecided(gate);
    });
    transport.start();
    for (int i = 0; i < 5; ++i) {
        timers->fireOnly();
    }
    // The start and five retries make six draws. The ceiling doubles from 2000 to 16000, and the
    // next step of 32000 is held at 30000.
    EXPECT_EQ(ceilings, (std::vector{2000, 4000, 8000, 16000, 30000, 30000}));
    ASSERT_EQ(timers->live().size(), 1U);
    EXPECT_EQ(timers->live().front()->delay, 29999ms);
    // Six failed attempts report reconnecting once, since a status that stays the same is not
    // repeated.
    EXPECT_EQ(statuses, (std::vector{RealtimeStatus::connecting, RealtimeStatus::reconnecting}));

    // reconnect starts over at once.
    ceilings.clear();
    // Tries again without waiting for the timer. The origin still fails, so the new draw shows the
    // first ceiling.
    transport.reconnect();
    EXPECT_EQ(ceilings, std::vector{2000});
    EXPECT_EQ(statuses.back(), RealtimeStatus::reconnecting);

    // So does an accepted ready.
    timers->fireOnly();
    // The retry just before this still failed, which moved the back-off past its first step. The
    // 2000 at the end can therefore only come from the reset by ready.
    reachable = true;
    timers->fireOnly();
    ASSERT_TRUE(reaches(RealtimeStatus::connected));
    ceilings.clear();
    ASSERT_TRUE(hub().drop());
    ASSERT_TRUE(reaches(RealtimeStatus::reconnecting));
    EXPECT_EQ(ceilings, std::vector{2000});
}

TEST_F(RealtimeTransportTest, SuspendStopsEveryAttemptUntilReconnect) {
    // Suspended while connected, while waiting to retry, and while the origin
    // is still being resolved (its late answer must change nothing).
    auto& transport = connectedTransport();
    transport.suspend();
    EXPECT_EQ(transport.status(), RealtimeStatus::stopped);
    EXPECT_TRUE(waitUntil([&] { return hub().openCount() == 0; }));
    // The closing of its own link must not be taken for a lost one, which would plan a retry.
    EXPECT_TRUE(timers->live().empty());

    transport.reconnect();
    ASSERT_TRUE(reaches(RealtimeStatus::connected));
    ASSERT_TRUE(hub().drop());
    ASSERT_TRUE(reaches(RealtimeStatus::reconnecting));
    // Now a retry timer is waiting, and suspend has to cancel it.
    transport.suspend();
    EXPECT_EQ(transport.status(), RealtimeStatus::stopped);
    EXPECT_TRUE(timers->live().empty());

    // An undecided gate, picked up by the existing resolver, holds the next attempt before any
    // socket is opened.
    gate = std::make_shared<api::AsyncResult<QUrl>>();
    transport.reconnect();
    EXPECT_EQ(transport.status(), RealtimeStatus::connecting) << "after reconnect the count starts over";
    transport.suspend();
    // The answer arrives after the suspend. The attempt that was waiting for it must see that it
    // is out of date and end there.
    gate->setValue(QUrl(server->httpOrigin()));
    EXPECT_EQ(transport.status(), RealtimeStatus::stopped);
    EXPECT_TRUE(timers->live().empty()) << "no link was opened";
    // The first link and the one after the first reconnect; the third attempt got no further than
    // the resolver.
    EXPECT_EQ(hub().connectionCount(), 2U);
    EXPECT_EQ(
        statuses,
        (std::vector{RealtimeStatus::connecting, RealtimeStatus::connected, RealtimeStatus::stopped,
                     RealtimeStatus::connecting, RealtimeStatus::connected, RealtimeStatus::reconnecting,
                     RealtimeStatus::stopped, RealtimeStatus::connecting, RealtimeStatus::stopped}));

    // suspend before start keeps start from connecting.
    auto& fresh = makeTransport();
    // The gate is already decided here, so start would go on to connect if suspend had not come
    // first.
    fresh.suspend();
    fresh.start();
    EXPECT_EQ(fresh.status(), RealtimeStatus::stopped);
}

TEST_F(RealtimeTransportTest, NothingIsHeardAfterDispose) {
    auto& transport = connectedTransport();
    // The sum of both lists catches a late status as well as a late frame, including a status
    // reported by dispose itself.
    const std::size_t heard = statuses.size() + events.size();
    transport.dispose();
    // Dispose still closes the socket, though it reports nothing.
    EXPECT_TRUE(waitUntil([&] { return hub().openCount() == 0; }));
    transport.start();
    transport.reconnect();
    transport.suspend();
    EXPECT_EQ(statuses.size() + events.size(), heard);
    EXPECT_TRUE(timers->live().empty());

    // Disposed, or deleted outright, while the origin is being resolved.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "deleted" : "disposed");
        // A fresh gate for each round, so that start stops while waiting for the origin.
        gate = std::make_shared<api::AsyncResult<QUrl>>();
        statuses.clear();
        auto& pending = makeTransport();
        pending.start();
        EXPECT_EQ(statuses, std::vector{RealtimeStatus::connecting});
        if (destroy) {
            // From here pending refers to a deleted object, so the checks below use the fixture's
            // lists and timers alone.
            releaseTransport();
        } else {
            pending.dispose();
        }
        // Wakes the attempt that was waiting. Its transport is disposed or already deleted by now,
        // so it has to find that out before it touches any member.
        gate->setValue(QUrl(server->httpOrigin()));
        EXPECT_EQ(statuses, std::vector{RealtimeStatus::connecting});
        EXPECT_TRUE(timers->live().empty());
    }
    // The link from the start of the test is the only one; neither pending transport opened
    // another.
    EXPECT_EQ(hub().connectionCount(), 1U);
}

}  // namespace
}  // namespace corvena::apitest
