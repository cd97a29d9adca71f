/*
 * Runs one row of an endpoint table against the test server and compares the request the client
 * sent with the one the row describes. A fault good for one use plays the scripted answer first; a
 * routed row then repeats the call with that fault used up, so the server's own route answers.
 * Both runs go through the same request check, and the log is cleared before each because exactly
 * one record is expected.
 */
#include "wrapper_table.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace corvena::apitest {

namespace {

// "name=value" pairs, decoded, joined by "&": readable in a failure message.
std::string queryText(const api::QueryItems& items) {
    QStringList pairs;
    for (const auto& [name, value] : items) {
        pairs.append(name + QLatin1Char('=') + value);
    }
    return pairs.join(QLatin1Char('&')).toStdString();
}

std::string headerText(const std::optional<QByteArray>& value) {
    return value ? value->toStdString() : std::string("(none)");
}

void checkRequest(const testserver::RecordedRequest& record, const WrapperRow& row) {
    EXPECT_EQ(record.method.toStdString(), row.method.toStdString());
    EXPECT_EQ(record.target.section(QLatin1Char('?'), 0, 0).toStdString(), row.path.toStdString());
    api::QueryItems sent;
    for (const auto& [name, value] : QUrlQuery(record.query).queryItems(QUrl::FullyDecoded)) {
        sent.append({name, value});
    }
    EXPECT_EQ(queryText(sent), queryText(row.query));
    if (row.body) {
        EXPECT_EQ(headerText(record.header("content-type")), "application/json");
        // With exceptions off, a malformed body parses to a discarded value, which equals no row
        // body, so the comparison fails and prints the raw text.
        EXPECT_EQ(Json::parse(record.body.toStdString(), nullptr, false), *row.body)
            << "sent " << record.body.toStdString();
    } else {
        EXPECT_TRUE(record.body.isEmpty()) << "sent " << record.body.toStdString();
    }
    EXPECT_EQ(headerText(record.header("idempotency-key")), row.keyed ? kRowKey.toStdString() : "(none)");
}

}  // namespace

void checkWrapperRow(TestServer& server, api::RuvexApiClient& client, const WrapperRow& row) {
    SCOPED_TRACE(row.name);
    server.log().clear();
    if (!row.method.isEmpty()) {
        FaultRule scripted;
        scripted.method = row.method;
        // The path is percent-decoded and then escaped, so "%20" is matched as a space and a dot
        // matches only a dot.
        scripted.pathPattern = QRegularExpression::escape(QUrl::fromPercentEncoding(row.path.toUtf8()));
        scripted.uses = 1;
        scripted.status = row.answer.is_null() ? 204 : 200;
        scripted.body = row.answer.is_null() ? QByteArray() : QByteArray::fromStdString(row.answer.dump());
        server.addFault(scripted);
    }
    try {
        EXPECT_EQ(row.call(client), row.expected);
    } catch (const std::exception& failure) {
        ADD_FAILURE() << "the call failed: " << failure.what();
    }
    if (row.method.isEmpty()) {
        EXPECT_EQ(server.log().count(), 0u);
        return;
    }
    // Stops here on an empty log, since front() below needs a record.
    ASSERT_EQ(server.log().count(), 1u);
    checkRequest(server.log().all().front(), row);

    if (row.routed) {
        server.log().clear();
        try {
            // The result is not compared, because the route answers with its own data; an
            // exception is what fails this run.
            row.call(client);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "the server's route refused it: " << failure.what();
        }
        ASSERT_EQ(server.log().count(), 1u);
        checkRequest(server.log().all().front(), row);
    }
}

}  // namespace corvena::apitest
