/*
 * Implements the shared ground of the API tests: local servers, clients that trust their
 * certificate authority, and small helpers for waiting and inspecting results. SetUpTestSuite must
 * have run before a server is started or options are built, because both use the static
 * certificates or key. Each test's servers and clients collect in the fixture until TearDown
 * closes and drops them.
 */
#include "support/api_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslConfiguration>

#include "core/api/api_exceptions.h"

namespace corvena::apitest {

std::unique_ptr<testserver::TestCertificates> ApiServerTest::_certificates;
std::shared_ptr<const testserver::TransportKey> ApiServerTest::_transportKey;

void ApiServerTest::SetUpTestSuite() {
    // GoogleTest calls this once for each suite that inherits it, so the check lets later suites
    // in the same program reuse the first pair.
    if (!_certificates) {
        _certificates = std::make_unique<testserver::TestCertificates>();
        _transportKey = std::make_shared<const testserver::TransportKey>();
    }
}

void ApiServerTest::TearDown() {
    // Closed explicitly, because a test object may still share a client after the list is cleared.
    // Clients go before the servers they talk to.
    for (const auto& apiClient : _clients) {
        apiClient->close();
    }
    _clients.clear();
    _servers.clear();
}

TestServer& ApiServerTest::startServer(bool http, bool tls) {
    testserver::TestServerOptions serverOptions;
    serverOptions.http = http;
    serverOptions.tls = tls ? _certificates.get() : nullptr;
    serverOptions.transportKey = _transportKey;
    // Holding servers by pointer keeps the returned reference valid when a later start makes the
    // vector grow.
    _servers.push_back(std::make_unique<TestServer>(serverOptions));
    return *_servers.back();
}

TestServer& ApiServerTest::startServer(Transport transport) {
    // Turns on exactly one of the two listeners: Http gives (true, false) and Tls gives (false,
    // true).
    return startServer(transport == Transport::Http, transport == Transport::Tls);
}

QString ApiServerTest::originOf(const TestServer& server, Transport transport) {
    return transport == Transport::Http ? server.httpOrigin() : server.tlsOrigin();
}

api::ApiClientOptions ApiServerTest::options(const QString& official,
                                             std::shared_ptr<const Clock> clock) const {
    api::ApiClientOptions result;
    result.config = AppConfig::withOverrides(Json{{"officialApiOrigin", official.toStdString()}});
    result.clock = std::move(clock);
    // This is a copy, so trusting only the test authority leaves the process-wide default
    // configuration alone.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({_certificates->authority()});
    result.sslConfiguration = tls;
    return result;
}

std::shared_ptr<api::RuvexApiClient> ApiServerTest::client(const QString& baseUrl,
                                                           std::optional<QString> token,
                                                           std::optional<api::ApiClientOptions> clientOptions,
                                                           std::optional<bool> realtime) {
    _clients.push_back(api::RuvexApiClient::create(
        std::move(token), baseUrl, clientOptions ? std::move(*clientOptions) : options(), realtime));
    return _clients.back();
}

FaultRule ApiServerTest::answer(const QString& path, int status, const QByteArray& body,
                                testserver::HeaderList headers) {
    FaultRule rule;
    // Escaping makes the path match literally; otherwise the dot in "/a.b" would also match
    // "/axb".
    rule.pathPattern = QRegularExpression::escape(path);
    rule.status = status;
    rule.body = body;
    rule.headers = std::move(headers);
    return rule;
}

// Generous: a condition that holds returns at once, and the sanitizer builds
// run the whole suite side by side several times slower.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(15000);
    // The condition is tested before the deadline, so one that already holds returns true without
    // processing events. Pumping events between tests lets work on this thread make progress.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString serverMessageOf(std::exception_ptr failure) {
    try {
        // The pointer must hold an exception, as rethrow_exception does not accept null.
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("other");
    }
}

QStringList customHeaderNames(const testserver::RecordedRequest& record) {
    QStringList names;
    for (const auto& [name, value] : record.headers) {
        // The comparison is case-sensitive; matching names keep their recorded order, repeats
        // included.
        if (name.startsWith("x-")) {
            names.append(QString::fromLatin1(name));
        }
    }
    return names;
}

}  // namespace corvena::apitest
