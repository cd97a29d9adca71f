#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

// Routes by method and path. A path pattern is a regular expression over the
// whole path; its capture groups are handed to the handler.
class Router {
public:
    using Handler = std::function<ServerResponse(const ServerRequest&, const QStringList& captures)>;
    // A handler that answers this leaves the request to the next matching route
    // (a stateful route passing on what its state does not hold).
    static ServerResponse passOn() { return ServerResponse{kPassOn, {}, {}}; }
    static constexpr int kPassOn = 0;

    void add(const QByteArray& method, const QString& pathPattern, Handler handler);
    // The answer of the first matching route; 404 for an unknown path and 405
    // for a known path with another method.
    ServerResponse dispatch(const ServerRequest& request) const;

private:
    struct Route {
        QByteArray method;
        QRegularExpression path;
        Handler handler;
    };
    std::vector<Route> _routes;
};

}  // namespace corvena::testserver
