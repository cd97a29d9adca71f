// What the search routes read and what the report routes keep: public groups
// by name or handle, and each user's filed reports.
#include "server_state.h"

namespace corvena::testserver {

std::vector<const ServerGroup*> ServerState::publicGroupsMatching(const QString& query) const {
    const QString needle = query.trimmed();
    std::vector<const ServerGroup*> found;
    if (needle.isEmpty()) {
        return found;
    }
    for (const ServerGroup& group : _groups) {
        if (group.visibility == u"public" && (group.name.contains(needle, Qt::CaseInsensitive) ||
                                              group.handle.contains(needle, Qt::CaseInsensitive))) {
            found.push_back(&group);
        }
    }
    return found;
}

void ServerState::addReport(const QString& reporterId, Json report) {
    _reports[reporterId].insert(_reports[reporterId].begin(), std::move(report));
}

std::vector<Json> ServerState::reportsOf(const QString& reporterId) const {
    const auto found = _reports.find(reporterId);
    return found == _reports.end() ? std::vector<Json>{} : found->second;
}

}  // namespace corvena::testserver
