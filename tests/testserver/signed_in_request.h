// A request to the test server as a signed-in client sends it: the JSON body,
// the session's bearer token and any further headers; the answer's status and
// decoded body.
#pragma once

#include <QByteArray>
#include <QString>

#include "test_server.h"

namespace corvena::testserver {

struct Answer {
    int status = 0;
    Json body;
};

inline Answer askSignedIn(TestServer& server, const QByteArray& method, const QString& path,
                          const QString& token, const Json& body = {}, const HeaderList& headers = {}) {
    ServerRequest request;
    request.method = method;
    request.path = path;
    request.target = path;
    if (!body.is_null()) {
        request.body = QByteArray::fromStdString(body.dump());
        request.headers = {{"content-type", "application/json"}};
    }
    request.headers.append({"authorization", "Bearer " + token.toUtf8()});
    request.headers.append(headers);
    const ServerResponse response = server.handle(request).response;
    return {response.status, Json::parse(response.body.toStdString(), nullptr, false)};
}

}  // namespace corvena::testserver
