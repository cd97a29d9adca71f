#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <vector>

#include "core/api/api_client.h"
#include "core/base/clock.h"
#include "support/task_helpers.h"
#include "test_server.h"

namespace corvena::apitest {

using api::Json;
using testserver::FaultRule;
using testserver::TestServer;

enum class Transport { Http, Tls };

inline std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Http ? "Http" : "Tls";
}

// An official origin that no test server answers on: clients built for a
// development server never send anything there.
inline const QString kElsewhereOfficialOrigin = QStringLiteral("https://api.official.invalid");

// The test programs' common ground: one certificate authority and one
// transport key for the suite (both slow enough to make once), servers on
// loopback, and clients that trust that authority (verification stays on).
class ApiServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void TearDown() override;

    static const testserver::TestCertificates& certificates() { return *_certificates; }

    // A server listening on HTTP, TLS or both; owned by the test.
    TestServer& startServer(Transport transport);
    TestServer& startServer(bool http, bool tls);
    static QString originOf(const TestServer& server, Transport transport);

    // Options whose official origin is `official` and whose TLS trusts the test authority.
    api::ApiClientOptions options(const QString& official = kElsewhereOfficialOrigin,
                                  std::shared_ptr<const Clock> clock = Clock::system()) const;
    // A client kept by the test and closed when it ends.
    // Without options: those of options() (a development server's client);
    // `realtime` none: the client's default.
    std::shared_ptr<api::RuvexApiClient> client(
        const QString& baseUrl, std::optional<QString> token = std::nullopt,
        std::optional<api::ApiClientOptions> clientOptions = std::nullopt,
        std::optional<bool> realtime = std::nullopt);

    // A fault that answers `status` with `body` on every method of the path.
    static FaultRule answer(const QString& path, int status, const QByteArray& body,
                            testserver::HeaderList headers = {});

    template <typename T>
    static T run(QCoro::Task<T> task) {
        return testing::waitForTask(std::move(task));
    }
    template <testing::HandsOverAsTask Task>
    static typename Task::value_type run(Task task) {
        return testing::waitForTask(std::move(task));
    }

    // The failure of the task, which must fail with E.
    template <typename E, typename T>
    static E failureOf(QCoro::Task<T> task) {
        try {
            testing::waitForTask(std::move(task));
        } catch (const E& failure) {
            return failure;
        } catch (const std::exception& other) {
            throw std::logic_error(std::string("the request failed otherwise: ") + other.what());
        }
        throw std::logic_error("the request did not fail");
    }
    template <typename E, testing::HandsOverAsTask Task>
    static E failureOf(Task task) {
        return failureOf<E>(QCoro::Task<typename Task::value_type>(std::move(task)));
    }

private:
    static std::unique_ptr<testserver::TestCertificates> _certificates;
    static std::shared_ptr<const testserver::TransportKey> _transportKey;
    std::vector<std::unique_ptr<TestServer>> _servers;
    std::vector<std::shared_ptr<api::RuvexApiClient>> _clients;
};

// Runs the event loop until the condition holds (false after a generous limit).
bool waitUntil(const std::function<bool()>& condition);

// The text a user sees of a failure in tests: the server's own message of an
// ApiException, "other" for anything else.
QString serverMessageOf(std::exception_ptr failure);

// The headers of a recorded request whose names begin with "x-".
QStringList customHeaderNames(const testserver::RecordedRequest& record);

}  // namespace corvena::apitest
