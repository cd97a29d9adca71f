#pragma once

#include <vector>

#include "server_types.h"

namespace corvena::testserver {

// The faults that tests have asked for, per route.
class FaultPlan {
public:
    void add(FaultRule rule);
    void clear();
    // The rule that applies to this request, with one use taken; nullopt when none.
    std::optional<FaultRule> take(const QByteArray& method, const QString& path, const QString& callerId);

private:
    std::vector<FaultRule> _rules;
};

}  // namespace corvena::testserver
