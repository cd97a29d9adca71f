/*
 * Sets fixed meeting quotas for the handles tester and chenyu, leaving other users untouched; the
 * users have to be in the state before this runs.
 */
#include "demo_me.h"

#include "test_server.h"

namespace corvena::testserver {

void seedDemoMeetingQuotas(TestServer& server) {
    ServerState& state = server.state();
    for (const ServerUser& user : state.users()) {
        if (user.handle == QLatin1String("tester")) {
            state.setMeetingQuota(user.id, {36000, 3600, 9240, 12800});
        } else if (user.handle == QLatin1String("chenyu")) {
            state.setMeetingQuota(user.id, {36000, 0, 33000, 300});
        }
    }
}

}  // namespace corvena::testserver
