/*
 * Holds the recorded requests in memory and signals each new one.
 */
#include "request_log.h"

namespace corvena::testserver {

void RequestLog::append(RecordedRequest record) {
    _records.push_back(std::move(record));
    // Emitted after the push, so a slot already finds the new record at the end.
    emit recorded();
}

void RequestLog::clear() {
    _records.clear();
}

std::vector<RecordedRequest> RequestLog::withPath(const QString& path) const {
    std::vector<RecordedRequest> matching;
    for (const auto& record : _records) {
        if (record.path == path) {
            matching.push_back(record);
        }
    }
    return matching;
}

}  // namespace corvena::testserver
