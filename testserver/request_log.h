/*
 * Declares an in-memory request log that tests can read at any time or wait on through its signal.
 */
#pragma once

#include <QObject>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

// Every request the server received, in arrival order.
class RequestLog : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void append(RecordedRequest record);
    void clear();
    // Later appends and clear() change the referenced list; withPath returns copies instead.
    const std::vector<RecordedRequest>& all() const { return _records; }
    std::vector<RecordedRequest> withPath(const QString& path) const;
    std::size_t count() const { return _records.size(); }

signals:
    void recorded();

private:
    std::vector<RecordedRequest> _records;
};

}  // namespace corvena::testserver
