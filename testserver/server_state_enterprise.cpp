/*
 * Records enterprise inquiries per user on a desk kept once per server.
 */
#include <QDateTime>

#include "enterprise_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

EnterpriseDesk& EnterpriseDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<EnterpriseDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new EnterpriseDesk(&server);
}

Json EnterpriseDesk::addInquiry(const QString& userId, const Json& body) {
    // A missing text becomes empty, but one of another type makes value() throw. Needs that are
    // not an array become an empty one.
    Json record = {
        {"id", ServerState::newId().toStdString()},
        {"organizationName", body.value("organizationName", std::string())},
        {"teamSize", body.value("teamSize", std::string())},
        {"needs", body.contains("needs") && body["needs"].is_array() ? body["needs"] : Json::array()},
        {"notes", body.value("notes", std::string())},
        {"status", "new"},
        {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
    auto& list = inquiries[userId];
    // Inserted at the front, so a user's list runs from newest to oldest.
    list.insert(list.begin(), record);
    return record;
}

}  // namespace corvena::testserver
