// The account's call controller: how it applies call maps, and its server
// operations against the local server with timers fired by hand.
#include "core/calls/call_controller.h"

#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/calls/meeting_values.h"
#include "core/storage/preferences_store.h"
#include "support/api_test_support.h"
#include "support/call_server_fixture.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using calls::CallController;
using std::chrono::milliseconds;

const QString kCallA = QStringLiteral("0b0e5a7c-1111-4a2b-8c3d-000000000001");
const QString kCallB = QStringLiteral("0b0e5a7c-2222-4a2b-8c3d-000000000002");

// Builds the small call map that most tests feed to the controller. extra is merged last, so a key
// it shares with the base map wins.
Json callMap(const QString& id, const char* status, int revision, Json extra = Json::object()) {
    Json map = {{"callId", id.toStdString()}, {"status", status}, {"revision", revision}};
    map.update(extra);
    return map;
}

// --- Applying maps, without a server ---------------------------------------------------

class CallStateTest : public ::testing::Test {
protected:
    // The order of these members matters: the preferences path comes from folder, and the
    // controller is built from preferences and timers. Destruction runs the other way, so the
    // controller goes first.
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // The empty client pointer leaves the controller without a server. "me" is the account's own
    // id, "space" ends the key of the remembered meeting, and the function returning 7 adds 7 ms
    // to the signal debounce.
    CallController controller{
        std::weak_ptr<api::RuvexApiClient>(), QStringLiteral("me"), preferences,
        calls::CallControllerOptions{QStringLiteral("space"), timers, [] { return 7U; }}};
};

TEST_F(CallStateTest, RevisionsAndIdentity) {
    // Revisions are compared just within one call. With 4 held, a 3 is dropped and the status
    // stays "ringing", while a second 4 is applied. A different call id replaces the held call
    // even when going from 9 down to 1.
    const struct {
        const char* name;
        Json first;
        Json second;
        int expectedRevision;
        const char* expectedStatus;
    } cases[] = {
        {"a lower revision is ignored", callMap(kCallA, "ringing", 4), callMap(kCallA, "accepted", 3), 4,
         "ringing"},
        {"an equal revision is applied", callMap(kCallA, "ringing", 4), callMap(kCallA, "accepted", 4), 4,
         "accepted"},
        {"another call wins whatever its revision", callMap(kCallA, "accepted", 9),
         callMap(kCallB, "ringing", 1), 1, "ringing"},
        {"a missing revision counts as 0", callMap(kCallA, "ringing", 0),
         Json{{"callId", kCallA.toStdString()}, {"status", "accepted"}}, 0, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.apply(c.first);
        controller.apply(c.second);
        ASSERT_TRUE(controller.call());
        EXPECT_EQ(controller.call()->value("revision", 0), c.expectedRevision);
        EXPECT_EQ(controller.call()->value("status", std::string()), c.expectedStatus);
        // Empties the controller for the next case. clear leaves a running call alone, so a call
        // with another id, already ended, first takes its place; being another call, it wins
        // despite its revision 0.
        controller.apply(callMap(QStringLiteral("ffffffff-0000-4000-8000-00000000000f"), "ended", 0));
        controller.clear();
    }
}

TEST_F(CallStateTest, NewCallResetsDeviceFlagsAndDefaultsRead) {
    // The map names no kind, so audio is the default. The calleeId equals the controller's own
    // account id, which makes the call incoming.
    controller.apply(callMap(kCallA, "ringing", 1, Json{{"calleeId", "me"}}));
    EXPECT_EQ(controller.kind(), QStringLiteral("audio"));
    EXPECT_TRUE(controller.incoming());
    controller.hideOnThisDevice();
    EXPECT_TRUE(controller.hiddenOnThisDevice());
    controller.apply(callMap(kCallA, "accepted", 2));
    EXPECT_TRUE(controller.hiddenOnThisDevice()) << "the same call keeps the flag";
    // A new call id drops the flag set for the first call. This map has no calleeId, so the call
    // does not count as incoming either.
    controller.apply(callMap(kCallB, "ringing", 1, Json{{"kind", "video"}}));
    EXPECT_FALSE(controller.hiddenOnThisDevice());
    EXPECT_EQ(controller.kind(), QStringLiteral("video"));
    EXPECT_FALSE(controller.incoming());
}

TEST_F(CallStateTest, HeartbeatRunsExactlyWhileActiveAndClearOnlyAfterTheEnd) {
    EXPECT_FALSE(controller.heartbeatRunning());
    controller.apply(callMap(kCallA, "ringing", 1));
    EXPECT_TRUE(controller.heartbeatRunning());
    // Asserted, because front() on an empty list would be undefined.
    ASSERT_EQ(timers->live().size(), 1U);
    EXPECT_EQ(timers->live().front()->delay, milliseconds(15'000));
    EXPECT_TRUE(timers->live().front()->repeating);
    controller.clear();
    EXPECT_TRUE(controller.call()) << "clear leaves a running call";
    // Revision 2 follows 1, so the end is applied; it stops the heartbeat and lets the next clear
    // succeed.
    controller.apply(callMap(kCallA, "ended", 2));
    EXPECT_FALSE(controller.heartbeatRunning());
    controller.clear();
    EXPECT_FALSE(controller.call());
}

TEST_F(CallStateTest, MeetingSignalsAreDebouncedIntoOneRefresh) {
    controller.apply(callMap(kCallA, "accepted", 1, Json{{"scope", "group"}}));
    // The active call already has its heartbeat timer, so the debounce timer is counted on top of
    // that.
    const auto before = timers->live().size();
    for (int i = 0; i < 3; ++i) {
        controller.signal();
    }
    EXPECT_EQ(controller.signalCount(), 3);
    ASSERT_EQ(timers->live().size(), before + 1) << "one debounce timer for the burst";
    // 160 ms plus the 7 that the fixture's function returns.
    EXPECT_EQ(timers->live().back()->delay, milliseconds(160 + 7));
    EXPECT_TRUE(controller.signalPending());
    // Timers run when the test fires them, so no real time passes. The controller has no client
    // here, so what is checked is that the pending flag falls.
    ManualTimers::fire(timers->live().back());
    EXPECT_FALSE(controller.signalPending());
}

TEST_F(CallStateTest, AnEndedMeetingThatWasJoinedTellsTheUser) {
    // Stands in for an earlier join on this device: the stored call id is what ties the user to
    // this meeting. When that meeting ends, the notice appears and the stored id is forgotten.
    ASSERT_TRUE(preferences.set("meeting_resume_v1:space", Json(kCallA.toStdString())));
    controller.apply(callMap(kCallA, "accepted", 1, Json{{"scope", "group"}}));
    controller.apply(callMap(kCallA, "ended", 2, Json{{"scope", "group"}}));
    EXPECT_EQ(controller.meetingNotice(), QStringLiteral("会议已结束，或你已不在会议中"));
    EXPECT_FALSE(controller.rememberedMeeting());
}

TEST_F(CallStateTest, ReconcilingWithAMeetingWithoutSelfEndsIt) {
    controller.apply(callMap(kCallA, "accepted", 3, Json{{"scope", "group"}, {"chatId", "g"}}));
    // The listed map has the same id and revision and still says accepted, but it has no "self"
    // entry, so the meeting ends on this device. The revision goes from 3 to 4, which makes a late
    // map with revision 3 too old to bring the meeting back.
    controller.reconcileGroupMeeting(QStringLiteral("g"),
                                     callMap(kCallA, "accepted", 3, Json{{"scope", "group"}}));
    EXPECT_FALSE(controller.active());
    EXPECT_EQ(controller.call()->value("revision", 0), 4);
}

TEST_F(CallStateTest, ARevisionAtTheTopOfTheRangeStillEnds) {
    // Ending a call here normally adds one to its revision, as 41 becomes 42. At 2^63 - 1 there is
    // no room to add, so the value stays and must not overflow. 2^63 does not fit a signed 64-bit
    // integer and is read as no revision, that is 0, so the end gets 1.
    const struct {
        const char* name;
        Json revision;
        std::int64_t ended;
    } cases[] = {
        {"2^63 - 1", Json(std::numeric_limits<std::int64_t>::max()),
         std::numeric_limits<std::int64_t>::max()},
        {"past 2^63 - 1 reads as none", Json(std::uint64_t(1) << 63), 1},
        {"an ordinary one steps", Json(41), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.apply(Json{{"callId", kCallA.toStdString()},
                              {"status", "accepted"},
                              {"revision", c.revision},
                              {"scope", "group"},
                              {"chatId", "g"}});
        ASSERT_TRUE(controller.active());
        // The revision 3 in this map plays no part: the ended revision is worked out from the one
        // the controller holds.
        controller.reconcileGroupMeeting(QStringLiteral("g"),
                                         callMap(kCallA, "accepted", 3, Json{{"scope", "group"}}));
        EXPECT_FALSE(controller.active());
        EXPECT_FALSE(controller.heartbeatRunning());
        // The type of the default decides the type read, so it is 64 bits wide to carry 2^63 - 1.
        // No case expects -1, so a missing revision would show.
        EXPECT_EQ(controller.call()->value("revision", std::int64_t(-1)), c.ended);
        controller.clear();
    }
}

TEST_F(CallStateTest, MeetingFiguresPastTheirRangeHoldAtItsEnd) {
    // Figures outside the int range must stop at its nearest end and not wrap. 2^32 + 2 is the
    // telling case, since keeping just the low 32 bits would give a believable 2. A fraction is
    // cut toward zero, 2.9 to 2, and a missing participantCount reads as 1.
    const struct {
        const char* name;
        Json figures;
        int streams;
        int participants;
    } cases[] = {
        {"plain", Json{{"maxActiveVideoStreams", 6}, {"participantCount", 4}}, 6, 4},
        {"1e19 streams, 2^31 people",
         Json{{"maxActiveVideoStreams", 1e19}, {"participantCount", 2147483648LL}},
         std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {"2^64 - 1 streams", Json{{"maxActiveVideoStreams", std::numeric_limits<std::uint64_t>::max()}},
         std::numeric_limits<int>::max(), 1},
        {"2^32 + 2 streams", Json{{"maxActiveVideoStreams", 4294967298LL}}, std::numeric_limits<int>::max(),
         1},
        {"-1e19 streams", Json{{"maxActiveVideoStreams", -1e19}}, std::numeric_limits<int>::min(), 1},
        {"2.9 streams", Json{{"maxActiveVideoStreams", 2.9}}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json call = callMap(kCallA, "accepted", 1, Json{{"scope", "group"}});
        call.update(c.figures);
        controller.apply(call);
        EXPECT_EQ(calls::meeting::maxActiveVideoStreams(controller), c.streams);
        EXPECT_EQ(calls::meeting::participantCount(controller), c.participants);
        // Revision 2 is above the 1 just applied, so this end is accepted and clear can then empty
        // the controller for the next case.
        controller.apply(callMap(kCallA, "ended", 2));
        controller.clear();
    }
}

// --- Against the local server ----------------------------------------------------------

// @tester and @ann, friends with a direct chat; each with a controller.
class CallServerTest : public CallServerFixture {
protected:
    // Counts logged requests by method and by the end of the path, so "/v1/calls" does not match a
    // call's own "/action" or "/heartbeat". The count covers everything since the log was last
    // cleared, from both controllers.
    int requestsTo(const QString& pathEnd, const QByteArray& method = "POST") const {
        int count = 0;
        for (const auto& record : server->log().all()) {
            count += record.method == method && record.path.endsWith(pathEnd) ? 1 : 0;
        }
        return count;
    }

    // Finds a waiting one-shot timer by its delay, or returns null. Repeating timers are left out
    // because the heartbeat has the same 15 seconds as the last hang-up retry and would be
    // mistaken for it.
    std::shared_ptr<ManualTimers::Timer> liveTimer(milliseconds delay) const {
        for (const auto& timer : timers->live()) {
            if (timer->delay == delay && !timer->repeating) {
                return timer;
            }
        }
        return nullptr;
    }

    // Another name for the fixture's own timers, not a second set, so firing one here reaches the
    // controllers.
    std::shared_ptr<ManualTimers>& timers = callTimers;
};

TEST_F(CallServerTest, CallRingsIsAcceptedAndHungUpLeavingARecord) {
    // One call is followed from both ends. Each controller holds its own picture of it, and a
    // refresh brings in what the other side did.
    run(mine->start(chatId, QStringLiteral("video")));
    ASSERT_TRUE(mine->ringing());
    EXPECT_FALSE(mine->incoming());
    EXPECT_FALSE(mine->busy());

    run(theirs->refresh());  // what "call.changed" or "ready" sets off
    ASSERT_TRUE(theirs->ringing());
    EXPECT_TRUE(theirs->incoming());
    EXPECT_EQ(theirs->id(), mine->id());
    EXPECT_EQ(theirs->kind(), QStringLiteral("video"));
    EXPECT_EQ(theirs->peer().value("displayName", std::string()), "测试者");

    run(theirs->action(QStringLiteral("accept")));
    EXPECT_TRUE(theirs->accepted());
    EXPECT_TRUE(theirs->accepting());
    run(mine->refresh());
    EXPECT_TRUE(mine->accepted());

    // Nothing is returned to wait on, so the test watches the server's log for the report to
    // arrive.
    theirs->mediaConnected(*theirs->id());
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/connected")) == 1; }));

    run(mine->action(QStringLiteral("hangup")));
    EXPECT_FALSE(mine->active());
    EXPECT_FALSE(mine->heartbeatRunning());
    run(theirs->refresh());
    EXPECT_FALSE(theirs->active());
    const testserver::ServerChat* chat = server->state().chat(chatId);
    ASSERT_FALSE(chat->messages.empty());
    ASSERT_TRUE(chat->messages.back().call);
    EXPECT_EQ(chat->messages.back().call->outcome, QStringLiteral("completed"));
    // The record belongs to the caller, who here is also the one hanging up.
    EXPECT_EQ(chat->messages.back().senderId, me);
}

TEST_F(CallServerTest, RejectAndCancelEndAtOnceAndALateAnswerStaysEnded) {
    for (const char* who : {"callee rejects", "caller cancels"}) {
        SCOPED_TRACE(who);
        // Compares the text; comparing the two character pointers would prove nothing.
        const bool rejecting = QLatin1String(who) == u"callee rejects";
        run(mine->start(chatId, QStringLiteral("audio")));
        run(theirs->refresh());
        CallController& actor = rejecting ? *theirs : *mine;
        // A copy taken while the call still rings. It has to be made before the action, because
        // afterwards the controller no longer holds this state.
        const Json ringingMap = *actor.call();
        run(actor.action(rejecting ? QStringLiteral("reject") : QStringLiteral("cancel")));
        EXPECT_FALSE(actor.active());
        actor.apply(ringingMap);  // a heartbeat answer that was on its way
        EXPECT_FALSE(actor.active());
        // Both sides refresh before the next round, so each begins without a call and the last
        // message in the chat is this round's record.
        run(mine->refresh());
        run(theirs->refresh());
        EXPECT_FALSE(mine->active());
        EXPECT_FALSE(theirs->active());
        EXPECT_EQ(server->state().chat(chatId)->messages.back().call->outcome,
                  rejecting ? QStringLiteral("rejected") : QStringLiteral("cancelled"));
    }
}

TEST_F(CallServerTest, StartWhileAnotherChatsCallRunsIsRefused) {
    const QString other = server->state().addUser(QStringLiteral("bo"), QStringLiteral("波")).id;
    server->state().setFollowing(me, other, true);
    server->state().setFollowing(other, me, true);
    const QString otherChat = server->state().addChat(QStringLiteral("direct"), QString(), {me, other}).id;
    run(mine->start(chatId, QStringLiteral("audio")));

    // The refusal carries status 409, yet the request count at the end is one for three starts:
    // this one is turned down on the device and never reaches the server.
    const auto refused = failureOf<api::ApiException>(mine->start(otherChat, QStringLiteral("audio")));
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.message(), QStringLiteral("请先离开当前会议或结束通话"));

    // Starting again in the chat whose call is running makes no second call, even with another
    // kind. It asks for the running call to be shown, which this counter records.
    const int shown = mine->showRequests();
    run(mine->start(chatId, QStringLiteral("video")));
    EXPECT_EQ(mine->showRequests(), shown + 1) << "the running call comes forward";
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/calls")), 1);
}

TEST_F(CallServerTest, AStartThatReachedTheServerButLostItsAnswerIsReadBack) {
    // The rule is used once, so just the POST that creates the call loses its connection, and the
    // GET that follows gets a normal answer.
    FaultRule drop;
    drop.method = "POST";
    drop.pathPattern = QStringLiteral("/v1/calls");
    drop.uses = 1;
    drop.dropConnection = true;
    server->addFault(drop);
    run(mine->start(chatId, QStringLiteral("audio")));
    ASSERT_TRUE(mine->ringing());
    // The id is known without the lost answer, so the controller can ask for exactly this call and
    // need not start another.
    EXPECT_EQ(requestsTo(*mine->id(), "GET"), 1) << "read back under the same id";
    run(theirs->refresh());
    EXPECT_EQ(theirs->id(), mine->id()) << "one call, not two";
}

TEST_F(CallServerTest, HeartbeatFailures) {
    run(mine->start(chatId, QStringLiteral("audio")));
    const QString heartbeat = QStringLiteral("/v1/calls/") + *mine->id() + QStringLiteral("/heartbeat");

    // With a call held, refresh goes through the heartbeat request. A 500 says nothing about the
    // call itself, so the call keeps ringing and a message about restoring the connection is shown
    // until a refresh succeeds.
    server->addFault(answer(heartbeat, 500, R"({"message":"boom"})"));
    run(mine->refresh());
    EXPECT_EQ(mine->error(), QStringLiteral("正在恢复通话连接…"));
    EXPECT_TRUE(mine->ringing());
    server->clearFaults();
    run(mine->refresh());
    EXPECT_FALSE(mine->error());

    // A 404 is different: it means the call is gone, so the controller ends it and stops the
    // heartbeat.
    server->addFault(answer(heartbeat, 404, R"({"message":"gone"})"));
    run(mine->refresh());
    EXPECT_FALSE(mine->active()) << "a call the server no longer knows ends";
    EXPECT_FALSE(mine->heartbeatRunning());
}

TEST_F(CallServerTest, AFailedHangUpIsRetriedAfter2And5And15Seconds) {
    // With 2 refusals, the first try and the retry after 2 s fail and the one after 5 s goes
    // through: 3 sends and no report. With 4 refusals, the retry after 15 s fails too, so 4 sends
    // end in hangupFailed.
    const struct {
        const char* name;
        int refusals;  // the first hang-up and the retries refused before one goes through
        int expectedSends;
        bool reported;
    } cases[] = {
        {"the second retry goes through", 2, 3, false},
        {"every try fails", 4, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(mine->start(chatId, QStringLiteral("audio")));
        const QString callId = *mine->id();
        FaultRule refuse = answer(QStringLiteral("/v1/calls/") + callId + QStringLiteral("/action"), 503,
                                  R"({"message":"busy"})");
        // Sets how many tries the server turns away before it answers normally again.
        refuse.uses = c.refusals;
        server->addFault(refuse);
        std::vector<QString> failed;
        const auto connection = QObject::connect(mine.get(), &CallController::hangupFailed,
                                                 [&](const QString& id) { failed.push_back(id); });
        // Cleared so that the action requests of this round are counted from one; the round before
        // left its own in the log.
        server->log().clear();
        run(mine->action(QStringLiteral("hangup")));
        EXPECT_FALSE(mine->active()) << "ended on this device at once";
        EXPECT_FALSE(mine->error());
        const milliseconds delays[] = {milliseconds(2'000), milliseconds(5'000), milliseconds(15'000)};
        // Each failed try arms the next wait; the last one reports instead.
        const auto settled = [&](int sent) {
            const bool last = sent == c.expectedSends;
            return requestsTo(QStringLiteral("/action")) == sent &&
                   (last ? !mine->busy() && (!c.reported || !failed.empty())
                         : liveTimer(delays[sent - 1]) != nullptr);
        };
        ASSERT_TRUE(waitUntil([&] { return settled(1); }));
        for (int sent = 1; sent < c.expectedSends; ++sent) {
            // After try 1 this is the 2 s timer, after try 2 the 5 s one and after try 3 the 15 s
            // one.
            ManualTimers::fire(liveTimer(delays[sent - 1]));
            ASSERT_TRUE(waitUntil([&] { return settled(sent + 1); })) << "try " << sent + 1;
        }
        // Lets anything still queued run first, so that the checks for no timer and no further
        // request mean something.
        testing::settleQueuedCalls();
        for (const milliseconds delay : delays) {
            EXPECT_FALSE(liveTimer(delay)) << "nothing more after the last try";
        }
        EXPECT_EQ(requestsTo(QStringLiteral("/action")), c.expectedSends);
        EXPECT_EQ(failed, c.reported ? std::vector<QString>{callId} : std::vector<QString>{});
        server->clearFaults();
        run(theirs->refresh());
        EXPECT_EQ(theirs->active(), c.reported)
            << "the server still holds a call whose hang-up never arrived";
        if (theirs->active()) {
            // In the round where the hang-up never got through, the call still exists on the
            // server. The other side ends it, so the round does not leave a running call behind.
            run(theirs->action(QStringLiteral("hangup")));
            run(mine->refresh());
        }
        // The slot writes to failed, which dies with this round, so it must not stay connected to
        // a controller that lives on.
        QObject::disconnect(connection);
    }
}

TEST_F(CallServerTest, TheRememberedMeetingIsOfferedOrForgotten) {
    const QString group = QStringLiteral("0b0e5a7c-3333-4a2b-8c3d-000000000003");
    // Plants the id of a meeting as if it had been joined earlier. Here the key ends in the
    // account's id, where the fixture without a server has "space".
    ASSERT_TRUE(stores.front()->set(("meeting_resume_v1:" + me).toStdString(), Json(group.toStdString())));
    const Json listed = {
        {"items", Json::array({callMap(
                      group, "accepted", 2,
                      Json{{"scope", "group"}, {"chatId", "g"}, {"self", Json{{"canSpeak", false}}}})})}};
    FaultRule listing =
        answer(QStringLiteral("/v1/calls/active"), 200, QByteArray::fromStdString(listed.dump()));
    // Used once: the first refresh sees the meeting in the list of active calls, and the second
    // gets the server's own list, which does not have it.
    listing.uses = 1;
    server->addFault(listing);
    run(mine->refresh());
    // Offered because the stored id is in the list, with a "self" entry for this account.
    ASSERT_TRUE(mine->resumableMeeting());
    EXPECT_EQ(mine->resumableMeeting()->value("callId", std::string()), group.toStdString());

    run(mine->refresh());  // the meeting is no longer listed
    EXPECT_FALSE(mine->resumableMeeting());
    EXPECT_FALSE(mine->rememberedMeeting());
    EXPECT_EQ(mine->meetingNotice(), QStringLiteral("上次会议已结束，或你的参会席位已失效"));
}

TEST_F(CallServerTest, DisposingDuringACallHangsUpOnce) {
    run(mine->start(chatId, QStringLiteral("audio")));
    run(theirs->refresh());
    run(theirs->action(QStringLiteral("accept")));
    int notified = 0;
    // Connected after the call is set up, so that just the notifications caused by dispose are
    // counted.
    QObject::connect(mine.get(), &CallController::changed, [&] { ++notified; });
    mine->dispose();
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(mine->active());
    // Two action requests in all: the other side's accept and the single hang-up sent by dispose.
    // It goes out in the background, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("/action")) == 2; }));
    run(theirs->refresh());
    EXPECT_FALSE(theirs->active());
    // A signal that comes after dispose must be dropped without even being counted.
    mine->signal();
    EXPECT_EQ(mine->signalCount(), 0) << "nothing after dispose";
}

}  // namespace
}  // namespace corvena::apitest
