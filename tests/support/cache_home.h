#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace corvena::apitest {

// Points "LOCALAPPDATA", where the media caches live, at a fresh temporary
// folder for the test's life, and back afterwards.
class CacheHome {
public:
    CacheHome() : _previous(qgetenv("LOCALAPPDATA")) { qputenv("LOCALAPPDATA", _home.path().toUtf8()); }
    ~CacheHome() { qputenv("LOCALAPPDATA", _previous); }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

    QString path() const { return _home.path(); }

private:
    QTemporaryDir _home;
    QByteArray _previous;
};

}  // namespace corvena::apitest
