// The envelope against jwcrypto, a JOSE implementation that shares nothing
// with ours: it must open what the client seals and seal what the client opens.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

// Runs jose_interop.py with the system's Python; its standard output.
QByteArray runJwcrypto(const QStringList& arguments) {
    QProcess python;
    python.start(QStringLiteral(CORVENA_PYTHON3),
                 QStringList{QStringLiteral(CORVENA_JOSE_INTEROP)} + arguments);
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        throw std::runtime_error("jwcrypto failed (python3-jwcrypto comes with scripts/setup): " +
                                 python.readAllStandardError().toStdString());
    }
    return python.readAllStandardOutput().trimmed();
}

QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + name.toStdString());
    }
    return file.fileName();
}

class JoseInteropTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(false, true);
    }
    QTemporaryDir folder;
    TestServer* server = nullptr;
};

TEST_F(JoseInteropTest, JwcryptoOpensTheClientsEnvelopeAndSealsAnAnswerItOpens) {
    const auto official = client(server->tlsOrigin(), QStringLiteral("token"), options(server->tlsOrigin()));
    const Json order = {{"packageId", "p-60"}, {"note", "充值"}};
    server->addFault(answer("/v1/coins/recharge/orders", 200, "{}"));
    run(official->_request("POST", "/v1/coins/recharge/orders",
                           api::RequestOptions{std::nullopt, order, QStringLiteral("coins_1_2")}));
    const auto record = server->log().withPath("/v1/coins/recharge/orders").back();
    ASSERT_EQ(record.envelopeCarrier, "body");

    const QString key = writeFile(folder, "key.pem", server->transportKey().privatePem());
    const QString compact = writeFile(folder, "request.jwe", record.body);
    const Json opened = Json::parse(runJwcrypto({"open", key, compact}).toStdString());
    EXPECT_EQ(opened["header"], (Json{{"alg", "RSA-OAEP-256"},
                                      {"enc", "A256GCM"},
                                      {"typ", "corvena-request+jwe"},
                                      {"kid", server->transportKey().kid().toStdString()}}));
    const Json& payload = opened["payload"];
    EXPECT_EQ(payload["method"], "POST");
    EXPECT_EQ(payload["path"], "/v1/coins/recharge/orders");
    EXPECT_EQ(payload["idempotency"], "coins_1_2");
    EXPECT_EQ(payload["body"], order);
    EXPECT_EQ(payload, *record.envelope);  // both sides read the same plaintext

    // jwcrypto seals an answer with the request's response key; the client opens it.
    const QString jti = QString::fromStdString(payload["jti"].get<std::string>());
    const QString responseKey = QString::fromStdString(payload["responseKey"].get<std::string>());
    const Json answerBody = {{"orderId", "o-1"}, {"amount", "600"}, {"名", "值"}};
    const QString payloadFile =
        writeFile(folder, "answer.json", QByteArray::fromStdString(answerBody.dump()));
    const QByteArray sealed = runJwcrypto({"seal", responseKey, jti, "200", payloadFile});
    const api::HttpResponse answer{200,
                                   {{"content-type", "application/json"}},
                                   QByteArray::fromStdString(Json{{"jwe", sealed.toStdString()}}.dump()),
                                   {}};
    const api::SecureApiExchange exchange(jti, responseKey);
    const api::HttpResponse opened200 = exchange.open(answer);
    EXPECT_EQ(Json::parse(opened200.body.toStdString()), answerBody);
    EXPECT_EQ(opened200.header("content-type"), "application/json; charset=utf-8");

    // The same answer claimed for another status does not verify.
    api::HttpResponse relabelled = answer;
    relabelled.statusCode = 201;
    EXPECT_THROW(exchange.open(relabelled), FormatException);
    // Nor does it open for another request.
    EXPECT_THROW(api::SecureApiExchange("BBBBBBBBBBBBBBBB", responseKey).open(answer), FormatException);
}

}  // namespace
}  // namespace corvena::apitest
