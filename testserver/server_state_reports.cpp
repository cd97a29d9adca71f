// What the report routes keep: each user's filed reports.
#include "server_state.h"

namespace corvena::testserver {

void ServerState::addReport(const QString& reporterId, Json report) {
    _reports[reporterId].insert(_reports[reporterId].begin(), std::move(report));
}

std::vector<Json> ServerState::reportsOf(const QString& reporterId) const {
    const auto found = _reports.find(reporterId);
    return found == _reports.end() ? std::vector<Json>{} : found->second;
}

}  // namespace corvena::testserver
