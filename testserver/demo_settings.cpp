/*
 * Adds two extra login sessions, an Android phone and a web browser, for one user of the test
 * server. For each one the state first creates a session, and that session's token then says where
 * the descriptive fields go.
 */
#include "demo_settings.h"

#include <QDateTime>

#include "test_server.h"

namespace corvena::testserver {

namespace {

// Counts back from the current UTC time, so the ISO text ends in Z. The LL keeps the
// multiplication in 64 bits.
std::string hoursAgo(int hours) {
    return QDateTime::currentDateTimeUtc().addSecs(-3600LL * hours).toString(Qt::ISODate).toStdString();
}

}  // namespace

void seedDemoLoginDevices(TestServer& server, const QString& userId) {
    ServerState& state = server.state();
    const ServerSession& phone = state.createSession(userId);
    state.describeSession(phone.token, {{"device_label", "小米 14"},
                                        {"platform", "android"},
                                        {"app_version", "2.3.0"},
                                        {"os_version", "Android 14"},
                                        {"ip_address", "10.20.0.17"},
                                        {"ip_location", "杭州"},
                                        {"last_seen_at", hoursAgo(3)},
                                        {"created_at", hoursAgo(200)}});
    const ServerSession& web = state.createSession(userId);
    // Each session is older than its last use, here 400 hours against 49.
    state.describeSession(web.token, {{"platform", "web"},
                                      {"os_version", "macOS 14"},
                                      {"ip_address", "10.20.3.5"},
                                      {"ip_location", "上海"},
                                      {"last_seen_at", hoursAgo(49)},
                                      {"created_at", hoursAgo(400)}});
}

}  // namespace corvena::testserver
