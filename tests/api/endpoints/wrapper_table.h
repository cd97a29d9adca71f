#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "support/api_test_support.h"

namespace corvena::apitest {

// One endpoint wrapper as its table gives it: the call, the request it must
// send and what it makes of a scripted answer.
struct WrapperRow {
    std::string name;
    // Runs the wrapper; its result as JSON (null for none).
    std::function<Json(api::RuvexApiClient&)> call;
    QByteArray method;  // empty: the call sends nothing
    QString path;       // as sent, percent-encoding kept
    api::QueryItems query;
    std::optional<Json> body;      // nullopt: no body
    bool keyed = false;            // carries kRowKey in "idempotency-key"
    Json answer = Json::object();  // null: 204 without a body
    Json expected = Json();
    // The server's own route takes the request too (a second, unscripted run).
    bool routed = true;
};

// The idempotency key that keyed rows pass.
inline const QString kRowKey = QStringLiteral("endpoint_1700000000000000_42");

// Runs the row against its scripted answer and checks the one request the
// server recorded and the result; then, when routed, once more against the
// server's own route, which must answer something the wrapper reads.
void checkWrapperRow(TestServer& server, api::RuvexApiClient& client, const WrapperRow& row);

template <typename T>
T await(QCoro::Task<T> task) {
    return testing::waitForTask(std::move(task));
}

// The failure of the call, which must throw E.
template <typename E>
std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& failure) {
        return failure.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
        return {};
    }
    ADD_FAILURE() << "did not fail";
    return {};
}

}  // namespace corvena::apitest
