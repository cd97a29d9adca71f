#pragma once

#include <QString>
#include <map>

namespace corvena::media {

// Named counters of the media caches ("disk.hits", "memory.integrityFailures",
// ...). Diagnostics only: shown in the debug view and saved with the account's
// cache diagnostics. UI thread only.
class CacheDiagnostics {
public:
    void count(const QString& name, qint64 delta = 1) { _counters[name] += delta; }
    qint64 value(const QString& name) const {
        const auto found = _counters.find(name);
        return found == _counters.end() ? 0 : found->second;
    }
    const std::map<QString, qint64>& counters() const { return _counters; }

private:
    std::map<QString, qint64> _counters;
};

}  // namespace corvena::media
