/*
 * Keeps a list of routes and answers a request with the first one that matches its path and method
 * and does not pass it on. Routes are tried in the order they were added, so a special route must
 * be added before a general one.
 */
#include "router.h"

namespace corvena::testserver {

void Router::add(const QByteArray& method, const QString& pathPattern, Handler handler) {
    QRegularExpression path(QRegularExpression::anchoredPattern(pathPattern));
    Q_ASSERT(path.isValid());
    _routes.push_back(Route{method, std::move(path), std::move(handler)});
}

ServerResponse Router::dispatch(const ServerRequest& request) const {
    bool pathKnown = false;
    for (const auto& route : _routes) {
        const auto match = route.path.match(request.path);
        if (!match.hasMatch()) {
            continue;
        }
        // Set before the method check, so a known path with a wrong method ends in 405.
        pathKnown = true;
        const bool headAsGet = request.method == "HEAD" && route.method == "GET";
        if (route.method != request.method && !headAsGet) {
            continue;
        }
        QStringList captures = match.capturedTexts();
        // The first captured text is the whole match, which handlers do not expect.
        captures.removeFirst();
        ServerResponse response = route.handler(request, captures);
        if (response.status == kPassOn) {
            continue;
        }
        return response;
    }
    if (pathKnown) {
        return ServerResponse::error(405, QStringLiteral("Method not allowed"));
    }
    return ServerResponse::error(404, QStringLiteral("Not found"), QStringLiteral("NOT_FOUND"));
}

}  // namespace corvena::testserver
